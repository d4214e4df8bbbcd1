// The job runner: start rule, pending queue with its cool-down, cancel flags,
// and what a worker may still change after a sign-out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/job_runner.hpp"
#include "app/tree_table.hpp"
#include "support/app_fixture.hpp"
#include "services/errors.hpp"

namespace corvane {
namespace {

using testing::AppHarness;
using testing::RunnerHarness;
using testing::drain_events;
using testing::run_for;
using testing::run_until;

// A gate a job waits at until the test opens it.
class Gate {
 public:
  // Sets the flag under the mutex before it notifies, so a waiter either sees the flag or gets the
  // wake-up. The gate never closes again: a job that arrives after open() passes straight through.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate is checked before sleeping and after each wake-up, so an earlier open() is not
  // missed and a spurious wake-up does not let the job through.
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records job starts and ends in order.
struct Journal {
  // Jobs append on their worker thread while the test thread polls, so each method takes this
  // lock.
  std::mutex m;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard lock(m);
    events.push_back(e);
  }
  // Returns a copy made under the lock, so a test can index it while a job is still appending.
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return events;
  }
  std::size_t size() {
    std::lock_guard lock(m);
    return events.size();
  }
};

// A job that adds exactly two events, so a test can count finished jobs: size() == 4 means two
// have ended. With a gate the job stays between its two events until the gate opens. The name is
// copied, but the journal and the gate are only referred to and must outlive the job.
JobTarget recording_job(Journal& journal, const std::string& name, Gate* gate = nullptr) {
  return [&journal, name, gate](const CancelFlagPtr&) {
    journal.add(name + " start");
    if (gate != nullptr) gate->wait();
    journal.add(name + " end");
  };
}

// A request while a job runs waits for it; once it has ended, a request
// lines up behind those still waiting.
TEST(JobRunner, QueueStatusesFollowTheStartRule) {
  Tunables t = AppHarness::fast_tunables();
  t.pending_run_watch_ms = 3'600'000;  // nothing leaves the queue in this test
  Journal journal;
  Gate gate_a;
  RunnerHarness h(t);
  JobRunner& runner = *h.runner;

  ASSERT_TRUE(runner._cancel_and_start(recording_job(journal, "A", &gate_a)));
  EXPECT_TRUE(runner._running());
  ASSERT_TRUE(runner._cancel_and_start(recording_job(journal, "B")));
  EXPECT_EQ(h.status(), "Queued request; waiting for current job to finish…");
  ASSERT_TRUE(runner._cancel_and_start(recording_job(journal, "C")));
  EXPECT_EQ(runner.pending_count(), 2u);

  gate_a.open();
  // The ended job's own "Ready." lands before the next request: the worker
  // posts it just after it stops counting as running.
  ASSERT_TRUE(run_until([&] { return !runner._running() && h.status_line->var_status() == "Ready."; }));
  // The first has ended, the others still wait: a new request lines up behind them.
  ASSERT_TRUE(runner._cancel_and_start(recording_job(journal, "D")));
  EXPECT_EQ(h.status(), "Queued request; running after prior pending jobs…");
  EXPECT_EQ(runner.pending_count(), 3u);
  EXPECT_EQ(journal.size(), 2u);  // A only
}

// The watch takes the oldest request into its cool-down; a request meanwhile
// waits as it would for a running job.
TEST(JobRunner, ARequestDuringTheCoolDownWaitsForIt) {
  Tunables t = AppHarness::fast_tunables();
  t.pending_run_cooldown_ms = 3'600'000;  // the cool-down outlasts the test
  Journal journal;
  Gate gate_a;
  RunnerHarness h(t);
  JobRunner& runner = *h.runner;
  runner._cancel_and_start(recording_job(journal, "A", &gate_a));
  runner._cancel_and_start(recording_job(journal, "B"));
  gate_a.open();
  ASSERT_TRUE(run_until([&] { return runner.cooling_down(); }));
  EXPECT_FALSE(runner._running());
  EXPECT_EQ(runner.pending_count(), 0u);

  ASSERT_TRUE(runner._cancel_and_start(recording_job(journal, "E")));
  EXPECT_EQ(h.status(), "Queued request; waiting for current job to finish…");
  EXPECT_EQ(runner.pending_count(), 1u);
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"A start", "A end"}));
}

TEST(JobRunner, QueuedJobsRunOneAtATimeOldestFirstAfterACoolDown) {
  Journal journal;
  Gate gate_a;
  RunnerHarness h;
  JobRunner& runner = *h.runner;
  runner._cancel_and_start(recording_job(journal, "A", &gate_a));
  runner._cancel_and_start(recording_job(journal, "B"));
  runner._cancel_and_start(recording_job(journal, "C"));
  gate_a.open();

  bool saw_cool_down_between = false;
  ASSERT_TRUE(run_until([&] {
    const auto ev = journal.get();
    if (runner.cooling_down() && !runner._running()) saw_cool_down_between = true;
    return ev.size() == 6;
  }));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"A start", "A end", "B start", "B end",
                                                     "C start", "C end"}));
  EXPECT_TRUE(saw_cool_down_between);
  // "Ready." is posted just after the last job stops counting as running.
  EXPECT_TRUE(run_until([&] { return !runner._running() && h.status() == "Ready."; })) << h.status();
}

TEST(JobRunner, InitialLoadLockRefusesManualRequestsUnlessBypassed) {
  RunnerHarness h;
  JobRunner& runner = *h.runner;
  h.initial_lock = true;
  Journal journal;

  EXPECT_FALSE(runner._cancel_and_start(recording_job(journal, "manual")));
  EXPECT_EQ(h.status(), "Finishing initial data load…");
  EXPECT_FALSE(runner._running());
  EXPECT_EQ(runner.pending_count(), 0u);

  EXPECT_FALSE(runner._manual_refresh("Monthly Occupancy", recording_job(journal, "refresh")));
  EXPECT_FALSE(runner._running());

  EXPECT_TRUE(runner._cancel_and_start(recording_job(journal, "stage"), /*bypass_initial_lock=*/true));
  ASSERT_TRUE(run_until([&] { return journal.size() == 2; }));
  EXPECT_EQ(journal.get()[0], "stage start");
}

TEST(JobRunner, AnEscapingFailureEndsTheJobAndQueuedWorkStillStarts) {
  Journal journal;
  Gate gate;
  AppHarness h;
  JobRunner& runner = h.app->runner();
  runner._cancel_and_start([&](const CancelFlagPtr&) {
    gate.wait();
    throw std::runtime_error("boom");
  });
  runner._cancel_and_start(recording_job(journal, "next"));
  gate.open();
  ASSERT_TRUE(run_until([&] { return journal.size() == 2 && !runner._running(); }));
  EXPECT_EQ(h.status(), "Ready.");
  EXPECT_EQ(h.dialogs->count(), 0u);  // nothing shown for an escaping failure
}

TEST(JobRunner, EveryJobGetsItsOwnCancelFlagAndCancelJobsSetsTheLatest) {
  std::mutex m;
  std::vector<CancelFlagPtr> flags;
  RunnerHarness h;
  JobRunner& runner = *h.runner;
  auto keep_flag = [&](const CancelFlagPtr& f) {
    std::lock_guard lock(m);
    flags.push_back(f);
  };
  runner._cancel_and_start(keep_flag);
  ASSERT_TRUE(run_until([&] { return !runner._running(); }));
  runner._cancel_and_start(keep_flag);
  ASSERT_TRUE(run_until([&] { return !runner._running(); }));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_NE(flags[0], flags[1]);

  runner.cancel_jobs();
  EXPECT_FALSE(flags[0]->is_set());
  EXPECT_TRUE(flags[1]->is_set());
  EXPECT_EQ(h.status(), "Cancelling…");
}

// After a sign-out, a worker that is still finishing changes nothing: it does
// not end the newer job's running state, its posts are dropped, and its
// table fills never reach a widget.
TEST(JobRunner, AWorkerEndingAfterSignOutChangesNothing) {
  AppHarness h;
  App& app = *h.app;
  app.pages()._open_main_page();
  auto* table = app.exporter().make_tree(app.pages().tab_frame("Occupancy"), {"month", "value"});
  Gate gate_old, gate_new;
  std::atomic<bool> old_done{false};
  std::atomic<bool> late_post_ran{false};
  std::mutex flag_mutex;
  CancelFlagPtr old_flag;
  auto held_flag = [&] {
    std::lock_guard lock(flag_mutex);
    return old_flag;
  };

  app.runner()._cancel_and_start([&](const CancelFlagPtr& flag) {
    {
      std::lock_guard lock(flag_mutex);
      old_flag = flag;
    }
    gate_old.wait();
    app.status_line()._set_status("late status from the old session");
    app.runner()._fill_tree(table, {{{"month", "2024-01"}, {"value", "1"}}});
    app.runner()._ui([&] { late_post_ran = true; });
    app.status_line().update_auto_run_stage_progress(1, 2);
    old_done = true;
  });
  ASSERT_TRUE(run_until([&] { return held_flag() != nullptr; }));

  app.sign_out();
  EXPECT_TRUE(held_flag()->is_set());
  EXPECT_FALSE(app.runner()._running());
  EXPECT_EQ(h.status(), "Signed out. Ready.");

  // A new session starts a job before the old worker ends.
  app.pages()._open_main_page();
  auto* fresh = app.exporter().make_tree(app.pages().tab_frame("Occupancy"), {"month", "value"});
  app.runner()._cancel_and_start([&](const CancelFlagPtr&) { gate_new.wait(); });
  ASSERT_TRUE(app.runner()._running());

  gate_old.open();
  ASSERT_TRUE(run_until([&] { return old_done.load(); }));
  drain_events();
  EXPECT_TRUE(app.runner()._running()) << "the old worker ended the new job's running state";
  EXPECT_FALSE(late_post_ran.load());
  EXPECT_NE(h.status(), "late status from the old session");
  EXPECT_NE(h.status(), "Ready.");
  EXPECT_EQ(fresh->row_count(), 0);

  gate_new.open();
  ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
}

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct EndOfJobCase {
  const char* name;
  std::function<void(App&)> job;
  const char* final_status;
};

class EndOfJobStatus : public ::testing::TestWithParam<EndOfJobCase> {};

// "Ready." at the end of a job replaces progress texts but not a failure,
// connection or retry note that the job set.
TEST_P(EndOfJobStatus, ReadyDoesNotHideANote) {
  AppHarness h;
  App& app = *h.app;
  const auto& c = GetParam();
  app.runner()._cancel_and_start([&](const CancelFlagPtr&) { c.job(app); });
  ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
  // The worker posts its end just after it stops counting as running.
  run_for(200);
  EXPECT_EQ(h.status(), c.final_status);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, EndOfJobStatus,
    ::testing::Values(
        EndOfJobCase{"done", [](App& a) { a.status_line()._set_status("Monthly done."); }, "Ready."},
        EndOfJobCase{"error", [](App& a) { a.status_line()._set_status("Error."); }, "Error."},
        EndOfJobCase{"no_answer",
                     [](App& a) {
                       a.errors()._handle_https_error(
                           TransportError("Connection refused", TransportFailure::Refused), "Monthly", nullptr);
                     },
                     "No internet connection."},
        EndOfJobCase{"server_error",
                     [](App& a) {
                       a.errors()._handle_https_error(HttpStatusError(503, "", "HTTP 503"), "Monthly", nullptr);
                     },
                     "Monthly temporarily unavailable (HTTP 503). Please retry shortly."},
        EndOfJobCase{"note_then_done",
                     [](App& a) {
                       a.status_line()._set_status("Error.");
                       a.status_line()._set_status("Weekly done.");
                     },
                     "Ready."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobRunner, FillTreeReplacesRowsAndLeavesMissingCellsEmpty) {
  RunnerHarness h;
  JobRunner& runner = *h.runner;
  auto* tree = new TreeTable({"month", "occupancy_pct"}, &h.window);
  runner._fill_tree(tree, {{{"month", "Jan"}, {"occupancy_pct", "95.0"}, {"ignored", "x"}}, {{"month", "Feb"}}});
  drain_events();
  ASSERT_EQ(tree->row_count(), 2);
  EXPECT_EQ(tree->cell(0, 1).toStdString(), "95.0");
  EXPECT_EQ(tree->cell(1, 0).toStdString(), "Feb");
  EXPECT_EQ(tree->cell(1, 1).toStdString(), "");
  EXPECT_EQ(tree->column_count(), 2);

  runner._fill_tree(tree, {});
  drain_events();
  EXPECT_EQ(tree->row_count(), 0);

  // A fill that arrives after its table is gone changes nothing.
  runner._fill_tree(tree, {{{"month", "Mar"}}});
  delete tree;
  drain_events();
}

TEST(JobRunner, PostsRunInOrderOnTheInterfaceThread) {
  RunnerHarness h;
  JobRunner& runner = *h.runner;
  std::vector<int> order;
  const auto ui_thread = std::this_thread::get_id();
  std::atomic<bool> wrong_thread{false};
  runner._cancel_and_start([&](const CancelFlagPtr&) {
    for (int i = 0; i < 50; ++i) {
      runner._ui([&, i] {
        if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
        order.push_back(i);
      });
    }
  });
  ASSERT_TRUE(run_until([&] { return order.size() == 50; }));
  EXPECT_FALSE(wrong_thread.load());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace corvane
