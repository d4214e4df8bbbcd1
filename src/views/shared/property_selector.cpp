#include "views/shared/property_selector.hpp"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace corvane {

namespace {
constexpr int kButtonChars = 28;
constexpr int kListWidth = 360;
constexpr int kListHeight = 320;
}  // namespace

PopupWheelScroller::PopupWheelScroller(QAbstractScrollArea* area) : QObject(area), area_(area) {
  if (qApp) qApp->installEventFilter(this);
}

PopupWheelScroller::~PopupWheelScroller() {
  if (qApp) qApp->removeEventFilter(this);
}

bool PopupWheelScroller::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && area_) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int rows = selector_wheel_rows(wheel->angleDelta().y());
    if (rows != 0) {
      QScrollBar* bar = area_->verticalScrollBar();
      bar->setValue(bar->value() + rows * bar->singleStep());
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

ChecklistSelector::ChecklistSelector(SelectorChecklist& model, Hooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)) {}

ChecklistSelector::~ChecklistSelector() {
  if (popup_) delete popup_.data();
}

QPushButton* ChecklistSelector::attach_button(QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * kButtonChars + 12);
  buttons_.emplace_back(button);
  QObject::connect(button, &QPushButton::clicked, this, [this, button] { show_popup(button); });
  button->setText(QString::fromStdString(model_.button_text()));
  return button;
}

void ChecklistSelector::forget_buttons() {
  if (popup_) popup_->close();
  buttons_.clear();
}

void ChecklistSelector::update_button_texts() {
  const QString text = QString::fromStdString(model_.button_text());
  std::erase_if(buttons_, [](const QPointer<QPushButton>& b) { return b.isNull(); });
  for (auto& b : buttons_) b->setText(text);
}

void ChecklistSelector::show_popup(QPushButton* anchor) {
  if (model_.empty()) {
    if (hooks_.inform) hooks_.inform(std::string(model_.popup_title()), std::string(model_.unavailable_text()));
    return;
  }
  if (popup_) popup_->close();
  QWidget* window = anchor ? anchor->window() : nullptr;
  auto* dialog = new QDialog(window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromStdString(std::string(model_.popup_title())));
  dialog->setWindowModality(Qt::ApplicationModal);
  if (hooks_.background) {
    const std::string bg = hooks_.background();
    if (!bg.empty()) dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QString::fromStdString(bg)));
  }
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* list = new QListWidget(dialog);
  list->setMinimumSize(kListWidth, kListHeight);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setUniformItemSizes(false);
  outer->addWidget(list, 1);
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
  list_ = list;
  refresh_popup();

  QObject::connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { on_item_changed(item); });
  QObject::connect(all, &QPushButton::clicked, this, [this] { select_all(true); });
  QObject::connect(none, &QPushButton::clicked, this, [this] { select_all(false); });
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::close);
  new PopupWheelScroller(list);  // a child of the list: gone with the pop-up

  dialog->adjustSize();
  if (anchor) dialog->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  dialog->show();
}

void ChecklistSelector::refresh_popup() {
  if (!list_) return;
  filling_ = true;
  QSignalBlocker block(list_.data());
  const int scroll = list_->verticalScrollBar()->value();
  list_->clear();
  for (const SelectorChecklist::Option* o : model_.popup_order()) {
    auto* item = new QListWidgetItem(QString::fromStdString(o->text), list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(model_.selected(o->key) ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, QString::fromStdString(o->key));
  }
  list_->verticalScrollBar()->setValue(scroll);
  filling_ = false;
}

void ChecklistSelector::on_item_changed(QListWidgetItem* item) {
  if (filling_ || item == nullptr) return;
  const std::string key = item->data(Qt::UserRole).toString().toStdString();
  if (model_.set_selected(key, item->checkState() == Qt::Checked)) notify();
}

void ChecklistSelector::select_all(bool on) {
  model_.set_all(on);
  refresh_popup();
  notify();
}

void ChecklistSelector::notify() {
  update_button_texts();
  if (hooks_.changed) hooks_.changed();
}

}  // namespace corvane
