/*
 * Opens a modal check list from any number of buttons and writes its ticks to one shared model. A
 * press runs show_popup, which goes through begin_popup, refresh_popup and finish_popup in that
 * order. A tick or a Select All changes the model first, and notify() then updates the button
 * texts and calls the changed hook. The dialog, list and buttons are held through QPointers, which
 * turn null when Qt deletes them.
 */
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

#include "app/elided_label.hpp"

namespace corvane {

namespace {
constexpr int kButtonChars = 28;
constexpr int kButtonMinChars = 6;  // room, at the narrowest window, for the choices beside it
constexpr int kListWidth = 360;
constexpr int kListHeight = 320;
}  // namespace

// The filter sits on the application, not on the area, so it sees wheel events bound for other
// widgets too. The area is the parent and takes the scroller with it.
PopupWheelScroller::PopupWheelScroller(QAbstractScrollArea* area) : QObject(area), area_(area) {
  if (qApp) qApp->installEventFilter(this);
}

PopupWheelScroller::~PopupWheelScroller() {
  if (qApp) qApp->removeEventFilter(this);
}

bool PopupWheelScroller::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && area_) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // A turn that gives zero rows is not consumed and goes on to its widget.
    const int rows = selector_wheel_rows(wheel->angleDelta().y());
    if (rows != 0) {
      QScrollBar* bar = area_->verticalScrollBar();
      bar->setValue(bar->value() + rows * bar->singleStep());
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

PopupSelector::~PopupSelector() { delete_popup(); }

void PopupSelector::delete_popup() {
  // Deleted directly, because close() with WA_DeleteOnClose only schedules the deletion and the
  // dialog could outlive this selector.
  if (popup_) delete popup_.data();
}

QPushButton* PopupSelector::attach_button(QWidget* parent) {
  // Widths are counted in digits of the parent's font: with a digit 7 px wide, the button gets 28
  // * 7 + 12 = 208 px and 6 * 7 + 12 = 54 px.
  const int digit = QFontMetrics(parent != nullptr ? parent->font() : QFont()).horizontalAdvance(QLatin1Char('0'));
  // Narrower in a narrow window, its text cut short.
  auto* button = new ElidedButton(digit * kButtonChars + 12, digit * kButtonMinChars + 12, parent);
  buttons_.emplace_back(button);
  QObject::connect(button, &QPushButton::clicked, this, [this, button] { show_popup(button); });
  button->setText(QString::fromStdString(button_text()));
  return button;
}

void PopupSelector::forget_buttons() {
  if (popup_) popup_->close();
  buttons_.clear();
}

void PopupSelector::update_button_texts() {
  const QString text = QString::fromStdString(button_text());
  // Buttons deleted with their page leave null pointers, which must go before setText is called on
  // the rest.
  std::erase_if(buttons_, [](const QPointer<QPushButton>& b) { return b.isNull(); });
  for (auto& b : buttons_) b->setText(text);
}

QDialog* PopupSelector::begin_popup(QPushButton* anchor, const QString& title,
                                    const std::function<std::string()>& background) {
  if (popup_) popup_->close();
  auto* dialog = new QDialog(anchor ? anchor->window() : nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::ApplicationModal);
  if (background) {
    // Asked at each opening, so a changed colour shows the next time the pop-up opens.
    const std::string bg = background();
    if (!bg.empty()) dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(QString::fromStdString(bg)));
  }
  popup_ = dialog;
  return dialog;
}

void PopupSelector::finish_popup(QDialog* dialog, QAbstractScrollArea* content, QPushButton* anchor) {
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->addWidget(content, 1);
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton(QStringLiteral("Select All"), dialog);
  auto* none = new QPushButton(QStringLiteral("Clear All"), dialog);
  auto* done = new QPushButton(QStringLiteral("Done"), dialog);
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch(1);
  row->addWidget(done);
  outer->addLayout(row);
  QObject::connect(all, &QPushButton::clicked, this, [this] { select_all(true); });
  QObject::connect(none, &QPushButton::clicked, this, [this] { select_all(false); });
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::close);
  new PopupWheelScroller(content);  // a child of the content: gone with the pop-up

  dialog->adjustSize();
  // The pop-up's top left corner goes to the button's bottom left corner, in screen coordinates.
  if (anchor) dialog->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  dialog->show();
}

ChecklistSelector::ChecklistSelector(SelectorChecklist& model, Hooks hooks, QObject* parent)
    : PopupSelector(parent), model_(model), hooks_(std::move(hooks)) {}

void ChecklistSelector::show_popup(QPushButton* anchor) {
  if (model_.empty()) {
    // Without an inform hook, a press on an empty model does nothing.
    if (hooks_.inform) hooks_.inform(std::string(model_.popup_title()), std::string(model_.unavailable_text()));
    return;
  }
  QDialog* dialog = begin_popup(anchor, QString::fromStdString(std::string(model_.popup_title())), hooks_.background);
  auto* list = new QListWidget(dialog);
  list->setMinimumSize(kListWidth, kListHeight);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setUniformItemSizes(false);
  list_ = list;
  refresh_popup();
  QObject::connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { on_item_changed(item); });
  finish_popup(dialog, list, anchor);
}

void ChecklistSelector::refresh_popup() {
  if (!list_) return;
  // Filling the list sets check states, which would otherwise reach on_item_changed as if the user
  // had ticked them. Both the flag and the signal blocker hold that back.
  filling_ = true;
  QSignalBlocker block(list_.data());
  // Read before clear() empties the list, and put back after the refill.
  const int scroll = list_->verticalScrollBar()->value();
  list_->clear();
  for (const SelectorChecklist::Option* o : model_.popup_order()) {
    auto* item = new QListWidgetItem(QString::fromStdString(o->text), list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(model_.selected(o->key) ? Qt::Checked : Qt::Unchecked);
    // The key travels with the item, so a tick finds its option whatever the row order or text.
    item->setData(Qt::UserRole, QString::fromStdString(o->key));
  }
  list_->verticalScrollBar()->setValue(scroll);
  filling_ = false;
}

void ChecklistSelector::on_item_changed(QListWidgetItem* item) {
  if (filling_ || item == nullptr) return;
  const std::string key = item->data(Qt::UserRole).toString().toStdString();
  // The owner hears of a tick only when set_selected returns true.
  if (model_.set_selected(key, item->checkState() == Qt::Checked)) notify();
}

void ChecklistSelector::select_all(bool on) {
  model_.set_all(on);
  // Does nothing when no pop-up is open, so select_all also works from code. The single notify()
  // below covers the whole change, however many options it touches.
  refresh_popup();
  notify();
}

void ChecklistSelector::notify() {
  // The texts come first, so the owner's handler runs with the buttons already up to date.
  update_button_texts();
  if (hooks_.changed) hooks_.changed();
}

}  // namespace corvane
