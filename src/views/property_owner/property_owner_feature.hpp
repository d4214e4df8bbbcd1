#pragma once
// The "Property Owner" tab: NOI per door for the current year, from the
// income and expense registers per unit of the unit directory, with the
// view filters, sorts and property selector, a bar chart and a table.
//
// The run (stage "Per Door NOI") computes the per-door frame and the whole
// view on the worker thread, from a snapshot of the view settings and the
// property selection, and hands both over in one post. View, sort and
// selection changes redraw from the held frame on the interface thread.
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/selectors.hpp"
#include "analytics/property_owner.hpp"
#include "app/view_page.hpp"
#include "core/latest_result.hpp"
#include "services/cancel.hpp"
#include "views/shared/notebook_tab.hpp"
#include "views/shared/property_selector.hpp"

namespace corvane {

class TabContext;

// The view of a per-door view model: table rows and the bar chart with its
// hover read-out.
ViewContent perdoor_view_content(PerDoorNoiView view);

// One page, "Net Operating Income", in the tab's inner notebook.
class PropertyOwnerFeature final : public NotebookTab {
 public:
  explicit PropertyOwnerFeature(TabContext& app);
  ~PropertyOwnerFeature() override;

  void reset_caches() override;

  // The run operation (worker thread).
  void run_perdoor_noi(const CancelFlagPtr& cancel);

  // Interface thread.
  void _update_noi_period_visibility();
  void _toggle_perdoor_view();
  void _update_perdoor_sort_state();
  void _refresh_perdoor_noi();
  void _property_selection_changed();
  void _reprocess_property_selection();
  void _set_all_property_vars(bool value);
  PropertySelectionState _current_property_selection_state() const;
  void _update_all_property_button_texts();
  // Table mode: the view shows its table.
  bool table_mode() const;
  // True while a view, sort or selection change is computed in the
  // background (held data of background_view_doors doors or more).
  bool view_pending() const { return views_.pending(); }
  // Held data with this many doors or more is turned into a view off the
  // interface thread; the result is shown by one post, and a later change
  // supersedes one still under way.
  static constexpr std::size_t kBackgroundViewDoors = 5000;
  std::size_t background_view_doors = kBackgroundViewDoors;

  QPointer<QWidget> _noi_period_container, tab_noi_single;
  QPointer<QComboBox> cbo_owner_noi_period, cbo_perdoor_view, cbo_perdoor_sort;
  QPointer<QLabel> lbl_perdoor_sort;
  QPointer<QPushButton> btn_perdoor_view;
  // The selector's buttons (one per page build).
  const std::vector<QPointer<QPushButton>>& property_selector_buttons() const { return property_popup.buttons(); }

  std::string var_owner_noi_period = kOwnerNoiPeriod;
  std::string var_perdoor_view = kOwnerDefaultView;
  std::string var_perdoor_sort = kOwnerDefaultSort;
  // The selected property ids as text ("12, 7"); empty when all or none.
  std::string var_property_ids;
  PropertySelectorModel property_selector;
  // The pop-up check list over property_selector, shared with the
  // Management Office selectors.
  PropertySelector property_popup;

  // The last run's per-door frame and its year; absent until a run
  // completes, and again after a failed or cancelled one. Shared with a
  // view computed in the background.
  std::shared_ptr<const ReportFrame> _perdoor_noi_raw;
  std::optional<int> _perdoor_noi_year;

  ViewPage page_perdoor;

 private:
  class NoiPage;
  // Builds the "Net Operating Income" page.
  void build_noi_page(QWidget* page);

  // What a run computes its view with, published by the interface thread
  // after every change and read by the worker.
  struct Snapshot {
    std::string view;
    std::string sort;
    bool table_mode = false;
    PropertySelectorModel selection;
    std::uint64_t generation = 0;
  };
  Snapshot snapshot() const;
  void publish_settings();
  void forget_held_data();
  // After a failed run: nothing held, an empty table and the blank chart.
  void show_failed_run();

  mutable std::mutex settings_mutex_;
  Snapshot settings_;
  std::uint64_t generation_ = 0;
  // The year in the Export file names: the held data's, else this year's.
  std::atomic<int> file_year_{0};
  // Views made in the background: the latest request wins. Last member:
  // its destructor waits for views still being made from the held data.
  LatestResult views_;
};

}  // namespace corvane
