#pragma once
// The per-door management data plan without I/O: the two periods, the
// request context, the property filter, which kept inputs a run may reuse,
// the restriction of fetched reports, and the status texts of the steps.
// The fetching itself and the kept state live with the Management Office
// tab's data (tabdata/management_data).
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/records.hpp"
#include "services/report_frame.hpp"

namespace corvane {

inline constexpr std::string_view kSelectGlCode = "Select at least one income or expense GL code.";
inline constexpr std::string_view kNoLedgerActivity = "No general ledger activity for the selected period.";
inline constexpr std::string_view kNoMatchingLedgerProperties = "Filtered GL data contained no matching properties.";
inline constexpr std::string_view kNoPropertiesMatched = "No properties matched the current filters.";

// A failure the user can mend (no GL code selected): shown as an error
// dialog, never reported as a fault.
class MgmtUserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// (first year, last year) of a five-year request.
using YearsPair = std::pair<int, int>;

struct MgmtPeriod {
  int year = 0;                       // the single year, or the end year
  std::string start_iso;              // first day
  std::string end_iso;                // last day, never after today
  std::optional<YearsPair> years;     // five-year requests only
};

// 1 January to 31 December of today's year, capped at today.
MgmtPeriod perdoor_mgmt_single_period(std::chrono::year_month_day today);
// 1 January of max(2000, Y - 4) to 31 December of Y, capped at today.
MgmtPeriod perdoor_mgmt_five_period(std::chrono::year_month_day today);
YearsPair perdoor_mgmt_years_pair(int end_year);
// "{year}" or "{start}-{end}".
std::string perdoor_mgmt_period_label(int year, const std::optional<YearsPair>& years);

// The property filter of a request.
struct PropertyTokens {
  std::vector<std::string> tokens;
  std::vector<std::int64_t> ids;
  bool operator==(const PropertyTokens&) const = default;
};

// A partial selection holding property IDs gives those IDs (tokens sorted as
// text, IDs numerically); otherwise the selected-IDs text is split at
// blanks, commas and semicolons and every whole number among the pieces is
// also an ID.
PropertyTokens _parse_property_tokens(const PropertySelectionState& selection, std::string_view ids_text);

// "Using property IDs filter: 12, 3" or "No property filter provided; ...".
std::string perdoor_mgmt_filter_status(const std::vector<std::string>& tokens);

struct MgmtCredentials {
  std::string client_id;
  std::string client_secret;
  std::string database;
};

// The request context; the last day is capped at today. Throws
// MgmtUserError(kSelectGlCode) when no income and no expense code is given.
PerDoorMgmtContext _build_perdoor_mgmt_context(const MgmtCredentials& credentials, const MgmtPeriod& period,
                                               std::chrono::year_month_day today,
                                               std::vector<std::string> income_codes,
                                               std::vector<std::string> expense_codes, PropertyTokens filter);

// Equal credentials, property filter and GL patterns (year and bounds are
// not compared). Absent contexts never match.
bool _mgmt_context_matches(const std::optional<PerDoorMgmtContext>& a, const std::optional<PerDoorMgmtContext>& b);

// The context with the patterns and property filter of `selection_from`,
// everything else of `base`.
PerDoorMgmtContext perdoor_mgmt_with_selection(const PerDoorMgmtContext& base, const PerDoorMgmtContext& selection_from);

// Rows whose `column` reads as one of the IDs; all rows when there are no IDs
// or the column is missing.
ReportFrame restrict_to_property_ids(const ReportFrame& frame, std::string_view column,
                                     const std::vector<std::int64_t>& ids);

// The prepared corporate ledger's lines whose party is a property with an
// ID: the lines the per-door figures count.
ReportFrame perdoor_mgmt_ledger_with_property(const ReportFrame& prepared);

// The five-year ledger with its rows of `year` and later replaced by the
// rows of the latest single-year ledger, so that a five-year view served
// from kept inputs is as current as the single-year view. Posting dates
// count as written. Rows without a readable date (all of them when the
// ledger has no posted_on) belong to no year: the five-year ledger's copy of
// them is kept and the single-year ledger's left out.
ReportFrame splice_current_year(const ReportFrame& five_year, const ReportFrame& single_year, int year);

// "Step 5/5: Expanding to units… (income rows: n, expense rows: m, income
// accounts: a, expense accounts: b)" and its five-year form.
std::string perdoor_mgmt_expanding_status(std::size_t income_rows, std::size_t expense_rows,
                                          const std::vector<std::string>& income_accounts,
                                          const std::vector<std::string>& expense_accounts);
std::string perdoor_mgmt5_aggregating_status(std::size_t income_rows, std::size_t expense_rows);

}  // namespace corvane
