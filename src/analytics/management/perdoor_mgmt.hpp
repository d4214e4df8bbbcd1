#pragma once
// Per-door management computation on ReportFrames: the ledger split into
// management income and expense lines, the per-property table (monthly
// income, expense and NOI per door, owners), monthly normalisation and
// per-account aggregation of ledger lines, and the property captures that
// restrict the GL summaries to what a view shows.
//
// These are the reference operations: each works on whole frames and leaves
// its inputs unchanged. The Management tab's hot path (processing and the
// recompute after a GL selection change) goes through PerDoorMgmtEngine
// (perdoor_engine.hpp), which gives the same results from a ledger indexed
// once.
//
// An absent frame is std::nullopt; an absent result likewise.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/management/gl_catalogue.hpp"
#include "services/records.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// Snapshot of the owner selector (the owner counterpart of
// PropertySelectionState).
struct OwnerSelectionState {
  int total = 0;                          // owners offered
  int selected_count = 0;                 // owners ticked
  std::set<std::string> selected_keys;    // selector keys ticked
  std::set<std::string> selected_ids;     // non-empty trimmed owner IDs of ticked entries
  std::set<std::string> selected_labels;  // lower-cased trimmed labels of ticked entries
  bool is_all_selected = true;            // every offered owner ticked, or none offered

  bool operator==(const OwnerSelectionState&) const = default;
};

inline constexpr std::string_view kNoGlRowsMatched =
    "No GL rows matched the provided income/expense account codes.";
inline constexpr std::string_view kUnassignedOwner = "Unassigned Owner";

// ---------------------------------------------------------------- ledger split

// Splits the ledger into the rows whose account code matches an income
// pattern and those matching an expense pattern. Only the lines whose party
// is a property with an ID count (df_gl holds them); the corporate books'
// other lines belong to no managed property. Absent ledger -> absent;
// empty ledger -> ledger data with empty parts. When neither side matched,
// *status (when given) receives the "No GL rows matched ..." message with up
// to ten of the ledger's account codes, and the result is absent.
std::optional<PerDoorMgmtLedgerData> _perdoor_mgmt_prepare_ledger_data(const PerDoorMgmtContext& context,
                                                                      const std::optional<ReportFrame>& ledger,
                                                                      std::string* status = nullptr);

// The distinct non-empty account codes of ledger rows that matched neither
// an income nor an expense pattern, ascending.
std::vector<std::string> _perdoor_mgmt_unmapped_accounts(const PerDoorMgmtLedgerData& data);

// ---------------------------------------------------------------- property table

// The property table `combined` (one row per property ID and name with
// income or expense rows; owners joined from the property directory) and the
// distinct unit labels of the unit directory.
PerDoorMgmtPropertyData _perdoor_mgmt_prepare_property_data(const PerDoorMgmtContext& context,
                                                            const std::optional<ReportFrame>& units,
                                                            const PerDoorMgmtLedgerData& ledger_data,
                                                            const std::optional<ReportFrame>& property_directory);

// Months from the first to the last month of the period, both included, at
// least 1; 12 when either date cannot be read.
double _months_in_period(std::string_view start_iso, std::string_view end_iso);

// Property ID -> property_months_active of the property table.
std::unordered_map<std::int64_t, double> _property_month_lookup(const std::optional<ReportFrame>& property_table);

// Owner ID / name of a directory cell: the part before the first comma,
// trimmed. A whole number gives its decimal text. Absent when nothing usable.
std::optional<std::string> _parse_owner_id(const Cell& value);
std::string _parse_owner_name(const Cell& value);

// ---------------------------------------------------------------- GL summaries

// The rows with `amount` (credit - debit when the column is missing) divided
// by their property's active months (`default_months` for properties not in
// the map, or when it is not above 0: 1).
ReportFrame _normalize_gl_amounts_by_months(const std::optional<ReportFrame>& rows,
                                            const std::unordered_map<std::int64_t, double>& months,
                                            double default_months);

// One row per account: `account_code`, `description` (catalogue label, else
// the ledger's account name, else "(Unknown)"), `amount` (summed). Accounts
// within 1e-9 of 0 are left out. Sorted by amount, ascending when the
// description map is _expense_dict(), else descending.
ReportFrame _perdoor_mgmt_aggregate_gl(const std::optional<ReportFrame>& rows, const GlDict& descriptions);

// Normalise by the property table's active months, then aggregate.
ReportFrame _aggregate_gl_normalized(const PerDoorMgmtContext& context, const PerDoorMgmtPropertyData& property_data,
                                     const std::optional<ReportFrame>& rows, const GlDict& descriptions);

// An empty GL summary frame (account_code, description, amount).
ReportFrame _empty_gl_summary();

// ---------------------------------------------------------------- captures and restrictions

// Distinct (property_id, property_name, property_label) of a frame; an empty
// capture (with those three columns) for an absent or empty frame.
ReportFrame _capture_filtered_properties(const std::optional<ReportFrame>& frame);

// Ledger rows of the captured properties (by ID or by name/label, any letter
// case). Absent capture -> all rows; empty capture -> no rows.
ReportFrame _filtered_ledger_frame(const ReportFrame& rows, const std::optional<ReportFrame>& capture);

// Property rows of the selected properties / owners; the rows unchanged when
// the selection is complete; an empty frame when nothing is left.
ReportFrame _filter_properties_by_selection(const ReportFrame& rows, const PropertySelectionState& state);
ReportFrame _filter_properties_by_owner_selection(const ReportFrame& rows, const OwnerSelectionState& state);

// The property table restricted to the property and owner selections;
// absent when nothing is left.
std::optional<ReportFrame> _perdoor_mgmt_filtered_frame(const PerDoorMgmtPropertyData& property_data,
                                                        const PropertySelectionState& properties,
                                                        const OwnerSelectionState& owners);

// The properties behind a GL summary: the selection-restricted table, NOI
// filtered on noi_per_door with the period's filter choice and threshold.
// Absent when the selections leave nothing (no restriction); an empty
// capture when the NOI filter leaves nothing; else the capture.
std::optional<ReportFrame> _filtered_properties_for_gl(const PerDoorMgmtPropertyData& property_data,
                                                       const PropertySelectionState& properties,
                                                       const OwnerSelectionState& owners,
                                                       std::string_view filter_choice, double threshold);

}  // namespace corvane
