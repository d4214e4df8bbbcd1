// The Cash Flow page against the simulator: what a run keeps and costs, a
// range switch served from the kept rows, the fallback endpoint names, and a
// range switched while the request is out.
#include "views/management/cash_flow_panel.hpp"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <cmath>
#include <thread>

#include "app/export_manager.hpp"
#include "app/tab_context.hpp"
#include "services/value_helpers.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_tab_context.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;
using testing_support::fault_reply;

// A reply fault with the given status and body.
constexpr const char* kFirstEndpoint = "/api/v2/reports/twelve_month_cash_flow.json";

class CashFlowPanelTest : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2026-06-15", 3); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    set_today(2026, 6, 15);
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
  int report_requests() const {
    int n = 0;
    for (auto& r : log()) n += r.path.starts_with("/api/v2/reports/");
    return n;
  }
  // A window on the given morning, signed in to the simulator, with a Cash
  // Flow page of its own (destroyed before the window).
  struct PageInWindow {
    std::unique_ptr<testing::TabWindow> window;
    QWidget host;
    std::unique_ptr<CashFlowPanel> panel;
  };
  std::unique_ptr<PageInWindow> page_in_window_on(int y, unsigned m, unsigned d) {
    set_today(y, m, d);
    testing::qt_app();
    auto w = std::make_unique<PageInWindow>();
    w->window = std::make_unique<testing::TabWindow>(testing::TabWindow::Options{.credentials = creds()});
    w->window->show();
    w->panel = std::make_unique<CashFlowPanel>(w->window->context());
    w->panel->build(&w->host);
    return w;
  }
  // Starts a run, chooses "Current Year" while its request is out (and the
  // initial load refuses a new request), and waits for the rows to land.
  void switch_to_current_year_during_the_request(PageInWindow& w) {
    testing::TabWindow& window = *w.window;
    CashFlowPanel& panel = *w.panel;
    sim::Fault slow;
    slow.delay_seconds = 1.0;
    sim().set_fault("twelve_month_cash_flow.json", slow);
    ASSERT_TRUE(window.start_job([&](const CancelFlagPtr& f) { panel.run_cash_flow(f); }));
    ASSERT_TRUE(testing::run_until([&] { return !log().empty(); }, 10000));
    window.set_initial_load(true);
    panel.choose_cash_range(kCashRangeCurrentYear);
    ASSERT_TRUE(testing::run_until([&] { return !window.job_running() && !panel._cash_cached_rows.empty(); }, 20000));
    testing::drain_events();
    EXPECT_EQ(report_requests(), 1);
  }

  // The simulator's amount for an account and month, read from its own
  // reply for that window.
  double sim_amount(const std::string& account, const CashFlowRange& range, const YearMonth& month) {
    const Json reply = Json::parse(sim().report_json(
        "twelve_month_cash_flow.json",
        Json{{"posted_on_from", range.from().iso()}, {"posted_on_to", range.to().iso()}}.dump()));
    for (const auto& row : reply.at("results"))
      if (row.value("account_name", "") == account) {
        const long i = month.count() - range.from().count();
        return _cash_month_amount(row.at("months").at(static_cast<std::size_t>(i)));
      }
    return kNaN;
  }
};

TEST_F(CashFlowPanelTest, OneRequestKeepsRowsWithTheirMonthsAndASwitchIntoThemCostsNothing) {
  testing::FakeTabContext context(creds());
  CashFlowPanel panel(context);
  panel.run_cash_flow(std::make_shared<CancelFlag>());
  ASSERT_TRUE(context.failures.empty()) << context.failures.front().what;
  EXPECT_EQ(report_requests(), 1);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].path, kFirstEndpoint);
  const Json payload = Json::parse(log()[0].body);
  EXPECT_EQ(payload["posted_on_from"], "2025-06");
  EXPECT_EQ(payload["posted_on_to"], "2026-05");
  EXPECT_EQ(payload["property_visibility"], "active");
  EXPECT_FALSE(payload.contains("properties"));
  EXPECT_EQ(context.statuses.back(), "Cash flow loaded.");

  const auto rolling = _resolve_cash_flow_range(kCashRangeRolling);
  EXPECT_EQ(panel._cash_cached_months, rolling.months);
  EXPECT_EQ(panel._cash_cached_visibility, "active");
  ASSERT_FALSE(panel._cash_cached_rows.empty());
  const CashFlowRow& rent = panel._cash_cached_rows.front();
  EXPECT_DOUBLE_EQ(rent.months.at({2026, 1}), sim_amount(rent.account_name, rolling, {2026, 1}));

  // "Current Year" in June: January to May come from the kept rows.
  sim().clear_requests();
  panel.choose_cash_range(kCashRangeCurrentYear);
  EXPECT_EQ(report_requests(), 0);
  EXPECT_TRUE(context.refreshes.empty());
  EXPECT_EQ(context.statuses.back(), "Cash flow updated.");
  EXPECT_EQ(panel._cash_range_months.front(), (YearMonth{2026, 1}));
  // The kept rows still carry the months they were fetched for.
  EXPECT_EQ(panel._cash_cached_months, rolling.months);
}

TEST_F(CashFlowPanelTest, InJanuaryTheOtherRangeIsFetched) {
  set_today(2026, 1, 20);
  testing::FakeTabContext context(creds());
  CashFlowPanel panel(context);
  panel.run_cash_flow(std::make_shared<CancelFlag>());
  ASSERT_FALSE(panel._cash_cached_rows.empty());
  panel.choose_cash_range(kCashRangeCurrentYear);
  ASSERT_EQ(context.refreshes, std::vector<std::string>{"Cash Flow"});
  EXPECT_EQ(context.statuses.back(), "No data.");
}

TEST_F(CashFlowPanelTest, FallbackNamesCostOneRoundTripEach) {
  sim().set_endpoint_enabled("twelve_month_cash_flow.json", false);
  sim().set_endpoint_enabled("cash_flow_12_month.json", false);
  testing::FakeTabContext context(creds());
  CashFlowPanel panel(context);
  panel.run_cash_flow(std::make_shared<CancelFlag>());
  ASSERT_TRUE(context.failures.empty());
  std::vector<std::string> paths;
  for (auto& r : log()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{kFirstEndpoint, "/api/v2/reports/cash_flow_12_month.json",
                                             "/api/v2/reports/cash_flow_12_months.json"}));
  EXPECT_FALSE(panel._cash_cached_rows.empty());

  // Every name missing with empty bodies: no data, no failure.
  sim().clear_requests();
  for (const char* name : {"cash_flow_12_months.json", "cash_flow.json", "cash_flow_12_month_report.json"})
    sim().set_endpoint_enabled(name, false);
  panel.run_cash_flow(std::make_shared<CancelFlag>());
  EXPECT_TRUE(context.failures.empty());
  EXPECT_EQ(report_requests(), 5);
  EXPECT_TRUE(panel._cash_cached_rows.empty());
  EXPECT_EQ(context.statuses.back(), "No data.");

  // A real error on the last name is the run's failure, under its name.
  sim().set_fault("cash_flow_12_month_report.json", fault_reply(500, "boom"));
  sim().set_endpoint_enabled("cash_flow_12_month_report.json", true);
  panel.run_cash_flow(std::make_shared<CancelFlag>());
  ASSERT_EQ(context.failures.size(), 1u);
  EXPECT_EQ(context.failures[0].which, "Cash Flow");
}

// The range is switched to "Current Year" while the rolling request is out
// (and the initial load refuses a new request): the rows keep the rolling
// months they were fetched for, and the page shows each amount under its
// own month.
TEST_F(CashFlowPanelTest, ARangeSwitchedDuringTheRequestNeverRelabelsTheRows) {
  auto window = page_in_window_on(2026, 6, 15);
  CashFlowPanel& panel = *window->panel;
  switch_to_current_year_during_the_request(*window);

  const auto rolling = _resolve_cash_flow_range(kCashRangeRolling);
  EXPECT_EQ(panel._cash_cached_months, rolling.months);
  // Shown in the window chosen now: January 2026 is the rolling window's
  // eighth month, and its amount stands under "Jan 2026".
  TreeTable* tree = panel.page.tree();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->heading(1).toStdString(), "Jan 2026");
  const auto cells = tree->cell_texts();
  ASSERT_FALSE(cells.empty());
  const std::string account = cells[0][0];
  EXPECT_EQ(cells[0][1], _fmt_currency(sim_amount(account, rolling, {2026, 1})));
  EXPECT_EQ(cells[0][5], _fmt_currency(sim_amount(account, rolling, {2026, 5})));
  EXPECT_EQ(cells[0][6], "");  // June 2026 is not in the fetched window

  // Sign-out forgets the rows and their month headings.
  panel.reset_caches();
  EXPECT_TRUE(panel._cash_cached_rows.empty());
  EXPECT_EQ(tree->row_count(), 0);
  EXPECT_EQ(tree->heading(1).toStdString(), "M1");
}

// In January the rolling rows cover nothing of the current year: they land
// in their own window under a box that reads "Current Year", and Export
// names its files after the months the rows show, not after the choice.
TEST_F(CashFlowPanelTest, ExportNamesTheFilesAfterTheMonthsTheRowsShow) {
  auto page = page_in_window_on(2026, 1, 20);
  testing::TabWindow& window = *page->window;
  CashFlowPanel& panel = *page->panel;
  switch_to_current_year_during_the_request(*page);
  ASSERT_EQ(panel.cbo_cash_range->currentText().toStdString(), kCashRangeCurrentYear);
  ASSERT_EQ(panel.page.tree()->heading(1).toStdString(), "Jan 2025");

  struct Case {
    const char* mode;
    const char* file;
  };
  for (const Case& c : {Case{"table", "cash_flow_2025-01_to_2025-12.csv"}, Case{"chart", "cash_flow_2025-01_to_2025-12.png"}}) {
    SCOPED_TRACE(c.mode);
    window.context().exporter().apply_view("mgmt_cash", c.mode);
    window.dialogs().save_requests.clear();
    panel.page.export_files();
    ASSERT_EQ(window.dialogs().save_requests.size(), 1u);
    EXPECT_EQ(window.dialogs().save_requests[0].initial_file, c.file);
  }
  const ViewExportTarget target = panel.export_targets().front();
  EXPECT_EQ(target.csv_name, "cash_flow_2025-01_to_2025-12.csv");

  // Once the page is emptied the names follow the choice again.
  panel.reset_caches();
  EXPECT_EQ(panel.export_targets().front().csv_name, "cash_flow_2026-01_to_2026-12.csv");
}

}  // namespace
}  // namespace corvane
