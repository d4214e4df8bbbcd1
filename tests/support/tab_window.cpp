/*
 * Drives a complete application window for tests, through the app's own page flow, job runner and
 * status line. An Impl owns the App in one of two ways, chosen by Options: inside an AppHarness
 * with a fake sign-in page, or directly, with the real one. app() hides that choice, so the
 * TabWindow methods mostly forward to it and drain the event loop wherever posted work has to land
 * before a test looks. Dialog and error report logs are shared objects that can outlast the
 * window. PlanRun is the smaller sibling: it wraps an ExportAllRun and creates the Qt application
 * first.
 */
#include "support/tab_window.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <mutex>

#include "app/app.hpp"
#include "app/error_handler.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "app/export_all.hpp"
#include "support/app_fixture.hpp"
#include "support/qt_events.hpp"
#include "views/login/login_feature.hpp"
#include "views/tabs.hpp"

namespace corvane::testing {

struct TabWindow::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    // Has to come first: no widget can be built before the Qt application exists.
    qt_app();
    if (!options.tabs) options.tabs = make_tabs;
    Tunables t = options.tunables ? *options.tunables : fast_tunables();
    if (options.real_sign_in_page) {
      // In force before the App is constructed, so that its construction already sees these
      // tunables; the destructor lifts them after the App is gone.
      scoped.emplace(std::move(t));
      dialogs = std::make_shared<DialogLog>();
      SignInFactory page = [keychain = options.keychain](SignInContext& a) {
        return keychain ? std::make_unique<LoginFeature>(a, keychain) : std::make_unique<LoginFeature>(a);
      };
      own = std::make_unique<App>(page, options.tabs,
                                  options.dialogs ? options.dialogs() : std::make_unique<FakeDialogs>(dialogs));
      // Installed before the window is shown, so the App's own automatic run is already replaced
      // when events start to flow.
      own->set_auto_run(std::make_unique<AutoRunPort>());
      if (!own->startup_failed()) own->show();
      drain_events();
    } else {
      harness = std::make_unique<AppHarness>(std::move(t), options.tabs);
      dialogs = harness->dialogs;
      {
        // The fake page's session data is guarded by its mutex, so both fields are set under one
        // lock.
        std::lock_guard lock(harness->login->mutex);
        harness->login->credentials = options.credentials;
        if (options.backend_base) harness->login->backend_base = options.backend_base;
      }
      // The report threads may outlive the window: they hold the log.
      harness->app->errors().set_error_report_poster([log = reports](const std::string&, const std::string& path,
                                                                     const std::optional<std::string>&,
                                                                     const nlohmann::ordered_json& body, double) {
        // Runs on a report thread, while error_reports() reads the same lines from the interface
        // thread.
        std::lock_guard lock(log->mutex);
        log->lines.push_back(path + " " + body.dump());
      });
    }
  }
  // Teardown order matters: a running job is given time to end and its posted events are handled
  // while the App still exists, then the App goes, and last the tunables it was running under.
  ~Impl() {
    if (own) {
      run_until([this] { return !own->runner()._running(); });
      drain_events();
      own.reset();
    }
    harness.reset();
    scoped.reset();
  }
  // The constructor fills exactly one of harness and own, so the one that is not null decides.
  App& app() const { return harness ? *harness->app : *own; }

  Options options;
  std::optional<ScopedTunables> scoped;
  std::unique_ptr<AppHarness> harness;  // the fake sign-in page
  std::unique_ptr<App> own;             // the real sign-in page
  std::shared_ptr<DialogLog> dialogs;
  struct ReportLog {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  // Created by the member initialiser, before the constructor body runs, so the poster lambda can
  // capture it.
  std::shared_ptr<ReportLog> reports = std::make_shared<ReportLog>();
};

TabWindow::TabWindow() : TabWindow(Options{}) {}
TabWindow::TabWindow(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
TabWindow::~TabWindow() = default;

Tunables TabWindow::fast_tunables() { return AppHarness::fast_tunables(); }

TabContext& TabWindow::context() { return impl_->app(); }

void TabWindow::show() {
  impl_->app().show();
  drain_events();
}

// Skips the sign-in page and calls the page flow directly. The notebook has to be opened first,
// then its tabs are built at once instead of being left to the event loop.
void TabWindow::sign_in() {
  App& app = impl_->app();
  app.show();
  app.pages()._open_main_page();
  app.pages()._ensure_tabs_built();
  drain_events();
}

bool TabWindow::sign_in_through_page(const std::string& subdomain, const std::string& client_id,
                                     const std::string& client_secret, bool remember) {
  App& app = impl_->app();
  auto* page = dynamic_cast<LoginFeature*>(app.login());
  if (page == nullptr) return false;
  page->ent_db->setText(QString::fromStdString(subdomain));
  page->ent_id->setText(QString::fromStdString(client_id));
  page->ent_secret->setText(QString::fromStdString(client_secret));
  // A click toggles the box, so it is sent only when the state differs: with remember true and the
  // box already checked, a click would clear it.
  if (page->chk_remember->isChecked() != remember) page->chk_remember->click();
  page->btn_next()->click();
  // Sign-in finishes through the event loop. A refused sign-in shows up here as the wait running
  // out, and the tabs are then left unbuilt.
  if (!run_until([&] { return app.pages().main_page_open(); })) return false;
  app.pages()._ensure_tabs_built();
  drain_events();
  return true;
}

bool TabWindow::main_page_open() const { return impl_->app().pages().main_page_open(); }

// Three conditions must hold together: the main page is closed, its notebook no longer exists, and
// the login widget is really visible. A hidden window therefore gives false.
bool TabWindow::back_at_sign_in() const {
  App& app = impl_->app();
  QWidget* page = app.login() ? app.login()->page_login() : nullptr;
  return !app.pages().main_page_open() && (app.pages().nb_top() == nullptr) && page != nullptr && page->isVisible();
}

void TabWindow::sign_out(bool forget_stored) { impl_->app().sign_out(forget_stored); }

SignInPage* TabWindow::sign_in_page_base() const { return impl_->app().login(); }
bool TabWindow::startup_failed() const { return impl_->app().startup_failed(); }
std::optional<int> TabWindow::exit_code() const { return impl_->app().exit_code(); }
bool TabWindow::status_bar_visible() const { return impl_->app().status_line()._status_bar_visible(); }

std::vector<std::string> TabWindow::tab_titles() const {
  std::vector<std::string> titles;
  if (QTabWidget* top = impl_->app().pages().nb_top())
    for (int i = 0; i < top->count(); ++i) titles.push_back(top->tabText(i).toStdString());
  return titles;
}

bool TabWindow::notebook_visible() const {
  QTabWidget* top = impl_->app().pages().nb_top();
  return top != nullptr && top->isVisible();
}

QWidget* TabWindow::tab_page(const std::string& title) const { return impl_->app().pages().tab_frame(title); }
QWidget* TabWindow::focus_widget() const { return impl_->app().focusWidget(); }

Tab* TabWindow::tab_named(const std::string& title) const { return impl_->app().tab(title); }

void TabWindow::show_tab(const std::string& title) {
  QTabWidget* top = impl_->app().pages().nb_top();
  if (top == nullptr) return;
  // The loop runs to the end, so of two tabs with the same title the later one stays in front. An
  // unknown title leaves the current tab as it is.
  for (int i = 0; i < top->count(); ++i)
    if (top->tabText(i) == QString::fromStdString(title)) top->setCurrentIndex(i);
  drain_events();
}

void TabWindow::resize(int width, int height) {
  impl_->app().resize(width, height);
  drain_events();
}

bool TabWindow::start_job(JobTarget target) { return impl_->app().runner()._cancel_and_start(std::move(target), true); }

bool TabWindow::job_running() const { return impl_->app().runner()._running(); }

bool TabWindow::wait_for_jobs(int cap_ms) {
  const bool idle = run_until([this] { return !impl_->app().runner()._running(); }, cap_ms);
  // Drained even after a timeout, so that what the job has posted so far is visible to the caller.
  drain_events();
  return idle;
}

std::string TabWindow::status() {
  drain_events();
  return impl_->app().status_line().var_status();
}

void TabWindow::set_initial_load(bool holds) {
  // With the real sign-in page there is no harness, and the call does nothing.
  if (impl_->harness) impl_->harness->auto_run->initial_lock = holds;
}

int TabWindow::auto_run_pauses() const { return impl_->harness ? impl_->harness->auto_run->pauses.load() : 0; }

std::vector<std::optional<int>> TabWindow::auto_run_retries() const {
  if (!impl_->harness) return {};
  // Held until the returned copy has been made.
  std::lock_guard lock(impl_->harness->auto_run->mutex);
  return impl_->harness->auto_run->retries;
}

DialogLog& TabWindow::dialogs() { return *impl_->dialogs; }

std::vector<std::string> TabWindow::error_reports() {
  // Compares reports logged with reports started: with two started and one logged, the loop goes
  // on. The lock is released between checks so that the report threads can append. If the wait
  // runs out, the lines logged so far are returned.
  run_until([this] {
    std::lock_guard lock(impl_->reports->mutex);
    return impl_->reports->lines.size() >= static_cast<std::size_t>(impl_->app().errors()._error_reports_started());
  });
  std::lock_guard lock(impl_->reports->mutex);
  return impl_->reports->lines;
}

// ---------------------------------------------------------------- PlanRun

struct PlanRun::Impl {
  Impl(const ReportCredentials& credentials, const TabFactory& tabs, std::shared_ptr<DialogLog> log)
      : run(credentials, tabs, log ? std::make_unique<FakeDialogs>(log) : nullptr) {}
  // The Qt application before the window.
  struct QtApp {
    // Members are initialised in declaration order, so qt must stay declared above run; swapping
    // them would build the run before the application.
    QtApp() { qt_app(); }
  } qt;
  ExportAllRun run;
};

PlanRun::PlanRun(const ReportCredentials& credentials, const TabFactory& tabs, std::shared_ptr<DialogLog> dialogs)
    : impl_(std::make_unique<Impl>(credentials, tabs, std::move(dialogs))) {}
PlanRun::~PlanRun() = default;

bool PlanRun::run_plan() { return impl_->run.run_plan(); }
std::vector<std::string> PlanRun::failures() const { return impl_->run.failures(); }
TabContext& PlanRun::context() { return impl_->run.app(); }
Tab* PlanRun::tab_named(const std::string& title) const { return impl_->run.app().tab(title); }

}  // namespace corvane::testing
