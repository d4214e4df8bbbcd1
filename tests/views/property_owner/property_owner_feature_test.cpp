#include "views/property_owner/property_owner_feature.hpp"

#include <gtest/gtest.h>

#include <QListWidget>

#include <algorithm>
#include <cmath>

#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "services/value_helpers.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_tab_context.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class PropertyOwnerTest : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 4); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    set_today(2026, 12, 15);
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
};

// Selection changes redraw from the held data and say what is shown.
TEST_F(PropertyOwnerTest, SelectionChangesSayWhatIsShown) {
  testing::FakeTabContext context(creds());
  PropertyOwnerFeature tab(context);
  tab._property_selection_changed();
  EXPECT_EQ(context.statuses.back(), "No properties available for selection.");

  tab.run_perdoor_noi(std::make_shared<CancelFlag>());
  ASSERT_TRUE(context.failures.empty()) << context.failures.front().what;
  EXPECT_EQ(context.results, 1);
  EXPECT_EQ(context.statuses.back(), "Per-door NOI done.");
  ASSERT_TRUE(tab._perdoor_noi_raw);
  EXPECT_EQ(tab._perdoor_noi_year, 2026);
  EXPECT_EQ(tab.property_selector.total(), sim().property_count());
  EXPECT_TRUE(tab.property_selector.all_selected());
  EXPECT_EQ(tab.export_targets().front().csv_name, "perdoor_noi_2026.csv");

  tab._set_all_property_vars(false);
  EXPECT_EQ(context.statuses.back(), "No properties selected.");
  tab.property_selector.set_selected(tab.property_selector.options().front().key, true);
  tab._property_selection_changed();
  EXPECT_EQ(context.statuses.back(), "Showing 1 of 4 properties.");
  const auto id = tab.property_selector.entries().front().id;
  ASSERT_TRUE(id);
  EXPECT_EQ(tab.var_property_ids, std::to_string(*id));
  tab._set_all_property_vars(true);
  EXPECT_EQ(context.statuses.back(), "Showing all properties.");
  EXPECT_EQ(tab.var_property_ids, "");

  // A later run keeps the choice: with one property ticked, one stays ticked.
  tab.property_selector.set_all(false);
  tab.property_selector.set_selected(tab.property_selector.options().back().key, true);
  tab._property_selection_changed();
  tab.run_perdoor_noi(std::make_shared<CancelFlag>());
  EXPECT_EQ(tab.property_selector.selected_count(), 1);
  EXPECT_TRUE(tab.property_selector.selected(tab.property_selector.options().back().key));

  tab.reset_caches();
  EXPECT_FALSE(tab._perdoor_noi_raw);
  EXPECT_EQ(tab.property_selector.total(), 0);
  EXPECT_EQ(tab.var_perdoor_sort, "NOI (Descending)");
}

TEST_F(PropertyOwnerTest, ACancelledRunHoldsNothing) {
  testing::FakeTabContext context(creds());
  PropertyOwnerFeature tab(context);
  tab.run_perdoor_noi(std::make_shared<CancelFlag>());
  ASSERT_TRUE(tab._perdoor_noi_raw);
  auto flag = std::make_shared<CancelFlag>();
  flag->set();
  tab.run_perdoor_noi(flag);
  EXPECT_EQ(context.statuses.back(), "Cancelled.");
  EXPECT_EQ(context.results, 1);
  EXPECT_FALSE(tab._perdoor_noi_raw);
  EXPECT_FALSE(tab._perdoor_noi_year);
}

// The window around the tab: real widgets, real job runner, real error
// handling with a recording error-log poster; the test's tunables
// (simulator, clock, no pacing) with short delays.
struct OwnerWindow {
  explicit OwnerWindow(const ReportCredentials& credentials) : window({.credentials = credentials}) {
    window.sign_in();
    tab = window.tab<PropertyOwnerFeature>("Property Owner");
    // The tab in front, as a user sees it.
    window.show_tab("Property Owner");
  }
  void run() {
    window.start_job([this](const CancelFlagPtr& flag) { tab->run_perdoor_noi(flag); });
    window.wait_for_jobs();
  }
  std::vector<std::vector<std::string>> table() { return tab->page_perdoor.tree()->cell_texts(); }
  std::string chart_title() { return tab->page_perdoor.figure()->axes().title(); }

  testing::TabWindow window;
  PropertyOwnerFeature* tab = nullptr;
};

struct FailureCase {
  const char* name;
  bool credentials;
  const char* fault_endpoint;  // nullptr: no fault
  sim::Fault fault;
  const char* message_part;
  bool reported;
};

class PropertyOwnerFailures : public PropertyOwnerTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure of the run is reported: "Error." and the dialog
// "Error (Per Door NOI)" (sent to the error log unless it is the user's
// own), and the tab stops showing the earlier data as current.
TEST_P(PropertyOwnerFailures, AreReportedAsInEveryOtherView) {
  const FailureCase& c = GetParam();
  OwnerWindow w(c.credentials ? creds() : ReportCredentials{});
  ASSERT_NE(w.tab, nullptr);
  if (c.credentials) {
    w.run();
    ASSERT_TRUE(w.tab->_perdoor_noi_raw);
  }
  if (c.fault_endpoint) sim().set_fault(c.fault_endpoint, c.fault);
  w.window.dialogs().boxes.clear();
  w.run();

  const auto boxes = w.window.dialogs().snapshot();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "error");
  EXPECT_EQ(boxes[0].title, "Error (Per Door NOI)");
  EXPECT_NE(boxes[0].message.find(c.message_part), std::string::npos) << boxes[0].message;
  EXPECT_EQ(w.window.status(), "Error.");
  // Nothing of an earlier run is left showing as if it were current.
  EXPECT_FALSE(w.tab->_perdoor_noi_raw);
  EXPECT_TRUE(w.table().empty());
  EXPECT_EQ(w.chart_title(), "NOI per Door - 2026");
  EXPECT_FALSE(w.tab->page_perdoor.canvas()->hover);
  const auto reports = w.window.error_reports();
  if (c.reported) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("/error-log"), std::string::npos);
    EXPECT_NE(reports[0].find("\"component\":\"Per Door NOI\""), std::string::npos) << reports[0];
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

sim::Fault malformed() {
  sim::Fault f;
  f.malformed_json = true;
  return f;
}
sim::Fault truncated() {
  sim::Fault f;
  f.truncated_json = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PropertyOwnerFailures,
    ::testing::Values(
        // The user's own omission: shown, never sent.
        FailureCase{"MissingCredentials", false, nullptr, {}, "Please enter Client ID", false},
        FailureCase{"MalformedIncomeRegister", true, "income_register.json", malformed(), "", true},
        FailureCase{"TruncatedUnitDirectory", true, "unit_directory.json", truncated(), "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Thousands of doors: a change is turned into a view in the background and
// shown by one post; of two quick changes only the later one is shown.
TEST_F(PropertyOwnerTest, LargeViewsAreMadeInTheBackgroundAndTheLatestChangeWins) {
  OwnerWindow w(creds());
  ASSERT_NE(w.tab, nullptr);
  PropertyOwnerFeature& tab = *w.tab;
  w.run();
  ASSERT_TRUE(tab._perdoor_noi_raw);
  const std::size_t doors = tab._perdoor_noi_raw->rows();
  ASSERT_GT(doors, 4u);
  tab.background_view_doors = 1;

  tab._set_all_property_vars(false);
  EXPECT_TRUE(tab.view_pending());
  EXPECT_EQ(w.table().size(), doors);  // shown when its post arrives
  tab._set_all_property_vars(true);
  ASSERT_TRUE(testing::run_until([&] { return !tab.view_pending(); }));
  testing::drain_events();
  EXPECT_EQ(w.table().size(), doors);
  EXPECT_EQ(w.chart_title(), "NOI per Door - 2026");
  EXPECT_EQ(w.window.status(), "Showing all properties.");
}

TEST_F(PropertyOwnerTest, ViewsSortsAndSelectionRedrawFromTheHeldData) {
  OwnerWindow w(creds());
  ASSERT_NE(w.tab, nullptr);
  PropertyOwnerFeature& tab = *w.tab;
  // Before a run: chart mode, the blank chart of this year, sort hidden.
  EXPECT_EQ(w.chart_title(), "NOI per Door - 2026");
  EXPECT_FALSE(tab.cbo_perdoor_sort->isVisible());
  EXPECT_EQ(tab.property_selector_buttons().front()->text().toStdString(), "No properties");

  w.run();
  const std::size_t doors = tab._perdoor_noi_raw->rows();
  const std::size_t requests = log().size();
  ASSERT_GT(doors, 4u);
  EXPECT_EQ(w.table().size(), doors);
  EXPECT_EQ(w.chart_title(), "NOI per Door - 2026");
  EXPECT_EQ(tab.property_selector_buttons().front()->text().toStdString(), "All 4 selected");

  // Negative NOI only.
  tab.cbo_perdoor_view->setCurrentText("Negative NOI");
  emit tab.cbo_perdoor_view->activated(tab.cbo_perdoor_view->currentIndex());
  for (const auto& row : w.table()) EXPECT_LT(_parse_amount(row[3]), 0) << row[0];
  tab.cbo_perdoor_view->setCurrentText("All units");
  emit tab.cbo_perdoor_view->activated(tab.cbo_perdoor_view->currentIndex());

  // Table mode shows the sort; "Property" orders by property, then label.
  tab.btn_perdoor_view->click();
  testing::drain_events();
  EXPECT_TRUE(tab.table_mode());
  EXPECT_TRUE(tab.cbo_perdoor_sort->isVisible());
  tab.cbo_perdoor_sort->setCurrentText("Property");
  emit tab.cbo_perdoor_sort->activated(tab.cbo_perdoor_sort->currentIndex());
  const auto rows = w.table();
  ASSERT_EQ(rows.size(), doors);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; }));
  // The hidden chart is drawn when it is needed: rendering it for a file
  // draws the latest change first.
  ChartCanvas* hidden_chart = tab.page_perdoor.canvas();
  tab._set_all_property_vars(false);
  EXPECT_TRUE(hidden_chart->has_deferred_drawing());
  EXPECT_EQ(hidden_chart->figure()->axes().title(), "NOI per Door - 2026");
  EXPECT_FALSE(hidden_chart->figure()->render_image().isNull());
  EXPECT_FALSE(hidden_chart->has_deferred_drawing());
  EXPECT_EQ(hidden_chart->figure()->axes().title(), "NOI per Door - 2026 (no matching units)");
  EXPECT_EQ(hidden_chart->figure()->axes().texts(), std::vector<std::string>{"No units match the current filters."});
  tab._set_all_property_vars(true);
  tab.btn_perdoor_view->click();
  testing::drain_events();
  EXPECT_FALSE(tab.cbo_perdoor_sort->isVisible());

  // Deselecting every property empties table and chart.
  tab._set_all_property_vars(false);
  EXPECT_TRUE(w.table().empty());
  EXPECT_EQ(w.chart_title(), "NOI per Door - 2026 (no matching units)");
  EXPECT_EQ(w.window.status(), "No properties selected.");
  EXPECT_EQ(tab.property_selector_buttons().front()->text().toStdString(), "None selected");
  tab._set_all_property_vars(true);
  EXPECT_EQ(w.table().size(), doors);

  // The pop-up check list: unticking one property drops its doors.
  tab.property_selector_buttons().front()->click();
  QListWidget* list = tab.property_popup.list();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 4);
  list->item(0)->setCheckState(Qt::Unchecked);
  const std::size_t fewer = w.table().size();
  EXPECT_LT(fewer, doors);
  EXPECT_GT(fewer, 0u);
  EXPECT_EQ(tab.property_selector_buttons().front()->text().toStdString(), "3/4 selected");
  EXPECT_EQ(w.window.status(), "Showing 3 of 4 properties.");
  tab.property_popup.select_all(true);
  EXPECT_EQ(w.table().size(), doors);
  tab.property_popup.popup()->close();
  EXPECT_EQ(log().size(), requests);  // none of it asked AppFolio again

  // The hover read-out names the door under the pointer and its NOI.
  ChartCanvas* canvas = tab.page_perdoor.canvas();
  ChartAxes& axes = tab.page_perdoor.figure()->axes();
  double best = 0;
  for (std::size_t i = 0; i < doors; ++i) best = std::max(best, tab._perdoor_noi_raw->col("noi").number(i));
  ASSERT_GT(best, 0);
  const auto spot = axes.to_display(0, best / 2);  // inside the first (highest) bar
  ASSERT_TRUE(spot);
  canvas->simulate_motion(*spot);
  ASSERT_TRUE(canvas->hover);
  EXPECT_NE(canvas->hover->annotation->text().find("\n$"), std::string::npos);
}

}  // namespace
}  // namespace corvane
