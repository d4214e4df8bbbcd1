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

// A sub-tab whose page shows one view: the page's text, the view's resize
// and export target, and the view's stage (named in its options), run by
// `run`; none without it.
class PageSubTab : public SubTab {
 public:
  std::string title() const override { return title_; }
  void handle_resize() override { view_.request_resize(); }
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override { return {view_.export_target()}; }

 protected:
  // `view` may be a member still to be made: it is used after construction only.
  PageSubTab(ViewPage& view, std::string title, std::function<void(const CancelFlagPtr&)> run = {});

 private:
  ViewPage& view_;
  std::string title_;
  std::function<void(const CancelFlagPtr&)> run_;
};

// A sub-tab that holds its view, named as the view.
class ViewSubTab : public PageSubTab {
 public:
  TabContext& app;
  ViewPage page;

 protected:
  // `which` names the view's failures (dialog titles, error reports).
  ViewSubTab(TabContext& app, ViewPage::Options options, std::string which);

  // The run operation of the view's stage (worker thread).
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
