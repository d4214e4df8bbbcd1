#pragma once
// What the Per Door Mgmt NOI panels show, computed without widgets: the NOI
// filter (all, top or bottom quarter, custom threshold), the owner summary,
// and the cell texts of the property and owner tables.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// One table row: column name -> cell text.
using MgmtTreeRow = std::map<std::string, std::string>;

inline constexpr std::string_view kUnitDataUnavailable = "(Unit data unavailable)";

// Filters and sorts rows on a metric column (default noi_per_door):
//  "Top 25% NOI/Door"    metric >= 0.75 quantile (linear interpolation), descending
//  "Bottom 25% NOI/Door" metric <= 0.25 quantile, ascending
//  "Custom NOI (Below Threshold)" metric <= threshold, ascending
//  "Custom NOI (Above Threshold)" metric >= threshold, descending
//  anything else ("All")  every row, descending
// Choices compare trimmed and case-insensitively; the threshold defaults to 0.
// A missing metric never passes a comparison and sorts last. The metric
// column is stored back as numbers and `__sort_index` gives each row's
// position. Absent for absent or empty input; an empty frame when nothing
// passes.
std::optional<ReportFrame> _apply_noi_filter(const std::optional<ReportFrame>& rows, std::string_view choice,
                                             std::string_view field = "noi_per_door",
                                             std::optional<double> threshold = std::nullopt);

// The threshold entry's text as a number; 0.0 when it does not read as one.
double _get_threshold_value(std::string_view entry_text);

// One row per owner (grouped by owner_key, ascending) with the owner's
// property count, doors, monthly income, expenses and NOI, the per-door
// figures, `properties_detail` (nested list of the properties) and
// `property_addresses`; filtered with _apply_noi_filter on the owner's total
// `noi`. Absent for absent or empty input.
std::optional<ReportFrame> _perdoor_mgmt_build_owner_view(const std::optional<ReportFrame>& rows,
                                                          std::string_view choice,
                                                          std::optional<double> threshold);

// Rows of the property table: one per door (the filtered properties joined
// with the unit labels on property_id), or one per property with the unit
// "(Unit data unavailable)" when there are no unit labels or none match.
// Ordered by __sort_index (else property label), then unit label.
// With `values`, also the rows' values there (analytics/table_values.hpp).
std::vector<MgmtTreeRow> perdoor_mgmt_property_rows(const ReportFrame& filtered, const ReportFrame& unit_labels,
                                                    ReportFrame* values = nullptr);

// The property table on paper, one row per property: rows next to each other
// that differ only in `unit` (the doors of one property, which carry the
// property's figures) become one row without the unit; the door count stays
// in property_units. Order kept.
std::vector<MgmtTreeRow> perdoor_mgmt_paper_rows(const std::vector<MgmtTreeRow>& door_rows);

// One owner of the owner table with its property rows underneath.
struct OwnerTreeEntry {
  std::string text;                   // the owner label (the row's own text)
  MgmtTreeRow values;                 // owner_id, owner, properties, units, income, expenses, noi_per_door, noi
  std::vector<MgmtTreeRow> children;  // one per property of properties_detail
};
// With `values`, also the owner rows' values there, and with
// `child_values` each owner's property rows' values, one frame per owner.
std::vector<OwnerTreeEntry> perdoor_mgmt_owner_rows(const ReportFrame& owner_summary, ReportFrame* values = nullptr,
                                                    std::vector<ReportFrame>* child_values = nullptr);

// "{prefix} done." followed, when some ledger accounts matched neither an
// income nor an expense code, by " Unmapped GL accounts: " and the first ten
// of them (" …" when there are more).
std::string perdoor_mgmt_done_status(std::string_view prefix, const std::vector<std::string>& unmapped_accounts);

// A whole number with "," between groups of three digits (halves to even);
// empty for NaN.
std::string format_whole_number(double value);

}  // namespace corvane
