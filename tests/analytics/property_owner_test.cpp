/*
 * Checks how income and expense registers become one NOI row per unit, and how those rows become
 * the owner's table, chart and headline. perdoor_noi_frame sums the registers by unit_id and
 * labels the units from the directory; perdoor_noi_view then applies the property selection, the
 * view filter and the sort to that held frame. Most view tests build the held frame directly with
 * doors(), while the last one runs the path from registers to view. Units are matched by
 * whole-number id, and amounts may arrive as numbers or as formatted text.
 */
#include "analytics/property_owner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Parses a register or directory written as JSON text; malformed text throws and fails the test.
ReportFrame rows(const char* json_text) { return ReportFrame::from_json_rows(Json::parse(json_text)); }

// Unit directory: two units of Oak Court, one of Elm House without a unit
// name, one unit without income or expenses.
const char* kDirectory = R"J([
  {"unit_id": 1, "property_id": 10, "unit": "101", "property_name": " Oak Court ", "property": "Oak Court - 1 Main St"},
  {"unit_id": 2, "property_id": 10, "unit": 102, "property_name": "Oak Court", "property": "Oak Court - 1 Main St"},
  {"unit_id": 3, "property_id": "20", "unit": null, "property_name": "Elm House", "property": "Elm House"},
  {"unit_id": 4, "property_id": 20, "unit": "B", "property_name": "Elm House", "property": "Elm House"}
])J";

// Income only for unit 2, income and expenses for unit 1, expenses only for
// unit 3, a property-level bill without unit, and unit 9, which the
// directory no longer lists.
const char* kIncome = R"J([
  {"unit_id": 1, "receipt_amount": "1,200.00"},
  {"unit_id": "1", "receipt_amount": "$300"},
  {"unit_id": 2, "receipt_amount": 950},
  {"unit_id": "abc", "receipt_amount": "5,000.00"},
  {"unit_id": null, "receipt_amount": "7,000.00"},
  {"unit_id": 2.5, "receipt_amount": "9,000.00"}
])J";
// The bills with a null or absent unit_id count for no door. For unit 9, parentheses mean a
// negative amount and "n/a" adds nothing, so its expenses come to -75.
const char* kExpenses = R"J([
  {"unit_id": 1, "amount": "1,000.50"},
  {"unit_id": 3, "amount": "200.00"},
  {"unit_id": null, "amount": "5,000.00"},
  {"amount": "4,000.00"},
  {"unit_id": 9, "amount": "(75.00)"},
  {"unit_id": 9, "amount": "n/a"}
])J";

// One expected row of the frame. property_id is empty when the directory does not know the unit.
struct DoorRow {
  std::int64_t unit_id;
  double income, expenses, noi;
  std::optional<std::int64_t> property_id;
  std::string unit_label;
  std::string property_name;
};

TEST(PerDoorNoiFrame, IncomeAndExpensesPerUnitOfTheDirectory) {
  const ReportFrame f = perdoor_noi_frame(rows(kDirectory), rows(kIncome), rows(kExpenses));
  // Comparing the whole list fixes the order of the columns as well as their names.
  EXPECT_EQ(f.columns(), (std::vector<std::string>{"unit_id", "income", "expenses", "noi", "property_id", "unit",
                                                   "property", "unit_label", "property_name", "property_label"}));
  // Unit 1 earns 1,200 + 300 because the ids 1 and "1" are the same unit, and 1,500 - 1,000.50
  // leaves 499.50. Receipts under "abc", null and 2.5 belong to no unit. Unit 4 has neither income
  // nor expenses and gets no row.
  const std::vector<DoorRow> expected = {
      {1, 1500.0, 1000.5, 499.5, 10, "Oak Court \xE2\x80\x94 101", "Oak Court"},
      {2, 950.0, 0.0, 950.0, 10, "Oak Court \xE2\x80\x94 102", "Oak Court"},  // income only
      {3, 0.0, 200.0, -200.0, 20, "Elm House", "Elm House"},                  // expenses only, no unit name
      {9, 0.0, -75.0, 75.0, std::nullopt, "", ""},                            // not in the directory
  };
  // Asserted so that the loop below cannot read past the frame's rows.
  ASSERT_EQ(f.rows(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const DoorRow& e = expected[i];
    EXPECT_EQ(f.col("unit_id").integer(i), e.unit_id);
    EXPECT_DOUBLE_EQ(f.col("income").number(i), e.income);
    EXPECT_DOUBLE_EQ(f.col("expenses").number(i), e.expenses);
    EXPECT_DOUBLE_EQ(f.col("noi").number(i), e.noi);
    EXPECT_EQ(f.col("property_id").integer(i), e.property_id);
    EXPECT_EQ(f.col("unit_label").text_of(i), e.unit_label);
    EXPECT_EQ(f.col("property_name").text_of(i), e.property_name);
    EXPECT_EQ(f.col("property_label").text_of(i), e.property_name);
  }
  // The unit missing from the directory has neither unit nor property.
  EXPECT_TRUE(f.col("unit").is_missing(3));
  // Missing is not the same as empty: these two cells hold no value, while the label columns of
  // this row hold empty text.
  EXPECT_TRUE(f.col("property").is_missing(3));
  // The property column keeps the directory's blanks; the trimmed form is in property_name and
  // property_label.
  EXPECT_EQ(f.col("property").text_of(0), " Oak Court ");  // property_name wins over property
}

TEST(PerDoorNoiFrame, WithoutDirectoryLabelsTheUnitIdIsTheLabel) {
  // The second directory has rows but no unit_id, so it cannot be matched to units and has to
  // behave like an empty one.
  for (const char* directory : {"[]", R"J([{"property_id": 10, "unit": "101"}])J"}) {
    SCOPED_TRACE(directory);
    const ReportFrame f = perdoor_noi_frame(rows(directory), rows(kIncome), rows(kExpenses));
    // Units 1, 2, 3 and 9 have amounts, and they appear without a directory too.
    ASSERT_EQ(f.rows(), 4u);
    EXPECT_EQ(f.col("unit_label").text_of(0), "1");
    EXPECT_EQ(f.col("unit_label").text_of(3), "9");
    EXPECT_TRUE(f.col("property_id").is_missing(0));
    EXPECT_EQ(f.col("property_name").text_of(0), "");
  }
}

TEST(PerDoorNoiFrame, ADirectoryListingAUnitTwiceStillGivesOneDoor) {
  const ReportFrame dir = rows(R"J([
    {"unit_id": 1, "property_id": 10, "unit": "101", "property_name": "Oak Court"},
    {"unit_id": 1, "property_id": 10, "unit": "101A", "property_name": "Oak Court"}])J");
  const ReportFrame f = perdoor_noi_frame(dir, rows(kIncome), rows("[]"));
  ASSERT_EQ(f.rows(), 2u);  // units 1 and 2
  // Matching both directory entries would double the row and its income. One match is kept, and
  // the first entry, 101, supplies the label.
  EXPECT_DOUBLE_EQ(f.col("income").number(0), 1500.0);
  EXPECT_EQ(f.col("unit_label").text_of(0), "Oak Court \xE2\x80\x94 101");
}

TEST(PerDoorNoiFrame, RegistersWithoutUnitIdOrRowsAddNothing) {
  const ReportFrame f =
      perdoor_noi_frame(rows(kDirectory), rows(R"J([{"receipt_amount": "10"}])J"), rows("[]"));
  // A register without unit_id adds no doors, but the frame still has its columns, so a view can
  // read it without a special case.
  EXPECT_EQ(f.rows(), 0u);
  EXPECT_TRUE(f.has("unit_label"));
}

// A register and the amount column expected from it. income picks which list of preferred names
// applies, and an empty column means that no candidate was found.
struct AmountCase {
  const char* name;
  const char* register_rows;
  bool income;
  std::optional<std::string> column;
};

class AmountColumnChoice : public ::testing::TestWithParam<AmountCase> {};

// Runs once for each AmountCase listed below, with the register parsed afresh.
TEST_P(AmountColumnChoice, PicksTheRegistersAmounts) {
  const AmountCase& c = GetParam();
  EXPECT_EQ(register_amount_column(rows(c.register_rows), c.income ? kIncomeAmountColumns : kExpenseAmountColumns),
            c.column);
}

// In the other-name case, 5,000 outweighs the receipt_id of 7. In the negative case credit sums to
// -9,001, and its magnitude beats the 100 of debit. GoogleTest builds test names from the name
// field, so the names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Registers, AmountColumnChoice,
    ::testing::Values(
        // The first name of the list that exists, wherever it stands.
        AmountCase{"IncomeListOrder", R"J([{"unit_id": 1, "amount": "5", "receipt_amount": "1"}])J", true,
                   "receipt_amount"},
        AmountCase{"ExpenseListOrder", R"J([{"unit_id": 1, "bill_amount": "5", "check_amount": "1"}])J", false,
                   "check_amount"},
        // Another name: the column with the largest absolute sum of amounts.
        AmountCase{"OtherName", R"J([{"unit_id": 1, "receipt_id": 7, "value_usd": "$5,000.00", "memo": "rent"}])J",
                   true, "value_usd"},
        AmountCase{"NegativeSumCountsByMagnitude",
                   R"J([{"unit_id": 1, "credit": "(9,000.00)", "debit": "100"}, {"unit_id": 2, "credit": "-1"}])J",
                   false, "credit"},
        AmountCase{"TieGoesToTheGreaterName", R"J([{"unit_id": 1, "a_total": "10", "b_total": "$10"}])J", true,
                   "b_total"},
        AmountCase{"OnlyUnitId", R"J([{"unit_id": 1}])J", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PerDoorNoiFrame, AnotherAmountColumnIsSummedPerUnit) {
  // Neither register uses a preferred name, so value_usd and cost are picked by size over the id
  // columns. 2,000 - 500 gives 1,500 for unit 1.
  const ReportFrame f = perdoor_noi_frame(
      rows(kDirectory), rows(R"J([{"unit_id": 1, "receipt_id": 3, "value_usd": "$2,000"},
                              {"unit_id": 1, "receipt_id": 4, "value_usd": "(500)"}])J"),
      rows(R"J([{"unit_id": 1, "bill_id": 1, "cost": "250"}])J"));
  ASSERT_EQ(f.rows(), 1u);
  EXPECT_DOUBLE_EQ(f.col("income").number(0), 1500.0);
  EXPECT_DOUBLE_EQ(f.col("expenses").number(0), 250.0);
}

TEST(PerDoorNoiFrame, MoneyInEveryTextForm) {
  const ReportFrame income = rows(R"J([
    {"unit_id": 1, "receipt_amount": "$1,234.56"},
    {"unit_id": 1, "receipt_amount": "(123.45)"},
    {"unit_id": 1, "receipt_amount": "($100.00)"},
    {"unit_id": 1, "receipt_amount": "-$1,000"},
    {"unit_id": 1, "receipt_amount": "1e3"},
    {"unit_id": 1, "receipt_amount": " 12.5 "},
    {"unit_id": 1, "receipt_amount": 7},
    {"unit_id": 1, "receipt_amount": "n/a"},
    {"unit_id": 1, "receipt_amount": ""},
    {"unit_id": 1, "receipt_amount": null}])J");
  const ReportFrame f = perdoor_noi_frame(rows(kDirectory), income, rows("[]"));
  ASSERT_EQ(f.rows(), 1u);
  // The readable amounts sum to 1,030.61, and the last three rows add nothing. The tolerance
  // allows for rounding that depends on the order of addition.
  EXPECT_NEAR(f.col("income").number(0), 1234.56 - 123.45 - 100 - 1000 + 1000 + 12.5 + 7, 1e-9);
}

TEST(PerDoorUnitLabel, PartsTrimmedAndMissingPartsLeftOut) {
  const std::string dash = "\xE2\x80\x94";
  EXPECT_EQ(perdoor_unit_label("Oak Court", "101"), "Oak Court " + dash + " 101");
  EXPECT_EQ(perdoor_unit_label("  Oak Court ", " 101 "), "Oak Court " + dash + " 101");
  EXPECT_EQ(perdoor_unit_label("", "101"), "101");
  EXPECT_EQ(perdoor_unit_label("Oak Court", ""), "Oak Court");
  EXPECT_EQ(perdoor_unit_label("", ""), "");
  // A dash left at the front goes too, so a label does not open with a separator that joins
  // nothing.
  EXPECT_EQ(perdoor_unit_label(dash + " Oak", ""), "Oak");
}

TEST(OwnerSelectorSource, DistinctPropertiesOfTheDirectory) {
  // Without a directory, or with an empty one, there is no source at all rather than a source with
  // no rows.
  EXPECT_EQ(_owner_property_selector_source(nullptr), std::nullopt);
  const ReportFrame empty = rows("[]");
  EXPECT_EQ(_owner_property_selector_source(&empty), std::nullopt);

  const ReportFrame dir = rows(kDirectory);
  auto src = _owner_property_selector_source(&dir);
  ASSERT_TRUE(src);
  // Four units give two properties: Oak Court differs only by blanks, and Elm House has its id
  // once as the text "20" and once as a number.
  ASSERT_EQ(src->rows(), 2u);
  EXPECT_EQ(src->col("property_id").integer(0), 10);
  EXPECT_EQ(src->col("property_name").text_of(0), "Oak Court");  // trimmed: one candidate
  EXPECT_EQ(src->col("property_label").text_of(1), "Elm House");

  // Without property_name the property column names them; without
  // property_id every candidate has none.
  const ReportFrame bare = rows(R"J([{"unit_id": 1, "property": " Oak "}, {"unit_id": 2, "property": "Oak"},
                                    {"unit_id": 3}])J");
  src = _owner_property_selector_source(&bare);
  ASSERT_TRUE(src);
  // The two spellings of Oak merge into one candidate, and the row without a name stays as a
  // second one.
  ASSERT_EQ(src->rows(), 2u);
  EXPECT_TRUE(src->col("property_id").is_missing(0));
  EXPECT_EQ(src->col("property_name").text_of(0), "Oak");
  EXPECT_EQ(src->col("property_name").text_of(1), "");
}

// Held frames for the view tests: doors with the given NOIs, labels and
// properties.
ReportFrame doors(const std::vector<double>& noi, const std::vector<std::string>& labels = {},
                  const std::vector<std::string>& properties = {}, const std::vector<std::int64_t>& ids = {}) {
  Json rows_json = Json::array();
  for (std::size_t i = 0; i < noi.size(); ++i) {
    Json r = Json::object();
    r["unit_id"] = i + 1;
    // The sign of the NOI decides which side holds the amount, so noi equals income - expenses in
    // each row: 100 gives 100 and 0, -80 gives 0 and 80.
    r["income"] = noi[i] > 0 ? noi[i] : 0.0;
    r["expenses"] = noi[i] > 0 ? 0.0 : -noi[i];
    r["noi"] = noi[i];
    if (i < ids.size()) r["property_id"] = ids[i];
    r["unit_label"] = i < labels.size() ? labels[i] : "Door " + std::to_string(i + 1);
    const std::string p = i < properties.size() ? properties[i] : "";
    r["property"] = p;
    r["property_name"] = p;
    r["property_label"] = p;
    rows_json.push_back(r);
  }
  return ReportFrame::from_json_rows(rows_json);
}

// The closing flag is what keeps the doors. With the default total of 0 they are still shown.
PropertySelectionState all_selected(int total = 0) { return {total, total, {}, {}, {}, true}; }

std::vector<std::string> table_labels(const PerDoorNoiView& v) {
  std::vector<std::string> out;
  for (auto& row : v.table) out.push_back(row.at("unit_label"));
  return out;
}

// One view filter with the doors it is given and the doors it has to keep.
struct ViewCase {
  const char* name;
  std::vector<double> noi;
  const char* view;
  std::vector<double> chart;  // NOIs shown, chart order
};

class OwnerViewFilter : public ::testing::TestWithParam<ViewCase> {};

TEST_P(OwnerViewFilter, KeepsTheDoorsOfTheView) {
  const ViewCase& c = GetParam();
  // The trailing false selects chart mode, in which table and chart follow the same NOI order.
  const PerDoorNoiView v = perdoor_noi_view(doors(c.noi), 2026, all_selected(), c.view, kOwnerDefaultSort, false);
  EXPECT_EQ(v.chart.noi, c.chart);
  EXPECT_EQ(v.table.size(), c.chart.size());
}

// The summary's figure: the average NOI of the doors the view keeps.
TEST(OwnerViewFilter, HeadlineIsTheAverageOfTheDoorsShown) {
  // The filter keeps 100 and 50, so the average is 75; over the five doors it would be 10.
  const PerDoorNoiView top = perdoor_noi_view(doors({0, 100, -80, 50, -20}), 2026, all_selected(), "Top 25% NOI",
                                              kOwnerDefaultSort, false);
  EXPECT_EQ(top.headline, (ViewHeadline{"Average NOI per door, 2026", "$75"}));
  // The NaN is left out of the sum and of the count: (100 - 20) / 2 = 40.
  EXPECT_EQ(perdoor_noi_headline({100, kNaN, -20}, 2025), (ViewHeadline{"Average NOI per door, 2025", "$40"}));
  // Without doors there is no average, so the placeholder appears instead of a misleading $0.
  EXPECT_EQ(perdoor_noi_headline({}, 2026).value, kNoFigureYet);
}

// Values equal to the percentile are kept, which is why 50 and -20 pass. For 10 to 40, position
// 0.75 * 3 = 2.25 gives 30 + 0.25 * 10 = 32.5, and the 25th percentile is 17.5. The negative
// filter takes values below zero, so all-zero doors leave it empty.
INSTANTIATE_TEST_SUITE_P(
    Views, OwnerViewFilter,
    ::testing::Values(
        // Sorted NOIs -80, -20, 0, 50, 100: 75th percentile 50, 25th -20.
        ViewCase{"AllUnits", {0, 100, -80, 50, -20}, "All units", {100, 50, 0, -20, -80}},
        ViewCase{"Top", {0, 100, -80, 50, -20}, "Top 25% NOI", {100, 50}},
        ViewCase{"Bottom", {0, 100, -80, 50, -20}, "Bottom 25% NOI", {-20, -80}},
        ViewCase{"Negative", {0, 100, -80, 50, -20}, "Negative NOI", {-20, -80}},
        ViewCase{"UnknownShowsAll", {0, 100, -80}, "Top 10%", {100, 0, -80}},
        // Linear interpolation: 75th percentile of 10, 20, 30, 40 is 32.5.
        ViewCase{"TopInterpolated", {10, 20, 30, 40}, "Top 25% NOI", {40}},
        ViewCase{"BottomInterpolated", {10, 20, 30, 40}, "Bottom 25% NOI", {10}},
        // All zero: the quarter filters show every door.
        ViewCase{"AllZeroTop", {0, 0, 0}, "Top 25% NOI", {0, 0, 0}},
        ViewCase{"AllZeroBottom", {0, 0, 0}, "Bottom 25% NOI", {0, 0, 0}},
        ViewCase{"AllZeroNegative", {0, 0, 0}, "Negative NOI", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnerNoiSort, TableOrderFollowsTheSortChartStaysNoiDescending) {
  // Units 2 and 3 tie at 30 with their labels in reverse order, and Oak appears in two letter
  // cases, so both tie rules are put to the test.
  const ReportFrame held = doors({10, 30, 30, -5, 20}, {"Oak \xE2\x80\x94 2", "Elm \xE2\x80\x94 9", "Elm \xE2\x80\x94 1",
                                                        "oak \xE2\x80\x94 1", "Ash \xE2\x80\x94 3"},
                                 {"Oak", "Elm", "Elm", "oak", "Ash"});
  // In the table, equal NOIs are ordered by label, ascending or descending alike. An unknown sort
  // behaves like NOI descending. Under Property, "Oak" precedes "oak" because the labels compare
  // with capitals first, although the properties count as equal.
  struct Case {
    const char* sort;
    bool table_mode;
    std::vector<std::string> table;
  } cases[] = {
      {"NOI (Descending)", true, {"Elm \xE2\x80\x94 1", "Elm \xE2\x80\x94 9", "Ash \xE2\x80\x94 3", "Oak \xE2\x80\x94 2",
                                  "oak \xE2\x80\x94 1"}},
      {"NOI (Ascending)", true, {"oak \xE2\x80\x94 1", "Oak \xE2\x80\x94 2", "Ash \xE2\x80\x94 3", "Elm \xE2\x80\x94 1",
                                 "Elm \xE2\x80\x94 9"}},
      // Same property (any letter case): by unit label.
      {"Property", true, {"Ash \xE2\x80\x94 3", "Elm \xE2\x80\x94 1", "Elm \xE2\x80\x94 9", "Oak \xE2\x80\x94 2",
                          "oak \xE2\x80\x94 1"}},
      {"Something else", true, {"Elm \xE2\x80\x94 1", "Elm \xE2\x80\x94 9", "Ash \xE2\x80\x94 3", "Oak \xE2\x80\x94 2",
                                "oak \xE2\x80\x94 1"}},
      // Chart mode: the table is in NOI order whatever the sort says.
      {"Property", false, {"Elm \xE2\x80\x94 1", "Elm \xE2\x80\x94 9", "Ash \xE2\x80\x94 3", "Oak \xE2\x80\x94 2",
                           "oak \xE2\x80\x94 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sort) + (c.table_mode ? " table" : " chart"));
    const PerDoorNoiView v = perdoor_noi_view(held, 2026, all_selected(), "All units", c.sort, c.table_mode);
    EXPECT_EQ(table_labels(v), c.table);
    // Ties keep the held order in the chart (unit 2 before unit 3).
    EXPECT_EQ(v.chart.labels, (std::vector<std::string>{"Elm \xE2\x80\x94 9", "Elm \xE2\x80\x94 1", "Ash \xE2\x80\x94 3",
                                                        "Oak \xE2\x80\x94 2", "oak \xE2\x80\x94 1"}));
  }
  // The sort itself renumbers its rows from 0.
  const ReportFrame sorted = _apply_owner_noi_sort(held, "Property");
  // Ash, the fifth door held, is now row 0, so reading by index follows the sorted order.
  EXPECT_EQ(sorted.col("unit_id").integer(0), 5);
}

TEST(OwnerNoiView, TableCellsAndChartTexts) {
  // 1,234.5 rounds to the even 1,234. The second door's -0.4 becomes an expense of 0.4.
  const PerDoorNoiView v = perdoor_noi_view(doors({1234.5, -0.4}, {"Oak \xE2\x80\x94 1", ""}), 2026, all_selected(),
                                            "All units", kOwnerDefaultSort, true);
  ASSERT_EQ(v.table.size(), 2u);
  EXPECT_EQ(v.table[0], (TableRow{{"unit_label", "Oak \xE2\x80\x94 1"},
                                  {"income", "$1,234"},
                                  {"expenses", "$0"},
                                  {"noi", "$1,234"}}));
  // The amount rounds to zero but keeps its minus sign, so a small loss still differs from a true
  // zero.
  EXPECT_EQ(v.table[1].at("noi"), "-$0");
  EXPECT_EQ(v.table[1].at("expenses"), "$0");
  EXPECT_EQ(v.chart.title, "NOI per Door - 2026");
  EXPECT_EQ(v.chart.x_label, "Door (Property \xE2\x80\x94 Unit)");
  EXPECT_EQ(v.chart.y_label, "NOI ($)");
  EXPECT_EQ(perdoor_hover_text(v.chart.labels[0], v.chart.noi[0]), "Oak \xE2\x80\x94 1\n$1,234");
  // A door without a label shows just its amount, with no empty first line.
  EXPECT_EQ(perdoor_hover_text(v.chart.labels[1], v.chart.noi[1]), "-$0");
  EXPECT_EQ(perdoor_csv_name(2026), "perdoor_noi_2026.csv");
  EXPECT_EQ(perdoor_png_name(2026), "perdoor_noi_2026.png");
}

TEST(OwnerNoiView, TickLabelsThinnedAboveFortyDoors) {
  // The step is the door count / 40 rounded down, at least 1: 41 doors keep step 1, 80 and 81 use
  // 2, and 120 use 3. For 81 that keeps the even positions 0 to 80, or 41 labels.
  struct Case {
    std::size_t doors;
    std::size_t shown;
    std::size_t step;
  } cases[] = {{40, 40, 1}, {41, 41, 1}, {80, 40, 2}, {81, 41, 2}, {120, 40, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doors);
    std::vector<double> noi(c.doors);
    // Falling values keep the chart in the order held, so position i is the same door before and
    // after sorting.
    for (std::size_t i = 0; i < c.doors; ++i) noi[i] = static_cast<double>(c.doors - i);  // already descending
    const PerDoorNoiView v = perdoor_noi_view(doors(noi), 2026, all_selected(), "All units", kOwnerDefaultSort, false);
    ASSERT_EQ(v.chart.tick_labels.size(), c.doors);
    ASSERT_EQ(v.chart.labels.size(), c.doors);  // every bar keeps its hover label
    std::size_t shown = 0;
    for (std::size_t i = 0; i < c.doors; ++i) {
      // Thinning blanks a tick label and does not remove it, so labels and bars stay paired by
      // position.
      EXPECT_EQ(v.chart.tick_labels[i].empty(), i % c.step != 0) << i;
      if (!v.chart.tick_labels[i].empty()) {
        ++shown;
        EXPECT_EQ(v.chart.tick_labels[i], v.chart.labels[i]);
      }
      EXPECT_FALSE(v.chart.labels[i].empty());
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(OwnerNoiView, PropertySelection) {
  // Doors of property 10 (two), property 20, and one without id named Oak House.
  const ReportFrame held = doors({100, 50, 30, 10}, {"A", "B", "C", "D"}, {"Maple", "Maple", "Birch", " Oak House "},
                                 {10, 10, 20});
  // In a selection the first two numbers are the properties offered and selected, followed by the
  // keys, ids and names, then the flag for all. Title and status differ in source: the title
  // reacts to doors left over, the status to the counts.
  struct Case {
    const char* name;
    PropertySelectionState selection;
    std::vector<std::string> shown;
    std::string title;
    std::string status;
  } cases[] = {
      {"all", {3, 3, {}, {}, {}, true}, {"A", "B", "C", "D"}, "NOI per Door - 2026", "Showing all properties."},
      {"nothing offered", {0, 0, {}, {}, {}, true}, {"A", "B", "C", "D"}, "NOI per Door - 2026",
       "No properties available for selection."},
      {"one id", {3, 1, {"id::10"}, {10}, {}, false}, {"A", "B"}, "NOI per Door - 2026", "Showing 1 of 3 properties."},
      {"by name", {3, 1, {"name::oak house"}, {}, {"Oak House"}, false}, {"D"}, "NOI per Door - 2026",
       "Showing 1 of 3 properties."},
      // Names match exactly, letter case included.
      {"name in other case", {3, 1, {"name::oak house"}, {}, {"oak house"}, false}, {},
       "NOI per Door - 2026 (no matching units)", "Showing 1 of 3 properties."},
      {"none", {3, 0, {}, {}, {}, false}, {}, "NOI per Door - 2026 (no matching units)", "No properties selected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PerDoorNoiView v = perdoor_noi_view(held, 2026, c.selection, "All units", kOwnerDefaultSort, false);
    EXPECT_EQ(table_labels(v), c.shown);
    EXPECT_EQ(v.chart.labels, c.shown);
    EXPECT_EQ(v.chart.title, c.title);
    EXPECT_EQ(owner_selection_status(c.selection), c.status);
    // An empty result has neither bars nor ticks, and the title alone carries the reason.
    if (c.shown.empty()) {
      EXPECT_FALSE(v.chart.has_bars());
      EXPECT_TRUE(v.chart.tick_labels.empty());
    }
  }
}

TEST(OwnerNoiView, FromRegistersToView) {
  // Unit with expenses only shows under Negative NOI.
  const ReportFrame held = perdoor_noi_frame(rows(kDirectory), rows(kIncome), rows(kExpenses));
  const PerDoorNoiView v = perdoor_noi_view(held, 2026, all_selected(2), "Negative NOI", kOwnerDefaultSort, true);
  EXPECT_EQ(table_labels(v), (std::vector<std::string>{"Elm House"}));
  EXPECT_EQ(v.table[0].at("noi"), "-$200");
}

}  // namespace
}  // namespace corvane
