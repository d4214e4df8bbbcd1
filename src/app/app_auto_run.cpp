// The window's side of the automatic run: the plan of stages and the run
// entry points the stages go through.
#include "app/app.hpp"
#include "views/occupancy/occupancy_feature.hpp"

namespace corvane {

namespace {

class AppAutoRunHost final : public AutoRunHost {
 public:
  explicit AppAutoRunHost(App& app) : app_(app) {}
  std::vector<AutoRunStage> auto_run_plan() override { return app_.auto_run_plan(); }
  void start_auto_run_job(JobTarget target) override {
    app_._ensure_tabs_built();  // the stage fills widgets of a tab not shown yet
    app_._cancel_and_start(std::move(target), true);
  }
  void start_auto_run_stage(const std::string& name, int completed, int total) override {
    app_._start_auto_run_stage(name, completed, total);
  }
  void set_auto_run_progress(int completed, int total) override { app_._set_auto_run_progress(completed, total); }
  void set_status(const std::string& message, bool force) override { app_._set_status(message, force); }
  void start_update_check() override {
    if (app_.login) app_.login->_start_update_check();
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<AutoRunHost> make_app_auto_run_host(App& app) { return std::make_unique<AppAutoRunHost>(app); }

std::vector<AutoRunStage> App::auto_run_plan() {
  // Stages of tabs that are not part of this build yet are left out; the
  // rest keep their places in the fixed order.
  std::vector<AutoRunStage> plan;
  if (occupancy) {
    plan.push_back({"Weekly Occupancy", [this](const CancelFlagPtr& f) { run_weekly(f); }});
    plan.push_back({"5-Year Weekly Occupancy", [this](const CancelFlagPtr& f) { run_weekly5(f); }});
    plan.push_back({"Monthly Occupancy", [this](const CancelFlagPtr& f) { run_monthly(f); }});
    plan.push_back({"5-Year Monthly Occupancy", [this](const CancelFlagPtr& f) { run_5y(f); }});
  }
  return plan;
}

void App::run_monthly(const CancelFlagPtr& cancel) { occupancy->run_monthly(cancel); }
void App::run_weekly(const CancelFlagPtr& cancel) { occupancy->run_weekly(cancel); }
void App::run_weekly5(const CancelFlagPtr& cancel) { occupancy->run_weekly5(cancel); }
void App::run_5y(const CancelFlagPtr& cancel) { occupancy->run_5y(cancel); }
void App::run_monthly_threaded() { occupancy->run_monthly_threaded(); }
void App::run_weekly_threaded() { occupancy->run_weekly_threaded(); }

}  // namespace corvane
