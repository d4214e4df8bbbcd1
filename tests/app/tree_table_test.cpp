#include "app/tree_table.hpp"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTest>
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

// ---------------------------------------------------------------- column widths

// A table as the standard one is made: no stretched last column, every
// column at its starting width.
struct SizedTable {
  explicit SizedTable(std::vector<std::string> columns, std::vector<int> widths) {
    host.resize(1400, 500);
    tree = new TreeTable(std::move(columns), &host);
    tree->resize(1400, 500);
    tree->header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) tree->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
    host.show();
  }
  // The width a line of text needs to be drawn whole in a cell.
  int whole(const std::string& line) const {
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    return tree->fontMetrics().horizontalAdvance(QString::fromStdString(line)) + margins;
  }
  // Drags the right edge of a column's heading by dx, as a user does.
  void drag_edge(int column, int dx) {
    QHeaderView* h = tree->header();
    const QPoint edge(h->sectionViewportPosition(column) + h->sectionSize(column) - 1, h->height() / 2);
    QTest::mousePress(h->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
    QTest::mouseMove(h->viewport(), edge + QPoint(dx / 2, 0));
    QTest::mouseMove(h->viewport(), edge + QPoint(dx, 0));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(dx, 0));
  }
  QApplication& application = testing::qt_app();  // before the first widget
  QWidget host;
  TreeTable* tree = nullptr;
};

// Each column starts at its width and widens to its longest cell line (or
// heading), up to the cap; it narrows back when the longer rows are gone.
TEST(TreeTableWidths, ColumnsStartAtTheirWidthAndWidenToTheirLongestLine) {
  const std::string address = "1194 Main Rd Springfield, IL 62701";
  const std::string gl_code = "4900-10";
  const std::string gl_name = "Renewal Fee - Tenant Charged Late";
  const std::string endless(400, 'W');
  struct Case {
    const char* what;
    std::string cell;
    int start;
    // The width the column must reach at least, and less than which it must
    // stay (0: no bound).
    std::function<int(const SizedTable&)> at_least;
    std::function<int(const SizedTable&)> below;
  };
  const Case cases[] = {
      {"a short cell keeps the starting width", "Rent", 140, [](const SizedTable&) { return 140; },
       [](const SizedTable&) { return 141; }},
      {"an address is shown whole", address, 140, [&](const SizedTable& t) { return t.whole(address); }, nullptr},
      {"a two-line cell fits its longer line, not both on one", gl_code + "\n" + gl_name, 140,
       [&](const SizedTable& t) { return t.whole(gl_name); },
       [&](const SizedTable& t) { return t.whole(gl_code + " " + gl_name); }},
      {"a longer start width stays", "Rent", 220, [](const SizedTable&) { return 220; },
       [](const SizedTable&) { return 221; }},
      {"an endless cell stops at the cap", endless, 140,
       [](const SizedTable&) { return TreeTable::kMaxFittedColumnWidth; },
       [](const SizedTable&) { return TreeTable::kMaxFittedColumnWidth + 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SizedTable t({"label", "other"}, {c.start, 140});
    t.tree->set_rows({{{"label", "x"}, {"other", "y"}}, {{"label", c.cell}, {"other", "y"}}});
    EXPECT_GE(t.tree->columnWidth(0), c.at_least(t));
    if (c.below) {
      EXPECT_LT(t.tree->columnWidth(0), c.below(t));
    }
    EXPECT_EQ(t.tree->columnWidth(1), 140);  // its neighbour is not touched
    // Rows that need less give the starting width back.
    t.tree->set_rows({{{"label", "x"}}});
    EXPECT_EQ(t.tree->columnWidth(0), c.start);
  }

  // A heading longer than the cells is shown whole too.
  SizedTable t({"label"}, {60});
  t.tree->set_heading(0, QStringLiteral("Amount Receivable Before Credits"));
  t.tree->set_rows({{{"label", "$5"}}});
  EXPECT_GE(t.tree->columnWidth(0), t.tree->header()->sectionSizeHint(0));
  EXPECT_GT(t.tree->columnWidth(0), 60);

  // A hidden table (its view shows the chart) is fitted when it is shown.
  SizedTable hidden({"label"}, {140});
  hidden.tree->hide();
  hidden.tree->set_rows({{{"label", address}}});
  hidden.tree->show();
  EXPECT_GE(hidden.tree->columnWidth(0), hidden.whole(address));
}

// A column the user resized keeps that width across refreshes, until the
// table gets other columns; the other columns go on fitting their cells.
TEST(TreeTableWidths, AColumnTheUserResizedKeepsItsWidth) {
  SizedTable t({"property", "unit"}, {140, 140});
  const std::string address = "1194 Main Rd Springfield, IL 62701";
  t.tree->set_rows({{{"property", "12 Elm St"}, {"unit", "1"}}});
  ASSERT_EQ(t.tree->columnWidth(0), 140);
  t.drag_edge(0, 40);
  ASSERT_EQ(t.tree->columnWidth(0), 180);
  EXPECT_TRUE(t.tree->user_sized(0));
  EXPECT_FALSE(t.tree->user_sized(1));

  t.tree->set_rows({{{"property", address}, {"unit", address}}});
  EXPECT_EQ(t.tree->columnWidth(0), 180);
  EXPECT_GE(t.tree->columnWidth(1), t.whole(address));
  t.tree->set_rows({});
  EXPECT_EQ(t.tree->columnWidth(0), 180);

  // A width the program sets is a starting width, not the user's.
  t.tree->setColumnWidth(1, 150);
  t.tree->set_rows({{{"unit", "1"}}});
  EXPECT_EQ(t.tree->columnWidth(1), 150);
  EXPECT_FALSE(t.tree->user_sized(1));

  // New columns start afresh.
  t.tree->set_columns({"property", "unit"});
  EXPECT_FALSE(t.tree->user_sized(0));
  t.tree->set_rows({{{"property", address}}});
  EXPECT_GE(t.tree->columnWidth(0), t.whole(address));
}

}  // namespace
}  // namespace corvane
