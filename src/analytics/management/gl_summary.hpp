#pragma once
// What a Mgmt Income / Mgmt Expenses panel shows for one GL summary frame
// (account_code, description, amount in dollars per month): the table rows
// with each account's share of the total and the bars of the chart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/management/perdoor_results.hpp"
#include "services/report_frame.hpp"

namespace corvane {

inline constexpr std::size_t kGlChartBars = 25;

struct GlSummaryView {
  std::vector<MgmtTreeRow> rows;         // account, amount, share; every account, sorted
  ReportFrame values;                    // the rows' values (analytics/table_values.hpp)
  std::vector<std::string> bar_labels;   // the first 25 accounts
  std::vector<double> bar_values;
  bool has_bars = false;                 // some bar value is not within 1e-9 of 0
  double total = 0;
};

// The account's label: code, a new line and the description; the code alone
// when the description is empty or "(Unknown)".
std::string perdoor_mgmt_gl_account_label(std::string_view code, std::string_view description);

// Rows sorted by amount (ascending for expenses, descending for income);
// share = amount / total with one decimal and "%", empty when the total is
// within 1e-9 of 0. Absent or empty frame: no rows, no bars.
GlSummaryView perdoor_mgmt_gl_summary_view(const std::optional<ReportFrame>& summary, bool ascending);

// "{prefix} - {label}", with today's year for an empty label or "—".
std::string perdoor_mgmt_gl_title(std::string_view prefix, std::string_view period_label);

}  // namespace corvane
