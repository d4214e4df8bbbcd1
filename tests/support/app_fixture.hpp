/*
 * AppHarness runs an App whose sign-in page, dialogs and automatic run are fakes. A test sets
 * answers through login, dialogs and auto_run, drives the window, then reads counts and records
 * back from the same objects. RunnerHarness builds only a JobRunner and a StatusLine. Both
 * harnesses wait for running jobs before their members go, because the callbacks they hand out
 * point back into the harness.
 */
#pragma once
// Shared pieces of the window tests: a fake sign-in page, a recording
// auto-run controller and a window with both installed (the scripted dialogs
// are in support/dialog_log.hpp, the Qt application and the event-loop
// helpers in support/qt_events.hpp).
#include <QApplication>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/chart_services.hpp"
#include "app/entry_menu.hpp"
#include "app/export_manager.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "config/tunables.hpp"
#include "support/dialog_log.hpp"
#include "support/qt_events.hpp"
#include "views/tabs.hpp"

namespace corvane::testing {

// A sign-in page with a frame and a Next button, and settable session facts.
class FakeSignIn final : public SignInPage {
 public:
  explicit FakeSignIn(SignInContext& window) : window_(window) {}

  // A second build deletes the earlier frame, and its child button with it, before adding the new
  // one to the host's layout. After _forget_page_widgets() page_ is null, so nothing is deleted
  // here.
  void build() override {
    ++builds;
    if (page_) delete page_.data();
    auto* frame = new QFrame(window_.page_host());
    frame->setObjectName("page_login");
    auto* layout = new QVBoxLayout(frame);
    next_ = new QPushButton(QString::fromUtf8("Next ▶"), frame);
    layout->addWidget(next_);
    window_.page_host()->layout()->addWidget(frame);
    page_ = frame;
    window_._set_status_bar_visible(false);
  }
  ReportCredentials get_credentials() override {
    std::lock_guard lock(mutex);
    if (credentials.client_id.empty() || credentials.client_secret.empty() ||
        credentials.database.empty()) {
      throw std::invalid_argument("Please enter Client ID, Client Secret, and Subdomain.");
    }
    return credentials;
  }
  std::optional<std::string> get_active_subdomain() override {
    std::lock_guard lock(mutex);
    return subdomain;
  }
  std::optional<std::string> get_machine_id() override {
    std::lock_guard lock(mutex);
    return machine_id;
  }
  std::optional<std::string> get_backend_base() override {
    std::lock_guard lock(mutex);
    return backend_base;
  }
  std::optional<std::string> get_backend_token() override {
    std::lock_guard lock(mutex);
    return backend_token;
  }
  void reconnect_session() override { ++reconnects; }
  // The call is counted and its flag stored before the scripted error is thrown, so a failed
  // sign-out still shows in sign_outs.
  void prepare_for_sign_out(bool forget_stored) override {
    ++sign_outs;
    last_forget_stored = forget_stored;
    if (sign_out_error) throw std::runtime_error(*sign_out_error);
  }
  void _start_update_check() override { ++update_checks; }
  QWidget* page_login() const override { return page_.data(); }
  QPushButton* btn_next() const override { return next_.data(); }
  void _forget_page_widgets() override {
    page_ = nullptr;
    next_ = nullptr;
  }

  // Guards credentials and the optional facts from subdomain to backend_token, which the getters
  // copy out under it. Hold it when changing them while a job may be reading.
  std::mutex mutex;
  ReportCredentials credentials{"id", "secret", "acme"};
  std::optional<std::string> subdomain = std::string("acme");
  std::optional<std::string> machine_id = std::string("host-001122334455");
  std::optional<std::string> backend_base = std::string("https://backend.test/");
  std::optional<std::string> backend_token;
  std::optional<std::string> sign_out_error;
  int builds = 0;
  int sign_outs = 0;
  int reconnects = 0;
  int update_checks = 0;
  bool last_forget_stored = false;

 private:
  SignInContext& window_;
  QPointer<QFrame> page_;
  QPointer<QPushButton> next_;
};

// Records what the window asks of the automatic run.
struct AutoRunLog {
  std::atomic<bool> initial_lock{false};
  std::atomic<bool> retry_answer{false};
  std::atomic<bool> pause_answer{false};
  std::atomic<int> scheduled{0};
  // Counts calls of schedule_daily_auto_refresh().
  std::atomic<int> weekly{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> pauses{0};
  // Needed for retries alone; the other fields are atomics.
  std::mutex mutex;
  std::vector<std::optional<int>> retries;
};

class FakeAutoRun final : public AutoRunPort {
 public:
  explicit FakeAutoRun(std::shared_ptr<AutoRunLog> log) : log_(std::move(log)) {}
  bool initial_load_in_progress() const override { return log_->initial_lock; }
  void schedule_auto_run() override { ++log_->scheduled; }
  void schedule_daily_auto_refresh() override { ++log_->weekly; }
  void cancel_all() override { ++log_->cancelled; }
  // A nullopt delay is recorded as its own entry, so a test can tell it from a delay of 0.
  bool retry_active_task(std::optional<int> delay_ms) override {
    std::lock_guard lock(log_->mutex);
    log_->retries.push_back(delay_ms);
    return log_->retry_answer;
  }
  bool pause_for_disconnect() override {
    ++log_->pauses;
    return log_->pause_answer;
  }

 private:
  std::shared_ptr<AutoRunLog> log_;
};

// A window with the fakes installed and short delays.
struct AppHarness {
  // scoped is initialised before the body runs, so the App is built with t in force. qt_app()
  // comes first in the body because widgets need a QApplication.
  explicit AppHarness(Tunables t = fast_tunables(), const TabFactory& tabs = make_tabs)
      : scoped(std::move(t)), dialogs(std::make_shared<DialogLog>()), auto_run(std::make_shared<AutoRunLog>()) {
    qt_app();
    app = std::make_unique<App>(
        [this](SignInContext& window) {
          // Ownership goes to the caller of the factory; login only borrows the page and is good
          // as long as the page lives.
          auto page = std::make_unique<FakeSignIn>(window);
          login = page.get();
          return page;
        },
        tabs, std::make_unique<FakeDialogs>(dialogs), [this](int code) { exit_requests.push_back(code); });
    app->set_auto_run(std::make_unique<FakeAutoRun>(auto_run));
    // Tests never reach a real backend; the error tests install a sink.
    app->errors().set_error_report_poster([](const std::string&, const std::string&,
                                    const std::optional<std::string>&, const nlohmann::ordered_json&,
                                    double) {});
  }
  ~AppHarness() {
    // Let workers of this window finish before it goes.
    run_until([this] { return !app->runner()._running(); });
    // Runs what those workers posted while app and the members its callbacks use still exist.
    drain_events();
  }

  // Starts from what tunables() returns at the call, so other values set by an enclosing scope
  // carry over.
  static Tunables fast_tunables() {
    Tunables t = tunables();
    t.pending_run_cooldown_ms = 30;
    t.pending_run_watch_ms = 1;
    t.canvas_resize_batch_ms = 1;
    t.debounce_default_ms = 1;
    t.window_resize_debounce_ms = 1;
    // Unlike the delays above this one is long: 60 s outlasts run_until's default cap of 30 s.
    t.server_error_retry_delay_seconds = 60;
    return t;
  }

  std::string status() {
    drain_events();
    return app->status_line().var_status();
  }

  ScopedTunables scoped;
  std::shared_ptr<DialogLog> dialogs;
  std::shared_ptr<AutoRunLog> auto_run;
  FakeSignIn* login = nullptr;
  // Exit statuses asked for (the test's event loop must keep running).
  std::vector<int> exit_requests;
  // Declared last so that it is destroyed first, while the tunables, the logs and exit_requests
  // are still there.
  std::unique_ptr<App> app;
};

// A job runner and a status line of their own, without a window around
// them: what the runner's tests need, the initial-load lock settable.
struct RunnerHarness {
  explicit RunnerHarness(Tunables t = AppHarness::fast_tunables()) : scoped(std::move(t)) {
    JobRunner::Hooks hooks;
    // status_line is null at this point and is looked up when the hook runs. The runner has to be
    // made first because StatusLine takes it by reference, so this hook must not run before the
    // constructor ends.
    hooks.set_status = [this](const std::string& message) { status_line->_set_status(message); };
    hooks.initial_load_in_progress = [this] { return initial_lock.load(); };
    hooks.credentials = [] { return ReportCredentials{"id", "secret", "acme"}; };
    runner = std::make_unique<JobRunner>(std::move(hooks));
    status_line = std::make_unique<StatusLine>(&window, *runner);
  }
  // A running job can call the hooks, which use status_line and initial_lock, so jobs finish
  // before either is destroyed.
  ~RunnerHarness() {
    run_until([this] { return !runner->_running(); });
    drain_events();
  }

  std::string status() {
    drain_events();
    return status_line->var_status();
  }

  ScopedTunables scoped;
  std::atomic<bool> initial_lock{false};
  // Members are initialised in declaration order, so this must stay above window.
  QApplication& application = qt_app();  // before the first widget
  QWidget window;
  std::unique_ptr<JobRunner> runner;
  // Being declared after runner and window, it is destroyed before both of the objects it was
  // built on.
  std::unique_ptr<StatusLine> status_line;
};

}  // namespace corvane::testing
