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
// * Work posted by a job of an earlier session changes nothing.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <functional>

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
  static bool _should_suppress_status(std::string_view message);

  // ---- Automatic-run percentage ----------------------------------------------
  static std::string _format_loading_percent(double percent);
  void _start_auto_run_stage(const std::string& stage_name, int completed, int total);
  void update_auto_run_stage_progress(double completed, std::optional<double> total = std::nullopt);
  void _set_auto_run_progress(int completed, int total);
  struct AutoRunProgress {
    bool active = false;
    double percent = 0.0;
    double stage_start = 0.0;
    double stage_end = 0.0;
    double steps_total = 1.0;
    double steps_done = 0.0;
  };
  AutoRunProgress _auto_run_progress() const;

  // ---- Footer (interface thread) -----------------------------------------------
  // Hidden, the product notice is centred across the whole footer; shown,
  // the status text sits at the left and the notice stays centred.
  void _set_status_bar_visible(bool visible);
  bool _status_bar_visible() const { return status_bar_visible_; }
  QFrame* footer_frame() const { return footer_frame_; }
  QLabel* lbl_status() const { return lbl_status_; }
  QLabel* lbl_footer() const { return lbl_footer_; }
  QProgressBar* bar_progress() const { return bar_progress_; }

 private:
  void _show_auto_run_percent(double percent);
  void set_status_from_job(const std::string& message, bool force, bool note);
  // Whether a status set now would show (and notes it for the job's end).
  bool status_passes(const std::string& message, bool force, bool note);
  void _show_progress_bar(double percent);
  void _hide_progress_bar();

  JobRunner& runner_;
  QFrame* footer_frame_ = nullptr;
  QGridLayout* footer_grid_ = nullptr;
  QLabel* lbl_status_ = nullptr;
  QLabel* lbl_footer_ = nullptr;
  QLabel* footer_spacer_ = nullptr;
  QProgressBar* bar_progress_ = nullptr;
  bool status_bar_visible_ = true;

  // Shared with the worker.
  mutable std::mutex progress_mutex_;
  AutoRunProgress progress_;
};

}  // namespace corvane
