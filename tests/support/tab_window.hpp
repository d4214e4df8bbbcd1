#pragma once
// A window around a tab, for the tab's own tests, with the window itself
// hidden behind what a tab test needs of it. Real widgets (offscreen), the
// real job runner, error handling, export manager and chart layer; the tab
// reaches it through its TabContext as in the program.
//
//   TabWindow w({.credentials = creds()});
//   w.sign_in();
//   auto* tab = w.tab<LeasingFeature>("Leasing");
//
// Runs the event loop of support/qt_events.hpp; interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tab.hpp"
#include "config/tunables.hpp"
#include "core/auto_run.hpp"
#include "core/secure_store.hpp"
#include "services/reports.hpp"
#include "support/dialog_log.hpp"

namespace corvane {
class Dialogs;
class SignInPage;
class TabContext;
}

class QWidget;

namespace corvane::testing {

class TabWindow {
 public:
  struct Options {
    // What the sign-in page hands out as the session's credentials.
    ReportCredentials credentials{};
    // The tabs of the main notebook (the program's when empty).
    TabFactory tabs{};
    // The tunables in force while the window lives (fast_tunables() when
    // absent).
    std::optional<Tunables> tunables{};
    // The real sign-in page (and keychain) in place of a fake one, signed in
    // through sign_in_through_page; no automatic run follows sign-in.
    bool real_sign_in_page = false;
    // The fake sign-in page's backend base URL.
    std::optional<std::string> backend_base{};
    // The real sign-in page's keychain (the system's when empty).
    KeychainBackendProvider keychain{};
    // The window's boxes (the recording log of dialogs() when empty).
    std::function<std::unique_ptr<Dialogs>()> dialogs{};
  };

  TabWindow();
  explicit TabWindow(Options options);
  ~TabWindow();
  TabWindow(const TabWindow&) = delete;
  TabWindow& operator=(const TabWindow&) = delete;

  // The tunables in force, with the window's own waits cut to a few
  // milliseconds (debounces, resize batches, the pause between jobs).
  static Tunables fast_tunables();

  // The window as its tabs see it.
  TabContext& context();

  // ---- Page flow ----------------------------------------------------------
  // Shows the window at its sign-in page.
  void show();
  // Shows the window, opens the main notebook and builds every tab, as a
  // sign-in does (the fake sign-in page).
  void sign_in();
  // Signs in through the real sign-in page as a user types it; true once
  // the main notebook is open and its tabs are built.
  bool sign_in_through_page(const std::string& subdomain, const std::string& client_id,
                            const std::string& client_secret, bool remember);
  bool main_page_open() const;
  // The sign-in page is shown again and the main notebook is gone.
  bool back_at_sign_in() const;
  // Signs out as the Contact tab's button does (the events it posts are
  // left to the caller).
  void sign_out(bool forget_stored = true);
  // The sign-in page (null when it is of another class, or startup failed).
  template <class T>
  T* sign_in_page() const {
    return dynamic_cast<T*>(sign_in_page_base());
  }
  // The sign-in page could not be made: the window only said why.
  bool startup_failed() const;
  // The exit status the window asked for, if any.
  std::optional<int> exit_code() const;
  bool status_bar_visible() const;
  // The main notebook's tab texts in order (none while it is not built),
  // and whether it is shown.
  std::vector<std::string> tab_titles() const;
  bool notebook_visible() const;
  // A tab's page in the main notebook (null when there is none).
  QWidget* tab_page(const std::string& title) const;
  // The widget of the window that has the keyboard focus.
  QWidget* focus_widget() const;
  // A tab of the main notebook (null when there is none by that title).
  template <class T>
  T* tab(const std::string& title) const {
    return dynamic_cast<T*>(tab_named(title));
  }
  // Brings a tab of the main notebook to the front.
  void show_tab(const std::string& title);
  void resize(int width, int height);

  // ---- Jobs and status ----------------------------------------------------
  // Starts a job now, past the initial-load lock, as the automatic run
  // does; false when it could not start.
  bool start_job(JobTarget target);
  bool job_running() const;
  // Runs the event loop until no job runs; false when the cap passed.
  bool wait_for_jobs(int cap_ms = 30000);
  // The status line, once what was posted to it is shown.
  std::string status();

  // ---- The automatic run (the fake sign-in page's window) -----------------
  // Whether the initial automatic run holds the lock on manual refreshes.
  void set_initial_load(bool holds);
  int auto_run_pauses() const;
  std::vector<std::optional<int>> auto_run_retries() const;

  // ---- Dialogs and error reports ------------------------------------------
  DialogLog& dialogs();
  // The error reports posted to the service backend, "path body", once
  // every report started has been posted.
  std::vector<std::string> error_reports();

 private:
  Tab* tab_named(const std::string& title) const;
  SignInPage* sign_in_page_base() const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The automatic run of some tabs without a window shown, as a headless
// export runs it, for the tabs' tests: a real automatic-run controller
// running every stage in order.
class PlanRun {
 public:
  // dialogs: where boxes go (default: recorded as the run's failures).
  PlanRun(const ReportCredentials& credentials, const TabFactory& tabs, std::shared_ptr<DialogLog> dialogs = {});
  ~PlanRun();
  PlanRun(const PlanRun&) = delete;
  PlanRun& operator=(const PlanRun&) = delete;

  // Runs the event loop until the automatic run has ended; true when no
  // stage failed.
  bool run_plan();
  std::vector<std::string> failures() const;

  TabContext& context();
  template <class T>
  T* tab(const std::string& title) const {
    return dynamic_cast<T*>(tab_named(title));
  }

 private:
  Tab* tab_named(const std::string& title) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
