/*
 * Shows rows of named cells in a tree of at most two levels and keeps the column widths fitted to
 * them. New rows go from TreeTable into TreeTableModel, which swaps them in within one model
 * reset; then fit_columns() measures the longest lines and resizes the header. Drawing, copying
 * and the cell getters read back through the model's indexes, while cell_texts() and the measuring
 * read the stored rows directly. The fitting shares sizing_, fitting_ and header_pressed_ with the
 * header's resize signal, which has to tell widths set by the program, the user and the fitting
 * apart.
 */
#include "app/tree_table.hpp"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

namespace corvane {

namespace {
// Tables alive now; read and written on the interface thread only.
std::unordered_set<const TreeTable*>& live_tables() {
  static std::unordered_set<const TreeTable*> tables;
  return tables;
}

// Rows given up at a replacement are freed on a thread of their own when
// there are this many: it is plain memory work.
constexpr std::size_t kRowsFreedAside = 2000;

// Takes over large row sets only. Below the limit nothing is moved out, and the caller's own
// vector frees its rows when it goes out of scope. For child lists the size counted is the number
// of parents.
template <typename Rows>
void free_rows(Rows&& rows) {
  if (rows.size() < kRowsFreedAside) return;
  // The closure owns the rows, so they are destroyed with it on the new thread; nothing waits for
  // that, and it touches no widget or model.
  std::thread([old = std::move(rows)] {}).detach();
}

// A column is fitted to the widest of its longest cell lines: only this many
// (by their length in bytes) are measured, so that a table of twenty
// thousand rows is fitted as fast as one of twenty.
constexpr std::size_t kMeasuredLines = 32;
// Room beside a cell's text, besides the item's own margins.
constexpr int kCellSlack = 8;

// One line of a cell, with the indentation its row has in the column.
struct CellLine {
  std::size_t length = 0;
  // Points into the model's cell text, so a line may be used only while the rows stay unchanged.
  std::string_view text;
  int indent = 0;
  bool operator>(const CellLine& other) const { return length > other.length; }
};

// The longest lines of some cells, kMeasuredLines of them at most.
class LongestLines {
 public:
  // Splits at either line-break character and skips empty pieces: "ab\r\nc" offers "ab" and "c",
  // and an empty cell offers nothing. The loop runs one past the end so that the last line is
  // offered too.
  void add(std::string_view cell, int indent) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cell.size(); ++i) {
      if (i < cell.size() && cell[i] != '\n' && cell[i] != '\r') continue;
      if (i > start) offer({i - start, cell.substr(start, i - start), indent});
      start = i + 1;
    }
  }
  // Visits the lines kept, in no order.
  void each(const std::function<void(const CellLine&)>& fn) {
    // Empties the heap as it goes, so the lines can be visited only once.
    for (; !lines_.empty(); lines_.pop()) fn(lines_.top());
  }

 private:
  // Once the heap is full, a line must beat the shortest one kept: if that has 10 bytes, a line of
  // 12 replaces it and another of 10 is dropped.
  void offer(const CellLine& line) {
    if (lines_.size() < kMeasuredLines) {
      lines_.push(line);
    } else if (line.length > lines_.top().length) {
      lines_.pop();
      lines_.push(line);
    }
  }
  // The shortest kept line on top.
  std::priority_queue<CellLine, std::vector<CellLine>, std::greater<CellLine>> lines_;
};
}  // namespace

// The rows of one table, as the view reads them. A top-level row's index
// has the internal id 0; a child row's has its parent's row number plus one.
class TreeTableModel : public QAbstractItemModel {
 public:
  explicit TreeTableModel(std::vector<std::string> columns, QObject* parent)
      : QAbstractItemModel(parent), columns_(std::move(columns)) {
    reset_looks();
  }

  const std::vector<std::string>& columns() const { return columns_; }
  const std::vector<TreeRow>& rows() const { return rows_; }
  // Null when the rows were set without groups; a group without children gives an empty list
  // instead.
  const std::vector<TreeRow>* children(std::size_t row) const {
    return row < children_.size() ? &children_[row] : nullptr;
  }

  // Rows, headings and alignments are all replaced inside the reset, so a view that reads the
  // model at its end finds lists that match the new columns. The old rows are held in locals and
  // given up only after the reset, when no index refers to them any more.
  void set_columns(std::vector<std::string> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    std::vector<TreeRow> old_rows = std::exchange(rows_, {});
    std::vector<std::vector<TreeRow>> old_children = std::exchange(children_, {});
    reset_looks();
    endResetModel();
    free_rows(std::move(old_rows));
    free_rows(std::move(old_children));
  }

  // Both lists change in one reset because a child list belongs to its parent by position alone.
  // Headings and alignments stay as they are.
  void set_rows(std::vector<TreeRow>&& rows, std::vector<std::vector<TreeRow>>&& children) {
    beginResetModel();
    std::vector<TreeRow> old_rows = std::exchange(rows_, std::move(rows));
    std::vector<std::vector<TreeRow>> old_children = std::exchange(children_, std::move(children));
    endResetModel();
    free_rows(std::move(old_rows));
    free_rows(std::move(old_children));
  }

  void set_heading(int column, const QString& text) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    headings_[static_cast<std::size_t>(column)] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
  }
  QString heading(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
    return headings_[static_cast<std::size_t>(column)];
  }
  void set_heading_alignment(int column, Qt::Alignment alignment) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    heading_alignment_[static_cast<std::size_t>(column)] = alignment;
    emit headerDataChanged(Qt::Horizontal, column, column);
  }
  void set_column_alignment(int column, Qt::Alignment alignment) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    cell_alignment_[static_cast<std::size_t>(column)] = alignment;
    // An empty table has no last row to name, and so no valid range to announce.
    if (!rows_.empty()) emit dataChanged(index(0, column), index(static_cast<int>(rows_.size()) - 1, column));
  }

  // The text of a cell; empty outside the table.
  std::string text(const TreeRow& row, std::size_t column) const {
    if (column >= columns_.size()) return {};
    auto it = row.find(columns_[column]);
    return it != row.end() ? it->second : std::string();
  }

  // Decodes the internal id: id 0 with row 4 is the fifth top-level row, while id 3 with row 1 is
  // the second child of top-level row 2. An index past the current rows gives null.
  const TreeRow* row_of(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const auto r = static_cast<std::size_t>(index.row());
    if (index.internalId() == 0) return r < rows_.size() ? &rows_[r] : nullptr;
    const std::vector<TreeRow>* under = children(static_cast<std::size_t>(index.internalId() - 1));
    return under != nullptr && r < under->size() ? &(*under)[r] : nullptr;
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    if (row < 0 || column < 0 || column >= columnCount()) return {};
    if (!parent.isValid()) {
      return row < static_cast<int>(rows_.size()) ? createIndex(row, column, quintptr{0}) : QModelIndex();
    }
    if (parent.internalId() != 0) return {};  // child rows have none under them
    const std::vector<TreeRow>* under = children(static_cast<std::size_t>(parent.row()));
    if (under == nullptr || row >= static_cast<int>(under->size())) return {};
    // The parent's row number goes up by one because 0 already marks the top level: children of
    // row 0 carry id 1.
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
  }

  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid() || child.internalId() == 0) return {};
    // Parents are reported in column 0, the only column under which rowCount() admits children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    if (!parent.isValid()) return static_cast<int>(rows_.size());
    if (parent.column() > 0 || parent.internalId() != 0) return 0;
    const std::vector<TreeRow>* under = children(static_cast<std::size_t>(parent.row()));
    return under != nullptr ? static_cast<int>(under->size()) : 0;
  }

  int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(columns_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) {
      const TreeRow* row = row_of(index);
      if (row == nullptr) return {};
      return QString::fromStdString(text(*row, static_cast<std::size_t>(index.column())));
    }
    if (role == Qt::TextAlignmentRole) {
      if (!index.isValid()) return {};
      // Not range-checked here: the column comes from an index made by index(), which refuses
      // columns outside the table.
      const std::optional<Qt::Alignment>& a = cell_alignment_[static_cast<std::size_t>(index.column())];
      return static_cast<int>(a.value_or(Qt::AlignCenter));
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const auto s = static_cast<std::size_t>(section);
    if (role == Qt::DisplayRole) return headings_[s];
    if (role == Qt::TextAlignmentRole && heading_alignment_[s]) return static_cast<int>(*heading_alignment_[s]);
    // An unset heading alignment also ends here, and the header then uses its own default.
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Spares the view from asking child rows for rows of their own.
    if (index.internalId() != 0) f |= Qt::ItemNeverHasChildren;
    return f;
  }

 private:
  // Gives the three lists exactly one entry per column. The setters and readers check a column
  // against columns_ alone before they index these lists, so call this whenever columns_ changes.
  void reset_looks() {
    headings_ = QStringList();
    for (std::size_t i = 0; i < columns_.size(); ++i) headings_ << QString();
    heading_alignment_.assign(columns_.size(), std::nullopt);
    cell_alignment_.assign(columns_.size(), std::nullopt);
  }

  std::vector<std::string> columns_;
  std::vector<TreeRow> rows_;
  std::vector<std::vector<TreeRow>> children_;  // empty, or one list per row
  QStringList headings_;
  std::vector<std::optional<Qt::Alignment>> heading_alignment_;
  std::vector<std::optional<Qt::Alignment>> cell_alignment_;
};

// Compares the address without following it, so a pointer to a table already destroyed may be
// passed.
bool TreeTable::is_alive(const TreeTable* table) { return live_tables().count(table) != 0; }

// The model is a QObject child of the table and is deleted with it.
TreeTable::TreeTable(std::vector<std::string> columns, QWidget* parent)
    : QTreeView(parent), model_(new TreeTableModel(std::move(columns), this)) {
  live_tables().insert(this);
  setModel(model_);
  setRootIsDecorated(false);
  // Lets the view lay out many rows without measuring each one's height.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  QObject::connect(header(), &QHeaderView::sectionResized, this,
                   [this](int column, int, int new_size) { on_section_resized(column, new_size); });
  // Mouse events on the headings arrive at the header's viewport, not at the header itself.
  header()->viewport()->installEventFilter(this);
}

TreeTable::~TreeTable() { live_tables().erase(this); }

const std::vector<std::string>& TreeTable::columns() const { return model_->columns(); }

int TreeTable::column_count() const { return model_->columnCount(); }

void TreeTable::set_columns(std::vector<std::string> columns) {
  model_->set_columns(std::move(columns));
  // Forgets starting widths and user widths alike. Coming after the reset, it also drops any width
  // recorded during it.
  sizing_.clear();
}

void TreeTable::set_headings(const QStringList& headings) {
  for (int c = 0; c < headings.size() && c < column_count(); ++c) model_->set_heading(c, headings[c]);
}

void TreeTable::set_heading(int column, const QString& text) { model_->set_heading(column, text); }

QString TreeTable::heading(int column) const { return model_->heading(column); }

void TreeTable::set_heading_alignment(int column, Qt::Alignment alignment) {
  model_->set_heading_alignment(column, alignment);
}

void TreeTable::set_column_alignment(int column, Qt::Alignment alignment) {
  model_->set_column_alignment(column, alignment);
}

// The copy is a temporary, so this picks the overload below that takes the rows over.
void TreeTable::set_rows(const std::vector<TreeRow>& rows) { set_rows(std::vector<TreeRow>(rows)); }

void TreeTable::set_rows(std::vector<TreeRow>&& rows) {
  model_->set_rows(std::move(rows), {});
  fit_columns();
}

void TreeTable::set_row_groups(std::vector<TreeRowGroup> groups) {
  std::vector<TreeRow> rows;
  std::vector<std::vector<TreeRow>> children;
  rows.reserve(groups.size());
  children.reserve(groups.size());
  for (TreeRowGroup& g : groups) {
    rows.push_back(std::move(g.row));
    // Pushed even when empty, so that list number r stays the list of row r.
    children.push_back(std::move(g.children));
  }
  model_->set_rows(std::move(rows), std::move(children));
  fit_columns();
}

int TreeTable::row_count() const { return model_->rowCount(); }

int TreeTable::child_count(int row) const { return model_->rowCount(model_->index(row, 0)); }

QString TreeTable::cell(int row, int column) const { return model_->index(row, column).data().toString(); }

QString TreeTable::child_cell(int row, int child, int column) const {
  return model_->index(child, column, model_->index(row, 0)).data().toString();
}

// Includes child rows whether or not their parent is expanded. A column missing from a row still
// yields an empty text, so each line has one cell per column.
std::vector<std::vector<std::string>> TreeTable::cell_texts() const {
  std::vector<std::vector<std::string>> out;
  const std::size_t ncols = model_->columns().size();
  auto add = [&](const TreeRow& row) {
    std::vector<std::string> cells;
    cells.reserve(ncols);
    for (std::size_t c = 0; c < ncols; ++c) cells.push_back(model_->text(row, c));
    out.push_back(std::move(cells));
  };
  const std::vector<TreeRow>& rows = model_->rows();
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    add(rows[r]);
    if (!child_rows_exported_) continue;
    if (const std::vector<TreeRow>* under = model_->children(r)) {
      for (const TreeRow& child : *under) add(child);
    }
  }
  return out;
}

namespace {
// A cell as one field of a tab-separated line: tabs and line breaks inside
// it become blanks so that rows and columns stay where they belong.
QString clipboard_field(QString text) {
  // Replaces character by character, so a "\r\n" pair becomes two blanks.
  for (QChar& ch : text) {
    if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r')) ch = QLatin1Char(' ');
  }
  return text;
}
}  // namespace

// Walks the model from top to bottom instead of the selection's own ranges, so the order in which
// rows were selected has no effect on the text.
QString TreeTable::selected_rows_text() const {
  const QItemSelectionModel* selection = selectionModel();
  if (selection == nullptr || !selection->hasSelection()) return {};
  const int ncols = column_count();
  QStringList lines;
  auto add = [&](const QModelIndex& first) {
    // The first column can stand for the whole row because the table selects by rows.
    if (!selection->isSelected(first)) return;
    QStringList cells;
    for (int c = 0; c < ncols; ++c) cells << clipboard_field(first.siblingAtColumn(c).data().toString());
    lines << cells.join(QLatin1Char('\t'));
  };
  for (int r = 0; r < model_->rowCount(); ++r) {
    const QModelIndex row = model_->index(r, 0);
    add(row);
    for (int k = 0; k < model_->rowCount(row); ++k) add(model_->index(k, 0, row));
  }
  if (lines.isEmpty()) return {};
  QStringList headings;
  for (int c = 0; c < ncols; ++c) headings << clipboard_field(heading(c));
  return headings.join(QLatin1Char('\t')) + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TreeTable::select_row(int row) {
  const QModelIndex index = model_->index(row, 0);
  // Without a clear flag the earlier selection stays; a row outside the table is ignored.
  if (index.isValid()) selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------- column widths

bool TreeTable::user_sized(int column) const {
  // sizing_ is empty until the first fit or resize, and a column it does not reach yet counts as
  // not resized by the user.
  return column >= 0 && static_cast<std::size_t>(column) < sizing_.size() &&
         sizing_[static_cast<std::size_t>(column)].user;
}

bool TreeTable::eventFilter(QObject* watched, QEvent* event) {
  // The header resizes a section under the mouse only between a press (or
  // a double click on a section's edge) and the release.
  if (watched == header()->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        header_pressed_ = true;
        break;
      case QEvent::MouseButtonRelease:
        // A release reports the buttons still down, so letting go of one while another is held
        // keeps the header pressed.
        header_pressed_ = static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
        break;
      default:
        break;
    }
  }
  return QTreeView::eventFilter(watched, event);
}

// Sorts each width change by its source. One made by fit_columns() is ignored, one made with the
// mouse down on the header marks the column as the user's, and any other becomes the starting
// width. After setColumnWidth(0, 120) the start is 120, and it stays 120 when fitting widens the
// column to 300. A user's column ignores later program widths here.
void TreeTable::on_section_resized(int column, int new_size) {
  if (fitting_ || column < 0 || column >= column_count()) return;
  if (sizing_.size() < static_cast<std::size_t>(column_count())) sizing_.resize(static_cast<std::size_t>(column_count()));
  ColumnSizing& s = sizing_[static_cast<std::size_t>(column)];
  if (header_pressed_) {
    s.user = true;
  } else if (!s.user) {
    s.start = new_size;
  }
}

// Works in two steps: it first collects the longest lines of every marked column by byte length,
// which is cheap, then measures only those in pixels. Bytes are a rough guide to width, which is
// why several lines are kept instead of one.
std::vector<int> TreeTable::needed_widths(const std::vector<bool>& columns) const {
  const std::vector<std::string>& names = model_->columns();
  std::vector<std::size_t> measured;
  for (std::size_t c = 0; c < names.size() && c < columns.size(); ++c)
    if (columns[c]) measured.push_back(c);
  // One pass over the rows for every measured column.
  const int top_indent = rootIsDecorated() ? indentation() : 0;
  std::vector<LongestLines> longest(names.size());
  const auto add_row = [&](const TreeRow& row, int column0_indent) {
    // Only column 0 is drawn indented, and a child row sits one indentation deeper than its
    // parent.
    for (std::size_t c : measured)
      if (auto it = row.find(names[c]); it != row.end()) longest[c].add(it->second, c == 0 ? column0_indent : 0);
  };
  const std::vector<TreeRow>& rows = model_->rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    add_row(rows[r], top_indent);
    if (const std::vector<TreeRow>* under = model_->children(r))
      for (const TreeRow& child : *under) add_row(child, top_indent + indentation());
  }
  const QFontMetrics metrics = fontMetrics();
  // The item's margin counts on both sides: a style margin of 2 gives 2 * (2 + 1) + 8 = 14 pixels.
  const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + kCellSlack;
  std::vector<int> widths(names.size(), 0);
  for (std::size_t c : measured) {
    // Starting from the heading's own need keeps it readable in a column whose cells are short or
    // empty.
    int widest = header()->sectionSizeHint(static_cast<int>(c));
    longest[c].each([&](const CellLine& line) {
      const QString text = QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size()));
      widest = std::max(widest, metrics.horizontalAdvance(text) + margins + line.indent);
    });
    widths[c] = widest;
  }
  return widths;
}

void TreeTable::fit_columns() {
  // A hidden table (a view showing its chart) is fitted once it is shown.
  fit_pending_ = !isVisible();
  if (fit_pending_) return;
  const int count = column_count();
  if (count == 0) return;
  QHeaderView* h = header();
  if (sizing_.size() < static_cast<std::size_t>(count)) sizing_.resize(static_cast<std::size_t>(count));
  const int last_visual = count - 1;
  std::vector<bool> fitted(static_cast<std::size_t>(count), false);
  for (int column = 0; column < count; ++column) {
    ColumnSizing& s = sizing_[static_cast<std::size_t>(column)];
    // Leaves alone the user's columns, hidden ones and those whose resize mode gives the width to
    // the header.
    if (s.user || h->isSectionHidden(column) || h->sectionResizeMode(column) != QHeaderView::Interactive) continue;
    // The last section on screen takes the space left over, so a fitted width would not last. Its
    // place is asked by visual index, as sections can be moved.
    if (h->stretchLastSection() && h->visualIndex(column) == last_visual) continue;
    // Without a recorded width, the size before the first fit becomes the start, so it has to be
    // read before the loop below resizes anything.
    if (!s.start) s.start = h->sectionSize(column);
    fitted[static_cast<std::size_t>(column)] = true;
  }
  const std::vector<int> needed = needed_widths(fitted);
  // resizeSection() signals back into on_section_resized() at once. Without this flag each fitted
  // width would be taken as the new start, and columns could widen but never narrow again.
  fitting_ = true;
  for (int column = 0; column < count; ++column) {
    const auto c = static_cast<std::size_t>(column);
    if (!fitted[c]) continue;
    // The cap limits the growth, not the starting width. With a start of 100, a need of 300 gives
    // 300, 900 gives 420 and 60 gives 100; a start of 500 stays 500.
    const int width = std::max(*sizing_[c].start, std::min(needed[c], kMaxFittedColumnWidth));
    if (h->sectionSize(column) != width) h->resizeSection(column, width);
  }
  fitting_ = false;
}

void TreeTable::showEvent(QShowEvent* event) {
  QTreeView::showEvent(event);
  if (fit_pending_) fit_columns();
}

void TreeTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    const QString text = selected_rows_text();
    if (!text.isEmpty()) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    // Accepted even when nothing is selected, so that the base class does not copy the current
    // cell instead, and an empty selection leaves the clipboard as it was.
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace corvane
