#pragma once
// Property Owner analytics: net operating income per door for the current
// year, from the income register and the expense register, labelled through
// the unit directory; and what the NOI per Door view draws from it (property
// selection, view filter, sort, table rows, bar chart with thinned ticks).
//
// Pure: no Qt, no I/O. The caller supplies the year.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "services/records.hpp"
#include "services/report_frame.hpp"

namespace corvane {

inline constexpr std::array<const char*, 4> OWNER_VIEW_OPTIONS = {"All units", "Top 25% NOI", "Bottom 25% NOI",
                                                                  "Negative NOI"};
inline constexpr std::array<const char*, 3> OWNER_SORT_OPTIONS = {"NOI (Descending)", "NOI (Ascending)", "Property"};
inline constexpr const char* kOwnerDefaultView = "All units";
inline constexpr const char* kOwnerDefaultSort = "NOI (Descending)";
inline constexpr const char* kOwnerNoiPeriod = "Current Year";

// Columns of the per-door table, in order.
inline const std::vector<std::string> kPerDoorNoiColumns = {"unit_label", "income", "expenses", "noi"};

// Amount columns tried first, in order, on each register.
inline const std::vector<std::string> kIncomeAmountColumns = {
    "receipt_amount", "charge_amount", "amount", "total_amount", "amount_received", "payment_amount", "paid_amount"};
inline const std::vector<std::string> kExpenseAmountColumns = {
    "amount", "check_amount", "total_amount", "invoice_amount", "bill_amount", "payment_amount"};

// The column that holds a register's amounts: the first of `preferred`
// that exists; otherwise, among the other columns except `unit_id`, the one
// whose amounts (_parse_amount, unreadable skipped) add up to the largest
// absolute sum, the greater column name winning a tie. Absent when the
// register has no other column.
std::optional<std::string> register_amount_column(const ReportFrame& reg, const std::vector<std::string>& preferred);

// A register summed per unit: columns `unit_id` (Int, ascending) and
// `value_name` (the sum of the unit's amounts, unreadable ones skipped).
// Rows whose `unit_id` does not read as a whole number count toward no
// unit. Empty (no rows) when the register is empty or has no `unit_id`.
ReportFrame register_sums_per_unit(const ReportFrame& reg, const std::vector<std::string>& preferred,
                                   const std::string& value_name);

// The per-door frame, one row per unit with income or expenses, ordered by
// unit id: unit_id, income, expenses, noi, property_id, unit, property,
// unit_label, property_name, property_label. A unit missing from the
// directory has an empty label and no property; without any directory
// labels the label is the unit id.
ReportFrame perdoor_noi_frame(const ReportFrame& unit_directory, const ReportFrame& income_register,
                              const ReportFrame& expense_register);

// "{property} — {unit}" with each part trimmed, then blanks and em dashes
// removed from both ends (a missing part leaves the other alone).
std::string perdoor_unit_label(std::string_view property, std::string_view unit);

// The property selector's candidates from the unit directory: one row per
// distinct (property_id, name) with the columns property_id (Int, may be
// missing), property_name and property_label (both the trimmed
// property_name, else property, else empty). Absent for an absent or empty
// directory.
std::optional<ReportFrame> _owner_property_selector_source(const ReportFrame* unit_directory);
inline std::optional<ReportFrame> _owner_property_selector_source(const std::optional<ReportFrame>& unit_directory) {
  return _owner_property_selector_source(unit_directory ? &*unit_directory : nullptr);
}

// The table order: "NOI (Descending)" (also for an unknown choice), "NOI
// (Ascending)" or "Property" (property_name lower-cased, missing as empty),
// each followed by unit_label ascending; stable.
ReportFrame _apply_owner_noi_sort(const ReportFrame& frame, std::string_view choice);

// Rows of the selected properties: everything while the selection is
// complete (or offers nothing); otherwise rows whose property_id is a
// selected id or whose property, property_name or property_label (trimmed,
// exact) is a selected name. Nothing selected keeps nothing.
ReportFrame filter_perdoor_by_selection(const ReportFrame& frame, const PropertySelectionState& selection);

// The view filter on noi: "Top 25% NOI" (at or above the 75th percentile),
// "Bottom 25% NOI" (at or below the 25th; both only when some NOI is not
// zero), "Negative NOI" (below 0); "All units" and unknown values keep all.
ReportFrame filter_perdoor_by_view(const ReportFrame& frame, std::string_view view);

// The status after a change of the property selection.
std::string owner_selection_status(const PropertySelectionState& selection);

// Tick labels with at most about `max_shown` shown: with more bars than
// that, only every (count div max_shown)-th label stays, the others blank.
std::vector<std::string> thinned_tick_labels(const std::vector<std::string>& labels, std::size_t max_shown = 40);

// Hover text of a bar: the label and, on a second line, the amount; the
// amount alone when the label is empty.
std::string perdoor_hover_text(const std::string& label, double noi);

std::string perdoor_chart_title(int year);
std::string perdoor_csv_name(int year);  // perdoor_noi_2026.csv
std::string perdoor_png_name(int year);  // perdoor_noi_2026.png

// The bar chart of the view: one bar per door at x = 0, 1, ... in NOI
// descending order.
struct PerDoorNoiChart {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<double> noi;                // bar heights
  std::vector<std::string> labels;        // unit label per bar (hover)
  std::vector<std::string> tick_labels;   // per bar; blank where thinned
  bool has_bars() const { return !noi.empty(); }
};

// Everything one redraw of the view shows.
struct PerDoorNoiView {
  std::vector<TableRow> table;  // columns kPerDoorNoiColumns, money as text
  ReportFrame values;           // the table's values (analytics/table_values.hpp)
  PerDoorNoiChart chart;
  ViewHeadline headline;        // perdoor_noi_headline of the doors shown
};

// "Average NOI per door, {year}": the mean of the doors' NOI (NaN skipped) as
// currency; "No data yet" without one.
ViewHeadline perdoor_noi_headline(const std::vector<double>& noi, int year);

// The view from the held per-door frame: property selection, then view
// filter; the chart in NOI descending order, the table in the sort order
// when the table is shown (else NOI descending).
PerDoorNoiView perdoor_noi_view(const ReportFrame& perdoor, int year, const PropertySelectionState& selection,
                                std::string_view view, std::string_view sort, bool table_mode);

}  // namespace corvane
