#pragma once
// Whole view models of the Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses
// panels of one period: the NOI panel (table rows by property or owner, bar
// chart, statuses) and the two GL summary panels, computed from the period's
// processed data, the view and filter settings and the selections. A run
// computes them on the worker thread; the tab applies them in one go.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/chart_data.hpp"
#include "analytics/management/perdoor_engine.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "analytics/management/perdoor_plan.hpp"
#include "analytics/management/perdoor_results.hpp"
#include "services/records.hpp"

namespace corvane {

enum class MgmtPeriodKey { Single, FiveYear };

inline constexpr std::string_view kPeriodCurrentYear = "Current Year";
inline constexpr std::string_view kPeriodFiveYears = "Current Year + Previous 4 Years";
// The period a sub-tab's "Time:" text stands for; anything unknown is the
// current year.
MgmtPeriodKey mgmt_period_of(std::string_view period_text);

// One period's processed data (the processed cache).
struct PerDoorMgmtProcessed {
  PerDoorMgmtResult result;
  std::optional<YearsPair> years;  // five-year data only

  const PerDoorMgmtContext& context() const { return result.context; }
  std::string label() const { return perdoor_mgmt_period_label(result.context.year, years); }
};

// The GL summaries of all properties kept from a processing, shown while the
// processed data is gone (a single-year run in progress).
struct MgmtGlSummaryEntry {
  std::string label;
  ReportFrame income;
  ReportFrame expense;
};

// What the panels of one period read from the controls.
struct MgmtViewSettings {
  std::string view = "By Property";
  std::string filter = "All";
  double threshold = 2000.0;
  PropertySelectionState properties{0, 0, {}, {}, {}, true};
  OwnerSelectionState owners{};

  bool operator==(const MgmtViewSettings&) const = default;
};

// How the NOI panel is drawn.
enum class NoiDraw { Refresh, Processing, ProcessingQuiet };

struct NoiPanelView {
  enum class Mode { Empty, Property, Owner };
  Mode mode = Mode::Empty;
  std::string title;
  std::vector<MgmtTreeRow> property_rows;      // Mode::Property
  std::vector<OwnerTreeEntry> owner_rows;      // Mode::Owner
  ReportFrame values;                          // the table's values (analytics/table_values.hpp)
  std::vector<ReportFrame> child_values;       // Mode::Owner: per owner, its property rows' values
  BarChart chart;
  std::vector<std::string> statuses;           // in the order they are set
  ViewHeadline headline;                       // perdoor_mgmt_noi_headline of the rows shown
};

struct GlPanelView {
  std::string title;
  std::string period_label = "—";
  std::vector<MgmtTreeRow> rows;  // account, amount, share
  bool has_summary = false;       // a summary was given, with rows or none
  ReportFrame values;             // the rows' values
  BarChart chart;
  double total = kNaN;            // of every account's amount; NaN without a summary
  ViewHeadline headline;          // perdoor_mgmt_gl_headline (build_gl_panel)
};

// The property capture a period's NOI view leaves behind for its GL panels:
// absent (no restriction yet), empty (nothing), or the properties.
using MgmtCapture = std::optional<ReportFrame>;

struct MgmtPeriodView {
  MgmtPeriodKey key = MgmtPeriodKey::Single;
  std::optional<NoiPanelView> noi;  // absent: the NOI panel keeps its drawing
  GlPanelView income;
  GlPanelView expense;
  MgmtCapture capture;              // to keep as the period's last-filtered capture
};

// "Mgmt NOI per Door - {year}" (refresh) or "Per Door Mgmt NOI - {year}"
// (processing), with "{start}-{end}" for five years.
std::string perdoor_mgmt_noi_title(const PerDoorMgmtProcessed& processed, bool processing);
// The NOI panel title before any data: today's year, or max(2000, Y - 4)-Y.
std::string perdoor_mgmt_blank_noi_title(MgmtPeriodKey key, int this_year);
// The GL panel titles before any data ("Mgmt Income by GL - 2026", "Mgmt
// Income by GL (5-Year) - 2022-2026", ...).
std::string perdoor_mgmt_gl_prefix(MgmtPeriodKey key, MgmtGlSide side);
std::string perdoor_mgmt_blank_gl_title(MgmtPeriodKey key, MgmtGlSide side, int this_year);

// "Management NOI per door per month, {period}": the NOI of the rows over
// their doors (the sums of noi and property_units, a property_id counted
// once however many owner rows it has), as currency; "No data yet" without
// doors.
ViewHeadline perdoor_mgmt_noi_headline(const ReportFrame& rows, std::string_view period_label);
// "Management income per month, {period}" (or expenses): the total as
// currency; "No data yet" for NaN. Both leave ", {period}" out while the
// period is unknown (empty or "—").
ViewHeadline perdoor_mgmt_gl_headline(MgmtGlSide side, std::string_view period_label, double total);

// The NOI panel and its capture from the processed data. Without processed
// data the NOI panel is left alone and the capture kept.
struct NoiOutcome {
  std::optional<NoiPanelView> view;
  MgmtCapture capture;
};
NoiOutcome build_noi_panel(MgmtPeriodKey key, const PerDoorMgmtProcessed* processed, const MgmtViewSettings& settings,
                           const MgmtCapture& last_capture, NoiDraw draw = NoiDraw::Refresh);

// One GL panel. `capture` is the period's last-filtered capture; when it has
// no rows the properties come from the selections and the NOI filter, and
// the capture used is written back.
GlPanelView build_gl_panel(MgmtPeriodKey key, MgmtGlSide side, const PerDoorMgmtProcessed* processed,
                           const MgmtGlSummaryEntry* kept_summary, const MgmtViewSettings& settings,
                           MgmtCapture& capture);

// The NOI panel followed by the period's income and expense panels.
MgmtPeriodView build_mgmt_period_view(MgmtPeriodKey key, const PerDoorMgmtProcessed* processed,
                                      const MgmtGlSummaryEntry* kept_summary, const MgmtViewSettings& settings,
                                      const MgmtCapture& last_capture, NoiDraw draw = NoiDraw::Refresh);

// The GL panel's chart and rows for a summary frame (absent: empty).
GlPanelView perdoor_mgmt_gl_panel_view(const std::optional<ReportFrame>& summary, std::string title, bool ascending);

// The charts of the NOI panel.
BarChart perdoor_mgmt_property_chart(const ReportFrame& chart_rows, const std::string& title);
BarChart perdoor_mgmt_owner_chart(const ReportFrame& owner_summary, const std::string& title);

}  // namespace corvane
