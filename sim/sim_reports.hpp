#pragma once
// The simulated AppFolio reports: the endpoint catalogue, payload reading
// and the rows of every report, computed from the portfolio. The general
// ledger is produced lazily, row by row from its index.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_portfolio.hpp"

namespace corvane::sim::detail {

enum class ReportKind {
  OccupancySummary,
  UnitDirectory,
  IncomeRegister,
  ExpenseRegister,
  GeneralLedger,
  UnpaidCharges,
  PropertyDirectory,
  RentRoll,
  Delinquency,
  LeaseExpirationSummary,
  WorkOrders,
  RentalApplications,
  LeaseExpirationDetail,
  CashFlow,
};

struct EndpointInfo {
  std::string name;     // e.g. "general_ledger.json"
  ReportKind kind;
  bool paged;           // pages by next_page_url by default
  int fallback_rank;    // 0: first (or only) name of its report
};

const std::vector<EndpointInfo>& endpoint_catalogue();
const EndpointInfo* find_endpoint(std::string_view name);
// The same for a caller of the simulator: throws std::invalid_argument for
// an unknown name.
const EndpointInfo& known_endpoint(const std::string& name);

struct LedgerQuery {
  Day from = 0;
  Day to = 0;
  int combination = 0;               // 0 both, 1 properties only, 2 corporate entities only
  std::vector<int> property_ids;     // sorted; empty: all
  std::vector<std::string> accounts; // account numbers or GL account IDs; empty: all
  std::vector<std::string> columns;  // empty: all
  bool none_visible = false;         // property_visibility that hides everything
  // Derived from the lists above for a fast scan.
  std::vector<char> property_mask;   // per property index; empty: all
  bool corporate_entity_selected = true;
  std::vector<int> gl_ids;           // GL account IDs the account filter keeps
};

inline constexpr std::uint64_t kNoMorePages = std::numeric_limits<std::uint64_t>::max();

class ReportEngine {
 public:
  ReportEngine(const Portfolio& portfolio, std::size_t ledger_rows);

  // The whole report's rows, each a JSON object text. Throws BadRequest.
  // Not for the general ledger.
  // With a shape, whole numbers, money and month entries take its forms.
  std::vector<std::string> rows(ReportKind kind, const nlohmann::json& payload, Day today,
                                const ReplyShape* shape = nullptr) const;

  // Appends up to `limit` rows of a report, from position `from` on, to
  // `out`, comma-separated. Returns the position the next page starts at,
  // or kNoMorePages. Throws BadRequest.
  std::uint64_t page(ReportKind kind, const nlohmann::json& payload, Day today, std::uint64_t from, std::size_t limit,
                     std::string& out, const ReplyShape* shape = nullptr) const;

  LedgerQuery ledger_query(const nlohmann::json& payload, Day today) const;
  // Index of the first ledger row on or after the query's start date.
  std::uint64_t ledger_begin(const LedgerQuery& q) const;
  // Appends up to `limit` matching rows from index `pos` on to `out`,
  // comma-separated, and counts them in `count`. Returns the index of the
  // next matching row, or kNoMorePages.
  std::uint64_t ledger_page(const LedgerQuery& q, std::uint64_t pos, std::size_t limit, std::string& out,
                            std::size_t& count, const ReplyShape* shape = nullptr) const;
  std::uint64_t ledger_size() const { return ledger_rows_; }

 private:
  const Portfolio& pf_;
  std::uint64_t ledger_rows_;
  Day ledger_first_ = 0;
  Day ledger_days_ = 1;

  std::vector<int> unit_property_;  // property index per unit, compact for scans

  Day ledger_day(std::uint64_t i) const;
  // Index of the first row posted on or after the day.
  std::uint64_t first_index_on(Day day) const;
};

}  // namespace corvane::sim::detail
