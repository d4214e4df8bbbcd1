#include "views/management/gl_selector.hpp"

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "views/shared/property_selector.hpp"

namespace corvane {

namespace {
constexpr int kButtonChars = 28;
constexpr int kGroupRole = Qt::UserRole;      // group index (headers)
constexpr int kAccountRole = Qt::UserRole + 1;  // catalogue position (accounts)

Qt::CheckState header_check(GlSelectionModel::HeaderState s) {
  switch (s) {
    case GlSelectionModel::HeaderState::All: return Qt::Checked;
    case GlSelectionModel::HeaderState::None: return Qt::Unchecked;
    case GlSelectionModel::HeaderState::Mixed: return Qt::PartiallyChecked;
  }
  return Qt::Unchecked;
}
}  // namespace

GlSelector::GlSelector(GlSelectionModel& model, Hooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)) {}

GlSelector::~GlSelector() {
  if (popup_) delete popup_.data();
}

QPushButton* GlSelector::attach_button(QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * kButtonChars + 12);
  buttons_.emplace_back(button);
  QObject::connect(button, &QPushButton::clicked, this, [this, button] { show_popup(button); });
  button->setText(QString::fromStdString(model_.button_text()));
  return button;
}

void GlSelector::forget_buttons() {
  if (popup_) popup_->close();
  buttons_.clear();
}

void GlSelector::update_button_texts() {
  const QString text = QString::fromStdString(model_.button_text());
  std::erase_if(buttons_, [](const QPointer<QPushButton>& b) { return b.isNull(); });
  for (auto& b : buttons_) b->setText(text);
}

void GlSelector::show_popup(QPushButton* anchor) {
  if (popup_) popup_->close();
  auto* dialog = new QDialog(anchor ? anchor->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Select GL Accounts"));
  dialog->setWindowModality(Qt::ApplicationModal);
  if (hooks_.background) {
    const std::string bg = hooks_.background();
    if (!bg.empty()) dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QString::fromStdString(bg)));
  }
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* tree = new QTreeWidget(dialog);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setMinimumSize(420, 320);
  tree->setIndentation(20);
  tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(tree, 1);
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton(QStringLiteral("Select All"), dialog);
  auto* none = new QPushButton(QStringLiteral("Clear All"), dialog);
  auto* done = new QPushButton(QStringLiteral("Done"), dialog);
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch(1);
  row->addWidget(done);
  outer->addLayout(row);
  popup_ = dialog;
  tree_ = tree;

  {
    filling_ = true;
    QSignalBlocker block(tree);
    const GlCatalogue& cat = model_.catalogue();
    for (std::size_t g = 0; g < model_.groups().size(); ++g) {
      const auto& group = model_.groups()[g];
      auto* header = new QTreeWidgetItem(tree, {QString::fromStdString(GlSelectionModel::group_text(group))});
      header->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      header->setData(0, kGroupRole, static_cast<int>(g));
      for (auto p : group.members) {
        auto* item = new QTreeWidgetItem(header, {QString::fromStdString(GlSelectionModel::account_text(cat[p]))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(0, kAccountRole, static_cast<int>(p));
      }
      header->setExpanded(true);
    }
    filling_ = false;
  }
  refresh_popup();
  new PopupWheelScroller(tree);

  QObject::connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { on_item_changed(item); });
  QObject::connect(all, &QPushButton::clicked, this, [this] { select_all(true); });
  QObject::connect(none, &QPushButton::clicked, this, [this] { select_all(false); });
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::close);
  dialog->adjustSize();
  if (anchor) dialog->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  dialog->show();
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
  const bool on = item->checkState(0) != Qt::Unchecked;
  if (item->parent() == nullptr) {
    // A header: the whole group follows it (a click on a mixed header ticks all).
    model_.set_group(static_cast<std::size_t>(item->data(0, kGroupRole).toInt()), on);
    refresh_popup();
  } else {
    model_.set_selected(static_cast<std::size_t>(item->data(0, kAccountRole).toInt()), on);
    set_header_states();
  }
  notify();
}

void GlSelector::select_all(bool on) {
  model_.set_all(on);
  refresh_popup();
  notify();
}

void GlSelector::notify() {
  update_button_texts();
  if (hooks_.changed) hooks_.changed();
}

}  // namespace corvane
