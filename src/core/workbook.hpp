#pragma once
// A view's table as typed values, for spreadsheet workbooks: columns with
// the heading the window shows and the kind of value they hold, rows of
// cells that are numbers, dates, texts or empty, child rows under a row,
// and the chart the view draws, described by the table's own columns.
//
// The tabs fill it from their analytics view models (not from the display
// text of their tables); write_view_workbook and write_report_workbook
// (core/workbook_writer.hpp) turn it into sheets.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// What a column holds, which decides its number format and how its numbers
// are rounded into the cells (to what the window shows):
//   Money    whole dollars, "$2,440" and "-$2,440"
//   Percent  percentage points as the analytics compute them (94.6 for
//            94.6%); the cell holds the fraction (0.946) shown "94.6%"
//   Count    whole numbers without grouping, "12" and "2026" (years, weeks,
//            IDs, and counts the window shows so)
//   GroupedCount  whole numbers with thousands separators, "1,000"
//   Decimal  one decimal, "8.4" (days and other measures)
//   Date     "2026-11-30"
//   Month    a month, held as its first day and shown "2026-11"
//   Text     as given
enum class ValueKind { Money, Percent, Count, GroupedCount, Decimal, Date, Month, Text };

struct WorkbookColumn {
  std::string heading;  // as the window shows it
  ValueKind kind = ValueKind::Text;
  // Digits after the decimal point; below 0: the kind's own (Money 0,
  // Percent 1, Count and GroupedCount 0, Decimal 1).
  int decimals = -1;
};

// One cell: empty, a number, a date or a text. An empty cell stays empty in
// the sheet (it is never written as 0); a number that is NaN or infinite is
// an empty cell.
class WorkbookCell {
 public:
  using Value = std::variant<std::monostate, double, std::chrono::year_month_day, std::string>;

  WorkbookCell() = default;
  static WorkbookCell number(double v) { return std::isfinite(v) ? WorkbookCell(Value(v)) : WorkbookCell(); }
  static WorkbookCell number(std::optional<double> v) { return v ? number(*v) : WorkbookCell(); }
  static WorkbookCell date(std::chrono::year_month_day d) { return d.ok() ? WorkbookCell(Value(d)) : WorkbookCell(); }
  static WorkbookCell date(std::optional<Timestamp> t) { return t ? date(t->date()) : WorkbookCell(); }
  static WorkbookCell text(std::string t) { return WorkbookCell(Value(std::move(t))); }

  bool empty() const { return std::holds_alternative<std::monostate>(value_); }
  const double* as_number() const { return std::get_if<double>(&value_); }
  const std::chrono::year_month_day* as_date() const { return std::get_if<std::chrono::year_month_day>(&value_); }
  const std::string* as_text() const { return std::get_if<std::string>(&value_); }

 private:
  explicit WorkbookCell(Value v) : value_(std::move(v)) {}
  Value value_;
};

using WorkbookCells = std::vector<WorkbookCell>;  // one per column; missing ones are empty

// A row with its child rows, which the sheet groups under it (outline level
// 1, folded like the window's tree) with the row above its children.
struct WorkbookRow {
  WorkbookCells cells;
  std::vector<WorkbookCells> children;
};

// The view's chart, drawn by the spreadsheet from the sheet's own cells.
//   Line        one line per series over the categories
//   Bar         vertical bars of one series per category
//   GroupedBar  vertical bars of every series side by side per category
//   Scatter     markers at (x, y) with x from the category column
enum class WorkbookChartKind { Line, Bar, GroupedBar, Scatter };

struct WorkbookChart {
  WorkbookChartKind kind = WorkbookChartKind::Line;
  std::string title;
  std::string x_title;
  std::string y_title;
  std::size_t category_column = 0;          // category labels, or the x values of a scatter
  std::vector<std::size_t> series_columns;  // one series each, named by its heading
  // When set, each run of consecutive rows with one value in this column is
  // a series of its own (one line per year of a five-year table), named by
  // that value.
  std::optional<std::size_t> split_column;
  // When true, each row (not a child row) is a series of its own over the
  // series columns, which must be side by side: their headings are the
  // categories, the row's category_column cell names it (one line per
  // account over twelve month columns). At most 255 rows, the most a chart
  // holds.
  bool series_per_row = false;
};

struct WorkbookTable {
  std::string name;  // the view's name: its sheet's name and its contents entry
  std::vector<WorkbookColumn> columns;
  std::vector<WorkbookRow> rows;
  std::optional<WorkbookChart> chart;
};

// A view's sheet for a workbook, made when the workbook is written (on the
// writing thread): it holds its own data.
using WorkbookSource = std::function<WorkbookTable()>;

}  // namespace corvane
