/*
 * Collects one callable per view and defers making the tables until the write step calls them, in
 * the same order.
 */
#include "app/report_xlsx.hpp"

#include "app/tree_table.hpp"
#include "core/workbook_writer.hpp"

namespace corvane {

std::vector<SheetSource> report_sheets(const std::vector<ViewExportTarget>& targets) {
  std::vector<SheetSource> out;
  // Targets with an empty function are skipped, so positions in the result need not match those in
  // targets.
  for (const ViewExportTarget& t : targets)
    if (t.workbook) out.push_back(t.workbook);
  return out;
}

std::vector<SheetSource> every_view_sheets(const std::vector<ViewExportTarget>& targets) {
  std::vector<SheetSource> out;
  for (const ViewExportTarget& t : targets) {
    if (t.workbook) {
      out.push_back(t.workbook);
    } else if (t.tree && t.tree->row_count() == 0 && t.tree->column_count() > 0) {
      // The headings are read from the tree now and moved into the lambda, so calling it later
      // touches no widget.
      WorkbookTable headings;
      headings.name = t.title;
      for (int i = 0; i < t.tree->column_count(); ++i)
        headings.columns.push_back({t.tree->heading(i).toStdString(), ValueKind::Text});
      out.push_back([headings = std::move(headings)] { return headings; });
    }
  }
  return out;
}

void write_report_xlsx(const std::string& path, const std::vector<SheetSource>& sheets) {
  std::vector<WorkbookTable> tables;
  tables.reserve(sheets.size());
  // All tables are made before writing starts, so a source that throws leaves path untouched.
  for (const SheetSource& sheet : sheets) tables.push_back(sheet());
  write_report_workbook(path, tables);
}

}  // namespace corvane
