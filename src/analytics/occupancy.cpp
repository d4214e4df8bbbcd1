/*
 * Builds the lists of as-of dates for a five-year series, packs the rates found for them into a
 * bundle, and turns a bundle's frame into tables, lines and medians. A plan function fixes the
 * dates, rates are matched to them by position, and make_occupancy_bundle stores the dates beside
 * the rows. occupancy_bundle_rebuild_year later makes a fresh plan and compares it with those
 * stored dates to tell whether the bundle still holds. The views work from the frame alone, where
 * rates are fractions; they become percentages in rate_pct. Weekly and monthly views share one
 * builder for a single year and one for five years.
 */
#include "analytics/occupancy.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <set>

#include "analytics/table_values.hpp"
#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "services/numbers.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace std::chrono;

namespace {

// NaN gives empty text, so a missing week number shows as a blank table cell instead of "nan".
std::string int_text(double v) {
  if (std::isnan(v)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Rows of one year in bundle order.
std::vector<std::size_t> rows_of_year(const ReportFrame& data, int year) {
  std::vector<std::size_t> rows;
  // Without a year column nothing matches, and the callers treat that like a year without data.
  if (!data.has("year")) return rows;
  const Column& y = data.col("year");
  for (std::size_t i = 0; i < data.rows(); ++i)
    if (y.integer(i) == year) rows.push_back(i);
  return rows;
}

// Rates are stored as fractions, so 0.951 becomes 95.1. NaN passes through the multiplication,
// which keeps a missing rate missing rather than zero.
double rate_pct(const ReportFrame& data, std::size_t row) {
  return data.has("rate") ? data.col("rate").number(row) * 100.0 : kNaN;
}

std::string column_text(const ReportFrame& data, const char* name, std::size_t row) {
  const Column* c = data.find(name);
  return c ? c->text_of(row) : std::string();
}

}  // namespace

// Keeps the order of the targets; occupancy_bundle_is_current compares the lists element by
// element, so a different order would count as a stale bundle.
std::vector<std::string> OccupancySeriesPlan::dates() const {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (auto& t : targets) out.push_back(t.date);
  return out;
}

OccupancySeriesPlan weekly5_plan(int end_year) {
  OccupancySeriesPlan plan;
  // Oldest year first: an end year of 2026 covers 2022 to 2026.
  for (int y = end_year - 4; y <= end_year; ++y) {
    auto sundays = week_ending_sundays_capped(y);
    // A year that has no Sunday yet adds neither dates nor a valid year, so
    // closest_bundle_end_year will not choose this bundle for it.
    if (sundays.empty()) continue;
    plan.valid_years.push_back(y);
    int idx = 0;
    // The counter starts again for each year and is raised before use, so the first Sunday gets 1.
    for (auto& d : sundays) plan.targets.push_back({y, ++idx, format_iso_date(d)});
  }
  return plan;
}

OccupancySeriesPlan monthly5_plan(int end_year) {
  OccupancySeriesPlan plan;
  year_month_day today = tunables().clock.today();
  year_month this_month{today.year(), today.month()};
  for (int y = end_year - 4; y <= end_year; ++y) {
    // Added before any month is checked, so a year whose first month is still running is valid
    // although it has no targets.
    plan.valid_years.push_back(y);
    for (unsigned m = 1; m <= 12; ++m) {
      year_month ym{year{y}, month{m}};
      // The running month is left out even on its last day. With today at 2026-03-15 the last
      // target is 2026-02-28; a future year stops at its January.
      if (ym >= this_month) break;  // only completed months
      // The chrono calendar resolves the month's length, leap years included: 2024-02 gives
      // 2024-02-29.
      year_month_day last{ym / std::chrono::last};
      plan.targets.push_back({y, static_cast<int>(m), format_iso_date(last)});
    }
  }
  return plan;
}

ReportFrame occupancy_bundle_frame(OccupancyKind kind, const std::vector<OccupancyTarget>& targets,
                                   const std::vector<double>& rates) {
  std::vector<double> years, index, rate;
  std::vector<std::string> dates;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    years.push_back(targets[i].year);
    index.push_back(targets[i].index);
    dates.push_back(targets[i].date);
    // Rates belong to targets by position. A list that is too short leaves NaN for the remaining
    // dates, and surplus rates are ignored.
    rate.push_back(i < rates.size() ? rates[i] : kNaN);
  }
  auto as_ints = [](const std::vector<double>& v) {
    std::vector<std::optional<std::int64_t>> out;
    for (double d : v) out.emplace_back(static_cast<std::int64_t>(d));
    return Column::ints(out);
  };
  ReportFrame f;
  f.set("year", as_ints(years));
  // The views look up their x values under these same two names, so a rename has to be made there
  // as well.
  f.set(kind == OccupancyKind::Weekly ? "week_idx" : "month", as_ints(index));
  f.set("date", Column::texts(dates));
  f.set("rate", Column::numbers(rate));
  return f;
}

OccupancyBundle make_occupancy_bundle(OccupancyKind kind, int end_year, const OccupancySeriesPlan& plan,
                                      const std::vector<double>& rates) {
  OccupancyBundle b{occupancy_bundle_frame(kind, plan.targets, rates), plan.valid_years, plan.dates(), false};
  // Decided once, when the bundle is made. A bundle made in 2025 for 2025 stays rolling in 2026,
  // which is how occupancy_bundle_rebuild_year recognises that it should move on.
  b.rolling = end_year == static_cast<int>(tunables().clock.today().year());
  return b;
}

std::optional<int> occupancy_bundle_rebuild_year(OccupancyKind kind, const OccupancyBundle& bundle, int end_year) {
  int this_year = static_cast<int>(tunables().clock.today().year());
  // A rolling bundle cached under 2025 and looked at in 2026 gets target 2026. A bundle that is
  // not rolling keeps its own end year.
  int target = bundle.rolling && end_year < this_year ? this_year : end_year;
  auto plan = kind == OccupancyKind::Weekly ? weekly5_plan(target) : monthly5_plan(target);
  // When the target has moved, the dates need no comparison, because the series covers other
  // years. Otherwise only a changed plan asks for a rebuild.
  if (target == end_year && occupancy_bundle_is_current(bundle, plan)) return std::nullopt;
  return target;
}

bool occupancy_bundle_is_current(const OccupancyBundle& bundle, const OccupancySeriesPlan& plan_today) {
  // The years are compared too, since a monthly plan can hold a year without dates that the date
  // list alone would not reveal.
  return bundle.as_of_dates == plan_today.dates() && bundle.valid_years == plan_today.valid_years;
}

std::optional<int> closest_bundle_end_year(const std::map<int, OccupancyBundle>& bundles, int year) {
  std::optional<int> best;
  for (auto& [end_year, bundle] : bundles) {
    // Only bundles that cover the year compete. For 2024, bundles ending in 2025 and 2027 are 1
    // and 3 years away, so 2025 wins; one ending in 2023 is skipped.
    if (std::find(bundle.valid_years.begin(), bundle.valid_years.end(), year) == bundle.valid_years.end()) continue;
    if (!best || std::abs(end_year - year) < std::abs(*best - year)) best = end_year;
  }
  return best;
}

std::string _format_pct(double value) {
  // Infinite values are blank as well as NaN. Callers use the empty text as the sign that there is
  // nothing to show.
  if (std::isnan(value) || std::isinf(value)) return "";
  return format_fixed(value, 1) + "%";
}

std::string _format_pct(const Cell& value) {
  // Text cells give empty text even when they read as a number; they are not parsed here.
  if (!value.is_number() && !value.is_bool()) return "";
  return _format_pct(value.number_or_nan());
}

std::string _occupancy_hover_formatter(double x, double y, const std::string& label) {
  std::vector<std::string> lines;
  auto trim = [](std::string s) {
    auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
  };
  std::string first = trim(label);
  if (first.empty() && !std::isnan(x) && !std::isinf(x)) {
    // nearbyint follows the current rounding mode, so the mode is set first to get halves to even:
    // 2.5 becomes 2 and 3.5 becomes 4.
    std::fesetround(FE_TONEAREST);
    first = int_text(std::nearbyint(x));
  }
  if (!first.empty()) lines.push_back(first);
  std::string second = _format_pct(y);
  if (!second.empty()) lines.push_back(second);
  std::string out;
  // The line break goes before every line but the first, so a hover with only a label or only a
  // percentage has no stray break.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

double median_of(std::vector<double> values) {
  // NaN has to go before sorting: it compares false with everything, which breaks the ordering
  // std::sort requires. The list is a copy, so the caller's values keep their order.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  // An even count averages the two middle values: 90, 94, 95, 97 gives (94 + 95) / 2 = 94.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string median_annotation_text(const std::vector<std::pair<std::string, double>>& entries) {
  std::string out;
  for (auto& [label, value] : entries) {
    if (std::isnan(value) || std::isinf(value)) continue;
    // Tests the text written so far rather than the position, so skipped entries at the start
    // leave no blank line.
    if (!out.empty()) out += "\n";
    out += label + ": " + _format_pct(value);
  }
  return out;
}

std::vector<TableRow> _rows_with_year_separators(const ReportFrame* frame, const std::vector<std::string>& columns,
                                                 const std::string& year_column) {
  std::vector<TableRow> out;
  if (!frame || frame->empty()) return out;
  const Column* year = frame->find(year_column);
  std::optional<std::string> prev;
  for (std::size_t i = 0; i < frame->rows(); ++i) {
    std::string y = year ? year->text_of(i) : std::string();
    // prev is unset for the first row, so no separator opens the table. Years 2024, 2024, 2025
    // give four rows, the third one blank. Without a year column every year reads as empty text
    // and no separator appears.
    if (prev && *prev != y) {
      TableRow sep;
      for (auto& c : columns) sep[c] = "";
      out.push_back(std::move(sep));
    }
    prev = y;
    TableRow row;
    for (auto& c : columns) {
      const Column* col = frame->find(c);
      // A column the frame lacks still gets its key, with empty text, so each row has the same
      // keys as a separator.
      row[c] = col ? col->text_of(i) : std::string();
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The order matters beyond display: single_year_view passes its value cells by position, so a
// change here needs the same change in its add_row calls.
std::vector<std::string> occupancy_view_columns(OccupancyKind kind, bool five_year) {
  const bool weekly = kind == OccupancyKind::Weekly;
  if (five_year)
    return weekly ? std::vector<std::string>{"year", "week_idx", "date", "occupancy_pct"}
                  : std::vector<std::string>{"year", "month", "occupancy_pct"};
  return weekly ? std::vector<std::string>{"week_idx", "date", "occupancy_pct"}
                : std::vector<std::string>{"date", "occupancy_pct"};
}

std::string weekly_title(int year) { return "Weekly Occupancy - " + std::to_string(year); }
std::string monthly_title(int year) { return "Monthly Occupancy - " + std::to_string(year); }

ViewHeadline occupancy_median_headline(OccupancyKind kind, const std::string& period, double median) {
  const char* what = kind == OccupancyKind::Weekly ? "weekly" : "monthly";
  return {std::string("Median ") + what + " occupancy, " + period,
          std::isfinite(median) ? _format_pct(median) : std::string(kNoFigureYet)};
}

static SingleYearOccupancyView single_year_view(const ReportFrame& data, int year, OccupancyKind kind) {
  SingleYearOccupancyView view;
  bool weekly = kind == OccupancyKind::Weekly;
  view.title = weekly ? weekly_title(year) : monthly_title(year);
  view.columns = occupancy_view_columns(kind, false);
  // Set with NaN up front, so the early return below still carries a title, columns and a headline
  // with the no-figure text.
  view.headline = occupancy_median_headline(kind, std::to_string(year), kNaN);
  auto rows = rows_of_year(data, year);
  if (rows.empty()) {
    view.empty_text = weekly ? kNoWeeklyDataText : kNoCompletedMonthsText;
    return view;
  }
  view.has_rows = true;
  const char* x_col = weekly ? "week_idx" : "month";
  LineSeries line;
  line.color = std::string(WEEKLY_CURRENT_YEAR_COLOR);  // the monthly line is drawn as the weekly one
  std::vector<double> pcts;
  TableValues values(view.columns);
  for (auto r : rows) {
    double pct = rate_pct(data, r);
    double x = data.has(x_col) ? data.col(x_col).number(r) : kNaN;
    std::string date = column_text(data, "date", r);
    TableRow row;
    if (weekly) row["week_idx"] = int_text(x);
    row["date"] = date;
    row["occupancy_pct"] = _format_pct(pct);
    view.table.push_back(std::move(row));
    // The table row holds display text, while the values frame needs a typed date, so the text is
    // read back into a timestamp.
    const Cell date_cell = date_value(coerce_timestamp(date));
    if (weekly) {
      values.add_row({number_value(x), date_cell, number_value(pct)});
    } else {
      values.add_row({date_cell, number_value(pct)});
    }
    line.x.push_back(x);
    line.y.push_back(pct);
    line.point_labels.push_back(date);
    pcts.push_back(pct);
  }
  view.values = values.finish();
  // Missing rates do not count. A year whose rates are all missing still has rows, but its median
  // is NaN and the chart annotation stays empty.
  view.median = median_of(pcts);
  view.headline = occupancy_median_headline(kind, std::to_string(year), view.median);
  view.chart.title = view.title;
  view.chart.x_label = weekly ? "Week #" : "Month";
  view.chart.y_label = "Occupancy (%)";
  view.chart.y_percent = true;
  view.chart.lines.push_back(std::move(line));
  // All twelve ticks are set whatever rows exist, so a year with three completed months still gets
  // ticks up to December.
  if (!weekly)
    for (int m = 1; m <= 12; ++m) view.chart.x_ticks.push_back({static_cast<double>(m), std::to_string(m)});
  view.chart.annotation = median_annotation_text({{"Median", view.median}});
  return view;
}

SingleYearOccupancyView weekly_single_year_view(const ReportFrame& data, int year) {
  return single_year_view(data, year, OccupancyKind::Weekly);
}

SingleYearOccupancyView monthly_single_year_view(const ReportFrame& data, int year) {
  return single_year_view(data, year, OccupancyKind::Monthly);
}

static FiveYearOccupancyView five_year_view(const ReportFrame& data, const std::vector<int>& years,
                                            OccupancyKind kind) {
  FiveYearOccupancyView view;
  bool weekly = kind == OccupancyKind::Weekly;
  view.columns = occupancy_view_columns(kind, true);
  view.headline = occupancy_median_headline(kind, "last 5 years", kNaN);
  if (data.empty()) return view;
  view.has_rows = true;

  // Table: every row in bundle order, percentages formatted.
  ReportFrame copy = data;
  std::vector<std::string> pct_text(copy.rows());
  for (std::size_t i = 0; i < copy.rows(); ++i) pct_text[i] = _format_pct(rate_pct(copy, i));
  // The percentage text is added to a copy because the separator helper reads columns by name; the
  // rates in the caller's data stay as they are.
  copy.set("occupancy_pct", Column::texts(pct_text));
  view.table = _rows_with_year_separators(&copy, view.columns, "year");
  TableValues values(view.columns);
  for (std::size_t i = 0; i < data.rows(); ++i) {
    // Four is the widest column set, the weekly one. The monthly set fills three cells and leaves
    // the last as a default cell.
    Cell cells[4];
    for (std::size_t c = 0; c < view.columns.size() && c < 4; ++c) {
      const std::string& name = view.columns[c];
      if (name == "occupancy_pct") {
        cells[c] = number_value(rate_pct(data, i));
      } else if (name == "date") {
        cells[c] = date_value(coerce_timestamp(column_text(data, "date", i)));
      } else if (const Column* col = data.find(name)) {
        cells[c] = number_value(col->number(i));
      }
    }
    values.add_row({cells[0], cells[1], cells[2], cells[3]});
  }
  view.values = values.finish();

  const char* x_col = weekly ? "week_idx" : "month";
  std::vector<double> every_pct;
  std::vector<int> shown_years;
  // Lines follow the order of the requested years, and a year without rows gets no line or median.
  // The table above shows every row of the data, whether its year was requested or not.
  for (int y : years) {
    auto rows = rows_of_year(data, y);
    if (rows.empty()) continue;
    shown_years.push_back(y);
    LineSeries line;
    line.legend = std::to_string(y);
    std::vector<double> pcts;
    for (auto r : rows) {
      line.x.push_back(data.has(x_col) ? data.col(x_col).number(r) : kNaN);
      line.y.push_back(rate_pct(data, r));
      line.point_labels.push_back(column_text(data, "date", r));
      pcts.push_back(line.y.back());
    }
    view.medians.emplace_back("Median " + std::to_string(y), median_of(pcts));
    // Collects the single percentages, because a median of yearly medians can differ: 90, 92, 94
    // in one year and 96 in another give 93 overall, but 94 from the medians 92 and 96.
    every_pct.insert(every_pct.end(), pcts.begin(), pcts.end());
    view.chart.lines.push_back(std::move(line));
  }
  // On an empty list minmax_element returns end iterators that must not be read; the headline then
  // keeps its "last 5 years" wording.
  if (!shown_years.empty()) {
    const auto [lo, hi] = std::minmax_element(shown_years.begin(), shown_years.end());
    // A single shown year is written once, as "2025", rather than as a range from 2025 to 2025.
    const std::string period = *lo == *hi ? std::to_string(*lo) : std::to_string(*lo) + kEnDash + std::to_string(*hi);
    view.headline = occupancy_median_headline(kind, period, median_of(every_pct));
  }
  view.chart.x_label = weekly ? "Week #" : "Month";
  view.chart.y_label = "Occupancy (%)";
  view.chart.y_percent = true;
  view.chart.legend_outside = true;
  view.chart.annotation = median_annotation_text(view.medians);
  if (!weekly)
    for (int m = 1; m <= 12; ++m) view.chart.x_ticks.push_back({static_cast<double>(m), kMonthAbbrev[m - 1]});
  return view;
}

FiveYearOccupancyView weekly5_view(const ReportFrame& data, const std::vector<int>& years) {
  auto view = five_year_view(data, years, OccupancyKind::Weekly);
  view.chart.title = kWeekly5Title;
  return view;
}

FiveYearOccupancyView monthly5_view(const ReportFrame& data, const std::vector<int>& years, int current_year) {
  auto view = five_year_view(data, years, OccupancyKind::Monthly);
  // The range in the title comes from the requested years, even those without rows, whereas the
  // headline's period covers only years that have some.
  if (years.empty()) {
    view.chart.title = monthly_title(current_year);
  } else {
    auto [lo, hi] = std::minmax_element(years.begin(), years.end());
    view.chart.title = "Monthly Occupancy - " + std::to_string(*lo) + kEnDash + std::to_string(*hi);
  }
  return view;
}

}  // namespace corvane
