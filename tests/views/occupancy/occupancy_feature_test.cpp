#include "views/occupancy/occupancy_feature.hpp"

#include <gtest/gtest.h>

#include <QSpinBox>

#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_tab_context.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class OccupancyFeatureTest : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2027-01-10", 3); }

 protected:
  int occupancy_requests() const {
    int n = 0;
    for (auto& r : log()) n += r.path == "/api/v2/reports/occupancy_summary.json";
    return n;
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
};

// The Monday refresh after New Year: the five-year views move on to the
// five years ending with the new year, for the price of the new dates.
TEST_F(OccupancyFeatureTest, FiveYearStagesMoveOnToTheNewYear) {
  set_today(2026, 12, 15);
  testing::FakeTabContext context(creds());
  OccupancyFeature tab(context);
  auto flag = std::make_shared<CancelFlag>();
  tab.run_weekly5(flag);
  tab.run_5y(flag);
  ASSERT_TRUE(context.failures.empty()) << context.failures.front().what;
  EXPECT_EQ(tab.views(OccupancyKind::Weekly).five_end_year.load(), 2026);
  EXPECT_EQ(tab.views(OccupancyKind::Monthly).five_end_year.load(), 2026);

  set_today(2027, 1, 4);
  sim().clear_requests();
  tab.run_weekly5(flag);
  tab.run_5y(flag);
  EXPECT_EQ(tab.views(OccupancyKind::Weekly).five_end_year.load(), 2027);
  EXPECT_EQ(tab.views(OccupancyKind::Monthly).five_end_year.load(), 2027);
  // The Sundays 20 and 27 December and 3 January; 31 December for the months.
  EXPECT_EQ(occupancy_requests(), 4);
  EXPECT_EQ(context.statuses.back(), "5-Year Monthly done.");
}

TEST_F(OccupancyFeatureTest, EveryFailureOfARunReachesTheWindowWithTheViewName) {
  set_today(2026, 12, 15);
  testing::FakeTabContext context(ReportCredentials{});  // no credentials
  OccupancyFeature tab(context);
  auto flag = std::make_shared<CancelFlag>();
  tab.run_weekly(flag);
  tab.run_5y(flag);
  ASSERT_EQ(context.failures.size(), 2u);
  EXPECT_EQ(context.failures[0].which, "Weekly");
  EXPECT_EQ(context.failures[1].which, "5-Year Monthly");
  EXPECT_EQ(context.results, 0);
}

// While the initial load holds the lock a year change is refused: the spin
// box goes back to the year the view shows, so view and file names agree.
TEST(OccupancyTab, ARefusedYearChangePutsTheYearBack) {
  testing::TabWindow w;
  w.sign_in();
  auto* tab = w.tab<OccupancyFeature>("Occupancy");
  ASSERT_NE(tab, nullptr);
  OccupancyViews& weekly = tab->views(OccupancyKind::Weekly);
  ASSERT_NE(weekly.spin.data(), nullptr);
  const int shown = weekly.year.load();
  weekly.spin->set_years({shown - 1, shown});

  w.set_initial_load(true);
  weekly.spin->setValue(shown - 1);
  testing::run_until([&] { return w.status() == "Finishing initial data load…"; }, 5000);
  testing::drain_events();
  EXPECT_EQ(weekly.spin->value(), shown);
  EXPECT_EQ(weekly.year.load(), shown);
  EXPECT_EQ(tab->export_targets().front().csv_name, "weekly_" + std::to_string(shown) + ".csv");
}

}  // namespace
}  // namespace corvane
