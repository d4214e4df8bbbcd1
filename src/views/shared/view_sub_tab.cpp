#include "views/shared/view_sub_tab.hpp"

#include "views/shared/tab_runs.hpp"

namespace corvane {

ViewSubTab::ViewSubTab(TabContext& context, ViewPage::Options options, std::string which)
    : app(context), page(context, std::move(options)), which_(std::move(which)) {}

std::vector<AutoRunStage> ViewSubTab::auto_run_stages() {
  return {{*page.options().stage, [this](const CancelFlagPtr& flag) { run(flag); }}};
}

void ViewSubTab::run_view(const std::function<void(const ReportCredentials&)>& body) {
  run_guarded(app, which_, &page, body);
}

void ViewSubTab::run_view(double steps, const std::function<void(const ReportCredentials&)>& body) {
  run_guarded(app, which_, &page, steps, body);
}

}  // namespace corvane
