// The window's side of the automatic run: the plan made of the tabs' stages,
// and the cross-instance queue turn of the window's session.
#include "app/app.hpp"
#include "app/job_runner.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "core/subdomain_queue.hpp"

namespace corvane {

namespace {

class AppAutoRunHost final : public AutoRunHost {
 public:
  explicit AppAutoRunHost(App& app) : app_(app) {}
  std::vector<AutoRunStage> auto_run_plan() override { return app_.auto_run_plan(); }
  void start_auto_run_job(JobTarget target) override {
    app_.pages()._ensure_tabs_built();  // the stage fills widgets of a tab not shown yet
    app_.runner()._cancel_and_start(std::move(target), true);
  }
  void start_auto_run_stage(const std::string& name, int completed, int total) override {
    app_.status_line()._start_auto_run_stage(name, completed, total);
  }
  void set_auto_run_progress(int completed, int total) override {
    app_.status_line()._set_auto_run_progress(completed, total);
  }
  void set_status(const std::string& message, bool force) override { app_.status_line()._set_status(message, force); }
  void start_update_check() override {
    if (app_.login() != nullptr) app_.login()->_start_update_check();
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<AutoRunHost> make_app_auto_run_host(App& app) { return std::make_unique<AppAutoRunHost>(app); }

std::unique_ptr<SubdomainQueueCoordinator> make_app_queue_coordinator(App& app) {
  QueueSession session;
  session.active_subdomain = [&app] { return app.login()->get_active_subdomain(); };
  session.backend_base = [&app] { return app.login()->get_backend_base(); };
  session.machine_id = [&app] { return app.login()->get_machine_id(); };
  session.backend_token = [&app] { return app.login()->get_backend_token(); };
  session.set_status = [&app](const std::string& message) { app.status_line()._set_status(message); };
  return std::make_unique<SubdomainQueueCoordinator>(std::move(session));
}

std::vector<AutoRunStage> App::auto_run_plan() {
  std::vector<AutoRunStage> stages;
  for (const auto& t : tabs_) {
    std::vector<AutoRunStage> more = t->auto_run_stages();
    stages.insert(stages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return order_auto_run_stages(std::move(stages));
}

}  // namespace corvane
