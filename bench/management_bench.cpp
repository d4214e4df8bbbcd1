// Per-door management processing on a large corporate ledger: 1,000,000
// ledger rows over 5 years, 2,000 properties with 20,000 units.
//
//   FirstComputation      index the prepared ledger, then ledger split,
//                         property table and both GL summaries
//   RecomputeAfterGlChange the same for a changed GL selection on the
//                         indexed ledger (what a GL check box click costs)
//   GlSummaryForCapture   one GL panel restricted to half the properties
//   FrameOperations       the reference frame operations, for comparison
//   PrepareLedger         prepare_gl_dataframe of the raw report rows
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_engine.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"

namespace corvane {
namespace {

// Party ids 2 to 2,001 are the properties; id 1 is left to the corporate entity, which is why the
// loops and draws below start at 2.
constexpr std::size_t kRows = 1'000'000;
constexpr int kProperties = 2'000;
constexpr int kUnitsPerProperty = 10;
constexpr int kFirstYear = 2021;
constexpr std::int64_t kCorporateId = 1;

// raw and ledger hold the same rows before and after prepare_gl_dataframe. The two contexts share
// one period and differ only in their account patterns.
struct Inputs {
  ReportFrame raw;
  ReportFrame ledger;  // prepared
  ReportFrame units;
  ReportFrame directory;
  PerDoorMgmtContext all_codes;
  PerDoorMgmtContext fewer_codes;  // the 4300 and 5300 series deselected
};

// Gives "Property 2 - 102 Main St" for p = 2.
std::string property_name(int p) { return "Property " + std::to_string(p) + " - " + std::to_string(100 + p) + " Main St"; }

// Builds the rows column by column from a fixed seed, so repeated runs of the same build measure
// the same ledger. The order of the draws matters: adding or moving one changes the rows that
// follow.
Inputs make_inputs() {
  Inputs in;
  std::mt19937_64 rng(42);
  std::vector<std::string> codes, names;
  // codes and names are filled in step, since one drawn index c reads both.
  for (const auto* list : {&_primary_income_gls(), &_primary_expense_gls()})
    for (const auto& a : *list) {
      codes.push_back(a.code);
      names.push_back(a.code + " - " + a.label);
    }
  for (const char* extra : {"1000-10", "1100-20", "2000-10", "3000-00"}) {
    codes.push_back(extra);
    names.push_back(std::string(extra) + " - Balance sheet");
  }
  std::uniform_int_distribution<std::size_t> pick_code(0, codes.size() - 1);
  // Both ends are inclusive, giving 2 to 2,001.
  std::uniform_int_distribution<int> pick_property(2, kProperties + 1);
  // Offsets run from 0 to 1,824 days after 2021-01-01. The last is 2025-12-30, because 2024 is a
  // leap year, so each posting falls inside the contexts' period.
  std::uniform_int_distribution<int> pick_day(0, 5 * 365 - 1);
  std::uniform_real_distribution<double> pick_amount(5, 900);
  std::bernoulli_distribution vendor(0.1), is_credit(0.6);

  std::vector<std::string> account_number(kRows), account_name(kRows), posted(kRows), party_type(kRows),
      party_name(kRows), prop_name(kRows), description(kRows);
  // Both sides start at zero; a row later fills just one of them and the other stays 0.
  std::vector<double> debit(kRows), credit(kRows);
  std::vector<std::optional<std::int64_t>> party_id(kRows), prop_id(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    auto c = pick_code(rng);
    account_number[i] = codes[c];
    account_name[i] = names[c];
    // The days are added on sys_days because year_month_day has no day arithmetic; the result is
    // converted back for formatting.
    auto ymd = std::chrono::sys_days{std::chrono::year{kFirstYear} / 1 / 1} + std::chrono::days{pick_day(rng)};
    posted[i] = format_iso_date(std::chrono::year_month_day{ymd});
    // Rounded to whole cents, then stored as credit in about 60% of the rows and as debit in the
    // rest.
    double amount = std::round(pick_amount(rng) * 100) / 100;
    (is_credit(rng) ? credit[i] : debit[i]) = amount;
    // Each row is booked on the corporate entity. The property a line belongs to is found only in
    // its party columns.
    prop_id[i] = kCorporateId;
    prop_name[i] = "Corvane Corporate";
    if (vendor(rng)) {
      party_type[i] = "Vendor";
      // Vendor ids run from 50,002 to 52,001, clear of the property ids, so the two kinds of party
      // cannot be confused by number.
      party_id[i] = 50'000 + pick_property(rng);
      party_name[i] = "Vendor " + std::to_string(*party_id[i]);
    } else {
      int p = pick_property(rng);
      party_type[i] = "Property";
      party_id[i] = p;
      party_name[i] = property_name(p);
    }
    // Descriptions repeat after 997 rows, so the column holds few distinct texts.
    description[i] = "Ledger line " + std::to_string(i % 997);
  }
  in.raw.set("account_number", Column::texts(account_number));
  in.raw.set("account_name", Column::texts(account_name));
  in.raw.set("posted_on", Column::texts(posted));
  in.raw.set("debit", Column::numbers(debit));
  in.raw.set("credit", Column::numbers(credit));
  in.raw.set("party_type", Column::texts(party_type));
  in.raw.set("party_id", Column::ints(party_id));
  in.raw.set("party_name", Column::texts(party_name));
  in.raw.set("property_id", Column::ints(prop_id));
  in.raw.set("property_name", Column::texts(prop_name));
  in.raw.set("description", Column::texts(description));
  // Prepared once here, so the benchmarks that start from the prepared ledger don't time this
  // step.
  in.ledger = prepare_gl_dataframe(in.raw);

  std::vector<std::optional<std::int64_t>> unit_prop, unit_id;
  std::vector<std::string> unit_label;
  std::vector<std::optional<std::int64_t>> dir_prop;
  std::vector<std::string> owner_ids, owners;
  for (int p = 2; p <= kProperties + 1; ++p) {
    for (int u = 0; u < kUnitsPerProperty; ++u) {
      unit_prop.emplace_back(p);
      // Unit ids stay unique while a property has at most 100 units: property 2 gets 200 to 209,
      // property 3 gets 300 to 309.
      unit_id.emplace_back(p * 100 + u);
      unit_label.push_back("Unit " + std::to_string(u + 1));
    }
    dir_prop.emplace_back(p);
    // The first owner id is shared by properties 300 apart and the second is unique: property 2
    // gets "902, 5002" and property 302 gets "902, 5302".
    owner_ids.push_back(std::to_string(900 + p % 300) + ", " + std::to_string(5000 + p));
    owners.push_back("Owner " + std::to_string(p % 300) + ", Co-owner");
  }
  in.units.set("property_id", Column::ints(unit_prop));
  in.units.set("unit_id", Column::ints(unit_id));
  in.units.set("unit", Column::texts(unit_label));
  in.directory.set("property_id", Column::ints(dir_prop));
  in.directory.set("owner_i_ds", Column::texts(owner_ids));
  in.directory.set("owners", Column::texts(owners));

  PerDoorMgmtContext ctx{"id", "secret", "acme", kFirstYear + 4, std::to_string(kFirstYear) + "-01-01",
                         std::to_string(kFirstYear + 4) + "-12-31", {}, {}, {}, {}};
  // Both contexts are copied before any pattern is added, so each collects its own lists.
  in.all_codes = ctx;
  in.fewer_codes = ctx;
  for (const auto& a : _primary_income_gls()) {
    in.all_codes.income_patterns.push_back(a.code);
    // rfind with position 0 matches only at the start of the code, so this is a prefix test.
    if (a.code.rfind("4300", 0) != 0) in.fewer_codes.income_patterns.push_back(a.code);
  }
  for (const auto& a : _primary_expense_gls()) {
    in.all_codes.expense_patterns.push_back(a.code);
    if (a.code.rfind("5300", 0) != 0) in.fewer_codes.expense_patterns.push_back(a.code);
  }
  return in;
}

// Built on the first call and then shared. Each benchmark calls it before its timing loop, which
// keeps the setup out of the measured time.
const Inputs& inputs() {
  static const Inputs in = make_inputs();
  return in;
}

void FirstComputation(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    // Constructed inside the loop so that the indexing is timed in each iteration.
    PerDoorMgmtEngine engine(in.ledger);
    auto result = engine.process(in.all_codes, in.units, in.directory);
    benchmark::DoNotOptimize(result);
  }
}

void RecomputeAfterGlChange(benchmark::State& state) {
  const Inputs& in = inputs();
  // One engine serves the whole loop, so its construction stays outside the timing.
  PerDoorMgmtEngine engine(in.ledger);
  bool flip = false;
  for (auto _ : state) {
    // Alternates the two selections, starting with fewer_codes, so no iteration asks for the
    // selection of the one before it.
    auto result = engine.process(flip ? in.all_codes : in.fewer_codes, in.units, in.directory);
    flip = !flip;
    benchmark::DoNotOptimize(result);
  }
}

void GlSummaryForCapture(benchmark::State& state) {
  const Inputs& in = inputs();
  // The engine is a temporary that ends with this statement, while result is read until the
  // benchmark returns, so the result has to stand without it.
  auto result = PerDoorMgmtEngine(in.ledger).process(in.all_codes, in.units, in.directory);
  const ReportFrame& table = result->property_data.combined;
  Mask half(table.rows());
  // Keeps the odd rows: of five rows, 1 and 3 remain.
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = i % 2;
  auto capture = _capture_filtered_properties(table.filter(half));
  for (auto _ : state) {
    // One iteration covers both sides, so the reported time is for two summaries.
    auto income = result->gl_summary(MgmtGlSide::Income, capture);
    auto expense = result->gl_summary(MgmtGlSide::Expense, capture);
    benchmark::DoNotOptimize(income);
    benchmark::DoNotOptimize(expense);
  }
}

void FrameOperations(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    // The steps depend on each other: the property data needs the split ledger, and each
    // aggregation needs the property data and its side of the split.
    auto ld = _perdoor_mgmt_prepare_ledger_data(in.all_codes, in.ledger);
    auto pd = _perdoor_mgmt_prepare_property_data(in.all_codes, in.units, *ld, in.directory);
    auto income = _aggregate_gl_normalized(in.all_codes, pd, ld->income_df, _income_dict());
    auto expense = _aggregate_gl_normalized(in.all_codes, pd, ld->expense_df, _expense_dict());
    benchmark::DoNotOptimize(income);
    benchmark::DoNotOptimize(expense);
  }
}

void PrepareLedger(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto prepared = prepare_gl_dataframe(in.raw);
    benchmark::DoNotOptimize(prepared);
  }
}

// Runs until at least two seconds are measured, while the benchmarks with Iterations(3) have a
// fixed count.
BENCHMARK(FirstComputation)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RecomputeAfterGlChange)->Unit(benchmark::kMillisecond);
BENCHMARK(GlSummaryForCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameOperations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PrepareLedger)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane

// Defines main, so it has to stay outside the namespaces.
BENCHMARK_MAIN();
