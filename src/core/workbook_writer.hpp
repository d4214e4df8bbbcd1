#pragma once
// Spreadsheet workbooks (.xlsx) of view tables.
//
// Each table becomes a sheet: bold headings in a frozen first row with an
// autofilter, columns as wide as their cells, typed cells with number
// formats that read as the window shows them, child rows grouped under
// their row, and the table's chart as a native chart of the sheet's cells.
//
// A workbook is written beside its final name (same folder) and renamed
// over it once complete: a failed write leaves no partial file, and an
// earlier file of that name as it was. Failures throw std::runtime_error
// with the text for the export's error dialog ("Cannot write the workbook
// /path/report.xlsx: No space left on device").
#include <string>
#include <string_view>
#include <vector>

#include "core/workbook.hpp"

namespace corvane {

// A workbook of one view: one sheet.
void write_view_workbook(const std::string& path, const WorkbookTable& table);

// A workbook of several views: a "Contents" sheet with a link to each
// view's sheet and its row count, then one sheet per table in order.
void write_report_workbook(const std::string& path, const std::vector<WorkbookTable>& tables);

inline constexpr std::string_view kContentsSheetName = "Contents";

// Sheet names for the wanted names, in order: each cut to 31 characters,
// with []:*?/\ and control characters replaced by blanks (and a leading or
// trailing apostrophe dropped), a blank name read as "Sheet", and made
// unique ignoring letter case, as spreadsheets compare them, by a " (2)",
// " (3)"... suffix. Names in `taken` are never given.
std::vector<std::string> fit_sheet_names(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& taken = {});

}  // namespace corvane
