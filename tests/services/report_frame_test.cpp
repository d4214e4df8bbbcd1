/*
 * Checks a table of typed columns from the cell level up to whole-table operations. Most tests
 * parse a small JSON literal into a ReportFrame, apply one operation and compare column names and
 * cell texts with values worked out by hand. Columns come from ColumnBuilder, while FrameBuilder
 * collects pages of JSON text and hands over a frame at finish(). The later tests feed whole reply
 * pages to FrameBuilder, looking at the shape it reports, its agreement with the JSON library and
 * its state after a page that does not parse.
 */
#include "services/report_frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "services/errors.hpp"

namespace corvane {
namespace {

ReportFrame frame(const char* json_rows) { return ReportFrame::from_json_rows(Json::parse(json_rows)); }

// Flattens one column to text so that row order and content are compared in one go. A missing cell
// comes out as "", the same as empty text, so tests that must tell the two apart ask is_missing
// instead.
std::vector<std::string> texts(const ReportFrame& f, const std::string& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.rows(); ++i) out.push_back(f.col(c).text_of(i));
  return out;
}

TEST(ReportFrameFromRows, ColumnsAreTheUnionInOrderOfFirstAppearance) {
  // Columns follow first sight across rows: b and a from row 0, c from row 1, d from row 2. The
  // only c in the input is null, yet it still creates a column.
  auto f = frame(R"([{"b": 1, "a": "x"}, {"c": null, "a": "y"}, {"d": [1, {"k": 2}], "b": 2.5}])");
  EXPECT_EQ(f.columns(), (std::vector<std::string>{"b", "a", "c", "d"}));
  ASSERT_EQ(f.rows(), 3u);
  EXPECT_TRUE(f.col("b").is_missing(1));       // absent member
  EXPECT_TRUE(f.col("c").is_missing(1));       // null member
  EXPECT_TRUE(f.col("a").is_missing(2));
  EXPECT_EQ(f.col("b").number(2), 2.5);
  ASSERT_TRUE(f.at(2, "d").is_json());         // nested values stay as cells
  EXPECT_EQ(f.at(2, "d").as_json()[1]["k"], 2);
}

TEST(ReportFrameFromRows, EmptyOrAbsentRowsGiveAFrameWithoutColumns) {
  for (const char* text : {"[]", "null"}) {
    auto f = ReportFrame::from_json_rows(Json::parse(text));
    EXPECT_EQ(f.rows(), 0u) << text;
    EXPECT_EQ(f.cols(), 0u) << text;
  }
}

TEST(ReportFrameFromRows, MixedValueKindsInOneColumnKeepEachValue) {
  // The last row has no id at all, so it reads as missing and gives "". The number, text and bool
  // keep their own kinds, which is why 7 prints as "7" and true as "True".
  auto f = frame(R"([{"id": 7}, {"id": "8A"}, {"id": true}, {}])");
  EXPECT_EQ(f.col("id").type(), ColumnType::Mixed);
  EXPECT_EQ(texts(f, "id"), (std::vector<std::string>{"7", "8A", "True", ""}));
}

TEST(ReportFrameFromRows, PagesAppendedThroughTheBuilderStackInPageOrder) {
  FrameBuilder b;
  b.add_rows_text(R"([{"a": 1}, {"a": 2}])");
  // The second page brings b first and a second, but a keeps its place from the first page. The
  // two rows already stored get missing cells in b.
  b.add_rows_text(R"([{"b": "x", "a": 3}])");
  auto f = b.finish();
  EXPECT_EQ(f.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(f, "a"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(texts(f, "b"), (std::vector<std::string>{"", "", "x"}));
  // The text stops before its object and array are closed. The builder has already been finished
  // here, and the bad page must still raise.
  EXPECT_THROW(b.add_rows_text("[{\"a\": 1"), DecodeError);
}

// One sequence of cells to push and the column type it must end up with; name labels the failures.
struct BuilderCase {
  const char* name;
  std::vector<Cell> cells;
  ColumnType type;
};

Timestamp day(int y, unsigned m, unsigned d) {
  return Timestamp::from_date(std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)});
}

// The first value fixes a column's storage, missing cells before it included;
// a value of another kind turns it into cells, keeping every value.
TEST(ColumnBuilderTypes, TheFirstValueFixesTheStorageAndAnotherKindMixesIt) {
  // A default Cell is the missing value. Sequences holding nothing else, or no cells at all, end
  // as Number because no value ever picked a storage.
  const Cell none;
  const BuilderCase cases[] = {
      {"numbers after missing", {none, none, 1.5, none, -2.0}, ColumnType::Number},
      {"texts after missing", {none, std::string("a"), none, std::string("")}, ColumnType::Text},
      {"bools", {true, none, false}, ColumnType::Bool},
      {"dates after missing", {none, day(2024, 2, 29), day(1969, 12, 31)}, ColumnType::Date},
      {"number then text", {none, 7.0, std::string("8A"), none}, ColumnType::Mixed},
      {"text then number", {std::string("x"), 3.0}, ColumnType::Mixed},
      {"bool then date", {false, none, day(2026, 1, 1)}, ColumnType::Mixed},
      {"date then bool", {day(2026, 1, 1), true}, ColumnType::Mixed},
      {"nested after missing", {none, none, Cell::from_json(Json::parse(R"({"k": [1, 2]})"))}, ColumnType::Mixed},
      {"number then nested", {4.0, Cell::from_json(Json::parse("[1]"))}, ColumnType::Mixed},
      {"only missing", {none, none, none}, ColumnType::Number},
      {"nothing", {}, ColumnType::Number},
  };
  // Each sequence is built twice, once through the generic push and once through the call for the
  // cell's kind, so the two routes cannot drift apart in storage choice or in missing cells.
  for (const BuilderCase& c : cases) {
    ColumnBuilder through_push;
    ColumnBuilder through_typed;
    for (const Cell& cell : c.cells) {
      through_push.push(cell);
      switch (cell.kind()) {
        case CellKind::Missing: through_typed.push_missing(); break;
        case CellKind::Bool: through_typed.push_bool(cell.as_bool()); break;
        case CellKind::Number: through_typed.push_number(cell.as_number()); break;
        case CellKind::Text: through_typed.push_text(cell.as_text()); break;
        case CellKind::Date: through_typed.push_date(cell.as_date()); break;
        case CellKind::Json: through_typed.push_json(cell.as_json()); break;
      }
    }
    for (Column col : {through_push.finish(), through_typed.finish()}) {
      EXPECT_EQ(col.type(), c.type) << c.name;
      // Stops the test on a size mismatch, since the loop below indexes the column by the case's
      // own length.
      ASSERT_EQ(col.size(), c.cells.size()) << c.name;
      for (std::size_t i = 0; i < c.cells.size(); ++i) {
        if (c.cells[i].kind() == CellKind::Missing) {
          EXPECT_TRUE(col.is_missing(i)) << c.name << " row " << i;
        } else {
          // Empty text is a value, not a gap: the case ending in "" must report it as present
          // although its text looks like that of a missing cell.
          EXPECT_FALSE(col.is_missing(i)) << c.name << " row " << i;
          EXPECT_TRUE(col.cell(i) == c.cells[i]) << c.name << " row " << i << ": " << col.text_of(i);
        }
      }
    }
  }
}

TEST(ColumnBuilderTypes, TruncatingKeepsTheFirstCellsOfEveryStorage) {
  ColumnBuilder texts;
  for (const char* t : {"alpha", "beta", "gamma"}) texts.push_text(t);
  // Cuts back to alpha alone. The next pushes must land in rows 1 and 2, where beta and gamma
  // were, without any of their text showing through.
  texts.truncate(1);
  texts.push_missing();
  texts.push_text("delta");
  Column t = texts.finish();
  EXPECT_EQ(t.type(), ColumnType::Text);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.text_of(0), "alpha");
  EXPECT_TRUE(t.is_missing(1));
  EXPECT_EQ(t.text_of(2), "delta");

  ColumnBuilder empty;
  // Truncates while no value has fixed the storage yet: 4 missing cells become 2, and the date
  // then sets the type and lands in row 2.
  empty.push_missing_n(4);
  empty.truncate(2);
  empty.push_date(day(2025, 3, 4));
  Column d = empty.finish();
  EXPECT_EQ(d.type(), ColumnType::Date);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d.is_missing(0));
  EXPECT_TRUE(d.is_missing(1));
  EXPECT_TRUE(d.cell(2) == Cell(day(2025, 3, 4)));
}

TEST(ReportFrameFromColumns, ReadsColumnWiseObjectsAndRejectsRaggedOnes) {
  auto f = ReportFrame::from_json_columns(Json::parse(R"({"occupied": [9, 0], "number_of_units": [10, 0]})"));
  EXPECT_EQ(f.rows(), 2u);
  EXPECT_EQ(f.col("number_of_units").number(0), 10);
  // Columns of lengths 1 and 2 cannot form rows, and in the next check a bare number stands where
  // an array is needed. Both count as bad input data, hence DecodeError.
  EXPECT_THROW(ReportFrame::from_json_columns(Json::parse(R"({"a": [1], "b": [1, 2]})")), DecodeError);
  EXPECT_THROW(ReportFrame::from_json_columns(Json::parse(R"({"a": 1})")), DecodeError);
}

TEST(ReportFrameCopies, ChangingACopyNeverTouchesTheOriginal) {
  auto original = frame(R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}])");
  ReportFrame copy = original;
  // Replaces, adds and drops a column in turn, so that each kind of change is tried against the
  // original.
  copy.set("a", Column::numbers({10, 20}));
  copy.set("c", Column::texts(std::vector<std::string>{"p", "q"}));
  copy.drop("b");
  EXPECT_EQ(original.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(original.col("a").number(0), 1);
  EXPECT_EQ(copy.col("a").number(0), 10);
}

TEST(ReportFrameNumbers, CoercionTurnsUnreadableCellsIntoMissing) {
  // Blanks around a number are accepted, so " 1e3 " reads as 1000. A currency sign or thousands
  // separator is not stripped, so "$1,234" becomes missing just as "abc" does.
  auto f = frame(R"([{"v": "12.5"}, {"v": " 1e3 "}, {"v": "$1,234"}, {"v": "abc"}, {"v": null}, {"v": 4}, {"v": "-0.5"}])");
  Column n = f.col("v").to_numeric();
  std::vector<double> want = {12.5, 1000, kNaN, kNaN, kNaN, 4, -0.5};
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN is unequal even to itself, so an expected gap has to be checked with is_missing rather
    // than by comparing numbers.
    if (std::isnan(want[i]))
      EXPECT_TRUE(n.is_missing(i)) << i;
    else
      EXPECT_EQ(n.number(i), want[i]) << i;
  }
}

TEST(ReportFrameNumbers, TextFormOfNumbers) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{12, "12"}, {-0.0, "0"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e20, "1e+20"}, {-3, "-3"}};
  // Whole numbers print without a decimal point, and negative zero loses its sign.
  for (auto& c : cases) EXPECT_EQ(Cell(c.v).to_text(), c.text) << c.v;
}

TEST(ReportFrameFilter, MaskKeepsRowsInOrder) {
  auto f = frame(R"([{"a": 1}, {"a": 2}, {"a": 3}])");
  auto g = f.filter({1, 0, 1});
  EXPECT_EQ(texts(g, "a"), (std::vector<std::string>{"1", "3"}));
  // The mask needs one entry per row; two entries for three rows are refused.
  EXPECT_THROW(f.filter({1, 0}), std::invalid_argument);
}

TEST(ReportFrameSort, StableOnSeveralKeysWithMissingLast) {
  auto f = frame(R"([
    {"k": "b", "v": 2, "id": 1}, {"k": "a", "v": null, "id": 2}, {"k": "b", "v": 1, "id": 3},
    {"k": null, "v": 5, "id": 4}, {"k": "a", "v": 3, "id": 5}, {"k": "b", "v": 2, "id": 6}])");
  // The flag is true for ascending. Within k = "a", v descends but the null still goes last,
  // giving ids 5, 2. Ids 1 and 6 tie on b and 2 and keep their input order, and the null k ends
  // the list.
  auto asc = f.sort_by({{"k", true}, {"v", false}});
  EXPECT_EQ(texts(asc, "id"), (std::vector<std::string>{"5", "2", "1", "6", "3", "4"}));
  auto desc = f.sort_by({{"v", false}});
  EXPECT_EQ(texts(desc, "id"), (std::vector<std::string>{"4", "5", "1", "6", "3", "2"}));
}

TEST(ReportFrameGroupBy, SumsAndMeansSkipMissingAndMissingKeysAreDropped) {
  auto f = frame(R"([
    {"p": 2, "v": 10}, {"p": 1, "v": null}, {"p": 2, "v": 5}, {"p": null, "v": 100}, {"p": 1, "v": null}, {"p": 3, "v": 1}])");
  // Count counts the values present in v, while Size counts rows and so names no source column.
  // For p = 1, both values are null: sum 0, mean missing, rows 2.
  auto g = f.group_by({"p"}, {{"v", Agg::Sum, "sum"}, {"v", Agg::Mean, "mean"}, {"v", Agg::Count, "n"},
                              {"", Agg::Size, "rows"}});
  EXPECT_EQ(texts(g, "p"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(g.col("sum").number(0), 0);  // all missing sums to 0
  EXPECT_TRUE(g.col("mean").is_missing(0));
  EXPECT_EQ(g.col("sum").number(1), 15);
  EXPECT_EQ(g.col("mean").number(1), 7.5);
  EXPECT_EQ(g.col("n").number(1), 2);
  EXPECT_EQ(g.col("rows").number(0), 2);

  // With the last argument false, groups stay in order of first appearance: 2, 1, 3.
  auto unsorted = f.group_by({"p"}, {{"v", Agg::Sum, "sum"}}, false);
  EXPECT_EQ(texts(unsorted, "p"), (std::vector<std::string>{"2", "1", "3"}));
}

TEST(ReportFrameGroupBy, SeveralKeys) {
  auto f = frame(R"([{"a": "x", "b": 1, "v": 1}, {"a": "x", "b": 2, "v": 2}, {"a": "x", "b": 1, "v": 4}, {"a": "w", "b": 1, "v": 8}])");
  // An empty output name falls back to the source column's name, v. The key pair x, 1 occurs twice
  // and sums 1 + 4 = 5.
  auto g = f.group_by({"a", "b"}, {{"v", Agg::Sum, ""}});
  EXPECT_EQ(texts(g, "a"), (std::vector<std::string>{"w", "x", "x"}));
  EXPECT_EQ(texts(g, "b"), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(texts(g, "v"), (std::vector<std::string>{"8", "5", "2"}));
}

TEST(ReportFrameJoin, InnerLeftOuterAndSuffixes) {
  auto left = frame(R"([{"id": 1, "v": "a"}, {"id": 2, "v": "b"}, {"id": null, "v": "c"}])");
  auto right = frame(R"([{"id": 2, "v": "B", "w": 20}, {"id": 3, "v": "C", "w": 30}, {"id": null, "v": "N"}])");

  auto inner = left.join(right, {"id"}, JoinHow::Inner);
  // Both sides have a v that is not a key, so they become v_x and v_y; w exists on one side and
  // keeps its name.
  EXPECT_EQ(inner.columns(), (std::vector<std::string>{"id", "v_x", "v_y", "w"}));
  EXPECT_EQ(texts(inner, "v_y"), (std::vector<std::string>{"B"}));

  auto lj = left.join(right, {"id"}, JoinHow::Left);
  EXPECT_EQ(texts(lj, "v_x"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(texts(lj, "w"), (std::vector<std::string>{"", "20", ""}));  // missing keys never match

  auto outer = left.join(right, {"id"}, JoinHow::Outer);
  // Left rows come first in their order, then the unmatched right rows. The null ids of the two
  // sides stay two separate rows.
  EXPECT_EQ(texts(outer, "id"), (std::vector<std::string>{"1", "2", "", "3", ""}));
  EXPECT_EQ(texts(outer, "v_y"), (std::vector<std::string>{"", "B", "", "C", "N"}));
}

TEST(ReportFramePivot, SpreadsValuesIntoSortedColumns) {
  auto f = frame(R"([
    {"p": "A", "m": "2025-02", "v": 1}, {"p": "A", "m": "2025-01", "v": 2}, {"p": "B", "m": "2025-02", "v": 3},
    {"p": "A", "m": "2025-02", "v": 4}])");
  // A has two values for 2025-02, summed to 1 + 4 = 5. B has none for 2025-01 and gets the fill
  // value 0 instead of a missing cell.
  auto pv = f.pivot("p", "m", "v", Agg::Sum, 0.0);
  EXPECT_EQ(pv.columns(), (std::vector<std::string>{"p", "2025-01", "2025-02"}));
  EXPECT_EQ(texts(pv, "2025-02"), (std::vector<std::string>{"5", "3"}));
  EXPECT_EQ(texts(pv, "2025-01"), (std::vector<std::string>{"2", "0"}));
}

TEST(ReportFrameConcat, UnionOfColumnsWithMissingFill) {
  auto a = frame(R"([{"x": 1}])");
  auto b = frame(R"([{"y": "t", "x": 2}])");
  // The empty frame in the middle adds neither rows nor columns.
  auto c = ReportFrame::concat({a, ReportFrame(), b});
  EXPECT_EQ(c.columns(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(texts(c, "y"), (std::vector<std::string>{"", "t"}));
}

TEST(ReportFrameSet, RejectsColumnsOfTheWrongLength) {
  auto f = frame(R"([{"a": 1}, {"a": 2}])");
  EXPECT_THROW(f.set("b", Column::numbers({1})), std::invalid_argument);
  EXPECT_THROW(f.col("nope"), std::out_of_range);
}

TEST(Timestamps, DatesRoundTripAcrossTheEpoch) {
  for (auto s : {"1969-12-31", "1970-01-01", "2024-02-29", "2026-12-15"}) {
    int y;
    unsigned m, d;
    std::sscanf(s, "%d-%u-%u", &y, &m, &d);
    auto t = Timestamp::from_parts(y, m, d);
    EXPECT_EQ(t.to_string(), s);
  }
  // This is two seconds before the epoch. Dividing a negative count by a day's length with
  // rounding toward zero would give 1970-01-01, so the day must round down. The time is printed
  // here, unlike for the plain dates above.
  EXPECT_EQ(Timestamp::from_parts(1969, 12, 31, 23, 59, 58).to_string(), "1969-12-31 23:59:58");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(ReplyPages, ObjectPagesYieldResultsAndTheNextPageLink) {
  FrameBuilder b;
  PageShape s = b.add_page_text(R"({"next_page_url": "/api/v2/reports/x.json?page=2", "results": [{"a": 1}]})");
  EXPECT_TRUE(s.is_object);
  EXPECT_TRUE(s.results_is_array);
  EXPECT_EQ(s.next_page_url, "/api/v2/reports/x.json?page=2");
  s = b.add_page_text(R"([{"a": 2}])");
  EXPECT_TRUE(s.is_array);
  EXPECT_TRUE(s.next_page_url.is_null());
  // Here results is an object, not a list of rows: it is handed back in results_other and adds no
  // row. With the next page lacking results too, the final count of 2 comes from the first two
  // pages.
  s = b.add_page_text(R"({"results": {"a": 3}, "other": [1, 2]})");
  EXPECT_FALSE(s.results_is_array);
  EXPECT_EQ(s.results_other["a"], 3);
  s = b.add_page_text(R"({"no_results": true})");
  EXPECT_FALSE(s.has_results);
  EXPECT_EQ(b.finish().rows(), 2u);
}

TEST(ReplyPages, TextEscapesNumbersAndNestedValuesMatchTheJsonLibrary) {
  const char* text = R"([
    {"s": "a\"b\\c\/d\n\u00e9\ud83d\ude00", "n": -1.5e2, "z": 0, "t": true, "f": false, "x": null,
     "nested": {"k": [1, "two", {"three": 3}]}, "arr": []},
    {"s": "plain", "n": 12345678901234, "nested": [], "extra": "late"}
  ])";
  FrameBuilder b;
  b.add_page_text(text);
  ReportFrame fast = b.finish();
  ReportFrame slow = ReportFrame::from_json_rows(Json::parse(text));
  // The loop looks up each column name in both frames, so differing names must stop the test
  // first.
  ASSERT_EQ(fast.columns(), slow.columns());
  for (auto& c : fast.columns())
    for (std::size_t i = 0; i < fast.rows(); ++i)
      EXPECT_TRUE(fast.at(i, c) == slow.at(i, c)) << c << " row " << i;
  EXPECT_EQ(fast.at(0, "s").as_text(), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ReplyPages, MalformedPagesRaiseAndLeaveEarlierPagesIntact) {
  const char* bad[] = {
      "", "[", R"([{"a": 1},])", R"([{"a": 01}])", R"([{"a": "x)", R"([{"a": tru}])", R"([{"a": 1}] trailing)",
      R"({"results": [{"a": 1}], "next_page_url": })", "[{\"a\": \"tab\there\"}]", R"([{"a": "\ud800"}])",
  };
  for (const char* text : bad) {
    FrameBuilder b;
    b.add_page_text(R"([{"a": 1, "b": "kept"}])");
    // Several of these pages hold a complete row before the error, such as the one with trailing
    // text. That row must be taken back, leaving just the row and columns of the good page.
    EXPECT_THROW(b.add_page_text(text), DecodeError) << text;
    ReportFrame f = b.finish();
    EXPECT_EQ(f.columns(), (std::vector<std::string>{"a", "b"})) << text;
    EXPECT_EQ(f.rows(), 1u) << text;
  }
}

}  // namespace
}  // namespace corvane
