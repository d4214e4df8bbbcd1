#pragma once
// App: the application's single top-level window. It owns the parts that do
// the work and hands each side its own face of them:
//
//   JobRunner      the one background worker, posting and timers (job_runner.hpp)
//   StatusLine     the footer: status text, loading percentage (status_line.hpp)
//   ErrorHandler   failures: notes, retries, pauses, dialogs, reports (error_handler.hpp)
//   ChartServices  canvas registry, batched resizes, hover (chart_services.hpp)
//   PageFlow       sign-in page <-> main notebook, window geometry (page_flow.hpp)
//   EntryMenu      the entry fields' shared context menu (entry_menu.hpp)
//
// The tabs see the window as a TabContext, the sign-in page as a
// SignInContext; App implements both by delegating to the parts.
//
// Start: main() constructs App with a factory that makes the sign-in page
// (a SignInPage, made with the window's SignInContext). App calls the
// factory first; if it throws, App shows "Secure Credential Storage
// Required" with the error's text and startup_failed() is true (main
// returns 1). App then makes the tabs, the export manager, the queue
// coordinator and the automatic run, and asks the page to build itself.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.hpp"
#include "app/error_handler.hpp"
#include "app/sign_in_context.hpp"
#include "app/sign_in_page.hpp"
#include "app/tab.hpp"
#include "app/tab_context.hpp"
#include "core/auto_run.hpp"
#include "core/auto_run_port.hpp"

class QDateTime;
class QPushButton;
class QResizeEvent;

namespace corvane {

class App;
class ChartServices;
class EntryMenu;
class ExportManager;
class JobRunner;
class PageFlow;
class StatusLine;
class SubdomainQueueCoordinator;

using SignInFactory = std::function<std::unique_ptr<SignInPage>(SignInContext&)>;

// The automatic run's view of the window (app_auto_run.cpp).
std::unique_ptr<AutoRunHost> make_app_auto_run_host(App& app);
// The cross-instance queue turn of the window's session (app_auto_run.cpp).
std::unique_ptr<SubdomainQueueCoordinator> make_app_queue_coordinator(App& app);

class App final : public QWidget, public TabContext, public SignInContext {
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

  // ---- Start and end -----------------------------------------------------------
  // The sign-in page could not be made: the window has nothing to show.
  bool startup_failed() const { return login_ == nullptr; }
  // Exit status asked for by the window (1 after a keychain failure), or none.
  std::optional<int> exit_code() const { return exit_code_; }

  // ---- The parts ------------------------------------------------------------------
  JobRunner& runner() { return *runner_; }
  StatusLine& status_line() { return *status_; }
  ErrorHandler& errors() { return *errors_; }
  ChartServices& charts() { return *charts_; }
  PageFlow& pages() { return *pages_; }
  EntryMenu& entry_menu() { return *entry_menu_; }
  // Null only when startup failed.
  SignInPage* login() const { return login_.get(); }
  ExportManager& exporter() override { return *exporter_; }
  Dialogs& dialogs() override { return *dialogs_; }
  AutoRunPort& auto_run() { return *auto_run_; }
  QueueCoordinatorPort& queue_coordinator() { return *queue_coordinator_; }
  // Replace the automatic run, the queue coordinator and the dialogs
  // (headless runs, tests); null puts back the ones that do nothing.
  void set_auto_run(std::unique_ptr<AutoRunPort> controller);
  void set_queue_coordinator(std::unique_ptr<QueueCoordinatorPort> coordinator);
  void set_dialogs(std::unique_ptr<Dialogs> dialogs);

  // ---- The tabs -------------------------------------------------------------------
  const TabList& tabs() const { return tabs_; }
  // The tab with this notebook text, or null.
  Tab* tab(const std::string& title) const;
  // Every view the tabs would export now, in notebook order.
  std::vector<ViewExportTarget> export_targets() const;
  // The stages of the tabs in their fixed order.
  std::vector<AutoRunStage> auto_run_plan();

  // ---- Shared by the tabs and the sign-in page -------------------------------
  void sign_out(bool forget_stored = true) override;
  void reconnect_session() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // ---- TabContext and SignInContext, delegated to the parts --------------------
  void _set_status(const std::string& message, bool force = false) override;
  void _set_view_status(const std::string& view_key, const std::string& message) override;
  void view_redrawn(const std::string& view_key, bool has_rows) override;
  void _ui(std::function<void()> fn) override;
  void post_result(std::function<void()> apply, std::optional<std::string> status) override;
  void handle_failure(const std::exception& failure, const std::string& which, ViewPage* view) override;
  void _error_popup(const std::string& title, const std::string& message,
                    const PopupOptions& options = {}) override;
  void _report_error(const ReportOptions& options) override;
  void update_auto_run_stage_progress(double completed, std::optional<double> total = std::nullopt) override;
  ReportCredentials _inputs() override;
  bool stale_job() const override;
  bool _manual_refresh(const std::string& label, JobTarget target) override;
  void _debounce(const std::string& key, std::function<void()> fn,
                 std::optional<int> delay_ms = std::nullopt) override;
  TimerJob _after(int ms, std::function<void()> fn) override;
  void _register_chart_canvas(ChartCanvas* canvas) override;
  void request_canvas_resize(ChartCanvas* canvas) override;
  void _render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                           const std::optional<std::string>& title = std::nullopt,
                           const std::optional<std::string>& message = std::nullopt) override;
  void _install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs) override;
  void apply_notebook_style(QTabWidget* notebook) override;
  std::string _ensure_selector_styles() override;
  void _bind_entry_context_menu(QLineEdit* entry) override;
  QWidget* window_widget() override { return this; }
  std::optional<std::string> backend_base() override;
  QWidget* page_host() override;
  void _set_status_bar_visible(bool visible) override;
  void _set_login_window_size() override;
  void _ensure_login_content_height(QWidget* frame) override;
  void _prepare_main_page() override;
  void _open_main_page() override;

  // ---- The window itself -------------------------------------------------------
  void _set_window_icon();
  void _on_mac_reopen();
  // Shows "Secure Credential Storage Required" and ends the application
  // with status 1.
  void _fail_secure_storage(const std::string& text);
  void exit_application(int code);
  // "Export report (PDF)…": one document of every loaded view, written on a
  // thread of its own (app_report.cpp).
  void export_report_pdf();
  // "Export report (Excel)…": one workbook of every loaded view, likewise.
  void export_report_xlsx();
  // What the two share: the signed-in subdomain (empty when none), the save
  // dialog (none when cancelled or failed, which it said), and the write on
  // a thread of its own with the button off and the outcome in the status
  // line or an error dialog.
  std::string report_subdomain() const;
  std::optional<std::string> ask_report_path(const std::string& title, const std::string& subdomain,
                                             const QDateTime& now, const std::string& extension,
                                             const std::pair<std::string, std::string>& file_type);
  void write_report_in_background(QPushButton* button, const std::string& title, const std::string& busy,
                                  const std::string& path, std::function<void()> write);

  std::unique_ptr<Dialogs> dialogs_;
  std::function<void(int)> on_exit_;
  std::optional<int> exit_code_;

  std::unique_ptr<JobRunner> runner_;
  std::unique_ptr<StatusLine> status_;
  std::unique_ptr<ChartServices> charts_;
  std::unique_ptr<EntryMenu> entry_menu_;
  std::unique_ptr<PageFlow> pages_;
  std::unique_ptr<ErrorHandler> errors_;

  std::unique_ptr<SignInPage> login_;
  std::unique_ptr<ExportManager> exporter_;
  TabList tabs_;
  std::unique_ptr<QueueCoordinatorPort> queue_coordinator_;
  std::unique_ptr<AutoRunPort> auto_run_;
  // What the automatic run controller sees of this window.
  std::unique_ptr<AutoRunHost> auto_run_host_;
};

}  // namespace corvane
