/*
 * Turns a delinquency report into one page view. delinquency_view picks the amount column, parses
 * every amount once and uses those same numbers for the total, headline, table and bars, which
 * keeps them in agreement. An unreadable amount stays NaN: it is left out of the total and the
 * chart, but its row still appears in the table. The chart comes last, so an early return leaves
 * it absent with everything else already filled.
 */
#include "analytics/management/delinquency.hpp"

#include <cmath>
#include <cstdio>

#include "analytics/table_values.hpp"
#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

const std::vector<std::string>& account_columns() {
  static const std::vector<std::string> v = {"account_name", "account", "account_name_text"};
  return v;
}

}  // namespace

DelinquencyRange _compute_delinquency_range(std::chrono::year_month_day today) {
  DelinquencyRange r;
  const int year = static_cast<int>(today.year());
  const unsigned month = static_cast<unsigned>(today.month());
  // Months count from 1 and the names from 0: June is 6, so index 5. The remainder keeps any month
  // value inside the twelve names.
  r.label = std::string("This Month (") + kMonthNames[(month - 1) % 12] + " " + std::to_string(year) + ")";
  char slug[16];
  std::snprintf(slug, sizeof slug, "%04d-%02u", year, month);
  r.slug = slug;
  return r;
}

const std::vector<std::string>& delinquency_columns() {
  static const std::vector<std::string> v = {"property", "unit", "name", "tenant_status", "amount_owed"};
  return v;
}

std::optional<std::string> delinquency_amount_column(const ReportFrame& report) {
  if (auto named = first_present_column(
          report, {"amount_owed", "amount_due", "amount_receivable", "balance", "total", "amount"}))
    return named;
  // Reached only when none of the usual amount names is present. A numeric unit or account number
  // could have the largest sum and be mistaken for money, so the describing columns are ruled out
  // first.
  std::vector<std::string> excluded = {"property", "unit", "name", "tenant_status"};
  if (auto account = first_present_column(report, account_columns())) excluded.push_back(*account);
  return largest_numeric_column(report, excluded);
}

ViewHeadline delinquency_headline(double total, std::string_view range_label) {
  return {"Delinquent total, " + std::string(range_label),
          std::isfinite(total) ? _fmt_currency(total) : std::string(kNoFigureYet)};
}

DelinquencyView delinquency_view(const ReportFrame& report, std::string_view range_label) {
  DelinquencyView v;
  const std::size_t n = report.rows();
  const auto amount_col = delinquency_amount_column(report);
  // NaN marks "no readable amount", so without an amount column every row already has the right
  // state.
  std::vector<double> amounts(n, kNaN);
  if (amount_col) {
    const Column& col = report.col(*amount_col);
    for (std::size_t i = 0; i < n; ++i) amounts[i] = _parse_amount(col.cell(i));
  }
  // The total starts as NaN, and adding to NaN gives NaN, so the first readable amount replaces
  // it. NaN, 100, -40 gives 100 and then 60; with no readable amount it stays NaN.
  for (double a : amounts)
    if (!std::isnan(a)) v.total = std::isnan(v.total) ? a : v.total + a;
  v.headline = delinquency_headline(v.total, range_label);

  // The property's address part stands in for the label in the table and the chart.
  const Column* property = report.find("property");
  // Left empty when the report has no property column, so every read of it has to be guarded by
  // property.
  std::vector<std::string> addresses(property ? n : 0);
  for (std::size_t i = 0; property && i < n; ++i) {
    if (property->is_missing(i)) continue;
    const std::string text = property->text_of(i);
    addresses[i] = _property_address_only(std::string_view(text));
  }

  v.table.reserve(n);
  TableValues cells(delinquency_columns());
  for (std::size_t i = 0; i < n; ++i) {
    TableRow row;
    if (property) row["property"] = addresses[i];
    for (const char* c : {"unit", "name", "tenant_status"})
      if (const Column* col = report.find(c)) row[c] = col->text_of(i);
    if (amount_col) row["amount_owed"] = _fmt_currency(amounts[i]);
    // Reads back the row just filled, so the values frame carries the same text as the table. A
    // column the report lacks gives an empty Cell.
    const auto shown = [&row](const char* c) {
      const auto it = row.find(c);
      return it == row.end() ? Cell() : text_value(it->second);
    };
    cells.add_row({shown("property"), shown("unit"), shown("name"), shown("tenant_status"),
                    amount_col ? number_value(amounts[i]) : Cell()});
    v.table.push_back(std::move(row));
  }
  v.values = cells.finish();

  if (!amount_col) return v;
  std::vector<std::size_t> charted;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(amounts[i])) charted.push_back(i);
  if (charted.empty()) return v;

  // A label source qualifies only through rows that will be charted; text beside an unreadable
  // amount does not count.
  auto has_text = [&](const std::vector<std::string>& texts) {
    for (std::size_t i : charted)
      if (!trim_view(texts[i]).empty()) return true;
    return false;
  };
  auto column_texts = [&](const Column& col) {
    std::vector<std::string> texts(n);
    for (std::size_t i = 0; i < n; ++i) texts[i] = col.text_of(i);
    return texts;
  };

  // An empty word means no label source has been accepted yet. A rejected candidate can leave its
  // texts behind, so texts is read only once word is set.
  std::string word;
  std::vector<std::string> texts;
  if (property && has_text(addresses)) {
    word = "Property";
    texts = addresses;
  }
  if (word.empty())
    if (auto account = first_present_column(report, account_columns())) {
      texts = column_texts(report.col(*account));
      if (has_text(texts)) word = "Account";
    }
  if (word.empty())
    if (const Column* name = report.find("name")) {
      texts = column_texts(*name);
      if (has_text(texts)) word = "Tenant";
    }
  std::vector<std::string> labels;
  std::vector<double> values;
  for (std::size_t k = 0; k < charted.size(); ++k) {
    const std::size_t i = charted[k];
    // The number counts charted rows, not report rows: if the first row is unreadable, the second
    // becomes "Record 1".
    labels.push_back(word.empty() ? "Record " + std::to_string(k + 1) : texts[i]);
    values.push_back(amounts[i]);
  }
  if (word.empty()) word = "Record";

  AmountBarChart chart;
  chart.title = "Delinquent Amount by " + word + " - " + std::string(range_label);
  chart.x_label = word;
  // Rows with equal labels end up in one bar. The three lists grow together, so index k means the
  // same bar in each; only addresses are wrapped, and the hover label keeps the full text.
  for (const auto& [label, sum] : ranked_label_sums(labels, values)) {
    chart.tick_labels.push_back(word == "Property" ? _address_two_line_wrap(label) : label);
    chart.hover_labels.push_back(label);
    chart.values.push_back(sum);
  }
  v.chart = std::move(chart);
  return v;
}

std::string delinquency_blank_title(int year) { return "Delinquent Amount - " + std::to_string(year); }

std::string delinquency_file_stem(const DelinquencyRange& range) { return "delinquency_" + range.slug; }

}  // namespace corvane
