// The Collections and Delinquency pages against the simulator: the requests
// each run sends, what the pages show, and the choices that re-draw without
// a request.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/chart/chart.hpp"
#include "app/export_manager.hpp"
#include "services/value_helpers.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_tab_context.hpp"
#include "views/management/collections_panel.hpp"
#include "views/management/delinquency_panel.hpp"
#include "views/management/management_feature.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;
using testing_support::fault_reply;

// A reply fault with the given status and body.
class UnpaidPanelsTest : public SimTest {
 public:
  // Every test in the suite shares this one simulator. Six properties at four per page arrive as
  // pages of four and two, so changing either number changes the request list and the id count the
  // Delinquency test expects.
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-06-15";
    o.properties = 6;
    o.page_size = 4;  // the property directory comes in two pages
    start_sim(o);
  }

 protected:
  // The clock is fixed on the simulator's own day because the pages' labels, payload dates and
  // file names are worked out from it; with the real date the literal texts below would not hold.
  Tunables window_tunables() const {
    Tunables t = testing::TabWindow::fast_tunables();
    t.clock = Clock::fixed({2026, 6, 15, 9, 0, 0, 0});
    return t;
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
  // Keeps the order of sending and any repeats, so a report read in two pages is listed twice.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& r : log()) out.push_back(r.path);
    return out;
  }
  // A window signed in to the simulator, with the page built into `host`.
  template <class Panel>
  struct Built {
    explicit Built(UnpaidPanelsTest& t)
        : window({.credentials = t.creds(), .tunables = t.window_tunables()}), panel(window.context()) {}
    void build() { panel.build(&host); }
    // Waits for the job to end, so the checks after a call see the finished run. A failed ASSERT
    // here leaves this helper only; the calling test goes on.
    void run(const std::function<void(const CancelFlagPtr&)>& target) {
      ASSERT_TRUE(window.start_job(target));
      ASSERT_TRUE(window.wait_for_jobs(20000));
    }
    // The order of these members matters: the panel is constructed from the window's context, and
    // destruction runs backwards, so the panel goes first, then its host, then the window it
    // refers to.
    testing::TabWindow window;
    QWidget host;
    Panel panel;
  };
};

TEST_F(UnpaidPanelsTest, CollectionsAsksOnceAndRedrawsChoicesFromTheHeldRows) {
  Built<CollectionsPanel> b(*this);
  b.build();
  // The date is the last day of the month before the clock's: 15 June gives 31 May.
  EXPECT_EQ(b.panel.lbl_coll_asof->text().toStdString(), "As of: 2026-05-31");
  // isVisibleTo asks whether the frame would show if the host did, so the check works although the
  // test does not show the host itself.
  EXPECT_FALSE(b.panel.frm_coll_sort->isVisibleTo(&b.host));  // chart mode
  b.run([&](const CancelFlagPtr& f) { b.panel.run_collections(f); });

  ASSERT_EQ(paths(), std::vector<std::string>{"/api/v2/reports/tenant_unpaid_charges_summary.json"});
  const Json payload = Json::parse(log()[0].body);
  EXPECT_EQ(payload["occurred_on_to"], "2026-05-31");
  EXPECT_EQ(payload["tenant_statuses"], Json({"0", "4"}));
  EXPECT_EQ(payload["property_visibility"], "active");
  ASSERT_FALSE(b.panel._collections_raw.empty());
  EXPECT_EQ(b.panel._collections_raw.col("amount_receivable").type(), ColumnType::Number);
  EXPECT_EQ(b.panel.export_targets().front().csv_name, "unpaid_2026-05-31.csv");

  const auto all_rows = b.panel.page.tree()->cell_texts();
  // Guards the front() and back() calls below, which are undefined on an empty table.
  ASSERT_FALSE(all_rows.empty());
  // Amount Receivable, largest first.
  EXPECT_GE(_parse_amount(all_rows.front()[5]), _parse_amount(all_rows.back()[5]));

  // Empties the log, so the check after the two choices counts only requests they caused.
  sim().clear_requests();
  b.panel.choose_segment("Top 25% (by balance)");
  b.panel.choose_sort("Name");
  EXPECT_TRUE(log().empty());
  const auto top = b.panel.page.tree()->cell_texts();
  EXPECT_LT(top.size(), all_rows.size());
  // Column 2 is compared as plain text with its neighbour, ascending, with equal names allowed.
  // With fewer than two rows the loop checks nothing.
  for (std::size_t i = 1; i < top.size(); ++i) EXPECT_LE(top[i - 1][2], top[i][2]);

  // "Sort by:" shows with the table only.
  b.panel.page.toggle_button()->click();
  EXPECT_TRUE(b.panel.frm_coll_sort->isVisibleTo(&b.host));
  b.panel.page.toggle_button()->click();
  EXPECT_FALSE(b.panel.frm_coll_sort->isVisibleTo(&b.host));
}

TEST_F(UnpaidPanelsTest, DelinquencyAsksForTheDirectorysPropertiesAndCountsMoneyText) {
  Built<DelinquencyPanel> b(*this);
  b.build();
  EXPECT_EQ(b.panel.lbl_del_range->text().toStdString(), "Range: This Month (June 2026)");
  b.run([&](const CancelFlagPtr& f) { b.panel.run_delinquency(f); });

  // The directory's two pages, then one delinquency request.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/v2/reports/property_directory.json",
                                               "/api/v2/reports/property_directory.json",
                                               "/api/v2/reports/delinquency.json"}));
  // The delinquency request is the last one logged, after both directory pages, so back() is its
  // body.
  const Json payload = Json::parse(log().back().body);
  EXPECT_EQ(payload["delinquency_note_range"], "this month");
  // Six ids, more than one page of four holds, show that the run joined both directory pages
  // before asking.
  EXPECT_EQ(payload["properties"]["properties_ids"].size(), 6u);
  EXPECT_EQ(payload["properties"]["properties_ids"][0], "101");
  EXPECT_EQ(payload["tenant_statuses"], Json({"0", "4"}));

  // The simulator sends amounts as money text ("1,230.00"): each row shows one.
  const auto rows = b.panel.page.tree()->cell_texts();
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_FALSE(r[4].empty()) << r[2];
  EXPECT_EQ(b.panel.export_targets().front().csv_name, "delinquency_2026-06.csv");
}

// A run shows the date it asks for in its label before the request, so the
// label is new even when the request then fails.
TEST_F(UnpaidPanelsTest, LabelsNameTheDateAskedForBeforeTheRequest) {
  // Moving the clock from 15 June to 2 July shifts both labels by a month: the Collections date
  // goes from 31 May to 30 June, the Delinquency range from June to July.
  Tunables next_month = window_tunables();
  next_month.clock = Clock::fixed({2026, 7, 2, 9, 0, 0, 0});
  {
    Built<CollectionsPanel> b(*this);
    b.build();
    EXPECT_EQ(b.panel.lbl_coll_asof->text().toStdString(), "As of: 2026-05-31");
    // Set after build(), so the label still reads the old month until the run itself renews it.
    ScopedTunables later(next_month);
    // The failing reply rules out the reply as the source of the new label and file name.
    sim().set_fault("tenant_unpaid_charges_summary.json", fault_reply(500, "boom"));
    b.run([&](const CancelFlagPtr& f) { b.panel.run_collections(f); });
    EXPECT_EQ(b.panel.lbl_coll_asof->text().toStdString(), "As of: 2026-06-30");
    EXPECT_EQ(b.panel.export_targets().front().csv_name, "unpaid_2026-06-30.csv");
  }
  {
    // The block above has ended, and its window and July clock with it, so this page is built in
    // June again.
    Built<DelinquencyPanel> b(*this);
    b.build();
    EXPECT_EQ(b.panel.lbl_del_range->text().toStdString(), "Range: This Month (June 2026)");
    ScopedTunables later(next_month);
    // The property directory still answers; the run gets as far as the delinquency request and
    // fails there.
    sim().set_fault("delinquency.json", fault_reply(500, "boom"));
    b.run([&](const CancelFlagPtr& f) { b.panel.run_delinquency(f); });
    EXPECT_EQ(b.panel.lbl_del_range->text().toStdString(), "Range: This Month (July 2026)");
    EXPECT_EQ(b.panel.export_targets().front().csv_name, "delinquency_2026-07.csv");
  }
}

TEST_F(UnpaidPanelsTest, EmptyRepliesAndFailuresKeepTheirNames) {
  testing::FakeTabContext context(creds());
  // build() is not called on either panel, so these runs also cover a panel whose page has not
  // been built.
  DelinquencyPanel delinquency(context);
  CollectionsPanel collections(context);
  sim().set_fault("delinquency.json", fault_reply(200, R"({"results": []})"));
  sim().set_fault("tenant_unpaid_charges_summary.json", fault_reply(503, "busy"));
  auto flag = std::make_shared<CancelFlag>();
  delinquency.run_delinquency(flag);
  EXPECT_EQ(context.statuses.back(), "No data.");
  collections.run_collections(flag);
  // Exactly one failure also shows that the empty Delinquency reply before it was reported as a
  // status and not as an error.
  ASSERT_EQ(context.failures.size(), 1u);
  EXPECT_EQ(context.failures[0].which, "Collections");

  // A cancelled run asks nothing and changes nothing.
  sim().clear_requests();
  // Both earlier runs used this same flag, so it is set only once they have returned; the next run
  // starts already cancelled.
  flag->set();
  Tunables t = test_tunables();
  t.pace_seconds = 0.05;
  use_tunables(t);
  delinquency.run_delinquency(flag);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(context.statuses.back(), "Cancelled.");
}

// A reply without rows leaves each page's chart blank with words that say
// why, under the page's title.
TEST_F(UnpaidPanelsTest, EmptyRepliesSayWhyInTheChart) {
  sim().set_fault("delinquency.json", fault_reply(200, R"({"results": []})"));
  sim().set_fault("tenant_unpaid_charges_summary.json", fault_reply(200, R"({"results": []})"));
  Built<DelinquencyPanel> delinquency(*this);
  delinquency.build();
  delinquency.run([&](const CancelFlagPtr& f) { delinquency.panel.run_delinquency(f); });
  Built<CollectionsPanel> collections(*this);
  collections.build();
  collections.run([&](const CancelFlagPtr& f) { collections.panel.run_collections(f); });

  // The cases hold references to the pages, so both Built objects must outlive this array.
  const struct {
    ViewPage& page;
    const char* title;
    const char* words;
  } cases[] = {
      {delinquency.panel.page, "Delinquent Amount - 2026", "No delinquent amounts this month."},
      {collections.panel.page, "Unpaid Charges - 2026", "No unpaid charges as of 2026-05-31."},
  };
  for (const auto& c : cases) {
    ChartAxes& axes = c.page.figure()->axes();
    EXPECT_EQ(axes.title(), c.title);
    // Comparing the whole list means the message must be the only text on the axes, with no
    // leftover beside it.
    EXPECT_EQ(axes.texts(), std::vector<std::string>{c.words}) << c.title;
    EXPECT_EQ(axes.series_count(), 0u) << c.title;
  }
}

// The three pages' stages run in the plan's order, and a headless export
// writes their views under the names their Export buttons suggest.
TEST_F(UnpaidPanelsTest, CashAndUnpaidStagesInPlanOrderWithTheirExportNames) {
  // A January day puts the three names in different periods: cash flow covers the twelve months of
  // 2025, unpaid charges end on 31 December 2025, and delinquency is for January 2026.
  set_today(2026, 1, 10);
  testing::FakeTabContext context;
  ManagementFeature tab(context);
  std::vector<std::string> names;
  for (const auto& s : order_auto_run_stages(tab.auto_run_stages())) names.push_back(s.name);
  std::vector<std::string> ours;
  // Only the order of these three among themselves is checked; other stages of the tab may stand
  // between them.
  for (const auto& n : names)
    if (n == "Cash Flow" || n == "Collections Summary" || n == "Delinquency Summary") ours.push_back(n);
  EXPECT_EQ(ours, (std::vector<std::string>{"Cash Flow", "Collections Summary", "Delinquency Summary"}));

  std::vector<std::string> files;
  // Each match adds its CSV name and then its PNG name, so the list below also fixes the order of
  // the targets.
  for (const auto& target : tab.export_targets())
    if (target.key == "mgmt_cash" || target.key == "mgmt_collections" || target.key == "mgmt_delinquency") {
      files.push_back(target.csv_name);
      files.push_back(target.png_name);
    }
  // In January the rolling window is last year's.
  EXPECT_EQ(files, (std::vector<std::string>{"cash_flow_2025-01_to_2025-12.csv", "cash_flow_2025-01_to_2025-12.png",
                                             "unpaid_2025-12-31.csv", "unpaid_2025-12-31.png",
                                             "delinquency_2026-01.csv", "delinquency_2026-01.png"}));
}

}  // namespace
}  // namespace corvane
