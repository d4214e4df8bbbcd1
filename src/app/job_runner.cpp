/*
 * Runs one target at a time on a worker thread and queues those that arrive meanwhile. Two numbers
 * in the shared state steer this: current_job is the running job's id, or 0 when idle, and epoch
 * grows when forget_jobs drops the work so far. A run starts in _begin_run; its end is posted to
 * _on_worker_exit, which leads to the next queued target through a watch timer and a cooldown
 * timer. Workers reach the interface thread by posts, which stop once the runner is detached.
 */
#include "app/job_runner.hpp"

#include <QMetaObject>
#include <thread>

#include "app/runner_shared.hpp"
#include "config/tunables.hpp"
#include "core/timers.hpp"

namespace corvane {

namespace {

// The job a worker thread is running; null on every other thread.
thread_local JobContext* t_job = nullptr;

}  // namespace

// ---- RunnerShared -----------------------------------------------------------

void RunnerShared::post(std::uint64_t epoch_tag, std::function<void()> fn) {
  // Held until the call is queued, so that detach, and with it the destructor, cannot pass between
  // the null test and the use of runner.
  std::lock_guard lock(mutex);
  if (runner == nullptr) return;
  auto self = shared_from_this();
  QMetaObject::invokeMethod(
      runner,
      [self, epoch_tag, fn = std::move(fn)] {
        // Compared on delivery, not when posted: a call queued in epoch 3 is dropped if
        // forget_jobs has moved to 4 by then. Tag 0 is delivered in any epoch.
        if (epoch_tag != 0 && epoch_tag != self->epoch.load()) return;
        fn();
      },
      Qt::QueuedConnection);
}

void RunnerShared::detach() {
  std::lock_guard lock(mutex);
  runner = nullptr;
}

JobContext* current_job_context() { return t_job; }

// ---- Posting and timers -----------------------------------------------------

JobRunner::JobRunner(Hooks hooks) : hooks_(std::move(hooks)), shared_(std::make_shared<RunnerShared>()) {
  shared_->runner = this;
}

JobRunner::~JobRunner() {
  // Detached before the flag is set, so nothing a worker posts on noticing the cancellation is
  // aimed at a runner being destroyed. The worker is not waited for.
  shared_->detach();
  if (cancel_event_) cancel_event_->set();
}

void JobRunner::_ui(std::function<void()> fn) {
  // On a worker thread the post carries the job's epoch and dies with it; from any other thread it
  // gets tag 0.
  const std::uint64_t tag = t_job != nullptr ? t_job->epoch : 0;
  shared_->post(tag, std::move(fn));
}

UiPoster JobRunner::ui_poster() const {
  // Captures the shared state, not the runner, so the poster may be kept longer than the runner;
  // its calls then do nothing.
  return [shared = shared_](std::function<void()> fn) { shared->post(0, std::move(fn)); };
}

void JobRunner::_fill_tree(TreeTable* tree, std::vector<TreeRow> rows) {
  if (tree == nullptr) return;
  _ui([tree, rows = std::move(rows)] {
    // Only tables that are still alive: a post may arrive after the page
    // that held the table was destroyed.
    if (TreeTable::is_alive(tree)) tree->set_rows(rows);
  });
}

TimerJob JobRunner::_after(int ms, std::function<void()> fn) { return start_single_shot(this, ms, std::move(fn)); }

void JobRunner::_after_cancel(TimerJob& job) { cancel_single_shot(job); }

// Each call under a key replaces the waiting one. With a delay of 300 ms, calls at 0, 100 and 200
// ms lead to one run at 500 ms, of the last function.
void JobRunner::_debounce(const std::string& key, std::function<void()> fn, std::optional<int> delay_ms) {
  auto it = debounce_jobs_.find(key);
  if (it != debounce_jobs_.end()) _after_cancel(it->second);
  const int delay = delay_ms ? *delay_ms : tunables().debounce_default_ms;
  debounce_jobs_[key] = _after(delay, std::move(fn));
}

bool JobRunner::_debounce_pending(const std::string& key) const {
  auto it = debounce_jobs_.find(key);
  // The entry stays in the map after its timer has fired, so finding the key is not enough.
  return it != debounce_jobs_.end() && !it->second.isNull() && it->second->isActive();
}

// ---- Jobs -------------------------------------------------------------------

bool JobRunner::_running() const { return shared_->current_job.load() != 0; }

bool JobRunner::stale_job() const {
  return t_job != nullptr && (t_job->shared != shared_ || t_job->epoch != shared_->epoch.load());
}

JobTarget JobRunner::quietly(JobTarget target) {
  return [target = std::move(target)](const CancelFlagPtr& flag) {
    // Set when the target runs, because the job context exists only on the worker thread.
    // _begin_run reads the mark after the target returns and then leaves the status line alone.
    if (t_job != nullptr) t_job->quiet = true;
    target(flag);
  };
}

bool JobRunner::quiet_job() { return t_job != nullptr && t_job->quiet; }

// Does not cancel the running job: the target waits its turn behind it. False means refused during
// the initial load; true means started or queued.
bool JobRunner::_cancel_and_start(JobTarget target, bool bypass_initial_lock) {
  if (!bypass_initial_lock && hooks_.initial_load_in_progress && hooks_.initial_load_in_progress()) {
    hooks_.set_status("Finishing initial data load…");
    return false;
  }
  if (_running() || cooling_down()) {
    hooks_.set_status("Queued request; waiting for current job to finish…");
    pending_runs_.push_back(std::move(target));
    _ensure_pending_run_watch();
    return true;
  }
  // Even when idle, a new target goes behind those waiting, which keeps the order of requests.
  if (!pending_runs_.empty()) {
    hooks_.set_status("Queued request; running after prior pending jobs…");
    pending_runs_.push_back(std::move(target));
    _ensure_pending_run_watch();
    return true;
  }
  _begin_run(std::move(target));
  return true;
}

bool JobRunner::_manual_refresh(const std::string& label, JobTarget target) {
  (void)label;
  return _cancel_and_start(std::move(target), false);
}

void JobRunner::_ensure_pending_run_watch() {
  if (!pending_run_after_.isNull()) return;
  pending_run_after_ = _after(tunables().pending_run_watch_ms, [this] { _run_pending_if_idle(); });
}

void JobRunner::_run_pending_if_idle() {
  // Cleared first, because _ensure_pending_run_watch arms nothing while this is set.
  pending_run_after_ = nullptr;
  if (pending_runs_.empty()) return;
  if (_running()) {
    _ensure_pending_run_watch();
    return;
  }
  if (cooling_down()) return;
  JobTarget target = std::move(pending_runs_.front());
  pending_runs_.pop_front();
  // From here the target is held by the timer alone, no longer by the queue, so dropping it means
  // cancelling this timer.
  pending_run_start_after_ = _after(tunables().pending_run_cooldown_ms,
                                    [this, target = std::move(target)]() mutable { _begin_run(std::move(target)); });
}

void JobRunner::_begin_run(JobTarget target) {
  pending_run_start_after_ = nullptr;
  auto flag = std::make_shared<CancelFlag>();
  cancel_event_ = flag;
  // Adding 1 keeps the first id off 0, which stands for idle: a counter at 0 gives job 1.
  const std::uint64_t job_id = shared_->next_job.fetch_add(1) + 1;
  shared_->current_job.store(job_id);
  const std::uint64_t epoch = shared_->epoch.load();
  std::thread worker([shared = shared_, target = std::move(target), flag, job_id, epoch] {
    JobContext ctx{shared, job_id, epoch};
    t_job = &ctx;
    try {
      target(flag);
    } catch (...) {
      // A failure that escapes the target ends the job quietly; the target
      // reports its own failures.
    }
    t_job = nullptr;
    // Only the current job ends the running state; a job superseded by a
    // sign-out (or by a newer job) leaves everything as it is.
    std::uint64_t expected = job_id;
    // If forget_jobs has stored 0, or a newer job its own id, the exchange fails and this worker
    // ends without a report.
    if (!shared->current_job.compare_exchange_strong(expected, 0)) return;
    const bool keep_note = ctx.last_status_is_note || ctx.quiet;
    // Runs only while the runner is alive (posts stop at its destructor).
    shared->post(epoch, [shared, keep_note] { shared->runner->_on_worker_exit(keep_note); });
  });
  worker.detach();
}

void JobRunner::_on_worker_exit(bool keep_note) {
  if (!keep_note) hooks_.set_status("Ready.");
  // One target is taken per pass, so the watch is armed again after each run while others wait.
  if (!pending_runs_.empty()) _ensure_pending_run_watch();
}

// Only sets the flag; the target has to look at it and return. Queued targets stay and run
// afterwards.
void JobRunner::cancel_jobs() {
  if (cancel_event_) {
    cancel_event_->set();
    hooks_.set_status("Cancelling…");
  }
}

// Both timers are stopped, since one would start the queue again and the other holds a target
// already taken from it. A worker still running is left to finish, but no longer counts as the
// current job.
void JobRunner::forget_jobs() {
  _after_cancel(pending_run_after_);
  _after_cancel(pending_run_start_after_);
  pending_runs_.clear();
  if (cancel_event_) cancel_event_->set();
  cancel_event_.reset();
  // Whatever the old worker posts from now on belongs to an old epoch and
  // is dropped.
  shared_->current_job.store(0);
  shared_->epoch.fetch_add(1);
}

ReportCredentials JobRunner::_inputs() { return hooks_.credentials(); }

}  // namespace corvane
