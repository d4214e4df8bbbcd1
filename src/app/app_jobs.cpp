// Job runner, posting to the interface thread, timers, status line and the
// auto-run percentage.
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <thread>

#include "app/app.hpp"
#include "app/runner_shared.hpp"
#include "config/tunables.hpp"
#include "core/timers.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// The job a worker thread is running; null on every other thread.
thread_local JobContext* t_job = nullptr;

// A failure note: stays in the status line when its job ends.
bool is_failure_note(const std::string& message) {
  // Lower-casing first makes the test ignore case, and it is a substring test: "Failed to load",
  // "ERROR 500" and "failure" all count, while "Cancelling…" does not.
  const std::string text = ascii_lower(message);
  return contains(text, "error") || contains(text, "fail");
}

// Wider than is_failure_note(): a message about cancelling counts too. status_passes() uses it to
// choose the messages that may break into a running percentage, while only the narrower test
// decides what outlasts the job.
bool mentions_failure_or_cancel(const std::string& message) {
  const std::string text = ascii_lower(trim_copy(message));
  return contains(text, "error") || contains(text, "fail") || contains(text, "cancel");
}

}  // namespace

// ---- RunnerShared -----------------------------------------------------------

void RunnerShared::post(std::uint64_t epoch_tag, std::function<void()> fn) {
  // The lock covers both the null check and the queuing, so detach() cannot clear the context
  // between them. The call is queued, so fn itself runs later, outside this lock.
  std::lock_guard lock(mutex);
  if (context == nullptr) return;
  // The queued call holds a reference of its own, so the shared state outlives the sender, even a
  // detached worker that has already ended.
  auto self = shared_from_this();
  QMetaObject::invokeMethod(
      context,
      [self, epoch_tag, fn = std::move(fn)] {
        // The epoch is compared on delivery, not when posting: a call tagged 3 that is still
        // queued when the epoch moves to 4 is dropped. Tag 0 means the call belongs to no job and
        // is delivered whatever the epoch.
        if (epoch_tag != 0 && epoch_tag != self->epoch.load()) return;
        fn();
      },
      Qt::QueuedConnection);
}

// Once this returns, post() finds no context and drops what it is given. Taking the same mutex
// means a post already under way finishes queuing first.
void RunnerShared::detach() {
  std::lock_guard lock(mutex);
  context = nullptr;
}

JobContext* current_job_context() { return t_job; }

// ---- Posting and timers -----------------------------------------------------

void App::_ui(std::function<void()> fn) {
  // On a worker the call carries the epoch its job began with, so it lapses when the epoch
  // changes. On any other thread t_job is null and the tag is 0.
  const std::uint64_t tag = t_job != nullptr ? t_job->epoch : 0;
  runner_->post(tag, std::move(fn));
}

TimerJob App::_after(int ms, std::function<void()> fn) { return start_single_shot(this, ms, std::move(fn)); }

void App::_after_cancel(TimerJob& job) { cancel_single_shot(job); }

// Each call with the same key restarts the wait. With a delay of 300 ms, calls at 0, 100 and 200
// ms run only the last fn, at about 500 ms. Different keys do not disturb each other.
void App::_debounce(const std::string& key, std::function<void()> fn,
                    std::optional<int> delay_ms) {
  auto it = debounce_jobs_.find(key);
  if (it != debounce_jobs_.end()) _after_cancel(it->second);
  const int delay = delay_ms ? *delay_ms : tunables().debounce_default_ms;
  debounce_jobs_[key] = _after(delay, std::move(fn));
}

// Finding the key is not enough: an entry stays in the map after its timer has fired, so the timer
// must also still exist and be active.
bool App::_debounce_pending(const std::string& key) const {
  auto it = debounce_jobs_.find(key);
  return it != debounce_jobs_.end() && !it->second.isNull() && it->second->isActive();
}

// ---- Job runner -------------------------------------------------------------

bool App::_running() const { return runner_->current_job.load() != 0; }

// True only on a worker whose job belongs to another runner state or to an earlier epoch. Outside
// a job it is false, so calls from the interface thread pass this test.
bool App::_stale_job_thread() const {
  return t_job != nullptr && (t_job->shared != runner_ || t_job->epoch != runner_->epoch.load());
}

// False means the request was refused because the initial load is still going on. True means it
// was accepted, which covers both a target started at once and one put in the queue.
bool App::_cancel_and_start(JobTarget target, bool bypass_initial_lock) {
  if (!bypass_initial_lock && auto_run && auto_run->initial_load_in_progress()) {
    _set_status("Finishing initial data load…");
    return false;
  }
  if (_running() || _cooling_down()) {
    _set_status("Queued request; waiting for current job to finish…");
    pending_runs_.push_back(std::move(target));
    _ensure_pending_run_watch();
    return true;
  }
  // Nothing runs, but earlier requests are still waiting. The new one joins the back of the queue,
  // so targets start in the order they were asked for.
  if (!pending_runs_.empty()) {
    _set_status("Queued request; running after prior pending jobs…");
    pending_runs_.push_back(std::move(target));
    _ensure_pending_run_watch();
    return true;
  }
  _begin_run(std::move(target));
  return true;
}

void App::_manual_refresh(const std::string& label, JobTarget target) {
  (void)label;
  _cancel_and_start(std::move(target), false);
}

// One watch timer serves the whole queue: while pending_run_after_ is set, further calls add
// nothing. _run_pending_if_idle() clears it first, which is what allows the watch to be armed
// again.
void App::_ensure_pending_run_watch() {
  if (!pending_run_after_.isNull()) return;
  pending_run_after_ = _after(tunables().pending_run_watch_ms, [this] { _run_pending_if_idle(); });
}

// Takes at most one target from the queue, and only when no job runs. While one does, the watch is
// armed again. Targets left behind are picked up after the started job ends, through
// _on_worker_exit().
void App::_run_pending_if_idle() {
  pending_run_after_ = nullptr;
  if (pending_runs_.empty()) return;
  if (_running()) {
    _ensure_pending_run_watch();
    return;
  }
  if (_cooling_down()) return;
  // From here until the cooldown timer fires, the target lives only in the timer's closure and no
  // longer counts in pending_runs_. Cancelling that timer would therefore drop the request.
  JobTarget target = std::move(pending_runs_.front());
  pending_runs_.pop_front();
  pending_run_start_after_ =
      _after(tunables().pending_run_cooldown_ms,
             [this, target = std::move(target)]() mutable { _start_pending_target(std::move(target)); });
}

void App::_start_pending_target(JobTarget target) {
  pending_run_start_after_ = nullptr;
  _begin_run(std::move(target));
}

// Expects the caller to have checked that no job is running: it replaces the cancel flag and the
// current job id without looking at the old ones.
void App::_begin_run(JobTarget target) {
  pending_run_start_after_ = nullptr;
  auto flag = std::make_shared<CancelFlag>();
  cancel_event_ = flag;
  // fetch_add() returns the value before the addition, so a counter at 0 gives id 1. The id must
  // differ from 0, because 0 in current_job means that nothing runs.
  const std::uint64_t job_id = runner_->next_job.fetch_add(1) + 1;
  // Stored before the thread starts: _running() is true as soon as this method returns, and even a
  // target that ends at once finds its own id to clear.
  runner_->current_job.store(job_id);
  const std::uint64_t epoch = runner_->epoch.load();
  // The worker is detached and may outlive the window, so it captures the shared runner state and
  // not this. The App is looked up later, on the interface thread.
  std::thread worker([shared = runner_, target = std::move(target), flag, job_id, epoch] {
    JobContext ctx{shared, job_id, epoch};
    t_job = &ctx;
    try {
      target(flag);
    } catch (...) {
      // A failure that escapes the target ends the job quietly; the target
      // reports its own failures.
    }
    // ctx is a local of this thread function, so the pointer is cleared before ctx goes away. The
    // final post below passes the epoch itself, as t_job can no longer supply it.
    t_job = nullptr;
    // Only the current job ends the running state; a job superseded by a
    // sign-out (or by a newer job) leaves everything as it is.
    std::uint64_t expected = job_id;
    // The exchange succeeds only while current_job still holds this id. If job 4 ends after job 5
    // was started, the stored 5 stays and job 4 posts no "Ready.".
    if (!shared->current_job.compare_exchange_strong(expected, 0)) return;
    const bool keep_note = ctx.last_status_is_note;
    // Queued after everything the target posted, so its results and messages arrive first and
    // "Ready." replaces them last, unless the last status was a failure note.
    shared->post(epoch, [shared, keep_note] {
      App* app = shared->app();
      if (app == nullptr) return;
      if (!keep_note) app->_set_status("Ready.");
      app->_on_worker_exit();
    });
  });
  worker.detach();
}

void App::_on_worker_exit() {
  if (!pending_runs_.empty()) _ensure_pending_run_watch();
}

// Cancelling is cooperative: this sets the flag that the target was given, and the job goes on
// until the target looks at it. The thread itself is not stopped.
void App::cancel_jobs() {
  if (cancel_event_) {
    cancel_event_->set();
    _set_status("Cancelling…");
  }
}

ReportCredentials App::_inputs() { return login->get_credentials(); }

// ---- Status line ------------------------------------------------------------

void App::_set_status(const std::string& message, bool force) {
  set_status_from_job(message, force, is_failure_note(message));
}

// Decides whether a status may be shown and also updates the job and progress state, so call it
// once per message. A stale job is refused even with force.
bool App::status_passes(const std::string& message, bool force, bool note) {
  if (_stale_job_thread()) return false;
  // Recorded before the suppression tests: what counts at the end of the job is the last status it
  // offered, whether or not that text reached the line.
  if (t_job != nullptr) t_job->last_status_is_note = note;
  if (!force) {
    std::lock_guard lock(progress_mutex_);
    // While a percentage is running, ordinary messages are held back so they don't overwrite it.
    // One that mentions an error, a failure or a cancel ends the percentage and goes on to the
    // next test.
    if (progress_.active) {
      if (!mentions_failure_or_cancel(message)) return false;
      progress_.active = false;
    }
  }
  return force || !_should_suppress_status(message);
}

void App::set_status_from_job(const std::string& message, bool force, bool note) {
  if (status_passes(message, force, note)) _ui([this, message] { _set_status_now(message); });
}

// The result and its status travel in one posted call, so the interface never shows one without
// the other. A suppressed status loses only its text and apply still runs, but a stale job loses
// both.
void App::_post_result(std::function<void()> apply, std::optional<std::string> status) {
  if (_stale_job_thread()) return;
  if (status && !status_passes(*status, false, is_failure_note(*status))) status.reset();
  _ui([this, apply = std::move(apply), status = std::move(status)] {
    if (apply) apply();
    if (status) _set_status_now(*status);
  });
}

void App::_set_status_now(const std::string& message) {
  if (lbl_status != nullptr) lbl_status->setText(QString::fromStdString(message));
}

void App::_fill_tree(TreeTable* tree, std::vector<TreeRow> rows) {
  if (tree == nullptr) return;
  _ui([this, tree, rows = std::move(rows)] { _fill_tree_now(tree, rows); });
}

void App::_fill_tree_now(TreeTable* tree, const std::vector<TreeRow>& rows) {
  // Only tables that are still alive: a post may arrive after the page that
  // held the table was destroyed.
  if (tree == nullptr || !TreeTable::is_alive(tree)) return;
  tree->set_rows(rows);
}

// ---- Auto-run percentage ----------------------------------------------------

App::AutoRunProgress App::_auto_run_progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

// Callable from a worker: the value is stored under the lock, and the widgets are touched only in
// the posted call. The lock is released before status_passes(), which can take the same mutex.
void App::_show_auto_run_percent(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  {
    std::lock_guard lock(progress_mutex_);
    progress_.percent = percent;
  }
  const std::string text = _format_loading_percent(percent);
  // The bar and the text change in the same step.
  if (status_passes(text, true, false)) {
    _ui([this, text, percent] {
      _set_status_now(text);
      _show_progress_bar(percent);
    });
  }
}

void App::_show_progress_bar(double percent) {
  if (bar_progress == nullptr) return;
  // The bar counts tenths of a percent: 42.37 becomes 424. The cap at 99.9 means that even 100
  // percent is set as 999.
  bar_progress->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 99.9) * 10.0)));
  bar_progress->show();
}

void App::_hide_progress_bar() {
  if (bar_progress != nullptr) bar_progress->hide();
}

// Gives the stage its share of the whole run. With 1 of 4 stages completed, the share runs from 25
// to 50 percent, and update_auto_run_stage_progress() then moves within it. A total of zero or
// less changes nothing.
void App::_start_auto_run_stage(const std::string& stage_name, int completed, int total) {
  (void)stage_name;
  if (total <= 0) return;
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  double show = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.stage_start = c / t * 100.0;
    progress_.stage_end =
        std::max(progress_.stage_start, std::min(c + 1.0, t) / t * 100.0);
    progress_.steps_total = 1.0;
    progress_.steps_done = 0.0;
    progress_.active = true;
    // A percentage already beyond the start of this stage is kept, so opening a stage does not
    // move the display backwards.
    if (progress_.percent < progress_.stage_start) progress_.percent = progress_.stage_start;
    show = progress_.percent;
  }
  _set_status_bar_visible(true);
  _show_auto_run_percent(show);
}

// Maps steps onto the stage's share. In a stage from 25 to 50, 5 of 10 steps give a fraction of
// 0.5 and so 37.5 percent. Without an active percentage, or with a stage of no width, the call
// does nothing.
void App::update_auto_run_stage_progress(double completed, std::optional<double> total) {
  if (_stale_job_thread()) return;
  double show = 0.0;
  {
    std::lock_guard lock(progress_mutex_);
    if (!progress_.active) return;
    if (total && *total > 0) progress_.steps_total = *total;
    const double span = progress_.stage_end - progress_.stage_start;
    if (span <= 0) return;
    progress_.steps_done = std::clamp(completed, 0.0, progress_.steps_total);
    const double fraction = std::min(progress_.steps_done / progress_.steps_total, 0.98);
    double candidate = progress_.stage_start + span * fraction;
    // Keeps the display short of the stage's end until the next stage begins: for 25 to 50 the cap
    // is 50 - 1.25 = 48.75. In a very narrow stage the cap falls back to 0.1 below the end.
    double cap = progress_.stage_end - std::max(0.2, span * 0.05);
    if (!(cap > progress_.stage_start)) cap = progress_.stage_end - 0.1;
    candidate = std::min(candidate, cap);
    // A report that brings no advance still nudges the display, as a sign of life. At 37.5 in a
    // stage 25 wide it moves by 0.5 to 38.0, until the cap holds it.
    if (candidate <= progress_.percent) {
      candidate = std::min(cap, progress_.percent + std::max(0.1, span * 0.02));
    }
    candidate = std::max(progress_.stage_start, candidate);
    show = candidate;
  }
  _show_auto_run_percent(show);
}

// Sets the overall position between stages. A total of zero or less resets the whole state, and
// completed reaching total ends the percentage. Both clear the status text and hide the bar.
void App::_set_auto_run_progress(int completed, int total) {
  if (_stale_job_thread()) return;
  if (total <= 0) {
    {
      std::lock_guard lock(progress_mutex_);
      progress_ = AutoRunProgress{};
    }
    set_status_from_job("", true, false);
    _ui([this] { _hide_progress_bar(); });
    return;
  }
  const double t = std::max(1, total);
  const double c = std::clamp<double>(completed, 0, t);
  const double percent = std::clamp(c / t * 100.0, 0.0, 100.0);
  bool active = false;
  {
    std::lock_guard lock(progress_mutex_);
    progress_.steps_total = 1.0;
    progress_.steps_done = 0.0;
    progress_.stage_start = percent;
    progress_.stage_end = percent;
    progress_.active = c < t;
    active = progress_.active;
    // Back to zero for the next run: _start_auto_run_stage() keeps a higher old percentage, so a
    // leftover value would make that run start too far along.
    if (!active) progress_.percent = 0.0;
  }
  if (active) {
    _show_auto_run_percent(percent);
  } else {
    set_status_from_job("", true, false);
    _ui([this] { _hide_progress_bar(); });
  }
}

}  // namespace corvane
