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
#include "views/shared/property_selector.hpp"

class QPushButton;
class QTreeWidgetItem;
class QWidget;

namespace corvane {

class GlSelector : public PopupSelector {
 public:
  struct Hooks {
    std::function<void()> changed;
    std::function<std::string()> background;
  };

  GlSelector(GlSelectionModel& model, Hooks hooks, QObject* parent = nullptr);
  ~GlSelector() override { delete_popup(); }

  void show_popup(QPushButton* anchor) override;
  QTreeWidget* tree() const { return tree_; }
  // Takes the model's ticks into the open pop-up.
  void refresh_popup();
  void select_all(bool on) override;

 private:
  std::string button_text() const override { return model_.button_text(); }
  void on_item_changed(QTreeWidgetItem* item);
  void set_header_states();
  void notify();

  GlSelectionModel& model_;
  Hooks hooks_;
  QPointer<QTreeWidget> tree_;
  bool filling_ = false;
};

}  // namespace corvane
