#pragma once
// The standard table widget of every view: a tree view over the rows it was
// last given, which remembers the column names it was made with (the
// headings are for display only).
//
// The rows are kept as they come (column name -> text) and the view asks
// only for the cells it draws, so replacing twenty thousand rows costs the
// interface thread no more than replacing twenty: set_rows takes the rows
// over, and the view lays out the new row count.
//
// Column widths. A width the program gives a column (setColumnWidth) is the
// width it starts at. Whenever the rows change, each column that can be
// resized is widened to fit its longest cell line and its heading, up to
// kMaxFittedColumnWidth, and narrowed back to its starting width when less
// will do. A column the user resized (dragging or double-clicking its
// heading's edge) keeps the user's width until the columns change. A
// hidden table is fitted when it is shown.
#include <QTreeView>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One table row: column name -> cell text. Keys that are not columns of the
// table are ignored; missing columns show the empty text.
using TreeRow = std::map<std::string, std::string>;

// A row with rows under it, shown when it is expanded.
struct TreeRowGroup {
  TreeRow row;
  std::vector<TreeRow> children;
};

class TreeTableModel;

class TreeTable : public QTreeView {
 public:
  TreeTable(std::vector<std::string> columns, QWidget* parent = nullptr);
  ~TreeTable() override;
  TreeTable(const TreeTable&) = delete;
  TreeTable& operator=(const TreeTable&) = delete;

  // True while the table exists (interface thread only).
  static bool is_alive(const TreeTable* table);

  const std::vector<std::string>& columns() const;
  int column_count() const;
  // Changes the columns and removes every row, heading and column
  // alignment.
  void set_columns(std::vector<std::string> columns);
  // Whether cell_texts, and so every export, includes child rows (default).
  void set_child_rows_exported(bool on) { child_rows_exported_ = on; }

  // Headings, one per column from the first.
  void set_headings(const QStringList& headings);
  void set_heading(int column, const QString& text);
  QString heading(int column) const;
  // The heading's alignment (default: the header's own).
  void set_heading_alignment(int column, Qt::Alignment alignment);
  // The alignment of the column's cells in every row (default: centred).
  void set_column_alignment(int column, Qt::Alignment alignment);

  // Replaces every row (interface thread).
  void set_rows(const std::vector<TreeRow>& rows);
  void set_rows(std::vector<TreeRow>&& rows);
  // Replaces every row with rows that have rows under them, all collapsed.
  void set_row_groups(std::vector<TreeRowGroup> groups);

  // Top-level rows, and the rows under one of them.
  int row_count() const;
  int child_count(int row) const;
  // The text of a top-level row's cell, or of a cell of a row under it.
  QString cell(int row, int column) const;
  QString child_cell(int row, int child, int column) const;

  // Cell texts of every row in display order (children after their parent,
  // unless child rows are not exported).
  std::vector<std::vector<std::string>> cell_texts() const;

  // The selected rows in display order as tab-separated text, the column
  // headings first, one line per row ("\n" after each line); empty when
  // nothing is selected; a tab or line break inside a cell becomes a blank.
  // Ctrl+C (the platform's Copy key) puts it on the clipboard.
  QString selected_rows_text() const;
  // Selects the top-level row (in addition to those selected).
  void select_row(int row);

  // The widest a column grows to fit its cells.
  static constexpr int kMaxFittedColumnWidth = 420;
  // Whether the user resized the column since the columns were set.
  bool user_sized(int column) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ColumnSizing {
    std::optional<int> start;  // the program's width
    bool user = false;         // the width is the user's
  };
  void on_section_resized(int column, int new_size);
  void fit_columns();
  // The widths the cells and the headings of the columns marked need (0
  // for the others).
  std::vector<int> needed_widths(const std::vector<bool>& columns) const;

  TreeTableModel* model_;
  bool child_rows_exported_ = true;
  std::vector<ColumnSizing> sizing_;
  bool fitting_ = false;
  bool fit_pending_ = false;
  bool header_pressed_ = false;
};

}  // namespace corvane
