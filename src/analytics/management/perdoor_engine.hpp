#pragma once
// PerDoorMgmtEngine: the per-door management processing for large ledgers.
//
// The engine indexes a prepared ledger once (account codes and attributed
// properties as integer codes, each row's net amount, active months and the
// most recent name per property). Processing for a context — ledger split,
// property table and both GL summaries — then walks those compact per-row
// arrays in ledger order, so a GL selection change is recomputed in a few
// milliseconds without reading the ledger's columns again. Sums run in
// ledger row order per group, exactly as the frame-based operations of
// perdoor_mgmt.hpp do, so both give the same numbers to the last digit.
//
// Engines and results are immutable and cheap to copy (shared state); they
// may be built on a worker thread and handed to the interface thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/records.hpp"
#include "services/report_frame.hpp"

namespace corvane {

namespace mgmt_detail {
struct LedgerIndex;
struct SelectionState;
}  // namespace mgmt_detail

enum class MgmtGlSide { Income, Expense };

// One processing of the indexed ledger for one context.
class PerDoorMgmtResult {
 public:
  PerDoorMgmtContext context;
  PerDoorMgmtPropertyData property_data;   // property table and unit labels
  std::size_t ledger_rows = 0;             // rows of the (property-restricted) ledger
  std::size_t income_rows = 0;             // rows matching an income / expense code
  std::size_t expense_rows = 0;
  std::vector<std::string> matched_income_accounts;   // distinct, ascending
  std::vector<std::string> matched_expense_accounts;
  std::vector<std::string> unmapped_accounts;         // matched neither (non-empty codes), ascending
  ReportFrame gl_income;                    // GL summaries over all properties
  ReportFrame gl_expense;

  // The GL summary restricted to a property capture: absent capture -> all
  // properties; empty capture -> no rows. Same result as
  // _aggregate_gl_normalized over _filtered_ledger_frame(rows, capture).
  ReportFrame gl_summary(MgmtGlSide side, const std::optional<ReportFrame>& capture) const;

  // The ledger split as frames (df_gl, income_df, expense_df, masks). Built
  // on demand: it copies the matching rows of every ledger column.
  PerDoorMgmtLedgerData ledger_data() const;

 private:
  friend class PerDoorMgmtEngine;
  std::shared_ptr<const mgmt_detail::LedgerIndex> index_;
  std::shared_ptr<const mgmt_detail::SelectionState> selection_;
};

class PerDoorMgmtEngine {
 public:
  PerDoorMgmtEngine();
  // Indexes the lines of a ledger prepared by prepare_gl_dataframe whose
  // party is a property with an ID; no other line counts for a property.
  explicit PerDoorMgmtEngine(ReportFrame ledger);

  // The indexed lines.
  const ReportFrame& ledger() const;

  // Ledger split, property table and both GL summaries for the context's
  // income and expense patterns. When the context lists property IDs, only
  // ledger rows and units of those properties count. When no ledger row
  // matches a pattern, *status (when given) receives the "No GL rows
  // matched ..." message and the result is absent.
  std::optional<PerDoorMgmtResult> process(const PerDoorMgmtContext& context, const std::optional<ReportFrame>& units,
                                           const std::optional<ReportFrame>& property_directory,
                                           std::string* status = nullptr) const;

 private:
  std::shared_ptr<const mgmt_detail::LedgerIndex> index_;
};

}  // namespace corvane
