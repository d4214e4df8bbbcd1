/*
 * Gathers rows into one builder per column, cutting or padding each row to the column count.
 */
#include "analytics/table_values.hpp"

namespace corvane {

// columns_ is declared before builders_, so its size is read after the move.
TableValues::TableValues(std::vector<std::string> columns)
    : columns_(std::move(columns)), builders_(columns_.size()) {}

void TableValues::add_row(std::initializer_list<Cell> cells) {
  std::size_t c = 0;
  for (const Cell& cell : cells) {
    if (c == builders_.size()) break;
    builders_[c++].push(cell);
  }
  for (; c < builders_.size(); ++c) builders_[c].push_missing();
}

ReportFrame TableValues::finish() {
  ReportFrame out;
  for (std::size_t c = 0; c < columns_.size(); ++c) out.set(columns_[c], builders_[c].finish());
  builders_.assign(columns_.size(), ColumnBuilder());
  return out;
}

}  // namespace corvane
