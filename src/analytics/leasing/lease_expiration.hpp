#pragma once
// Lease expirations: the twelve-month window that starts with this month,
// the rows the "Lease Expiration" page shows (from the expiration summary,
// or counted from the detail report when the summary has no rows), and the
// table and line chart made from them.
//
// Pure: no Qt, no I/O.
#include <optional>
#include <string>
#include <vector>

#include "analytics/chart_data.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// The window of twelve months starting with (year, month).
struct LeaseWindow {
  int year = 0;
  unsigned month = 1;
  int end_year = 0;
  unsigned end_month = 1;
  std::string first_month;  // "YYYY-MM"
  std::string last_month;   // "YYYY-MM", eleven months after the first
  std::string range_text;   // "Showing expirations Jun 2025 – May 2026"
};

LeaseWindow lease_window(int year, unsigned month);
// The window that starts with the tunables' clock's month.
LeaseWindow current_lease_window();

inline constexpr const char* kLeaseRangeInitialText = "Showing current month through next 12 months.";
inline constexpr const char* kLeaseExpirationKey = "leasing_expiration";

// "Lease Expirations by Month - 2025" (blank chart).
std::string lease_blank_title(int year);
// "lease_exp_2025-06" + extension (".csv" or ".png").
std::string lease_export_name(int year, unsigned month, const std::string& extension);

// The rows to show from the summary: its `months` flattened within the
// window; when that gives nothing (or there is no `months` column), the
// summary's own rows, except that rows with neither `month` nor `expiring`
// take their months from this month on, with no end bound, when there are
// any. Nothing only for an empty summary: then the detail report is asked.
std::optional<ReportFrame> lease_rows_from_summary(const ReportFrame& summary, const LeaseWindow& window);

// Rows to show from the detail report. Rows that already carry `month`
// are shown as they are. Otherwise each lease is counted in the month of
// its expiration date (the first readable of lease_expires,
// lease_expiration_date, lease_end_date, lease_end, lease_to, ends_on,
// lease_expires_month); every month of the window gets a row, months
// without expirations a count of 0, leases outside the window are left out.
// When no row has a readable expiration date, the rows are shown as they
// are (their `month` and `expiring` cells, empty where missing).
ReportFrame lease_rows_from_detail(const ReportFrame& detail, const LeaseWindow& window);

// What the page shows for a set of rows.
struct LeaseExpirationView {
  std::vector<TableRow> table;  // columns month, expiring; one per row, in row order
  ReportFrame values;           // the table's values: months that read as dates as dates
  // Drawn only when the rows have both `month` and `expiring`: x = 0, 1, ...,
  // y = counts in month order; point labels are the month texts.
  std::optional<LineChart> chart;
  ViewHeadline headline;  // lease_expiration_headline, set by the run that knows the window
};

LeaseExpirationView lease_expiration_view(const ReportFrame& rows);

// How many leases expire in the first three months of the window:
// "Leases expiring Jun 2025 – Aug 2025" with the sum of `expiring` over the
// table rows whose `month` ("YYYY-MM", or a date that begins so) is one of
// them. "No data yet" when no row names a month.
ViewHeadline lease_expiration_headline(const std::vector<TableRow>& table, const LeaseWindow& window);

// Hover text of the expiration chart: the month (or "Index {x}") over
// "{count} expiring" with thousands separators.
std::string _lease_hover_text(double x, double y, const std::optional<std::string>& label);

}  // namespace corvane
