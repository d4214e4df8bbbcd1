// Workbooks as a spreadsheet program reads them back: sheet names, typed
// cells with their number formats, the frozen and filtered heading row,
// grouped child rows, native charts of the sheet's own cells, the contents
// sheet's links, and failed writes that leave nothing behind.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/workbook_writer.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

WorkbookCell num(double v) { return WorkbookCell::number(v); }
WorkbookCell txt(std::string t) { return WorkbookCell::text(std::move(t)); }
// The "/" operators build a calendar date without checking it, so callers have to name a day that
// exists.
WorkbookCell day(int y, unsigned m, unsigned d) { return WorkbookCell::date(year{y} / month{m} / d); }

// Two sections parted by the semicolon: the first for positive numbers and zero, the second for
// negative ones, with the minus ahead of the dollar sign. The stored -98766 thus shows as
// -$98,766.
const std::string kMoneyFormat = "\"$\"#,##0;-\"$\"#,##0";

// Gives a test a folder of its own, writes workbooks there and reads them back from disk, so the
// checks concern the finished file and not the writer's state. Listing the folder shows whether a
// write left anything beside the workbook.
class Workbook : public ::testing::Test {
 protected:
  // Only joins the names. The result may lie in a folder that does not exist, which the failure
  // cases use.
  std::string path(const std::string& name) const { return (fs::path(dir_.path().toStdString()) / name).string(); }

  // Every file and folder under the test's folder, as relative paths.
  std::set<std::string> entries() const {
    // A set, so two listings can be compared whatever order the file system returns. The walk goes
    // into subfolders, so a stray file is noticed there too.
    std::set<std::string> out;
    const fs::path root = dir_.path().toStdString();
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
  }

  xlsx::Book write_and_read(const WorkbookTable& table) {
    // The same name on each call, so a second call within a test replaces the first workbook.
    const std::string file = path("view.xlsx");
    write_view_workbook(file, table);
    return xlsx::read(file);
  }

  // Deleted with its contents when the fixture is destroyed. Each test has a new fixture and so
  // begins with an empty folder.
  QTemporaryDir dir_;
};

// One column and no rows, enough for tests that look only at sheet names or at which workbook is
// on disk.
WorkbookTable named_table(std::string name) {
  WorkbookTable t;
  t.name = std::move(name);
  t.columns = {{"Property", ValueKind::Text}};
  return t;
}

// A table of every kind of value, with the values the window would round.
WorkbookTable typed_table() {
  WorkbookTable t;
  t.name = "Leasing Time";
  // The columns become A to H in this order, and the headings take sheet row 1, so rows[0] is row
  // 2. The cell references in the tests below rest on this; a column put in the middle would shift
  // them.
  t.columns = {{"Property", ValueKind::Text}, {"Approved", ValueKind::Date},   {"Income", ValueKind::Money},
               {"Occupancy", ValueKind::Percent}, {"Doors", ValueKind::Count}, {"Days", ValueKind::Decimal},
               {"Month", ValueKind::Month}, {"Owner's Doors", ValueKind::GroupedCount}};
  // A row is its cells followed by its child rows, none here. The last row mixes blank cells with
  // a NaN, so the test can check that neither turns into a number.
  t.rows = {
      {{txt("Cedar Square"), day(2026, 1, 31), num(2440.4), num(94.59), num(12), num(8.44), day(2026, 11, 17),
        num(1000)},
       {}},
      {{txt("Oak Court\nUnit 4"), day(2026, 11, 20), num(-98765.6), num(100.0), num(2026), num(0.25),
        day(2026, 12, 1), num(1234567.4)},
       {}},
      {{txt("Maple"), WorkbookCell(), num(2.5), num(std::nan("")), WorkbookCell(), num(37), WorkbookCell(), num(12)},
       {}},
  };
  return t;
}

// Spreadsheet sheet names hold at most 31 characters and must differ by more than case, even for
// letters such as Ä and ä. A number added to a repeated name counts towards the limit: the second
// name of 40 x is cut to 27, so that " (2)" brings it to 31. Characters not allowed in a name
// become blanks, and runs of blanks shrink to one. "HISTORY" gets a number although no other sheet
// has that name, so it is treated as taken.
TEST_F(Workbook, SheetNamesAreCutCleanedAndUniqueIgnoringCase) {
  struct Case {
    std::vector<std::string> wanted;
    std::vector<std::string> sheets;  // after "Contents"
  };
  const Case cases[] = {
      {{"Monthly Occupancy"}, {"Monthly Occupancy"}},
      {{"Management NOI per Door 5-Year Summary"}, {"Management NOI per Door 5-Year"}},
      {{"Cash Flow: 2025/12 [draft]*?\\"}, {"Cash Flow 2025 12 draft"}},
      {{"NOI", "noi", "Noi"}, {"NOI", "noi (2)", "Noi (3)"}},
      {{"\xC3\x84rger", "\xC3\xA4rger"}, {"\xC3\x84rger", "\xC3\xA4rger (2)"}},
      {{std::string(40, 'x'), std::string(40, 'x')}, {std::string(31, 'x'), std::string(27, 'x') + " (2)"}},
      {{"contents", "HISTORY"}, {"contents (2)", "HISTORY (2)"}},
      {{"", "???", "'Quoted'"}, {"Sheet", "Sheet (2)", "Quoted"}},
      // The last character takes two UTF-16 units: it would be the 32nd.
      {{std::string(30, 'a') + "\xF0\x9F\x93\x88"}, {std::string(30, 'a')}},
  };
  for (const Case& c : cases) {
    std::vector<WorkbookTable> tables;
    for (const auto& name : c.wanted) tables.push_back(named_table(name));
    const std::string file = path("names.xlsx");
    write_report_workbook(file, tables);
    // The report writer adds its contents sheet first, which is also why a table named "contents"
    // has to give way.
    std::vector<std::string> expected{"Contents"};
    expected.insert(expected.end(), c.sheets.begin(), c.sheets.end());
    EXPECT_EQ(xlsx::read(file).sheet_names(), expected) << c.wanted.front();
  }
}

// The cells hold the rounded value the window shows, not the table's exact one. An occupancy of
// 94.59 becomes 94.6 percent and is stored as the fraction 0.946. Halves go to the even neighbour,
// so 2.5 dollars is stored as 2 and 0.25 days as 0.2.
TEST_F(Workbook, CellsCarryTheirTypeAndReadAsTheWindowShowsThem) {
  const xlsx::Book book = write_and_read(typed_table());
  ASSERT_EQ(book.sheet_names(), std::vector<std::string>{"Leasing Time"});
  const xlsx::Sheet& sheet = book.sheets.front();

  struct Text {
    const char* ref;
    const char* value;
    bool bold;
  };
  const Text texts[] = {{"A1", "Property", true},
                        {"G1", "Month", true},
                        {"A2", "Cedar Square", false},
                        {"A3", "Oak Court\nUnit 4", false}};
  for (const Text& t : texts) {
    const xlsx::Cell* cell = sheet.cell(t.ref);
    // A cell that is absent from the sheet comes back as null, so the assertion has to stop the
    // test before the pointer is used.
    ASSERT_NE(cell, nullptr) << t.ref;
    EXPECT_TRUE(cell->is_text()) << t.ref;
    EXPECT_EQ(cell->value, t.value) << t.ref;
    EXPECT_EQ(cell->bold, t.bold) << t.ref;
  }

  // Dates are compared as day serials, where 2026-01-01 is 46023. B2 is 30 days later, 46053. G2
  // comes from 17 November but is stored as the first of that month, 304 days after New Year:
  // 46327.
  struct Number {
    const char* ref;
    double value;
    std::string format;
  };
  const Number numbers[] = {
      {"B2", 46053, "yyyy-mm-dd"},      // 2026-01-31 as a date serial
      {"C2", 2440, kMoneyFormat},       // "$2,440"
      {"C3", -98766, kMoneyFormat},     // "-$98,766"
      {"C4", 2, kMoneyFormat},          // "$2": halves to the even neighbour
      {"D2", 0.946, "0.0%"},            // "94.6%"
      {"D3", 1.0, "0.0%"},              // "100.0%"
      {"E2", 12, "0"},                  // "12"
      {"E3", 2026, "0"},                // "2026", not "2,026"
      {"F2", 8.4, "0.0"},               // "8.4"
      {"F3", 0.2, "0.0"},               // "0.2", as the window rounds 0.25
      {"F4", 37, "0.0"},                // "37.0"
      {"G2", 46327, "yyyy-mm"},         // 2026-11, as its first day
      {"H2", 1000, "#,##0"},            // "1,000", as the owner view groups its counts
      {"H3", 1234567, "#,##0"},         // "1,234,567"
      {"H4", 12, "#,##0"},              // "12"
  };
  for (const Number& n : numbers) {
    const xlsx::Cell* cell = sheet.cell(n.ref);
    ASSERT_NE(cell, nullptr) << n.ref;
    ASSERT_TRUE(cell->is_number()) << n.ref << " " << cell->type;
    // The tolerance absorbs the last bits of a fraction such as 0.946, yet is far too small to let
    // the unrounded 0.9459 through.
    EXPECT_NEAR(cell->number(), n.value, 1e-12) << n.ref;
    EXPECT_EQ(cell->number_format, n.format) << n.ref;
    EXPECT_FALSE(cell->bold) << n.ref;
  }

  // Empty cells, and a NaN, are no cells at all (never 0).
  for (const char* ref : {"B4", "D4", "E4", "G4"}) EXPECT_EQ(sheet.cell(ref), nullptr) << ref;
}

TEST_F(Workbook, HeadingRowIsFrozenAndFilteredAndColumnsFitTheirCells) {
  WorkbookTable t = typed_table();
  t.columns.push_back({"Note", ValueKind::Text});
  // Has to follow the push_back, since it takes its size from the columns; back() is then the cell
  // under "Note". The other two rows stay one cell shorter than the table is wide, which the
  // writer must accept.
  t.rows[0].cells.resize(t.columns.size());
  t.rows[0].cells.back() = txt(std::string(200, 'n'));
  const xlsx::Book book = write_and_read(t);
  const xlsx::Sheet& sheet = book.sheets.front();

  // A2 as the first cell of the scrolling part means that exactly the heading row is frozen. The
  // filter spans nine columns and four rows, the heading and three rows of data.
  EXPECT_EQ(sheet.frozen_top_left, "A2");
  EXPECT_EQ(sheet.autofilter, "A1:I4");
  // Each column at least as wide as its longest shown line, a long text
  // column held to a readable width.
  const std::pair<int, std::size_t> widest[] = {
      {1, std::string("Cedar Square").size()}, {2, std::string("2026-11-20").size()},
      {3, std::string("-$98,766").size()},     {4, std::string("Occupancy").size()},
      {8, std::string("1,234,567").size()}};
  // Widths are keyed by column number from 1. The lower bound is the text as shown, nine
  // characters for -$98,766. For a cell with a line break the longest line counts, so "Oak Court"
  // and "Unit 4" do not add up. The upper bound keeps a column from passing just by being very
  // wide.
  for (const auto& [column, chars] : widest) {
    ASSERT_TRUE(sheet.column_widths.count(column)) << column;
    EXPECT_GE(sheet.column_widths.at(column), static_cast<double>(chars)) << column;
    EXPECT_LE(sheet.column_widths.at(column), 20.0) << column;
  }
  // Stored widths include the cell's padding (under one character).
  EXPECT_NEAR(sheet.column_widths.at(9), 60.0, 1.0);
}

// Child rows follow their parent at once on the sheet: Ava Holdings is row 2, her two properties
// are rows 3 and 4, and Ben Trust moves down to row 5.
TEST_F(Workbook, ChildRowsAreGroupedFoldedUnderTheirRow) {
  WorkbookTable t;
  t.name = "Owner's NOI";
  t.columns = {{"Owner", ValueKind::Text}, {"NOI", ValueKind::Money}};
  t.rows = {{{txt("Ava Holdings"), num(5000)}, {{txt("Cedar Square"), num(3000)}, {txt("Oak Court"), num(2000)}}},
            {{txt("Ben Trust"), num(1000)}, {}}};
  // After the titles come the category column, the value columns and the optional split column,
  // given as positions in the table's columns counted from 0.
  t.chart = WorkbookChart{WorkbookChartKind::Bar, "NOI by Owner", "Owner", "NOI", 0, {1}, std::nullopt};
  const xlsx::Book book = write_and_read(t);
  const xlsx::Sheet& sheet = book.sheets.front();

  // The summary row stands above its group, so the mark for a folded group belongs on row 2 and
  // not on the row after the children.
  EXPECT_FALSE(sheet.summary_below);
  // Row 2 is the folded parent at level 0, rows 3 and 4 its hidden children at level 1. Row 5 has
  // no children and, by the size check below, must not appear among the outlined rows.
  const std::map<int, xlsx::Row> rows = {{2, {0, false, true}}, {3, {1, true, false}}, {4, {1, true, false}}};
  ASSERT_EQ(sheet.rows.size(), rows.size());
  for (const auto& [number, row] : rows) {
    ASSERT_TRUE(sheet.rows.count(number)) << number;
    const xlsx::Row& got = sheet.rows.at(number);
    EXPECT_EQ(got.outline_level, row.outline_level) << number;
    EXPECT_EQ(got.hidden, row.hidden) << number;
    EXPECT_EQ(got.collapsed, row.collapsed) << number;
  }
  EXPECT_EQ(sheet.at("A3").value, "Cedar Square");
  EXPECT_NEAR(sheet.at("B4").number(), 2000, 0);
  EXPECT_EQ(sheet.at("A5").value, "Ben Trust");
  EXPECT_EQ(sheet.autofilter, "A1:B5");

  // The chart covers every row; the spreadsheet plots the shown ones.
  ASSERT_EQ(sheet.charts.size(), 1u);
  ASSERT_EQ(sheet.charts[0].series.size(), 1u);
  // An apostrophe in a sheet name is doubled inside the quotes of a reference; a single one would
  // end the name early.
  EXPECT_EQ(sheet.charts[0].series[0].value_ref, "'Owner''s NOI'!$B$2:$B$5");
  EXPECT_EQ(sheet.charts[0].series[0].category_ref, "'Owner''s NOI'!$A$2:$A$5");
}

// The chart must refer to cells and not carry loose numbers, so the test checks the references for
// the series name, its values and its categories.
TEST_F(Workbook, ChartOfEachKindIsDrawnFromTheSheetsCells) {
  struct Case {
    WorkbookChartKind kind;
    std::vector<std::size_t> series;
    const char* plot;
    const char* bar_dir;
  };
  // Bar and GroupedBar give the same plot element and differ here in their number of series. The
  // direction "col" stands for upright bars and is empty for plots that have no bars.
  const Case cases[] = {
      {WorkbookChartKind::Line, {1}, "lineChart", ""},
      {WorkbookChartKind::Bar, {1}, "barChart", "col"},
      {WorkbookChartKind::GroupedBar, {1, 2}, "barChart", "col"},
      {WorkbookChartKind::Scatter, {2}, "scatterChart", ""},
  };
  // Turns a column position into its sheet letter: position 1 gives "B", so its name is expected
  // at $B$1 and its values at $B$2:$B$4.
  const char* columns[] = {"A", "B", "C"};
  for (const Case& c : cases) {
    WorkbookTable t;
    t.name = "Lease Times";
    t.columns = {{"Approved", ValueKind::Date}, {"Income", ValueKind::Money}, {"Days", ValueKind::Decimal}};
    t.rows = {{{day(2026, 1, 5), num(1200), num(12.5)}, {}},
              {{day(2026, 2, 9), num(900), num(30)}, {}},
              {{day(2026, 3, 2), num(1500), num(4.2)}, {}}};
    t.chart = WorkbookChart{c.kind, "Days to Move-In", "Approved", "Days", 0, c.series, std::nullopt};
    const xlsx::Book book = write_and_read(t);
    const xlsx::Sheet& sheet = book.sheets.front();

    ASSERT_EQ(sheet.charts.size(), 1u) << c.plot;
    const xlsx::Chart& chart = sheet.charts[0];
    EXPECT_EQ(chart.kind, c.plot);
    EXPECT_EQ(chart.bar_dir, c.bar_dir) << c.plot;
    // For a kind other than a bar chart the grouping is compared with itself, so "clustered" is
    // demanded of bar charts alone.
    EXPECT_EQ(chart.grouping, chart.kind == "barChart" ? "clustered" : chart.grouping) << c.plot;
    EXPECT_EQ(chart.title, "Days to Move-In") << c.plot;
    EXPECT_EQ(chart.x_title, "Approved") << c.plot;
    EXPECT_EQ(chart.y_title, "Days") << c.plot;
    ASSERT_EQ(chart.series.size(), c.series.size()) << c.plot;
    for (std::size_t i = 0; i < c.series.size(); ++i) {
      const std::string col = columns[c.series[i]];
      EXPECT_EQ(chart.series[i].name_ref, "'Lease Times'!$" + col + "$1") << c.plot;
      EXPECT_EQ(chart.series[i].value_ref, "'Lease Times'!$" + col + "$2:$" + col + "$4") << c.plot;
      EXPECT_EQ(chart.series[i].category_ref, "'Lease Times'!$A$2:$A$4") << c.plot;
    }
  }
}

// Series here are cut by rows, not by columns. Each one refers to a single unbroken range, so the
// rows of one year have to stand together, as the nested loops below lay them out.
TEST_F(Workbook, SplitColumnMakesOneSeriesPerRunOfRows) {
  WorkbookTable t;
  t.name = "5-Year Monthly Occupancy";
  t.columns = {{"Year", ValueKind::Count}, {"Month", ValueKind::Count}, {"Occupancy", ValueKind::Percent}};
  for (int y : {2025, 2026})
    for (int m = 1; m <= 3; ++m) t.rows.push_back({{num(y), num(m), num(90.0 + m)}, {}});
  // The last value names the split column, the year at position 0. The rows for 2025 are sheet
  // rows 2 to 4 and those for 2026 rows 5 to 7.
  t.chart = WorkbookChart{WorkbookChartKind::Line, "Occupancy", "Month", "Occupancy", 1, {2}, 0};
  const xlsx::Book book = write_and_read(t);
  const xlsx::Sheet& sheet = book.sheets.front();

  ASSERT_EQ(sheet.charts.size(), 1u);
  const auto& series = sheet.charts[0].series;
  ASSERT_EQ(series.size(), 2u);
  const std::string s = "'5-Year Monthly Occupancy'!";
  // The name comes from the split column in the first row of the run, not from the heading, so the
  // legend can tell the years apart.
  EXPECT_EQ(series[0].name_ref, s + "$A$2");
  EXPECT_EQ(series[0].value_ref, s + "$C$2:$C$4");
  EXPECT_EQ(series[0].category_ref, s + "$B$2:$B$4");
  EXPECT_EQ(series[1].name_ref, s + "$A$5");
  EXPECT_EQ(series[1].value_ref, s + "$C$5:$C$7");
}

// One line per account over the month columns: the headings are the
// categories, each row (not a child row) a series named by its account.
TEST_F(Workbook, SeriesPerRowDrawsEachRowOverTheHeadings) {
  WorkbookTable t;
  t.name = "Cash Flow";
  t.columns = {{"Account", ValueKind::Text}, {"Jan 2026", ValueKind::Money}, {"Feb 2026", ValueKind::Money},
               {"Total", ValueKind::Money}};
  t.rows = {{{txt("Rent"), num(100), num(120), num(220)}, {{txt("Unit 1"), num(50), num(60), num(110)}}},
            {{txt("Repairs"), num(-30), num(-10), num(-40)}, {}}};
  // The final true asks for one series per row. The value columns are then the points along each
  // line, and leaving out position 3 keeps the total from being drawn as if it were another month.
  t.chart = WorkbookChart{WorkbookChartKind::Line, "Cash Flow", "Month", "Amount", 0, {1, 2}, std::nullopt, true};
  const xlsx::Book book = write_and_read(t);
  ASSERT_EQ(book.sheets.front().charts.size(), 1u);
  const auto& series = book.sheets.front().charts[0].series;
  ASSERT_EQ(series.size(), 2u);
  const std::string s = "'Cash Flow'!";
  EXPECT_EQ(series[0].name_ref, s + "$A$2");
  EXPECT_EQ(series[0].value_ref, s + "$B$2:$C$2");
  EXPECT_EQ(series[0].category_ref, s + "$B$1:$C$1");
  // Row 3 is the child "Unit 1" and gets no series, so the second one is read from row 4.
  EXPECT_EQ(series[1].name_ref, s + "$A$4");
  EXPECT_EQ(series[1].value_ref, s + "$B$4:$C$4");

  // Columns that are not side by side make no row of values.
  t.chart->series_columns = {1, 3};
  try {
    write_view_workbook(path("gaps.xlsx"), t);
    ADD_FAILURE() << "a chart over columns with a gap was written";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not side by side"), std::string::npos) << e.what();
  }
  // The refusal has to leave nothing on disk, not even a workbook without its chart.
  EXPECT_FALSE(fs::exists(path("gaps.xlsx")));
}

// A line of one point (this January's one week or month) shows its point;
// longer lines have no markers.
TEST_F(Workbook, ALineOfOnePointShowsItsPoint) {
  struct Case {
    const char* name;
    int rows;
    std::vector<std::size_t> columns;
    bool per_row;
    const char* marker;
  };
  const std::vector<Case> cases = {
      {"one week", 1, {1}, false, "circle"},
      {"three weeks", 3, {1}, false, "none"},
      {"one month of accounts", 2, {1}, true, "circle"},
      {"two months of accounts", 2, {1, 2}, true, "none"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure below, where the messages themselves would not tell the
    // cases apart.
    SCOPED_TRACE(c.name);
    WorkbookTable t;
    t.name = "Weekly";
    t.columns = {{"Week", ValueKind::Count}, {"Jan 2027", ValueKind::Percent}, {"Feb 2027", ValueKind::Percent}};
    for (int r = 0; r < c.rows; ++r) t.rows.push_back({{num(r + 1), num(95.0), num(96.0)}, {}});
    t.chart = WorkbookChart{WorkbookChartKind::Line, "Weekly", "Week", "Occupancy", 0, c.columns, std::nullopt,
                            c.per_row};
    const xlsx::Book book = write_and_read(t);
    ASSERT_EQ(book.sheets.front().charts.size(), 1u);
    const auto& series = book.sheets.front().charts[0].series;
    ASSERT_FALSE(series.empty());
    for (const auto& s : series) EXPECT_EQ(s.marker, c.marker) << s.value_ref;
  }
}

// Three tables cover the combinations that matter: rows with a chart, rows without one, and a
// chart without rows. The long name of the last also shows where the full name is used and where
// the cut one.
TEST_F(Workbook, ReportStartsWithContentsThatLinkEverySheet) {
  WorkbookTable monthly;
  monthly.name = "Monthly Occupancy";
  monthly.columns = {{"Date", ValueKind::Date}, {"Occupancy", ValueKind::Percent}};
  monthly.rows = {{{day(2026, 1, 31), num(94.6)}, {}}, {{day(2026, 2, 28), num(89.2)}, {}},
                  {{day(2026, 3, 31), num(91.9)}, {}}};
  monthly.chart = WorkbookChart{WorkbookChartKind::Line, "Monthly Occupancy", "Month", "Occupancy", 0, {1}, {}};
  WorkbookTable cash;
  cash.name = "Cash Flow";
  cash.columns = {{"Account", ValueKind::Text}, {"Total", ValueKind::Money}};
  cash.rows = {{{txt("4105 - Rent Income"), num(669540)}, {}}, {{txt("6100 - Repairs"), num(-30352)}, {}}};
  WorkbookTable empty = named_table("Management NOI per Door 5-Year Summary");
  // A chart is asked for, but the table has no rows, so there is nothing to plot and the sheet
  // must come out without one.
  empty.chart = WorkbookChart{WorkbookChartKind::Bar, "", "", "", 0, {0}, {}};

  const std::string file = path("report.xlsx");
  write_report_workbook(file, {monthly, cash, empty});
  const xlsx::Book book = xlsx::read(file);
  const std::vector<std::string> names = {"Contents", "Monthly Occupancy", "Cash Flow",
                                          "Management NOI per Door 5-Year"};
  ASSERT_EQ(book.sheet_names(), names);

  const xlsx::Sheet& contents = book.sheets[0];
  EXPECT_TRUE(contents.at("A1").bold);
  // A link must use the sheet's real name, cut to fit, or it would lead nowhere. The label checked
  // below keeps the table's full name, so A4 differs between the two lists.
  const std::map<std::string, std::string> links = {{"A2", "'Monthly Occupancy'!A1"},
                                                     {"A3", "'Cash Flow'!A1"},
                                                     {"A4", "'Management NOI per Door 5-Year'!A1"}};
  EXPECT_EQ(contents.internal_links, links);
  const std::pair<const char*, const char*> labels[] = {
      {"A2", "Monthly Occupancy"}, {"A3", "Cash Flow"}, {"A4", "Management NOI per Door 5-Year Summary"}};
  for (const auto& [ref, label] : labels) EXPECT_EQ(contents.at(ref).value, label) << ref;
  // The second column gives the number of rows in each table. An empty table shows a 0 there; a
  // missing cell would fail, unlike an empty value on a data sheet, which is left out.
  const std::pair<const char*, double> counts[] = {{"B2", 3}, {"B3", 2}, {"B4", 0}};
  for (const auto& [ref, count] : counts) EXPECT_EQ(contents.at(ref).number(), count) << ref;

  // A chart for each table that has one and rows to draw.
  const std::size_t charts[] = {0, 1, 0, 0};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(book.sheets[i].charts.size(), charts[i]) << names[i];
  EXPECT_NEAR(book.sheet("Cash Flow")->at("B3").number(), -30352, 0);
}

TEST_F(Workbook, WritingOverAnEarlierWorkbookReplacesItAndLeavesNothingElse) {
  const std::string file = path("view.xlsx");
  write_view_workbook(file, named_table("First"));
  write_view_workbook(file, named_table("Second"));
  EXPECT_EQ(xlsx::read(file).sheet_names(), std::vector<std::string>{"Second"});
  // The exact set is compared, so a working file left beside the workbook would fail the test even
  // though the workbook is right.
  EXPECT_EQ(entries(), std::set<std::string>{"view.xlsx"});
}

TEST_F(Workbook, FailedWriteLeavesNoFile) {
  { std::ofstream(path("notes.txt")) << "not a folder"; }
  fs::create_directory(path("sub"));
  WorkbookTable bad_chart = typed_table();
  // The typed table has eight columns, positions 0 to 7, so position 9 does not exist. The path in
  // this case is good, so the error must come from the chart.
  bad_chart.chart = WorkbookChart{WorkbookChartKind::Line, "", "", "", 0, {9}, {}};
  struct Case {
    const char* what;
    std::string file;
    WorkbookTable table;
  };
  const Case cases[] = {
      {"a folder that is a file", path("notes.txt/report.xlsx"), typed_table()},
      {"a folder that does not exist", path("missing/report.xlsx"), typed_table()},
      {"a name that is a folder", path("sub"), typed_table()},
      {"a chart of a column the table lacks", path("report.xlsx"), bad_chart},
  };
  // Taken once the file and the folder used as obstacles exist, so later differences can only come
  // from the writes. Comparing after each case shows which one left something behind.
  const std::set<std::string> before = entries();
  for (const Case& c : cases) {
    try {
      write_view_workbook(c.file, c.table);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Cannot write the workbook " + c.file + ": ";
      // With a start position of 0, rfind can match only at the beginning, which makes this a test
      // for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << c.what << ": " << e.what();
      // The message has to go on after the prefix, so that the reader learns a cause and not
      // merely that the write failed.
      EXPECT_GT(std::string(e.what()).size(), prefix.size()) << c.what;
    }
    EXPECT_EQ(entries(), before) << c.what;
  }
}

using testing_support::FileSizeLimit;

// A write can also fail midway, after some output has gone out. The earlier workbook must survive
// that, so it may not be touched until the new one is complete.
TEST_F(Workbook, NoRoomLeavesTheEarlierWorkbookAsItWas) {
  const std::string file = path("report.xlsx");
  write_view_workbook(file, named_table("Earlier"));
  const std::string earlier = testing_support::file_bytes(file);

  WorkbookTable big = typed_table();
  // The 2000 extra rows make a workbook that does not fit into 4096 bytes even when packed. Each
  // has three cells for eight columns, as rows may be shorter than the table.
  for (int i = 0; i < 2000; ++i)
    big.rows.push_back({{txt("Property " + std::to_string(i)), day(2026, 1, 1), num(i * 17.0)}, {}});
  bool failed = false;
  {
    // Lives only in this block. The result is kept in failed and checked afterwards, so the test
    // framework does not have to write a report of its own while the limit holds.
    const FileSizeLimit limit(4096);
    try {
      write_view_workbook(file, big);
    } catch (const std::runtime_error& e) {
      // A failure counts only with the writer's own message for this file, so some other runtime
      // error would leave failed at false.
      failed = std::string(e.what()).rfind("Cannot write the workbook " + file + ": ", 0) == 0;
    }
  }
  EXPECT_TRUE(failed);
  // Compared byte by byte, since a damaged workbook might still open and show the right sheet
  // name.
  EXPECT_EQ(testing_support::file_bytes(file), earlier);
  EXPECT_EQ(entries(), std::set<std::string>{"report.xlsx"});
}

}  // namespace
}  // namespace corvane
