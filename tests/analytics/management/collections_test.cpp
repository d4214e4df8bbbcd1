// Collections: amounts read as money, the balance segments, the table sorts
// with ties and missing values, and the bars per property.
#include "analytics/management/collections.hpp"
#include "support/frame_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace corvane {
namespace {

using testing_support::column_texts;

// Tests go through the preparation step because the segment and the chart work on numbers: it
// turns an amount such as (10.00) into -10 and an unreadable one into a missing value.
ReportFrame prepared_frame(const char* json) { return prepare_collections_frame(ReportFrame::from_json_rows(Json::parse(json))); }

// A missing cell gets a marker of its own, so it can be told from a cell that holds empty text.
std::set<std::string> distinct(const ReportFrame& f, const char* column) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < f.rows(); ++i) out.insert(f.col(column).is_missing(i) ? "<missing>" : f.col(column).text_of(i));
  return out;
}

// Seven properties; P1 and P2 owe the most, P2 over two rows.
constexpr const char* kSeven = R"J([
  {"property": "P1", "amount_receivable": "900.00", "total": "900.00"},
  {"property": "P2", "amount_receivable": "500.00", "total": "500.00"},
  {"property": "P3", "amount_receivable": "300.00", "total": "300.00"},
  {"property": "P2", "amount_receivable": "450.00", "total": "450.00"},
  {"property": "P4", "amount_receivable": "200.00", "total": "200.00"},
  {"property": "P5", "amount_receivable": "n/a", "total": "100.00"},
  {"property": "P6", "amount_receivable": "50.00", "total": "50.00"},
  {"property": "P7", "amount_receivable": "(10.00)", "total": "0"}
])J";

TEST(CollectionsSegment, TopSharesKeepWholeProperties) {
  const ReportFrame f = prepared_frame(kSeven);
  // P5 has a total of 100, but the unreadable balance stays missing: the total does not fill in
  // for single rows.
  EXPECT_TRUE(std::isnan(f.col("amount_receivable").number(5)));
  EXPECT_DOUBLE_EQ(f.col("amount_receivable").number(7), -10.0);

  // Properties are ranked by their summed balance. P2 comes first with 500 + 450 = 950 against 900
  // for P1, though neither of its rows alone beats P1. The share counts properties rather than
  // rows, so both P2 rows are kept.
  const ReportFrame top25 = _apply_collections_segment(f, "Top 25% (by balance)");
  EXPECT_EQ(distinct(top25, "property"), (std::set<std::string>{"P1", "P2"}));  // ceil(7 * 0.25) = 2
  EXPECT_EQ(top25.rows(), 3u);
  EXPECT_EQ(top25.col("property").text_of(1), "P2");  // rows keep their order
  // Segment names are matched without regard to case. Half of seven is rounded up: ceil(3.5) = 4
  // properties.
  EXPECT_EQ(_apply_collections_segment(f, "top 50% (BY BALANCE)").rows(), 5u);  // P1, P2 (2 rows), P3, P4
  EXPECT_EQ(_apply_collections_segment(f, "All").rows(), 8u);
  // An unknown segment filters nothing, just like All.
  EXPECT_EQ(_apply_collections_segment(f, "Everything").rows(), 8u);
}

TEST(CollectionsSegment, OnePropertyAndMissingKeys) {
  const ReportFrame one = prepared_frame(R"J([{"property": "Only", "amount_receivable": "5"},
                                       {"property": "Only", "amount_receivable": "7"}])J");
  // Rounding up means at least one property always remains: ceil(1 * 0.25) = 1.
  EXPECT_EQ(_apply_collections_segment(one, "Top 25% (by balance)").rows(), 2u);

  // Rows without a property form one group of their own, which can win.
  const ReportFrame missing = prepared_frame(R"J([{"property": "A", "amount_receivable": "10"},
                                           {"property": null, "amount_receivable": "60"},
                                           {"amount_receivable": "50"},
                                           {"property": "B", "amount_receivable": "20"}])J");
  // A null property and an absent one fall into the same group, which sums to 60 + 50 = 110 and
  // beats B with 20 and A with 10. One of the three groups is kept.
  const ReportFrame top = _apply_collections_segment(missing, "Top 25% (by balance)");
  EXPECT_EQ(distinct(top, "property"), (std::set<std::string>{"<missing>"}));
  EXPECT_EQ(top.rows(), 2u);
}

TEST(CollectionsSegment, WithoutGroupColumnTheRowThatCrossesTheShareIsKept) {
  const ReportFrame f = prepared_frame(R"J([{"unit": "1", "total": "10"}, {"unit": "2", "total": "40"},
                                     {"unit": "3", "total": "30"}, {"unit": "4", "total": "20"}])J");
  // With no property to group by, single rows are taken from the largest amount down, and the
  // share is measured in money out of the sum of 100, not in a count of rows.
  const ReportFrame half = _apply_collections_segment(f, "Top 50% (by balance)");
  // 40 reaches 0.4, 30 crosses 0.5 (0.7) and is kept, 20 is not.
  ASSERT_EQ(half.rows(), 2u);
  EXPECT_EQ(half.col("unit").text_of(0), "2");
  EXPECT_EQ(half.col("unit").text_of(1), "3");
  const ReportFrame negative = prepared_frame(R"J([{"unit": "1", "total": "-10"}, {"unit": "2", "total": "5"}])J");
  EXPECT_EQ(_apply_collections_segment(negative, "Top 25% (by balance)").rows(), 2u);  // sum <= 0: all
}

TEST(CollectionsAmountColumn, FallsBackToTheLargestNumericColumn) {
  EXPECT_EQ(_get_collections_amount_column(prepared_frame(kSeven)), "amount_receivable");
  EXPECT_EQ(_get_collections_amount_column(prepared_frame(R"J([{"total": "1"}])J")), "total");
  // Neither amount column: the numeric column with the largest absolute sum;
  // money text and excluded columns do not count; equal sums take the greater name.
  const ReportFrame other = prepared_frame(R"J([{"property": "A", "unit": 900, "owed": -80, "due": 50, "fee": "$999"},
                                         {"property": "B", "unit": 901, "owed": -20, "due": 40, "fee": "$999"}])J");
  // owed sums to -100 and due to 90, so owed wins on absolute size. unit would win with 1801 if it
  // were not excluded, and fee is text.
  EXPECT_EQ(_get_collections_amount_column(other), "owed");
  EXPECT_EQ(_get_collections_amount_column(prepared_frame(R"J([{"a": 5, "b": -5}])J")), "b");
  // With no numeric column to use, the result is empty rather than the name of a column that
  // cannot be summed.
  EXPECT_EQ(_get_collections_amount_column(prepared_frame(R"J([{"property": "A", "note": "x"}])J")), std::nullopt);

  // The segment and the chart use it; the table shows no amount column.
  const auto v = collections_view(other, "Top 50% (by balance)", "Amount Receivable");
  // Half of the two properties is one. The column was picked by absolute sum, but the properties
  // are ranked by signed amount.
  ASSERT_EQ(v.table.size(), 1u);
  EXPECT_EQ(v.table[0].at("property"), "B");  // -20 ranks above -80
  // The fallback column is not shown under the name of the real one, so the table simply lacks the
  // amount.
  EXPECT_FALSE(v.table[0].contains("amount_receivable"));
  ASSERT_TRUE(v.chart);
  EXPECT_DOUBLE_EQ(v.chart->values[0], -20.0);

  // The summary's figure: the amount the segment leaves, under its name.
  EXPECT_EQ(collections_headline(v, "Top 50% (by balance)", "2025-05-31"),
            (ViewHeadline{"Unpaid charges as of 2025-05-31 (Top 50% (by balance))", "-$20"}));
  // The segment name is trimmed before it is compared, and All adds nothing to the label. The
  // figure is -80 - 20 = -100.
  EXPECT_EQ(collections_headline(collections_view(other, "All", "Name"), " All ", "2025-05-31"),
            (ViewHeadline{"Unpaid charges as of 2025-05-31", "-$100"}));
  EXPECT_EQ(collections_headline(collections_view(prepared_frame(R"J([{"property": "A", "note": "x"}])J"), "All", "Name"),
                                 "All", "2025-05-31")
                .value,
            kNoFigureYet);
}

TEST(CollectionsTable, SortsWithTiesAndMissingValuesLast) {
  // The rows hold one tie in property and one in amount, plus a missing value in each sorted
  // column. The table shows only the address part of a property, the text after the dash.
  const ReportFrame f = prepared_frame(R"J([
    {"property": "Oak Court - 12 Elm St", "unit": "2", "name": "Bea", "amount_receivable": "10", "total": "70"},
    {"property": null, "unit": "1", "name": "Al", "amount_receivable": null, "total": "90"},
    {"property": "Ash Row - 3 Pine Rd", "unit": "1", "name": null, "amount_receivable": "30", "total": null},
    {"property": "Oak Court - 12 Elm St", "unit": "1", "name": "Cy", "amount_receivable": "30", "total": "5"}
  ])J");
  const auto by_property = collections_table_rows(f, "Property");
  // The address shown decides (3 before 12), then unit.
  EXPECT_EQ(column_texts(by_property, "property"),
            (std::vector<std::string>{"3 Pine Rd", "12 Elm St", "12 Elm St", ""}));
  // The two rows at 12 Elm St are separated by unit, 1 before 2, though the report lists them the
  // other way round.
  EXPECT_EQ(column_texts(by_property, "unit"), (std::vector<std::string>{"1", "1", "2", "1"}));
  EXPECT_EQ(column_texts(collections_table_rows(f, "Name"), "name"),
            (std::vector<std::string>{"Al", "Bea", "Cy", ""}));
  // Amounts run from the largest down while names run from A to Z, but missing values go last in
  // both directions.
  EXPECT_EQ(column_texts(collections_table_rows(f, "Total"), "total"),
            (std::vector<std::string>{"$90", "$70", "$5", ""}));
  // Two rows tie at $30, and the row without an amount still comes after the smallest one.
  const auto by_amount = collections_table_rows(f, "Amount Receivable");
  EXPECT_EQ(column_texts(by_amount, "amount_receivable"), (std::vector<std::string>{"$30", "$30", "$10", ""}));
  EXPECT_EQ(by_amount.back().at("name"), "Al");
  // Unknown choice: report order.
  EXPECT_EQ(column_texts(collections_table_rows(f, "Colour"), "total"),
            (std::vector<std::string>{"$70", "$90", "", "$5"}));
  // Only the report's columns are filled.
  EXPECT_FALSE(by_amount[0].contains("account_name"));
}

// "Property" orders the rows by the address the column shows, as a reader
// reads it: the hidden property names never decide.
TEST(CollectionsTable, PropertySortFollowsTheShownAddress) {
  struct Case {
    const char* what;
    const char* rows;
    std::vector<std::string> properties;
    std::vector<std::string> units;
  };
  // Each case is built so that a simpler sort fails. As text, 1194 and 2550 would come before 290,
  // and the property names would give the reverse of the expected order. By character code, Elm
  // would come before ash. Empty and null properties form one group at the end, ordered by unit,
  // so 3 precedes 4. 007 ranks as 7 but keeps its zeros on display.
  const Case cases[] = {
      {"house numbers by their value",
       R"J([{"property": "Alder Place - 2550 Elm St", "unit": "1"},
            {"property": "Maple Court - 1194 Main Rd", "unit": "1"},
            {"property": "Zephyr House - 290 Cedar Blvd", "unit": "1"}])J",
       {"290 Cedar Blvd", "1194 Main Rd", "2550 Elm St"}, {"1", "1", "1"}},
      {"one number: the street, regardless of case",
       R"J([{"property": "Abbot Row - 12 Elm St", "unit": "1"},
            {"property": "Midway - 12 ash Ave", "unit": "1"},
            {"property": "Zed Court - 12 oak St", "unit": "1"}])J",
       {"12 ash Ave", "12 Elm St", "12 oak St"}, {"1", "1", "1"}},
      {"one address: the unit, then no address last",
       R"J([{"property": "", "unit": "4"},
            {"property": "West Wing - 7 Pine Rd", "unit": "2"},
            {"property": null, "unit": "3"},
            {"property": "East Wing - 7 Pine Rd", "unit": "1"}])J",
       {"7 Pine Rd", "7 Pine Rd", "", ""}, {"1", "2", "3", "4"}},
      {"leading zeros count for nothing",
       R"J([{"property": "Quay - 10 Bond St", "unit": "1"},
            {"property": "Rook - 007 Bond St", "unit": "1"}])J",
       {"007 Bond St", "10 Bond St"}, {"1", "1"}},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure message, since the cases share the same two checks.
    SCOPED_TRACE(c.what);
    const auto rows = collections_table_rows(prepared_frame(c.rows), "Property");
    EXPECT_EQ(column_texts(rows, "property"), c.properties);
    EXPECT_EQ(column_texts(rows, "unit"), c.units);
  }
}

TEST(CollectionsChart, ThirtyLargestPropertiesByAddress) {
  Json rows = Json::array();
  // Each property gets two equal rows, so property p sums to 20 * p. The thirty largest are 40
  // down to 11, which gives 800 at the front and 220 at the back.
  for (int p = 1; p <= 40; ++p)
    for (int k = 0; k < 2; ++k)
      rows.push_back({{"property", "Block " + std::to_string(p) + " - " + std::to_string(p) + " Long Harbour Street"},
                      {"amount_receivable", std::to_string(p * 10) + ".00"}});
  // Has no readable amount, so it must not take one of the thirty places or appear as a zero bar.
  rows.push_back({{"property", "Block 99 - 99 Long Harbour Street"}, {"amount_receivable", "n/a"}});
  const auto chart = collections_chart(prepare_collections_frame(ReportFrame::from_json_rows(rows)), "All");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->values.size(), 30u);
  EXPECT_DOUBLE_EQ(chart->values.front(), 800.0);
  EXPECT_DOUBLE_EQ(chart->values.back(), 220.0);
  // Long addresses are broken between words, and the line break is part of the label text; the
  // hover label is the same string.
  EXPECT_EQ(chart->tick_labels.front(), "40 Long Harbour\nStreet");
  EXPECT_EQ(chart->hover_labels.front(), chart->tick_labels.front());
  EXPECT_EQ(chart->title, "Unpaid Charges by Property - All");
  EXPECT_EQ(chart->x_label, "Property");
  EXPECT_EQ(chart->y_label, "Amount ($)");
  EXPECT_EQ(chart->color, "#4C72B0");
  EXPECT_EQ(amount_hover_text(chart->hover_labels.front(), 800), "40 Long Harbour\nStreet\n$800");
}

TEST(CollectionsChart, LabelsFallBackToAccountsTenantsAndItems) {
  // Blank, null and empty properties all count as missing, so the bars are grouped by account
  // instead. The two Rent rows add up to 5 + 4 = 9 and pass Late Fees at 7.
  const auto accounts = collections_chart(
      prepared_frame(R"J([{"property": " ", "account_name": "Rent", "amount_receivable": "5"},
                   {"property": null, "account_name": "Late Fees", "amount_receivable": "7"},
                   {"property": "", "account_name": "Rent", "amount_receivable": "4"}])J"),
      "Top 25% (by balance)");
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->title, "Unpaid Charges by Account - Top 25% (by balance)");
  EXPECT_EQ(accounts->tick_labels, (std::vector<std::string>{"Rent", "Late Fees"}));
  EXPECT_EQ(accounts->values, (std::vector<double>{9, 7}));

  const auto items = collections_chart(prepared_frame(R"J([{"total": "3"}, {"total": "x"}, {"total": "8"}])J"), "All");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->x_label, "Record");
  // Rows without any name are numbered after those without an amount are dropped: 3 is Item 1 and
  // 8 is Item 2, although 8 stands third in the report. The bars are then sorted by amount, so
  // Item 2 leads.
  EXPECT_EQ(items->tick_labels, (std::vector<std::string>{"Item 2", "Item 1"}));

  // No chart is returned either when the amount column holds nothing readable or when there is no
  // amount column; callers must test the result before using it.
  EXPECT_FALSE(collections_chart(prepared_frame(R"J([{"property": "A", "total": "n/a"}])J"), "All"));
  EXPECT_FALSE(collections_chart(prepared_frame(R"J([{"property": "A", "note": "x"}])J"), "All"));
}

TEST(CollectionsDates, AsOfIsTheLastDayOfThePreviousMonth) {
  using namespace std::chrono;
  EXPECT_EQ(_default_collections_as_of(year{2025} / March / day{1}), year{2025} / February / day{28});
  // From January the date goes back into the previous year, and the day of the month given has no
  // influence on the result.
  EXPECT_EQ(_default_collections_as_of(year{2025} / January / day{31}), year{2024} / December / day{31});
  // A blank choice is named All, so labels and titles built from it are not left with a gap.
  EXPECT_EQ(collections_segment_label("  "), "All");
  EXPECT_EQ(collections_blank_title(2025), "Unpaid Charges - 2025");
}

}  // namespace
}  // namespace corvane
