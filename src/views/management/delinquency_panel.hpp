#pragma once
// The "Delinquency" page of the Management Office tab: this month's
// delinquency report over the properties of the directory, as a table of
// delinquent tenants and bars of the amount owed per property. Filled by the
// automatic run only; the page starts no request of its own.
#include <QPointer>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/management/delinquency.hpp"
#include "services/cancel.hpp"
#include "tabdata/management_data.hpp"
#include "views/shared/view_sub_tab.hpp"

class QLabel;

namespace corvane {

class TabContext;

class DelinquencyPanel final : public ViewSubTab {
 public:
  explicit DelinquencyPanel(TabContext& app);

  void build(QWidget* page) override;
  void reset_caches() override;

  // The run operation (worker thread).
  void run_delinquency(const CancelFlagPtr& cancel);

  // The range of the last refresh (interface thread).
  const DelinquencyRange& range() const { return range_; }

  QPointer<QLabel> lbl_del_range;
  const std::string var_del_visibility = "active";

 private:
  void run(const CancelFlagPtr& cancel) override { run_delinquency(cancel); }
  // Takes the result by value: its rows move into the table.
  void apply(const DelinquencyRange& range, DelinquencyOutcome result);
  void show_range();

  // Interface thread only.
  DelinquencyRange range_;
};

}  // namespace corvane
