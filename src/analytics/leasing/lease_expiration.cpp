/*
 * Turns a lease summary or detail report into rows of month and expiring count, then turns those
 * rows into a table, a line chart and a headline. A LeaseWindow is built first and passed to the
 * row functions and to the headline, while the view needs the rows alone. The summary is tried
 * first, and an absent result sends the caller to the detail report. Month keys of the form
 * "YYYY-MM" link the steps: counting and the headline both match them as plain text.
 */
#include "analytics/leasing/lease_expiration.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analytics/leasing/leasing_text.hpp"
#include "analytics/table_values.hpp"
#include "config/tunables.hpp"
#include "analytics/report_shaping.hpp"
#include "services/numbers.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

// The month is padded to two digits so that keys can be matched as text and names_month accepts
// them.
std::string month_key(int year, unsigned month) { return std::to_string(year) + "-" + two_digits(month); }

// "Jun 2025"; a month that cannot form a date reads "2025-13".
std::string month_label(int year, unsigned month) {
  // Keeps month - 1 inside the twelve abbreviations; month is unsigned, so 0 would wrap to a huge
  // index.
  if (month < 1 || month > 12) return month_key(year, month);
  return std::string(kMonthAbbrev[month - 1]) + " " + std::to_string(year);
}

// (year, month) k months after (year, month).
std::pair<int, unsigned> add_months(int year, unsigned month, int k) {
  // Counting months from year 0 makes the carry into the next year fall out of the division:
  // November 2025 plus 3 is 2025 * 12 + 10 + 3 = 24313, which gives year 2026, remainder 1, so
  // February.
  const int index = year * 12 + static_cast<int>(month) - 1 + k;
  // Integer division rounds towards zero, so a negative index is shifted by 11 to round down.
  // Index -1 gives year -1 and month 12.
  const int y = index >= 0 ? index / 12 : (index - 11) / 12;
  return {y, static_cast<unsigned>(index - y * 12 + 1)};
}

// Text that begins with "YYYY-MM".
bool names_month(std::string_view text) {
  // The length test comes first because the indexes below reach position 6. The month's range is
  // not checked, so "2025-13" passes.
  if (text.size() < 7 || text[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The order is the priority: for each row the first of these columns with a readable date decides.
constexpr const char* kExpirationDateColumns[] = {
    "lease_expires", "lease_expiration_date", "lease_end_date", "lease_end",
    "lease_to",      "ends_on",               "lease_expires_month",
};

}  // namespace

LeaseWindow lease_window(int year, unsigned month) {
  LeaseWindow w;
  w.year = year;
  w.month = month;
  // The window ends eleven months after its start.
  const int m0 = static_cast<int>(month) - 1 + 11;
  // June has m0 = 5 + 11 = 16, so the window ends in the next year, month 16 % 12 + 1 = 5. Only a
  // January start stays within its own year.
  w.end_year = year + m0 / 12;
  w.end_month = static_cast<unsigned>(m0 % 12 + 1);
  w.first_month = month_key(year, month);
  w.last_month = month_key(w.end_year, w.end_month);
  w.range_text = std::string("Showing expirations ") + month_label(year, month) + " " + kEnDash + " " +
                 month_label(w.end_year, w.end_month);
  return w;
}

LeaseWindow current_lease_window() {
  const auto today = tunables().clock.today();
  return lease_window(static_cast<int>(today.year()), static_cast<unsigned>(today.month()));
}

std::string lease_blank_title(int year) { return "Lease Expirations by Month - " + std::to_string(year); }

std::string lease_export_name(int year, unsigned month, const std::string& extension) {
  return "lease_exp_" + month_key(year, month) + extension;
}

std::optional<ReportFrame> lease_rows_from_summary(const ReportFrame& summary, const LeaseWindow& window) {
  if (summary.empty()) return std::nullopt;
  // Without `months` there is nothing to flatten, so the rows pass through unchanged.
  if (!summary.has("months")) return summary;
  ReportFrame rows = _flatten_lease_exp_summary(summary, window.first_month, window.last_month, 12);
  if (!rows.empty()) return rows;
  // Rows without counts of their own: months that all lie beyond the window
  // still say more than nothing.
  if (!summary.has("month") && !summary.has("expiring")) {
    rows = _flatten_lease_exp_summary(summary, window.first_month, std::nullopt, 12);
    if (!rows.empty()) return rows;
  }
  return summary;
}

ReportFrame lease_rows_from_detail(const ReportFrame& detail, const LeaseWindow& window) {
  if (detail.empty() || detail.has("month")) return detail;
  std::vector<const Column*> date_columns;
  for (const char* name : kExpirationDateColumns)
    if (const Column* c = detail.find(name)) date_columns.push_back(c);

  // These keys are both the lookup list and the texts of the result's month column; counts runs
  // parallel to them.
  std::vector<std::string> months;
  for (int k = 0; k < 12; ++k) {
    auto [y, m] = add_months(window.year, window.month, k);
    months.push_back(month_key(y, m));
  }
  std::vector<double> counts(months.size(), 0.0);
  bool any_dated = false;
  for (std::size_t r = 0; r < detail.rows(); ++r) {
    std::optional<Timestamp> ends;
    for (const Column* c : date_columns) {
      // A missing or unreadable cell falls through to the next column. The first readable date is
      // final, even if it lies outside the window and a later column's date would fall inside.
      ends = coerce_timestamp(c->cell(r));
      if (ends) break;
    }
    if (!ends) continue;
    // Set before the window test, so leases that are all dated outside the window still give
    // twelve rows of 0 and not the raw rows.
    any_dated = true;
    const auto ymd = ends->date();
    const std::string key = month_key(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
    auto it = std::find(months.begin(), months.end(), key);
    if (it != months.end()) counts[static_cast<std::size_t>(it - months.begin())] += 1.0;
  }
  if (!any_dated) return detail;
  ReportFrame out;
  out.set("month", Column::texts(months));
  out.set("expiring", Column::numbers(std::move(counts)));
  return out;
}

LeaseExpirationView lease_expiration_view(const ReportFrame& rows) {
  LeaseExpirationView view;
  const Column* month = rows.find("month");
  const Column* expiring = rows.find("expiring");
  TableValues values({"month", "expiring"});
  for (std::size_t r = 0; r < rows.rows(); ++r) {
    TableRow row;
    row["month"] = month ? month->text_of(r) : std::string();
    std::string count;
    Cell count_value;
    if (expiring && !expiring->is_missing(r)) {
      const Cell c = expiring->cell(r);
      // A numeric count is written as a real number, so 12 reads "12.0"; the headline later parses
      // this text back.
      count = c.is_number() ? real_text(c.as_number()) : c.to_text();
      count_value = c.is_number() ? c : text_value(count);
    }
    row["expiring"] = count;
    Cell month_value;
    if (month && !month->is_missing(r)) {
      const std::optional<Timestamp> when = coerce_timestamp(month->cell(r));
      // Uses the row's text, so it must run before the row is moved into the table below.
      month_value = when ? Cell(*when) : text_value(row["month"]);
    }
    values.add_row({month_value, count_value});
    view.table.push_back(std::move(row));
  }
  view.values = values.finish();
  // The table and values are complete here; only the chart needs both columns.
  if (!month || !expiring || rows.empty()) return view;

  // Points in month order (months that are not dates last).
  std::vector<std::optional<Timestamp>> dates(rows.rows());
  for (std::size_t r = 0; r < rows.rows(); ++r) dates[r] = coerce_timestamp(month->cell(r));
  std::vector<std::size_t> order(rows.rows());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Dated rows come before undated ones, and two undated rows count as equal, so the stable sort
    // keeps them in row order.
    if (!dates[a] || !dates[b]) return dates[a].has_value() && !dates[b].has_value();
    return *dates[a] < *dates[b];
  });

  LineChart chart;
  LineSeries line;
  std::vector<std::optional<Timestamp>> shown_dates;
  const std::size_t n = order.size();
  // Thins the tick labels of long series: 60 points give 60 / 24 = 2, so every second tick has
  // text, while 47 points still give 1. Skipped ticks stay, with empty text.
  const std::size_t every = n > 24 ? n / 24 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = order[i];
    double y = to_number(expiring->cell(r));
    // A count that gives no number is drawn as 0, so x stays a gapless 0, 1, 2 and matches the
    // labels.
    if (std::isnan(y)) y = 0.0;
    const std::string label = month->text_of(r);
    line.x.push_back(static_cast<double>(i));
    line.y.push_back(y);
    line.point_labels.push_back(label);
    chart.x_ticks.push_back({static_cast<double>(i), i % every == 0 ? label : std::string()});
    shown_dates.push_back(dates[r]);
  }
  chart.title = "Lease Expirations by Month - " + _format_date_range(shown_dates, "%b %Y");
  chart.x_label = "Month";
  chart.y_label = "Expiring";
  chart.lines.push_back(std::move(line));
  view.chart = std::move(chart);
  return view;
}

ViewHeadline lease_expiration_headline(const std::vector<TableRow>& table, const LeaseWindow& window) {
  constexpr int kHeadlineMonths = 3;
  std::vector<std::string> keys;
  for (int k = 0; k < kHeadlineMonths; ++k) {
    const auto [y, m] = add_months(window.year, window.month, k);
    keys.push_back(month_key(y, m));
  }
  // The last of three months is the start plus 2, so a June window ends its headline in August.
  const auto [last_year, last_month] = add_months(window.year, window.month, kHeadlineMonths - 1);
  ViewHeadline h{"Leases expiring " + month_label(window.year, window.month) + " " + kEnDash + " " +
                     month_label(last_year, last_month),
                 kNoFigureYet};
  bool named = false;
  double count = 0;
  for (const TableRow& row : table) {
    const auto month = row.find("month");
    if (month == row.end() || !names_month(month->second)) continue;
    // Set before the month is matched, so a table that names only other months shows 0 and not the
    // "no figure" text.
    named = true;
    if (std::find(keys.begin(), keys.end(), month->second.substr(0, 7)) == keys.end()) continue;
    const auto expiring = row.find("expiring");
    const std::optional<double> n = expiring == row.end() ? std::nullopt : parse_decimal(expiring->second);
    // Unparsed counts add nothing, and the finite test keeps one NaN or infinity from spoiling the
    // whole sum.
    if (n && std::isfinite(*n)) count += *n;
  }
  if (named) h.value = grouped_whole_text(count);
  return h;
}

std::string _lease_hover_text(double x, double y, const std::optional<std::string>& label) {
  std::string first = label.value_or("");
  // Casting a NaN or infinite x to an integer is undefined, so such an x leaves the number out.
  if (first.empty()) first = "Index " + (std::isfinite(x) ? std::to_string(static_cast<long long>(x)) : "");
  return first + "\n" + grouped_whole_text(y) + " expiring";
}

}  // namespace corvane
