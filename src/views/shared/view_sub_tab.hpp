#pragma once
// A sub-tab of one view that one automatic-run stage fills: its page, the
// view's resize, stage and export duties, and the opening of its runs.
#include <functional>
#include <string>
#include <vector>

#include "app/view_page.hpp"
#include "services/cancel.hpp"
#include "services/reports.hpp"
#include "views/shared/notebook_tab.hpp"

namespace corvane {

class ViewSubTab : public SubTab {
 public:
  // The notebook page is named as the view.
  std::string title() const override { return page.options().title; }
  void handle_resize() override { page.request_resize(); }
  // The view's stage (named in its options), run by run().
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override { return {page.export_target()}; }

  TabContext& app;
  ViewPage page;

 protected:
  // `which` names the view's failures (dialog titles, error reports).
  ViewSubTab(TabContext& app, ViewPage::Options options, std::string which);

  // The stage's run operation (worker thread).
  virtual void run(const CancelFlagPtr& cancel) = 0;
  // The opening of a run: body with the report credentials (with `steps`,
  // the stage's progress at 0 of them first). Every failure goes to the
  // window under the view's name, with this view.
  void run_view(const std::function<void(const ReportCredentials&)>& body);
  void run_view(double steps, const std::function<void(const ReportCredentials&)>& body);

 private:
  std::string which_;
};

}  // namespace corvane
