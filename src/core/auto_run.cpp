#include "core/auto_run.hpp"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <exception>

#include "core/log.hpp"
#include "core/timers.hpp"

namespace corvane {

namespace {

const Logger& auto_run_log() {
  static const Logger log("corvane.core.auto_run");
  return log;
}

}  // namespace

long long civil_ms(const LocalDateTime& t) {
  using namespace std::chrono;
  auto days = sys_days(t.date()).time_since_epoch().count();
  return ((static_cast<long long>(days) * 86400 + t.hour * 3600 + t.minute * 60 + t.second) * 1000) +
         t.millisecond;
}

long long weekly_refresh_delay_ms(const LocalDateTime& now) {
  using namespace std::chrono;
  year_month_day today = now.date();
  // Monday 0 .. Sunday 6.
  unsigned weekday_mon0 = (weekday(sys_days(today)).c_encoding() + 6) % 7;
  unsigned days_ahead = (7 - weekday_mon0) % 7;
  year_month_day target_day{sys_days(today) + days{days_ahead}};
  LocalDateTime target{static_cast<int>(target_day.year()), static_cast<unsigned>(target_day.month()),
                       static_cast<unsigned>(target_day.day()), 3, 0, 0, 0};
  long long delay = civil_ms(target) - civil_ms(now);
  if (delay <= 0) delay += 7LL * 86400 * 1000;
  return std::max(delay, 1000LL);
}

AutoRunController::AutoRunController(AutoRunHost& host, AutoRunQueueTurns* queue) : host_(host), queue_(queue) {}

AutoRunController::~AutoRunController() {
  _cancel_timer(_auto_run_next_job);
  _cancel_timer(_reconnect_job);
  _cancel_timer(daily_auto_refresh_job_);
}

void AutoRunController::_post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

QPointer<QTimer> AutoRunController::_after(int ms, std::function<void()> fn) {
  return start_single_shot(this, ms, std::move(fn));
}

void AutoRunController::_cancel_timer(QPointer<QTimer>& timer) { cancel_single_shot(timer); }

bool AutoRunController::plan_under_way() const {
  std::lock_guard lock(mutex_);
  return _auto_run_started;
}

bool AutoRunController::paused() const {
  std::lock_guard lock(mutex_);
  return _paused_due_to_disconnect;
}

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
  {
    std::lock_guard lock(mutex_);
    if (_auto_run_started || _queue_waiting) return;
    _auto_run_total_tasks = static_cast<int>(plan.size());
    _pending_plan = std::move(plan);
    initial_load_ = true;
    _queue_waiting = true;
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
        if (!message.empty()) host_.set_status(message, false);
        _start_pending_plan();
      },
      true);
}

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
    run_memo_ = std::make_shared<ReportRunMemo>();
    _auto_run_queue.assign(plan.begin(), plan.end());
    _auto_run_total_tasks = static_cast<int>(plan.size());
    total = _auto_run_total_tasks;
  }
  try {
    host_.start_update_check();
  } catch (const std::exception& e) {
    auto_run_log().debug("Auto-run update check failed: %s", e.what());
  }
  host_.set_auto_run_progress(0, total);
  _schedule_next_start(tunables().auto_run_first_start_ms);
}

void AutoRunController::_schedule_next_start(int delay_ms) {
  _post([this, delay_ms] {
    _cancel_next_job();
    int delay = delay_ms;
    {
      std::lock_guard lock(mutex_);
      if (_paused_due_to_disconnect) return;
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
  int finished = 0, total = 0;
  long long plan_id = 0;
  bool plan_ended = false, refresh_due = false;
  std::shared_ptr<ReportRunMemo> memo;
  {
    std::lock_guard lock(mutex_);
    if (_paused_due_to_disconnect) return;
    if (!_auto_run_started) return;
    if (_queue_turn_lost && !_auto_run_queue.empty()) {
      // Another copy may hold the turn now: the next stage starts once
      // this copy has it again.
      _start_held_for_turn = true;
      return;
    }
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
    } else {
      total = _auto_run_total_tasks;
      finished = std::max(0, total - static_cast<int>(_auto_run_queue.size()));
      stage = _auto_run_queue.front();
      _auto_run_queue.pop_front();
      _auto_run_active_spec = stage;
      _auto_run_active_retry_scheduled = false;
      plan_id = plan_id_;
      memo = run_memo_;
    }
  }
  if (plan_ended) {
    if (memo) memo->drop();
    host_.set_auto_run_progress(total, total);
    _release_queue_slot("Auto-run queue release failed: %s");
    if (refresh_due) {
      _cancel_timer(_refresh_restart_job);
      _refresh_restart_job = _after(tunables().auto_run_refresh_restart_ms, [this] {
        _refresh_restart_job = nullptr;
        schedule_auto_run();
      });
    }
    return;
  }
  host_.start_auto_run_stage(stage.name, finished, total);
  host_.start_auto_run_job([this, stage, plan_id, memo](const CancelFlagPtr& flag) {
    ReportMemoScope replies(memo);
    _run_stage(stage, plan_id, flag);
  });
}

// Runs on the worker thread.
void AutoRunController::_run_stage(const AutoRunStage& stage, long long plan_id, const CancelFlagPtr& flag) {
  std::exception_ptr failure;
  try {
    if (stage.target) stage.target(flag);
  } catch (...) {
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
    total = _auto_run_total_tasks;
    if (total > 0) finished = std::clamp(total - static_cast<int>(_auto_run_queue.size()), 0, total);
    _auto_run_active_spec.reset();
    _auto_run_active_retry_scheduled = false;
  }
  if (total > 0) host_.set_auto_run_progress(finished, total);
  _schedule_next_start(tunables().auto_run_stage_gap_ms);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- retries and pauses

bool AutoRunController::retry_active_task(std::optional<int> delay_ms) {
  std::lock_guard lock(mutex_);
  if (!_auto_run_active_spec) return false;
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
  queue_->acquire([this] { _on_requeue_ready(); }, [this](const std::string& m) { _on_requeue_error(m); }, true);
}

void AutoRunController::_on_requeue_ready() {
  _cancel_reconnect_probe();
  bool start_pending = false;
  int finished = 0, total = 0;
  {
    std::lock_guard lock(mutex_);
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
  _schedule_next_start(queue_ ? tunables().auto_run_resume_ms : tunables().auto_run_stage_gap_ms);
}

void AutoRunController::_on_requeue_error(const std::string& message) {
  if (!message.empty()) host_.set_status(message, true);
  if (paused()) _schedule_reconnect_probe(tunables().auto_run_reconnect_retry_ms);
}

void AutoRunController::_listen_for_turn_loss() {
  queue_->set_turn_listener([this] { _on_turn_lost(); }, [this] { _on_turn_regained(); });
}

void AutoRunController::_on_turn_lost() {
  std::lock_guard lock(mutex_);
  if (!_auto_run_started || _paused_due_to_disconnect) return;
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
    if (busy) _daily_auto_refresh_pending = true;
  }
  if (!busy) schedule_auto_run();
  schedule_daily_auto_refresh();
}

// ---------------------------------------------------------------- cancelling

void AutoRunController::cancel_all() {
  _cancel_timer(daily_auto_refresh_job_);
  std::shared_ptr<ReportRunMemo> memo;
  {
    std::lock_guard lock(mutex_);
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
    ++plan_id_;
    memo = std::move(run_memo_);
  }
  if (memo) memo->drop();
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
    return id ? stage_order(*id) : kAutoRunStages.size();
  };
  std::stable_sort(stages.begin(), stages.end(),
                   [&](const AutoRunStage& a, const AutoRunStage& b) { return place(a) < place(b); });
  return stages;
}

}  // namespace corvane
