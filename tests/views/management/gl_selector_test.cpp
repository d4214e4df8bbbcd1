// The GL account pop-up with real widgets: group headers in the mixed
// state, a header click ticking its whole group, one change per action.
#include "views/management/gl_selector.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>

#include "support/qt_events.hpp"

namespace corvane {
namespace {

TEST(GlSelectorWidget, GroupsHeadersAndOneChangePerAction) {
  testing::qt_app();
  GlSelectionModel model(GlCatalogue{{"4300-05", "Evaluation"}, {"4300-050", "Evaluation"}, {"4300-06", "Mid"},
                                     {"4300-060", "Mid"}, {"4300-07", "Make Ready"}, {"4350-10", "Alarm"}});
  int changes = 0;
  QWidget page;
  GlSelector selector(model, {[&] { ++changes; }, {}});
  QPushButton* button = selector.attach_button(&page);
  QPushButton* other = selector.attach_button(&page);
  EXPECT_EQ(button->text(), "All 6 selected");
  button->click();
  QTreeWidget* tree = selector.tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* series = tree->topLevelItem(0);
  EXPECT_EQ(series->text(0), "4300 series (5)");
  EXPECT_EQ(series->child(0)->text(0), "4300-05\nEvaluation");

  // Three of five ticked: a mixed header; a click on it ticks all five.
  series->child(0)->setCheckState(0, Qt::Unchecked);
  series->child(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(series->checkState(0), Qt::PartiallyChecked);
  EXPECT_EQ(other->text(), "4/6 selected");
  series->setCheckState(0, Qt::Checked);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(model.header_state(0), GlSelectionModel::HeaderState::All);
  EXPECT_EQ(series->child(1)->checkState(0), Qt::Checked);

  selector.select_all(false);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(button->text(), "None selected");
  EXPECT_EQ(series->checkState(0), Qt::Unchecked);
  EXPECT_EQ(tree->topLevelItem(1)->child(0)->checkState(0), Qt::Unchecked);
}

}  // namespace
}  // namespace corvane
