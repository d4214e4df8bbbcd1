#pragma once
// JobRunner: the window's one background worker and its timers.
//
// * Jobs run one at a time on a detached worker thread, each with its own
//   cancel flag. A request while a job runs, or while a job taken from the
//   queue waits out its cool-down, is queued; queued jobs start one at a
//   time, oldest first, Tunables::pending_run_cooldown_ms after the previous
//   job ended. During the initial automatic run a manual request is refused.
// * _ui posts work to the interface thread in posting order; work posted by
//   a job of an earlier session (before forget_jobs) is dropped.
// * One-shot timers (_after) and the per-key debouncer live here too.
//
// Everything is interface thread only except _ui, _fill_tree, stale_job and
// _running (any thread) and _inputs (the worker).
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/own_thread.hpp"
#include "app/tree_table.hpp"
#include "core/auto_run.hpp"
#include "core/timers.hpp"
#include "services/cancel.hpp"
#include "services/reports.hpp"

namespace corvane {

struct RunnerShared;

class JobRunner final : public QObject {
 public:
  struct Hooks {
    // The status line (its notes: queued, cancelling, "Ready." at a job's end).
    std::function<void(const std::string&)> set_status;
    // True while the initial automatic run holds the lock on manual requests.
    std::function<bool()> initial_load_in_progress;
    // The report credentials (worker thread); throws when one is missing.
    std::function<ReportCredentials()> credentials;
  };

  explicit JobRunner(Hooks hooks);
  ~JobRunner() override;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // ---- Posting and timers ------------------------------------------------------
  // Runs fn on the interface thread after the current event, in posting order.
  // Capture widgets as QPointer and check them: the page may be gone.
  void _ui(std::function<void()> fn);
  // Posts like _ui, from a thread that may outlive the runner (posts then
  // go nowhere).
  UiPoster ui_poster() const;
  // Replaces the table's rows on the interface thread (any thread).
  void _fill_tree(TreeTable* tree, std::vector<TreeRow> rows);
  // One-shot timer on the interface thread; cancel with _after_cancel.
  TimerJob _after(int ms, std::function<void()> fn);
  static void _after_cancel(TimerJob& job);
  // Runs fn once after delay_ms (default: Tunables::debounce_default_ms),
  // restarting the delay on every call with the same key.
  void _debounce(const std::string& key, std::function<void()> fn, std::optional<int> delay_ms = std::nullopt);
  bool _debounce_pending(const std::string& key) const;

  // ---- Jobs ----------------------------------------------------------------------
  // Starts target at once if idle, else queues it. False only when refused
  // by the initial-load lock (not bypassed).
  bool _cancel_and_start(JobTarget target, bool bypass_initial_lock = false);
  // _cancel_and_start under the lock; the label names the request only.
  bool _manual_refresh(const std::string& label, JobTarget target);
  // Sets the cancel flag of the most recent job and shows "Cancelling…".
  void cancel_jobs();
  // Sign-out: the queue and its timers are dropped, the current flag is set,
  // and the running job and everything it posts from now on no longer count.
  // The worker is not waited for: it sees its flag and ends by itself.
  void forget_jobs();
  // The report credentials (worker thread); throws when one is missing.
  ReportCredentials _inputs();

  // True on a worker thread whose job belongs to an earlier session or was
  // superseded: such a job must not touch shared state.
  bool stale_job() const;
  // The target as a quiet job: what it says in the status line, the
  // failures it reports and the "Ready." at its end are not shown (the
  // views drawn from kept reports; what it could not draw is drawn later).
  static JobTarget quietly(JobTarget target);
  // True on a worker thread running a quiet job.
  static bool quiet_job();
  // True from a job's start until its worker has finished (any thread).
  bool _running() const;
  // Jobs waiting in the queue, and whether one taken from it waits out its
  // cool-down.
  std::size_t pending_count() const { return pending_runs_.size(); }
  bool cooling_down() const { return !pending_run_start_after_.isNull(); }

 private:
  void _ensure_pending_run_watch();
  void _run_pending_if_idle();
  void _begin_run(JobTarget target);
  void _on_worker_exit(bool keep_note);

  Hooks hooks_;
  std::shared_ptr<RunnerShared> shared_;
  CancelFlagPtr cancel_event_;
  std::deque<JobTarget> pending_runs_;
  TimerJob pending_run_after_;
  TimerJob pending_run_start_after_;
  std::map<std::string, TimerJob> debounce_jobs_;
};

}  // namespace corvane
