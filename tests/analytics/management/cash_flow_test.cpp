// Cash flow: the range a choice covers on a given day, every form of month
// entry, rows tied to months, and what the table and line show.
#include "analytics/management/cash_flow.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

using namespace std::chrono;

// The date is not checked: an impossible day would still give a value, one whose ok() is false.
year_month_day day_of(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

struct RangeCase {
  // Becomes part of the test's name through the generator at the end of the list, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  year_month_day today;
  const char* choice;
  // The choice as it is reported back: outer blanks go, the letter case stays, and an empty choice
  // becomes the rolling one.
  const char* selection;
  const char* stem;
};

class CashRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CashRange, ResolvesTwelveConsecutiveMonths) {
  const auto& c = GetParam();
  const CashFlowRange r = _resolve_cash_flow_range(c.choice, c.today);
  EXPECT_EQ(r.selection, c.selection);
  EXPECT_EQ(r.file_stem(), c.stem);
  ASSERT_EQ(r.months.size(), 12u);
  // The file stem fixes the first and last month; this step check fixes those between, so together
  // they pin the whole range.
  for (std::size_t i = 1; i < r.months.size(); ++i) EXPECT_EQ(r.months[i], r.months[i - 1].plus(1));
}

// The rolling range ends with the month before today's, even on the last day of a month: 31
// December 2025 gives December 2024 to November 2025. The current year runs from January to
// December, including months still to come. Any text that is not a form of the current year is
// treated as rolling.
INSTANTIATE_TEST_SUITE_P(
    Cases, CashRange,
    ::testing::Values(
        RangeCase{"JanuaryRolling", day_of(2025, 1, 15), "Rolling 12 Months", "Rolling 12 Months",
                  "cash_flow_2024-01_to_2024-12"},
        RangeCase{"JanuaryCurrent", day_of(2025, 1, 1), "Current Year", "Current Year",
                  "cash_flow_2025-01_to_2025-12"},
        RangeCase{"DecemberRolling", day_of(2025, 12, 31), "Rolling 12 Months", "Rolling 12 Months",
                  "cash_flow_2024-12_to_2025-11"},
        RangeCase{"DecemberCurrent", day_of(2025, 12, 31), "Current Year", "Current Year",
                  "cash_flow_2025-01_to_2025-12"},
        RangeCase{"MidYearRolling", day_of(2025, 6, 10), "Rolling 12 Months", "Rolling 12 Months",
                  "cash_flow_2024-06_to_2025-05"},
        RangeCase{"CurrentInCapitals", day_of(2025, 6, 10), "CURRENT", "CURRENT", "cash_flow_2025-01_to_2025-12"},
        RangeCase{"CurrentLowerCaseWithBlanks", day_of(2025, 6, 10), "  current year ", "current year",
                  "cash_flow_2025-01_to_2025-12"},
        RangeCase{"EmptyMeansRolling", day_of(2025, 6, 10), "", "Rolling 12 Months",
                  "cash_flow_2024-06_to_2025-05"},
        RangeCase{"UnknownMeansRolling", day_of(2025, 3, 1), "Last Quarter", "Last Quarter",
                  "cash_flow_2024-03_to_2025-02"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CashRange, JanuaryWindowsShareNoMonth) {
  const auto rolling = _resolve_cash_flow_range(kCashRangeRolling, day_of(2026, 1, 20));
  const auto current = _resolve_cash_flow_range(kCashRangeCurrentYear, day_of(2026, 1, 20));
  std::vector<Json> report = {Json{{"account_name", "Rent"}, {"months", Json(std::vector<double>(12, 100.0))}}};
  const auto rows = _normalize_cash_flow_rows(report, rolling.months);
  EXPECT_TRUE(cash_rows_cover(rows, rolling.months));
  // Rolling from January 2026 covers just 2025, so nothing fetched for it can serve 2026. A
  // partial overlap would be enough: the June case further down counts as covered with five shared
  // months.
  EXPECT_FALSE(cash_rows_cover(rows, current.months));
}

struct AmountCase {
  const char* name;
  const char* entry;  // JSON
  double expected;    // NaN: nothing usable
};

class CashMonthAmount : public ::testing::TestWithParam<AmountCase> {};

TEST_P(CashMonthAmount, ReadsEveryEntryForm) {
  const double got = _cash_month_amount(Json::parse(GetParam().entry));
  // NaN compares unequal to everything, itself included, so the cases without an amount need a
  // branch of their own.
  if (std::isnan(GetParam().expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_DOUBLE_EQ(got, GetParam().expected);
  }
}

// Parentheses mean a negative amount. In a map a total key decides even when it is null or
// unreadable, so a usable amount beside it is not taken instead. The month-to-date amount goes
// before the year-to-date one. With no known key, the first value that reads as an amount is used:
// month and note are passed over and 1,000 is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, CashMonthAmount,
    ::testing::Values(AmountCase{"Number", "1234.5", 1234.5}, AmountCase{"MoneyText", R"J("1,230.00")J", 1230.0},
                      AmountCase{"DollarText", R"J("$2,500")J", 2500.0},
                      AmountCase{"Parentheses", R"J("(45.10)")J", -45.10},
                      AmountCase{"Null", "null", kNaN}, AmountCase{"Word", R"J("n/a")J", kNaN},
                      AmountCase{"List", "[1, 2]", kNaN},
                      AmountCase{"MapTotal", R"J({"month": "2025-01", "total": "950.00"})J", 950.0},
                      AmountCase{"MapMonthToDate", R"J({"month_to_date": -12.5, "year_to_date": "(400.00)"})J", -12.5},
                      AmountCase{"NullTotalDecides", R"J({"value": 1, "amount": "7", "total": null})J", kNaN},
                      AmountCase{"UnreadableTotalWins", R"J({"total": "pending", "amount": 5})J", kNaN},
                      AmountCase{"MapFirstReadableValue", R"J({"month": "2025-01", "note": "x", "cents": "1,000"})J",
                                 1000.0},
                      AmountCase{"EmptyMap", "{}", kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// plus carries into the next year, so month 6 plus 7 gives January.
std::vector<YearMonth> months_from(int y, int m, int n = 12) {
  std::vector<YearMonth> out;
  for (int i = 0; i < n; ++i) out.push_back(YearMonth{y, m}.plus(i));
  return out;
}

TEST(CashNormalise, TiesEntriesToMonthsByPosition) {
  const auto months = months_from(2024, 6, 14);  // more than twelve: the first twelve count
  // The entries cover a plain row, an empty account_name that falls back to name, a numeric name,
  // a months value that is not a list, and something that is not an object.
  std::vector<Json> report = {
      Json::parse(R"J({"account_name": "4105 - Rent", "months": ["100.00", 200, {"total": "300"}]})J"),
      Json::parse(R"J({"account_name": "", "name": "4120 - Utility", "months": [1,2,3,4,5,6,7,8,9,10,11,12,13]})J"),
      Json::parse(R"J({"name": 6100, "months": "not a list"})J"),
      Json::parse(R"J({"account_name": null})J"),
      Json::parse("42"),
  };
  const auto rows = _normalize_cash_flow_rows(report, months);
  // Nothing is dropped: even the bare 42 gives a row, with an empty name and no amounts, so row i
  // still matches report entry i.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].account_name, "4105 - Rent");
  EXPECT_EQ(rows[1].account_name, "4120 - Utility");
  EXPECT_EQ(rows[2].account_name, "6100");
  EXPECT_EQ(rows[3].account_name, "");
  EXPECT_EQ(rows[4].account_name, "");
  for (const auto& r : rows) EXPECT_EQ(r.months.size(), 12u);
  EXPECT_DOUBLE_EQ(rows[0].months.at({2024, 6}), 100.0);
  EXPECT_DOUBLE_EQ(rows[0].months.at({2024, 8}), 300.0);
  EXPECT_TRUE(std::isnan(rows[0].months.at({2024, 9})));  // short list
  EXPECT_DOUBLE_EQ(rows[1].months.at({2025, 5}), 12.0);
  // The thirteenth month is absent from the map, unlike a month without an amount, which is
  // present as NaN. Looking it up with at would therefore fail.
  EXPECT_FALSE(rows[1].months.contains({2025, 6}));
  EXPECT_TRUE(std::isnan(rows[2].months.at({2024, 6})));
  // Amounts can be tied to months only by position, so without months there are no rows either.
  EXPECT_TRUE(_normalize_cash_flow_rows(report, {}).empty());
}

TEST(CashView, TableTotalsAndTheLineOfMonthTotals) {
  const auto months = months_from(2024, 6);
  std::vector<Json> report = {
      Json::parse(R"J({"account_name": "Rent", "months": [1000, 1000, 1000]})J"),
      Json::parse(R"J({"account_name": "Repairs", "months": [-250.4, null, "(100.00)"]})J"),
      Json::parse(R"J({"account_name": "Empty", "months": []})J"),
  };
  const auto v = cash_flow_view(months, _normalize_cash_flow_rows(report, months), kCashRangeRolling);
  ASSERT_TRUE(v.has_months);
  ASSERT_TRUE(v.has_chart);
  EXPECT_EQ(v.headings.front(), "Jun 2024");
  EXPECT_EQ(v.headings.back(), "May 2025");
  ASSERT_EQ(v.table.size(), 3u);
  // Keys m1 to m12 are positions in the shown range, not calendar months; here m1 is June.
  EXPECT_EQ(v.table[0].at("m1"), "$1,000");
  EXPECT_EQ(v.table[0].at("m4"), "");
  EXPECT_EQ(v.table[0].at("total"), "$3,000");
  // Rounding happens only on display. The row's total is summed from the exact amounts: -250.4 -
  // 100 = -350.4, shown as -$350.
  EXPECT_EQ(v.table[1].at("m1"), "-$250");
  EXPECT_EQ(v.table[1].at("m2"), "");
  EXPECT_EQ(v.table[1].at("total"), "-$350");
  // A row without a single amount has an empty total, which a reader can tell from a total of $0.
  EXPECT_EQ(v.table[2].at("total"), "");

  EXPECT_EQ(v.chart.title, "Cash Flow Monthly Totals - Jun 2024 \xE2\x80\x93 May 2025");
  EXPECT_EQ(v.chart.x_label, "Month");
  EXPECT_EQ(v.chart.y_label, "Amount ($)");
  ASSERT_EQ(v.chart.lines.size(), 1u);
  const auto& line = v.chart.lines[0];
  EXPECT_EQ(line.color, "#4C72B0");
  // The line sums each month over all rows: 1000 - 250.4 = 749.6. In the second month the null is
  // skipped rather than spoiling the sum, so 1000 remains.
  EXPECT_DOUBLE_EQ(line.y[0], 749.6);
  EXPECT_DOUBLE_EQ(line.y[1], 1000.0);
  EXPECT_DOUBLE_EQ(line.y[2], 900.0);
  EXPECT_TRUE(std::isnan(line.y[3]));  // a gap, not a zero
  // Points are labelled with the last day of their month, so February's label depends on the year.
  EXPECT_EQ(line.point_labels[0], "2024-06-30");
  EXPECT_EQ(line.point_labels[8], "2025-02-28");
  EXPECT_EQ(v.chart.x_ticks[0].label, "Jun 2024");
  EXPECT_TRUE(v.rotate_ticks);
  EXPECT_EQ(cash_flow_hover_text("2025-01-31", 950), "2025-01-31\n$950");
  EXPECT_EQ(cash_flow_hover_text("", 950), "$950");
}

TEST(CashView, CurrentYearReWindowsRowsFetchedForTheRollingMonths) {
  const auto rolling = _resolve_cash_flow_range(kCashRangeRolling, day_of(2025, 6, 10));
  // The rolling months run from June 2024 to May 2025, and the amounts 1 to 12 equal their
  // positions, so a shift by one month would be visible at once.
  std::vector<Json> report = {Json{{"account_name", "Rent"},
                                   {"months", Json({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}}};
  const auto rows = _normalize_cash_flow_rows(report, rolling.months);
  const auto current = _resolve_cash_flow_range(kCashRangeCurrentYear, day_of(2025, 6, 10));
  ASSERT_TRUE(cash_rows_cover(rows, current.months));
  const auto v = cash_flow_view(current.months, rows, current.selection);
  ASSERT_TRUE(v.has_chart);
  EXPECT_EQ(v.headings[0], "Jan 2025");
  EXPECT_EQ(v.table[0].at("m1"), "$8");  // January 2025 is the 8th rolling month
  EXPECT_EQ(v.table[0].at("m5"), "$12");
  // June 2025 lies after the fetched months, so it stays empty and adds nothing to the total of 8
  // + 9 + 10 + 11 + 12 = 50.
  EXPECT_EQ(v.table[0].at("m6"), "");
  EXPECT_EQ(v.table[0].at("total"), "$50");
  EXPECT_EQ(v.chart.x_ticks[0].label, "Jan");
  // All months share one year, so the ticks drop it and are short enough to stay level; the
  // rolling labels above carry the year and are rotated.
  EXPECT_FALSE(v.rotate_ticks);
  EXPECT_EQ(v.chart.title, "Cash Flow Monthly Totals - Jan 2025 \xE2\x80\x93 Dec 2025");
  // The summary's figure: the months shown, summed.
  EXPECT_EQ(v.headline, (ViewHeadline{"Net cash flow, Jan 2025 \xE2\x80\x93 Dec 2025", "$50"}));
}

TEST(CashView, RowsWithoutAmountsFillTheTableButDrawNoLine) {
  const auto months = months_from(2025, 1);
  std::vector<Json> report = {Json::parse(R"J({"account_name": "Rent", "months": [null, "n/a"]})J")};
  const auto v = cash_flow_view(months, _normalize_cash_flow_rows(report, months), kCashRangeRolling);
  EXPECT_TRUE(v.has_months);
  EXPECT_FALSE(v.has_chart);
  ASSERT_EQ(v.table.size(), 1u);
  EXPECT_EQ(v.table[0].at("account_name"), "Rent");
  // The headline keeps its range label but has no figure, since a sum over no amounts would read
  // as a real $0. With no months at all, the label loses its range too.
  EXPECT_EQ(v.headline.value, kNoFigureYet);
  EXPECT_EQ(v.headline.label, "Net cash flow, " + v.headings.front() + " \xE2\x80\x93 " + v.headings.back());
  EXPECT_FALSE(cash_flow_view({}, {}, kCashRangeRolling).has_months);
  EXPECT_EQ(cash_flow_view({}, {}, kCashRangeRolling).headline, (ViewHeadline{"Net cash flow", kNoFigureYet}));
  EXPECT_EQ(cash_flow_blank_title(2025), "Cash Flow Monthly Totals - 2025");
}

}  // namespace
}  // namespace corvane
