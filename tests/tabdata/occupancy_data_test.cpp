/*
 * Exercises the five-year occupancy series, weekly by Sundays and monthly by month ends, against a
 * simulated report server. Rates are kept per as-of date and finished series as bundles per kind
 * and end year. The tests count requests to show that a date already held is not asked for again,
 * whether it came from the other series, an earlier end year or a cancelled run. The fixture owns
 * the caches, so a second series object carries on where the first stopped, and moving today's
 * date makes new dates due.
 */
#include "tabdata/occupancy_data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "services/request_progress.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class OccupancySeriesTest : public SimTest {
 public:
  // One simulator serves the whole suite, while GoogleTest builds a new fixture, and so new
  // caches, for each test.
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 3); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    // From this day the last Sunday passed is 13 December and the last month end 30 November; the
    // expected counts rest on that.
    set_today(2026, 12, 15);
  }
  int occupancy_requests() const {
    int n = 0;
    for (auto& r : log()) n += r.path == "/api/v2/reports/occupancy_summary.json";
    return n;
  }
  OccupancySeries series() {
    OccupancyRunHooks hooks;
    hooks.set_status = [this](const std::string& s) { statuses.push_back(s); };
    hooks.stage_progress = [this](double done, std::optional<double> total) {
      // Reports without a total leave the last known one in place; -1 means none has come yet.
      if (total) last_total = *total;
      last_done = done;
    };
    return OccupancySeries(caches, hooks);
  }

  ReportCredentials creds() const {
    return {sim().options().client_id, sim().options().client_secret, "acme"};
  }

  OccupancyCaches caches;
  std::vector<std::string> statuses;
  double last_done = -1, last_total = -1;
};

TEST_F(OccupancySeriesTest, EachAsOfDateIsRequestedOncePerSignIn) {
  auto s = series();
  auto weekly = s._fetch_weekly5_data(2026, creds(), nullptr);
  ASSERT_TRUE(weekly);
  // From Sunday 2 January 2022 to 13 December 2026 are 1806 days, or 258 weeks; counting both ends
  // gives 259 Sundays.
  EXPECT_EQ(occupancy_requests(), 259);
  EXPECT_EQ(weekly->data.rows(), 259u);
  EXPECT_EQ(weekly->valid_years, (std::vector<int>{2022, 2023, 2024, 2025, 2026}));
  // The literal is split after the dash because a hex escape takes in every hex digit that
  // follows, and "2026" would become part of it.
  EXPECT_EQ(statuses.front(), "Fetching 259 weekly snapshots across 2022\xE2\x80\x93" "2026\xE2\x80\xA6");
  EXPECT_EQ(statuses.back(), "[259/259] 2026-12-13 (2026)");
  EXPECT_EQ(last_done, 259);

  // The rate matches the simulator's own count of occupied units.
  double want = static_cast<double>(sim().occupied_units("2026-12-13")) / sim().unit_count();
  EXPECT_NEAR(weekly->data.col("rate").number(258), want, 1e-12);

  // Month ends that are Sundays were fetched by the weekly series.
  sim().clear_requests();
  auto monthly = s._fetch_monthly5_data(2026, creds(), nullptr);
  ASSERT_TRUE(monthly);
  // Four full years and eleven months of 2026 give 59 month ends. Eight of them are Sundays, such
  // as 2023-12-31, which leaves 51.
  EXPECT_EQ(occupancy_requests(), 51);
  EXPECT_EQ(monthly->data.rows(), 59u);

  // The five-year stages and any year of the bundles cost nothing more.
  sim().clear_requests();
  statuses.clear();
  ASSERT_TRUE(s._fetch_weekly5_data(2026, creds(), nullptr));
  ASSERT_TRUE(s._fetch_monthly5_data(2026, creds(), nullptr));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Using cached 5-year weekly occupancy ending 2026.",
                                                "Using cached 5-year monthly occupancy ending 2026."}));
  // The one bundle ending in 2026 answers for each of its five years; 2021 lies outside it.
  for (int year = 2022; year <= 2026; ++year) {
    auto cached = s._get_cached_weekly5_bundle_for_year(year);
    ASSERT_TRUE(cached) << year;
    EXPECT_EQ(cached->end_year, 2026);
    EXPECT_FALSE(cached->rebuild_year);
  }
  EXPECT_FALSE(s._get_cached_weekly5_bundle_for_year(2021));
  EXPECT_EQ(occupancy_requests(), 0);
}

TEST_F(OccupancySeriesTest, ANewWeekOrANewYearCostsOnlyTheNewDates) {
  auto s = series();
  ASSERT_TRUE(s._fetch_weekly5_data(2026, creds(), nullptr));

  // Sunday 20 December has passed: the bundle is assembled again from the
  // per-date cache plus that one Sunday.
  set_today(2026, 12, 21);
  sim().clear_requests();
  auto cached = s._get_cached_weekly5_bundle_for_year(2026);
  ASSERT_TRUE(cached);
  // The lookup still finds the bundle but names the end year to fetch again; the fetch is a
  // separate call.
  ASSERT_EQ(cached->rebuild_year, 2026);
  auto week = s._fetch_weekly5_data(*cached->rebuild_year, creds(), nullptr);
  ASSERT_TRUE(week);
  EXPECT_EQ(occupancy_requests(), 1);
  EXPECT_EQ(week->data.rows(), 260u);

  // After New Year the five years move on: 2027 becomes reachable for the
  // price of its first Sunday and the last Sunday of 2026.
  set_today(2027, 1, 4);
  sim().clear_requests();
  cached = s._get_cached_weekly5_bundle_for_year(2026);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->rebuild_year, 2027);
  auto next = s._fetch_weekly5_data(2027, creds(), nullptr);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->valid_years, (std::vector<int>{2023, 2024, 2025, 2026, 2027}));
  EXPECT_EQ(occupancy_requests(), 2);  // 2026-12-27 and 2027-01-03
}

// Before its first request a series says how many it will make: one per
// as-of date not held yet; and each of them is answered once.
TEST_F(OccupancySeriesTest, ASeriesSaysHowManyRequestsItWillMake) {
  struct Watch final : RequestProgressListener {
    void requests_expected(int count) override { expected.push_back(count); }
    void request_answered() override { ++answered; }
    std::vector<int> expected;
    int answered = 0;
  };
  auto s = series();
  struct Step {
    const char* what;
    std::function<bool()> fetch;
    int dates_not_held;
  };
  // The order matters, as the steps share the caches: 51 holds only after the Sundays are in, and
  // the last step moves today past 20 December.
  const Step steps[] = {
      {"five years of Sundays", [&] { return s._fetch_weekly5_data(2026, creds(), nullptr).has_value(); }, 259},
      {"month ends that are not Sundays", [&] { return s._fetch_monthly5_data(2026, creds(), nullptr).has_value(); },
       51},
      {"a new Sunday", [&] {
         set_today(2026, 12, 21);
         return s._fetch_weekly5_data(2026, creds(), nullptr).has_value();
       },
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    sim().clear_requests();
    Watch watch;
    {
      // The inner scope ends the listening before the checks and before watch is destroyed.
      ScopedRequestProgress watching(&watch);
      ASSERT_TRUE(step.fetch());
    }
    EXPECT_EQ(watch.expected, std::vector<int>{step.dates_not_held});
    EXPECT_EQ(watch.answered, step.dates_not_held);
    EXPECT_EQ(occupancy_requests(), step.dates_not_held);
  }
}

TEST_F(OccupancySeriesTest, ACancelledSeriesStoresNoBundleAndTheRerunResumes) {
  auto flag = std::make_shared<CancelFlag>();
  OccupancyRunHooks hooks;
  hooks.set_status = [this](const std::string& st) { statuses.push_back(st); };
  // The user signs out after the tenth date: noticed before the eleventh.
  hooks.stage_progress = [&](double done, std::optional<double> total) {
    // Testing for a missing total limits this to the steps counted per date.
    if (!total && done == 10) flag->set();
  };
  OccupancySeries s(caches, hooks);
  EXPECT_FALSE(s._fetch_monthly5_data(2026, creds(), flag.get()));
  EXPECT_EQ(statuses.back(), "Cancelled.");
  EXPECT_FALSE(caches.bundle(OccupancyKind::Monthly, 2026));
  EXPECT_EQ(caches.daily_size(), 10u);

  // Noticed inside a request: silent, and that answer is not kept.
  auto flag2 = std::make_shared<CancelFlag>();
  OccupancyRunHooks quiet;
  quiet.set_status = [this](const std::string& st) { statuses.push_back(st); };
  // The real request completes before the flag is set, so the answer is there when the
  // cancellation is noticed.
  quiet.fetch = [&](const std::string& d, const ReportCredentials& c, const CancelFlag* cancel) {
    auto frame = fetch_occupancy_summary(d, c, cancel);
    flag2->set();
    return frame;
  };
  statuses.clear();
  EXPECT_FALSE(OccupancySeries(caches, quiet)._fetch_monthly5_data(2026, creds(), flag2.get()));
  // The first ten dates come from the cache, so the eleventh is the first one fetched; its status
  // was set before the request and no "Cancelled." follows.
  EXPECT_EQ(statuses.back(), "[11/59] 2022-11-30");
  EXPECT_EQ(caches.daily_size(), 10u);

  sim().clear_requests();
  auto again = series()._fetch_monthly5_data(2026, creds(), nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(occupancy_requests(), 59 - 10);
}

TEST_F(OccupancySeriesTest, UnusableUnitCountsGiveAStoredGap) {
  OccupancyRunHooks hooks;
  int fetched = 0;
  hooks.fetch = [&](const std::string&, const ReportCredentials&, const CancelFlag*) {
    ++fetched;
    return std::optional<ReportFrame>(
        ReportFrame::from_json_rows(Json::parse(R"([{"occupied": 0, "number_of_units": 0}])")));
  };
  OccupancySeries s(caches, hooks);
  auto rate = s._occupancy_rate_for_date("2026-11-30", creds(), nullptr);
  ASSERT_TRUE(rate);
  // The optional is filled and holds NaN: the date was answered but has no rate, since zero units
  // cannot be divided by.
  EXPECT_TRUE(std::isnan(*rate));
  EXPECT_TRUE(std::isnan(*s._occupancy_rate_for_date("2026-11-30", creds(), nullptr)));
  EXPECT_EQ(fetched, 1);  // a gap counts as known
}

}  // namespace
}  // namespace corvane
