#pragma once
// The pop-up selector of properties (and, with another model, owners): any
// number of buttons sharing one selection model, each reading "All 48
// selected", "3/48 selected", ...; a press opens a modal check list below the
// button with "Select All", "Clear All" and "Done". While the pop-up is
// open, mouse-wheel turns anywhere in the application scroll its list.
//
// The widget changes the model and then calls the owner's change handler
// once per user action (one click, Select All, Clear All). Interface thread
// only.
#include <QAbstractScrollArea>
#include <QDialog>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "analytics/management/selectors.hpp"

class QListWidgetItem;
class QPushButton;
class QWidget;

namespace corvane {

// While it lives, mouse-wheel turns anywhere in the application scroll one
// scroll area by selector_wheel_rows steps, and are consumed.
class PopupWheelScroller : public QObject {
 public:
  explicit PopupWheelScroller(QAbstractScrollArea* area);
  ~PopupWheelScroller() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QAbstractScrollArea> area_;
};

// What every pop-up selector shares: buttons 28 characters wide (8 in a
// narrow window, their text cut short) that show the model's text and open
// the pop-up, and the pop-up's frame (a modal
// dialog below the pressed button, its content over "Select All", "Clear
// All" and "Done").
class PopupSelector : public QObject {
 public:
  ~PopupSelector() override;

  // A button 28 characters wide (8 at the narrowest) whose press opens the
  // pop-up.
  QPushButton* attach_button(QWidget* parent);
  // Forgets the buttons (their page is being rebuilt); closes the pop-up.
  void forget_buttons();
  const std::vector<QPointer<QPushButton>>& buttons() const { return buttons_; }
  // Every attached button shows the model's text.
  void update_button_texts();

  // The open pop-up (tests), or null.
  QDialog* popup() const { return popup_; }
  virtual void show_popup(QPushButton* anchor) = 0;
  // Ticks or clears every choice, as the pop-up's buttons do.
  virtual void select_all(bool on) = 0;

 protected:
  explicit PopupSelector(QObject* parent) : QObject(parent) {}
  virtual std::string button_text() const = 0;
  // Deletes an open pop-up now; a derived selector calls it from its own
  // destructor, while the handlers the pop-up calls still have their object.
  void delete_popup();
  // Closes an open pop-up and starts a new one: modal, titled, on the
  // background the hook gives (empty: the style's own).
  QDialog* begin_popup(QPushButton* anchor, const QString& title, const std::function<std::string()>& background);
  // Puts content over the button row, wires the row, and shows the pop-up
  // below anchor; mouse-wheel turns then scroll content.
  void finish_popup(QDialog* dialog, QAbstractScrollArea* content, QPushButton* anchor);

 private:
  std::vector<QPointer<QPushButton>> buttons_;
  QPointer<QDialog> popup_;
};

class ChecklistSelector : public PopupSelector {
 public:
  struct Hooks {
    // After every change of the selection made through the pop-up.
    std::function<void()> changed;
    // The information box shown instead of the pop-up while the model is
    // empty (title, text).
    std::function<void(const std::string&, const std::string&)> inform;
    // Background colour of the pop-up ("#rrggbb"); empty: the style's own.
    std::function<std::string()> background;
  };

  // The model must outlive the selector.
  ChecklistSelector(SelectorChecklist& model, Hooks hooks, QObject* parent = nullptr);
  ~ChecklistSelector() override { delete_popup(); }

  // Opens the pop-up below `anchor`; with an empty model, the information
  // box instead.
  void show_popup(QPushButton* anchor) override;
  // The open pop-up's list (tests), or null.
  QListWidget* list() const { return list_; }
  // Takes the model's ticks into the open pop-up (after a change elsewhere).
  void refresh_popup();

  // Programmatic form of the pop-up's buttons (tests and keyboard paths).
  void select_all(bool on) override;

 private:
  std::string button_text() const override { return model_.button_text(); }
  void on_item_changed(QListWidgetItem* item);
  void notify();

  SelectorChecklist& model_;
  Hooks hooks_;
  QPointer<QListWidget> list_;
  bool filling_ = false;
};

// The property selector is the check-list selector over a property model.
using PropertySelector = ChecklistSelector;

}  // namespace corvane
