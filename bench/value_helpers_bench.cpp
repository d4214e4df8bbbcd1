// prepare_gl_dataframe on a synthetic general ledger, and the money reader
// on its own. Run from a build without sanitizers.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"

namespace corvane {
namespace {

// A ledger shaped like the corporate-entity general ledger: codes as text,
// money as text with separators and parentheses, IDs as numbers, party
// types mixed, resident names mostly missing.
ReportFrame synthetic_ledger(std::size_t rows) {
  std::mt19937 rng(7);
  // Amounts reach 25,000.00. The ten kinds split the parties into about 40% properties, 40%
  // vendors and 20% tenants.
  std::uniform_int_distribution<int> cents(0, 2'500'000), acct(0, 39), prop(1, 2000), kind(0, 9);
  // Entries never assigned stay missing, as resident_name does for all but tenant rows.
  std::vector<std::optional<std::string>> account_number(rows), account_name(rows), debit(rows), credit(rows),
      party_name(rows), party_type(rows), property_name(rows), property_code(rows), resident_name(rows);
  std::vector<double> party_id(rows), property_id(rows);
  char buf[64];
  for (std::size_t i = 0; i < rows; ++i) {
    int a = acct(rng);
    // For a = 27 this gives "4200-07", and the name below becomes "4200 - Account 27".
    std::snprintf(buf, sizeof buf, "%d-%02d", 4000 + (a / 10) * 100, a % 10);
    account_number[i] = buf;
    std::snprintf(buf, sizeof buf, "%d - Account %d", 4000 + (a / 10) * 100, a);
    account_name[i] = buf;
    int c = cents(rng);
    // 1,234,567 cents become "12,345.67". Below 1,000.00 the thousands part is 0, so the text
    // after the comma is used: 4,250 cents give "042.50".
    std::snprintf(buf, sizeof buf, "%d,%03d.%02d", c / 100'000, (c / 100) % 1000, c % 100);
    // amount points into buf, so it must be copied into the row before the next snprintf
    // overwrites the buffer.
    const char* amount = c >= 100'000 ? buf : buf + std::string_view(buf).find(',') + 1;
    if (i % 2 == 0) {
      debit[i] = amount;
      credit[i] = "0.00";
    } else {
      debit[i] = "0.00";
      // Odd rows divisible by 7, such as 7 and 21, carry their credit in parentheses.
      credit[i] = i % 7 == 0 ? "(" + std::string(amount) + ")" : std::string(amount);
    }
    int p = prop(rng);
    int k = kind(rng);
    property_id[i] = p;
    std::snprintf(buf, sizeof buf, "%d Elm Street", p);
    property_name[i] = buf;
    std::snprintf(buf, sizeof buf, "P%04d", p);
    property_code[i] = buf;
    if (k < 4) {
      party_type[i] = "Property";
      // A property party repeats the row's own property id and name.
      party_id[i] = p;
      std::snprintf(buf, sizeof buf, "%d Elm Street", p);
      party_name[i] = buf;
    } else if (k < 8) {
      party_type[i] = "Vendor";
      // Only four vendor ids occur, 100004 to 100007, all under one name.
      party_id[i] = 100000 + k;
      party_name[i] = "Ace Plumbing Supply";
    } else {
      party_type[i] = "Tenant";
      party_id[i] = 200000 + static_cast<double>(i % 5000);
      party_name[i] = "Jordan Tenant";
      resident_name[i] = "Jordan Tenant";
    }
  }
  ReportFrame f;
  f.set("account_number", Column::texts(account_number));
  f.set("account_name", Column::texts(account_name));
  f.set("debit", Column::texts(debit));
  f.set("credit", Column::texts(credit));
  // The id vectors are moved because nothing reads them afterwards.
  f.set("party_id", Column::numbers(std::move(party_id)));
  f.set("party_name", Column::texts(party_name));
  f.set("party_type", Column::texts(party_type));
  f.set("property_id", Column::numbers(std::move(property_id)));
  f.set("property_name", Column::texts(property_name));
  f.set("property_code", Column::texts(property_code));
  f.set("resident_name", Column::texts(resident_name));
  return f;
}

void BM_PrepareGlDataframe(benchmark::State& state) {
  // Made before the loop, so only the preparation is timed; the row count comes from Arg.
  const ReportFrame ledger = synthetic_ledger(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ReportFrame gl = prepare_gl_dataframe(ledger);
    benchmark::DoNotOptimize(gl);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrepareGlDataframe)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ParseAmount(benchmark::State& state) {
  // Mixes separators, parentheses, currency signs, a leading minus and a text without a number, so
  // the result is an average over these forms.
  const std::vector<std::string> texts = {"1,234.56", "(12.50)", "0.00", "987654.32", "$1,000", "-$45.10", "n/a"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(_parse_amount(std::string_view(texts[i])));
    // Wraps from 6 back to 0 by comparison, which spares the timed loop a division.
    i = i + 1 == texts.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAmount);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
