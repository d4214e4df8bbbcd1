#pragma once
// The Collections page's numbers: the tenant unpaid charges summary with its
// amounts read as money, narrowed to the properties with the largest unpaid
// balances, sorted for the table and summed per property for the chart.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "analytics/management/amount_bars.hpp"
#include "services/report_frame.hpp"

namespace corvane {

inline constexpr const char* kCollSegmentAll = "All";
inline constexpr const char* kCollSegmentTop50 = "Top 50% (by balance)";
inline constexpr const char* kCollSegmentTop25 = "Top 25% (by balance)";
inline constexpr const char* kCollSortProperty = "Property";
inline constexpr const char* kCollSortName = "Name";
inline constexpr const char* kCollSortAmount = "Amount Receivable";
inline constexpr const char* kCollSortTotal = "Total";

const std::vector<std::string>& collections_segment_choices();
const std::vector<std::string>& collections_sort_choices();
// property, unit, name, tenant_status, account_name, amount_receivable, total
const std::vector<std::string>& collections_columns();

// The last day of the month before today's.
std::chrono::year_month_day _default_collections_as_of(std::chrono::year_month_day today);

// The trimmed "Show:" choice, "All" when empty.
std::string collections_segment_label(std::string_view choice);

// A copy of the report with amount_receivable and total (where present)
// read as money (_parse_amount): numbers, NaN where unreadable.
ReportFrame prepare_collections_frame(const ReportFrame& report);

// amount_receivable, else total, else the other numeric column with the
// largest absolute sum (not property, unit, name, tenant_status,
// account_name); absent when there is none.
std::optional<std::string> _get_collections_amount_column(const ReportFrame& frame);

// "Top 50…" / "Top 25…" (any letter case) keep the rows of the properties
// (else accounts, else tenants) holding that share of the groups by unpaid
// total, at least one group, rows in their order; without a group column,
// the largest rows up to and including the one that crosses the share of the
// total. Any other choice, or no amount column: every row.
ReportFrame _apply_collections_segment(const ReportFrame& frame, std::string_view choice);

// Table rows of the (segmented) frame in the order of the "Sort by:"
// choice: "Property" (the address shown, digits by their value and letters
// regardless of case, then unit and name ascending), "Name" ascending,
// "Total" or "Amount Receivable" descending; missing values last; unknown
// choices and absent columns keep the order. Only the frame's columns among
// collections_columns() are filled; property shows its address part, the
// two amounts as currency. With `values`, also the rows' values there
// (analytics/table_values.hpp).
std::vector<TableRow> collections_table_rows(const ReportFrame& frame, std::string_view sort_choice,
                                             ReportFrame* values = nullptr);

// Bars of the unpaid amount per property address (else account, else
// tenant, else "Item {n}"), the 30 largest. Absent when there is no amount
// column or no row with an amount: the page leaves its axes empty. The
// amount column is `amount_column` when given (the one chosen on the whole
// report, so that a segment and its bars read the same column), else the
// frame's own.
std::optional<AmountBarChart> collections_chart(const ReportFrame& frame, std::string_view segment_label,
                                                const std::optional<std::string>& amount_column = std::nullopt);

// Title of the blank chart: "Unpaid Charges - 2025".
std::string collections_blank_title(int year);

// What one segment and sort choice show.
struct CollectionsView {
  std::vector<TableRow> table;
  ReportFrame values;  // the table's values
  std::optional<AmountBarChart> chart;
  bool has_rows = false;  // the segment left some rows
  // The segment's unpaid amount (the report's amount column); NaN without
  // an amount.
  double total = kNaN;
};
CollectionsView collections_view(const ReportFrame& prepared, std::string_view segment_choice,
                                 std::string_view sort_choice);

// "Unpaid charges as of {as_of}", with " ({segment})" for a segment other
// than "All", and the view's total as currency ("No data yet" for NaN).
ViewHeadline collections_headline(const CollectionsView& view, std::string_view segment_choice,
                                  std::string_view as_of);

}  // namespace corvane
