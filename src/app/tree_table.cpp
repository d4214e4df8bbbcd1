#include "app/tree_table.hpp"

#include <QHeaderView>

#include <unordered_set>

namespace corvane {

namespace {
// Tables alive now; read and written on the interface thread only.
std::unordered_set<const TreeTable*>& live_tables() {
  static std::unordered_set<const TreeTable*> tables;
  return tables;
}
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
}

void TreeTable::set_rows(const std::vector<TreeRow>& rows) {
  clear();
  if (rows.empty()) return;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  const int ncols = static_cast<int>(columns_.size());
  for (const auto& row : rows) {
    auto* item = new QTreeWidgetItem();
    for (int c = 0; c < ncols; ++c) {
      auto it = row.find(columns_[static_cast<std::size_t>(c)]);
      if (it != row.end()) item->setText(c, QString::fromStdString(it->second));
      item->setTextAlignment(c, Qt::AlignCenter);
    }
    items.push_back(item);
  }
  addTopLevelItems(items);
}

void TreeTable::set_columns(std::vector<std::string> columns) {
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
  std::vector<std::vector<std::string>> out;
  const int ncols = static_cast<int>(columns_.size());
  for (int i = 0; i < topLevelItemCount(); ++i) collect(topLevelItem(i), ncols, child_rows_exported_, out);
  return out;
}

}  // namespace corvane
