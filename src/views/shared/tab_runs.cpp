/*
 * Connects a run on the worker thread to the window: its statuses and progress go out through
 * hooks, and its exceptions end in handle_failure.
 */
#include "views/shared/tab_runs.hpp"

namespace corvane {

// The hooks hold app by reference, so the context must outlive every copy of them.
RunHooks run_hooks(TabContext& app) {
  RunHooks hooks;
  hooks.set_status = [&app](const std::string& s) { app._set_status(s); };
  hooks.stage_progress = [&app](double done, std::optional<double> total) {
    app.update_auto_run_stage_progress(done, total);
  };
  return hooks;
}

namespace {

void guarded(TabContext& app, const std::string& which, ViewPage* view, std::optional<double> steps,
             const std::function<void(const ReportCredentials&)>& body) {
  try {
    if (steps) app.update_auto_run_stage_progress(0, *steps);
    // The credentials are fetched inside the try, so an exception from _inputs() is reported just
    // like one from the body.
    body(app._inputs());
  } catch (const std::exception& e) {
    app.handle_failure(e, which, view);
  }
}

}  // namespace

void run_guarded(TabContext& app, const std::string& which, ViewPage* view,
                 const std::function<void(const ReportCredentials&)>& body) {
  guarded(app, which, view, std::nullopt, body);
}

void run_guarded(TabContext& app, const std::string& which, ViewPage* view, double steps,
                 const std::function<void(const ReportCredentials&)>& body) {
  guarded(app, which, view, steps, body);
}

}  // namespace corvane
