#pragma once
// The "Leasing" tab: "Lease Expiration" (the next twelve months' expiring
// leases), "Approval → Move-In" and "Application → Decision" (the year's
// approved and converted applications). Each run computes its pages' whole
// view model on the worker thread and applies it in one step on the
// interface thread; the sort choices re-sort the held records there.
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/leasing/lease_expiration.hpp"
#include "analytics/leasing/timeline.hpp"
#include "app/tab.hpp"
#include "app/view_page.hpp"
#include "services/cancel.hpp"
#include "tabdata/leasing_data.hpp"

class QComboBox;
class QLabel;
class QTabWidget;

namespace corvane {

class TabContext;

class LeasingFeature final : public Tab {
 public:
  explicit LeasingFeature(TabContext& app);

  std::string title() const override { return "Leasing"; }
  void build(QWidget* parent) override;
  void reset_caches() override;
  void handle_resize() override;
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override;

  // Run operations (worker thread).
  void run_lease_summary(const CancelFlagPtr& cancel);
  void run_timeline(const CancelFlagPtr& cancel);

  // Shows each timeline page's sort controls only while its table shows
  // (interface thread).
  void update_sort_visibility();
  // Re-fill a timeline table from the held records in the chosen order.
  void _refresh_move_table();
  void _refresh_conversion_table();

  // The window, as far as the tab may reach it.
  TabContext& app;
  // The calendar year when the tab was made (program start); the timeline
  // pages show it for the life of the process.
  const int TIMELINE_YEAR;

  QPointer<QTabWidget> nb_leasing;
  QPointer<QWidget> tab_lease, tab_time, tab_conversion;
  QPointer<QLabel> lbl_lease_range, lbl_time_year, lbl_conv_year;
  QPointer<QLabel> lbl_sort_time, lbl_sort_conv;
  QPointer<QComboBox> cbo_sort_time, cbo_sort_conv;

  // The first month of the lease window shown (export names).
  std::atomic<int> var_lease_from_year, var_lease_from_month;

  ViewPage page_lease, page_time, page_conversion;

  // Sort choices; the worker reads them when a run starts.
  std::string time_sort() const;
  std::string conversion_sort() const;
  void set_time_sort(const std::string& choice);
  void set_conversion_sort(const std::string& choice);

  // The records the timeline tables show (interface thread only; a run
  // replaces the whole list and never changes a published one).
  std::shared_ptr<const LeasingRecords> _detail_df;

 private:
  void build_lease_page(QWidget* page);
  void build_timeline_page(QWidget* page, bool move);
  void apply_timeline(const TimelineOutcome& outcome, const std::string& move_sort, const std::string& conv_sort);
  void clear_timeline();
  int current_year() const;

  mutable std::mutex sort_mutex_;
  std::string var_time_sort_ = kSortMoveInDate;
  std::string var_conv_sort_ = kSortDecisionDate;
};

}  // namespace corvane
