#pragma once
// Leasing timeline: from the year's approved and converted rental
// applications, the days from approval to move-in and from receipt to
// decision, with the tables, scatter charts and the 30-day trend of the
// "Approval → Move-In" and "Application → Decision" pages.
//
// Pure: no Qt, no I/O.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// One application that yields at least one duration.
struct LeasingRecord {
  std::string property;  // property_name, unit_address, unit_title; "Unknown"
  std::string unit;      // unit_name, unit_title, unit_id; ""
  std::optional<Timestamp> received_ts;  // received, created_at
  std::optional<Timestamp> approved_ts;  // approved_at, decision_made_at, screened_on, received
  std::optional<Timestamp> move_in_ts;   // move_in_date, lease_start_date, desired_move_in
  std::optional<Timestamp> decision_ts;  // decision_made_at, approved_at, screened_on
  std::string received, approved, move_in, decision;  // "YYYY-MM-DD" or ""
  double days_to_move_in = kNaN;  // move-in - approval in days; NaN when absent or negative
  double days_to_convert = kNaN;  // decision - receipt in days; likewise
  std::string status;             // status, application_status
};

using LeasingRecords = std::vector<LeasingRecord>;

// The records of the application rows, in report order; rows with neither
// duration are left out.
LeasingRecords _derive_records(const ReportFrame& applications);

// Sort choices of the two tables; any other text sorts by date.
inline constexpr const char* kSortMoveInDate = "Move-In Date";
inline constexpr const char* kSortMoveInDesc = "Days to Move-In (Desc)";
inline constexpr const char* kSortMoveInAsc = "Days to Move-In (Asc)";
inline constexpr const char* kSortDecisionDate = "Decision Date";
inline constexpr const char* kSortConvertDesc = "Days to Convert (Desc)";
inline constexpr const char* kSortConvertAsc = "Days to Convert (Asc)";

inline constexpr const char* kLeasingTimeKey = "leasing_time";
inline constexpr const char* kLeasingConversionKey = "leasing_conversion";

const std::vector<std::string>& move_table_columns();        // property unit approved move_in days_to_move_in
const std::vector<std::string>& conversion_table_columns();  // property unit received decision days_to_convert status

// Every record, ordered by the sort choice: by the duration (largest or
// smallest first) or by move-in / decision time, latest first; missing
// values last. Durations show with one decimal, empty when missing. With
// `values`, also the same rows as values there (analytics/table_values.hpp):
// dates as dates, durations unrounded.
std::vector<TableRow> _move_table_rows(const LeasingRecords& records, std::string_view sort,
                                       ReportFrame* values = nullptr);
std::vector<TableRow> _conversion_table_rows(const LeasingRecords& records, std::string_view sort,
                                             ReportFrame* values = nullptr);

// One day of the conversion trend: the mean of the daily mean durations
// over the 30 days ending on `day` (the day itself and the 29 before it).
struct TrendPoint {
  Timestamp day;
  double value = kNaN;
};
std::vector<TrendPoint> conversion_trend(const LeasingRecords& records);

// A scatter chart of one page, with the optional trend line.
struct LeasingScatter {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::string color;
  std::string legend;                  // empty: no legend entry
  std::vector<double> x;               // dates as days since 1970-01-01 (with the time of day)
  std::vector<double> y;               // days
  std::vector<std::string> tooltips;   // one per point
  std::vector<double> trend_x;         // empty: no trend line
  std::vector<double> trend_y;
  std::vector<std::string> trend_labels;  // "Mar 05, 2025\n30-day avg: 4.2 days"
  bool empty() const { return x.empty(); }
};

// Points of the records with a move-in duration, by approval time.
LeasingScatter move_chart(const LeasingRecords& records);
// Points of the records with a conversion duration, by decision time, and
// the 30-day trend line.
LeasingScatter conversion_chart(const LeasingRecords& records);

// Blank chart titles.
std::string move_blank_title(int year);        // "Days from Approval to Move-In - 2025"
std::string conversion_blank_title(int year);  // "Days from Application to Decision - 2025"
// "leasing_time_2025" / "leasing_conversion_2025" + extension.
std::string timeline_export_name(std::string_view key, int year, const std::string& extension);

// "Leasing timeline ready. Applications: 42, average 12.3 days".
std::string timeline_status(const LeasingRecords& records);

// Hover texts: the tooltip, or "{days} days" without one; the trend's label,
// or "30-day avg: {value} days" without one.
std::string _scatter_hover_text(double x, double y, const std::optional<std::string>& label);
std::string _trend_hover_text(double x, double y, const std::optional<std::string>& label);

// Everything both timeline pages show after one run.
struct TimelineView {
  std::shared_ptr<const LeasingRecords> records;  // never changed once published
  std::vector<TableRow> move_table;
  std::vector<TableRow> conversion_table;
  ReportFrame move_values;  // the tables' values
  ReportFrame conversion_values;
  LeasingScatter move;
  LeasingScatter conversion;
  std::string status;
  ViewHeadline move_headline;        // timeline_headline of the move-in page
  ViewHeadline conversion_headline;  // and of the decision page
};

// The year's average duration of one page: "Average days from approval to
// move-in, {year}" (move_in) or "Average days from application to
// decision, {year}", as "12.3 days"; "No data yet" when no record has one.
ViewHeadline timeline_headline(const LeasingRecords& records, bool move_in, int year);

// Both pages of the year's records.
TimelineView timeline_view(LeasingRecords records, std::string_view move_sort, std::string_view conversion_sort,
                           int year);

}  // namespace corvane
