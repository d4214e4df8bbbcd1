#pragma once
// The standard table widget of every view: a QTreeWidget that remembers the
// column names it was made with (the headings are for display only).
#include <QTreeWidget>
#include <map>
#include <string>
#include <vector>

namespace corvane {

// One table row: column name -> cell text. Keys that are not columns of the
// table are ignored; missing columns show the empty text.
using TreeRow = std::map<std::string, std::string>;

class TreeTable : public QTreeWidget {
 public:
  TreeTable(std::vector<std::string> columns, QWidget* parent = nullptr);
  ~TreeTable() override;
  TreeTable(const TreeTable&) = delete;
  TreeTable& operator=(const TreeTable&) = delete;

  // True while the table exists (interface thread only).
  static bool is_alive(const TreeTable* table);

  const std::vector<std::string>& columns() const { return columns_; }
  // Changes the columns (the headings are the caller's) and removes every
  // row.
  void set_columns(std::vector<std::string> columns);
  // Whether cell_texts, and so every export, includes child rows (default).
  void set_child_rows_exported(bool on) { child_rows_exported_ = on; }

  // Replaces every row (interface thread).
  void set_rows(const std::vector<TreeRow>& rows);

  // Cell texts of every row in display order (children after their parent,
  // unless child rows are not exported).
  std::vector<std::vector<std::string>> cell_texts() const;

 private:
  std::vector<std::string> columns_;
  bool child_rows_exported_ = true;
};

}  // namespace corvane
