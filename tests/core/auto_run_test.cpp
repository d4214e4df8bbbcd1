#include "core/auto_run.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <array>
#include <mutex>
#include <thread>

#include "core/qt_core_app.hpp"
#include "services/request_progress.hpp"
#include "services/report_memo.hpp"

namespace corvane {
namespace {

// Runs the event loop until `done` holds or two seconds pass.
bool wait_until(const std::function<bool()>& done, int ms = 2000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// A window stand-in: jobs run on a worker thread each, like the job runner.
class FakeHost : public AutoRunHost {
 public:
  std::vector<AutoRunStage> stages;
  std::mutex m;
  std::vector<std::string> events;
  std::vector<std::pair<int, int>> progress;
  std::vector<std::array<int, 3>> estimates;  // stage, after, stages after
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;

  ~FakeHost() override {
    for (auto& w : workers) w.join();
  }
  std::vector<AutoRunStage> auto_run_plan() override { return stages; }
  void start_auto_run_job(JobTarget target) override {
    workers.emplace_back([target] { try { target(std::make_shared<CancelFlag>()); } catch (...) {} });
  }
  void start_auto_run_stage(const std::string& name, int completed, int total,
                            const StageRequestEstimate& estimate) override {
    log("stage " + name + " " + std::to_string(completed) + "/" + std::to_string(total));
    std::lock_guard l(m);
    estimates.push_back({estimate.stage, estimate.after, estimate.stages_after});
  }
  void auto_run_requests_expected(int count) override { log("expects " + std::to_string(count)); }
  void auto_run_request_answered() override { ++answered; }
  void set_auto_run_progress(int completed, int total) override {
    std::lock_guard l(m);
    progress.emplace_back(completed, total);
  }
  void set_status(const std::string& message, bool force) override {
    log(std::string(force ? "status! " : "status ") + message);
  }
  void start_update_check() override { log("update check"); }

  void log(const std::string& e) {
    std::lock_guard l(m);
    events.push_back(e);
  }
  std::vector<std::string> runs() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (auto& e : events)
      if (e.rfind("run ", 0) == 0) out.push_back(e.substr(4));
    return out;
  }
  bool has_event(const std::string& e) {
    std::lock_guard l(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // A stage whose body is `body` (default: nothing) and that logs its run.
  void add(const std::string& name, std::function<void(int attempt)> body = {}) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    stages.push_back({name, [this, name, body, attempts](const CancelFlagPtr&) {
                        int attempt = ++*attempts;
                        log("run " + name);
                        if (body) body(attempt);
                      }});
  }
};

class AutoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_qt_core_app();
    Tunables t;
    t.auto_run_first_start_ms = 1;
    t.auto_run_stage_gap_ms = 1;
    t.auto_run_resume_ms = 1;
    t.auto_run_reconnect_first_ms = 20;
    t.auto_run_reconnect_retry_ms = 20;
    t.auto_run_refresh_restart_ms = 1;
    scoped_ = std::make_unique<ScopedTunables>(t);
  }
  void TearDown() override { scoped_.reset(); }
  std::unique_ptr<ScopedTunables> scoped_;
};

TEST_F(AutoRunTest, StagesRunInPlanOrderAndTheLockLastsUntilTheEnd) {
  FakeHost host;
  for (auto n : {"Weekly Occupancy", "5-Year Weekly Occupancy", "Monthly Occupancy", "5-Year Monthly Occupancy"})
    host.add(n);
  AutoRunController c(host);
  c.schedule_auto_run();
  EXPECT_TRUE(c.initial_load_in_progress());
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"Weekly Occupancy", "5-Year Weekly Occupancy",
                                                   "Monthly Occupancy", "5-Year Monthly Occupancy"}));
  EXPECT_TRUE(host.has_event("update check"));
  EXPECT_TRUE(host.has_event("stage Monthly Occupancy 2/4"));
  std::vector<std::pair<int, int>> want = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {4, 4}};
  EXPECT_EQ(host.progress, want);
  EXPECT_FALSE(c.plan_under_way());
  EXPECT_EQ(c.total_tasks(), 0);
}

TEST_F(AutoRunTest, AServerErrorRerunsTheStageBeforeTheNextWithOneQueueEntry) {
  FakeHost host;
  AutoRunController* ctl = nullptr;
  std::vector<std::string> left_after_retry;
  host.add("A");
  host.add("B", [&](int attempt) {
    if (attempt == 1) {
      // Two server errors in the same attempt: one copy, the delay renewed.
      ctl->retry_active_task(30);
      ctl->retry_active_task(40);
      left_after_retry = ctl->stages_left();
    }
  });
  host.add("C");
  AutoRunController c(host);
  ctl = &c;
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(left_after_retry, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"A", "B", "B", "C"}));
  // After the failed attempt of B only A counts as finished.
  std::vector<std::pair<int, int>> want = {{0, 3}, {1, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}};
  EXPECT_EQ(host.progress, want);
}

TEST_F(AutoRunTest, ALostConnectionPausesAndTheReconnectResumesTheStage) {
  FakeHost host;
  AutoRunController* ctl = nullptr;
  host.add("A");
  host.add("B", [&](int attempt) {
    if (attempt == 1) {
      // What the error handling does on "no answer".
      ctl->retry_active_task(std::nullopt);
      EXPECT_TRUE(ctl->pause_for_disconnect());
      EXPECT_FALSE(ctl->pause_for_disconnect());
    }
  });
  host.add("C");
  AutoRunController c(host);
  ctl = &c;
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return c.paused(); }));
  EXPECT_TRUE(c.initial_load_in_progress());  // the lock stays on while paused
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"A", "B", "B", "C"}));
}

// A queue coordinator that answers only when told to.
class ManualQueue : public AutoRunQueueTurns {
 public:
  std::function<void()> ready;
  std::function<void(const std::string&)> error;
  int acquires = 0, releases = 0;
  std::vector<bool> fallbacks;
  std::function<void()> lost, regained;
  void set_turn_listener(std::function<void()> on_lost, std::function<void()> on_regained) override {
    lost = std::move(on_lost);
    regained = std::move(on_regained);
  }
  void acquire(std::function<void()> on_ready, std::function<void(const std::string&)> on_error,
               bool fallback) override {
    ++acquires;
    fallbacks.push_back(fallback);
    ready = std::move(on_ready);
    error = std::move(on_error);
  }
  void release_slot() override { ++releases; }
};

TEST_F(AutoRunTest, ProbesRepeatUntilTheQueueAnswersThenTheStageStartsAgain) {
  FakeHost host;
  ManualQueue queue;
  AutoRunController* ctl = nullptr;
  host.add("A", [&](int attempt) {
    if (attempt == 1) {
      ctl->retry_active_task(std::nullopt);
      ctl->pause_for_disconnect();
    }
  });
  host.add("B");
  AutoRunController c(host, &queue);
  ctl = &c;
  c.schedule_auto_run();
  EXPECT_TRUE(host.has_event("status Waiting for auto-run queue\u2026"));
  queue.ready();
  ASSERT_TRUE(wait_until([&] { return queue.acquires == 2; }));  // first probe
  EXPECT_TRUE(host.has_event("status! Rejoining auto-run queue\u2026"));
  queue.error("Auto-run queue unavailable; continuing without coordination.");
  EXPECT_TRUE(host.has_event("status! Auto-run queue unavailable; continuing without coordination."));
  ASSERT_TRUE(wait_until([&] { return queue.acquires == 3; }));  // probes go on
  // A probe goes ahead as a plan start does when the queue cannot be used;
  // this fake gives no ready answer after the error, so probes go on.
  EXPECT_EQ(queue.fallbacks, (std::vector<bool>{true, true, true}));
  queue.ready();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_GE(queue.releases, 2);  // at the pause and at the end
}

TEST_F(AutoRunTest, ALostTurnHoldsTheNextStageUntilTheTurnIsHeldAgain) {
  FakeHost host;
  ManualQueue queue;
  host.add("A", [&](int) { queue.lost(); });  // the heartbeat found the entry gone
  host.add("B");
  AutoRunController c(host, &queue);
  c.schedule_auto_run();
  queue.ready();
  ASSERT_TRUE(wait_until([&] { return host.runs().size() == 1 && !c.active_stage(); }));
  // Well past the gap between stages: B waits for the turn.
  EXPECT_FALSE(wait_until([&] { return host.runs().size() > 1; }, 300));
  EXPECT_TRUE(c.initial_load_in_progress());
  queue.regained();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(AutoRunTest, APauseBeforeTheFirstTurnKeepsThePlanForTheResume) {
  FakeHost host;
  ManualQueue queue;
  host.add("A");
  AutoRunController c(host, &queue);
  c.schedule_auto_run();
  EXPECT_TRUE(c.pause_for_disconnect());
  ASSERT_TRUE(wait_until([&] { return queue.acquires == 2; }));
  queue.ready();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"A"}));
}

TEST_F(AutoRunTest, SignOutDuringAPlanStopsItAndALateStageLeavesTheNextPlanAlone) {
  std::atomic<bool> release{false};
  FakeHost host;
  // Lets the slow stage end even when an assertion below fails.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release_at_exit{release};
  host.add("Slow", [&](int attempt) {
    if (attempt == 1)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  host.add("Next");
  AutoRunController c(host);
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return host.runs().size() == 1; }));  // the old Slow is running
  EXPECT_EQ(c.active_stage(), std::optional<std::string>("Slow"));
  c.cancel_all();
  EXPECT_FALSE(c.initial_load_in_progress());
  EXPECT_EQ(host.progress.back(), (std::pair<int, int>{0, 0}));

  // Sign in again: a fresh plan starts while the old stage is still running.
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return host.runs().size() >= 3; })) << ::testing::PrintToString(host.events);
  release = true;
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  for (auto& w : host.workers) w.join();
  host.workers.clear();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.runs(), (std::vector<std::string>{"Slow", "Slow", "Next"}));
  EXPECT_FALSE(c.plan_under_way());
}

TEST_F(AutoRunTest, ARefreshDueDuringAPlanStartsANewPlanAfterIt) {
  // Monday 02:59:59: the weekly refresh comes due one second later, while
  // the first plan's only stage is still running.
  Tunables t = tunables();
  t.clock = Clock::fixed({2026, 12, 14, 2, 59, 59, 0});
  ScopedTunables monday(t);
  FakeHost host;
  std::atomic<int> plans{0};
  host.add("A", [&](int attempt) {
    ++plans;
    if (attempt == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  AutoRunController c(host);
  c.schedule_daily_auto_refresh();
  EXPECT_EQ(c.refresh_delay_ms(), 1000);
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return plans >= 2; }, 5000));
  EXPECT_TRUE(c.refresh_armed());  // re-armed for the next Monday
  c.cancel_all();
  EXPECT_FALSE(c.refresh_armed());
}

// A sign-out right after such a plan must not start the new plan while
// signed out: cancel_all also stops the pending restart.
TEST_F(AutoRunTest, CancelAllStopsTheRestartOfARefreshThatCameDue) {
  Tunables t = tunables();
  t.clock = Clock::fixed({2026, 12, 14, 2, 59, 59, 0});
  t.auto_run_refresh_restart_ms = 300;
  ScopedTunables monday(t);
  FakeHost host;
  std::atomic<int> plans{0};
  host.add("A", [&](int) {
    ++plans;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  });
  AutoRunController c(host);
  c.schedule_daily_auto_refresh();
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return plans == 1 && !c.initial_load_in_progress(); }, 5000));
  c.cancel_all();
  EXPECT_FALSE(wait_until([&] { return plans >= 2; }, 900));
}

// Each stage starts with what it and the stages after it are expected to
// ask: at first the fixed estimates, then what each made the last time it
// ran to its end; a stage put back for another attempt, and a sign-out,
// teach nothing.
TEST_F(AutoRunTest, StagesStartWithTheRequestsTheyAreExpectedToMake) {
  Tunables t = tunables();
  t.clock = Clock::fixed({2027, 1, 5, 9, 0, 0, 0});
  ScopedTunables january(t);
  FakeHost host;
  AutoRunController* ctl = nullptr;
  auto ask = [](int n) {
    for (int i = 0; i < n; ++i) note_report_request_answered();
  };
  host.add("Cash Flow", [&](int) { ask(3); });
  host.add("Weekly Occupancy", [&](int attempt) {
    announce_report_requests(attempt == 1 ? 7 : 6);
    ask(attempt == 1 ? 2 : 6);
    if (attempt == 1) ctl->retry_active_task(std::nullopt);  // a server error after two
  });
  host.add("Custom stage", [&](int) { ask(1); });
  AutoRunController c(host);
  ctl = &c;
  auto run_plan = [&] {
    {
      std::lock_guard l(host.m);
      host.estimates.clear();
    }
    c.schedule_auto_run();
    return wait_until([&] { return !c.initial_load_in_progress(); });
  };
  using Row = std::array<int, 3>;

  // First run: Cash Flow 1, Weekly Occupancy the 210 Sundays since
  // 1 January 2023, a stage not of the twelve 1.
  ASSERT_TRUE(run_plan());
  EXPECT_EQ(host.estimates, (std::vector<Row>{{1, 211, 2}, {210, 1, 1}, {210, 1, 1}, {1, 0, 0}}));
  EXPECT_EQ(host.answered.load(), 3 + 2 + 6 + 1);
  EXPECT_TRUE(host.has_event("expects 7"));
  EXPECT_TRUE(host.has_event("expects 6"));

  // The next run goes by what each stage made when it ran to its end (the
  // occupancy stage runs once this time).
  ASSERT_TRUE(run_plan());
  EXPECT_EQ(host.estimates, (std::vector<Row>{{3, 7, 2}, {6, 1, 1}, {1, 0, 0}}));

  // A sign-out forgets it.
  c.cancel_all();
  ASSERT_TRUE(run_plan());
  EXPECT_EQ(host.estimates.front(), (Row{1, 211, 2}));
}

// The estimate of a first run, stage by stage: the occupancy stages count
// their as-of dates on the calendar, the ledger stages a page per month of
// ledger; on two mornings, these are the requests the stages make against
// the simulator's account of forty properties and 640 doors.
TEST(FirstRunEstimates, EachStageCountsWhatItFetches) {
  using std::chrono::year_month_day;
  struct Case {
    year_month_day today;
    std::array<int, 12> requests;  // in the order of the stages
  };
  const Case cases[] = {
      {std::chrono::year{2027} / 1 / 5, {4, 52, 1, 1, 2, 210, 0, 41, 0, 1, 2, 4}},
      {std::chrono::year{2026} / 12 / 15, {15, 63, 1, 1, 2, 259, 0, 51, 0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < kAutoRunStages.size(); ++i) {
      EXPECT_EQ(first_run_stage_requests(kAutoRunStages[i].id, c.today), c.requests[i])
          << kAutoRunStages[i].title << " on " << static_cast<int>(c.today.year()) << "-"
          << static_cast<unsigned>(c.today.month());
      EXPECT_EQ(first_run_stage_requests(kAutoRunStages[i].title, c.today), c.requests[i]);
    }
  }
  EXPECT_EQ(first_run_stage_requests("Not a stage", std::chrono::year{2027} / 1 / 5), 1);
}

// Each plan has one memo of report replies: its stages see it on their
// thread (a reply one stage kept, the next finds), nothing else does, and it
// is dropped when the plan ends or is cancelled, also for a stage of that
// plan still running. The next plan starts with an empty one.
TEST_F(AutoRunTest, EachPlanHasOneReplyMemoForItsStagesDroppedAtItsEnd) {
  const ReportRequestKey key{"acme\nclient", "property_directory.json", "{}"};
  std::mutex m;
  std::vector<ReportRunMemo*> seen;                 // by each stage, on its thread
  std::vector<std::shared_ptr<ReportRunMemo>> held;  // the plan's, from the controller
  std::vector<bool> found;                          // the key, by each "Second"
  std::atomic<bool> release{true};
  std::atomic<bool> in_slow{false};
  AutoRunController* ctl = nullptr;
  FakeHost host;
  auto note = [&] {
    std::lock_guard l(m);
    seen.push_back(current_report_memo());
    held.push_back(ctl->run_memo());
  };
  host.add("First", [&](int attempt) {
    note();
    if (attempt == 1) current_report_memo()->keep(key, ReportFrame());
    in_slow = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  host.add("Second", [&](int) {
    note();
    std::lock_guard l(m);
    found.push_back(current_report_memo()->find(key).has_value());
  });
  AutoRunController c(host);
  ctl = &c;
  EXPECT_EQ(c.run_memo(), nullptr);

  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  EXPECT_EQ(c.run_memo(), nullptr);
  EXPECT_EQ(current_report_memo(), nullptr);  // not on this thread
  {
    std::lock_guard l(m);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(held[0].get(), seen[0]);
    EXPECT_EQ(found, std::vector<bool>{true});
    EXPECT_TRUE(held[0]->dropped());
  }

  // The next plan (the weekly refresh) asks afresh.
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return !c.initial_load_in_progress(); }));
  {
    std::lock_guard l(m);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[2], seen[0]);
    EXPECT_EQ(found, (std::vector<bool>{true, false}));
    EXPECT_TRUE(held[2]->dropped());
  }

  // Sign-out while a stage runs: its memo is dropped under it.
  release = false;
  in_slow = false;
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release_at_exit{release};
  c.schedule_auto_run();
  ASSERT_TRUE(wait_until([&] { return in_slow.load(); }));
  std::shared_ptr<ReportRunMemo> running = c.run_memo();
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(running->dropped());
  c.cancel_all();
  EXPECT_EQ(c.run_memo(), nullptr);
  EXPECT_TRUE(running->dropped());
  running->keep(key, ReportFrame());
  EXPECT_EQ(running->size(), 0u);
  release = true;
  for (auto& w : host.workers) w.join();
  host.workers.clear();
}

TEST(WeeklyRefresh, DelayUntilTheComingMondayAtThree) {
  struct Case {
    LocalDateTime now;
    long long ms;
  } cases[] = {
      // Wednesday 10:00 -> Monday 03:00: 4 days 17 hours.
      {{2026, 12, 16, 10, 0, 0, 0}, (4LL * 24 + 17) * 3600 * 1000},
      // Monday 02:59:59.500 -> 500 ms, raised to the 1000 ms minimum.
      {{2026, 12, 14, 2, 59, 59, 500}, 1000},
      // Monday 03:00:00 exactly -> a week later.
      {{2026, 12, 14, 3, 0, 0, 0}, 7LL * 24 * 3600 * 1000},
      // Sunday 23:00 -> 4 hours.
      {{2026, 12, 20, 23, 0, 0, 0}, 4LL * 3600 * 1000},
      // Across the end of a year: Thursday 31 December 2026 -> Monday 4 January 2027.
      {{2026, 12, 31, 3, 0, 0, 0}, 4LL * 24 * 3600 * 1000},
  };
  for (auto& c : cases) EXPECT_EQ(weekly_refresh_delay_ms(c.now), c.ms) << c.now.day << " " << c.now.hour;
}

}  // namespace
}  // namespace corvane
