// The shared pop-up selector with real widgets: buttons that share one
// selection, the information box before any data, one change handling per
// user action, and wheel turns anywhere scrolling the open list.
#include "views/shared/property_selector.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <memory>

#include "support/qt_events.hpp"
#include <nlohmann/json.hpp>

namespace corvane {
namespace {

// Ids run from n down to 1, so the rows arrive in the reverse of their numbers and a sorted list
// can't come from the input order.
ReportFrame properties(int n) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int i = n; i >= 1; --i)
    rows.push_back({{"property_id", i}, {"property_name", "Lot " + std::to_string(i)},
                    {"property_label", "Lot " + std::to_string(i)}});
  return ReportFrame::from_json_rows(rows);
}

// The hooks capture this, so a Harness has to stay where it was built. Members are destroyed in
// reverse order: the selector goes before the page with its buttons, and the model goes last.
struct Harness {
  Harness() {
    // A QWidget can only be built once the application object exists.
    testing::qt_app();
    page = std::make_unique<QWidget>();
    selector = std::make_unique<PropertySelector>(
        model, PropertySelector::Hooks{[this] { ++changes; },
                                       [this](const std::string& t, const std::string& m) { info = t + ": " + m; },
                                       [] { return std::string("#3a3a3a"); }});
    a = selector->attach_button(page.get());
    b = selector->attach_button(page.get());
  }
  PropertySelectorModel model;
  std::unique_ptr<QWidget> page;
  std::unique_ptr<PropertySelector> selector;
  QPushButton* a = nullptr;
  QPushButton* b = nullptr;
  int changes = 0;
  std::string info;
};

TEST(PropertySelectorWidget, BeforeAnyDataOnlyInforms) {
  Harness h;
  EXPECT_EQ(h.a->text(), "No properties");
  h.a->click();
  EXPECT_EQ(h.info, "Select Properties: Property data not available yet.");
  EXPECT_EQ(h.selector->popup(), nullptr);
}

TEST(PropertySelectorWidget, OneChangePerActionOnEveryButton) {
  Harness h;
  // The model is filled directly, so the test asks for the button texts itself before reading
  // them.
  h.model.sync_from_data(properties(48), std::nullopt);
  h.selector->update_button_texts();
  EXPECT_EQ(h.b->text(), "All 48 selected");
  h.a->click();
  ASSERT_NE(h.selector->popup(), nullptr);
  QListWidget* list = h.selector->list();
  ASSERT_EQ(list->count(), 48);
  EXPECT_EQ(list->item(0)->text(), "Lot 1\nID: 1");  // sorted by label

  const auto buttons = h.selector->popup()->findChildren<QPushButton*>();
  QPushButton* clear_all = nullptr;
  for (auto* btn : buttons)
    if (btn->text() == "Clear All") clear_all = btn;
  ASSERT_NE(clear_all, nullptr);
  // Unticking 48 entries through the button counts as one change, not 48.
  clear_all->click();
  EXPECT_EQ(h.changes, 1);
  EXPECT_EQ(h.a->text(), "None selected");
  EXPECT_EQ(list->item(5)->checkState(), Qt::Unchecked);

  // Each tick is an action of its own: 1 change from Clear All plus 3 gives 4.
  for (int i : {0, 1, 2}) list->item(i)->setCheckState(Qt::Checked);
  EXPECT_EQ(h.changes, 4);
  EXPECT_EQ(h.b->text(), "3/48 selected");
  // Labels sort as text, so rows 0, 1 and 2 are Lot 1, Lot 10 and Lot 11, not Lots 1 to 3.
  EXPECT_EQ(h.model.ids_text(), "1, 10, 11");
}

TEST(PropertySelectorWidget, WheelAnywhereScrollsTheOpenList) {
  Harness h;
  h.model.sync_from_data(properties(200), std::nullopt);
  h.a->click();
  QScrollBar* bar = h.selector->list()->verticalScrollBar();
  // The range must reach past 3, or the step from 2 to 3 below would be clamped.
  ASSERT_GT(bar->maximum(), 3);
  bar->setValue(2);
  auto wheel = [&](int delta) {
    // The event goes to the page, not to the list, and sendEvent returns whether it was consumed.
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    return QApplication::sendEvent(h.page.get(), &e);
  };
  EXPECT_TRUE(wheel(-120));
  EXPECT_EQ(bar->value(), 3);
  // A quarter of a notch still moves one whole step, from 3 back to 2; the two notches after it go
  // from 2 to 0.
  wheel(30);
  EXPECT_EQ(bar->value(), 2);
  wheel(240);
  EXPECT_EQ(bar->value(), 0);
  h.selector->popup()->close();
  // Deferred deletions wait for an event loop, and none runs here, so they are delivered by hand
  // before popup() is read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(h.selector->popup(), nullptr);
  bar = nullptr;
  wheel(-120);  // no pop-up: nothing to scroll, nothing consumed
}

}  // namespace
}  // namespace corvane
