#pragma once
// One view of a tab: a control row, a table and a chart that the
// "Table View"/"Graph View" button switches between, and an Export button,
// registered with the export manager under the view key.
//
// Layout inside the page given (a widget whose vertical box layout the
// page creates or appends to): the control rows, then the table frame
// (hidden while the chart shows), then the chart. Controls go into
// controls(): the row's left part; the view toggle and Export sit at its
// right end.
//
// A tab makes its view pages once, with itself, and builds their widgets at
// every build(): a ViewPage lives as long as its tab, so a run may keep a
// pointer to it and name it in handle_failure. Everything else is interface
// thread only. The page holds its widgets through QPointer: once the main
// page is destroyed every operation does nothing until the next build.
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/chart_data.hpp"
#include "app/chart/hover.hpp"
#include "app/tab.hpp"
#include "app/tree_table.hpp"
#include "app/view_sheet.hpp"
#include "core/auto_run_stages.hpp"

namespace corvane {

class ChartAxes;
class ChartCanvas;
class ChartFigure;
class TabContext;

// Draws a chart onto cleared axes and returns the hover entries of what it
// drew (empty: no read-out). Made on the worker from plain data, run on the
// interface thread.
using ChartDrawing = std::function<std::vector<HoverSpec>(ChartAxes& axes)>;

// A line chart of the analytics, with one hover entry per line (the
// points' labels, when present, name the points).
ChartDrawing line_chart_drawing(LineChart chart, HoverFormatter formatter = {});

// The export file names of a view whose CSV and PNG share a stem, chosen
// each time they are asked for: (stem.csv, stem.png).
using ExportFileNames = std::function<std::pair<std::string, std::string>()>;
ExportFileNames csv_png_names(std::function<std::string()> stem);

// What a run shows in one view.
struct ViewContent {
  std::vector<TreeRow> rows;
  // The chart; when empty, the blank chart with blank_title/blank_message
  // (the page's empty text when no message is given: a run's empty chart
  // always says why).
  ChartDrawing chart;
  std::string blank_title;
  std::optional<std::string> blank_message;
  // The view's headline figure (the report's summary); absent: none.
  std::optional<ViewHeadline> headline;
  // The rows' values for the view's spreadsheet sheet: none until the view
  // shows a result (a result without rows has a sheet without rows).
  std::optional<SheetValues> sheet;
};

class ViewPage {
 public:
  struct Options {
    std::string key;                   // view key
    std::string title;                 // what a reader calls the view
    std::optional<StageId> stage;      // the automatic-run stage that fills it
    std::vector<std::string> columns;  // table columns
    std::string blank_title;           // chart title before the first run
    double figure_width_in = 9.0;
    double figure_height_in = 3.6;
    // The file names the Export button suggests now: (CSV, PNG).
    ExportFileNames file_names;
    // What a drawing that leaves the chart empty says in its middle.
    std::string empty_text = "No data to show.";
    // A large view: while its chart is hidden (the table is shown, or
    // another tab is in front), a new drawing waits until it is shown,
    // exported or read.
    bool defer_while_hidden = false;
    // The table on paper, from the table shown (ViewExportTarget::paper_table).
    std::function<std::optional<PrintedTable>(const TreeTable& tree)> paper_table;
    // The kind of value of each table column in the view's spreadsheet
    // sheet, by column name; a column not named holds text.
    std::map<std::string, ValueKind> value_kinds;
  };

  ViewPage(TabContext& context, Options options);
  ViewPage(const ViewPage&) = delete;
  ViewPage& operator=(const ViewPage&) = delete;

  const std::string& key() const { return options_.key; }
  const Options& options() const { return options_; }

  // Builds the widgets into page (interface thread), replacing those of an
  // earlier build, and shows the blank chart.
  void build(QWidget* page);

  // The left part of the control row.
  QHBoxLayout* controls() const { return controls_.data(); }
  // A further row of controls above the first.
  QHBoxLayout* add_control_row();

  TreeTable* tree() const { return tree_.data(); }
  ChartCanvas* canvas() const { return canvas_.data(); }
  // Null once the page is gone. A drawing that waits for the chart to be
  // shown is done first.
  ChartFigure* figure() const;
  QPushButton* toggle_button() const { return toggle_.data(); }
  QPushButton* export_button() const { return export_.data(); }
  bool alive() const { return !canvas_.isNull(); }
  QWidget* page() const { return page_.data(); }

  // Replaces the table's rows, the chart (or blanks it) and the headline.
  void show(const ViewContent& content);
  void show(ViewContent&& content);
  // Rows without values leave the view without a sheet.
  void show_rows(const std::vector<TreeRow>& rows);
  void show_rows(std::vector<TreeRow>&& rows);
  void show_rows(std::vector<TreeRow> rows, SheetValues sheet);
  // A result without rows: the table empties, and the view's sheet holds
  // the headings alone.
  void show_no_rows();
  // The values of the rows the table shows now (rows a view put in the
  // table itself), or none.
  void set_sheet(std::optional<SheetValues> sheet);
  void draw(const ChartDrawing& drawing);
  // Blanks the chart; the headline goes with what was drawn.
  void blank(const std::string& title, const std::optional<std::string>& message = std::nullopt);
  // The headline figure the export target carries.
  void set_headline(std::optional<ViewHeadline> headline) { headline_ = std::move(headline); }
  // Asks the window to fit the chart to its widget again.
  void request_resize();
  // Writes table and chart through the save dialogs (the Export button);
  // they offer the workbook while the table shows rows.
  void export_files();

  ViewExportTarget export_target() const;
  // The view's sheet as a workbook table, made when called (on any thread)
  // from the table's columns and headings as they are now; empty while the
  // view has no sheet.
  WorkbookSource workbook() const;

 private:
  void draw_now(const ChartDrawing& drawing);
  void show_chart(const ViewContent& content);
  TabContext& context_;
  Options options_;
  QPointer<QWidget> page_;
  QPointer<QWidget> control_host_;
  QPointer<QVBoxLayout> rows_layout_;
  QPointer<QHBoxLayout> controls_;
  QPointer<TreeTable> tree_;
  QPointer<ChartCanvas> canvas_;
  QPointer<QPushButton> toggle_;
  QPointer<QPushButton> export_;
  std::optional<ViewHeadline> headline_;
  std::shared_ptr<const SheetValues> sheet_;
};

}  // namespace corvane
