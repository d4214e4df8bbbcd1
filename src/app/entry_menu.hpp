#pragma once
// The shared right-click menu of entry fields: "Cut", "Copy", "Paste", a
// separator and "Select All", acting on the field that was right-clicked
// (not the one with the focus). Interface thread only.
#include <QPointer>

class QLineEdit;
class QMenu;
class QPoint;
class QWidget;

namespace corvane {

class EntryMenu {
 public:
  // The menu is a child of window, made on first use.
  explicit EntryMenu(QWidget* window) : window_(window) {}

  // The field's own menu is replaced by the shared one.
  void _bind_entry_context_menu(QLineEdit* entry);
  void _show_entry_menu(QLineEdit* target, const QPoint& global_pos);
  // Null until first used.
  QMenu* menu() const { return entry_menu_; }

 private:
  void _init_entry_menu();

  QWidget* window_;
  QMenu* entry_menu_ = nullptr;
  QPointer<QLineEdit> context_menu_target_;
};

}  // namespace corvane
