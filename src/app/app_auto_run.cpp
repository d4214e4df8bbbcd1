// The window's side of the automatic run: the plan made of the tabs' stages,
// and the cross-instance queue turn of the window's session.
#include "app/app.hpp"
#include "app/ignore_failure.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "core/subdomain_queue.hpp"

namespace corvane {

namespace {

// Wait between two checks of _tabs_pending() while a quiet job is held back.
constexpr int kTabsBuiltPollMs = 5;

// Passes the automatic run's calls on to the pages, runner, status line and sign-in page of one
// App. It keeps only a reference, so the App must outlive it.
class AppAutoRunHost final : public AutoRunHost {
 public:
  explicit AppAutoRunHost(App& app) : app_(app) {}
  std::vector<AutoRunStage> auto_run_plan() override { return app_.auto_run_plan(); }
  void start_auto_run_job(JobTarget target) override {
    app_.pages()._ensure_tabs_built();  // the stage fills widgets of a tab not shown yet
    app_.runner()._cancel_and_start(std::move(target), true);
  }
  void start_auto_run_stage(const std::string& name, int completed, int total,
                            const StageRequestEstimate& estimate) override {
    app_.status_line()._start_auto_run_stage(name, completed, total, estimate);
  }
  void auto_run_requests_expected(int count) override { app_.status_line().auto_run_requests_expected(count); }
  void auto_run_request_answered() override { app_.status_line().auto_run_request_answered(); }
  void auto_run_extra_wait_passed() override { app_.status_line().auto_run_extra_wait_passed(); }
  void set_auto_run_progress(int completed, int total) override {
    app_.status_line()._set_auto_run_progress(completed, total);
  }
  void set_status(const std::string& message, bool force) override { app_.status_line()._set_status(message, force); }
  void start_update_check() override {
    if (app_.login() != nullptr) app_.login()->_start_update_check();
  }
  // Gives nothing when there is no sign-in page, when keeping reports is off, or when no place is
  // available. The place is settled first, so credentials are asked for only when there is
  // somewhere to keep reports.
  std::optional<KeptReportsChoice> kept_reports() override {
    SignInPage* login = app_.login();
    if (login == nullptr || !login->keep_reports()) return std::nullopt;
    std::optional<KeptReportsPlace> place = kept_reports_place();
    if (!place) return std::nullopt;
    try {
      // Braced members are initialised left to right: place is already moved from if
      // get_credentials() throws, so the handler must not use it.
      return KeptReportsChoice{std::move(*place), login->get_credentials()};
    } catch (const std::exception&) {
      return std::nullopt;  // no complete credentials: nothing to keep
    }
  }
  // After sign-in the tabs are built one part per turn; the drawing job
  // starts once they are, so that no single turn builds them all.
  void start_quiet_auto_run_job(JobTarget target) override {
    if (app_.pages()._tabs_pending()) {
      // Each round hands the target on to the next callback, which is why the lambda is mutable.
      // The callback also holds this, so the host has to be alive when it fires.
      app_.runner()._after(kTabsBuiltPollMs, [this, target = std::move(target)]() mutable {
        start_quiet_auto_run_job(std::move(target));
      });
      return;
    }
    start_auto_run_job(JobRunner::quietly(std::move(target)));
  }
  void forget_fetched_reports() override {
    // Wrapped tab by tab rather than around the loop, so that one tab's failure does not keep
    // later tabs from forgetting their reports.
    for (const auto& t : app_.tabs()) ignore_failure([&] { t->forget_fetched_reports(); });
  }
  void set_auto_run_caption(const std::string& caption) override { app_.status_line().set_auto_run_caption(caption); }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<AutoRunHost> make_app_auto_run_host(App& app) { return std::make_unique<AppAutoRunHost>(app); }

// The session holds callbacks instead of values, so each use reads what the sign-in page has at
// that moment. They dereference login() directly: the page must exist whenever one is called, and
// the App must outlive the coordinator.
std::unique_ptr<SubdomainQueueCoordinator> make_app_queue_coordinator(App& app) {
  QueueSession session;
  session.active_subdomain = [&app] { return app.login()->get_active_subdomain(); };
  session.backend_base = [&app] { return app.login()->get_backend_base(); };
  session.machine_id = [&app] { return app.login()->get_machine_id(); };
  session.backend_token = [&app] { return app.login()->get_backend_token(); };
  session.set_status = [&app](const std::string& message) { app.status_line()._set_status(message); };
  return std::make_unique<SubdomainQueueCoordinator>(std::move(session));
}

// Collects the stages in tab order, then lets order_auto_run_stages settle the final order. Tabs
// giving 2, 0 and 3 stages pass five on to it.
std::vector<AutoRunStage> App::auto_run_plan() {
  std::vector<AutoRunStage> stages;
  for (const auto& t : tabs_) {
    std::vector<AutoRunStage> more = t->auto_run_stages();
    stages.insert(stages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return order_auto_run_stages(std::move(stages));
}

}  // namespace corvane
