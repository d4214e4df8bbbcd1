#pragma once
// A view's table as a spreadsheet sheet: what a view hands its page beside
// the rows its table shows (the values of the analytics view model), and
// how the page turns that into a WorkbookTable for the workbook writer.
//
// The values are plain data made on the worker thread with the rows; the
// sheet is made from them when a workbook is written, on any thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/workbook.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// The view's chart as the sheet draws it, by the table's column names. A
// column the table does not have is left out; without its category column
// or any series the sheet has no chart.
struct SheetChart {
  WorkbookChartKind kind = WorkbookChartKind::Line;
  std::string title;
  std::string x_title;
  std::string y_title;
  std::string category;             // category labels, or the x values of a scatter
  std::vector<std::string> series;  // one series each (see WorkbookChart)
  std::optional<std::string> split;
  bool series_per_row = false;
};

// The sheet's chart of a view's chart (anything with a title and axis
// labels), over the table columns named.
template <class Chart>
SheetChart sheet_chart(WorkbookChartKind kind, const Chart& chart, std::string category,
                       std::vector<std::string> series) {
  SheetChart c;
  c.kind = kind;
  c.title = chart.title;
  c.x_title = chart.x_label;
  c.y_title = chart.y_label;
  c.category = std::move(category);
  c.series = std::move(series);
  return c;
}

// What the sheet of a view holds beside the table's rows. Without rows (a
// result that has none) the sheet holds the headings alone, without a chart.
struct SheetValues {
  // The values of the rows the table shows (analytics/table_values.hpp):
  // a column per table column, by name; a row per table row.
  ReportFrame rows;
  // Empty, or one frame per row: the values of the rows under it.
  std::vector<ReportFrame> children;
  std::optional<SheetChart> chart;
};

// The sheet of a view called `name` whose table has these columns and
// headings (as the window shows them). `kinds` gives the kind of value of
// each column by name (a column not named holds text). Number cells of a
// text column, and text cells of a number column, are written as they are.
WorkbookTable view_workbook_table(const std::string& name, const std::vector<std::string>& columns,
                                  const std::vector<std::string>& headings,
                                  const std::map<std::string, ValueKind>& kinds, const SheetValues& values);

}  // namespace corvane
