#pragma once
// The "Collections" page of the Management Office tab: what tenants still
// owe as of the end of last month, as a table and as bars per property,
// narrowed to the properties with the largest balances and sorted on the
// page's choices without a request.
#include <QPointer>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/collections.hpp"
#include "services/cancel.hpp"
#include "views/shared/view_sub_tab.hpp"

class QComboBox;
class QLabel;

namespace corvane {

class TabContext;

class CollectionsPanel final : public ViewSubTab {
 public:
  explicit CollectionsPanel(TabContext& app);

  void build(QWidget* page) override;
  void reset_caches() override;

  // The run operation (worker thread).
  void run_collections(const CancelFlagPtr& cancel);

  // The "Show:" and "Sort by:" choices; read by the worker when a run starts.
  std::string segment_choice() const;
  std::string sort_choice() const;
  // Choose as the combo boxes do (interface thread).
  void choose_segment(const std::string& choice);
  void choose_sort(const std::string& choice);

  // Interface thread: re-draw from the held rows.
  void _on_collections_segment_change();
  void _refresh_collections_table();
  void _refresh_collections_chart();
  // Shows "Sort by:" while the table is shown.
  void update_sort_visibility();
  // "unpaid_2025-05-31" for the last fetch's date (or the default date).
  std::string file_stem() const;

  QPointer<QLabel> lbl_coll_asof;
  QPointer<QComboBox> cbo_coll_segment, cbo_coll_sort;
  QPointer<QWidget> frm_coll_sort;
  const std::string var_coll_visibility = "active";

  // Interface thread only: the rows of the last successful fetch with their
  // amounts read as money, and the date they were asked for.
  ReportFrame _collections_raw;
  std::optional<std::chrono::year_month_day> _collections_as_of;

 private:
  void run(const CancelFlagPtr& cancel) override { run_collections(cancel); }
  struct RunResult {
    std::chrono::year_month_day as_of;
    ReportFrame prepared;
    std::string segment, sort;
    CollectionsView view;
  };
  // These take their view by value: its rows move into the table.
  void apply(RunResult result);
  void show(CollectionsView view);
  // The bars, or the blank chart that says there are none.
  void show_chart(const std::optional<AmountBarChart>& chart);
  // What the blank chart says when there are no unpaid charges.
  std::string no_charges_text() const;
  // The view's headline under the choices and the date shown now.
  ViewHeadline headline_of(const CollectionsView& view) const;
  SheetValues sheet(ReportFrame values, const std::optional<AmountBarChart>& chart) const;
  void show_as_of();
  // The date the table and chart stand for: the last fetch's, or the default.
  std::chrono::year_month_day shown_as_of() const;

  mutable std::mutex choice_mutex_;
  std::string var_coll_segment_ = kCollSegmentAll;
  std::string var_coll_sort_ = kCollSortAmount;
};

}  // namespace corvane
