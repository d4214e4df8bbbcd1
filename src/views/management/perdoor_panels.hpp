#pragma once
// The Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses sub-tabs of the
// Management Office tab: two period panels each (the current year, and the
// current year with the four before it), their shared View, Filter and
// threshold settings, the property, owner and GL selectors, and the two
// automatic-run stages that load their data.
//
// Threads: the runs execute on the worker thread against a snapshot of the
// selections and settings taken on the interface thread (published after
// every change); a run computes the whole period view and applies it with
// one post. What lands is shown with the settings of that moment: a view
// drawn with others is drawn again, data processed for other GL codes or a
// narrower property selection is processed again from the kept inputs.
// Everything else is interface thread only.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/management/mgmt_settings.hpp"
#include "analytics/management/selectors.hpp"
#include "app/tab.hpp"
#include "app/view_page.hpp"
#include "core/latest_result.hpp"
#include "services/cancel.hpp"
#include "tabdata/management_data.hpp"
#include "views/management/gl_selector.hpp"
#include "views/shared/notebook_tab.hpp"
#include "views/shared/property_selector.hpp"

namespace corvane {

class TabContext;

enum class MgmtSubTab { Noi = 0, Income = 1, Expense = 2 };

class PerDoorMgmtPanels {
 public:
  explicit PerDoorMgmtPanels(TabContext& app);
  ~PerDoorMgmtPanels();
  PerDoorMgmtPanels(const PerDoorMgmtPanels&) = delete;
  PerDoorMgmtPanels& operator=(const PerDoorMgmtPanels&) = delete;

  // The sub-tab of each of the three pages; the NOI one carries the stages,
  // caches and export targets of all three.
  std::unique_ptr<SubTab> make_subtab(MgmtSubTab which);

  void build(MgmtSubTab which, QWidget* page);
  // Drops the kept data and empties the property and owner selections (a
  // new session never filters with the IDs of the last one). The panels keep
  // showing what they show.
  void reset_caches();
  void handle_resize();
  std::vector<AutoRunStage> auto_run_stages();
  std::vector<ViewExportTarget> export_targets() const;

  // Run operations (worker thread).
  void run_perdoor_mgmt(const CancelFlagPtr& cancel);
  void run_perdoor_mgmt5(const CancelFlagPtr& cancel);

  // ---- What the controls do (interface thread) ------------------------------
  // A sub-tab's "Time:" choice: shows its panel of that period, carries the
  // remembered view (and, on the NOI sub-tab, filter) over, and redraws.
  void set_period(MgmtSubTab which, std::string_view period_text);
  void choose_view(MgmtPeriodKey period, std::string_view value);
  void choose_filter(MgmtPeriodKey period, std::string_view value);
  void set_threshold_text(std::string_view text);
  // After the GL models changed: recompute both periods from the kept inputs.
  // With background_gl_properties properties or more the recompute runs off
  // the interface thread and one post shows it; a later change supersedes
  // one still under way. A run that lands with data processed for other GL
  // codes is recomputed the same way.
  void gl_selection_changed();
  bool gl_recompute_pending() const { return gl_recomputes_.pending(); }
  // A background recompute (also one superseded) is still computing.
  bool gl_recompute_busy() const { return gl_recomputes_.busy(); }
  static constexpr int kBackgroundGlProperties = 500;
  int background_gl_properties = kBackgroundGlProperties;
  void property_selection_changed();
  void owner_selection_changed();
  // Redraws a period's three panels from its kept data with the settings
  // shown now.
  void refresh(MgmtPeriodKey period, NoiDraw draw = NoiDraw::Refresh);
  // "Loading..." centred over a period's NOI table, above it, or hidden.
  void set_tree_loading(MgmtPeriodKey period, bool on);
  // The overlay of a period's NOI table (null before build).
  QLabel* loading_label(MgmtPeriodKey period) const {
    return loading_labels_[period == MgmtPeriodKey::Single ? 0 : 1].data();
  }

  TabContext& app;
  PerDoorMgmtStore store;
  PropertySelectorModel property_model;
  OwnerSelectorModel owner_model;
  GlSelectionModel income_gls;
  GlSelectionModel expense_gls;
  MgmtSharedSettings shared;
  std::string threshold_text = "2000.0";
  std::array<std::string, 3> period_texts;  // "Time:" of NOI, Income, Expenses
  // Years of the data on display (export file names); any thread.
  std::atomic<int> var_year_perdoor_mgmt{0}, var_year_perdoor_mgmt5{0};

  // The six panels: per sub-tab the single-year and the five-year panel.
  ViewPage page_noi, page_noi5, page_income, page_income5, page_expense, page_expense5;
  ChecklistSelector property_selector;
  ChecklistSelector owner_selector;
  GlSelector income_selector;
  GlSelector expense_selector;

  ViewPage& page(MgmtSubTab which, MgmtPeriodKey period);
  // The panel frame of a sub-tab and period (null before build).
  QWidget* panel_frame(MgmtSubTab which, MgmtPeriodKey period) const;

 private:
  struct PanelControls {
    MgmtSubTab which;
    MgmtPeriodKey period;
    QPointer<QComboBox> time, view, filter;
    QPointer<QLineEdit> threshold;
  };

  void build_panel(MgmtSubTab which, MgmtPeriodKey period, QWidget* frame);
  void run(MgmtPeriodKey period, const CancelFlagPtr& cancel);
  // These take their results by value: the table rows (20,000 on a large
  // portfolio) move into the tables instead of being copied.
  void apply_outcome(MgmtRunOutcome outcome);
  void apply_recomputed(std::array<std::optional<MgmtRunOutcome>, 2> outs, bool gl_change);
  // A processed period's view: the one drawn off the interface thread when
  // it was drawn with the settings shown now, else drawn again.
  void show_processed(MgmtPeriodKey period, std::optional<MgmtPeriodView> view, const MgmtViewSettings& drawn_with,
                      NoiDraw draw);
  void apply_view(MgmtPeriodView view);
  // Whether a period's processed data holds every property ticked now (it
  // was processed for a narrower selection otherwise).
  bool covers_selection(MgmtPeriodKey period) const;
  // Recomputes the periods from their kept inputs with the current GL codes
  // and property filter; one under way is superseded, its periods taken
  // over. `gl_change`: when none could be recomputed, say so.
  void recompute_kept(std::array<bool, 2> periods, bool gl_change);
  void show_noi(MgmtPeriodKey period, NoiPanelView noi);
  void threshold_changed();
  void forget_captures();
  void sync_controls();
  void update_selector_buttons();
  // Takes the selections and settings into the snapshot runs read.
  void publish_inputs();
  MgmtRunInputs published_inputs() const;
  MgmtRunInputs current_inputs() const;
  MgmtViewSettings settings_for(MgmtPeriodKey period) const;

  std::vector<PanelControls> controls_;
  std::array<std::array<QPointer<QWidget>, 2>, 3> frames_;
  std::array<QPointer<QLabel>, 2> loading_labels_;
  std::uint64_t selection_version_ = 0;
  mutable std::mutex inputs_mutex_;
  MgmtRunInputs published_;

  // The periods of the background recompute under way, and whether a GL
  // change asked for it.
  std::array<bool, 2> recompute_periods_{};
  bool recompute_gl_change_ = false;
  // GL recomputes in the background: the latest change wins. Last member:
  // its destructor waits for recomputes that still read the store.
  LatestResult gl_recomputes_;
};

}  // namespace corvane
