#pragma once
// Plain value records of the reporting client: the per-door management
// pipeline's inputs and intermediate results, a property selection snapshot
// and a work-order request. Fields are listed in construction order; two
// records are equal when all their fields are equal.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

// Inputs of one per-door management computation.
struct PerDoorMgmtContext {
  std::string client_id;
  std::string client_secret;
  std::string database;
  int year;
  std::string start_iso;  // first day of the period, YYYY-MM-DD
  std::string end_iso;    // last day of the period, YYYY-MM-DD
  std::vector<std::string> income_patterns;   // GL account patterns (account_matches)
  std::vector<std::string> expense_patterns;
  std::vector<std::string> property_tokens;   // the property filter as entered or selected
  std::vector<std::int64_t> property_ids;     // the tokens that are whole numbers

  bool operator==(const PerDoorMgmtContext&) const = default;
};

// The prepared ledger split into income and expense lines.
struct PerDoorMgmtLedgerData {
  ReportFrame df_gl;       // after prepare_gl_dataframe and property filtering
  ReportFrame income_df;   // rows of df_gl whose account_code matches an income pattern
  ReportFrame expense_df;  // likewise for the expense patterns
  Mask income_mask;        // aligned with the rows of df_gl
  Mask expense_mask;
  std::vector<std::string> matched_income_accounts;   // distinct, ascending
  std::vector<std::string> matched_expense_accounts;  // distinct, ascending

  bool operator==(const PerDoorMgmtLedgerData&) const = default;
};

// Per-property results.
struct PerDoorMgmtPropertyData {
  ReportFrame combined;     // one row per property with totals and per-door figures
  ReportFrame unit_labels;  // columns property_id and unit_label

  bool operator==(const PerDoorMgmtPropertyData&) const = default;
};

// Snapshot of a property selector.
struct PropertySelectionState {
  int total;                               // properties offered
  int selected_count;                      // properties ticked
  std::set<std::string> selected_keys;     // selector keys ticked
  std::set<std::int64_t> selected_ids;     // property IDs of ticked entries that have one
  std::set<std::string> selected_names;    // names of ticked entries without an ID
  bool is_all_selected;                    // every offered property ticked, or none offered

  bool operator==(const PropertySelectionState&) const = default;
};

// Arguments of a work-order request (fetch_work_orders).
struct WorkOrderRequestParams {
  std::string client_id;
  std::string client_secret;
  std::string database;
  std::string from_date;
  std::string to_date;
  std::string visibility;
  std::optional<std::vector<std::string>> statuses;  // absent: the default statuses

  bool operator==(const WorkOrderRequestParams&) const = default;
};

}  // namespace corvane
