#include "app/tree_table.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include <unordered_set>

namespace corvane {

namespace {
// Tables alive now; read and written on the interface thread only.
std::unordered_set<const TreeTable*>& live_tables() {
  static std::unordered_set<const TreeTable*> tables;
  return tables;
}

// Cells are centred unless an item says otherwise: one delegate instead of
// an alignment stored in every cell of every row.
class CentredCells : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(Qt::TextAlignmentRole).isValid()) option->displayAlignment = Qt::AlignCenter;
  }
};
}  // namespace

bool TreeTable::is_alive(const TreeTable* table) { return live_tables().count(table) != 0; }

TreeTable::~TreeTable() { live_tables().erase(this); }

TreeTable::TreeTable(std::vector<std::string> columns, QWidget* parent)
    : QTreeWidget(parent), columns_(std::move(columns)) {
  live_tables().insert(this);
  setColumnCount(static_cast<int>(columns_.size()));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setItemDelegate(new CentredCells(this));
}

struct TreeTable::PendingRows {
  std::vector<TreeRow> rows;
  std::size_t next = 0;
  std::optional<PreparedRows> prepared;  // rows made ahead, inserted in one step
};

PreparedRows::PreparedRows(PreparedRows&& other) noexcept
    : columns_(std::move(other.columns_)), items_(std::exchange(other.items_, {})) {}

PreparedRows& PreparedRows::operator=(PreparedRows&& other) noexcept {
  if (this != &other) {
    qDeleteAll(items_);
    columns_ = std::move(other.columns_);
    items_ = std::exchange(other.items_, {});
  }
  return *this;
}

PreparedRows::~PreparedRows() { qDeleteAll(items_); }

namespace {
QStringList row_texts(const TreeRow& row, const std::vector<std::string>& columns) {
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(columns.size()));
  for (const std::string& column : columns) {
    auto it = row.find(column);
    texts.push_back(it != row.end() ? QString::fromStdString(it->second) : QString());
  }
  return texts;
}
}  // namespace

PreparedRows TreeTable::prepare_rows(const std::vector<std::string>& columns, const std::vector<TreeRow>& rows) {
  PreparedRows out;
  out.columns_ = columns;
  out.items_.reserve(static_cast<qsizetype>(rows.size()));
  for (const TreeRow& row : rows) out.items_.push_back(new QTreeWidgetItem(row_texts(row, columns)));
  return out;
}

void TreeTable::set_rows(PreparedRows&& rows) {
  if (rows.columns_ != columns_) {
    // Made for other columns: place the texts by column name.
    std::vector<TreeRow> plain;
    plain.reserve(rows.size());
    for (const QTreeWidgetItem* item : rows.items_) {
      TreeRow row;
      for (std::size_t c = 0; c < rows.columns_.size(); ++c)
        row[rows.columns_[c]] = item->text(static_cast<int>(c)).toStdString();
      plain.push_back(std::move(row));
    }
    set_rows(std::move(plain));
    return;
  }
  if (!fill_while_hidden_ && !isVisible()) {
    ++fill_generation_;
    pending_ = std::make_shared<PendingRows>();
    pending_->prepared = std::move(rows);
    waiting_for_show_ = true;
    return;
  }
  insert_prepared(std::move(rows));
}

void TreeTable::insert_prepared(PreparedRows&& rows) {
  ++fill_generation_;
  pending_.reset();
  waiting_for_show_ = false;
  remove_all_rows();
  QList<QTreeWidgetItem*> items = std::exchange(rows.items_, {});
  addTopLevelItems(items);
}

void TreeTable::remove_all_rows() {
  if (topLevelItemCount() < static_cast<int>(kRowsPerTurn)) {
    clear();
    return;
  }
  // Taken out of the table, the items belong to no view: deleting them is
  // plain memory work, which a thread of its own does.
  QList<QTreeWidgetItem*> old = invisibleRootItem()->takeChildren();
  std::thread([old = std::move(old)] { qDeleteAll(old); }).detach();
}

void TreeTable::set_rows(const std::vector<TreeRow>& rows) {
  if (rows.size() <= kRowsPerTurn && (fill_while_hidden_ || isVisible())) {
    ++fill_generation_;
    pending_.reset();
    waiting_for_show_ = false;
    remove_all_rows();
    append_rows(rows, 0, rows.size());
    return;
  }
  set_rows(std::vector<TreeRow>(rows));
}

void TreeTable::set_rows(std::vector<TreeRow>&& rows) {
  if (!fill_while_hidden_ && !isVisible()) {
    ++fill_generation_;
    pending_ = std::make_shared<PendingRows>(PendingRows{std::move(rows), 0, std::nullopt});
    waiting_for_show_ = true;
    return;
  }
  start_fill(std::move(rows));
}

void TreeTable::showEvent(QShowEvent* event) {
  QTreeWidget::showEvent(event);
  if (!waiting_for_show_ || !pending_) return;
  std::shared_ptr<PendingRows> p = std::move(pending_);
  if (p->prepared) {
    insert_prepared(std::move(*p->prepared));
    return;
  }
  start_fill(std::move(p->rows));
}

void TreeTable::start_fill(std::vector<TreeRow>&& rows) {
  const std::uint64_t generation = ++fill_generation_;
  pending_.reset();
  waiting_for_show_ = false;
  remove_all_rows();
  const std::size_t first = std::min(rows.size(), kRowsPerTurn);
  append_rows(rows, 0, first);
  if (first == rows.size()) return;
  pending_ = std::make_shared<PendingRows>(PendingRows{std::move(rows), first, std::nullopt});
  QTimer::singleShot(0, this, [this, generation] { continue_fill(generation); });
}

void TreeTable::continue_fill(std::uint64_t generation) {
  // A later set_rows (or a completed read) has taken over.
  if (generation != fill_generation_ || !pending_) return;
  PendingRows& p = *pending_;
  const std::size_t end = std::min(p.rows.size(), p.next + kRowsPerTurn);
  append_rows(p.rows, p.next, end);
  p.next = end;
  if (p.next >= p.rows.size()) {
    pending_.reset();
    return;
  }
  QTimer::singleShot(0, this, [this, generation] { continue_fill(generation); });
}

void TreeTable::finish_fill() {
  if (!pending_) return;
  std::shared_ptr<PendingRows> p = std::move(pending_);
  if (p->prepared) {
    insert_prepared(std::move(*p->prepared));
    return;
  }
  if (waiting_for_show_) {
    waiting_for_show_ = false;
    ++fill_generation_;
    remove_all_rows();
  }
  append_rows(p->rows, p->next, p->rows.size());
}

void TreeTable::append_rows(const std::vector<TreeRow>& rows, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(end - begin));
  for (std::size_t r = begin; r < end; ++r) items.push_back(new QTreeWidgetItem(row_texts(rows[r], columns_)));
  addTopLevelItems(items);
}

void TreeTable::set_columns(std::vector<std::string> columns) {
  // Rows still to come belong to the old columns.
  pending_.reset();
  waiting_for_show_ = false;
  ++fill_generation_;
  clear();
  columns_ = std::move(columns);
  setColumnCount(static_cast<int>(columns_.size()));
}

namespace {
void collect(const QTreeWidgetItem* item, int ncols, bool children, std::vector<std::vector<std::string>>& out) {
  std::vector<std::string> cells;
  cells.reserve(static_cast<std::size_t>(ncols));
  for (int c = 0; c < ncols; ++c) cells.push_back(item->text(c).toStdString());
  out.push_back(std::move(cells));
  if (!children) return;
  for (int i = 0; i < item->childCount(); ++i) collect(item->child(i), ncols, children, out);
}
}  // namespace

std::vector<std::vector<std::string>> TreeTable::cell_texts() const {
  const_cast<TreeTable*>(this)->finish_fill();
  std::vector<std::vector<std::string>> out;
  const int ncols = static_cast<int>(columns_.size());
  for (int i = 0; i < topLevelItemCount(); ++i) collect(topLevelItem(i), ncols, child_rows_exported_, out);
  return out;
}

namespace {
// A cell as one field of a tab-separated line: tabs and line breaks inside
// it become blanks so that rows and columns stay where they belong.
QString clipboard_field(QString text) {
  for (QChar& ch : text) {
    if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r')) ch = QLatin1Char(' ');
  }
  return text;
}

void collect_selected(const QTreeWidgetItem* item, int ncols, QStringList& lines) {
  if (item->isSelected()) {
    QStringList cells;
    for (int c = 0; c < ncols; ++c) cells << clipboard_field(item->text(c));
    lines << cells.join(QLatin1Char('\t'));
  }
  for (int i = 0; i < item->childCount(); ++i) collect_selected(item->child(i), ncols, lines);
}
}  // namespace

QString TreeTable::selected_rows_text() const {
  const int ncols = columnCount();
  QStringList rows;
  for (int i = 0; i < topLevelItemCount(); ++i) collect_selected(topLevelItem(i), ncols, rows);
  if (rows.isEmpty()) return {};
  QStringList headings;
  const QTreeWidgetItem* header = headerItem();
  for (int c = 0; c < ncols; ++c) headings << (header != nullptr ? clipboard_field(header->text(c)) : QString());
  return headings.join(QLatin1Char('\t')) + QLatin1Char('\n') + rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TreeTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    const QString text = selected_rows_text();
    if (!text.isEmpty()) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    }
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace corvane
