#pragma once
// StatusLine: the window's footer (status text, loading bar, product notice)
// and the rules of what reaches the status text.
//
// * _set_status from any thread: while the automatic run's percentage shows,
//   only forced messages and those about an error, failure or cancellation
//   get through (the first of these switches the percentage off); the
//   detailed chatter of the ledger views is kept out unless it matters.
// * The automatic run's percentage: each stage gets an equal share, step
//   reports of the running job creep forward inside it, never reaching its
//   end before the stage is over; the bar beside the text follows it.
// * A stage that starts with a request estimate instead gets the share of
//   what is left that its requests are of all the requests still to come;
//   every answered request moves the percentage, and the text says how long
//   the requests still to come take at the pacing ("about 9 min left").
//   Either way the percentage never goes back and never shows 100 %.
// * A status may describe one view (_set_view_status): it gives way to the
//   idle text "Ready." when that view is drawn again with rows, or when
//   another tab is shown, so it never stands beside a view it no longer
//   describes.
// * Work posted by a job of an earlier session changes nothing, and a quiet
//   job's texts never show (JobRunner::quietly).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <functional>

#include "core/stage_requests.hpp"

class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QWidget;

namespace corvane {

class JobRunner;

class StatusLine {
 public:
  // Builds the footer as a child of window (it shows "Ready."); runner posts
  // the changes to the interface thread.
  StatusLine(QWidget* window, JobRunner& runner);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // ---- Status text (any thread) ------------------------------------------------
  void _set_status(const std::string& message, bool force = false);
  // A note about a failure, connection or retry: under the same rules, and
  // "Ready." at the end of its job leaves it standing.
  void _set_note(const std::string& message, bool force = false);
  // Posts apply and, in the same step, the status (under _set_status's rules).
  void post_result(std::function<void()> apply, std::optional<std::string> status);
  // Replaces the text now (interface thread), past every rule.
  void _set_status_now(const std::string& message);
  std::string var_status() const;
  // A status about the view with this key (any thread, under _set_status's
  // rules).
  void _set_view_status(const std::string& view_key, const std::string& message);
  // Interface thread: the view's table was filled again; another tab (or
  // sub-tab) was shown. Either ends a status about a view it concerns.
  void view_redrawn(const std::string& view_key, bool has_rows);
  void tab_shown();
  // The key of the view the text now describes; empty for any other text.
  const std::string& status_view_key() const { return status_view_key_; }
  static bool _should_suppress_status(std::string_view message);

  // ---- Automatic-run percentage ----------------------------------------------
  static std::string _format_loading_percent(double percent);
  // "about 40 s left", "about 1 min left", "about 9 min left", "almost done".
  static std::string _format_time_left(double seconds);
  void _start_auto_run_stage(const std::string& stage_name, int completed, int total,
                             std::optional<StageRequestEstimate> estimate = std::nullopt);
  void update_auto_run_stage_progress(double completed, std::optional<double> total = std::nullopt);
  void _set_auto_run_progress(int completed, int total);
  // The running stage's requests (any thread): it expects `count` more from
  // now on; one was answered. Only a stage started with an estimate moves.
  void auto_run_requests_expected(int count);
  void auto_run_request_answered();
  // A report's second pacing wait before its first request passed: the
  // percentage goes half way to where that request's answer takes it.
  void auto_run_extra_wait_passed();
  // Shown in place of the percentage text while the run goes (the bar still
  // moves), and at once; empty: the percentage again. Any thread.
  void set_auto_run_caption(const std::string& caption);
  struct AutoRunProgress {
    bool active = false;
    double percent = 0.0;
    double stage_start = 0.0;
    double stage_end = 0.0;
    double steps_total = 1.0;
    double steps_done = 0.0;
    // The running stage was started with a request estimate.
    bool weighted = false;
    int stage_index = 0;          // stages finished before it
    int requests_expected = 0;    // the stage's, counted from stage_start
    int requests_answered = 0;    // since stage_start
    int requests_after = 0;       // the stages after it
    int stages_after = 0;
    // Requests still to come: the running stage's and those after it.
    int requests_left() const;
  };
  AutoRunProgress _auto_run_progress() const;

  // ---- Footer (interface thread) -----------------------------------------------
  // Hidden, the product notice is centred across the whole footer; shown,
  // the status text sits at the left and the notice stays centred. The
  // notice is one line, cut with "…" when the footer is narrower than it
  // (the whole text in its tooltip).
  void _set_status_bar_visible(bool visible);
  // The status text has its place in the footer (hidden on the sign-in page).
  bool _status_bar_visible() const;
  QFrame* footer_frame() const { return footer_frame_; }
  QLabel* lbl_status() const { return lbl_status_; }
  QLabel* lbl_footer() const { return lbl_footer_; }
  QProgressBar* bar_progress() const { return bar_progress_; }

 private:
  void _show_auto_run_percent(double percent);
  // The run's percentage goes: the text is emptied and the bar hidden.
  void end_percentage();
  // Lays the running stage out from the percentage shown now, for `count`
  // requests from here (mutex held).
  void lay_out_stage_locked(int count);
  // Moves the running stage on by `part` of a request (1: one answered).
  void advance_by_request(double part);
  // Runs `move` (mutex held; it returns the percentage to show) on a stage
  // started with a request estimate, and shows the result.
  void move_weighted_stage(const std::function<double()>& move);
  void set_status_from_job(const std::string& message, bool force, bool note, const std::string& view_key = {});
  void show_status_now(const std::string& message, const std::string& view_key);
  // Whether a status set now would show (and notes it for the job's end).
  bool status_passes(const std::string& message, bool force, bool note);
  void _show_progress_bar(double percent);
  void set_footer_columns(bool status_shown);
  void _hide_progress_bar();

  JobRunner& runner_;
  QFrame* footer_frame_ = nullptr;
  QGridLayout* footer_grid_ = nullptr;
  QLabel* lbl_status_ = nullptr;
  QLabel* lbl_footer_ = nullptr;
  QLabel* footer_spacer_ = nullptr;
  QProgressBar* bar_progress_ = nullptr;
  int status_room_ = 0;  // the status column's least width while it shows
  std::string status_view_key_;  // interface thread

  // Shared with the worker.
  mutable std::mutex progress_mutex_;
  AutoRunProgress progress_;
  std::string caption_;
};

}  // namespace corvane
