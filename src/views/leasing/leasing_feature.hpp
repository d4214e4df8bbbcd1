#pragma once
// The "Leasing" tab: "Lease Expiration" (the next twelve months' expiring
// leases), "Approval → Move-In" and "Application → Decision" (the year's
// approved and converted applications, one timeline run for both). Each run
// computes its pages' whole view model on the worker thread and applies it
// in one step on the interface thread; the sort choices re-sort the held
// records there.
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/leasing/lease_expiration.hpp"
#include "analytics/leasing/timeline.hpp"
#include "services/cancel.hpp"
#include "tabdata/leasing_data.hpp"
#include "views/shared/view_sub_tab.hpp"

class QComboBox;
class QLabel;

namespace corvane {

class LeasingFeature;

// "Lease Expiration": the expiring leases per month and the months shown.
class LeaseExpirationPage final : public ViewSubTab {
 public:
  explicit LeaseExpirationPage(TabContext& app);

  void build(QWidget* page) override;
  // An empty table and the blank chart of this year.
  void reset_caches() override;

  // The run operation (worker thread).
  void run_lease_summary(const CancelFlagPtr& cancel);

  QPointer<QLabel> lbl_lease_range;
  // The first month of the lease window shown (export names).
  std::atomic<int> var_lease_from_year, var_lease_from_month;

 private:
  void run(const CancelFlagPtr& cancel) override { run_lease_summary(cancel); }
};

// The two timeline pages.
enum class TimelineKind { MoveIn, Decision };

// A timeline page: its view, the year it shows and its sort choice, whose
// controls show only while the table shows.
// Both are filled by the tab's timeline stage.
class TimelinePage final : public PageSubTab {
 public:
  TimelinePage(LeasingFeature& tab, TimelineKind kind);

  void build(QWidget* page) override;
  // An empty table and the blank chart of this year.
  void reset_caches() override;

  // The sort choice; the worker reads it when a run starts.
  std::string sort() const;
  void set_sort(const std::string& choice);
  // This page's table and chart of a timeline run, taken out of its view
  // (worker thread).
  ViewContent take_content(TimelineView& view) const;
  // Shows content made by take_content (interface thread).
  void show(ViewContent content);
  // A run without records: an empty table and the blank chart, and a sheet
  // of the headings alone.
  void show_no_records();
  // Re-fills the table from the tab's held records in the chosen order.
  void refresh_table();
  void update_sort_visibility();

  ViewPage page;
  QPointer<QLabel> lbl_year, lbl_sort;
  QPointer<QComboBox> cbo_sort;

 private:
  LeasingFeature& tab_;
  const TimelineKind kind_;
  mutable std::mutex sort_mutex_;
  std::string var_sort_;
  // The sheet's chart of the records shown, kept for a re-sorted table.
  std::optional<SheetChart> sheet_chart_;

  void show_blank(std::optional<SheetValues> sheet, std::optional<std::string> message);
};

class LeasingFeature final : public NotebookTab {
 public:
  explicit LeasingFeature(TabContext& app);

  void reset_caches() override;
  // "Leasing Timeline" (both timeline pages), then the lease page's stage.
  std::vector<AutoRunStage> auto_run_stages() override;

  // Run operations (worker thread).
  void run_lease_summary(const CancelFlagPtr& cancel) { lease_->run_lease_summary(cancel); }
  void run_timeline(const CancelFlagPtr& cancel);

  // Shows each timeline page's sort controls only while its table shows
  // (interface thread).
  void update_sort_visibility();
  // Re-fill a timeline table from the held records in the chosen order.
  void _refresh_move_table() { move_in_->refresh_table(); }
  void _refresh_conversion_table() { decision_->refresh_table(); }

  LeaseExpirationPage& lease() { return *lease_; }
  TimelinePage& timeline(TimelineKind kind) { return kind == TimelineKind::MoveIn ? *move_in_ : *decision_; }

  // The calendar year when the tab was made (program start); the timeline
  // pages show it for the life of the process.
  const int TIMELINE_YEAR;

  // The records the timeline tables show (interface thread only; a run
  // replaces the whole list and never changes a published one).
  std::shared_ptr<const LeasingRecords> _detail_df;

 private:
  // What a timeline run with records shows, made on the worker, and the
  // sort choices its tables were made in.
  struct TimelineContents {
    std::shared_ptr<const LeasingRecords> records;
    ViewContent move_in, decision;
    std::string move_sort, conv_sort;
  };
  // Shows a run's contents; without records, none (interface thread).
  void apply_timeline(std::optional<TimelineContents> shown);
  // A run without records.
  void clear_timeline();

  LeaseExpirationPage* lease_ = nullptr;
  TimelinePage* move_in_ = nullptr;
  TimelinePage* decision_ = nullptr;
};

}  // namespace corvane
