// The Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses panels in a real
// window: the settings all panels of a period share, the period switch, the
// two stages against the simulator with their requests, a GL change served
// from the kept inputs, the selections after a partial run and at sign-out,
// and the owner view's export.
#include "views/management/perdoor_panels.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <type_traits>

#include "app/app.hpp"
#include "app/app_fixture.hpp"
#include "app/export_all.hpp"
#include "services/sim_session.hpp"
#include "views/management/management_feature.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

PerDoorMgmtPanels& panels_of(App& app) {
  auto* tab = dynamic_cast<ManagementFeature*>(app.tab("Management Office"));
  if (tab == nullptr || !tab->perdoor) throw std::logic_error("no Management Office tab");
  return *tab->perdoor;
}

// The panel's combo box "cbo_{key}_{suffix}" or entry "ent_{key}_{suffix}".
template <typename W>
W* control(PerDoorMgmtPanels& p, MgmtSubTab which, MgmtPeriodKey period, const std::string& suffix) {
  QWidget* frame = p.panel_frame(which, period);
  if (frame == nullptr) return nullptr;
  const std::string prefix = std::is_same_v<W, QLineEdit> ? "ent_" : "cbo_";
  return frame->findChild<W*>(QString::fromStdString(prefix + p.page(which, period).key() + "_" + suffix));
}

std::string text_of(QComboBox* c) { return c ? c->currentText().toStdString() : "(none)"; }

constexpr auto kOne = MgmtPeriodKey::Single;
constexpr auto kFive = MgmtPeriodKey::FiveYear;

// A choice made on any panel shows on every panel of its period; a period
// switch carries the last view over (and the filter, on the NOI sub-tab);
// the threshold is one for all six panels.
TEST(PerDoorPanels, SettingsAreSharedAcrossPanelsAndCarriedOverBySwitchingPeriods) {
  testing::AppHarness h;
  h.app->_open_main_page();
  h.app->_ensure_tabs_built();
  PerDoorMgmtPanels& p = panels_of(*h.app);

  control<QComboBox>(p, MgmtSubTab::Income, kOne, "view")->setCurrentText("By Property Owner");
  for (MgmtSubTab t : {MgmtSubTab::Noi, MgmtSubTab::Income, MgmtSubTab::Expense}) {
    EXPECT_EQ(text_of(control<QComboBox>(p, t, kOne, "view")), "By Property Owner");
    EXPECT_EQ(text_of(control<QComboBox>(p, t, kFive, "view")), "By Property");
  }
  control<QComboBox>(p, MgmtSubTab::Noi, kOne, "filter")->setCurrentText("Top 25% NOI/Door");
  EXPECT_EQ(text_of(control<QComboBox>(p, MgmtSubTab::Expense, kOne, "filter")), "Top 25% NOI/Door");

  // A GL sub-tab carries the view only.
  control<QComboBox>(p, MgmtSubTab::Income, kOne, "time")->setCurrentText("Current Year + Previous 4 Years");
  EXPECT_TRUE(p.panel_frame(MgmtSubTab::Income, kOne)->isHidden());
  EXPECT_FALSE(p.panel_frame(MgmtSubTab::Income, kFive)->isHidden());
  EXPECT_TRUE(p.panel_frame(MgmtSubTab::Noi, kFive)->isHidden());  // other sub-tabs keep their period
  EXPECT_EQ(text_of(control<QComboBox>(p, MgmtSubTab::Noi, kFive, "view")), "By Property Owner");
  EXPECT_EQ(text_of(control<QComboBox>(p, MgmtSubTab::Noi, kFive, "filter")), "All");
  // The NOI sub-tab carries both.
  control<QComboBox>(p, MgmtSubTab::Noi, kOne, "time")->setCurrentText("Current Year + Previous 4 Years");
  EXPECT_EQ(text_of(control<QComboBox>(p, MgmtSubTab::Income, kFive, "filter")), "Top 25% NOI/Door");
  // Any other period text shows the single-year panel.
  p.set_period(MgmtSubTab::Noi, "Next Decade");
  EXPECT_FALSE(p.panel_frame(MgmtSubTab::Noi, kOne)->isHidden());
  EXPECT_EQ(p.period_texts[0], "Current Year");

  // An emptied filter reads "All" again.
  p.choose_filter(kOne, "  ");
  EXPECT_EQ(text_of(control<QComboBox>(p, MgmtSubTab::Income, kOne, "filter")), "All");

  QLineEdit* entry = control<QLineEdit>(p, MgmtSubTab::Expense, kFive, "threshold");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text().toStdString(), "2000.0");
  entry->setText("1500");
  emit entry->editingFinished();
  EXPECT_EQ(p.threshold_text, "1500");
  for (MgmtSubTab t : {MgmtSubTab::Noi, MgmtSubTab::Income, MgmtSubTab::Expense})
    for (MgmtPeriodKey k : {kOne, kFive})
      EXPECT_EQ(control<QLineEdit>(p, t, k, "threshold")->text().toStdString(), "1500");
}

// Counts the times a widget is shown.
struct ShowCounter : QObject {
  explicit ShowCounter(QWidget* w) {
    if (w != nullptr) w->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ShowToParent) ++count;  // also while its tab is not in front
    return false;
  }
  int count = 0;
};

TabList management_only(TabContext& context) {
  TabList tabs;
  tabs.push_back(std::make_unique<ManagementFeature>(context));
  return tabs;
}

class PerDoorPanelsRun : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 6;
    o.page_size = 1000;  // one page per report: the counts below are requests per report
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = fixed_day_plan_tunables();
    use_tunables(t);
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
  // Report requests per report since the last call.
  std::map<std::string, int> requests() {
    std::map<std::string, int> out;
    for (const auto& r : log()) {
      const std::string prefix = "/api/v2/reports/";
      if (r.path.rfind(prefix, 0) == 0) ++out[r.path.substr(prefix.size())];
    }
    sim().clear_requests();
    return out;
  }
  static void run_stage(PerDoorMgmtPanels& p, bool five) {
    auto flag = std::make_shared<CancelFlag>();
    five ? p.run_perdoor_mgmt5(flag) : p.run_perdoor_mgmt(flag);
    testing::drain_events();
  }
};

TEST_F(PerDoorPanelsRun, StagesFillSixPanelsAndAGlChangeCostsNoRequest) {
  sim().clear_requests();
  ExportAllRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run.app());
  std::map<std::string, int> first = requests();
  EXPECT_EQ(first["unit_directory.json"], 2);
  // Three for the per-door stages (the five-year stage asks twice: once
  // for its data, once for the lookup), one for the Delinquency stage.
  EXPECT_EQ(first["property_directory.json"], 4);
  EXPECT_GE(first["general_ledger.json"], 2);
  RecordProperty("first_plan_ledger_pages", first["general_ledger.json"]);

  std::vector<std::string> csv;
  for (const ViewExportTarget& t : p.export_targets()) {
    csv.push_back(t.csv_name);
    ASSERT_TRUE(t.tree) << t.key;
    EXPECT_FALSE(t.tree->cell_texts().empty()) << t.key;
  }
  EXPECT_EQ(csv, (std::vector<std::string>{"perdoor_mgmt_noi_2026.csv", "perdoor_mgmt_noi5_2026.csv",
                                           "perdoor_mgmt_gl_income_2026.csv", "perdoor_mgmt_gl_income5_2026.csv",
                                           "perdoor_mgmt_gl_expense_2026.csv",
                                           "perdoor_mgmt_gl_expense5_2026.csv"}));

  // No income account: both periods are recomputed from the kept inputs.
  p.income_gls.set_all(false);
  p.gl_selection_changed();
  testing::drain_events();
  EXPECT_TRUE(requests().empty());
  // Hidden panels take their rows when shown or read.
  EXPECT_TRUE(p.page_income.tree()->cell_texts().empty());
  EXPECT_TRUE(p.page_income5.tree()->cell_texts().empty());
  EXPECT_FALSE(p.page_expense5.tree()->cell_texts().empty());
  for (const auto& b : p.income_selector.buttons()) EXPECT_EQ(b->text().toStdString(), "None selected");
  // A large portfolio recomputes in the background; the later of two quick
  // changes is what the panels show.
  p.background_gl_properties = 1;
  p.income_gls.set_all(true);
  p.gl_selection_changed();
  EXPECT_TRUE(p.gl_recompute_pending());
  p.income_gls.set_all(false);
  p.gl_selection_changed();
  ASSERT_TRUE(testing::run_until([&] { return !p.gl_recompute_pending(); }));
  testing::drain_events();
  EXPECT_TRUE(p.page_income.tree()->cell_texts().empty());
  EXPECT_TRUE(requests().empty());
  p.background_gl_properties = PerDoorMgmtPanels::kBackgroundGlProperties;
  p.income_gls.set_all(true);
  p.gl_selection_changed();
  EXPECT_FALSE(p.page_income.tree()->cell_texts().empty());

  // The weekly plan: the five-year stage asks for the property directory only.
  // While a stage processes, "Loading..." covers its NOI table; it is gone
  // once the result is shown.
  ShowCounter shown(p.loading_label(kOne));
  run_stage(p, false);
  EXPECT_GE(shown.count, 1);
  EXPECT_TRUE(p.loading_label(kOne)->isHidden());
  EXPECT_EQ(p.loading_label(kOne)->text().toStdString(), "Loading...");
  std::map<std::string, int> weekly = requests();
  EXPECT_EQ(weekly["unit_directory.json"], 1);
  EXPECT_EQ(weekly["property_directory.json"], 1);
  run_stage(p, true);
  EXPECT_EQ(requests(), (std::map<std::string, int>{{"property_directory.json", 1}}));

  // The owner view exports its owner rows only.
  p.choose_view(kOne, "By Property Owner");
  TreeTable* tree = p.page_noi.tree();
  EXPECT_EQ(tree->columns().front(), "owner_id");
  const std::size_t exported = tree->cell_texts().size();  // also takes rows waiting for the table to be shown
  ASSERT_GT(tree->row_count(), 0);
  EXPECT_GT(tree->child_count(0), 0);
  EXPECT_EQ(exported, static_cast<std::size_t>(tree->row_count()));
  p.choose_view(kOne, "By Property");
  EXPECT_EQ(tree->columns().front(), "property_id");
}

// After a run with a partial selection the selector still offers every
// property with the ticks as they were; sign-out empties the selections,
// so the next account starts unfiltered.
TEST_F(PerDoorPanelsRun, PartialSelectionKeepsTheChoiceAndSignOutForgetsIt) {
  ExportAllRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run.app());
  const int total = p.property_model.total();
  ASSERT_GE(total, 3);
  const std::size_t all_rows = p.page_noi.tree()->cell_texts().size();

  p.property_model.set_all(false);
  const std::string kept = p.property_model.options()[1].key;
  p.property_model.set_selected(kept, true);
  p.property_selection_changed();
  const std::size_t one_rows = p.page_noi.tree()->cell_texts().size();
  EXPECT_LT(one_rows, all_rows);
  run_stage(p, false);
  EXPECT_EQ(p.property_model.total(), total);
  EXPECT_EQ(p.property_model.selected_count(), 1);
  EXPECT_TRUE(p.property_model.selected(kept));
  EXPECT_EQ(p.page_noi.tree()->cell_texts().size(), one_rows);
  EXPECT_FALSE(p.property_model.ids_text().empty());

  run.app().tab("Management Office")->reset_caches();  // as at sign-out
  EXPECT_TRUE(p.property_model.empty());
  EXPECT_TRUE(p.owner_model.empty());
  EXPECT_EQ(p.property_model.ids_text(), "");
  for (const auto& b : p.property_selector.buttons()) EXPECT_EQ(b->text().toStdString(), "No properties");
  run_stage(p, false);
  EXPECT_EQ(p.property_model.selected_count(), total);
  EXPECT_EQ(p.page_noi.tree()->cell_texts().size(), all_rows);
}

}  // namespace
}  // namespace corvane
