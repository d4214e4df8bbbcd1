#pragma once
// One Excel workbook of every loaded view: a contents sheet with a link to
// each view's sheet, then one sheet per view, its table as typed cells with
// its chart as a native chart of the sheet's cells.
#include <functional>
#include <string>
#include <vector>

#include "app/tab.hpp"

namespace corvane {

using SheetSource = std::function<WorkbookTable()>;

// The sheets of the targets that show a result, in order (a view that has
// none yet has no sheet). Interface thread: it reads the widgets. What it
// returns holds its own data and may be called on any thread.
std::vector<SheetSource> report_sheets(const std::vector<ViewExportTarget>& targets);

// The sheets of every target, as a headless export writes a CSV of every
// view: one whose table has no rows, and that has shown no result with a
// sheet, has a sheet of its headings alone. Interface thread, likewise.
std::vector<SheetSource> every_view_sheets(const std::vector<ViewExportTarget>& targets);

// Makes the sheets and writes the workbook to path, replacing a previous
// file only once the new one is complete. Throws std::runtime_error with the
// text for the user ("Cannot write the workbook ...: ...").
void write_report_xlsx(const std::string& path, const std::vector<SheetSource>& sheets);

}  // namespace corvane
