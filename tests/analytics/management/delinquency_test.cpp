// Delinquency: the month asked for, the property IDs sent, and the table and
// bars, with amounts in money text counted.
#include "analytics/management/delinquency.hpp"
#include "support/frame_checks.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing_support::frame_of;
using testing_support::column_texts;

using namespace std::chrono;

// The day is passed in, so the result does not depend on the clock. The file stem is
// "delinquency_" plus the slug.
TEST(DelinquencyRangeTest, ThisMonthWithItsNameAndSlug) {
  const auto r = _compute_delinquency_range(year{2025} / June / day{14});
  EXPECT_EQ(r.value, "this month");
  EXPECT_EQ(r.label, "This Month (June 2025)");
  EXPECT_EQ(r.slug, "2025-06");
  EXPECT_EQ(delinquency_file_stem(r), "delinquency_2025-06");
  // The first day of a year has to stay in its own month and not slip back to December 2025.
  EXPECT_EQ(_compute_delinquency_range(year{2026} / January / day{1}).label, "This Month (January 2026)");
  EXPECT_EQ(delinquency_blank_title(2025), "Delinquent Amount - 2025");
}

TEST(DelinquencyView, MoneyTextIsShownAndCharted) {
  // The four amounts cover a thousands comma, parentheses for a negative, a dollar sign and a
  // null.
  const auto v = delinquency_view(frame_of(R"J([
    {"property": "Oak Court - 12 Elm St", "unit": "2", "name": "Bea", "tenant_status": "Current",
     "amount_receivable": "1,230.00"},
    {"property": "Ash Row - 3 Pine Rd", "unit": "1", "name": "Al", "tenant_status": "Notice",
     "amount_receivable": "(45.10)"},
    {"property": "Oak Court - 12 Elm St", "unit": "3", "name": "Cy", "tenant_status": "Current",
     "amount_receivable": "$70"},
    {"property": "Ash Row - 3 Pine Rd", "unit": "4", "name": "Di", "tenant_status": "Current",
     "amount_receivable": null}
  ])J"),
                                  "This Month (June 2025)");
  // The table keeps one row per record in input order, with the property cut to the address after
  // " - ".
  EXPECT_EQ(column_texts(v.table, "property"), (std::vector<std::string>{"12 Elm St", "3 Pine Rd", "12 Elm St", "3 Pine Rd"}));
  // Amounts are shown in whole dollars. A null stays blank, so it can't be mistaken for "$0".
  EXPECT_EQ(column_texts(v.table, "amount_owed"), (std::vector<std::string>{"$1,230", "-$45", "$70", ""}));
  EXPECT_EQ(v.table[1].at("tenant_status"), "Notice");
  ASSERT_TRUE(v.chart);
  EXPECT_EQ(v.chart->title, "Delinquent Amount by Property - This Month (June 2025)");
  // Bars are grouped by property, largest first, and the tick text is wrapped over two lines.
  EXPECT_EQ(v.chart->tick_labels, (std::vector<std::string>{"12 Elm\nSt", "3 Pine\nRd"}));
  EXPECT_EQ(v.chart->hover_labels, (std::vector<std::string>{"12 Elm St", "3 Pine Rd"}));  // one line
  // The two Oak Court rows add up: 1,230.00 + 70 = 1300. Bars keep the cents that the table drops;
  // with Ash Row's -45.10 the total is 1254.90, which the headline rounds to $1,255.
  EXPECT_DOUBLE_EQ(v.chart->values[0], 1300.0);
  EXPECT_DOUBLE_EQ(v.chart->values[1], -45.1);
  // The summary's figure: every readable amount, summed.
  EXPECT_EQ(v.headline, (ViewHeadline{"Delinquent total, This Month (June 2025)", "$1,255"}));
  EXPECT_EQ(delinquency_view(frame_of(R"J([{"property": "A", "note": "x"}])J"), "L").headline,
            (ViewHeadline{"Delinquent total, L", kNoFigureYet}));
}

// When no column has a known name, size is compared without the sign: -40 in owed beats 3 in late,
// while unit (500) and account (900) are passed over as label columns.
TEST(DelinquencyView, AmountColumnChoice) {
  // Only `balance`: shown as amount_owed and charted.
  const auto balance = delinquency_view(frame_of(R"J([{"name": "Al", "balance": 12.5, "late_count": 3}])J"), "L");
  // 12.5 is shown as $12 although 1254.90 becomes $1,255 in the headline, so text is rounded and
  // this half goes down.
  EXPECT_EQ(balance.table[0].at("amount_owed"), "$12");
  ASSERT_TRUE(balance.chart);
  EXPECT_EQ(balance.chart->x_label, "Tenant");
  EXPECT_EQ(delinquency_amount_column(frame_of(R"J([{"amount_due": 1, "amount_owed": 2}])J")), "amount_owed");
  // No named column: the largest numeric column outside the label columns.
  EXPECT_EQ(delinquency_amount_column(frame_of(R"J([{"unit": 500, "account": 900, "late": 3, "owed": -40}])J")), "owed");

  // No numeric column: names in the table, no amounts, blank chart.
  const auto none = delinquency_view(frame_of(R"J([{"property": "A", "name": "Al", "note": "x"}])J"), "L");
  ASSERT_EQ(none.table.size(), 1u);
  // The column is left out altogether, not filled with blanks.
  EXPECT_FALSE(none.table[0].contains("amount_owed"));
  EXPECT_FALSE(none.chart);
  // An amount column without one readable amount: blank chart too.
  EXPECT_FALSE(delinquency_view(frame_of(R"J([{"property": "A", "amount_owed": "n/a"}])J"), "L").chart);
  EXPECT_TRUE(delinquency_view(ReportFrame(), "L").table.empty());
}

TEST(DelinquencyView, LabelsFallBackAndThirtyBarsAtMost) {
  // Property is blank in one row and null in the other, so the labels come from the account column
  // instead.
  const auto accounts = delinquency_view(
      frame_of(R"J([{"property": "", "account_name_text": "Rent", "amount_owed": 5},
                  {"property": null, "account_name_text": "Fees", "amount_owed": 9}])J"),
      "L");
  ASSERT_TRUE(accounts.chart);
  EXPECT_EQ(accounts.chart->x_label, "Account");
  EXPECT_EQ(accounts.chart->tick_labels, (std::vector<std::string>{"Fees", "Rent"}));

  // Record numbers count only rows with a readable amount: "n/a" gets none, 4 becomes Record 1 and
  // 6 Record 2. Sorting by amount then puts Record 2 first.
  const auto records = delinquency_view(frame_of(R"J([{"amount_owed": "n/a"}, {"amount_owed": 4}, {"amount_owed": 6}])J"), "L");
  ASSERT_TRUE(records.chart);
  EXPECT_EQ(records.chart->title, "Delinquent Amount by Record - L");
  EXPECT_EQ(records.chart->tick_labels, (std::vector<std::string>{"Record 2", "Record 1"}));

  Json many = Json::array();
  // Amounts run from 1 to 35, so the 30 largest are P35 down to P6, and P5 to P1 get no bar.
  for (int p = 1; p <= 35; ++p) many.push_back({{"property", "P" + std::to_string(p)}, {"amount_owed", p}});
  const auto top = delinquency_view(ReportFrame::from_json_rows(many), "L");
  ASSERT_TRUE(top.chart);
  ASSERT_EQ(top.chart->values.size(), 30u);
  EXPECT_EQ(top.chart->hover_labels.front(), "P35");
  EXPECT_EQ(top.chart->hover_labels.back(), "P6");
  // The limit applies to the chart alone; the table keeps all 35 rows.
  EXPECT_EQ(top.table.size(), 35u);
}

}  // namespace
}  // namespace corvane
