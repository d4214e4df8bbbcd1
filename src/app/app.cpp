// The main window: construction of its parts, the window icon, and the two
// faces it gives the tabs and the sign-in page.
#include "app/app.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QResizeEvent>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/chart_services.hpp"
#include "app/entry_menu.hpp"
#include "app/export_manager.hpp"
#include "app/ignore_failure.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/resources.hpp"
#include "app/status_line.hpp"
#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/subdomain_queue.hpp"

#ifndef CORVANE_SOURCE_DIR
// When the build defines no source folder, the empty text makes _set_window_icon leave that folder
// out of its search.
#define CORVANE_SOURCE_DIR ""
#endif

namespace corvane {

// Builds the parts in dependency order. The hooks given to early parts capture the window and read
// its members when called, so they can name parts that are made later, but must not run before
// those exist. When the sign-in page cannot be made the constructor returns early, with tabs_
// empty and exporter_ and auto_run_host_ null.
App::App(const SignInFactory& make_login, const TabFactory& make_tabs, std::unique_ptr<Dialogs> dialogs,
         std::function<void(int)> on_exit)
    : QWidget(nullptr), on_exit_(std::move(on_exit)) {
  // Made first because _fail_secure_storage needs the dialogs when the sign-in factory fails
  // further down.
  dialogs_ = dialogs ? std::move(dialogs) : make_qt_dialogs(this);

  JobRunner::Hooks runner_hooks;
  // StatusLine takes the runner by reference and so is built after it; the hook therefore looks up
  // status_ at call time instead of holding a pointer.
  runner_hooks.set_status = [this](const std::string& message) { status_->_set_status(message); };
  // auto_run_ is still null while the first parts are built, which counts as no initial load in
  // progress.
  runner_hooks.initial_load_in_progress = [this] { return auto_run_ && auto_run_->initial_load_in_progress(); };
  runner_hooks.credentials = [this] { return login_->get_credentials(); };
  runner_ = std::make_unique<JobRunner>(std::move(runner_hooks));
  status_ = std::make_unique<StatusLine>(this, *runner_);
  charts_ = std::make_unique<ChartServices>(this);
  entry_menu_ = std::make_unique<EntryMenu>(this);

  setWindowTitle(QString::fromUtf8("Corvane Analytics Business Data Visualizer ") +
                 QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size())));
  // create() returns null for a style it does not know, and the default style then stays.
  // QApplication::setStyle takes ownership of the object; without an application nobody would,
  // hence the delete.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
    if (qApp != nullptr) {
      QApplication::setStyle(style);
    } else {
      delete style;
    }
  }

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  PageFlow::Parts parts;
  parts.window = this;
  parts.tabs = &tabs_;
  parts.runner = runner_.get();
  parts.status = status_.get();
  parts.charts = charts_.get();
  // Getters rather than pointers: login_ is null until the factory returns, and set_auto_run and
  // set_queue_coordinator can replace the other two objects later.
  parts.login = [this] { return login_.get(); };
  parts.auto_run = [this]() -> AutoRunPort& { return *auto_run_; };
  parts.queue = [this]() -> QueueCoordinatorPort& { return *queue_coordinator_; };
  parts.fail_secure_storage = [this](const std::string& text) { _fail_secure_storage(text); };
  parts.export_report = [this] { export_report_pdf(); };
  parts.export_report_xlsx = [this] { export_report_xlsx(); };
  pages_ = std::make_unique<PageFlow>(std::move(parts));
  // Stretch 1 gives the pages all spare height; the footer, added with 0, keeps its own.
  root->addWidget(pages_->page_host(), 1);

  _set_window_icon();
  pages_->_set_login_window_size();
  root->addWidget(status_->footer_frame(), 0);

  ErrorHandler::Hooks error_hooks;
  error_hooks.auto_run = [this]() -> AutoRunPort& { return *auto_run_; };
  error_hooks.dialogs = [this]() -> Dialogs& { return *dialogs_; };
  error_hooks.session = [this] { return login_.get(); };
  errors_ = std::make_unique<ErrorHandler>(*runner_, *status_, std::move(error_hooks));

  queue_coordinator_ = std::make_unique<QueueCoordinatorPort>();
  auto_run_ = std::make_unique<AutoRunPort>();

  try {
    login_ = make_login(*this);
    // A factory that returns null is treated like one that throws, so both end in the same dialog
    // and exit status 1.
    if (!login_) throw std::runtime_error("The sign-in page could not be created.");
  } catch (const std::exception& e) {
    _fail_secure_storage(e.what());
    return;
  }

  exporter_ = std::make_unique<ExportManager>(*this, runner_->ui_poster());
  if (make_tabs) tabs_ = make_tabs(*this);
  // The controller keeps working through this host, so the host is made first and held by the
  // window.
  auto_run_host_ = make_app_auto_run_host(*this);
  {
    auto coordinator = make_app_queue_coordinator(*this);
    // Taken before the move, which empties coordinator but leaves the object where it is. The
    // window owns it as a QueueCoordinatorPort while the controller uses the same object for its
    // queue turns.
    AutoRunQueueTurns* turns = coordinator.get();
    queue_coordinator_ = std::move(coordinator);
    auto_run_ = std::make_unique<AutoRunController>(*auto_run_host_, turns);
  }

  status_->_set_status_bar_visible(false);
  login_->build();

#ifdef Q_OS_MACOS
  // Clicking the Dock icon of the running application brings the window back.
  if (qApp != nullptr) {
    // With the window as context object, Qt drops the connection when the window is destroyed.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) _on_mac_reopen();
    });
  }
#endif
}

// Defined here because deleting the parts needs their complete types, and app.hpp merely
// forward-declares several of them.
App::~App() = default;

// Null leaves the present dialogs in place, unlike the two setters below, which fall back to a
// do-nothing object.
void App::set_dialogs(std::unique_ptr<Dialogs> dialogs) {
  if (dialogs) dialogs_ = std::move(dialogs);
}

// auto_run_ must not become null, since auto_run() and the hooks dereference it unchecked.
void App::set_auto_run(std::unique_ptr<AutoRunPort> controller) {
  auto_run_ = controller ? std::move(controller) : std::make_unique<AutoRunPort>();
}

void App::set_queue_coordinator(std::unique_ptr<QueueCoordinatorPort> coordinator) {
  queue_coordinator_ = coordinator ? std::move(coordinator) : std::make_unique<QueueCoordinatorPort>();
}

void App::_fail_secure_storage(const std::string& text) {
  // A dialog that fails must not keep the application from ending, so its error is dropped and the
  // exit still follows.
  ignore_failure([&] { dialogs_->error("Secure Credential Storage Required", text); });
  exit_application(1);
}

void App::exit_application(int code) {
  // Stored before the callback runs, so exit_code() already answers inside it.
  exit_code_ = code;
  hide();
  // Ends a running event loop with the code; before the loop runs, main()
  // reads startup_failed() instead.
  if (on_exit_) {
    on_exit_(code);
  } else {
    QCoreApplication::exit(code);
  }
}

// Tries both file names in one folder before moving to the next, and the first image that loads
// wins. For the folder ":" the first path is ":/assets/images/Corvane.icns". If none loads, the
// icon stays as it was.
void App::_set_window_icon() {
#ifndef Q_OS_MACOS
  // The ":" paths can be found once the resources are registered, so this precedes the search.
  ensure_resources();
  // The built-in images first, then an installed package's and the
  // program's own folder.
  QStringList dirs{QStringLiteral(":")};
  // applicationDirPath() needs an application object; without one the empty text skips both
  // program folders.
  const QString exe_dir =
      QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString();
  if (!exe_dir.isEmpty()) {
    // A program in /usr/bin looks in /usr/bin/../share/corvane, which is /usr/share/corvane.
    dirs << exe_dir + QStringLiteral("/../share/corvane");  // installed package
    dirs << exe_dir;
  }
  const QString source_dir = QStringLiteral(CORVANE_SOURCE_DIR);
  if (!source_dir.isEmpty()) dirs << source_dir;
  for (const QString& dir : dirs) {
    for (const char* name : {"Corvane.icns", "Corvane.ico"}) {
      const QString path = QDir(dir).filePath(QStringLiteral("assets/images/") + name);
      if (!QFileInfo::exists(path)) continue;
      QIcon icon(path);
      // A QIcon can be non-null although its file could not be decoded; having no sizes reveals
      // that, and the next candidate gets its turn.
      if (icon.isNull() || icon.availableSizes().isEmpty()) continue;  // rejected
      QApplication::setWindowIcon(icon);
      setWindowIcon(icon);
      return;
    }
  }
#endif
}

void App::_on_mac_reopen() {
  // show() alone would leave a minimized window minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void App::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Dragging an edge sends many resize events; sharing one key lets them end in a single layout
  // pass after the delay. runner_ must exist by the first event, while pages_ is read when the
  // timer fires.
  runner_->_debounce("window_resize", [this] { pages_->_handle_window_resize(); },
                     tunables().window_resize_debounce_ms);
}

// ---- The tabs ---------------------------------------------------------------

Tab* App::tab(const std::string& title) const {
  // Titles are compared exactly and the first match wins. The pointer stays owned by tabs_.
  for (const auto& t : tabs_)
    if (t->title() == title) return t.get();
  return nullptr;
}

std::vector<ViewExportTarget> App::export_targets() const {
  std::vector<ViewExportTarget> out;
  for (const auto& t : tabs_) {
    std::vector<ViewExportTarget> more = t->export_targets();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

// ---- Page flow ----------------------------------------------------------------

void App::sign_out(bool forget_stored) { pages_->sign_out(forget_stored); }
// Needs a sign-in page, so it must not be called after a failed start.
void App::reconnect_session() { login_->reconnect_session(); }
QWidget* App::page_host() { return pages_->page_host(); }
void App::_set_login_window_size() { pages_->_set_login_window_size(); }
void App::_ensure_login_content_height(QWidget* frame) { pages_->_ensure_login_content_height(frame); }
void App::_prepare_main_page() { pages_->_prepare_main_page(); }
void App::_open_main_page() { pages_->_open_main_page(); }
void App::apply_notebook_style(QTabWidget* notebook) {
  // The qualifier picks the free function; without it the name would resolve to this method and
  // recurse without end.
  corvane::apply_notebook_style(notebook);
  // A status about a view gives way when a tab's sub-tab changes.
  if (notebook != nullptr)
    QObject::connect(notebook, &QTabWidget::currentChanged, notebook, [this] { status_->tab_shown(); });
}
void App::_bind_entry_context_menu(QLineEdit* entry) { entry_menu_->_bind_entry_context_menu(entry); }

// ---- Job runner and status line -------------------------------------------------

void App::_ui(std::function<void()> fn) { runner_->_ui(std::move(fn)); }
TimerJob App::_after(int ms, std::function<void()> fn) { return runner_->_after(ms, std::move(fn)); }
void App::_debounce(const std::string& key, std::function<void()> fn, std::optional<int> delay_ms) {
  runner_->_debounce(key, std::move(fn), delay_ms);
}
bool App::_manual_refresh(const std::string& label, JobTarget target) {
  return runner_->_manual_refresh(label, std::move(target));
}
ReportCredentials App::_inputs() { return runner_->_inputs(); }
bool App::stale_job() const { return runner_->stale_job(); }
void App::_set_status(const std::string& message, bool force) { status_->_set_status(message, force); }
void App::_set_view_status(const std::string& view_key, const std::string& message) {
  status_->_set_view_status(view_key, message);
}
void App::view_redrawn(const std::string& view_key, bool has_rows) { status_->view_redrawn(view_key, has_rows); }
void App::post_result(std::function<void()> apply, std::optional<std::string> status) {
  status_->post_result(std::move(apply), std::move(status));
}
void App::update_auto_run_stage_progress(double completed, std::optional<double> total) {
  status_->update_auto_run_stage_progress(completed, total);
}
void App::_set_status_bar_visible(bool visible) { status_->_set_status_bar_visible(visible); }

// ---- Errors -------------------------------------------------------------------------

void App::handle_failure(const std::exception& failure, const std::string& which, ViewPage* view) {
  errors_->handle_failure(failure, which, view);
}
void App::_error_popup(const std::string& title, const std::string& message, const PopupOptions& options) {
  errors_->_error_popup(title, message, options);
}
void App::_report_error(const ReportOptions& options) { errors_->_report_error(options); }

// ---- Charts ---------------------------------------------------------------------------

void App::_register_chart_canvas(ChartCanvas* canvas) { charts_->_register_chart_canvas(canvas); }
void App::request_canvas_resize(ChartCanvas* canvas) { charts_->request_canvas_resize(canvas); }
void App::_render_blank_chart(ChartAxes* axes, ChartCanvas* canvas, const std::optional<std::string>& title,
                              const std::optional<std::string>& message) {
  charts_->_render_blank_chart(axes, canvas, title, message);
}
void App::_install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs) {
  charts_->_install_line_hover(axes, canvas, specs);
}
std::string App::_ensure_selector_styles() { return charts_->_ensure_selector_styles(); }

// ---- Session facts --------------------------------------------------------------------

std::optional<std::string> App::backend_base() {
  // login_ is null while the factory runs and after a failed start, which gives no address, as
  // does a getter that throws.
  return value_or_fallback([&] { return login_ ? login_->get_backend_base() : std::nullopt; },
                           std::optional<std::string>());
}

}  // namespace corvane
