/*
 * Serves many entry fields with one context menu. A right-click runs _show_entry_menu, which
 * records the field and then opens the menu; the actions work on that record, not on a field of
 * their own.
 */
#include "app/entry_menu.hpp"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <functional>

namespace corvane {

void EntryMenu::_init_entry_menu() {
  if (entry_menu_ != nullptr) return;
  entry_menu_ = new QMenu(window_);
  entry_menu_->setObjectName(QStringLiteral("entry_menu"));
  auto add = [this](const char* text, std::function<void(QLineEdit*)> op) {
    QAction* action = entry_menu_->addAction(QString::fromUtf8(text));
    QObject::connect(action, &QAction::triggered, window_, [this, op = std::move(op)] {
      // A field destroyed while the menu is open leaves this pointer null, and the action does
      // nothing.
      if (QLineEdit* target = context_menu_target_.data()) op(target);
    });
  };
  add("Cut", [](QLineEdit* e) { e->cut(); });
  add("Copy", [](QLineEdit* e) { e->copy(); });
  add("Paste", [](QLineEdit* e) { e->paste(); });
  entry_menu_->addSeparator();
  add("Select All", [](QLineEdit* e) { e->selectAll(); });
}

void EntryMenu::_bind_entry_context_menu(QLineEdit* entry) {
  if (entry == nullptr) return;
  _init_entry_menu();
  // The shared menu replaces the field's own; no other handling runs.
  entry->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(entry, &QWidget::customContextMenuRequested, window_,
                   [this, target = QPointer<QLineEdit>(entry)](const QPoint& pos) {
                     // pos is relative to the field, while popup takes screen coordinates.
                     if (target) _show_entry_menu(target, target->mapToGlobal(pos));
                   });
}

void EntryMenu::_show_entry_menu(QLineEdit* target, const QPoint& global_pos) {
  _init_entry_menu();
  context_menu_target_ = target;
  entry_menu_->popup(global_pos);
}

}  // namespace corvane
