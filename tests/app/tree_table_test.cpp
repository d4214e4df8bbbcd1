#include "app/tree_table.hpp"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace corvane
