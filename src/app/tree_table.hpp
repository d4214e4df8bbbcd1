#pragma once
// The standard table widget of every view: a QTreeWidget that remembers the
// column names it was made with (the headings are for display only).
//
// A large table is filled a part per event-loop turn (kRowsPerTurn rows),
// so replacing tens of thousands of rows never holds the interface thread
// for long; reading the cells (cell_texts, which every export uses) first
// completes a fill under way.
#include <QTreeWidget>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// One table row: column name -> cell text. Keys that are not columns of the
// table are ignored; missing columns show the empty text.
using TreeRow = std::map<std::string, std::string>;

// Rows made into table items ahead of time, on any thread, so that the
// interface thread only inserts them (TreeTable::prepare_rows). Items that
// no table takes are deleted with the object.
class PreparedRows {
 public:
  PreparedRows() = default;
  PreparedRows(PreparedRows&& other) noexcept;
  PreparedRows& operator=(PreparedRows&& other) noexcept;
  PreparedRows(const PreparedRows&) = delete;
  PreparedRows& operator=(const PreparedRows&) = delete;
  ~PreparedRows();

  std::size_t size() const { return static_cast<std::size_t>(items_.size()); }
  const std::vector<std::string>& columns() const { return columns_; }

 private:
  friend class TreeTable;
  std::vector<std::string> columns_;
  QList<QTreeWidgetItem*> items_;
};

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
  // Off: rows set while the table is hidden wait, the old ones with them,
  // until it is shown or its cells are read (large tables in a view not
  // shown now). On by default.
  void set_fill_while_hidden(bool on) { fill_while_hidden_ = on; }

  // Rows added in one event-loop turn.
  static constexpr std::size_t kRowsPerTurn = 2000;

  // Replaces every row (interface thread). The first kRowsPerTurn rows show
  // at once, the others follow in later turns.
  void set_rows(const std::vector<TreeRow>& rows);
  void set_rows(std::vector<TreeRow>&& rows);

  // The items of `rows` for a table with these columns. Any thread: it
  // touches no widget.
  static PreparedRows prepare_rows(const std::vector<std::string>& columns, const std::vector<TreeRow>& rows);
  // Replaces every row with prepared ones in one step (interface thread);
  // the old rows are deleted on a thread of their own when there are many.
  // Rows prepared for other columns are placed by column name.
  void set_rows(PreparedRows&& rows);

  // True while rows of the last set_rows are being added (not while they
  // wait for the table to be shown).
  bool filling() const { return pending_ != nullptr && !waiting_for_show_; }
  // True while rows of the last set_rows wait for the table to be shown.
  bool waiting_for_show() const { return pending_ != nullptr && waiting_for_show_; }
  // Adds every row still to be added now.
  void finish_fill();

  // Cell texts of every row in display order (children after their parent,
  // unless child rows are not exported), after the fill under way has
  // completed.
  std::vector<std::vector<std::string>> cell_texts() const;

  // The selected rows in display order as tab-separated text, the column
  // headings first, one line per row ("\n" after each line); empty when
  // nothing is selected; a tab or line break inside a cell becomes a blank.
  // Ctrl+C (the platform's Copy key) puts it on the clipboard.
  QString selected_rows_text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct PendingRows;
  void append_rows(const std::vector<TreeRow>& rows, std::size_t begin, std::size_t end);
  void continue_fill(std::uint64_t generation);

  void start_fill(std::vector<TreeRow>&& rows);
  void insert_prepared(PreparedRows&& rows);
  // Removes every row; many are deleted on a thread of their own.
  void remove_all_rows();

  std::vector<std::string> columns_;
  bool child_rows_exported_ = true;
  bool fill_while_hidden_ = true;
  bool waiting_for_show_ = false;  // pending_ waits, the old rows still shown
  std::shared_ptr<PendingRows> pending_;
  std::uint64_t fill_generation_ = 0;
};

}  // namespace corvane
