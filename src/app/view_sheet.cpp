/*
 * Converts a view's plain values into a workbook table, matching the frame's columns to the
 * table's columns by name. view_workbook_table() sets up the column headings and kinds, fills rows
 * and their child rows through workbook_rows(), and adds the chart last, with its column names
 * turned into positions in that same column list. It works from its arguments alone and keeps no
 * state between calls.
 */
#include "app/view_sheet.hpp"

#include <algorithm>

namespace corvane {
namespace {

WorkbookCell workbook_cell(const Cell& value) {
  switch (value.kind()) {
    case CellKind::Missing:
      return {};
    case CellKind::Number:
      return WorkbookCell::number(value.as_number());
    case CellKind::Date:
      return WorkbookCell::date(std::optional<Timestamp>(value.as_date()));
    case CellKind::Text:
      // Empty text becomes a blank cell, the same as a missing value.
      return value.as_text().empty() ? WorkbookCell() : WorkbookCell::text(value.as_text());
    case CellKind::Bool:
    case CellKind::Json:
      break;
  }
  return WorkbookCell::text(value.to_text());
}

// The frame's rows as cells of the table's columns, in the table's order.
std::vector<WorkbookCells> workbook_rows(const ReportFrame& frame, const std::vector<std::string>& columns) {
  std::vector<const Column*> sources;
  sources.reserve(columns.size());
  for (const std::string& c : columns) sources.push_back(frame.find(c));
  // Each row starts with one blank cell per table column, so a column the frame lacks stays blank
  // and the others keep their position: columns A, B, C with a frame holding C and A give {a,
  // blank, c}.
  std::vector<WorkbookCells> out(frame.rows(), WorkbookCells(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (sources[c] == nullptr) continue;
    for (std::size_t r = 0; r < frame.rows(); ++r) out[r][c] = workbook_cell(sources[c]->cell(r));
  }
  return out;
}

std::optional<std::size_t> index_of(const std::vector<std::string>& columns, const std::string& name) {
  const auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

std::optional<WorkbookChart> workbook_chart(const SheetChart& wanted, const std::vector<std::string>& columns) {
  const std::optional<std::size_t> category = index_of(columns, wanted.category);
  if (!category) return std::nullopt;
  WorkbookChart chart;
  chart.kind = wanted.kind;
  chart.title = wanted.title;
  chart.x_title = wanted.x_title;
  chart.y_title = wanted.y_title;
  chart.category_column = *category;
  chart.series_per_row = wanted.series_per_row;
  // Unknown series are skipped. With columns Month, Income, Cost, category Month and series Cost,
  // Profit, the category is 0 and the series list is {2}; with Profit alone there is no chart.
  for (const std::string& s : wanted.series)
    if (const std::optional<std::size_t> i = index_of(columns, s)) chart.series_columns.push_back(*i);
  if (chart.series_columns.empty()) return std::nullopt;
  // An unknown split column does not cancel the chart; it is only drawn without a split.
  if (wanted.split) chart.split_column = index_of(columns, *wanted.split);
  return chart;
}

}  // namespace

WorkbookTable view_workbook_table(const std::string& name, const std::vector<std::string>& columns,
                                  const std::vector<std::string>& headings,
                                  const std::map<std::string, ValueKind>& kinds, const SheetValues& values) {
  WorkbookTable table;
  table.name = name;
  table.columns.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    WorkbookColumn column;
    // Falls back to the column's own name when the headings list is shorter.
    column.heading = c < headings.size() ? headings[c] : columns[c];
    if (const auto it = kinds.find(columns[c]); it != kinds.end()) column.kind = it->second;
    table.columns.push_back(std::move(column));
  }
  std::vector<WorkbookCells> rows = workbook_rows(values.rows, columns);
  table.rows.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    WorkbookRow row;
    row.cells = std::move(rows[r]);
    // The child list may be shorter than the rows; rows past its end get no children. Children use
    // the same column list, so their cells line up with the parent's.
    if (r < values.children.size()) row.children = workbook_rows(values.children[r], columns);
    table.rows.push_back(std::move(row));
  }
  if (values.chart && !table.rows.empty()) table.chart = workbook_chart(*values.chart, columns);
  return table;
}

}  // namespace corvane
