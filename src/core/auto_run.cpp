/*
 * Runs a plan of stages one after another: stages work on a worker job, while timers and starts
 * stay on the interface thread, reached by posted calls. schedule_auto_run parks a plan until the
 * queue turn comes, and _start_pending_plan makes it the live queue. From then on
 * _start_next_auto_run hands the front stage to the host, and _run_stage arms the next start when
 * that stage ends. A start that finds the queue empty ends the plan. A disconnect, a lost turn or
 * a drawing from kept reports holds back the next start through a flag under the mutex, and the
 * event that lifts the hold schedules the start again. Plan and session numbers let late work see
 * that it belongs to something already cancelled.
 */
#include "core/auto_run.hpp"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>

#include "core/log.hpp"
#include "core/timers.hpp"
#include "services/request_progress.hpp"

namespace corvane {

namespace {

const Logger& auto_run_log() {
  static const Logger log("corvane.core.auto_run");
  return log;
}

}  // namespace

long long civil_ms(const LocalDateTime& t) {
  using namespace std::chrono;
  // The date becomes whole days since 1970, so 1970-01-02 00:00:01.005 gives (86400 + 1) * 1000 +
  // 5 = 86401005.
  auto days = sys_days(t.date()).time_since_epoch().count();
  // Widened before multiplying: 20000 days are 1728000000 seconds, and the factor 1000 then goes
  // far past 32 bits.
  return ((static_cast<long long>(days) * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * 1000) +
         t.millisecond;
}

// Works on wall-clock values. From Wednesday 10:00 the weekday is 2 and days_ahead is 5, which
// gives 113 hours, or 406800000 ms.
long long weekly_refresh_delay_ms(const LocalDateTime& now) {
  using namespace std::chrono;
  year_month_day today = now.date();
  // Monday 0 .. Sunday 6.
  unsigned weekday_mon0 = (weekday(sys_days(today)).c_encoding() + 6) % 7;
  // The outer remainder makes Monday 0 instead of 7, so today stays a candidate while 03:00 is
  // still ahead. Sunday is 6 and gives 1.
  unsigned days_ahead = (7 - weekday_mon0) % 7;
  year_month_day target_day{sys_days(today) + days{days_ahead}};
  LocalDateTime target{static_cast<int>(target_day.year()), static_cast<unsigned>(target_day.month()),
                       static_cast<unsigned>(target_day.day()), 3, 0, 0, 0};
  long long delay = civil_ms(target) - civil_ms(now);
  // Reached only on a Monday at or after 03:00. At 04:00 the difference is -3600000, and a week
  // added makes 601200000.
  if (delay <= 0) delay += 7LL * 86400 * 1000;
  // At Monday 02:59:59.800 only 200 ms are left. The floor of 1000 moves the timer past 03:00, so
  // the rearming that follows aims at the next week.
  return std::max(delay, 1000LL);
}

AutoRunController::AutoRunController(AutoRunHost& host, AutoRunQueueTurns* queue) : host_(host), queue_(queue) {}

AutoRunController::~AutoRunController() {
  _cancel_timer(_auto_run_next_job);
  _cancel_timer(_reconnect_job);
  _cancel_timer(daily_auto_refresh_job_);
}

void AutoRunController::_post(std::function<void()> fn) {
  // Queued even when the caller is already on the interface thread: fn runs in a later turn of the
  // event loop, and posted calls run in the order they were posted. Other methods rely on that
  // order.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

QPointer<QTimer> AutoRunController::_after(int ms, std::function<void()> fn) {
  return start_single_shot(this, ms, std::move(fn));
}

void AutoRunController::_cancel_timer(QPointer<QTimer>& timer) { cancel_single_shot(timer); }

// False while a plan still waits for its queue turn, and still true while a started plan is
// paused.
bool AutoRunController::plan_under_way() const {
  std::lock_guard lock(mutex_);
  return _auto_run_started;
}

bool AutoRunController::paused() const {
  std::lock_guard lock(mutex_);
  return _paused_due_to_disconnect;
}

// The running stage is not in this list unless retry_active_task has put it back.
std::vector<std::string> AutoRunController::stages_left() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& s : _auto_run_queue) out.push_back(s.name);
  return out;
}

std::optional<std::string> AutoRunController::active_stage() const {
  std::lock_guard lock(mutex_);
  if (!_auto_run_active_spec) return std::nullopt;
  return _auto_run_active_spec->name;
}

int AutoRunController::total_tasks() const {
  std::lock_guard lock(mutex_);
  return _auto_run_total_tasks;
}

std::shared_ptr<ReportRunMemo> AutoRunController::run_memo() const {
  std::lock_guard lock(mutex_);
  return run_memo_;
}

// ---------------------------------------------------------------- starting

void AutoRunController::schedule_auto_run() {
  {
    std::lock_guard lock(mutex_);
    if (_auto_run_started || _queue_waiting) return;
  }
  std::vector<AutoRunStage> plan = host_.auto_run_plan();
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // Checked again because the mutex was free while the host built its plan. If another call got
    // in first, this plan is discarded.
    if (_auto_run_started || _queue_waiting) return;
    _auto_run_total_tasks = static_cast<int>(plan.size());
    first = first_plan_of_session_;
    // Only cancel_all sets this back, so a weekly refresh in the same session does not draw from
    // kept reports again.
    first_plan_of_session_ = false;
    pending_plan_first_ = first;
    initial_load_ = true;
    // Claims the start before the mutex is released. Until _pending_plan is filled further down,
    // this flag alone turns a second call away.
    _queue_waiting = true;
  }
  // Comes before the plan is moved away below, and before the queue is asked, so that the drawing
  // can use the waiting time.
  if (first) _begin_kept_reports(plan);
  {
    std::lock_guard lock(mutex_);
    _pending_plan = std::move(plan);
  }
  if (!queue_) {
    // No coordination between instances: the plan starts at once.
    {
      std::lock_guard lock(mutex_);
      _queue_waiting = false;
    }
    _start_pending_plan();
    return;
  }
  host_.set_status("Waiting for auto-run queue\u2026", false);
  _listen_for_turn_loss();
  queue_->acquire(
      [this] {
        {
          std::lock_guard lock(mutex_);
          _queue_waiting = false;
        }
        _start_pending_plan();
      },
      [this](const std::string& message) {
        {
          std::lock_guard lock(mutex_);
          _queue_waiting = false;
        }
        // A queue that fails does not hold the plan back: its message is shown if there is one,
        // and the plan starts as if the turn had come.
        if (!message.empty()) host_.set_status(message, false);
        _start_pending_plan();
      },
      true);
}

// Reached from the queue's answers and from the end of a pause. With no plan parked, or one
// already running, it changes nothing.
void AutoRunController::_start_pending_plan() {
  int total = 0;
  {
    std::lock_guard lock(mutex_);
    if (!_pending_plan || _auto_run_started) return;
    if (_paused_due_to_disconnect) return;  // the resume starts it
    std::vector<AutoRunStage> plan = std::move(*_pending_plan);
    _pending_plan.reset();
    _auto_run_started = true;
    ++plan_id_;
    // A plan whose replies are kept at its end holds them all until then.
    run_memo_ = std::make_shared<ReportRunMemo>(kept_ ? ReportRunMemo::Keeping::Everything
                                                      : ReportRunMemo::Keeping::Repeats);
    plan_started_ = tunables().clock.now_local();
    plan_is_first_ = pending_plan_first_;
    _auto_run_queue.assign(plan.begin(), plan.end());
    _auto_run_total_tasks = static_cast<int>(plan.size());
    total = _auto_run_total_tasks;
  }
  _offer_kept_reports();
  // An exception leaving here would skip the first scheduled start below, and the plan would count
  // as started without ever running a stage.
  try {
    host_.start_update_check();
  } catch (const std::exception& e) {
    auto_run_log().debug("Auto-run update check failed: %s", e.what());
  }
  host_.set_auto_run_progress(0, total);
  _schedule_next_start(tunables().auto_run_first_start_ms);
}

// Can be called from either thread, since the timer is touched only inside the posted call. An
// earlier waiting start is cancelled first, so at most one is armed.
void AutoRunController::_schedule_next_start(int delay_ms) {
  _post([this, delay_ms] {
    _cancel_next_job();
    int delay = delay_ms;
    {
      std::lock_guard lock(mutex_);
      if (_paused_due_to_disconnect) return;
      // A delay asked for by retry_active_task replaces the caller's delay once. With 30000 set,
      // this start waits 30 seconds and the one after it has its usual gap again.
      if (_next_start_delay_override) {
        delay = std::max(0, *_next_start_delay_override);
        _next_start_delay_override.reset();
      }
    }
    _auto_run_next_job = _after(delay, [this] { _start_next_auto_run(); });
  });
}

void AutoRunController::_start_next_auto_run() {
  _auto_run_next_job = nullptr;
  AutoRunStage stage;
  StageRequestEstimate estimate;
  int finished = 0, total = 0;
  long long plan_id = 0;
  bool plan_ended = false, refresh_due = false, plan_first = false;
  std::shared_ptr<ReportRunMemo> memo;
  std::shared_ptr<KeptReportsSession> kept;
  LocalDateTime started;
  {
    std::lock_guard lock(mutex_);
    if (_paused_due_to_disconnect) return;
    if (!_auto_run_started) return;
    // No timer is left after this return. _kept_reports_drawn finds the flag and schedules the
    // start.
    if (drawing_from_kept_) {
      // The views are being drawn from kept reports: the stages follow.
      start_held_for_drawing_ = true;
      return;
    }
    // Only while stages are left: ending the plan needs no turn.
    if (_queue_turn_lost && !_auto_run_queue.empty()) {
      // Another copy may hold the turn now: the next stage starts once
      // this copy has it again.
      _start_held_for_turn = true;
      return;
    }
    // The plan ends at the start after its last stage, not with that stage itself, so a last stage
    // put back for another attempt still gets its run.
    if (_auto_run_queue.empty()) {
      total = _auto_run_total_tasks;
      _auto_run_queue.clear();
      initial_load_ = false;
      _auto_run_started = false;
      _auto_run_active_spec.reset();
      _auto_run_active_retry_scheduled = false;
      _auto_run_total_tasks = 0;
      _queue_waiting = false;
      _queue_turn_lost = false;
      _start_held_for_turn = false;
      refresh_due = _daily_auto_refresh_pending;
      _daily_auto_refresh_pending = false;
      plan_ended = true;
      memo = std::move(run_memo_);
      // Copied, not moved, because the session's later plans use the same store.
      kept = kept_;
      started = plan_started_;
      plan_first = plan_is_first_;
    } else {
      total = _auto_run_total_tasks;
      // Counted before the stage is taken off the queue: with 12 in total and 10 still queued, 2
      // are finished.
      finished = std::max(0, total - static_cast<int>(_auto_run_queue.size()));
      stage = _auto_run_queue.front();
      _auto_run_queue.pop_front();
      // A full copy, job included, so that retry_active_task can put the same stage back.
      _auto_run_active_spec = stage;
      _auto_run_active_retry_scheduled = false;
      plan_id = plan_id_;
      // Must follow pop_front, since everything still queued is counted as coming after this
      // stage.
      estimate = estimate_locked(stage.name);
      memo = run_memo_;
    }
  }
  if (plan_ended) {
    if (memo) {
      // Committed before the drop, while the memo still holds the replies of the plan.
      if (kept) kept->commit(*memo, started, /*carry_unasked=*/!plan_first);
      memo->drop();
    }
    host_.set_auto_run_caption("");
    host_.set_auto_run_progress(total, total);
    _release_queue_slot("Auto-run queue release failed: %s");
    if (refresh_due) {
      // At most one restart waits at a time. It goes through schedule_auto_run, so it fetches a
      // new plan and asks for the queue turn again.
      _cancel_timer(_refresh_restart_job);
      _refresh_restart_job = _after(tunables().auto_run_refresh_restart_ms, [this] {
        _refresh_restart_job = nullptr;
        schedule_auto_run();
      });
    }
    return;
  }
  host_.start_auto_run_stage(stage.name, finished, total, estimate);
  host_.start_auto_run_job([this, stage, plan_id, memo](const CancelFlagPtr& flag) {
    ReportMemoScope replies(memo);
    _run_stage(stage, plan_id, flag);
  });
}

int AutoRunController::expected_requests_locked(const std::string& stage) const {
  // The count from the stage's last full run this session wins; without one, the estimate for a
  // first run on today's date is used.
  if (auto it = requests_last_run_.find(stage); it != requests_last_run_.end()) return it->second;
  return first_run_stage_requests(stage, tunables().clock.today());
}

StageRequestEstimate AutoRunController::estimate_locked(const std::string& stage) const {
  StageRequestEstimate e;
  e.stage = expected_requests_locked(stage);
  // With 4 requests expected here and stages of 2 and 5 queued behind, stage is 4, after is 7 and
  // stages_after is 2.
  for (const AutoRunStage& later : _auto_run_queue) e.after += expected_requests_locked(later.name);
  e.stages_after = static_cast<int>(_auto_run_queue.size());
  return e;
}

namespace {

// The requests of one stage, counted and passed on to the progress display
// while the stage belongs to the current plan. Worker thread.
class StageRequestWatch final : public RequestProgressListener {
 public:
  StageRequestWatch(AutoRunHost& host, std::function<bool()> current) : host_(host), current_(std::move(current)) {}
  void requests_expected(int count) override {
    if (current_()) host_.auto_run_requests_expected(count);
  }
  void request_answered() override {
    // Counted whatever plan is current. Only the display is held back for a stale stage, and
    // _run_stage checks the plan number itself before it stores the count.
    ++answered;
    if (current_()) host_.auto_run_request_answered();
  }
  void extra_wait_passed() override {
    if (current_()) host_.auto_run_extra_wait_passed();
  }
  int answered = 0;

 private:
  AutoRunHost& host_;
  std::function<bool()> current_;
};

}  // namespace

// Runs on the worker thread.
void AutoRunController::_run_stage(const AutoRunStage& stage, long long plan_id, const CancelFlagPtr& flag) {
  std::exception_ptr failure;
  // The check takes the mutex and lets it go before it returns, so the host is called without it.
  StageRequestWatch watch(host_, [this, plan_id] {
    std::lock_guard lock(mutex_);
    return plan_id == plan_id_;
  });
  try {
    ScopedRequestProgress listening(&watch);
    if (stage.target) stage.target(flag);
  } catch (...) {
    // Held until the next start is scheduled. Thrown on at once, a failing stage would stop the
    // whole plan, as nothing else arms the next start.
    failure = std::current_exception();
  }
  int finished = 0, total = 0;
  {
    std::lock_guard lock(mutex_);
    if (plan_id != plan_id_) {
      // A stage of a plan that was cancelled or replaced: leave the current plan alone.
      if (failure) std::rethrow_exception(failure);
      return;
    }
    // A stage put back for another attempt has not shown what it makes.
    if (!_auto_run_active_retry_scheduled) requests_last_run_[stage.name] = watch.answered;
    total = _auto_run_total_tasks;
    // With 12 in total and 9 queued, 3 are finished. A stage put back makes it 10 queued, so the
    // display returns to 2.
    if (total > 0) finished = std::clamp(total - static_cast<int>(_auto_run_queue.size()), 0, total);
    _auto_run_active_spec.reset();
    _auto_run_active_retry_scheduled = false;
  }
  if (total > 0) host_.set_auto_run_progress(finished, total);
  // Called even if a pause began during the stage: the posted call sees the pause and arms
  // nothing.
  _schedule_next_start(tunables().auto_run_stage_gap_ms);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- kept reports

void AutoRunController::_begin_kept_reports(const std::vector<AutoRunStage>& plan) {
  std::optional<KeptReportsChoice> choice = host_.kept_reports();
  // Without a store kept_ stays null, so the session draws nothing and commits nothing at the end
  // of its plans.
  if (!choice) return;
  auto kept = std::make_shared<KeptReportsSession>(std::move(*choice));
  long long session = 0;
  {
    std::lock_guard lock(mutex_);
    kept_ = kept;
    // Set before the job is handed over, so that a plan which gets its turn at once is already
    // held back.
    drawing_from_kept_ = true;
    start_held_for_drawing_ = false;
    session = session_id_;
  }
  kept->begin_load();  // while the window gets ready for the drawing
  host_.start_quiet_auto_run_job([this, kept, plan, session](const CancelFlagPtr& flag) {
    _draw_from_kept_reports(kept, plan, session, flag);
  });
}

// Runs on the worker thread: every stage once, from the kept replies alone.
// A stage whose replies are not all there stops at its first missing one
// (its own flag is set) and waits for the plan.
void AutoRunController::_draw_from_kept_reports(const std::shared_ptr<KeptReportsSession>& kept,
                                                const std::vector<AutoRunStage>& plan, long long session,
                                                const CancelFlagPtr& flag) {
  // A read that does not come in time (a keychain waiting to be unlocked)
  // draws nothing; the store it opens still keeps this session's runs.
  KeptReportsSession::LastRun last =
      kept->load(tunables().kept_reports_read_wait_ms, flag.get()).value_or(KeptReportsSession::LastRun{true, {}, {}});
  std::optional<LocalDateTime> from;
  if (!last.entries.empty() && !flag->is_set()) {
    std::shared_ptr<ReportRunMemo> memo = kept->drawing_memo(last);
    {
      std::lock_guard lock(mutex_);
      // Nothing is posted here, because cancel_all has already cleared the drawing state of this
      // session.
      if (session != session_id_) return;
      // Shared with cancel_all, which drops it, and the loop below stops when it sees that.
      drawing_memo_ = memo;
    }
    for (const AutoRunStage& stage : plan) {
      if (flag->is_set() || memo->dropped()) break;
      // Each stage has its own flag. If the job's flag were used, one missing reply in the second
      // stage would also keep the third from being drawn.
      auto stop = std::make_shared<CancelFlag>();
      memo->answer_from_memory_only(stop);
      {
        ReportMemoScope replies(memo);
        try {
          if (stage.target) stage.target(stop);
        } catch (const std::exception& e) {
          auto_run_log().debug("Drawing %s from kept reports failed: %s", stage.name, e.what());
        } catch (...) {
        }
      }
      // Each stage's views land in a turn of their own: the next stage
      // posts its views once the interface thread has shown this one's.
      _wait_for_interface_thread(*flag);
    }
    memo->drop();
    // Stays empty if nothing was drawn or the job was stopped, and then neither the caption nor
    // the tabs' fetched data is touched.
    if (last.summary && !flag->is_set()) from = last.summary->started;
  }
  // Moves the entries out, so it has to follow the drawing.
  std::vector<KeptReport> offers = KeptReportsSession::still_current(std::move(last.entries), tunables().clock.now_local());
  // Posted even when nothing was drawn, because this call is what releases a held start.
  _post([this, session, store = last.store, from, offers = std::move(offers)]() mutable {
    _kept_reports_drawn(session, store, from, std::move(offers));
  });
}

void AutoRunController::_wait_for_interface_thread(const CancelFlag& flag) {
  // Shared with the posted marker, which may run after this wait has given up.
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  _post([reached] { reached->set_value(); });
  // Waits in slices of 50 ms so that a set flag is noticed soon. A plain wait would hang for as
  // long as the interface thread handles no events.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (flag.is_set()) return;
  }
}

void AutoRunController::_kept_reports_drawn(long long session, bool store, std::optional<LocalDateTime> from,
                                            std::vector<KeptReport> offers) {
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    if (session != session_id_) return;
    if (!store) kept_.reset();  // no store this session (no usable keychain): nothing to keep
    drawing_from_kept_ = false;
    drawing_memo_.reset();
    held = start_held_for_drawing_;
    start_held_for_drawing_ = false;
    kept_offers_ = std::move(offers);
  }
  if (from) {
    host_.forget_fetched_reports();
    host_.set_auto_run_caption(kept_reports_status_text(*from, tunables().clock.now_local()));
  }
  // Offered before the held start is scheduled, so that the first stage finds the replies in its
  // memo.
  _offer_kept_reports();
  if (held) _schedule_next_start(tunables().auto_run_stage_gap_ms);
}

// The plan under way gets the kept replies that still stand, once both are there.
void AutoRunController::_offer_kept_reports() {
  std::shared_ptr<ReportRunMemo> memo;
  std::shared_ptr<KeptReportsSession> kept;
  std::vector<KeptReport> offers;
  {
    std::lock_guard lock(mutex_);
    // Called when the plan starts and when the drawing ends; the later of the two passes this
    // check. The swap below empties the list, so the replies are offered once.
    if (!run_memo_ || !kept_ || drawing_from_kept_ || kept_offers_.empty()) return;
    memo = run_memo_;
    kept = kept_;
    offers.swap(kept_offers_);
  }
  kept->offer(*memo, offers);
}

// ---------------------------------------------------------------- retries and pauses

bool AutoRunController::retry_active_task(std::optional<int> delay_ms) {
  std::lock_guard lock(mutex_);
  if (!_auto_run_active_spec) return false;
  // A second call during the same attempt may change the delay but must not queue the stage twice.
  if (!_auto_run_active_retry_scheduled) {
    _auto_run_queue.push_front(*_auto_run_active_spec);
    _auto_run_active_retry_scheduled = true;
  }
  if (delay_ms) _next_start_delay_override = std::max(0, *delay_ms);
  return true;
}

bool AutoRunController::pause_for_disconnect() {
  {
    std::lock_guard lock(mutex_);
    // Several failures from one outage thus start a single chain of reconnect attempts.
    if (_paused_due_to_disconnect) return false;
    bool idle = !_auto_run_started && !_queue_waiting && _auto_run_queue.empty() && !_pending_plan &&
                !initial_load_.load();
    if (idle) return false;
    _paused_due_to_disconnect = true;
    _queue_waiting = false;
    _queue_turn_lost = false;
    _start_held_for_turn = false;
  }
  _post([this] {
    _cancel_next_job();
    _cancel_reconnect_probe();
  });
  _release_queue_slot("Auto-run queue release during disconnect failed: %s");
  // Posted after the block above, so that block cannot cancel the probe armed here.
  _schedule_reconnect_probe(tunables().auto_run_reconnect_first_ms);
  return true;
}

void AutoRunController::_schedule_reconnect_probe(int delay_ms) {
  _post([this, delay_ms] {
    _cancel_reconnect_probe();
    if (!paused()) return;
    _reconnect_job = _after(delay_ms, [this] { _reconnect_attempt(); });
  });
}

void AutoRunController::_reconnect_attempt() {
  _reconnect_job = nullptr;
  if (!paused()) return;
  if (!queue_) {
    // Nothing to rejoin: the pause ends here and the plan goes on.
    _on_requeue_ready();
    return;
  }
  host_.set_status("Rejoining auto-run queue\u2026", true);
  // A backend that cannot be reached or refuses the queue says nothing about
  // AppFolio: the probe then goes ahead as a plan start does, and the
  // interrupted stage itself shows whether the connection is back.
  _listen_for_turn_loss();
  // An error arms another attempt after the retry delay, so the attempts go on until the queue
  // answers ready or cancel_all ends the pause.
  queue_->acquire([this] { _on_requeue_ready(); }, [this](const std::string& m) { _on_requeue_error(m); }, true);
}

void AutoRunController::_on_requeue_ready() {
  _cancel_reconnect_probe();
  bool start_pending = false;
  int finished = 0, total = 0;
  {
    std::lock_guard lock(mutex_);
    // An answer that arrives after cancel_all, or a second one, ends here.
    if (!_paused_due_to_disconnect) return;
    _paused_due_to_disconnect = false;
    start_pending = !_auto_run_started && _pending_plan.has_value();
    total = _auto_run_total_tasks;
    finished = std::max(0, total - static_cast<int>(_auto_run_queue.size()));
  }
  if (start_pending) {
    // The pause came before the plan's first turn: start it now.
    _start_pending_plan();
    return;
  }
  if (total > 0) host_.set_auto_run_progress(finished, total);
  // Goes on with the front of the queue. The interrupted stage is there only if retry_active_task
  // put it back.
  _schedule_next_start(queue_ ? tunables().auto_run_resume_ms : tunables().auto_run_stage_gap_ms);
}

void AutoRunController::_on_requeue_error(const std::string& message) {
  if (!message.empty()) host_.set_status(message, true);
  if (paused()) _schedule_reconnect_probe(tunables().auto_run_reconnect_retry_ms);
}

void AutoRunController::_listen_for_turn_loss() {
  // Uses queue_ unchecked: both callers have dealt with a null queue before they get here.
  queue_->set_turn_listener([this] { _on_turn_lost(); }, [this] { _on_turn_regained(); });
}

void AutoRunController::_on_turn_lost() {
  std::lock_guard lock(mutex_);
  if (!_auto_run_started || _paused_due_to_disconnect) return;
  // A stage already running goes on to its end; only the next start looks at this.
  _queue_turn_lost = true;
}

void AutoRunController::_on_turn_regained() {
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    _queue_turn_lost = false;
    held = _start_held_for_turn;
    _start_held_for_turn = false;
  }
  // If no start was held, the armed timer or the end of the running stage carries the plan on, and
  // a start scheduled here would replace that timer.
  if (held) _schedule_next_start(tunables().auto_run_resume_ms);
}

// ---------------------------------------------------------------- weekly refresh

void AutoRunController::schedule_daily_auto_refresh() {
  _cancel_timer(daily_auto_refresh_job_);
  long long delay = weekly_refresh_delay_ms(tunables().clock.now_local());
  // QTimer takes an int: a week is well inside it.
  refresh_delay_ms_ = static_cast<int>(std::min<long long>(delay, 0x7fffffff));
  daily_auto_refresh_job_ = _after(refresh_delay_ms_, [this] { _run_daily_auto_refresh(); });
}

void AutoRunController::_run_daily_auto_refresh() {
  daily_auto_refresh_job_ = nullptr;
  bool busy;
  {
    std::lock_guard lock(mutex_);
    busy = _auto_run_started || !_auto_run_queue.empty();
    // The running plan is not interrupted. Its end reads this flag and arms the restart.
    if (busy) _daily_auto_refresh_pending = true;
  }
  if (!busy) schedule_auto_run();
  // Rearmed whether or not the refresh could start now, so a busy Monday does not end the weekly
  // rhythm.
  schedule_daily_auto_refresh();
}

// ---------------------------------------------------------------- cancelling

void AutoRunController::cancel_all() {
  _cancel_timer(daily_auto_refresh_job_);
  std::shared_ptr<ReportRunMemo> memo, drawing;
  std::shared_ptr<KeptReportsSession> kept;
  {
    std::lock_guard lock(mutex_);
    // The session ends: the next plan is a new session's first.
    ++session_id_;
    first_plan_of_session_ = true;
    // Moved out under the mutex and ended after it is released, as ending them calls into other
    // objects.
    kept = std::move(kept_);
    drawing = std::move(drawing_memo_);
    drawing_from_kept_ = false;
    start_held_for_drawing_ = false;
    kept_offers_.clear();
    _daily_auto_refresh_pending = false;
    _auto_run_started = false;
    _auto_run_queue.clear();
    _auto_run_active_spec.reset();
    _auto_run_active_retry_scheduled = false;
    _auto_run_total_tasks = 0;
    initial_load_ = false;
    _queue_waiting = false;
    _paused_due_to_disconnect = false;
    _pending_plan.reset();
    _next_start_delay_override.reset();
    _queue_turn_lost = false;
    _start_held_for_turn = false;
    requests_last_run_.clear();
    // A stage still on the worker sees the changed number when it ends and neither reports
    // progress nor schedules a start.
    ++plan_id_;
    memo = std::move(run_memo_);
  }
  if (memo) memo->drop();
  if (drawing) drawing->drop();
  if (kept) kept->end();
  host_.set_auto_run_caption("");
  host_.set_auto_run_progress(0, 0);
  _post([this] {
    _cancel_next_job();
    _cancel_reconnect_probe();
    _cancel_timer(_refresh_restart_job);
  });
  _release_queue_slot("Failed to release auto-run queue slot: %s");
}

void AutoRunController::_cancel_next_job() { _cancel_timer(_auto_run_next_job); }
void AutoRunController::_cancel_reconnect_probe() { _cancel_timer(_reconnect_job); }

// The note is a format string with one %s for the exception text. A failure is only logged,
// because callers are in the middle of ending or pausing a plan and have steps left to do.
void AutoRunController::_release_queue_slot(const char* failure_note) {
  if (!queue_) return;
  try {
    queue_->release_slot();
  } catch (const std::exception& e) {
    auto_run_log().debug(failure_note, e.what());
  }
}

std::vector<AutoRunStage> order_auto_run_stages(std::vector<AutoRunStage> stages) {
  auto place = [](const AutoRunStage& stage) {
    const std::optional<StageId> id = stage_named(stage.name);
    // Unknown names share one place behind the known stages, and the stable sort keeps equal
    // places in the order given.
    return id ? stage_order(*id) : kAutoRunStages.size();
  };
  std::stable_sort(stages.begin(), stages.end(),
                   [&](const AutoRunStage& a, const AutoRunStage& b) { return place(a) < place(b); });
  return stages;
}

}  // namespace corvane
