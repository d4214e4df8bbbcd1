#pragma once
// What a tab may ask of the window: the tabs' only face of the job runner,
// the status line, the error handling and the chart services. App
// implements it; a tab's controller test can run against a fake.
//
// Threads: a tab's run operation (a job target) runs on the worker thread
// and may call the "any thread" and "worker thread" operations. Everything
// else is for the interface thread. A run computes its whole result on the
// worker and hands it over with post_result (one post): the worker never
// touches a widget, not even through a QPointer.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/error_options.hpp"
#include "app/tree_table.hpp"
#include "core/auto_run.hpp"
#include "services/reports.hpp"

class QLineEdit;
class QTabWidget;
class QWidget;

namespace corvane {

class ChartAxes;
class ChartCanvas;
class Dialogs;
class ExportManager;
class ViewPage;
struct HoverSpec;

class TabContext {
 public:
  virtual ~TabContext() = default;

  // ---- Any thread ------------------------------------------------------------
  // The status line (with the window's suppression rules).
  virtual void _set_status(const std::string& message, bool force = false) = 0;
  // Runs fn on the interface thread, after what was posted before it. Posts
  // of a job from an earlier session (before a sign-out) are dropped.
  virtual void _ui(std::function<void()> fn) = 0;
  // A run's result: apply runs on the interface thread, and the status (if
  // any, under the same rules as _set_status) is shown in the same step.
  virtual void post_result(std::function<void()> apply, std::optional<std::string> status) = 0;
  // Failure of a run: HTTP and connection failures go to the window's
  // error handling (status note, retry, pause; the view's table is
  // emptied), everything else shows "Error." and the dialog
  // "Error (" + which + ")", reported to the service backend. `view` may be
  // null.
  virtual void handle_failure(const std::exception& failure, const std::string& which, ViewPage* view) = 0;
  // A dialog, reported to the service backend as the options say (by
  // default unless it is a user error).
  virtual void _error_popup(const std::string& title, const std::string& message,
                            const PopupOptions& options = {}) = 0;
  // Steps of the running automatic-run stage, for the loading percentage.
  virtual void update_auto_run_stage_progress(double completed, std::optional<double> total = std::nullopt) = 0;

  // ---- Worker thread ---------------------------------------------------------
  // The report credentials; throws when one is missing.
  virtual ReportCredentials _inputs() = 0;
  // True when the calling job belongs to an earlier session or was
  // superseded: it must not change data shared with newer jobs.
  virtual bool stale_job() const = 0;

  // ---- Interface thread ------------------------------------------------------
  // Starts a job now or queues it; false when the initial-load lock refused
  // it (the status then says so).
  virtual bool _manual_refresh(const std::string& label, JobTarget target) = 0;
  // Runs fn once, delay_ms after the last call with the same key.
  virtual void _debounce(const std::string& key, std::function<void()> fn,
                         std::optional<int> delay_ms = std::nullopt) = 0;
  virtual ExportManager& exporter() = 0;
  virtual void _register_chart_canvas(ChartCanvas* canvas) = 0;
  virtual void request_canvas_resize(ChartCanvas* canvas) = 0;
  virtual void _render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                                   const std::optional<std::string>& title = std::nullopt,
                                   const std::optional<std::string>& message = std::nullopt) = 0;
  // Installs (or, with an empty list, removes) a canvas's hover read-out.
  virtual void _install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs) = 0;
  virtual void apply_notebook_style(QTabWidget* notebook) = 0;
  // Background colour of the selector pop-ups ("#rrggbb").
  virtual std::string _ensure_selector_styles() = 0;
  virtual void _bind_entry_context_menu(QLineEdit* entry) = 0;
  // The main window, as the parent of pop-ups.
  virtual QWidget* window_widget() = 0;
  virtual Dialogs& dialogs() = 0;
  // Sign-out (by default forgetting the stored credentials) and reconnect.
  virtual void sign_out(bool forget_stored = true) = 0;
  virtual void reconnect_session() = 0;

  // ---- Session facts (any thread) -------------------------------------------
  virtual std::optional<std::string> backend_base() = 0;
};

}  // namespace corvane
