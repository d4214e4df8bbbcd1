// The automatic run of every tab against the simulator: the stages run in
// their fixed order, "Per Door NOI" last, and each stage asks AppFolio for
// the reports it needs and no more; a report another stage of the run
// already fetched is not asked for again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QProgressBar>

#include "app/export_all.hpp"
#include "app/status_line.hpp"
#include "support/app_fixture.hpp"
#include "support/sim_session.hpp"
#include "views/tabs.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

// The AppFolio reports a stage asked for, in order ("unit_directory.json", ...).
struct StageRequests {
  std::string stage;
  std::vector<std::string> reports;
};

// A tab whose stages note the report requests made while they run.
class RecordingTab final : public Tab {
 public:
  RecordingTab(std::unique_ptr<Tab> inner, const sim::Simulator& sim, std::mutex& mutex,
               std::vector<StageRequests>& log)
      : inner_(std::move(inner)), sim_(sim), mutex_(mutex), log_(log) {}
  std::string title() const override { return inner_->title(); }
  void build(QWidget* parent) override { inner_->build(parent); }
  void reset_caches() override { inner_->reset_caches(); }
  void handle_resize() override { inner_->handle_resize(); }
  std::vector<ViewExportTarget> export_targets() const override { return inner_->export_targets(); }
  std::vector<AutoRunStage> auto_run_stages() override {
    std::vector<AutoRunStage> stages = inner_->auto_run_stages();
    for (AutoRunStage& s : stages) {
      s.target = [this, name = s.name, target = std::move(s.target)](const CancelFlagPtr& flag) {
        const std::size_t before = sim_.requests().size();
        target(flag);
        StageRequests entry{name, {}};
        const std::vector<sim::LoggedRequest> all = sim_.requests();
        for (std::size_t i = before; i < all.size(); ++i) {
          const std::string& path = all[i].path;
          const std::string prefix = "/api/v2/reports/";
          if (path.starts_with(prefix)) entry.reports.push_back(path.substr(prefix.size()));
        }
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
      };
    }
    return stages;
  }

 private:
  std::unique_ptr<Tab> inner_;
  const sim::Simulator& sim_;
  std::mutex& mutex_;
  std::vector<StageRequests>& log_;
};

class AutoRunPlan : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 4;
    o.units = 30;
    o.page_size = 12;  // the unit directory in three pages
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = fixed_day_plan_tunables();
    use_tunables(t);
  }
};

std::string describe(const std::vector<StageRequests>& log) {
  std::string out;
  for (const StageRequests& s : log) {
    out += "\n" + s.stage + ":";
    for (const std::string& r : s.reports) out += " " + r;
  }
  return out;
}

TEST_F(AutoRunPlan, StagesRunInTheirOrderAndAskOnlyForWhatTheyShow) {
  std::mutex mutex;
  std::vector<StageRequests> log;
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, [&](TabContext& app) {
    TabList tabs = make_tabs(app);
    for (auto& tab : tabs) tab = std::make_unique<RecordingTab>(std::move(tab), sim(), mutex, log);
    return tabs;
  });
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());

  std::lock_guard lock(mutex);
  std::vector<std::string> ran;
  for (const StageRequests& s : log) ran.push_back(s.stage);
  // Every one of the twelve stages once, in the order of the table, the owner's last.
  std::vector<std::string> expected;
  for (const StageInfo& stage : kAutoRunStages) expected.emplace_back(stage.title);
  EXPECT_EQ(ran, expected) << describe(log);
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), "Per Door NOI");

  // The reports of each stage, as the simulator logged them. The unit
  // directory came with the first stage: the run answers from it.
  std::map<std::string, std::vector<std::string>> requests_of = {
      {"Per Door NOI", {"income_register.json", "expense_register.json"}},
  };
  for (const StageRequests& s : log) {
    auto it = requests_of.find(s.stage);
    if (it == requests_of.end()) continue;
    EXPECT_EQ(s.reports, it->second) << s.stage << describe(log);
  }

  // Each report once per plan: no request of the whole run, page or not,
  // repeats the endpoint, page and body of another.
  std::map<std::pair<std::string, std::string>, int> asked;
  for (const sim::LoggedRequest& r : sim().requests())
    if (r.path.starts_with("/api/v2/reports/")) ++asked[{r.target, r.body}];
  ASSERT_FALSE(asked.empty());
  for (const auto& [request, times] : asked) EXPECT_EQ(times, 1) << request.first << " " << request.second;
}

// The loading bar against the simulator: it moves with every request
// answered, never back, never to its end, and the text beside it always
// says how long is left.
TEST_F(AutoRunPlan, TheBarMovesWithEveryRequestAnswered) {
  Tunables t = fixed_day_plan_tunables();
  t.pace_seconds = 0.0005;  // paced, so the time left is shown
  use_tunables(t);
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  struct Shown {
    int bar;
    std::string text;
  };
  std::vector<Shown> shown;
  StatusLine& line = run.app().status_line();
  QObject::connect(line.bar_progress(), &QProgressBar::valueChanged, line.bar_progress(), [&](int value) {
    shown.push_back({value, line.var_status()});
  });
  sim().clear_requests();
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());

  int report_requests = 0;
  for (const sim::LoggedRequest& r : log()) report_requests += r.path.starts_with("/api/v2/reports/");
  ASSERT_GT(report_requests, 300);
  EXPECT_GE(static_cast<int>(shown.size()), report_requests);
  // The plan's start shows 0 %; from the first stage on, the time left.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().bar, 0);
  EXPECT_EQ(shown.front().text, "Loading: 0%");
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i].text);
    EXPECT_TRUE(shown[i].text.starts_with("Loading: "));
    EXPECT_LT(shown[i].bar, 1000);
    if (i > 0) {
      EXPECT_TRUE(shown[i].text.ends_with(" left") || shown[i].text.ends_with("almost done"));
      EXPECT_GT(shown[i].bar, shown[i - 1].bar);
    }
  }
}

// Each tab contributes the stages the table says it owns, and its views are
// filled by stages of its own.
TEST(StageTable, EachTabRunsAndFillsOnlyItsOwnStages) {
  testing::AppHarness h;
  std::vector<std::string> owners_seen;
  for (const auto& tab : h.app->tabs()) {
    std::vector<std::string> contributed;
    for (const AutoRunStage& stage : order_auto_run_stages(tab->auto_run_stages())) {
      const std::optional<StageId> id = stage_named(stage.name);
      ASSERT_TRUE(id.has_value()) << stage.name;
      EXPECT_EQ(stage_info(*id).tab, tab->title()) << stage.name;
      contributed.push_back(stage.name);
    }
    std::vector<std::string> owned;
    for (const StageInfo& s : kAutoRunStages)
      if (s.tab == tab->title()) owned.emplace_back(s.title);
    EXPECT_EQ(contributed, owned) << tab->title();
    for (const ViewExportTarget& view : tab->export_targets()) {
      ASSERT_TRUE(view.stage.has_value()) << view.key;
      EXPECT_EQ(stage_info(*view.stage).tab, tab->title()) << view.key;
    }
    if (!owned.empty()) owners_seen.push_back(tab->title());
  }
  EXPECT_EQ(owners_seen, (std::vector<std::string>{"Management Office", "Occupancy", "Leasing", "Property Owner"}));
}

}  // namespace
}  // namespace corvane
