#include "app/report_xlsx.hpp"

#include "core/workbook_writer.hpp"

namespace corvane {

std::vector<SheetSource> report_sheets(const std::vector<ViewExportTarget>& targets) {
  std::vector<SheetSource> out;
  for (const ViewExportTarget& t : targets)
    if (t.workbook) out.push_back(t.workbook);
  return out;
}

void write_report_xlsx(const std::string& path, const std::vector<SheetSource>& sheets) {
  std::vector<WorkbookTable> tables;
  tables.reserve(sheets.size());
  for (const SheetSource& sheet : sheets) tables.push_back(sheet());
  write_report_workbook(path, tables);
}

}  // namespace corvane
