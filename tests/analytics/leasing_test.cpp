/*
 * Checks the leasing analytics from raw JSON rows to the text and points the pages show.
 * Application rows go through _derive_records, and the resulting records feed the move-in and
 * conversion tables, the 30-day trend, the scatter charts and the headlines. Lease expirations
 * take a second path: a summary or detail report becomes month rows, which lease_expiration_view
 * turns into a table and an optional line chart. Expected figures are literals worked out from the
 * rows beside them, so changing a row means reworking its figures. Tests whose result depends on
 * today install a fixed clock through ScopedTunables first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analytics/leasing/lease_expiration.hpp"
#include "analytics/leasing/leasing_text.hpp"
#include "analytics/leasing/timeline.hpp"
#include "config/tunables.hpp"
#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::frame_of;

// The day is fixed at 10:00, well away from midnight. The returned tunables do nothing by
// themselves; a test hands them to ScopedTunables before calling code that asks for the date.
Tunables at_date(int y, unsigned m, unsigned d) {
  Tunables t;
  t.clock = Clock::fixed(LocalDateTime{y, m, d, 10, 0, 0});
  return t;
}

// Keeps one entry per row in row order, so a single comparison checks both the values and the
// sort.
std::vector<std::string> column_of(const std::vector<TableRow>& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(name));
  return out;
}

// ---------------------------------------------------------------- timeline

TEST(LeasingRecords, DatesInEveryFormReadAsUtc) {
  // received, decision (also the approval) and move-in in the forms the
  // register sends; the expected dates are the UTC days, durations exact.
  struct Case {
    const char* received;
    const char* decided;
    const char* move_in;
    const char* want_received;
    // Compared with the approval as well as the decision, because these rows carry no approval
    // column of their own.
    const char* want_decision;
    const char* want_move_in;
    // Durations keep the time of day even though the dates shown are whole days: 18:00 on 1 March
    // to 06:00 on 4 March is 2.5 days, and from there to midnight on 20 March is 15.75.
    double convert;
    double move;
  };
  // A time without an offset counts as UTC. In the New York row 23:30-05:00 becomes 04:30 on 2
  // March, which leaves 2 days and 19.5 hours, or 2.8125 days, to 5 March. In the next row
  // 01:00+02:00 becomes 23:00 on 1 March: 7 hours after 4:00 PM and 1 hour before the move-in date
  // begins.
  const Case cases[] = {
      {"2025-03-01", "2025-03-04", "2025-03-20", "2025-03-01", "2025-03-04", "2025-03-20", 3.0, 16.0},
      {"2025-03-01T18:00:00Z", "2025-03-04T06:00:00Z", "2025-03-20", "2025-03-01", "2025-03-04", "2025-03-20", 2.5,
       15.75},
      // An evening in New York is the next morning in UTC.
      {"2025-03-01T23:30:00-05:00", "2025-03-05", "03/20/2025", "2025-03-02", "2025-03-05", "2025-03-20", 2.8125,
       15.0},
      {"3/1/2025 4:00 PM", "2025-03-02T01:00:00+02:00", "3/2/2025", "2025-03-01", "2025-03-01", "2025-03-02",
       7.0 / 24.0, 1.0 / 24.0},
      {"2025-03-01 08:00", "2025-03-01T08:00:00.000Z", "2025-03-01T08:00:00Z", "2025-03-01", "2025-03-01",
       "2025-03-01", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    Json row = {{"property_name", "Oak"},       {"received", c.received},     {"decision_made_at", c.decided},
                {"move_in_date", c.move_in},    {"status", "Converted"}};
    // Each case is derived in a frame of its own, so a mismatch belongs to one set of date forms
    // only.
    LeasingRecords recs = _derive_records(ReportFrame::from_json_rows(Json::array({row})));
    // Must be an ASSERT: recs[0] below is valid only if the row was kept. It ends the whole test,
    // so later cases do not run after a dropped row.
    ASSERT_EQ(recs.size(), 1u) << c.received;
    const LeasingRecord& r = recs[0];
    EXPECT_EQ(r.received, c.want_received) << c.received;
    EXPECT_EQ(r.decision, c.want_decision) << c.decided;
    EXPECT_EQ(r.approved, c.want_decision) << c.decided;
    EXPECT_EQ(r.move_in, c.want_move_in) << c.move_in;
    EXPECT_DOUBLE_EQ(r.days_to_convert, c.convert) << c.received;
    EXPECT_DOUBLE_EQ(r.days_to_move_in, c.move) << c.move_in;
  }
}

TEST(LeasingRecords, FieldFallbacksAndDroppedRows) {
  // The first row's property name is blank, so the trimmed address takes its place, and its
  // numeric unit id becomes text. The last two rows have no usable duration: one is decided four
  // days before it was received and has no readable move-in, the other has no readable date at
  // all.
  const ReportFrame apps = frame_of(R"J([
    {"property_name": "  ", "unit_address": " 12 Elm St #4 ", "unit_id": 77, "application_status": " Approved ",
     "created_at": "2025-01-02", "screened_on": "2025-01-05", "desired_move_in": "2025-01-15"},
    {"unit_title": "Loft", "received": "2025-02-01", "move_in_date": "2025-02-10", "status": "Converted"},
    {"property_name": "Pine", "received": "2025-03-01", "decision_made_at": "2025-03-03",
     "move_in_date": "2025-02-20"},
    {"property_name": "Dropped", "received": "2025-04-05", "decision_made_at": "2025-04-01",
     "move_in_date": "not a date"},
    {"property_name": "Unreadable", "received": "soon", "decision_made_at": "", "move_in_date": null}
  ])J");
  LeasingRecords r = _derive_records(apps);
  // A row needs only one of its two durations to stay, which is why three of the five remain. They
  // keep the report's order, and the checks below rely on that when they index r.
  ASSERT_EQ(r.size(), 3u);

  // created_at gives the receipt, screened_on both approval and decision.
  EXPECT_EQ(r[0].property, "12 Elm St #4");
  EXPECT_EQ(r[0].unit, "77");
  EXPECT_EQ(r[0].status, "Approved");
  EXPECT_EQ(r[0].received, "2025-01-02");
  EXPECT_EQ(r[0].approved, "2025-01-05");
  EXPECT_EQ(r[0].decision, "2025-01-05");
  EXPECT_DOUBLE_EQ(r[0].days_to_convert, 3.0);
  EXPECT_DOUBLE_EQ(r[0].days_to_move_in, 10.0);

  // Without approval or decision columns the receipt gives the approval.
  EXPECT_EQ(r[1].property, "Loft");
  // With no unit id to read, the unit title serves as both property and unit.
  EXPECT_EQ(r[1].unit, "Loft");
  EXPECT_EQ(r[1].approved, "2025-02-01");
  EXPECT_EQ(r[1].decision, "");
  EXPECT_DOUBLE_EQ(r[1].days_to_move_in, 9.0);
  // A missing duration is NaN, not 0, so it cannot pass for a same-day decision or pull an average
  // down.
  EXPECT_TRUE(std::isnan(r[1].days_to_convert));

  // A move-in before the approval has no duration, but the record stays.
  EXPECT_EQ(r[2].property, "Pine");
  EXPECT_EQ(r[2].unit, "");
  EXPECT_TRUE(std::isnan(r[2].days_to_move_in));
  EXPECT_DOUBLE_EQ(r[2].days_to_convert, 2.0);

  // Neither an empty report nor rows without any date column is an error; both give no records.
  EXPECT_EQ(_derive_records(ReportFrame()).size(), 0u);
  EXPECT_EQ(_derive_records(frame_of(R"J([{"property_name": "x"}])J")).size(), 0u);

  // The record without a move-in duration is listed with an empty cell.
  auto move_rows = _move_table_rows(r, kSortMoveInDate);
  // Latest move-in first: 20 February, 10 February, 15 January. The record without a duration
  // leads because this sort looks at the date alone.
  EXPECT_EQ(column_of(move_rows, "days_to_move_in"), (std::vector<std::string>{"", "9.0", "10.0"}));
  // The count takes in all three records, but the average only the two with a move-in duration:
  // (10 + 9) / 2 = 9.5. When no record has one, the average is left out of the sentence, as the
  // next check shows.
  EXPECT_EQ(timeline_status(r), "Leasing timeline ready. Applications: 3, average 9.5 days");
  EXPECT_EQ(timeline_status({r[2]}), "Leasing timeline ready. Applications: 1");

  // The summary's figures of the two pages: each page's average duration.
  const TimelineView v = timeline_view(r, kSortMoveInDate, kSortDecisionDate, 2025);
  // The two averages leave out different records: the move-in figure skips Pine, and the
  // conversion figure skips Loft, giving (3 + 2) / 2 = 2.5.
  EXPECT_EQ(v.move_headline, (ViewHeadline{"Average days from approval to move-in, 2025", "9.5 days"}));
  EXPECT_EQ(v.conversion_headline, (ViewHeadline{"Average days from application to decision, 2025", "2.5 days"}));
  // This record has a conversion time of 2 days but no move-in time, so getting no figure shows
  // that true selects the move-in page.
  EXPECT_EQ(timeline_headline({r[2]}, true, 2025).value, kNoFigureYet);
}

// Move-in durations are A 17, B 1 and D 55 days, and none for C, whose move-in precedes its
// approval. Conversion takes A 2, B 10, C 1 and D 5 days. The orders by date and by duration
// differ, so a sort on the wrong key shows up in at least one case.
LeasingRecords sort_fixture() {
  return _derive_records(frame_of(R"J([
    {"property_name": "A", "received": "2025-05-01", "decision_made_at": "2025-05-03", "move_in_date": "2025-05-20"},
    {"property_name": "B", "received": "2025-05-01", "decision_made_at": "2025-05-11", "move_in_date": "2025-05-12"},
    {"property_name": "C", "received": "2025-05-01", "screened_on": "2025-05-02", "move_in_date": "2025-04-01"},
    {"property_name": "D", "received": "2025-05-01", "decision_made_at": "2025-05-06", "move_in_date": "2025-06-30"}
  ])J"));
}

TEST(LeasingTables, SortChoices) {
  const LeasingRecords r = sort_fixture();
  struct Case {
    const char* sort;
    // An empty list means the choice is not checked against that table, not that the table should
    // be empty.
    std::vector<std::string> move;
    std::vector<std::string> conversion;
  };
  // An unknown choice falls back to each table's own date: move-in for the first, decision for the
  // second. The conversion table treats the move-in date choice the same way.
  const Case cases[] = {
      // Dates: latest first.
      {kSortMoveInDate, {"D", "A", "B", "C"}, {"B", "D", "A", "C"}},
      {"something else", {"D", "A", "B", "C"}, {"B", "D", "A", "C"}},
      // Durations: C has no move-in duration and goes last either way.
      {kSortMoveInDesc, {"D", "A", "B", "C"}, {}},
      {kSortMoveInAsc, {"B", "A", "D", "C"}, {}},
      {kSortConvertDesc, {}, {"B", "D", "A", "C"}},
      {kSortConvertAsc, {}, {"C", "A", "D", "B"}},
  };
  for (const auto& c : cases) {
    if (!c.move.empty()) {
      EXPECT_EQ(column_of(_move_table_rows(r, c.sort), "property"), c.move) << c.sort;
    }
    if (!c.conversion.empty()) {
      EXPECT_EQ(column_of(_conversion_table_rows(r, c.sort), "property"), c.conversion) << c.sort;
    }
  }
  auto conv = _conversion_table_rows(r, kSortDecisionDate);
  // Compares the whole row, so an added or lost column fails too. Unit and status are absent from
  // the report but still present as empty cells.
  EXPECT_EQ(conv[0], (TableRow{{"property", "B"},
                               {"unit", ""},
                               {"received", "2025-05-01"},
                               {"decision", "2025-05-11"},
                               {"days_to_convert", "10.0"},
                               {"status", ""}}));
  EXPECT_TRUE(_move_table_rows({}, kSortMoveInDate).empty());
}

TEST(LeasingTrend, MeanOfDailyMeansOverThirtyDays) {
  auto app = [](const char* received, const char* decided) {
    return Json{{"received", received}, {"decision_made_at", decided}};
  };
  // Each day's decisions are averaged first, then the daily means inside the window are averaged.
  // A day exactly 30 days back is already outside, so 2 April no longer sees 3 March, and 7 April
  // no longer sees 8 March.
  Json rows = Json::array({
      app("2025-03-01", "2025-03-03"),           // 2 days, 3 March
      app("2025-02-27", "2025-03-03T12:00:00"),  // 4.5 days, 3 March
      app("2025-03-07", "2025-03-08"),           // 1 day, 8 March
      app("2025-03-26", "2025-04-02"),           // 7 days, 2 April: 3 March is 30 days back, out
      app("2025-04-04", "2025-04-07"),           // 3 days, 7 April
  });
  LeasingRecords r = _derive_records(ReportFrame::from_json_rows(rows));
  auto trend = conversion_trend(r);
  // Five decisions fall on four days, and the trend has one point per decision day.
  ASSERT_EQ(trend.size(), 4u);
  EXPECT_EQ(trend[0].day, Timestamp::from_parts(2025, 3, 3));
  // The two decisions of 3 March take 2 and 4.5 days, which makes a daily mean of 3.25.
  EXPECT_DOUBLE_EQ(trend[0].value, 3.25);
  // Two decisions on 3 March and one on 8 March: the mean of the two daily
  // means, not of the three durations.
  EXPECT_DOUBLE_EQ(trend[1].value, (3.25 + 1.0) / 2);
  EXPECT_DOUBLE_EQ(trend[2].value, (1.0 + 7.0) / 2);
  EXPECT_DOUBLE_EQ(trend[3].value, (7.0 + 3.0) / 2);  // 8 March is 30 days before 7 April

  LeasingScatter chart = conversion_chart(r);
  EXPECT_EQ(chart.title, "Days from Application to Decision - 2025-03-03 to 2025-04-07");
  ASSERT_EQ(chart.trend_labels.size(), 4u);
  EXPECT_EQ(chart.trend_labels[1], "Mar 08, 2025\n30-day avg: 2.1 days");
  // The scatter keeps one point per decision while the trend has one per day, so the two series
  // must not be indexed together.
  EXPECT_EQ(chart.x.size(), 5u);
  EXPECT_DOUBLE_EQ(chart.x[1], 20150.5);  // 3 March 2025 noon, in days since 1970
  // A missing property reads as Unknown, whereas a missing unit or status leaves its line in place
  // with nothing after the colon.
  EXPECT_EQ(chart.tooltips[0],
            "Property: Unknown\nUnit: \nReceived: 2025-03-01\nDecision: 2025-03-03\nDays: 2.0\nStatus: ");
  // 4.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 4.2.
  EXPECT_EQ(_trend_hover_text(0, 4.25, std::nullopt), "30-day avg: 4.2 days");
  EXPECT_EQ(_scatter_hover_text(0, 4.25, std::string()), "4.2 days");
  EXPECT_EQ(_scatter_hover_text(0, 4.25, std::string("Unit: 4")), "Unit: 4");
}

// After the window has let go of earlier decisions, a stretch of 0-day
// decisions averages exactly 0 and reads "0.0", never "-0.0".
TEST(LeasingTrend, ZeroDayDecisionsAverageExactlyZero) {
  auto app = [](const char* received, const char* decided) {
    return Json{{"received", received}, {"decision_made_at", decided}};
  };
  // 0.1, 0.2 and 2.3 have no exact binary form, so a running sum that adds them and later
  // subtracts them can end at a tiny remainder instead of 0. The long gap empties the window of
  // all three before the 0-day decisions arrive.
  Json rows = Json::array({
      app("2025-03-01T00:00:00", "2025-03-01T02:24:00"),  // 0.1 days
      app("2025-03-02T00:00:00", "2025-03-02T04:48:00"),  // 0.2 days
      app("2025-03-03T00:00:00", "2025-03-05T07:12:00"),  // 2.3 days
      app("2025-04-10T09:00:00", "2025-04-10T09:00:00"),  // 0 days, 36 days after the last
      app("2025-04-12T09:00:00", "2025-04-12T09:00:00"),
  });
  LeasingRecords r = _derive_records(ReportFrame::from_json_rows(rows));
  auto trend = conversion_trend(r);
  ASSERT_EQ(trend.size(), 5u);
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(trend[i].value, 0.0) << i;
    // The equality check cannot catch a negative zero, because -0.0 == 0.0 holds; the sign bit has
    // to be tested separately.
    EXPECT_FALSE(std::signbit(trend[i].value)) << i;
  }
  LeasingScatter chart = conversion_chart(r);
  ASSERT_EQ(chart.trend_labels.size(), 5u);
  EXPECT_EQ(chart.trend_labels[3], "Apr 10, 2025\n30-day avg: 0.0 days");
  EXPECT_EQ(chart.trend_labels[4], "Apr 12, 2025\n30-day avg: 0.0 days");
}

TEST(LeasingCharts, MoveInPointsByApproval) {
  const LeasingRecords r = sort_fixture();
  LeasingScatter chart = move_chart(r);
  ASSERT_EQ(chart.y, (std::vector<double>{17, 55, 1}));  // A, D, B by approval; C has no point
  // The range spans the drawn points only: C was approved on 2 May, but it has no point, so the
  // title starts on 3 May.
  EXPECT_EQ(chart.title, "Days from Approval to Move-In - 2025-05-03 to 2025-05-11");
  EXPECT_EQ(chart.tooltips[1], "Property: D\nUnit: \nApproved: 2025-05-06\nMove-in: 2025-06-30\nDays: 55.0");
  EXPECT_TRUE(chart.trend_x.empty());
  EXPECT_EQ(chart.color, "#55A868");
  EXPECT_TRUE(move_chart({}).empty());

  // Only the first range below needs the clock: with no dates and no fallback text it names the
  // current year. The fixed year differs from the 2025 data, so the source of the answer is clear.
  ScopedTunables clock(at_date(2026, 1, 2));
  EXPECT_EQ(_format_date_range(std::vector<std::optional<Timestamp>>{}), "2026");
  // Unreadable and missing cells count as no date, and the caller's fallback text then replaces
  // the current year.
  EXPECT_EQ(_format_date_range(std::vector<Cell>{"junk", Cell()}, "%Y", std::string("none")), "none");
  // Both dates print the same in this format, so the range shrinks to one label instead of
  // repeating it.
  EXPECT_EQ(_format_date_range(std::vector<Cell>{"2025-07-09", "2025-07-01T05:00:00Z"}, "%b %Y"), "Jul 2025");
}

// ---------------------------------------------------------------- expirations

TEST(LeaseWindow, TwelveMonthsFromThisMonth) {
  // The starting month is one of the twelve, so the window ends in the month before the same month
  // a year later.
  LeaseWindow june = lease_window(2025, 6);
  EXPECT_EQ(june.first_month, "2025-06");
  EXPECT_EQ(june.last_month, "2026-05");
  // The bytes are a UTF-8 en dash. A hex escape swallows every hex digit that follows it, so the
  // space after \x93 also keeps the escape from running into the text.
  EXPECT_EQ(june.range_text, "Showing expirations Jun 2025 \xE2\x80\x93 May 2026");
  LeaseWindow december = lease_window(2025, 12);
  EXPECT_EQ(december.last_month, "2026-11");
  EXPECT_EQ(december.range_text, "Showing expirations Dec 2025 \xE2\x80\x93 Nov 2026");
  // January is the one start whose window stays within a single year.
  EXPECT_EQ(lease_window(2025, 1).last_month, "2025-12");
  EXPECT_EQ(lease_export_name(2025, 6, ".csv"), "lease_exp_2025-06.csv");

  ScopedTunables clock(at_date(2025, 12, 31));
  EXPECT_EQ(current_lease_window().first_month, "2025-12");
}

TEST(LeaseRows, SummaryMonthsInEveryShape) {
  const LeaseWindow w = lease_window(2025, 6);
  // The shapes a summary row's months come in, one per row, and entries
  // outside the window.
  const ReportFrame summary = frame_of(R"J([
    {"property_id": 1, "months": [{"id": "2025-05-01", "value": 40}, {"id": "2025-06-01", "value": 2},
                                  {"id": "2025-07-01T00:00:00Z", "value": 1}]},
    {"property_id": 2, "months": [{"month": "2025/06", "count": "1,200"}, {"month": "2025/08", "count": "0"}]},
    {"property_id": 3, "months": [{"key": "2025-07", "label": "Jul 2025", "units": 3},
                                  {"name": "June 2026", "label": "2026-06", "total": 9}]},
    {"property_id": 4, "months": [{"label": "2026-05", "value": null, "val": 4.5}]},
    {"property_id": 5, "months": []}
  ])J");
  // Counts add up per month across properties: June is 2 + 1,200 = 1202 and July is 1 + 3 = 4. May
  // 2025 and June 2026 fall just outside the window and are left out. The null value in the fourth
  // row gives way to val, so May 2026 gets 4.5.
  auto rows = lease_rows_from_summary(summary, w);
  ASSERT_TRUE(rows.has_value());
  LeaseExpirationView view = lease_expiration_view(*rows);
  EXPECT_EQ(column_of(view.table, "month"), (std::vector<std::string>{"2025-06", "2025-07", "2025-08", "2026-05"}));
  EXPECT_EQ(column_of(view.table, "expiring"), (std::vector<std::string>{"1202.0", "4.0", "0.0", "4.5"}));

  // The summary's figure: the leases of the window's first three months.
  EXPECT_EQ(lease_expiration_headline(view.table, w),
            (ViewHeadline{"Leases expiring Jun 2025 \xE2\x80\x93 Aug 2025", "1,206"}));
  // The table has readable months but none from January to March 2026, so the figure is a real 0.
  // Without any readable month there is no figure at all, as the next two checks show.
  EXPECT_EQ(lease_expiration_headline(view.table, lease_window(2026, 1)).value, "0");
  EXPECT_EQ(lease_expiration_headline({{{"month", "soon"}, {"expiring", "3"}}}, w).value, kNoFigureYet);
  EXPECT_EQ(lease_expiration_headline({}, w).value, kNoFigureYet);
}

// A summary with rows is shown whatever its months give: months only beyond
// the window are shown; rows without a usable month, or without `months`,
// are shown as they are. Only an empty summary leaves the page to the
// detail report.
TEST(LeaseRows, SummaryRowsShownWhenTheirMonthsGiveNothing) {
  const LeaseWindow w = lease_window(2025, 6);
  // What a summary row with no usable month turns into: one row with empty cells, not an empty
  // table.
  const std::vector<TableRow> blank = {{{"month", ""}, {"expiring", ""}}};
  const struct {
    const char* name;
    const char* summary;
    std::vector<TableRow> table;
    bool chart;
  } cases[] = {
      {"months beyond the window", R"J([{"months": [{"id": "2026-09", "value": 3}]}])J",
       {{{"month", "2026-09"}, {"expiring", "3.0"}}}, true},
      {"months before the window", R"J([{"months": [{"id": "2025-01", "value": 3}]}])J", blank, false},
      {"unreadable months", R"J([{"months": [{"id": "soon", "value": 3}]}])J", blank, false},
      {"counts without months", R"J([{"month": "2025-07", "expiring": "4"}, {"month": "2025-06", "expiring": "2"}])J",
       {{{"month", "2025-07"}, {"expiring", "4"}}, {{"month", "2025-06"}, {"expiring", "2"}}}, true},
      {"counts beside empty months", R"J([{"month": "2025-08", "expiring": "5", "months": []}])J",
       {{{"month", "2025-08"}, {"expiring", "5"}}}, true},
      {"neither counts nor months", R"J([{"total": 3}])J", blank, false},
  };
  for (const auto& c : cases) {
    auto rows = lease_rows_from_summary(frame_of(c.summary), w);
    ASSERT_TRUE(rows.has_value()) << c.name;
    LeaseExpirationView view = lease_expiration_view(*rows);
    EXPECT_EQ(view.table, c.table) << c.name;
    EXPECT_EQ(view.chart.has_value(), c.chart) << c.name;
  }
  EXPECT_FALSE(lease_rows_from_summary(ReportFrame(), w));
}

TEST(LeaseRows, DetailCountedPerMonthOfTheWindow) {
  // A December start puts both window edges next to a year's data. Units 4 and 5 expire one day
  // outside either end, and unit 3 has no date, so its month column is used instead.
  const LeaseWindow w = lease_window(2025, 12);
  const ReportFrame detail = frame_of(R"J([
    {"unit": "1", "lease_expires": "2025-12-31"},
    {"unit": "2", "lease_expires": "12/05/2025"},
    {"unit": "3", "lease_expires": null, "lease_expires_month": "2026-11"},
    {"unit": "4", "lease_expires": "2026-12-01"},
    {"unit": "5", "lease_expires": "2025-11-30"},
    {"unit": "6", "lease_expires": "unknown"}
  ])J");
  ReportFrame rows = lease_rows_from_detail(detail, w);
  // The detail path lists all twelve months, those without an expiration as 0.0. The summary path
  // above lists only months that its rows name.
  ASSERT_EQ(rows.rows(), 12u);
  EXPECT_EQ(rows.col("month").text(0), "2025-12");
  EXPECT_EQ(rows.col("month").text(11), "2026-11");
  LeaseExpirationView view = lease_expiration_view(rows);
  EXPECT_EQ(view.table[0].at("expiring"), "2.0");
  EXPECT_EQ(view.table[1].at("expiring"), "0.0");
  EXPECT_EQ(view.table[11].at("expiring"), "1.0");

  // Rows that carry their own month are shown as they are; rows without a
  // readable date too, with empty cells.
  const ReportFrame own = frame_of(R"J([{"month": "2026-01", "expiring": "7"}, {"month": "2025-12"}])J");
  view = lease_expiration_view(lease_rows_from_detail(own, w));
  EXPECT_EQ(view.table, (std::vector<TableRow>{{{"month", "2026-01"}, {"expiring", "7"}},
                                               {{"month", "2025-12"}, {"expiring", ""}}}));
  ASSERT_TRUE(view.chart.has_value());
  // The chart sorts by month and draws the missing count as 0, while the table keeps the report's
  // order and leaves that cell empty.
  EXPECT_EQ(view.chart->lines[0].y, (std::vector<double>{0, 7}));
  view = lease_expiration_view(lease_rows_from_detail(frame_of(R"J([{"unit": "9"}])J"), w));
  EXPECT_EQ(view.table, (std::vector<TableRow>{{{"month", ""}, {"expiring", ""}}}));
  EXPECT_FALSE(view.chart.has_value());
}

TEST(LeaseChart, MonthOrderTitleTicksAndHover) {
  // Needed for the last title below, where no month is readable and the current year stands in.
  ScopedTunables clock(at_date(2025, 6, 3));
  ReportFrame rows;
  rows.set("month", Column::texts(std::vector<std::string>{"2025-08", "later", "2025-06", "2026-05"}));
  rows.set("expiring", Column::numbers({3, 1, 1234.5, kNaN}));
  LeaseExpirationView view = lease_expiration_view(rows);
  ASSERT_TRUE(view.chart.has_value());
  const LineChart& c = *view.chart;
  EXPECT_EQ(c.title, "Lease Expirations by Month - Jun 2025 to May 2026");
  // Readable months come first in calendar order and the unreadable one goes last. The table keeps
  // the order of the rows, as checked below.
  EXPECT_EQ(c.lines[0].point_labels, (std::vector<std::string>{"2025-06", "2025-08", "2026-05", "later"}));
  // Counts travel with their months through the sort, and the NaN of May 2026 is drawn as 0.
  EXPECT_EQ(c.lines[0].y, (std::vector<double>{1234.5, 3, 0, 1}));
  EXPECT_EQ(c.lines[0].x, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(c.x_ticks[3].label, "later");
  EXPECT_EQ(column_of(view.table, "month"), (std::vector<std::string>{"2025-08", "later", "2025-06", "2026-05"}));
  // Whole numbers are shown with ties going to the even digit, so 1234.5 reads 1,234.
  EXPECT_EQ(_lease_hover_text(0, 1234.5, std::string("2025-06")), "2025-06\n1,234 expiring");
  EXPECT_EQ(_lease_hover_text(3, 14, std::nullopt), "Index 3\n14 expiring");

  // Fifty points: every second label.
  std::vector<std::string> months;
  // None of these names is a month, which tests the label thinning and the title's fallback to the
  // year together.
  for (int i = 0; i < 50; ++i) months.push_back("m" + std::to_string(i));
  ReportFrame many;
  many.set("month", Column::texts(months));
  many.set("expiring", Column::numbers(std::vector<double>(50, 1.0)));
  auto ticks = lease_expiration_view(many).chart->x_ticks;
  // Thinning blanks the label but keeps the tick, so tick i still belongs to point i.
  ASSERT_EQ(ticks.size(), 50u);
  EXPECT_EQ(ticks[2].label, "m2");
  EXPECT_EQ(ticks[3].label, "");
  EXPECT_EQ(lease_expiration_view(many).chart->title, "Lease Expirations by Month - 2025");
}

}  // namespace
}  // namespace corvane
