/*
 * Ties a view page to its run: the page's stage and the run function form one automatic-run stage,
 * and run_view wraps a run's body in run_guarded.
 */
#include "views/shared/view_sub_tab.hpp"

#include "views/shared/tab_runs.hpp"

namespace corvane {

PageSubTab::PageSubTab(ViewPage& view, std::string title, std::function<void(const CancelFlagPtr&)> run)
    : view_(view), title_(std::move(title)), run_(std::move(run)) {}

std::vector<AutoRunStage> PageSubTab::auto_run_stages() {
  if (!run_) return {};
  // The stage option is dereferenced unchecked, so a page with a run must have one set.
  return {{*view_.options().stage, run_}};
}

// The base is initialized first: it takes the title before options is moved into page.
ViewSubTab::ViewSubTab(TabContext& context, ViewPage::Options options, std::string which)
    : PageSubTab(page, options.title, [this](const CancelFlagPtr& flag) { run(flag); }),
      app(context),
      page(context, std::move(options)),
      which_(std::move(which)) {}

void ViewSubTab::run_view(const std::function<void(const ReportCredentials&)>& body) {
  run_guarded(app, which_, &page, body);
}

void ViewSubTab::run_view(double steps, const std::function<void(const ReportCredentials&)>& body) {
  run_guarded(app, which_, &page, steps, body);
}

}  // namespace corvane
