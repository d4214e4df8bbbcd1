/*
 * Shows the GL accounts as a tree of tickable groups and keeps it in step with a GlSelectionModel.
 * The model holds the truth: a click goes through on_item_changed into the model, and the check
 * marks are then written back from it. While the code itself writes to the tree, filling_ and a
 * signal blocker keep those writes from being taken for clicks.
 */
#include "views/management/gl_selector.hpp"

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>


namespace corvane {

namespace {
constexpr int kGroupRole = Qt::UserRole;      // group index (headers)
constexpr int kAccountRole = Qt::UserRole + 1;  // catalogue position (accounts)

// The return after the switch covers a value outside the enumeration and keeps the function
// defined for it.
Qt::CheckState header_check(GlSelectionModel::HeaderState s) {
  switch (s) {
    case GlSelectionModel::HeaderState::All: return Qt::Checked;
    case GlSelectionModel::HeaderState::None: return Qt::Unchecked;
    case GlSelectionModel::HeaderState::Mixed: return Qt::PartiallyChecked;
  }
  return Qt::Unchecked;
}
}  // namespace

// The model is held by reference, so it must outlive the selector.
GlSelector::GlSelector(GlSelectionModel& model, Hooks hooks, QObject* parent)
    : PopupSelector(parent), model_(model), hooks_(std::move(hooks)) {}

void GlSelector::show_popup(QPushButton* anchor) {
  QDialog* dialog = begin_popup(anchor, QStringLiteral("Select GL Accounts"), hooks_.background);
  auto* tree = new QTreeWidget(dialog);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setMinimumSize(420, 320);
  tree->setIndentation(20);
  tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree_ = tree;

  {
    filling_ = true;
    QSignalBlocker block(tree);
    const GlCatalogue& cat = model_.catalogue();
    for (std::size_t g = 0; g < model_.groups().size(); ++g) {
      const auto& group = model_.groups()[g];
      auto* header = new QTreeWidgetItem(tree, {QString::fromStdString(GlSelectionModel::group_text(group))});
      // Automatic tristate is not among the flags, so Qt does not pass ticks between header and
      // accounts; on_item_changed does that through the model.
      header->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      header->setData(0, kGroupRole, static_cast<int>(g));
      for (auto p : group.members) {
        auto* item = new QTreeWidgetItem(header, {QString::fromStdString(GlSelectionModel::account_text(cat[p]))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Holds the position in the catalogue, not the row in the group: members 5 and 9 become
        // rows 0 and 1 but store 5 and 9.
        item->setData(0, kAccountRole, static_cast<int>(p));
      }
      header->setExpanded(true);
    }
    filling_ = false;
  }
  // Puts in the first check marks before itemChanged is connected, so opening the pop-up does not
  // count as a change.
  refresh_popup();
  QObject::connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { on_item_changed(item); });
  finish_popup(dialog, tree, anchor);
}

void GlSelector::refresh_popup() {
  if (!tree_) return;
  filling_ = true;
  QSignalBlocker block(tree_.data());
  for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
    QTreeWidgetItem* header = tree_->topLevelItem(g);
    for (int c = 0; c < header->childCount(); ++c) {
      QTreeWidgetItem* item = header->child(c);
      const auto p = static_cast<std::size_t>(item->data(0, kAccountRole).toInt());
      item->setCheckState(0, model_.selected(p) ? Qt::Checked : Qt::Unchecked);
    }
  }
  // Cleared before the call below, which sets and clears the flag for its own writes.
  filling_ = false;
  set_header_states();
}

void GlSelector::set_header_states() {
  if (!tree_) return;
  filling_ = true;
  QSignalBlocker block(tree_.data());
  for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
    QTreeWidgetItem* header = tree_->topLevelItem(g);
    header->setCheckState(0, header_check(model_.header_state(static_cast<std::size_t>(header->data(0, kGroupRole).toInt()))));
  }
  filling_ = false;
  tree_->viewport()->update();
}

void GlSelector::on_item_changed(QTreeWidgetItem* item) {
  if (filling_ || item == nullptr) return;
  // A partly checked state counts as on.
  const bool on = item->checkState(0) != Qt::Unchecked;
  if (item->parent() == nullptr) {
    // A header: the whole group follows it (a click on a mixed header ticks all).
    model_.set_group(static_cast<std::size_t>(item->data(0, kGroupRole).toInt()), on);
    refresh_popup();
  } else {
    // One account affects no other account, so only the headers are recomputed. Clearing one of
    // three ticked accounts turns its header mixed.
    model_.set_selected(static_cast<std::size_t>(item->data(0, kAccountRole).toInt()), on);
    set_header_states();
  }
  notify();
}

// Also works with no pop-up open: the model changes and refresh_popup returns at once.
void GlSelector::select_all(bool on) {
  model_.set_all(on);
  refresh_popup();
  notify();
}

// The buttons are updated first, so they already show the new selection when the change handler
// runs.
void GlSelector::notify() {
  update_button_texts();
  if (hooks_.changed) hooks_.changed();
}

}  // namespace corvane
