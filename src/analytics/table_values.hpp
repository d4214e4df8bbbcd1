#pragma once
// A table's rows as values, beside the texts the window shows them with:
// what spreadsheet exports are made from, so that no number is read back
// from its display text.
//
// The values of a table are a ReportFrame with one column per table column
// (under the column's name) and one row per table row, in the table's
// order: numbers as computed (not rounded; percentages in percentage
// points), dates as timestamps, texts as shown, missing where the window
// shows an empty cell. Blank rows the window puts between groups are not
// rows of it.
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// Builds a table's values row by row.
class TableValues {
 public:
  explicit TableValues(std::vector<std::string> columns);

  // One cell per column, in column order; columns left out are missing.
  void add_row(std::initializer_list<Cell> cells);
  ReportFrame finish();

 private:
  std::vector<std::string> columns_;
  std::vector<ColumnBuilder> builders_;
};

// A number, missing when it is NaN.
inline Cell number_value(double v) { return std::isnan(v) ? Cell() : Cell(v); }
// A date, missing when absent.
inline Cell date_value(const std::optional<Timestamp>& t) { return t ? Cell(*t) : Cell(); }
// A text, missing when empty.
inline Cell text_value(const std::string& text) { return text.empty() ? Cell() : Cell(text); }

}  // namespace corvane
