#pragma once
// What a tab may ask of the window. App implements it; a tab's controller
// test can run against a fake.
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

#include <nlohmann/json.hpp>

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
  virtual void set_status(const std::string& message, bool force = false) = 0;
  // Runs fn on the interface thread, after what was posted before it. Posts
  // of a job from an earlier session (before a sign-out) are dropped.
  virtual void ui(std::function<void()> fn) = 0;
  // A run's result: apply runs on the interface thread, and the status (if
  // any, under the same rules as set_status) is shown in the same step.
  virtual void post_result(std::function<void()> apply, std::optional<std::string> status) = 0;
  // Failure of a run: HTTP and connection failures go to the window's
  // error handling (status note, retry, pause; the view's table is
  // emptied), everything else shows "Error." and the dialog
  // "Error (" + which + ")", reported to the service backend. `view` may be
  // null.
  virtual void handle_failure(const std::exception& failure, const std::string& which,
                              ViewPage* view) = 0;
  // A dialog (reported to the service backend unless it is a user error).
  virtual void error_popup(const std::string& title, const std::string& message) = 0;
  // How such a dialog is reported to the service backend.
  struct PopupReport {
    std::optional<std::string> component;  // absent: named after the title
    std::string severity = "error";
    std::optional<nlohmann::ordered_json> details;
  };
  virtual void error_popup_reported(const std::string& title, const std::string& message,
                                    const PopupReport& report) {
    (void)report;
    error_popup(title, message);
  }
  // Steps of the running automatic-run stage, for the loading percentage.
  virtual void update_auto_run_stage_progress(double completed,
                                              std::optional<double> total = std::nullopt) = 0;
  // True while the initial automatic run holds the lock on manual refreshes.
  virtual bool initial_load_in_progress() const = 0;

  // ---- Worker thread ---------------------------------------------------------
  // The report credentials; throws when one is missing.
  virtual ReportCredentials inputs() = 0;
  // True when the calling job belongs to an earlier session or was
  // superseded: it must not change data shared with newer jobs.
  virtual bool stale_job() const = 0;

  // ---- Interface thread ------------------------------------------------------
  // Starts a job now or queues it; false when the initial-load lock refused
  // it (the status then says so).
  virtual bool manual_refresh(const std::string& label, JobTarget target) = 0;
  // Runs fn once, delay_ms after the last call with the same key.
  virtual void debounce(const std::string& key, std::function<void()> fn,
                        std::optional<int> delay_ms = std::nullopt) = 0;
  virtual ExportManager& export_manager() = 0;
  virtual void register_chart_canvas(ChartCanvas* canvas) = 0;
  virtual void request_canvas_resize(ChartCanvas* canvas) = 0;
  virtual void render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                                  const std::optional<std::string>& title = std::nullopt,
                                  const std::optional<std::string>& message = std::nullopt) = 0;
  // Installs (or, with an empty list, removes) a canvas's hover read-out.
  virtual void install_line_hover(ChartAxes* axes, ChartCanvas* canvas,
                                  const std::vector<HoverSpec>& specs) = 0;
  virtual void apply_notebook_style(QTabWidget* notebook) = 0;
  // Background colour of the selector pop-ups ("#rrggbb").
  virtual std::string selector_background() = 0;
  virtual void bind_entry_context_menu(QLineEdit* entry) = 0;
  // The main window, as the parent of pop-ups.
  virtual QWidget* window_widget() = 0;
  virtual Dialogs& dialogs() = 0;
  // Sign-out (forgetting the stored credentials) and reconnect.
  virtual void request_sign_out() = 0;
  virtual void reconnect_session() = 0;

  // ---- Session facts (any thread) -------------------------------------------
  virtual std::optional<std::string> active_subdomain() = 0;
  virtual std::optional<std::string> backend_base() = 0;
  virtual std::optional<std::string> backend_token() = 0;
};

}  // namespace corvane
