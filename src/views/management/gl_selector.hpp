#pragma once
// The GL account selector of the management panels: buttons sharing one
// GlSelectionModel, and a modal pop-up with the accounts in collapsible
// groups (one per series) whose headers tick or clear the whole group and
// show a mixed state when only some accounts are ticked. Every change made
// in the pop-up calls the change handler once. Interface thread only.
#include <QDialog>
#include <QObject>
#include <QTreeWidget>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "analytics/management/selectors.hpp"

class QPushButton;
class QTreeWidgetItem;
class QWidget;

namespace corvane {

class GlSelector : public QObject {
 public:
  struct Hooks {
    std::function<void()> changed;
    std::function<std::string()> background;
  };

  GlSelector(GlSelectionModel& model, Hooks hooks, QObject* parent = nullptr);
  ~GlSelector() override;

  QPushButton* attach_button(QWidget* parent);
  void forget_buttons();
  void update_button_texts();
  const std::vector<QPointer<QPushButton>>& buttons() const { return buttons_; }

  void show_popup(QPushButton* anchor);
  QDialog* popup() const { return popup_; }
  QTreeWidget* tree() const { return tree_; }
  // Takes the model's ticks into the open pop-up.
  void refresh_popup();
  void select_all(bool on);

 private:
  void on_item_changed(QTreeWidgetItem* item);
  void set_header_states();
  void notify();

  GlSelectionModel& model_;
  Hooks hooks_;
  std::vector<QPointer<QPushButton>> buttons_;
  QPointer<QDialog> popup_;
  QPointer<QTreeWidget> tree_;
  bool filling_ = false;
};

}  // namespace corvane
