#pragma once
// Occupancy analytics: which as-of dates make up the five-year weekly and
// monthly snapshot series, how a series is kept as a bundle, and how a
// bundle becomes the tables and lines of the four occupancy views.
//
// Pure: no Qt, no I/O. "Today" comes from the tunables' clock.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/chart_data.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// One as-of date of a series: `index` is the week number within the year
// (1 for the first Sunday) or the month (1..12).
struct OccupancyTarget {
  int year = 0;
  int index = 0;
  std::string date;  // YYYY-MM-DD
  bool operator==(const OccupancyTarget&) const = default;
};

struct OccupancySeriesPlan {
  std::vector<OccupancyTarget> targets;
  std::vector<int> valid_years;
  std::vector<std::string> dates() const;
};

// Week-ending Sundays of the five years ending with end_year, capped at
// today; years without a Sunday yet are left out of valid_years.
OccupancySeriesPlan weekly5_plan(int end_year);
// Month ends of the five years ending with end_year; the current year only
// contributes completed months. valid_years is always all five years.
OccupancySeriesPlan monthly5_plan(int end_year);

// A five-year snapshot series as cached: the rows (weekly: year, week_idx,
// date, rate; monthly: year, month, date, rate), the valid years, and the
// as-of dates it was assembled from.
struct OccupancyBundle {
  ReportFrame data;
  std::vector<int> valid_years;
  std::vector<std::string> as_of_dates;
  // Made for the five years ending with the year it was made in: such a
  // bundle follows the calendar into the next year.
  bool rolling = false;
};

enum class OccupancyKind { Weekly, Monthly };

// The bundle's frame from a plan and one rate per target (NaN allowed).
ReportFrame occupancy_bundle_frame(OccupancyKind kind, const std::vector<OccupancyTarget>& targets,
                                   const std::vector<double>& rates);
OccupancyBundle make_occupancy_bundle(OccupancyKind kind, int end_year, const OccupancySeriesPlan& plan,
                                      const std::vector<double>& rates);

// A cached bundle serves only while the as-of dates it would have today are
// the ones it was made from: once a Sunday or a month end has passed, the
// series must be assembled again (from the per-date cache). A rolling bundle
// made last year is assembled again for the five years ending this year.
bool occupancy_bundle_is_current(const OccupancyBundle& bundle, const OccupancySeriesPlan& plan_today);
// The end year to assemble a stale bundle again for, or nullopt when the
// bundle cached under end_year is current.
std::optional<int> occupancy_bundle_rebuild_year(OccupancyKind kind, const OccupancyBundle& bundle, int end_year);

// Among cached bundles whose valid years contain `year`, the end year of the
// one whose end year is closest to it.
std::optional<int> closest_bundle_end_year(const std::map<int, OccupancyBundle>& bundles, int year);

// "95.1%" (one decimal); empty text for NaN.
std::string _format_pct(double value);
std::string _format_pct(const Cell& value);
// Hover text: the label (or x rounded, halves to even) over y as "95.1%".
std::string _occupancy_hover_formatter(double x, double y, const std::string& label);
// One line per entry with a present value: "Median: 95.1%".
std::string median_annotation_text(const std::vector<std::pair<std::string, double>>& entries);
// Median of the non-NaN values; NaN when there are none.
double median_of(std::vector<double> values);

// Row maps of the named columns, with an all-empty separator row before
// every change of the year column's value.
std::vector<TableRow> _rows_with_year_separators(const ReportFrame* frame, const std::vector<std::string>& columns,
                                                 const std::string& year_column);

// What a single-year view draws (weekly or monthly).
struct SingleYearOccupancyView {
  bool has_rows = false;
  std::string title;                   // "Weekly Occupancy - 2026"
  std::vector<std::string> columns;    // table columns
  std::vector<TableRow> table;
  ReportFrame values;                  // the table's values (analytics/table_values.hpp)
  LineChart chart;
  double median = kNaN;                // of the year's percentages
  // Without rows: what the blank chart says (the run's own status text).
  std::string empty_text;
  ViewHeadline headline;               // the median, for a report's summary
};

// What a five-year view draws.
struct FiveYearOccupancyView {
  bool has_rows = false;
  std::vector<std::string> columns;
  std::vector<TableRow> table;
  ReportFrame values;  // the table's values, without the blank rows between years
  LineChart chart;
  std::vector<std::pair<std::string, double>> medians;  // ("Median 2024", 95.1)
  ViewHeadline headline;  // the median of every percentage of the years shown
};

// "Median weekly occupancy, {period}" (or monthly) with the median as
// "95.1%"; "No data yet" for NaN.
ViewHeadline occupancy_median_headline(OccupancyKind kind, const std::string& period, double median);

SingleYearOccupancyView weekly_single_year_view(const ReportFrame& data, int year);
SingleYearOccupancyView monthly_single_year_view(const ReportFrame& data, int year);
FiveYearOccupancyView weekly5_view(const ReportFrame& data, const std::vector<int>& years);
FiveYearOccupancyView monthly5_view(const ReportFrame& data, const std::vector<int>& years, int current_year);

// The table columns of a view.
std::vector<std::string> occupancy_view_columns(OccupancyKind kind, bool five_year);

// Titles of the blank charts.
std::string weekly_title(int year);
std::string monthly_title(int year);
inline constexpr const char* kWeekly5Title = "Weekly Occupancy - Last 5 Years";
// A year without rows: the single-year runs' status and their charts' words.
inline constexpr const char* kNoWeeklyDataText = "No weekly data for that year.";
inline constexpr const char* kNoCompletedMonthsText = "No completed months for that year.";
inline constexpr const char* kMonthly5BlankTitle = "Monthly Occupancy - Last 5 Years";

}  // namespace corvane
