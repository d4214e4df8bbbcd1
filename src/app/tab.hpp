#pragma once
// The tab interface: everything the window knows of a tab of the main
// notebook.
//
// main() hands App a factory (src/views/tabs.cpp) that makes the tabs in
// notebook order. The window
// * builds a tab's widgets into its notebook frame when the tab is first
//   needed (shown, or about to be filled by the automatic run), once per
//   sign-in: build(parent);
// * empties its caches when the main page opens and at sign-out:
//   reset_caches(); and drops the report data it keeps once the views were
//   drawn from kept reports: forget_fetched_reports();
// * tells it when the window's size has settled: handle_resize();
// * puts its stages into the automatic run, ordered by their names'
//   rows in kAutoRunStages: auto_run_stages();
// * writes its views in a headless export: export_targets().
//
// A tab reaches the window only through the TabContext it was made with,
// and shows each of its views through a ViewPage (app/view_page.hpp).
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/chart_data.hpp"
#include "core/auto_run.hpp"
#include "core/workbook.hpp"

class QWidget;

namespace corvane {

class TabContext;
class TreeTable;
class ChartCanvas;

// A table as a printed report shows it: headings and the cell texts of each
// row, in column order.
struct PrintedTable {
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> rows;
};

// One view as an export writes it: its table as CSV and its chart as PNG,
// under the names its Export button suggests now.
struct ViewExportTarget {
  std::string key;    // the view key it is registered under
  std::string title;  // what a reader calls it, e.g. "Weekly Occupancy"
  std::optional<StageId> stage;  // the automatic-run stage that fills it
  QPointer<TreeTable> tree;
  QPointer<ChartCanvas> canvas;  // the figure is canvas->figure(); null once the page is gone
  std::string csv_name;
  std::string png_name;
  // The table on paper where it differs from the window's (one row per
  // property where the window lists every door); absent, or answering
  // nothing: the window's table. Interface thread.
  std::function<std::optional<PrintedTable>()> paper_table;
  // The view's headline figure for a report's summary; absent before the
  // view has been filled.
  std::optional<ViewHeadline> headline;
  // The view's table as typed cells with its chart, for spreadsheet
  // workbooks; empty until the view shows a result. It holds its own copy
  // of what it reads, so it may be called on any thread.
  std::function<WorkbookTable()> workbook;
};

class Tab {
 public:
  virtual ~Tab() = default;

  // Text of the notebook tab.
  virtual std::string title() const = 0;
  // Builds the tab's widgets into parent, a frame with a vertical box
  // layout. Called again for every new main page (after a sign-out).
  virtual void build(QWidget* parent) = 0;
  // A tab with many pages may build only the page in front in build() and
  // the rest here, one part per call: true when it built a part, false when
  // nothing was left. The window calls it once per event-loop turn after
  // signing in, and until it answers false before a stage runs.
  virtual bool build_next_part() { return false; }
  // Drops the data kept between runs.
  virtual void reset_caches() = 0;
  // Drops the report data kept for later runs and nothing else: the views
  // go on showing what they show, and the next run asks for the reports
  // again (called once the views were drawn from kept reports).
  virtual void forget_fetched_reports() {}
  // The window's size has settled: redraw or resize charts.
  virtual void handle_resize() {}
  // The stages this tab adds to the automatic run, the stages of
  // kAutoRunStages it owns. Their targets run on the worker thread; the window
  // builds every tab before it starts a stage.
  virtual std::vector<AutoRunStage> auto_run_stages() { return {}; }
  // The views a headless export writes, in the order they are written.
  virtual std::vector<ViewExportTarget> export_targets() const { return {}; }
};

using TabList = std::vector<std::unique_ptr<Tab>>;
// Makes the tabs of the main notebook, in notebook order.
using TabFactory = std::function<TabList(TabContext&)>;

}  // namespace corvane
