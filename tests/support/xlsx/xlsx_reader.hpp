#pragma once
// Reads a written .xlsx back as a spreadsheet program sees it: sheets in
// order with their cells (value, type, number format, boldness), rows'
// outline levels, frozen pane, autofilter, column widths, links and the
// charts of each sheet. Unpacks the file with libzip and parses its parts
// with Qt's XML stream reader; throws std::runtime_error when the file is
// not a readable workbook.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::xlsx {

struct Cell {
  std::string type;           // the cell's t attribute: "s" shared text, "n" or "" number, ...
  std::string value;          // the number's text, or the text itself for text cells
  std::string number_format;  // "General", "0.0%", "\"$\"#,##0;-\"$\"#,##0"...
  bool bold = false;

  bool is_number() const { return type.empty() || type == "n"; }
  bool is_text() const { return type == "s" || type == "str" || type == "inlineStr"; }
  double number() const;  // the value as a number (throws when it is none)
};

struct Row {
  int outline_level = 0;
  bool hidden = false;
  bool collapsed = false;
};

struct ChartSeries {
  std::string name_ref;      // "'Sheet'!$B$1"
  std::string category_ref;  // categories or x values
  std::string value_ref;     // values or y values
  std::string marker;        // the marker's symbol ("none", "circle"…), empty when not set
};

struct Chart {
  std::string kind;       // plot element: "lineChart", "barChart", "scatterChart"...
  std::string bar_dir;    // "col" or "bar" for bar charts
  std::string grouping;   // "clustered", "standard"...
  std::string title;
  std::string x_title;
  std::string y_title;
  std::vector<ChartSeries> series;
};

struct Sheet {
  std::string name;
  std::map<std::string, Cell> cells;  // by reference, "B2"
  std::map<int, Row> rows;            // by row number (1-based), only rows with attributes
  std::map<int, double> column_widths;  // by column number (1-based)
  std::string frozen_top_left;        // the frozen pane's first scrolling cell, "A2"
  std::string autofilter;             // "A1:D13"
  std::map<std::string, std::string> internal_links;  // cell -> location, "'Occupancy'!A1"
  bool summary_below = true;          // outline buttons below their groups
  std::vector<Chart> charts;

  const Cell* cell(const std::string& ref) const;  // nullptr when the sheet has none there
  const Cell& at(const std::string& ref) const;    // throws when the sheet has none there
};

struct Book {
  std::vector<Sheet> sheets;

  std::vector<std::string> sheet_names() const;
  const Sheet* sheet(const std::string& name) const;
};

Book read(const std::string& path);

}  // namespace corvane::xlsx
