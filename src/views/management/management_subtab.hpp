#pragma once
// One page of the Management Office tab's inner notebook, built and driven
// by ManagementFeature: the same duties as a tab, for one sub-tab.
#include <QWidget>
#include <string>
#include <vector>

#include "app/tab.hpp"

namespace corvane {

class ManagementSubTab {
 public:
  virtual ~ManagementSubTab() = default;
  // Builds the sub-tab's widgets into its page of the inner notebook.
  virtual void build(QWidget* page) = 0;
  virtual void reset_caches() {}
  virtual void forget_fetched_reports() {}
  virtual void handle_resize() {}
  virtual std::vector<AutoRunStage> auto_run_stages() { return {}; }
  virtual std::vector<ViewExportTarget> export_targets() const { return {}; }
};

}  // namespace corvane
