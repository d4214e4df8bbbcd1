// The Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses panels in a real
// window: the settings all panels of a period share, the period switch, the
// two stages against the simulator with their requests, a GL change served
// from the kept inputs, the selections after a partial run and at sign-out,
// the owner view's export, and what the user does while a run is out.
#include "views/management/perdoor_panels.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <type_traits>
#include <unistd.h>

#include "app/export_manager.hpp"
#include "app/tab_context.hpp"
#include "core/workbook_writer.hpp"
#include "services/value_helpers.hpp"
#include "support/files.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/empty_tab.hpp"
#include "views/management/management_feature.hpp"
#include "xlsx/xlsx_reader.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

// The panels of a window's (or a headless run's) Management Office tab.
template <class Window>
PerDoorMgmtPanels& panels_of(Window& window) {
  auto* tab = window.template tab<ManagementFeature>("Management Office");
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
  testing::TabWindow w;
  w.sign_in();
  PerDoorMgmtPanels& p = panels_of(w);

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

// The width of a combo box's text field, as its style draws it.
int text_field_width(const QComboBox* combo) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  option.frame = combo->hasFrame();
  return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
}

// At the smallest window the application allows, the Time and Filter
// choices of every Management Office panel show their whole text.
TEST(PerDoorPanels, TimeAndFilterShowTheirWholeTextAtTheSmallestWindow) {
  testing::TabWindow w;
  w.sign_in();
  QWidget* window = w.context().window_widget();
  window->showNormal();
  window->resize(960, 720);
  testing::drain_events();
  ASSERT_EQ(window->width(), 960);
  auto* management = w.tab<ManagementFeature>("Management Office");
  ASSERT_NE(management, nullptr);
  PerDoorMgmtPanels& p = panels_of(w);
  for (MgmtSubTab which : {MgmtSubTab::Noi, MgmtSubTab::Income, MgmtSubTab::Expense}) {
    management->notebook()->setCurrentIndex(static_cast<int>(which));
    for (MgmtPeriodKey period : {kOne, kFive}) {
      p.set_period(which, period == kOne ? "Current Year" : "Current Year + Previous 4 Years");
      testing::drain_events();
      EXPECT_EQ(window->width(), 960) << "the controls fit the window";
      for (const char* suffix : {"time", "filter"}) {
        QComboBox* combo = control<QComboBox>(p, which, period, suffix);
        ASSERT_NE(combo, nullptr) << suffix;
        ASSERT_TRUE(combo->isVisible()) << suffix;
        const QFontMetrics metrics(combo->font());
        for (int i = 0; i < combo->count(); ++i) {
          EXPECT_GE(text_field_width(combo), metrics.horizontalAdvance(combo->itemText(i)))
              << p.page(which, period).key() << " " << suffix << ": " << combo->itemText(i).toStdString();
        }
      }
    }
  }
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
    sim().clear_reply_shapes();
    testing::qt_app();
    Tunables t = fixed_day_plan_tunables();
    use_tunables(t);
  }
  void TearDown() override {
    sim().clear_reply_shapes();
    SimTest::TearDown();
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
    run_stage_until_its_post(p, five);
    testing::drain_events();
  }
  // Runs a stage up to the post of its result: what the test does next
  // happens while the result is on its way, as if done during the run.
  static void run_stage_until_its_post(PerDoorMgmtPanels& p, bool five) {
    auto flag = std::make_shared<CancelFlag>();
    five ? p.run_perdoor_mgmt5(flag) : p.run_perdoor_mgmt(flag);
  }
};

TEST_F(PerDoorPanelsRun, StagesFillSixPanelsAndAGlChangeCostsNoRequest) {
  sim().clear_requests();
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  std::map<std::string, int> first = requests();
  // Each report once per plan: the five-year stage asks for the unit
  // directory and (twice: once for its data, once for the lookup) the
  // property directory again, and the run answers from what the first
  // stage fetched. The Delinquency stage asks for the properties of its own
  // visibility.
  EXPECT_EQ(first["unit_directory.json"], 1);
  EXPECT_EQ(first["property_directory.json"], 2);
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
  // Their charts say so.
  EXPECT_EQ(p.page_income.figure()->axes().texts(), std::vector<std::string>{"No GL amounts for 2026."});
  EXPECT_EQ(p.page_income5.figure()->axes().texts(), std::vector<std::string>{"No GL amounts for 2022-2026."});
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
  // Its sheet groups each owner's property rows under the owner, and draws
  // income and expenses side by side per owner.
  const WorkbookTable owners = p.page_noi.workbook()();
  ASSERT_EQ(owners.rows.size(), static_cast<std::size_t>(tree->row_count()));
  ASSERT_EQ(owners.rows[0].children.size(), static_cast<std::size_t>(tree->child_count(0)));
  EXPECT_EQ(owners.columns[1].heading, tree->heading(1).toStdString());
  ASSERT_NE(owners.rows[0].children[0][1].as_text(), nullptr);
  EXPECT_EQ(*owners.rows[0].children[0][1].as_text(), tree->child_cell(0, 0, 1).toStdString());
  ASSERT_NE(owners.rows[0].cells[4].as_number(), nullptr);
  EXPECT_EQ(_fmt_currency(*owners.rows[0].cells[4].as_number()), tree->cell(0, 4).toStdString());
  ASSERT_TRUE(owners.chart);
  EXPECT_EQ(owners.chart->kind, WorkbookChartKind::GroupedBar);
  p.choose_view(kOne, "By Property");
  EXPECT_EQ(tree->columns().front(), "property_id");
  const WorkbookTable doors = p.page_noi.workbook()();
  EXPECT_EQ(doors.columns.front().heading, tree->heading(0).toStdString());
  EXPECT_EQ(doors.rows.size(), static_cast<std::size_t>(tree->row_count()));
  EXPECT_TRUE(doors.rows.front().children.empty());
}

// On paper the property table has one row per property, headed as the
// window heads its columns, without the unit; the owner table prints as
// shown. Every panel gives the report its headline figure.
TEST_F(PerDoorPanelsRun, OnPaperEachPropertyIsOneRow) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  for (ViewPage* page : {&p.page_noi, &p.page_noi5}) {
    const ViewExportTarget t = page->export_target();
    ASSERT_TRUE(t.paper_table) << t.key;
    const std::optional<PrintedTable> paper = t.paper_table();
    ASSERT_TRUE(paper) << t.key;
    EXPECT_EQ(paper->headings,
              (std::vector<std::string>{"Property ID", "Property", "Doors", "Income/Door", "Expenses/Door", "NOI/Door"}));
    for (std::size_t i = 0; i < paper->headings.size(); ++i) {
      const int window_column = static_cast<int>(i < 2 ? i : i + 1);  // the unit is left out
      EXPECT_EQ(paper->headings[i], t.tree->heading(window_column).toStdString());
    }
    // One row per property, with the figures of its doors.
    std::map<std::string, std::vector<std::string>> by_property;
    std::size_t doors = 0;
    for (const std::vector<std::string>& cells : t.tree->cell_texts()) {
      std::vector<std::string> without_unit = cells;
      without_unit.erase(without_unit.begin() + 2);
      by_property[cells[0]] = without_unit;
      ++doors;
    }
    ASSERT_GT(doors, by_property.size()) << t.key;
    ASSERT_EQ(paper->rows.size(), by_property.size()) << t.key;
    for (const std::vector<std::string>& row : paper->rows) EXPECT_EQ(row, by_property[row[0]]) << t.key;
  }
  for (const ViewExportTarget& t : p.export_targets()) {
    ASSERT_TRUE(t.headline) << t.key;
    EXPECT_NE(t.headline->value, kNoFigureYet) << t.key << ": " << t.headline->label;
  }
  p.choose_view(kOne, "By Property Owner");
  EXPECT_FALSE(p.page_noi.export_target().paper_table());
}

// In the smallest window the names and addresses of the per-door table
// show whole, and the figures still share the rest of its width.
TEST_F(PerDoorPanelsRun, NamesShowWholeInTheSmallestWindow) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  ViewPage& noi = p.page(MgmtSubTab::Noi, kOne);
  QWidget* window = noi.tree()->window();
  window->resize(960, 720);
  window->show();
  noi.toggle_button()->click();
  for (const char* view : {"By Property", "By Property Owner"}) {
    SCOPED_TRACE(view);
    p.choose_view(kOne, view);
    testing::drain_events();
    TreeTable& tree = *noi.tree();
    ASSERT_TRUE(tree.isVisible());
    const int name_column = 1;  // the property or the owner
    int longest = 0;
    for (const std::vector<std::string>& cells : tree.cell_texts())
      longest = std::max(longest, tree.fontMetrics().horizontalAdvance(QString::fromStdString(cells[name_column])));
    ASSERT_GT(longest, 0);
    EXPECT_GE(tree.header()->sectionSize(name_column), longest);
    int total = 0;
    for (int c = 0; c < tree.header()->count(); ++c) total += tree.header()->sectionSize(c);
    EXPECT_NEAR(total, tree.viewport()->width(), 2);
  }
  window->hide();
}

// One property of 1,200 doors, its owner's only one.
class PerDoorPanelsLargeProperty : public PerDoorPanelsRun {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 1;
    o.units = 1200;
    o.years_of_history = 1;
    start_sim(o);
  }
};

// The owner view groups its counts' digits ("1,200" doors), the property
// view does not ("1200"); each view's sheet writes the counts as numbers
// whose format reads as the window shows them.
TEST_F(PerDoorPanelsLargeProperty, CountsReadInTheSheetAsTheWindowShowsThem) {
  testing::TabWindow w({.credentials = creds(), .tabs = management_only});
  w.sign_in();
  PerDoorMgmtPanels& p = panels_of(w);
  run_stage(p, false);
  struct Case {
    const char* view;
    const char* column;
    const char* shown;   // the first row's text in the window
    const char* format;  // the cell's number format
  };
  const Case cases[] = {
      {"By Property Owner", "units", "1,200", "#,##0"},
      {"By Property Owner", "properties", "1", "#,##0"},
      {"By Property", "property_units", "1200", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.view) + " " + c.column);
    p.choose_view(kOne, c.view);
    TreeTable* tree = p.page_noi.tree();
    const std::vector<std::string>& columns = tree->columns();
    const auto at = std::find(columns.begin(), columns.end(), c.column);
    ASSERT_NE(at, columns.end());
    const auto column = static_cast<std::size_t>(at - columns.begin());
    const std::vector<std::vector<std::string>> rows = tree->cell_texts();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][column], c.shown);

    const WorkbookSource sheet = p.page_noi.workbook();
    ASSERT_TRUE(sheet);
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("corvane_perdoor_counts_" + std::to_string(::getpid()) + ".xlsx")).string();
    write_view_workbook(file, sheet());
    const xlsx::Book book = xlsx::read(file);
    std::filesystem::remove(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    const std::string ref = std::string(1, static_cast<char>('A' + column)) + "2";
    const xlsx::Cell* cell = book.sheets[0].cell(ref);
    ASSERT_NE(cell, nullptr) << ref;
    ASSERT_TRUE(cell->is_number()) << ref;
    std::string digits = c.shown;
    std::erase(digits, ',');
    EXPECT_EQ(cell->number(), std::stod(digits)) << ref;
    EXPECT_EQ(cell->number_format, c.format) << ref;
  }
}

// "No properties matched the current filters." describes the NOI view: it
// goes when that view has rows again, and when another tab or sub-tab is
// shown; a status about something else stays.
TEST_F(PerDoorPanelsRun, AStatusAboutAViewGoesWhenTheViewChanges) {
  testing::TabWindow w({.credentials = creds(), .tabs = [](TabContext& context) {
                          TabList tabs = management_only(context);
                          tabs.push_back(std::make_unique<EmptyTab>(context, "Occupancy"));
                          return tabs;
                        }});
  w.sign_in();
  PerDoorMgmtPanels& p = panels_of(w);
  run_stage(p, false);
  auto* management = w.tab<ManagementFeature>("Management Office");
  ASSERT_NE(management, nullptr);
  auto status = [&] { return w.status(); };
  const std::string nothing = "No properties matched the current filters.";
  auto match_nothing = [&] {
    p.choose_filter(kOne, "Custom NOI (Above Threshold)");
    p.set_threshold_text("1000000000");
    EXPECT_EQ(status(), nothing);
    EXPECT_EQ(p.page_noi.tree()->row_count(), 0);
  };

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"the view has rows again", [&] { p.set_threshold_text("-1000000000"); }},
      {"the filter lets every property in", [&] { p.choose_filter(kOne, "All"); }},
      {"another sub-tab", [&] { management->notebook()->setCurrentIndex(1); }},
      {"another tab", [&] { w.show_tab("Occupancy"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.show_tab("Management Office");
    management->notebook()->setCurrentIndex(0);
    p.set_threshold_text("2000.0");
    match_nothing();
    c.change();
    EXPECT_EQ(status(), "Ready.");
  }

  // The empty view redrawn still empty keeps its status; other texts stay
  // across tabs.
  w.show_tab("Management Office");
  management->notebook()->setCurrentIndex(0);
  match_nothing();
  p.set_threshold_text("2000000000");
  EXPECT_EQ(status(), nothing);
  w.context()._set_status("Cash flow updated.");
  w.show_tab("Occupancy");
  EXPECT_EQ(status(), "Cash flow updated.");
}

// After a run with a partial selection the selector still offers every
// property with the ticks as they were; sign-out empties the selections,
// so the next account starts unfiltered.
TEST_F(PerDoorPanelsRun, PartialSelectionKeepsTheChoiceAndSignOutForgetsIt) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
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

  run.tab<Tab>("Management Office")->reset_caches();  // as at sign-out
  EXPECT_TRUE(p.property_model.empty());
  EXPECT_TRUE(p.owner_model.empty());
  EXPECT_EQ(p.property_model.ids_text(), "");
  for (const auto& b : p.property_selector.buttons()) EXPECT_EQ(b->text().toStdString(), "No properties");
  run_stage(p, false);
  EXPECT_EQ(p.property_model.selected_count(), total);
  EXPECT_EQ(p.page_noi.tree()->cell_texts().size(), all_rows);
}


// ---- What the user does while a run is out ---------------------------------

// A table as the user exports it: its columns and rows.
struct TableShot {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  bool operator==(const TableShot&) const = default;
};
TableShot shot(ViewPage& page) { return {page.tree()->columns(), page.tree()->cell_texts()}; }
void PrintTo(const TableShot& t, std::ostream* os) {
  *os << t.rows.size() << " rows of " << ::testing::PrintToString(t.columns);
  if (!t.rows.empty()) *os << ", the first " << ::testing::PrintToString(t.rows.front());
}

// The CSV the Export of a table writes.
std::string exported_csv(TabContext& window, testing::DialogLog& dialogs, TreeTable* tree) {
  const auto path = std::filesystem::temp_directory_path() / ("corvane_perdoor_" + std::to_string(::getpid()) + ".csv");
  dialogs.save_answers.push_back(path.string());
  window.exporter().export_tree_to_csv(tree, "perdoor.csv");
  std::string bytes = testing_support::file_bytes(path);
  std::filesystem::remove(path);
  return bytes;
}

// Clicks a button of a selector's pop-up ("Select All", "Clear All") and
// closes it.
void click_in_popup(ChecklistSelector& selector, const QString& text) {
  ASSERT_FALSE(selector.buttons().empty());
  selector.buttons().front()->click();
  ASSERT_NE(selector.popup(), nullptr);
  QPushButton* wanted = nullptr;
  for (auto* b : selector.popup()->findChildren<QPushButton*>())
    if (b->text() == text) wanted = b;
  ASSERT_NE(wanted, nullptr) << text.toStdString();
  wanted->click();
  selector.popup()->close();
}

void expect_button_texts(const PopupSelector& selector, const std::string& text) {
  for (const auto& b : selector.buttons()) EXPECT_EQ(b->text().toStdString(), text);
}

// Runs the event loop until the GL recompute asked for last is shown.
void settle(PerDoorMgmtPanels& p) {
  ASSERT_TRUE(testing::run_until([&] { return !p.gl_recompute_pending(); }));
  testing::drain_events();
}

// Ticks one property only, as a click in the pop-up after "Clear All".
std::string tick_one_property(PerDoorMgmtPanels& p) {
  p.property_model.set_all(false);
  const std::string key = p.property_model.options()[1].key;
  p.property_model.set_selected(key, true);
  p.property_selection_changed();
  return key;
}

// A View, Filter or threshold chosen while a run is out is what its result
// is drawn with: the table and its CSV are those a redraw gives, not those
// of the settings the run started with.
TEST_F(PerDoorPanelsRun, ChoicesMadeWhileARunIsOutAreWhatLands) {
  auto dialogs = std::make_shared<testing::DialogLog>();
  testing::PlanRun run(creds(), management_only, dialogs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);

  // A threshold that some properties pass and some do not.
  std::vector<double> per_door;
  const ReportFrame& table = p.store.period(kOne).processed->result.property_data.combined;
  for (std::size_t i = 0; i < table.rows(); ++i) per_door.push_back(table.col("noi_per_door").number(i));
  std::sort(per_door.begin(), per_door.end());
  ASSERT_GE(per_door.size(), 3u);
  const std::string middle = std::to_string(per_door[per_door.size() / 2]);

  auto choose = [&](MgmtSubTab tab, MgmtPeriodKey period, const char* which, const char* value) {
    control<QComboBox>(p, tab, period, which)->setCurrentText(value);
  };
  auto threshold = [&](const std::string& value) {
    QLineEdit* entry = control<QLineEdit>(p, MgmtSubTab::Noi, kOne, "threshold");
    entry->setText(QString::fromStdString(value));
    emit entry->editingFinished();
  };
  struct Case {
    const char* name;
    MgmtPeriodKey period;
    std::function<void()> before;  // the settings the run starts with
    std::function<void()> during;  // what the user chooses while it is out
  };
  const std::vector<Case> cases = {
      {"owner view", kOne, [] {}, [&] { choose(MgmtSubTab::Noi, kOne, "view", "By Property Owner"); }},
      {"top quarter, chosen on another panel", kOne, [] {},
       [&] { choose(MgmtSubTab::Income, kOne, "filter", "Top 25% NOI/Door"); }},
      {"threshold",
       kOne,
       [&] {
         choose(MgmtSubTab::Noi, kOne, "filter", "Custom NOI (Above Threshold)");
         threshold("-1000000");
       },
       [&] { threshold(middle); }},
      {"owner view, five years", kFive, [] {}, [&] { choose(MgmtSubTab::Noi, kFive, "view", "By Property Owner"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.choose_view(c.period, "By Property");
    p.choose_filter(c.period, "All");
    p.set_threshold_text("2000.0");
    c.before();
    ViewPage& noi = p.page(MgmtSubTab::Noi, c.period);
    ViewPage& income = p.page(MgmtSubTab::Income, c.period);
    const TableShot started = shot(noi);

    run_stage_until_its_post(p, c.period == kFive);
    c.during();
    testing::drain_events();
    const TableShot landed = shot(noi), landed_income = shot(income);
    const std::string landed_csv = exported_csv(run.context(), *dialogs, noi.tree());

    p.refresh(c.period);
    EXPECT_EQ(landed, shot(noi));
    EXPECT_EQ(landed_income, shot(income));
    EXPECT_EQ(landed_csv, exported_csv(run.context(), *dialogs, noi.tree()));
    EXPECT_FALSE(landed.rows.empty());
    EXPECT_NE(landed, started);  // the choice changes what the table holds
  }
}

// Unticking every income code while a run's result is on its way: that
// result, processed with the codes the run started with, is processed
// again for the codes ticked now (the GL change wins), also when the GL
// recompute runs in the background.
TEST_F(PerDoorPanelsRun, AGlChangeMadeWhileARunIsOutWins) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  struct Case {
    const char* name;
    MgmtPeriodKey period;
    int background_from;  // properties from which the recompute runs in the background
  };
  const Case cases[] = {
      {"single year", kOne, PerDoorMgmtPanels::kBackgroundGlProperties},
      {"single year, recomputed in the background", kOne, 1},
      {"five years", kFive, PerDoorMgmtPanels::kBackgroundGlProperties},
      {"five years, recomputed in the background", kFive, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.background_gl_properties = c.background_from;
    ViewPage& income = p.page(MgmtSubTab::Income, c.period);
    ViewPage& expense = p.page(MgmtSubTab::Expense, c.period);
    ASSERT_FALSE(income.tree()->cell_texts().empty());

    run_stage_until_its_post(p, c.period == kFive);
    p.income_selector.select_all(false);  // the pop-up's "Clear All"
    settle(p);
    expect_button_texts(p.income_selector, "None selected");
    EXPECT_TRUE(income.tree()->cell_texts().empty());
    EXPECT_FALSE(expense.tree()->cell_texts().empty());
    ASSERT_TRUE(p.store.period(c.period).processed);
    EXPECT_TRUE(p.store.period(c.period).processed->context().income_patterns.empty());

    p.income_selector.select_all(true);
    settle(p);
  }
}

// After a run with one property ticked, "Select All" shows every property
// at once: the kept inputs hold them all, so the period is processed again
// without a request.
TEST_F(PerDoorPanelsRun, WideningAPartialSelectionShowsEveryPropertyAtOnce) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  const int total = p.property_model.total();
  for (MgmtPeriodKey period : {kOne, kFive}) {
    SCOPED_TRACE(period == kOne ? "single year" : "five years");
    ViewPage& noi = p.page(MgmtSubTab::Noi, period);
    ViewPage& income = p.page(MgmtSubTab::Income, period);
    const TableShot all = shot(noi), all_income = shot(income);

    tick_one_property(p);
    run_stage(p, period == kFive);
    ASSERT_LT(shot(noi).rows.size(), all.rows.size());
    requests();

    click_in_popup(p.property_selector, "Select All");
    testing::drain_events();
    expect_button_texts(p.property_selector, "All " + std::to_string(total) + " selected");
    EXPECT_EQ(shot(noi), all);
    EXPECT_EQ(shot(income), all_income);
    EXPECT_TRUE(requests().empty());
  }
}

// The weekly plan serves the five-year view from the kept inputs, this
// year's ledger rows taken from the single-year run. Rows whose posting
// date cannot be read, or a ledger without posting dates, keep what the
// kept inputs hold: the view is the one the first plan showed.
TEST_F(PerDoorPanelsRun, WeeklyFiveYearViewKeepsLedgerRowsWithoutAReadableDate) {
  for (const char* form : {"plain", "dates-month-name", "dates-omitted"}) {
    SCOPED_TRACE(form);
    sim().set_reply_shape("general_ledger.json", sim::parse_reply_shape(form));
    testing::PlanRun run(creds(), management_only);
    ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
    PerDoorMgmtPanels& p = panels_of(run);
    const TableShot first = shot(p.page_noi5), first_income = shot(p.page_income5);
    ASSERT_FALSE(first.rows.empty());

    run_stage(p, false);
    requests();
    run_stage(p, true);
    EXPECT_EQ(requests(), (std::map<std::string, int>{{"property_directory.json", 1}}));  // the kept inputs
    EXPECT_EQ(shot(p.page_noi5), first);
    EXPECT_EQ(shot(p.page_income5), first_income);
  }
}

// A background recompute draws the property selection made while it ran:
// a narrower one filters what it computed, a wider one is computed again.
TEST_F(PerDoorPanelsRun, BackgroundRecomputeDrawsTheSelectionMadeWhileItRan) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  const TableShot all = shot(p.page_noi);
  struct Case {
    const char* name;
    bool narrow_run_first;  // a run with one property ticked before
    std::function<void()> during;
    bool every_property;
  };
  const std::vector<Case> cases = {
      {"narrowed", false, [&] { tick_one_property(p); }, false},
      {"widened", true, [&] { click_in_popup(p.property_selector, "Select All"); }, true},
  };
  p.background_gl_properties = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    click_in_popup(p.property_selector, "Select All");
    if (c.narrow_run_first) {
      tick_one_property(p);
      run_stage(p, false);
    }
    p.expense_selector.select_all(false);
    ASSERT_TRUE(p.gl_recompute_pending());
    c.during();
    settle(p);
    const TableShot landed = shot(p.page_noi);
    p.refresh(kOne);
    EXPECT_EQ(landed, shot(p.page_noi));
    EXPECT_EQ(landed.rows.size() == all.rows.size(), c.every_property);
    EXPECT_FALSE(landed.rows.empty());

    p.expense_selector.select_all(true);
    settle(p);
  }
}

// A background recompute still under way at sign-out never lands: the
// last account's data does not come back.
TEST_F(PerDoorPanelsRun, BackgroundRecomputeUnderWayAtSignOutNeverLands) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  p.background_gl_properties = 1;
  const TableShot income = shot(p.page_income);
  ASSERT_FALSE(income.rows.empty());
  p.income_selector.select_all(false);
  run.tab<Tab>("Management Office")->reset_caches();  // as at sign-out
  ASSERT_TRUE(testing::run_until([&] { return !p.gl_recompute_busy(); }));
  testing::drain_events();
  for (MgmtPeriodKey period : {kOne, kFive}) {
    EXPECT_FALSE(p.store.period(period).processed);
    EXPECT_FALSE(p.store.period(period).raw);
  }
  EXPECT_EQ(shot(p.page_income), income);  // the panels keep what they showed
  p.handle_resize();
  EXPECT_EQ(shot(p.page_income), income);
}

// Early in the year few properties have ledger lines yet: the selectors
// offer the properties and owners of both periods, so every property of
// the five-year view can be unticked.
class PerDoorPanelsEarlyInTheYear : public PerDoorPanelsRun {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-01-08";
    o.properties = 24;
    o.page_size = 1000;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    PerDoorPanelsRun::SetUp();
    Tunables t = plan_tunables();
    t.clock = Clock::fixed({2026, 1, 8, 9, 0, 0, 0});
    use_tunables(t);
  }
};

// The properties of a period's data that have units.
std::set<std::int64_t> property_ids_of(const PerDoorMgmtPanels& p, MgmtPeriodKey period) {
  std::set<std::int64_t> out;
  const MgmtPeriodState state = p.store.period(period);
  const ReportFrame t = properties_with_units(state.processed->result.property_data.combined, state.raw->units);
  for (std::size_t i = 0; i < t.rows(); ++i)
    if (auto id = t.col("property_id").integer(i)) out.insert(*id);
  return out;
}

std::set<std::string> column_texts(const TableShot& t, const std::string& column) {
  std::set<std::string> out;
  const auto at = std::find(t.columns.begin(), t.columns.end(), column) - t.columns.begin();
  for (const auto& row : t.rows) out.insert(row[static_cast<std::size_t>(at)]);
  return out;
}

TEST_F(PerDoorPanelsEarlyInTheYear, SelectorsOfferThePropertiesAndOwnersOfBothPeriods) {
  testing::PlanRun run(creds(), management_only);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  PerDoorMgmtPanels& p = panels_of(run);
  const std::set<std::int64_t> one = property_ids_of(p, kOne), five = property_ids_of(p, kFive);
  std::set<std::int64_t> both = one;
  both.insert(five.begin(), five.end());
  ASSERT_LT(one.size(), both.size());
  std::set<std::string> owners;
  for (MgmtPeriodKey period : {kOne, kFive}) {
    const ReportFrame& t = p.store.period(period).processed->result.property_data.combined;
    for (std::size_t i = 0; i < t.rows(); ++i) owners.insert(t.col("owner_key").text_of(i));
  }

  const std::string all = "All " + std::to_string(both.size()) + " selected";
  expect_button_texts(p.property_selector, all);
  expect_button_texts(p.owner_selector, "All " + std::to_string(owners.size()) + " selected");
  // The pop-up lists them sorted by label.
  p.property_selector.buttons().front()->click();
  QListWidget* list = p.property_selector.list();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), static_cast<int>(both.size()));
  std::vector<std::string> labels;
  for (int i = 0; i < list->count(); ++i) labels.push_back(list->item(i)->text().toLower().toStdString());
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));

  // A property of earlier years only is unticked there and leaves the
  // five-year table.
  std::int64_t earlier_only = 0;
  for (auto id : five)
    if (!one.count(id)) earlier_only = id;
  ASSERT_NE(earlier_only, 0);
  const std::string id_text = std::to_string(earlier_only);
  ASSERT_TRUE(column_texts(shot(p.page_noi5), "property_id").count(id_text));
  QListWidgetItem* item = nullptr;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().endsWith(QString::fromStdString("ID: " + id_text))) item = list->item(i);
  ASSERT_NE(item, nullptr);
  item->setCheckState(Qt::Unchecked);
  p.property_selector.popup()->close();
  testing::drain_events();
  expect_button_texts(p.property_selector, std::to_string(both.size() - 1) + "/" + std::to_string(both.size()) +
                                               " selected");
  const TableShot without = shot(p.page_noi5);
  EXPECT_FALSE(column_texts(without, "property_id").count(id_text));
  EXPECT_FALSE(without.rows.empty());

  // The next single-year run keeps offering both periods.
  run_stage(p, false);
  EXPECT_EQ(p.property_model.total(), static_cast<int>(both.size()));
  EXPECT_FALSE(p.property_model.selected("id::" + id_text));
}

}  // namespace
}  // namespace corvane
