/*
 * Checks how occupancy dates are planned, kept with their rates, formatted and drawn. A plan lists
 * the past Sundays or month ends of five years, a bundle ties rates to those dates, and a view
 * turns rows of dates and rates into a table, chart lines, a median and a headline. What counts as
 * past depends on the clock, so the plan tests fix it with ScopedTunables before asking for a
 * plan. Missing rates are NaN: they stay as blank cells and chart gaps and do not enter a median.
 */
#include "analytics/occupancy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "config/tunables.hpp"

namespace corvane {
namespace {

// Tunables whose clock stands still at 10:00 on the given day. They apply while a ScopedTunables
// built from them is alive.
Tunables at_date(int y, unsigned m, unsigned d) {
  Tunables t;
  t.clock = Clock::fixed(LocalDateTime{y, m, d, 10, 0, 0});
  return t;
}

TEST(OccupancyPlans, FiveYearsEndingAtTheTestDate) {
  ScopedTunables clock(at_date(2026, 12, 15));
  auto weekly = weekly5_plan(2026);
  auto monthly = monthly5_plan(2026);
  EXPECT_EQ(weekly.valid_years, (std::vector<int>{2022, 2023, 2024, 2025, 2026}));
  // Sundays per year: 52 in 2022, 53 in 2023, which begins on one, 52 in 2024, 52 in 2025, and 50
  // up to 13 December 2026.
  EXPECT_EQ(weekly.targets.size(), 259u);
  // The week number counts the year's own Sundays from 1 and is not the ISO week, which would
  // place this date in 2021.
  EXPECT_EQ(weekly.targets.front(), (OccupancyTarget{2022, 1, "2022-01-02"}));
  EXPECT_EQ(weekly.targets.back(), (OccupancyTarget{2026, 50, "2026-12-13"}));
  // Completed months only: the current December is not in the series.
  EXPECT_EQ(monthly.targets.size(), 59u);
  // Four full years of 12 months and 11 months of 2026 make the 59 targets.
  EXPECT_EQ(monthly.targets.back(), (OccupancyTarget{2026, 11, "2026-11-30"}));
  EXPECT_EQ(monthly.valid_years, weekly.valid_years);

  // Month ends that are Sundays come from the weekly series' requests.
  auto sundays = weekly.dates();
  std::set<std::string> fetched(sundays.begin(), sundays.end());
  int extra = 0;
  // insert reports whether the date was new. 51 new dates out of 59 mean that 8 month ends are
  // Sundays the weekly plan already holds.
  for (auto& t : monthly.targets) extra += fetched.insert(t.date).second;
  EXPECT_EQ(extra, 51);
}

TEST(OccupancyPlans, EarlyJanuaryLeavesTheCurrentYearEmpty) {
  // 2028-01-01 is a Saturday: no Sunday yet, and no completed month.
  ScopedTunables clock(at_date(2028, 1, 1));
  auto weekly = weekly5_plan(2028);
  // A year without a single Sunday drops out of the weekly years, whereas the monthly plan below
  // still lists 2028 although it has no target there.
  EXPECT_EQ(weekly.valid_years, (std::vector<int>{2024, 2025, 2026, 2027}));
  auto monthly = monthly5_plan(2028);
  EXPECT_EQ(monthly.valid_years, (std::vector<int>{2024, 2025, 2026, 2027, 2028}));
  EXPECT_EQ(monthly.targets.back().date, "2027-12-31");
  // Four years of 12 months; 2028 adds none.
  EXPECT_EQ(monthly.targets.size(), 48u);
  // Leap years end February on the 29th.
  EXPECT_EQ(monthly.targets[1].date, "2024-02-29");
}

TEST(OccupancyBundles, ABundleServesOnlyWhileItsDatesAreStillTheDatesOfToday) {
  // Declared outside the blocks so that one bundle can be judged under several clocks.
  OccupancyBundle bundle;
  {
    ScopedTunables clock(at_date(2026, 12, 15));  // Tuesday
    auto plan = weekly5_plan(2026);
    // Rates pair with targets by position, so there is one rate for each target.
    bundle = make_occupancy_bundle(OccupancyKind::Weekly, 2026, plan, std::vector<double>(plan.targets.size(), 0.9));
    EXPECT_TRUE(occupancy_bundle_is_current(bundle, plan));
    // No value means that nothing has to be rebuilt; otherwise the result is the end year to
    // rebuild for.
    EXPECT_EQ(occupancy_bundle_rebuild_year(OccupancyKind::Weekly, bundle, 2026), std::nullopt);
  }
  {
    ScopedTunables clock(at_date(2026, 12, 19));  // Saturday: same Sundays
    EXPECT_EQ(occupancy_bundle_rebuild_year(OccupancyKind::Weekly, bundle, 2026), std::nullopt);
  }
  {
    ScopedTunables clock(at_date(2026, 12, 20));  // a new Sunday has passed
    EXPECT_FALSE(occupancy_bundle_is_current(bundle, weekly5_plan(2026)));
    // A Sunday counts from the day itself, so the 20th already adds a target the bundle lacks.
    EXPECT_EQ(occupancy_bundle_rebuild_year(OccupancyKind::Weekly, bundle, 2026), 2026);
  }
  {
    // After New Year the five years move on to the new year.
    ScopedTunables clock(at_date(2027, 1, 4));
    // The bundle was made for what was then the current year, so the rebuild follows the clock to
    // 2027 rather than repeating 2026.
    EXPECT_EQ(occupancy_bundle_rebuild_year(OccupancyKind::Weekly, bundle, 2026), 2027);
  }
  // A bundle asked for an earlier end year stays with that year.
  OccupancyBundle past;
  {
    ScopedTunables clock(at_date(2026, 12, 15));
    auto plan = monthly5_plan(2023);
    // Built without rates: the check below turns on years and dates, not on occupancy values.
    past = make_occupancy_bundle(OccupancyKind::Monthly, 2023, plan, {});
  }
  // In 2026 the year 2023 was already past, so its month ends are complete and a later clock
  // changes nothing.
  ScopedTunables clock(at_date(2027, 2, 1));
  EXPECT_EQ(occupancy_bundle_rebuild_year(OccupancyKind::Monthly, past, 2023), std::nullopt);
}

TEST(OccupancyBundles, ClosestEndYearAmongBundlesThatCoverTheYear) {
  std::map<int, OccupancyBundle> bundles;
  bundles[2026].valid_years = {2022, 2023, 2024, 2025, 2026};
  bundles[2023].valid_years = {2019, 2020, 2021, 2022, 2023};
  EXPECT_EQ(closest_bundle_end_year(bundles, 2024), 2026);
  // Both bundles cover 2022; 2023 is one year away and 2026 four, so 2023 wins.
  EXPECT_EQ(closest_bundle_end_year(bundles, 2022), 2023);
  EXPECT_EQ(closest_bundle_end_year(bundles, 2019), 2023);
  EXPECT_EQ(closest_bundle_end_year(bundles, 2018), std::nullopt);
  // A year outside both ranges has no bundle, however near an end year lies.
  EXPECT_EQ(closest_bundle_end_year(bundles, 2027), std::nullopt);
}

TEST(OccupancyText, PercentHoverAndMedianFormats) {
  EXPECT_EQ(_format_pct(95.149), "95.1%");
  EXPECT_EQ(_format_pct(95.15), "95.2%");  // 95.15 is stored just above the half
  EXPECT_EQ(_format_pct(kNaN), "");
  // A text cell is not read as a number, even when it looks like one.
  EXPECT_EQ(_format_pct(Cell("95")), "");
  EXPECT_EQ(_format_pct(Cell(100.0)), "100.0%");

  // The date is trimmed and replaces the x value; without a date the rounded x is the first line.
  EXPECT_EQ(_occupancy_hover_formatter(13, 95.14, " 2024-03-31 "), "2024-03-31\n95.1%");
  EXPECT_EQ(_occupancy_hover_formatter(2.5, 90, ""), "2\n90.0%");   // halves to even
  // A missing rate drops the percentage line and its line break too.
  EXPECT_EQ(_occupancy_hover_formatter(3.5, kNaN, ""), "4");
  EXPECT_EQ(_occupancy_hover_formatter(kNaN, kNaN, ""), "");

  // Without the NaN the values are 1, 2, 3 and 10, and the two middle ones average 2.5.
  EXPECT_EQ(median_of({3, kNaN, 1, 2, 10}), 2.5);
  EXPECT_TRUE(std::isnan(median_of({kNaN})));
  EXPECT_EQ(median_annotation_text({{"Median 2024", 95.14}, {"Median 2025", kNaN}, {"Median 2026", 90}}),
            "Median 2024: 95.1%\nMedian 2026: 90.0%");
  EXPECT_EQ(median_annotation_text({{"Median", kNaN}}), "");
}

TEST(OccupancyViews, SingleYearWeeklyViewDrawsOneYearWithGapsForMissingRates) {
  std::vector<OccupancyTarget> targets = {
      {2025, 52, "2025-12-28"}, {2026, 1, "2026-01-04"}, {2026, 2, "2026-01-11"}, {2026, 3, "2026-01-18"}};
  // Rates are fractions and views show percentages. The 2025 row is there to prove that the view
  // leaves other years out.
  auto data = occupancy_bundle_frame(OccupancyKind::Weekly, targets, {0.5, 0.9, kNaN, 0.95});
  auto view = weekly_single_year_view(data, 2026);
  ASSERT_TRUE(view.has_rows);
  EXPECT_EQ(view.title, "Weekly Occupancy - 2026");
  ASSERT_EQ(view.table.size(), 3u);
  EXPECT_EQ(view.table[0], (TableRow{{"week_idx", "1"}, {"date", "2026-01-04"}, {"occupancy_pct", "90.0%"}}));
  // The week without a rate keeps its table row with an empty cell, and its chart point becomes a
  // gap.
  EXPECT_EQ(view.table[1].at("occupancy_pct"), "");
  ASSERT_EQ(view.chart.lines.size(), 1u);
  EXPECT_EQ(view.chart.lines[0].color, "#9467bd");
  EXPECT_TRUE(std::isnan(view.chart.lines[0].y[1]));
  // The median of 90 and 95; the 50% of 2025 would have pulled it down to 90.
  EXPECT_DOUBLE_EQ(view.median, 92.5);
  EXPECT_EQ(view.chart.annotation, "Median: 92.5%");

  // The monthly line is drawn as the weekly one.
  std::vector<OccupancyTarget> months = {{2026, 1, "2026-01-31"}, {2026, 2, "2026-02-28"}};
  auto monthly = monthly_single_year_view(occupancy_bundle_frame(OccupancyKind::Monthly, months, {0.9, 0.91}), 2026);
  ASSERT_EQ(monthly.chart.lines.size(), 1u);
  EXPECT_EQ(monthly.chart.lines[0].color, "#9467bd");

  auto none = weekly_single_year_view(data, 2024);
  // Even without rows the view keeps its title, so the panel can still say which year it is for.
  EXPECT_FALSE(none.has_rows);
  EXPECT_EQ(none.title, "Weekly Occupancy - 2024");
}

TEST(OccupancyViews, FiveYearMonthlyViewSeparatesYearsAndSkipsYearsWithoutRows) {
  std::vector<OccupancyTarget> targets = {{2024, 11, "2024-11-30"}, {2024, 12, "2024-12-31"}, {2025, 1, "2025-01-31"}};
  auto data = occupancy_bundle_frame(OccupancyKind::Monthly, targets, {0.9, 0.92, kNaN});
  auto view = monthly5_view(data, {2022, 2023, 2024, 2025, 2026}, 2026);
  // The literal is split because a hex escape takes in each hex digit that follows; joined, the
  // digits of 2026 would become part of \x93.
  EXPECT_EQ(view.chart.title, "Monthly Occupancy - 2022\xE2\x80\x93" "2026");
  ASSERT_EQ(view.table.size(), 4u);  // separator before 2025
  EXPECT_EQ(view.table[2], (TableRow{{"year", ""}, {"month", ""}, {"occupancy_pct", ""}}));
  EXPECT_EQ(view.table[3], (TableRow{{"year", "2025"}, {"month", "1"}, {"occupancy_pct", ""}}));
  ASSERT_EQ(view.chart.lines.size(), 2u);  // 2024 and 2025 have rows
  EXPECT_EQ(view.chart.lines[1].legend, "2025");
  // A year made only of empty rates has no median line.
  EXPECT_EQ(view.chart.annotation, "Median 2024: 91.0%");
  EXPECT_EQ(view.chart.x_ticks.front().label, "Jan");

  // With no years to span, the title falls back to the end year alone.
  EXPECT_EQ(monthly5_view(data, {}, 2026).chart.title, "Monthly Occupancy - 2026");
}

// The figure a report's summary shows for each view: the median of the
// percentages the view draws, over its year or its years.
TEST(OccupancyViews, HeadlineIsTheMedianOfWhatTheViewDraws) {
  const auto weekly = occupancy_bundle_frame(
      OccupancyKind::Weekly, {{2025, 52, "2025-12-28"}, {2026, 1, "2026-01-04"}, {2026, 2, "2026-01-11"}, {2026, 3, "2026-01-18"}},
      {0.5, 0.9, kNaN, 0.95});
  const auto monthly = occupancy_bundle_frame(
      OccupancyKind::Monthly, {{2024, 11, "2024-11-30"}, {2024, 12, "2024-12-31"}, {2025, 1, "2025-01-31"}},
      {0.9, 0.92, kNaN});
  const std::string en_dash = "\xE2\x80\x93";
  // The five weekly years pool their weeks: 50, 90 and 95 have the median 90. The labels run from
  // the first to the last year that has rows, not over the five years asked for.
  struct Case {
    const char* what;
    ViewHeadline got;
    ViewHeadline want;
  } cases[] = {
      {"the weekly year, a missing rate left out", weekly_single_year_view(weekly, 2026).headline,
       {"Median weekly occupancy, 2026", "92.5%"}},
      {"a year without rows", weekly_single_year_view(weekly, 2024).headline,
       {"Median weekly occupancy, 2024", kNoFigureYet}},
      {"the monthly year", monthly_single_year_view(monthly, 2024).headline, {"Median monthly occupancy, 2024", "91.0%"}},
      {"five weekly years: every week of the years with rows", weekly5_view(weekly, {2022, 2023, 2024, 2025, 2026}).headline,
       {"Median weekly occupancy, 2025" + en_dash + "2026", "90.0%"}},
      {"five monthly years", monthly5_view(monthly, {2022, 2023, 2024, 2025, 2026}, 2026).headline,
       {"Median monthly occupancy, 2024" + en_dash + "2025", "91.0%"}},
      {"five years without rows", monthly5_view(ReportFrame(), {2022, 2023, 2024, 2025, 2026}, 2026).headline,
       {"Median monthly occupancy, last 5 years", kNoFigureYet}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << c.got.label << " = " << c.got.value;
}

}  // namespace
}  // namespace corvane
