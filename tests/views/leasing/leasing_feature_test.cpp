/*
 * Drives the Leasing tab against a simulated report service and checks the page texts, tables,
 * charts, export names and status messages it produces. Three of the four tests sign in through a
 * test window, fetch the built tab, call its run methods directly with a cancel flag and read the
 * widgets back. The date is pinned to 15 December 2026, because titles, ranges and file names are
 * derived from it. The last test puts a recording context in place of the window, so that
 * failures, results and statuses can be counted.
 */
#include "views/leasing/leasing_feature.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_tab_context.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class LeasingTabTest : public SimTest {
 public:
  // Runs once for the whole suite. The date given here and the one in SetUp() have to stay equal,
  // and the expected months and years in the tests follow from both.
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 3); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    set_today(2026, 12, 15);
  }
  // The ID and secret come from the simulator's own options, so they match what it accepts without
  // repeating the values here.
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }

  // A signed-in window with the Leasing tab built.
  LeasingFeature* open(testing::TabWindow& w) {
    w.sign_in();
    return w.tab<LeasingFeature>("Leasing");
  }

  // Copies one column in the row order of cell_texts(), which is what the sorting checks compare.
  // at() throws if a row is shorter than the index, so a changed table layout fails the test
  // instead of reading past the row.
  static std::vector<std::string> column(const TreeTable* tree, std::size_t index) {
    std::vector<std::string> out;
    for (const auto& row : tree->cell_texts()) out.push_back(row.at(index));
    return out;
  }
};

TEST_F(LeasingTabTest, PagesStartBlankWithTheirNamesAndHiddenSortControls) {
  testing::TabWindow w({.credentials = creds()});
  LeasingFeature* tab = open(w);
  ASSERT_NE(tab, nullptr);
  TimelinePage& move_in = tab->timeline(TimelineKind::MoveIn);
  TimelinePage& decision = tab->timeline(TimelineKind::Decision);
  // The two periods differ: the timelines cover the calendar year of today, while the lease range
  // starts in the current month and spans twelve, from December 2026 to November 2027.
  EXPECT_EQ(tab->TIMELINE_YEAR, 2026);
  EXPECT_EQ(tab->lease().lbl_lease_range->text().toStdString(), "Showing expirations Dec 2026 – Nov 2027");
  EXPECT_EQ(move_in.lbl_year->text().toStdString(), "Year: 2026");

  std::vector<std::string> names;
  // Names are collected pairwise per target, so the comparison below also fixes the order of the
  // targets.
  for (const ViewExportTarget& t : tab->export_targets()) {
    names.push_back(t.csv_name);
    names.push_back(t.png_name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"lease_exp_2026-12.csv", "lease_exp_2026-12.png", "leasing_time_2026.csv",
                                             "leasing_time_2026.png", "leasing_conversion_2026.csv",
                                             "leasing_conversion_2026.png"}));
  EXPECT_EQ(tab->lease().page.figure()->axes().title(), "Lease Expirations by Month - 2026");
  EXPECT_EQ(decision.page.figure()->axes().title(), "Days from Application to Decision - 2026");

  // The sort controls show with the page's table only.
  EXPECT_TRUE(move_in.cbo_sort->isHidden());
  move_in.page.toggle_button()->click();
  // isHidden() reads the widget's own hidden state, not whether it is on screen, so these checks
  // hold although the tab itself was not brought to the front.
  EXPECT_FALSE(move_in.cbo_sort->isHidden());
  EXPECT_FALSE(move_in.lbl_sort->isHidden());
  EXPECT_TRUE(decision.cbo_sort->isHidden());
  EXPECT_EQ(move_in.page.toggle_button()->text().toStdString(), "Graph View");
  move_in.page.toggle_button()->click();
  EXPECT_TRUE(move_in.cbo_sort->isHidden());
}

TEST_F(LeasingTabTest, RunsFillThePagesAndSortChoicesReorderWithoutRequests) {
  testing::TabWindow w({.credentials = creds()});
  LeasingFeature* tab = open(w);
  ASSERT_NE(tab, nullptr);
  TimelinePage& move_in = tab->timeline(TimelineKind::MoveIn);
  TimelinePage& decision = tab->timeline(TimelineKind::Decision);
  auto flag = std::make_shared<CancelFlag>();

  tab->run_timeline(flag);
  // rfind() with position 0 tests for a prefix; the application count that follows is left open.
  EXPECT_EQ(w.status().rfind("Leasing timeline ready. Applications: ", 0), 0u) << w.status();
  ASSERT_NE(tab->_detail_df, nullptr);
  const std::size_t records = tab->_detail_df->size();
  ASSERT_GT(records, 2u);
  EXPECT_EQ(move_in.page.tree()->row_count(), static_cast<int>(records));
  // The charts of the hidden tab wait until they are shown (or exported);
  // drawn, both carry hover read-outs, the decisions chart also its trend.
  for (ViewPage* page : {&move_in.page, &decision.page}) {
    EXPECT_TRUE(page->canvas()->has_deferred_drawing()) << page->key();
    page->canvas()->draw_deferred();
  }
  ASSERT_TRUE(decision.page.canvas()->hover);
  EXPECT_EQ(decision.page.canvas()->hover->specs.size(), 2u);
  EXPECT_EQ(move_in.page.canvas()->hover->specs.size(), 1u);

  // From here to the check of log() only the toggle and the two sort choices happen, so a single
  // recorded request means that sorting fetched data again.
  sim().clear_requests();
  move_in.page.toggle_button()->click();
  move_in.cbo_sort->setCurrentText(QString::fromUtf8(kSortMoveInAsc));
  std::vector<double> days;
  // Column 4 holds the day counts. Blank cells are skipped, since std::stod throws on empty text.
  for (const std::string& d : column(move_in.page.tree(), 4))
    if (!d.empty()) days.push_back(std::stod(d));
  ASSERT_FALSE(days.empty());
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  move_in.cbo_sort->setCurrentText(QString::fromUtf8(kSortMoveInDesc));
  days.clear();
  for (const std::string& d : column(move_in.page.tree(), 4))
    if (!d.empty()) days.push_back(std::stod(d));
  // Reverse iterators turn the descending check into an ascending one: 10, 7, 7, 3 read from the
  // back is 3, 7, 7, 10.
  EXPECT_TRUE(std::is_sorted(days.rbegin(), days.rend()));
  EXPECT_TRUE(log().empty());

  tab->run_lease_summary(flag);
  EXPECT_EQ(w.status(), "Lease expirations loaded.");
  EXPECT_EQ(column(tab->lease().page.tree(), 0).front(), "2026-12");
  EXPECT_EQ(tab->lease().page.figure()->axes().title(), "Lease Expirations by Month - Dec 2026 to Nov 2027");

  // Sign-out and sign-in empty the pages.
  tab->reset_caches();
  EXPECT_EQ(move_in.page.tree()->row_count(), 0);
  EXPECT_EQ(tab->lease().page.tree()->row_count(), 0);
  EXPECT_EQ(tab->_detail_df, nullptr);
  // The title goes back to the year-only form it had before the first run.
  EXPECT_EQ(tab->lease().page.figure()->axes().title(), "Lease Expirations by Month - 2026");
}

// The decisions chart shows its legend inside the plot, in the upper right.
TEST_F(LeasingTabTest, DecisionLegendSitsInTheUpperRightOfThePlot) {
  testing::TabWindow w({.credentials = creds()});
  LeasingFeature* tab = open(w);
  ASSERT_NE(tab, nullptr);
  TimelinePage& decision = tab->timeline(TimelineKind::Decision);
  // The tab and its page have to be in front before the run, because charts on hidden pages put
  // off their drawing. Draining the events afterwards lets the layout settle before the legend is
  // measured.
  w.show_tab("Leasing");
  tab->notebook()->setCurrentIndex(2);  // "Application → Decision"
  tab->run_timeline(std::make_shared<CancelFlag>());
  testing::drain_events();
  ASSERT_TRUE(decision.page.canvas()->isVisible());

  ChartAxes& axes = decision.page.figure()->axes();
  ASSERT_TRUE(axes.legend_visible());
  const QRectF plot = axes.plot_rect_display();  // display y grows upwards: bottom() is the upper edge
  const QRectF legend = axes.legend_rect_display();
  ASSERT_FALSE(legend.isEmpty());
  EXPECT_TRUE(plot.contains(legend));
  EXPECT_GT(legend.left(), plot.center().x());
  EXPECT_GT(legend.top(), plot.center().y());
  // The margins scale with the plot: on one 400 wide and 300 high, the legend must end less than
  // 20 from the right edge and less than 30 from the upper one.
  EXPECT_LT(plot.right() - legend.right(), 0.05 * plot.width());
  EXPECT_LT(plot.bottom() - legend.bottom(), 0.1 * plot.height());
}

TEST_F(LeasingTabTest, FailuresNameTheViewAndCancelledRunsChangeNothing) {
  // With empty credentials both runs must end in a recorded failure, each under the name of its
  // view.
  testing::FakeTabContext context(ReportCredentials{});
  LeasingFeature tab(context);
  auto flag = std::make_shared<CancelFlag>();
  tab.run_timeline(flag);
  tab.run_lease_summary(flag);
  ASSERT_EQ(context.failures.size(), 2u);
  EXPECT_EQ(context.failures[0].which, "Leasing Timeline");
  EXPECT_EQ(context.failures[1].which, "Lease Expiration");

  testing::FakeTabContext signed_in(creds());
  LeasingFeature tab2(signed_in);
  // The flag is set before either run starts, so both must stop without delivering a result.
  flag->set();
  tab2.run_timeline(flag);
  tab2.run_lease_summary(flag);
  EXPECT_EQ(signed_in.results, 0);
  EXPECT_EQ(signed_in.statuses.back(), "Cancelled.");

  // The stages, by name.
  std::vector<std::string> stages;
  for (const AutoRunStage& s : tab2.auto_run_stages()) stages.push_back(s.name);
  EXPECT_EQ(stages, (std::vector<std::string>{"Leasing Timeline", "Lease Expiration Summary"}));
}

}  // namespace
}  // namespace corvane
