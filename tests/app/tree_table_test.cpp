#include "app/tree_table.hpp"

#include <gtest/gtest.h>

#include <QWidget>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"

namespace corvane {
namespace {

std::vector<TreeRow> numbered(std::size_t n, const std::string& prefix) {
  std::vector<TreeRow> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back({{"label", prefix + std::to_string(i)}, {"other", "x"}});
  return rows;
}

// A large table fills over a few event-loop turns; whoever reads it gets
// every row, and a newer fill replaces one under way.
TEST(TreeTableFill, LargeTablesFillOverTurnsAndReadComplete) {
  testing::qt_app();
  TreeTable tree({"label", "amount"});
  const std::size_t n = 2 * TreeTable::kRowsPerTurn + 17;

  tree.set_rows(numbered(n, "a"));
  EXPECT_TRUE(tree.filling());
  EXPECT_EQ(static_cast<std::size_t>(tree.topLevelItemCount()), TreeTable::kRowsPerTurn);
  ASSERT_TRUE(testing::run_until([&] { return !tree.filling(); }));
  const auto cells = tree.cell_texts();
  ASSERT_EQ(cells.size(), n);
  EXPECT_EQ(cells[n - 1], (std::vector<std::string>{"a" + std::to_string(n - 1), ""}));

  // A read in the middle of a fill sees every row, in order.
  tree.set_rows(numbered(n, "b"));
  const auto read = tree.cell_texts();
  ASSERT_EQ(read.size(), n);
  for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(read[i][0], "b" + std::to_string(i));
  EXPECT_FALSE(tree.filling());

  // A small table replacing a fill under way is all that remains.
  tree.set_rows(numbered(n, "c"));
  tree.set_rows(numbered(3, "d"));
  EXPECT_FALSE(tree.filling());
  testing::drain_events();
  EXPECT_EQ(tree.cell_texts(), (std::vector<std::vector<std::string>>{{"d0", ""}, {"d1", ""}, {"d2", ""}}));
}

// A table that fills only while shown keeps its rows while hidden and
// takes the latest ones when it is shown; a read gets them at once.
TEST(TreeTableFill, AHiddenTableThatWaitsTakesTheLatestRowsWhenShownOrRead) {
  testing::qt_app();
  QWidget host;
  auto* tree = new TreeTable({"label", "other"}, &host);
  tree->set_fill_while_hidden(false);
  host.show();
  tree->set_rows(numbered(2, "a"));
  ASSERT_EQ(tree->topLevelItemCount(), 2);

  tree->hide();
  tree->set_rows(numbered(5, "b"));
  tree->set_rows(numbered(3, "c"));
  EXPECT_TRUE(tree->waiting_for_show());
  EXPECT_FALSE(tree->filling());
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "a0");  // untouched while hidden
  tree->show();
  testing::drain_events();
  EXPECT_FALSE(tree->waiting_for_show());
  EXPECT_EQ(tree->cell_texts(), (std::vector<std::vector<std::string>>{{"c0", "x"}, {"c1", "x"}, {"c2", "x"}}));

  tree->hide();
  tree->set_rows(numbered(2 * TreeTable::kRowsPerTurn + 1, "d"));
  const auto cells = tree->cell_texts();
  ASSERT_EQ(cells.size(), 2 * TreeTable::kRowsPerTurn + 1);
  EXPECT_EQ(cells.back()[0], "d" + std::to_string(2 * TreeTable::kRowsPerTurn));
  EXPECT_FALSE(tree->waiting_for_show());
}

// Rows made into items on a worker are shown in one step, wait while the
// table is hidden like plain rows, replace many rows at once, and find their
// places by column name when made for other columns.
TEST(TreeTableFill, RowsPreparedOnAWorkerShowInOneStep) {
  testing::qt_app();
  QWidget host;
  auto* tree = new TreeTable({"label", "other"}, &host);
  tree->set_fill_while_hidden(false);
  host.show();
  tree->set_rows(numbered(2 * TreeTable::kRowsPerTurn + 1, "a"));
  tree->finish_fill();

  const std::size_t many = 3 * TreeTable::kRowsPerTurn;
  PreparedRows prepared;
  std::thread([&] { prepared = TreeTable::prepare_rows({"label", "other"}, numbered(many, "b")); }).join();
  ASSERT_EQ(prepared.size(), many);
  tree->set_rows(std::move(prepared));
  EXPECT_FALSE(tree->filling());
  ASSERT_EQ(static_cast<std::size_t>(tree->topLevelItemCount()), many);  // all of them, in this turn
  EXPECT_EQ(tree->topLevelItem(static_cast<int>(many) - 1)->text(0).toStdString(), "b" + std::to_string(many - 1));

  tree->hide();
  tree->set_rows(TreeTable::prepare_rows({"label", "other"}, numbered(4, "c")));
  EXPECT_TRUE(tree->waiting_for_show());
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "b0");  // untouched while hidden
  tree->set_rows(TreeTable::prepare_rows({"label", "other"}, numbered(2, "d")));  // the latest wins
  tree->show();
  testing::drain_events();
  EXPECT_EQ(tree->cell_texts(), (std::vector<std::vector<std::string>>{{"d0", "x"}, {"d1", "x"}}));

  tree->hide();
  tree->set_rows(TreeTable::prepare_rows({"other", "label", "gone"}, numbered(1, "e")));
  EXPECT_EQ(tree->cell_texts(), (std::vector<std::vector<std::string>>{{"e0", "x"}}));
}

}  // namespace
}  // namespace corvane
