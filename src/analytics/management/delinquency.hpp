#pragma once
// The Delinquency page's numbers: the month the report is asked for, the
// property IDs sent with it, and the table rows and bars of delinquent
// amounts per property. Amounts are read as money (_parse_amount), so the
// report's money text ("1,230.00", "(45.10)") is shown and charted.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "analytics/management/amount_bars.hpp"
#include "services/report_frame.hpp"

namespace corvane {

struct DelinquencyRange {
  std::string value = "this month";  // sent as delinquency_note_range
  std::string label = "This Month";  // "This Month (June 2025)"
  std::string slug;                  // "2025-06", in export file names
};

// The range for today's month.
DelinquencyRange _compute_delinquency_range(std::chrono::year_month_day today);

// property, unit, name, tenant_status, amount_owed
const std::vector<std::string>& delinquency_columns();

// The first of amount_owed, amount_due, amount_receivable, balance, total,
// amount; else the other numeric column with the largest absolute sum (not
// property, unit, name, tenant_status or the account column); absent when
// there is none.
std::optional<std::string> delinquency_amount_column(const ReportFrame& report);

struct DelinquencyView {
  std::vector<TableRow> table;          // report order
  ReportFrame values;                   // the table's values (analytics/table_values.hpp)
  std::optional<AmountBarChart> chart;  // absent: blank chart
  double total = kNaN;                  // every readable amount; NaN without one
  ViewHeadline headline;                // delinquency_headline
};

// "Delinquent total, {range label}" with the total as currency ("No data
// yet" for NaN).
ViewHeadline delinquency_headline(double total, std::string_view range_label);

// Table rows (property as its address part, the amount as currency under
// amount_owed) and bars of the amount per property, else account, else
// tenant, else "Record {n}", the 30 largest, titled with the range label.
DelinquencyView delinquency_view(const ReportFrame& report, std::string_view range_label);

// Title of the blank chart: "Delinquent Amount - 2025".
std::string delinquency_blank_title(int year);

// "delinquency_2025-06"
std::string delinquency_file_stem(const DelinquencyRange& range);

}  // namespace corvane
