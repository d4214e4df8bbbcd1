/*
 * Turns a range choice into twelve calendar months, and a cash flow report's JSON rows into table
 * text, numeric columns and a line of month totals. A caller resolves the range first;
 * _normalize_cash_flow_rows then stores each amount under its month, and cash_flow_view looks the
 * amounts up by the same keys. NaN stands for "no amount" all the way through, which keeps a month
 * without data apart from one that adds up to zero. The clock is read in one place, the range
 * overload that takes no date.
 */
#include "analytics/management/cash_flow.hpp"

#include <cmath>
#include <cstdio>

#include "analytics/management/amount_bars.hpp"
#include "analytics/table_values.hpp"
#include "config/tunables.hpp"
#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

// cash_flow_columns builds m1 to m12 from its own literal 12, and cash_flow_view indexes its
// column builders by this count, so the two must change together.
constexpr std::size_t kMonthsShown = 12;

// Month 1 maps to index 0 and month 12 to index 11. A month of 0 would give index -1, so months
// must start at 1.
std::string abbrev(const YearMonth& m) { return kMonthAbbrev[(m.month - 1) % 12]; }

std::string month_year_label(const YearMonth& m) { return abbrev(m) + " " + std::to_string(m.year); }

std::string month_end_iso(const YearMonth& m) {
  using namespace std::chrono;
  // The calendar type works out the month's length, leap years included: 2024-02 gives the 29th.
  const year_month_day_last last{year{m.year} / month{static_cast<unsigned>(m.month)} / std::chrono::last};
  return format_iso_date(year_month_day{last});
}

// The account's name: a missing or NaN name is empty text, anything that
// is not text its text form.
std::string name_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float() && std::isnan(value.get<double>())) return "";
  return Cell::from_json(value).to_text();
}

// Null and the empty string count as absent and let the caller fall back to another key; a number
// or a string of spaces counts as present.
bool name_present(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return false;
  return !(it->is_string() && it->get_ref<const std::string&>().empty());
}

}  // namespace

std::string YearMonth::iso() const { return std::to_string(year) + "-" + two_digits(month); }

YearMonth YearMonth::from_count(long count) {
  // Flooring division keeps months before year 0 in order.
  long y = count / 12;
  long r = count % 12;
  // C++ division rounds toward zero, so a count of -1 first gives y 0 and r -1. The correction
  // makes that r 11 and y -1, which is December of the year before year 0.
  if (r < 0) {
    r += 12;
    --y;
  }
  return YearMonth{static_cast<int>(y), static_cast<int>(r) + 1};
}

std::string CashFlowRange::file_stem() const {
  // from() and to() read the ends of the vector, which is undefined when it is empty, so this test
  // has to come first.
  if (months.empty()) return "cash_flow";
  return "cash_flow_" + from().iso() + "_to_" + to().iso();
}

bool is_current_year_choice(std::string_view choice) {
  return ascii_lower(trim_view(choice)).starts_with("current");
}

std::vector<YearMonth> twelve_months_from(YearMonth start) {
  std::vector<YearMonth> out;
  out.reserve(kMonthsShown);
  // plus() works on the month count, so years roll over by themselves: a start of 2024-11 ends at
  // 2025-10.
  for (std::size_t i = 0; i < kMonthsShown; ++i) out.push_back(start.plus(static_cast<long>(i)));
  return out;
}

CashFlowRange _resolve_cash_flow_range(std::string_view choice, std::chrono::year_month_day today) {
  CashFlowRange r;
  r.selection = trim_copy(choice);
  if (r.selection.empty()) r.selection = kCashRangeRolling;
  const int year = static_cast<int>(today.year());
  const int month = static_cast<int>(static_cast<unsigned>(today.month()));
  YearMonth start;
  if (is_current_year_choice(r.selection)) {
    start = YearMonth{year, 1};
  } else {
    // The running month is left out because it is not over. For a day in January 2025, end is
    // 2024-12 and start is 2024-01.
    const YearMonth end = YearMonth{year, month}.plus(-1);
    start = end.plus(-11);
  }
  r.months = twelve_months_from(start);
  return r;
}

CashFlowRange _resolve_cash_flow_range(std::string_view choice) {
  return _resolve_cash_flow_range(choice, tunables().clock.today());
}

double _cash_month_amount(const Json& entry) {
  if (entry.is_object()) {
    for (const char* key : {"total", "month_to_date", "period_to_date", "amount", "balance", "value"}) {
      auto it = entry.find(key);
      if (it != entry.end()) return _parse_amount(Cell::from_json(*it));
    }
    // With none of the known keys present, values are tried in the object's iteration order. A
    // zero is an amount too and ends the search; only NaN moves on to the next value.
    for (const auto& [key, value] : entry.items()) {
      (void)key;
      const double v = _parse_amount(Cell::from_json(value));
      if (!std::isnan(v)) return v;
    }
    return kNaN;
  }
  return _parse_amount(Cell::from_json(entry));
}

std::vector<CashFlowRow> _normalize_cash_flow_rows(const std::vector<Json>& rows,
                                                   const std::vector<YearMonth>& months) {
  std::vector<CashFlowRow> out;
  if (months.empty()) return out;
  const std::size_t shown = std::min(months.size(), kMonthsShown);
  static const Json kNoMonths = Json::array();
  out.reserve(rows.size());
  for (const auto& row : rows) {
    CashFlowRow r;
    // Points at the shared empty array until a real list is found, so a row that is no object, or
    // has no months array, still yields a row, with NaN in each shown month.
    const Json* entries = &kNoMonths;
    if (row.is_object()) {
      if (name_present(row, "account_name")) {
        r.account_name = name_text(row.at("account_name"));
      } else if (auto it = row.find("name"); it != row.end()) {
        r.account_name = name_text(*it);
      }
      if (auto it = row.find("months"); it != row.end() && it->is_array()) entries = &*it;
    }
    // Each shown month gets a key even when the list is short, and entries beyond the window are
    // ignored.
    for (std::size_t i = 0; i < shown; ++i)
      r.months[months[i]] = i < entries->size() ? _cash_month_amount((*entries)[i]) : kNaN;
    out.push_back(std::move(r));
  }
  return out;
}

// One amount in one month is enough, so true does not mean that the whole window is filled. NaN
// entries, which normalising writes for unread months, do not count.
bool cash_rows_cover(const std::vector<CashFlowRow>& rows, const std::vector<YearMonth>& months) {
  for (const auto& r : rows)
    for (const auto& m : months)
      if (auto it = r.months.find(m); it != r.months.end() && !std::isnan(it->second)) return true;
  return false;
}

// cash_flow_view relies on this order: the name at index 0, month i (from 0) at i + 1, the total
// last.
const std::vector<std::string>& cash_flow_columns() {
  static const std::vector<std::string> cols = [] {
    std::vector<std::string> c{"account_name"};
    for (int i = 1; i <= 12; ++i) c.push_back("m" + std::to_string(i));
    c.push_back("total");
    return c;
  }();
  return cols;
}

ViewHeadline cash_flow_headline(const std::vector<std::string>& headings, const std::vector<double>& month_totals) {
  ViewHeadline h{"Net cash flow", kNoFigureYet};
  if (!headings.empty()) h.label += ", " + headings.front() + " " + kEnDash + " " + headings.back();
  double sum = 0;
  // Tells a sum of zero, which is shown as currency, from having no amounts at all, which keeps
  // the placeholder.
  bool any = false;
  for (double v : month_totals) {
    if (std::isnan(v)) continue;
    sum += v;
    any = true;
  }
  if (any) h.value = _fmt_currency(sum);
  return h;
}

CashFlowView cash_flow_view(const std::vector<YearMonth>& months, const std::vector<CashFlowRow>& rows,
                            std::string_view selection) {
  CashFlowView v;
  const std::size_t shown = std::min(months.size(), kMonthsShown);
  // Each early return below must leave a complete view, so the headline is set now and replaced as
  // more becomes known.
  v.headline = cash_flow_headline({}, {});
  if (shown == 0) return v;
  v.has_months = true;
  const bool current = is_current_year_choice(selection);

  std::vector<std::string> tick_labels, hover_labels;
  for (std::size_t i = 0; i < shown; ++i) {
    v.headings.push_back(month_year_label(months[i]));
    tick_labels.push_back(current ? abbrev(months[i]) : v.headings.back());
    hover_labels.push_back(month_end_iso(months[i]));
  }

  std::vector<double> totals(shown, 0.0);
  std::vector<bool> month_has(shown, false);
  bool any_value = false;
  v.table.reserve(rows.size());
  const std::vector<std::string>& columns = cash_flow_columns();
  std::vector<ColumnBuilder> values(columns.size());
  for (const auto& r : rows) {
    TableRow t;
    t["account_name"] = r.account_name;
    values.front().push(text_value(r.account_name));
    double row_total = 0;
    bool row_has = false;
    for (std::size_t i = 0; i < kMonthsShown; ++i) {
      // A window shorter than twelve months still pushes a missing value, so that all value
      // columns end up with one entry per row. The text row simply gets no such key.
      if (i >= shown) {
        values[i + 1].push_missing();
        continue;
      }
      auto it = r.months.find(months[i]);
      const double value = it == r.months.end() ? kNaN : it->second;
      t[std::string(1, 'm').append(std::to_string(i + 1))] = _fmt_currency(value);
      values[i + 1].push(number_value(value));
      if (std::isnan(value)) continue;
      row_total += value;
      row_has = true;
      totals[i] += value;
      month_has[i] = true;
    }
    // A row without any amount shows an empty total rather than a zero that the report never gave.
    t["total"] = row_has ? _fmt_currency(row_total) : std::string();
    values.back().push(row_has ? Cell(row_total) : Cell());
    any_value = any_value || row_has;
    v.table.push_back(std::move(t));
  }
  for (std::size_t c = 0; c < columns.size(); ++c) v.values.set(columns[c], values[c].finish());
  v.headline = cash_flow_headline(v.headings, {});
  if (!any_value) return v;

  v.has_chart = true;
  LineSeries line;
  line.color = kCashLineColor;
  for (std::size_t i = 0; i < shown; ++i) {
    line.x.push_back(static_cast<double>(i + 1));
    // NaN marks a month in which no row had an amount; plotting the initial 0.0 would look like a
    // real total.
    line.y.push_back(month_has[i] ? totals[i] : kNaN);
    line.point_labels.push_back(hover_labels[i]);
    v.chart.x_ticks.push_back({static_cast<double>(i + 1), tick_labels[i]});
    // "Jan" stays level, while "Jan 2025" is longer than three characters and turns the ticks.
    if (tick_labels[i].size() > 3) v.rotate_ticks = true;
  }
  // Must run before the line is moved into the chart on the next statement, since line.y is empty
  // or unspecified afterwards.
  v.headline = cash_flow_headline(v.headings, line.y);
  v.chart.lines.push_back(std::move(line));
  v.chart.title = "Cash Flow Monthly Totals - " + v.headings.front() + " " + kEnDash + " " + v.headings.back();
  v.chart.x_label = "Month";
  v.chart.y_label = "Amount ($)";
  return v;
}

std::string cash_flow_blank_title(int year) { return "Cash Flow Monthly Totals - " + std::to_string(year); }

std::string cash_flow_hover_text(const std::string& label, double value) { return amount_hover_text(label, value); }

}  // namespace corvane
