#include "app/tree_table.hpp"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QWidget>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"

namespace corvane {
namespace {

using Cells = std::vector<std::vector<std::string>>;

std::vector<TreeRow> numbered(std::size_t n, const std::string& prefix) {
  std::vector<TreeRow> rows;
  for (std::size_t i = 0; i < n; ++i) rows.push_back({{"label", prefix + std::to_string(i)}, {"other", "x"}});
  return rows;
}

// Cells are placed by column name; a large table shows every row at once,
// hidden or shown, and a new set of columns starts empty.
TEST(TreeTableRows, CellsFollowTheColumnNamesAndEveryRowShowsAtOnce) {
  testing::qt_app();
  QWidget host;
  auto* tree = new TreeTable({"label", "amount"}, &host);
  tree->set_rows({{{"amount", "$5.00"}, {"label", "a"}, {"unknown", "dropped"}}, {{"label", "b"}}});
  EXPECT_EQ(tree->cell_texts(), (Cells{{"a", "$5.00"}, {"b", ""}}));
  EXPECT_EQ(tree->cell(0, 1).toStdString(), "$5.00");
  EXPECT_EQ(tree->cell(5, 0).toStdString(), "");  // past the last row

  const std::size_t many = 20'000;
  host.show();
  tree->set_rows(numbered(many, "c"));
  ASSERT_EQ(static_cast<std::size_t>(tree->row_count()), many);
  EXPECT_EQ(tree->cell(static_cast<int>(many) - 1, 0).toStdString(), "c" + std::to_string(many - 1));
  tree->hide();
  tree->set_rows(numbered(2, "d"));
  EXPECT_EQ(tree->cell_texts(), (Cells{{"d0", ""}, {"d1", ""}}));

  tree->set_heading(0, QStringLiteral("Label"));
  tree->set_column_alignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  tree->set_columns({"other", "label", "more"});
  EXPECT_EQ(tree->row_count(), 0);
  EXPECT_EQ(tree->column_count(), 3);
  EXPECT_EQ(tree->heading(0).toStdString(), "");
  tree->set_rows(numbered(1, "e"));
  EXPECT_EQ(tree->cell_texts(), (Cells{{"x", "e0", ""}}));
  // The alignment went with the old columns: cells are centred again.
  EXPECT_EQ(tree->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt(), static_cast<int>(Qt::AlignCenter));
}

// Rows with rows under them start collapsed; the export takes the child
// rows after their parent unless they are left out.
TEST(TreeTableRows, GroupedRowsExportTheirChildrenAfterTheirParent) {
  testing::qt_app();
  QWidget host;
  auto* tree = new TreeTable({"owner", "noi"}, &host);
  tree->setRootIsDecorated(true);
  host.show();
  tree->set_row_groups({{{{"owner", "A"}, {"noi", "$3"}}, {{{"owner", "A1"}}, {{"owner", "A2"}}}},
                        {{{"owner", "B"}}, {}}});
  ASSERT_EQ(tree->row_count(), 2);
  EXPECT_EQ(tree->child_count(0), 2);
  EXPECT_EQ(tree->child_count(1), 0);
  EXPECT_EQ(tree->child_cell(0, 1, 0).toStdString(), "A2");
  EXPECT_FALSE(tree->isExpanded(tree->model()->index(0, 0)));
  EXPECT_EQ(tree->cell_texts(), (Cells{{"A", "$3"}, {"A1", ""}, {"A2", ""}, {"B", ""}}));
  tree->set_child_rows_exported(false);
  EXPECT_EQ(tree->cell_texts(), (Cells{{"A", "$3"}, {"B", ""}}));

  // Plain rows replace the groups whole.
  tree->set_rows(numbered(1, "c"));
  EXPECT_EQ(tree->row_count(), 1);
  EXPECT_EQ(tree->child_count(0), 0);
}

// Headings and alignments reach the header and the cells as the view reads
// them.
TEST(TreeTableRows, HeadingsAndAlignmentsReachTheView) {
  testing::qt_app();
  TreeTable tree({"account", "jan", "total"});
  tree.set_headings({QStringLiteral("Account"), QStringLiteral("Jan 2026")});
  tree.set_heading(2, QStringLiteral("Total"));
  tree.set_heading(7, QStringLiteral("ignored"));
  tree.set_heading_alignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  tree.set_column_alignment(1, Qt::AlignRight | Qt::AlignVCenter);
  tree.set_rows({{{"account", "Rent"}, {"jan", "$1.00"}}});
  const QAbstractItemModel* m = tree.model();
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString().toStdString(), "Jan 2026");
  EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString().toStdString(), "Total");
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_FALSE(m->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).isValid());  // the header's own
  EXPECT_EQ(m->index(0, 1).data(Qt::TextAlignmentRole).toInt(), static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_EQ(m->index(0, 0).data(Qt::TextAlignmentRole).toInt(), static_cast<int>(Qt::AlignCenter));
  EXPECT_FALSE(m->flags(m->index(0, 0)).testFlag(Qt::ItemIsEditable));
}

}  // namespace
}  // namespace corvane
