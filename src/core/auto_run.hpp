#pragma once
// The automatic run: after sign-in, and every Monday at 03:00 local time,
// every view is loaded by itself, one stage after another, with a loading
// percentage in the status line.
//
// With kept reports (core/kept_runs.hpp) a session's first plan first draws
// every view from them in one quiet job (no request, no pacing), while the
// queue turn is awaited; its first stage waits for that job. The status
// line then says when the kept reports were fetched until the plan ends.
//
// The controller lives on the interface thread. Its stage wrapper ends on
// the worker thread, and retry_active_task / pause_for_disconnect are called
// from the worker by the error handling; one mutex guards the fields and is
// never held across a call into the window, the queue or a timer.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/auto_run_port.hpp"
#include "core/auto_run_stages.hpp"
#include "core/kept_runs.hpp"
#include "core/stage_requests.hpp"
#include "config/tunables.hpp"
#include "services/cancel.hpp"
#include "services/report_memo.hpp"

namespace corvane {

using JobTarget = std::function<void(const CancelFlagPtr&)>;

// One stage of a plan: its name (a stage of kAutoRunStages by its title)
// and the job that runs it.
struct AutoRunStage {
  AutoRunStage() = default;
  AutoRunStage(std::string stage_name, JobTarget job) : name(std::move(stage_name)), target(std::move(job)) {}
  AutoRunStage(StageId id, JobTarget job) : name(stage_title(id)), target(std::move(job)) {}

  std::string name;
  JobTarget target;
};

// The stages in the order of kAutoRunStages; a stage whose name is not one
// of the twelve follows them, in the order given.
std::vector<AutoRunStage> order_auto_run_stages(std::vector<AutoRunStage> stages);

// What the controller needs from the main window.
class AutoRunHost {
 public:
  virtual ~AutoRunHost() = default;
  // The stages of a fresh plan, in their fixed order.
  virtual std::vector<AutoRunStage> auto_run_plan() = 0;
  // Hands a job to the job runner past the initial-load lock (interface thread).
  virtual void start_auto_run_job(JobTarget target) = 0;
  // Progress display (the window's status line). A stage starts with
  // the report requests it and the stages after it are expected to make.
  virtual void start_auto_run_stage(const std::string& name, int completed, int total,
                                    const StageRequestEstimate& estimate) = 0;
  virtual void set_auto_run_progress(int completed, int total) = 0;
  // While a stage runs (worker thread): it now expects `count` more
  // requests; one of its requests was answered.
  virtual void auto_run_requests_expected(int count) { (void)count; }
  virtual void auto_run_request_answered() {}
  // A report's second pacing wait before its first page passed.
  virtual void auto_run_extra_wait_passed() {}
  virtual void set_status(const std::string& message, bool force) = 0;
  // The update check that accompanies every plan; failures are ignored.
  virtual void start_update_check() {}

  // Kept reports (core/kept_runs.hpp). The store the session keeps its
  // reports in, absent when it keeps none; asked at a session's first plan.
  virtual std::optional<KeptReportsChoice> kept_reports() { return std::nullopt; }
  // Starts a job as start_auto_run_job does, whose status texts, failures
  // and end-of-job note stay out of sight (drawing the views from kept
  // reports: what it cannot draw, the plan's own stage draws later).
  virtual void start_quiet_auto_run_job(JobTarget target) { start_auto_run_job(std::move(target)); }
  // The views were drawn from kept reports: the tabs drop the report data
  // they keep for later runs, so that the plan asks for its reports anew.
  virtual void forget_fetched_reports() {}
  // While the plan runs the status line shows this text in place of the
  // loading percentage (the bar beside it still moves); empty: none.
  virtual void set_auto_run_caption(const std::string& caption) { (void)caption; }
};

// The cross-instance queue turn. Answers arrive on the interface thread.
class AutoRunQueueTurns {
 public:
  virtual ~AutoRunQueueTurns() = default;
  virtual void acquire(std::function<void()> on_ready, std::function<void(const std::string&)> on_error,
                       bool fallback_on_failure) = 0;
  virtual void release_slot() = 0;
  // Told (interface thread) when a held turn was lost, and when it is held
  // again or the plan may go on without coordination. Optional; set before
  // acquire, it holds for the acquisitions that follow.
  virtual void set_turn_listener(std::function<void()> on_lost, std::function<void()> on_regained) {
    (void)on_lost;
    (void)on_regained;
  }
};

// Milliseconds since 1970-01-01 of a civil date-time, read as if it had no zone.
long long civil_ms(const LocalDateTime& t);

// Milliseconds from `now` until the coming Monday 03:00:00.000 (a week later
// when it is Monday and 03:00 has passed), at least 1000.
long long weekly_refresh_delay_ms(const LocalDateTime& now);

class AutoRunController : public QObject, public AutoRunPort {
 public:
  // queue may be null: the plan then starts at once and a pause ends at the
  // reconnect attempt.
  AutoRunController(AutoRunHost& host, AutoRunQueueTurns* queue = nullptr);
  ~AutoRunController() override;

  bool initial_load_in_progress() const override { return initial_load_.load(); }
  void schedule_auto_run() override;
  void schedule_daily_auto_refresh() override;
  void cancel_all() override;
  bool retry_active_task(std::optional<int> delay_ms) override;
  bool pause_for_disconnect() override;

  // Observations for the window and tests.
  bool plan_under_way() const;
  bool paused() const;
  std::vector<std::string> stages_left() const;
  std::optional<std::string> active_stage() const;
  int total_tasks() const;
  bool refresh_armed() const { return !daily_auto_refresh_job_.isNull(); }
  // The report replies of the plan under way; null when no plan runs.
  std::shared_ptr<ReportRunMemo> run_memo() const;
  int refresh_delay_ms() const { return refresh_delay_ms_; }

 private:
  void _start_pending_plan();
  void _start_next_auto_run();
  void _run_stage(const AutoRunStage& stage, long long plan_id, const CancelFlagPtr& flag);
  // What the stage and the stages still queued behind it are expected to
  // ask (mutex held).
  StageRequestEstimate estimate_locked(const std::string& stage) const;
  int expected_requests_locked(const std::string& stage) const;
  // Kept reports: the session's first plan draws every view from them first.
  void _begin_kept_reports(const std::vector<AutoRunStage>& plan);
  void _draw_from_kept_reports(const std::shared_ptr<KeptReportsSession>& kept,
                               const std::vector<AutoRunStage>& plan, long long session, const CancelFlagPtr& flag);
  void _kept_reports_drawn(long long session, bool store, std::optional<LocalDateTime> from,
                           std::vector<KeptReport> offers);
  void _offer_kept_reports();
  // Worker thread: returns once the interface thread has handled what was
  // posted to it before (or the flag is set).
  void _wait_for_interface_thread(const CancelFlag& flag);
  void _schedule_next_start(int delay_ms);
  void _schedule_reconnect_probe(int delay_ms);
  void _reconnect_attempt();
  void _on_requeue_ready();
  void _on_requeue_error(const std::string& message);
  void _listen_for_turn_loss();
  void _on_turn_lost();
  void _on_turn_regained();
  void _run_daily_auto_refresh();
  void _cancel_next_job();
  void _cancel_reconnect_probe();
  void _release_queue_slot(const char* failure_note);
  void _post(std::function<void()> fn);
  QPointer<QTimer> _after(int ms, std::function<void()> fn);
  static void _cancel_timer(QPointer<QTimer>& timer);

  AutoRunHost& host_;
  AutoRunQueueTurns* queue_;

  mutable std::mutex mutex_;
  bool _auto_run_started = false;
  std::deque<AutoRunStage> _auto_run_queue;
  std::optional<AutoRunStage> _auto_run_active_spec;
  bool _auto_run_active_retry_scheduled = false;
  int _auto_run_total_tasks = 0;
  std::optional<std::vector<AutoRunStage>> _pending_plan;
  bool _queue_waiting = false;
  bool _paused_due_to_disconnect = false;
  std::optional<int> _next_start_delay_override;
  bool _daily_auto_refresh_pending = false;
  // The queue turn was lost while the plan ran; the next stage waits for it.
  bool _queue_turn_lost = false;
  bool _start_held_for_turn = false;
  // Plans are numbered so that a stage of a cancelled or replaced plan that
  // ends late changes nothing in the current one.
  long long plan_id_ = 0;
  // The replies of the plan under way (its stages open it on the worker),
  // dropped when the plan ends or is cancelled.
  std::shared_ptr<ReportRunMemo> run_memo_;
  LocalDateTime plan_started_;
  // Kept reports. Sessions are numbered (a sign-out ends one) so that a
  // drawing that ends late changes nothing in the next.
  long long session_id_ = 0;
  bool first_plan_of_session_ = true;
  bool pending_plan_first_ = false;  // the plan waiting for its turn is its session's first
  bool plan_is_first_ = false;          // the plan under way is
  std::shared_ptr<KeptReportsSession> kept_;
  std::shared_ptr<ReportRunMemo> drawing_memo_;
  bool drawing_from_kept_ = false;
  bool start_held_for_drawing_ = false;
  // The kept replies that still stand, for the memo of the plan to come.
  std::vector<KeptReport> kept_offers_;
  std::atomic<bool> initial_load_{false};
  // Requests each stage made the last time it ran to its end, this
  // session; forgotten at sign-out.
  std::map<std::string, int> requests_last_run_;

  // Timers: interface thread only.
  QPointer<QTimer> _auto_run_next_job;
  QPointer<QTimer> _reconnect_job;
  // The restart of a weekly refresh that came due while a plan ran.
  QPointer<QTimer> _refresh_restart_job;
  QPointer<QTimer> daily_auto_refresh_job_;
  int refresh_delay_ms_ = 0;
};

}  // namespace corvane
