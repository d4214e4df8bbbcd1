#pragma once
// App: the application's single top-level window.
//
// How the sign-in page plugs in
// -----------------------------
// * main() constructs App with a factory that makes the sign-in controller
//   (LoginFeature, implementing SignInPage from app/sign_in_page.hpp). App
//   calls the factory first in its constructor; if it throws, App shows
//   "Secure Credential Storage Required" with the error's text and
//   startup_failed() is true (main returns 1).
// * App then calls login->build(). The page puts its frame into page_host()
//   (parent = page_host(), added to page_layout()), may call
//   _ensure_login_content_height(frame) and _bind_entry_context_menu(entry),
//   and hides the status label with _set_status_bar_visible(false).
// * On a successful sign-in the page calls _open_main_page() on the interface
//   thread. App re-enables btn_next(), destroys page_login(), calls
//   login->_forget_page_widgets(), builds the notebook, resets the tab caches,
//   then login->_start_update_check() and the automatic run.
// * Sign-out (Contact page) is App::sign_out(): cancels the job and the
//   automatic run, destroys the notebook, resets caches, then
//   login->prepare_for_sign_out(forget_stored) and login->build(). If
//   prepare_for_sign_out throws, App shows "Secure Credential Storage
//   Required" and ends the application with status 1.
// * Background threads reach the window only through _ui(), _set_status(),
//   _fill_tree() and the error operations; everything else is interface
//   thread only. Boxes go through dialogs(); timers through _after().
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/auto_run.hpp"
#include "core/auto_run_port.hpp"
#include "app/dialogs.hpp"
#include "app/sign_in_page.hpp"
#include "app/tab.hpp"
#include "app/tab_context.hpp"
#include "app/tree_table.hpp"
#include "services/cancel.hpp"

class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace corvane {

class App;
class ExportManager;
class SubdomainQueueCoordinator;
class ChartAxes;
class ChartCanvas;
class ChartFigure;
struct HoverSpec;
struct PackOptions;
struct RunnerShared;

// A job: runs on the worker thread with its own cancel flag.
using JobTarget = std::function<void(const CancelFlagPtr&)>;
// A one-shot timer owned by the window; null once fired or cancelled.
using TimerJob = QPointer<QTimer>;
using SignInFactory = std::function<std::unique_ptr<SignInPage>(App&)>;
// Sends one error report to the service backend: POST base_url + path with
// the JSON body, the backend token when held, the time-out in seconds. Runs
// on a short-lived thread of its own; may throw (failures are ignored).
using ErrorReportPoster = std::function<void(
    const std::string& base_url, const std::string& path, const std::optional<std::string>& token,
    const nlohmann::ordered_json& body, double timeout_seconds)>;

// The automatic run's view of the window (app_auto_run.cpp).
std::unique_ptr<AutoRunHost> make_app_auto_run_host(App& app);
// The cross-instance queue turn of the window's session (app_auto_run.cpp).
std::unique_ptr<SubdomainQueueCoordinator> make_app_queue_coordinator(App& app);

// The production poster: the service backend client.
ErrorReportPoster default_error_report_poster();

class App : public QWidget, public TabContext {
 public:
  // make_tabs: the tabs of the main notebook, in notebook order (none when
  // empty). dialogs: null means the real message boxes and file dialog.
  // on_exit ends the application with a status; empty means
  // QCoreApplication::exit.
  explicit App(const SignInFactory& make_login, const TabFactory& make_tabs = {},
               std::unique_ptr<Dialogs> dialogs = nullptr, std::function<void(int)> on_exit = {});
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Start and end ------------------------------------------------------
  bool startup_failed() const { return startup_failed_; }
  // Exit status asked for by the window (1 after a keychain failure), or none.
  std::optional<int> exit_code() const { return exit_code_; }
  // Shows "Secure Credential Storage Required" and ends the application with
  // status 1 (interface thread).
  void _fail_secure_storage(const std::string& text);

  Dialogs& dialogs() override { return *dialogs_; }
  void set_dialogs(std::unique_ptr<Dialogs> dialogs);

  // ---- Controllers (created once, live as long as the window) ------------
  std::unique_ptr<SignInPage> login;
  std::unique_ptr<ExportManager> exporter;
  std::unique_ptr<QueueCoordinatorPort> queue_coordinator;
  std::unique_ptr<AutoRunPort> auto_run;
  // What the automatic run controller sees of this window.
  std::unique_ptr<AutoRunHost> auto_run_host;
  void set_auto_run(std::unique_ptr<AutoRunPort> controller);
  void set_queue_coordinator(std::unique_ptr<QueueCoordinatorPort> coordinator);

  // ---- Page flow and geometry (interface thread) --------------------------
  QWidget* page_host() const { return page_host_; }
  QVBoxLayout* page_layout() const { return page_layout_; }
  // The style name every notebook uses; apply it with _apply_notebook_style.
  const std::string _notebook_style = "Bubble.TNotebook";
  static void _apply_notebook_style(QTabWidget* notebook);

  void _set_window_icon();
  void _set_login_window_size();
  void _ensure_login_content_height(QWidget* frame);
  void _maximize_main_window();
  void _set_status_bar_visible(bool visible);
  bool _status_bar_visible() const { return status_bar_visible_; }
  void _bind_entry_context_menu(QLineEdit* entry);
  void _show_entry_menu(QLineEdit* target, const QPoint& global_pos);
  QMenu* _entry_menu() const { return entry_menu_; }

  void _build_main_page();
  // The tabs other than the first are built when first needed: shown, or
  // about to be filled by the automatic run. Signing in then lays out one
  // tab's widgets instead of all of them.
  void _ensure_tabs_built();
  bool _tabs_pending() const { return tabs_pending_; }
  // Builds the main page, hidden, ahead of a sign-in that may succeed (while
  // the credentials are checked), so that opening it only shows it.
  void _prepare_main_page();
  void _open_main_page();
  // True from the opening of the main page until sign-out.
  bool main_page_open() const { return !nb_top.isNull() && !nb_top->isHidden(); }
  void _destroy_main_page();
  void sign_out(bool forget_stored = true);
  void reconnect_session() override;
  void _on_mac_reopen();
  void _handle_window_resize();
  int _window_resize_passes() const { return window_resize_passes_; }

  // Main page: null while signed out, except for one built ahead of a
  // sign-in (hidden until it opens).
  QPointer<QTabWidget> nb_top;
  // The tabs, in notebook order, and the frame each one builds into (null
  // while signed out).
  const TabList& tabs() const { return tabs_; }
  QWidget* tab_frame(std::size_t index) const;
  // The frame of the tab with this notebook text, or null.
  QWidget* tab_frame(const std::string& title) const;
  Tab* tab(const std::string& title) const;
  // Every view the tabs would export now, in notebook order.
  std::vector<ViewExportTarget> export_targets() const;

  // Footer.
  QFrame* footer_frame = nullptr;
  QWidget* _footer_content = nullptr;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_footer = nullptr;
  QLabel* _footer_spacer = nullptr;
  // "Export report (PDF)..." at the right of the notebook's tab row: one
  // document of every loaded view, written on a thread of its own.
  QPushButton* btn_export_report = nullptr;
  void export_report_pdf();
  // Slim bar beside the status text while the automatic run loads.
  QProgressBar* bar_progress = nullptr;
  void _show_progress_bar(double percent);
  void _hide_progress_bar();
  // Text of the status line.
  std::string var_status() const;

  // Sign-in geometry remembered for later height adjustments.
  int _login_width = 0;
  int _login_min_height = 0;
  int _login_bottom_margin = 0;

  // ---- Posting and timers --------------------------------------------------
  // Runs fn on the interface thread after the current event, in posting order.
  // Work posted by a job of an earlier session (before a sign-out) is dropped.
  // Capture widgets as QPointer and check them: the page may be gone.
  void _ui(std::function<void()> fn);
  // One-shot timer on the interface thread; cancel with _after_cancel.
  TimerJob _after(int ms, std::function<void()> fn);
  static void _after_cancel(TimerJob& job);
  // Runs fn once after delay_ms (default: Tunables::debounce_default_ms),
  // restarting the delay on every call with the same key.
  void _debounce(const std::string& key, std::function<void()> fn,
                 std::optional<int> delay_ms = std::nullopt);
  bool _debounce_pending(const std::string& key) const;

  // ---- Job runner ----------------------------------------------------------
  // Starts target at once if idle, else queues it (2.5 s after the previous
  // job). False only when refused by the initial-load lock. Interface thread.
  bool _cancel_and_start(JobTarget target, bool bypass_initial_lock = false);
  void _manual_refresh(const std::string& label, JobTarget target);
  // Sets the cancel flag of the most recent job and shows "Cancelling…".
  void cancel_jobs();
  // True from a job's start until its worker has finished (any thread).
  bool _running() const;
  std::size_t _pending_count() const { return pending_runs_.size(); }
  bool _cooling_down() const { return !pending_run_start_after_.isNull(); }
  const CancelFlagPtr& _cancel_event() const { return cancel_event_; }
  // The report credentials (worker thread); throws when one is missing.
  ReportCredentials _inputs();
  // True on a worker thread whose job belongs to an earlier session or was
  // superseded: such a job must not touch shared state.
  bool _stale_job_thread() const;

  // Internal steps of the runner (timers call them; public for tests).
  void _ensure_pending_run_watch();
  void _run_pending_if_idle();
  void _start_pending_target(JobTarget target);
  void _begin_run(JobTarget target);
  void _on_worker_exit();

  // ---- Status line ---------------------------------------------------------
  void _set_status(const std::string& message, bool force = false);
  void _set_status_now(const std::string& message);
  static bool _should_suppress_status(std::string_view message);
  void _fill_tree(TreeTable* tree, std::vector<TreeRow> rows);
  void _fill_tree_now(TreeTable* tree, const std::vector<TreeRow>& rows);

  // Auto-run percentage in the status line.
  static std::string _format_loading_percent(double percent);
  void _show_auto_run_percent(double percent);
  void _start_auto_run_stage(const std::string& stage_name, int completed, int total);
  void update_auto_run_stage_progress(double completed, std::optional<double> total = std::nullopt) override;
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

  // ---- Automatic run ---------------------------------------------------------
  // The tabs' stages in their fixed order.
  std::vector<AutoRunStage> auto_run_plan();

  // ---- Error handling (any thread) ----------------------------------------
  // The failure of a report run, decided by its type (the view's table, if
  // given, is emptied):
  // - HttpStatusError with a status: the status table (401, 404, 406, 429,
  //   5xx with the auto-run retry, any other);
  // - TransportError that lost the connection (refused, reset, name look-up,
  //   time-out), or an HttpStatusError without a status: the lost-connection
  //   handling (pause and reconnect probes), no dialog;
  // - TransportError of a certificate or the TLS handshake: a dialog of its
  //   own that says so, with no pause and no reconnect probe;
  // - any other failure: "Error." and a dialog with its text; only a failure
  //   of no known type is still tested for connection phrases.
  void _handle_https_error(const std::exception& failure, const std::string& which,
                           TreeTable* tree);
  // A run's failure, decided by its type in _handle_https_error; a failed
  // request (status or transport failure) also empties the view's table.
  void _handle_run_failure(const std::exception& failure, const std::string& which, ViewPage* view);
  // Posts apply and, in the same step, the status (under _set_status's rules).
  void _post_result(std::function<void()> apply, std::optional<std::string> status);
  struct PopupOptions {
    std::optional<std::string> component;
    std::string severity = "error";
    bool report = true;
    bool force = false;
    std::optional<nlohmann::ordered_json> details;  // object, array or text
    // The failure's type already ruled out a lost connection: its text is
    // not tested for connection phrases (the dialog is shown and reported
    // as usual, with the usual throttle).
    bool typed = false;
  };
  void _error_popup(const std::string& title, const std::string& message,
                    const PopupOptions& options);
  void _error_popup(const std::string& title, const std::string& message) {
    _error_popup(title, message, PopupOptions{});
  }
  struct ReportOptions {
    std::string title;
    std::string message;
    std::optional<std::string> component;
    std::string severity = "error";
    std::optional<nlohmann::ordered_json> details;
    bool force = false;
    bool typed = false;  // as PopupOptions::typed
  };
  void _report_error(const ReportOptions& options);
  void _handle_transient_connection_issue();
  bool _handle_retryable_server_error(int status, const std::string& which, TreeTable* tree);
  // Phrase test for failures known only as a text.
  static bool _looks_like_connection_issue(std::string_view message);
  static bool _is_obvious_user_error(std::string_view title, std::string_view message);
  static std::string _component_from_title(std::string_view title);

  // Reports handed to a sending thread so far.
  int _error_reports_started() const { return error_reports_started_.load(); }
  // Where error reports go; replaceable (tests, backend client).
  void set_error_report_poster(ErrorReportPoster poster);
  // Wall clock of the error reports (seconds since the epoch); tests step it.
  void set_wall_clock(std::function<std::chrono::system_clock::time_point()> now);

  // ---- Charts and tables (interface thread) --------------------------------
  // Keeps the canvas's figure sized to its widget, in batched passes.
  void _register_chart_canvas(ChartCanvas* canvas);
  bool _is_registered_canvas(const ChartCanvas* canvas) const;
  std::size_t _registered_canvas_count() const;
  void _queue_canvas_resize(ChartCanvas* canvas, int width, int height);
  void _apply_canvas_resizes();
  void refresh_registered_canvases();
  void request_canvas_resize(ChartCanvas* canvas) override;
  bool _chart_resize_pending() const { return !chart_resize_job_.isNull(); }
  std::size_t _pending_chart_resize_count() const { return pending_chart_resize_.size(); }
  // The empty placeholder chart: frame, optional title and centred message.
  void _render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                           const std::optional<std::string>& title = std::nullopt,
                           const std::optional<std::string>& message = std::nullopt);
  static std::string _default_hover_formatter(double x, double y,
                                              const std::optional<std::string>& label);
  // Installs (or, with an empty list, removes) the canvas's hover read-out.
  void _install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs);
  void _clear_hover_handlers(ChartCanvas* canvas);
  // Background colour of the selector dialogs ("#rrggbb"), computed once.
  std::string _ensure_selector_styles();

  // Forwarders to the export manager.
  TreeTable* _make_tree(QWidget* parent, const std::vector<std::string>& columns,
                        const std::string& side = "left");
  void _register_view(const std::string& key, std::vector<std::pair<QWidget*, PackOptions>> table,
                      std::vector<std::pair<QWidget*, PackOptions>> chart,
                      QPushButton* button = nullptr);
  void _apply_view(const std::string& key, const std::string& mode);
  void _toggle_view(const std::string& key);
  void _export_tree_to_csv(TreeTable* tree, const std::string& default_name = "export.csv");
  void _export_chart(ChartFigure* figure, const std::string& default_name = "chart.png");
  void _export_view(const std::string& key, TreeTable* tree, ChartFigure* figure,
                    const std::string& csv_name = "export.csv",
                    const std::string& chart_name = "chart.png");

 // ---- TabContext ------------------------------------------------------------
  void set_status(const std::string& message, bool force) override { _set_status(message, force); }
  void ui(std::function<void()> fn) override { _ui(std::move(fn)); }
  void post_result(std::function<void()> apply, std::optional<std::string> status) override {
    _post_result(std::move(apply), std::move(status));
  }
  void handle_failure(const std::exception& failure, const std::string& which, ViewPage* view) override {
    _handle_run_failure(failure, which, view);
  }
  void error_popup(const std::string& title, const std::string& message) override { _error_popup(title, message); }
  void error_popup_reported(const std::string& title, const std::string& message,
                            const PopupReport& report) override {
    PopupOptions options;
    options.component = report.component;
    options.severity = report.severity;
    options.details = report.details;
    _error_popup(title, message, options);
  }
  bool initial_load_in_progress() const override;
  ReportCredentials inputs() override { return _inputs(); }
  bool stale_job() const override { return _stale_job_thread(); }
  bool manual_refresh(const std::string& label, JobTarget target) override;
  void debounce(const std::string& key, std::function<void()> fn, std::optional<int> delay_ms) override {
    _debounce(key, std::move(fn), delay_ms);
  }
  ExportManager& export_manager() override;
  void register_chart_canvas(ChartCanvas* canvas) override { _register_chart_canvas(canvas); }
  void render_blank_chart(ChartAxes* axes, ChartCanvas* canvas, const std::optional<std::string>& title,
                          const std::optional<std::string>& message) override {
    _render_blank_chart(axes, canvas, title, message);
  }
  void install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs) override {
    _install_line_hover(axes, canvas, specs);
  }
  void apply_notebook_style(QTabWidget* notebook) override { _apply_notebook_style(notebook); }
  std::string selector_background() override { return _ensure_selector_styles(); }
  void bind_entry_context_menu(QLineEdit* entry) override { _bind_entry_context_menu(entry); }
  QWidget* window_widget() override { return this; }
  void request_sign_out() override { sign_out(true); }
  std::optional<std::string> active_subdomain() override;
  std::optional<std::string> backend_base() override;
  std::optional<std::string> backend_token() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TabList tabs_;
  std::vector<QPointer<QWidget>> tab_frames_;
  std::vector<bool> tab_built_;
  bool tabs_pending_ = false;
  TimerJob build_part_job_;
  void build_tab(std::size_t index);
  // Builds one more tab, or one more part of a built tab, per event-loop
  // turn until everything is built.
  void _build_next_part_later();
  void build_footer();
  void _init_entry_menu();
  void set_status_from_job(const std::string& message, bool force, bool note);
  // Whether a status set now would show (and notes it for the job's end).
  bool status_passes(const std::string& message, bool force, bool note);
  void exit_application(int code);
  void on_hover_motion(ChartCanvas* canvas, QPointF display);

  std::unique_ptr<Dialogs> dialogs_;
  std::function<void(int)> on_exit_;
  bool startup_failed_ = false;
  std::optional<int> exit_code_;

  QWidget* page_host_ = nullptr;
  QVBoxLayout* page_layout_ = nullptr;
  QGridLayout* footer_grid_ = nullptr;
  bool status_bar_visible_ = true;
  int window_resize_passes_ = 0;
  QMenu* entry_menu_ = nullptr;
  QPointer<QLineEdit> context_menu_target_;

  // Job runner: interface-thread fields.
  std::shared_ptr<RunnerShared> runner_;
  CancelFlagPtr cancel_event_;
  std::deque<JobTarget> pending_runs_;
  TimerJob pending_run_after_;
  TimerJob pending_run_start_after_;
  std::map<std::string, TimerJob> debounce_jobs_;

  // Chart registry and batched resizes.
  std::vector<QPointer<ChartCanvas>> registered_canvases_;
  std::map<ChartCanvas*, std::pair<QPointer<ChartCanvas>, QSize>> pending_chart_resize_;
  TimerJob chart_resize_job_;
  std::optional<std::string> selector_bg_;

  // Auto-run progress display, shared with the worker.
  mutable std::mutex progress_mutex_;
  AutoRunProgress progress_;

  // Error reports sent recently: (seconds since epoch, signature).
  std::mutex reports_mutex_;
  std::deque<std::pair<double, std::string>> recent_error_reports_;
  ErrorReportPoster error_report_poster_;
  std::atomic<int> error_reports_started_{0};
  std::function<std::chrono::system_clock::time_point()> wall_clock_;
};

}  // namespace corvane
