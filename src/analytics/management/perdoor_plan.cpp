/*
 * Prepares the inputs of a management run: the calendar period, the property filter and the
 * context that joins them with credentials and account codes. Periods and parsed tokens go into
 * the context builder, and finished contexts can be compared or combined field by field. Further
 * functions cut a ledger down to given properties, replace its current year with newer rows and
 * word the status messages. No state is kept, and today's date is passed in, so equal inputs give
 * equal results.
 */
#include "analytics/management/perdoor_plan.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "analytics/management/perdoor_detail.hpp"

namespace corvane {

using namespace mgmt_detail;
using namespace std::chrono;

namespace {

year_month_day ymd(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

MgmtPeriod period(int first_year, int end_year, year_month_day today) {
  MgmtPeriod p;
  p.year = end_year;
  p.start_iso = format_iso_date(ymd(first_year, 1, 1));
  year_month_day last = ymd(end_year, 12, 31);
  // Caps the period at today. With today 2024-05-10 and end year 2024, the period ends on
  // 2024-05-10 instead of 2024-12-31.
  if (sys_days(last) > sys_days(today)) last = today;
  p.end_iso = format_iso_date(last);
  return p;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep, std::size_t limit = SIZE_MAX) {
  std::string out;
  // The limit counts parts, not characters; the default takes them all.
  for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_separator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A token that is a whole number ("12", "+12", "012"), as an ID.
std::optional<std::int64_t> whole_number(std::string_view s) {
  double v = parse_number_text(s);
  // The size bound keeps the cast within 64 bits, and "12.5" is refused rather than cut to 12.
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

}  // namespace

// End year 2024 gives 2020 to 2024, five years with both ends counted. The start never goes below
// 2000, so 2002 gives 2000 to 2002.
YearsPair perdoor_mgmt_years_pair(int end_year) { return {std::max(2000, end_year - 4), end_year}; }

MgmtPeriod perdoor_mgmt_single_period(year_month_day today) {
  const int y = static_cast<int>(today.year());
  return period(y, y, today);
}

MgmtPeriod perdoor_mgmt_five_period(year_month_day today) {
  const int y = static_cast<int>(today.year());
  YearsPair years = perdoor_mgmt_years_pair(y);
  MgmtPeriod p = period(years.first, y, today);
  // Only the five-year period sets years, and perdoor_mgmt_period_label chooses its form by that:
  // "2020-2024" instead of "2024".
  p.years = years;
  return p;
}

std::string perdoor_mgmt_period_label(int year, const std::optional<YearsPair>& years) {
  if (years) return std::to_string(years->first) + "-" + std::to_string(years->second);
  return std::to_string(year);
}

// A partial selection with IDs takes precedence and the typed text is then ignored. Otherwise the
// text is split at separators.
PropertyTokens _parse_property_tokens(const PropertySelectionState& selection, std::string_view ids_text) {
  PropertyTokens out;
  if (selection.total > 0 && !selection.is_all_selected && !selection.selected_ids.empty()) {
    out.ids.assign(selection.selected_ids.begin(), selection.selected_ids.end());  // a set: ascending
    for (auto id : out.ids) out.tokens.push_back(std::to_string(id));
    // Tokens sort as text and ids as numbers: 9 and 10 give ids 9, 10 but tokens "10", "9". The
    // two lists must not be paired by position.
    std::sort(out.tokens.begin(), out.tokens.end());
    return out;
  }
  std::size_t i = 0;
  while (i < ids_text.size()) {
    while (i < ids_text.size() && is_separator(ids_text[i])) ++i;
    std::size_t j = i;
    while (j < ids_text.size() && !is_separator(ids_text[j])) ++j;
    // After trailing separators j equals i, and no empty token is added.
    if (j > i) {
      std::string token(ids_text.substr(i, j - i));
      // A token that is no whole number stays in tokens only: "12, A7" gives ids 12 and tokens
      // "12" and "A7". Typed order and duplicates are kept.
      if (auto id = whole_number(token)) out.ids.push_back(*id);
      out.tokens.push_back(std::move(token));
    }
    i = j;
  }
  return out;
}

std::string perdoor_mgmt_filter_status(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return "No property filter provided; fetching all properties (may be slower).";
  return "Using property IDs filter: " + join(tokens, ", ");
}

PerDoorMgmtContext _build_perdoor_mgmt_context(const MgmtCredentials& credentials, const MgmtPeriod& p,
                                               year_month_day today, std::vector<std::string> income_codes,
                                               std::vector<std::string> expense_codes, PropertyTokens filter) {
  // One non-empty code list is enough; the error is raised only when both are empty.
  if (income_codes.empty() && expense_codes.empty()) throw MgmtUserError(std::string(kSelectGlCode));
  // The values are assigned by position, so their order must follow the member order of
  // PerDoorMgmtContext.
  PerDoorMgmtContext c{credentials.client_id,
                       credentials.client_secret,
                       credentials.database,
                       p.year,
                       p.start_iso,
                       p.end_iso,
                       std::move(income_codes),
                       std::move(expense_codes),
                       std::move(filter.tokens),
                       std::move(filter.ids)};
  const std::string today_iso = format_iso_date(today);
  if (c.end_iso > today_iso) c.end_iso = today_iso;  // ISO dates compare as text
  return c;
}

bool _mgmt_context_matches(const std::optional<PerDoorMgmtContext>& a, const std::optional<PerDoorMgmtContext>& b) {
  // Two absent contexts do not match either.
  if (!a || !b) return false;
  // Year and dates are not compared, so contexts for different periods can match. The lists are
  // compared in order, so the same IDs in another order count as different.
  return a->client_id == b->client_id && a->client_secret == b->client_secret && a->database == b->database &&
         a->property_tokens == b->property_tokens && a->property_ids == b->property_ids &&
         a->income_patterns == b->income_patterns && a->expense_patterns == b->expense_patterns;
}

// Credentials, year and dates stay from base; account patterns and the property filter come from
// the other context.
PerDoorMgmtContext perdoor_mgmt_with_selection(const PerDoorMgmtContext& base, const PerDoorMgmtContext& from) {
  PerDoorMgmtContext c = base;
  c.income_patterns = from.income_patterns;
  c.expense_patterns = from.expense_patterns;
  c.property_tokens = from.property_tokens;
  c.property_ids = from.property_ids;
  return c;
}

ReportFrame restrict_to_property_ids(const ReportFrame& frame, std::string_view column,
                                     const std::vector<std::int64_t>& ids) {
  const Column* c = frame.find(column);
  // An empty ID list means no restriction, not an empty result.
  if (ids.empty() || !c) return frame;
  std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
  Mask keep(frame.rows(), 0);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    auto id = read_id(*c, i);
    // Once a restriction applies, rows without a readable ID are dropped.
    keep[i] = id && wanted.count(*id);
  }
  return frame.filter(keep);
}

ReportFrame perdoor_mgmt_ledger_with_property(const ReportFrame& prepared) {
  return managed_property_lines(prepared);
}

ReportFrame splice_current_year(const ReportFrame& five_year, const ReportFrame& single_year, int year) {
  // The first day of the year as a count of days since 1970-01-01, to compare with the posting
  // days.
  const std::int32_t first = static_cast<std::int32_t>(sys_days(ymd(year, 1, 1)).time_since_epoch().count());
  // Rows without a readable date (or a ledger without posted_on) cannot be
  // placed in a year: the kept copy of them stays, and the single-year
  // ledger's copy is left out so that none counts twice.
  auto rows_where = [](const ReportFrame& ledger, auto&& keep_day) {
    const std::vector<std::int32_t> days = posting_days(ledger);
    Mask keep(ledger.rows(), 0);
    // A row beyond the end of days counts as undated, which covers a days list shorter than the
    // ledger.
    for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = keep_day(i < days.size() ? days[i] : kNoDay);
    return ledger.filter(keep);
  };
  // For year 2024 this keeps rows up to 2023-12-31 plus undated ones, and the next line takes rows
  // from 2024-01-01 on. The two parts therefore share no dates.
  ReportFrame kept = rows_where(five_year, [first](std::int32_t d) { return d == kNoDay || d < first; });
  ReportFrame current = rows_where(single_year, [first](std::int32_t d) { return d != kNoDay && d >= first; });
  if (kept.empty()) return current;
  if (current.empty()) return kept;
  return ReportFrame::concat({kept, current});
}

std::string perdoor_mgmt_expanding_status(std::size_t income_rows, std::size_t expense_rows,
                                          const std::vector<std::string>& income_accounts,
                                          const std::vector<std::string>& expense_accounts) {
  // Lists at most five accounts without marking that more exist; the row counts still cover them
  // all.
  auto first_five = [](const std::vector<std::string>& a) { return a.empty() ? std::string("none") : join(a, ", ", 5); };
  return "Step 5/5: Expanding to units… (income rows: " + std::to_string(income_rows) +
         ", expense rows: " + std::to_string(expense_rows) + ", income accounts: " + first_five(income_accounts) +
         ", expense accounts: " + first_five(expense_accounts) + ")";
}

std::string perdoor_mgmt5_aggregating_status(std::size_t income_rows, std::size_t expense_rows) {
  return "Aggregating 5-year management NOI… (income rows: " + std::to_string(income_rows) +
         ", expense rows: " + std::to_string(expense_rows) + ")";
}

}  // namespace corvane
