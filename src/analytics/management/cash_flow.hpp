#pragma once
// The Cash Flow page's numbers: which twelve months a range choice covers,
// how the twelve-month cash flow report's rows become amounts per month, and
// the table rows and month-total line drawn from them.
//
// Normalised rows are keyed by (year, month), never by position, so rows
// fetched for one window can be re-windowed onto another without a request
// and can never be shown under months they were not fetched for.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "services/report_frame.hpp"

namespace corvane {

inline constexpr const char* kCashRangeRolling = "Rolling 12 Months";
inline constexpr const char* kCashRangeCurrentYear = "Current Year";
inline constexpr const char* kCashLineColor = "#4C72B0";

struct YearMonth {
  int year = 1970;
  int month = 1;  // 1..12
  auto operator<=>(const YearMonth&) const = default;
  std::string iso() const;  // "YYYY-MM"
  // Months since year 0: year * 12 + (month - 1).
  long count() const { return static_cast<long>(year) * 12 + (month - 1); }
  static YearMonth from_count(long count);
  YearMonth plus(long months) const { return from_count(count() + months); }
};

// What a range choice resolves to on a given day.
struct CashFlowRange {
  std::string selection;          // the trimmed choice, "Rolling 12 Months" when empty
  std::vector<YearMonth> months;  // twelve, oldest first
  YearMonth from() const { return months.front(); }
  YearMonth to() const { return months.back(); }
  // "cash_flow_2024-06_to_2025-05"
  std::string file_stem() const;
};

// A choice that starts with "current" (any letter case).
bool is_current_year_choice(std::string_view choice);

// "Current Year" (any choice starting with "current"): January to December
// of today's year. Anything else: the twelve months ending with the month
// before today's.
CashFlowRange _resolve_cash_flow_range(std::string_view choice, std::chrono::year_month_day today);
// The same with today's date from the tunables' clock.
CashFlowRange _resolve_cash_flow_range(std::string_view choice);

// Twelve consecutive months from `start`.
std::vector<YearMonth> twelve_months_from(YearMonth start);

// One month's amount from a report entry: a number, money text ("1,234.50",
// "(45.10)") or a map of amounts. A map is decided by the first of total,
// month_to_date, period_to_date, amount, balance, value that it has (NaN when
// that one does not read), else by its first value that reads as an amount.
// NaN when nothing reads.
double _cash_month_amount(const Json& entry);

// One account of the report with its amounts per month (NaN where the report
// gave nothing usable).
struct CashFlowRow {
  std::string account_name;
  std::map<YearMonth, double> months;
};

// Ties entry i of each row's `months` list to month i of `months` (the first
// twelve only); a short list leaves the later months NaN. The name is
// `account_name`, or `name` when that is missing or empty. No months: no rows.
std::vector<CashFlowRow> _normalize_cash_flow_rows(const std::vector<Json>& rows,
                                                   const std::vector<YearMonth>& months);

// True when some row has a value in one of the months.
bool cash_rows_cover(const std::vector<CashFlowRow>& rows, const std::vector<YearMonth>& months);

// Table columns: account_name, m1 ... m12, total.
const std::vector<std::string>& cash_flow_columns();

// What the page shows for some rows in a window of months.
struct CashFlowView {
  bool has_months = false;            // false: empty table, blank chart
  std::vector<std::string> headings;  // per shown month, "Jan 2025"
  std::vector<TableRow> table;        // report order, no totals row
  ReportFrame values;                 // the table's values (analytics/table_values.hpp)
  bool has_chart = false;             // false: blank chart (no row has a value)
  LineChart chart;                    // the month totals at x = 1 ... 12
  bool rotate_ticks = false;          // some tick label is longer than three characters
  ViewHeadline headline;              // cash_flow_headline
};

// "Net cash flow, Jan 2025 – Dec 2025" (the first and last headings) with
// the sum of the month totals as currency; "No data yet" when no month has a
// value, and the label alone ("Net cash flow") without months.
ViewHeadline cash_flow_headline(const std::vector<std::string>& headings, const std::vector<double>& month_totals);

// Rows displayed in the first twelve of `months`. `selection` is the range
// choice the window came from: with "Current Year" the ticks read "Jan",
// otherwise "Jan 2025".
CashFlowView cash_flow_view(const std::vector<YearMonth>& months, const std::vector<CashFlowRow>& rows,
                            std::string_view selection);

// Title of the blank chart: "Cash Flow Monthly Totals - 2025".
std::string cash_flow_blank_title(int year);

// The read-out of a point: "2025-01-31" over "$950" (the amount alone when
// the label is empty).
std::string cash_flow_hover_text(const std::string& label, double value);

}  // namespace corvane
