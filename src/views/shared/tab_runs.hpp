#pragma once
// What every tab's run shares: its reports to the window, and its opening
// and failure handling. Worker thread.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/tab_context.hpp"
#include "tabdata/run_hooks.hpp"

namespace corvane {

class ViewPage;

// A run's statuses go to the status line, its steps to the loading
// percentage of the automatic-run stage.
RunHooks run_hooks(TabContext& app);

// Runs body with the report credentials. Every failure, missing credentials
// included, goes to the window under `which` (the view's name in the dialog
// title and the error report), with the view whose table it empties. With
// `steps`, the stage's progress is first set to 0 of them.
void run_guarded(TabContext& app, const std::string& which, ViewPage* view,
                 const std::function<void(const ReportCredentials&)>& body);
void run_guarded(TabContext& app, const std::string& which, ViewPage* view, double steps,
                 const std::function<void(const ReportCredentials&)>& body);

}  // namespace corvane
