/*
 * Splits a ledger into income and expense rows by account pattern and turns them into a
 * per-property table and per-account summaries. The split comes first: its filtered frames feed
 * the property table, and the active months in that table become the divisors for the account
 * summaries. The same table can be narrowed by property, owner and NOI filter, and the resulting
 * capture then limits ledger rows to those properties. The functions keep no state between calls,
 * so the caller hands the result of one step to the next.
 */
#include "analytics/management/perdoor_mgmt.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "analytics/management/perdoor_results.hpp"
#include "analytics/management/perdoor_detail.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace mgmt_detail;

namespace {

// Per-row account ids and the distinct (trimmed) codes of a ledger.
struct AccountIds {
  // Index into codes for each frame row. It stays 0 throughout when the frame has no account
  // column.
  std::vector<std::uint32_t> row;
  std::vector<std::string> codes;
};

// Gives each distinct trimmed code a small index, so callers can match patterns or keep sums once
// per code instead of once per row. "4000 " and "4000" share an index.
AccountIds factorize_accounts(const ReportFrame& frame) {
  AccountIds out;
  const std::size_t n = frame.rows();
  out.row.assign(n, 0);
  const Column* col = frame.find("account_code");
  StringIds ids(1024);
  std::vector<std::string> owned;  // backing store for non-text columns
  if (!col) {
    // Registers one empty code, so the zeros already in row refer to a real entry.
    ids.id("");
  } else if (col->type() == ColumnType::Text) {
    for (std::size_t i = 0; i < n; ++i) out.row[i] = ids.id(trim_view(col->text(i)));
  } else {
    // All texts are stored before the first index is taken, so a growing vector cannot move a
    // string that is already registered.
    owned.reserve(n);
    for (std::size_t i = 0; i < n; ++i) owned.push_back(trim(col->text_of(i)));
    for (std::size_t i = 0; i < n; ++i) out.row[i] = ids.id(owned[i]);
  }
  out.codes.reserve(ids.size());
  // Copies the codes, because owned ends with this function.
  for (auto s : ids.strings()) out.codes.emplace_back(s);
  return out;
}

// A property of the ledger: its ID when the row has one, else its name.
struct GroupKey {
  // Keeps a row with ID 0 apart from a nameless row without an ID; both carry id 0 and an empty
  // name.
  bool has_id;
  std::int64_t id;
  std::string name;  // empty for rows with an ID
  bool operator==(const GroupKey&) const = default;
};
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const {
    // Uses the same three fields that operator== compares, so equal keys hash alike.
    return std::hash<std::string>{}(k.name) ^ (std::hash<std::int64_t>{}(k.id) * 31 + k.has_id);
  }
};

// Sums credit - debit (income) or debit - credit (expenses) per property in
// row order. A property with an ID is named by its most recent name.
void add_property_sums(const ReportFrame& rows, bool income, const std::unordered_map<std::int64_t, std::string>& names_by_id,
                       std::vector<PropertySum>& groups, std::unordered_map<GroupKey, std::size_t, GroupKeyHash>& index) {
  const std::size_t n = rows.rows();
  if (n == 0) return;
  auto credit = numbers_or_zero(rows.find("credit_val"), n);
  auto debit = numbers_or_zero(rows.find("debit_val"), n);
  IdColumn ids = read_ids(rows.find("property_real_id"), n);
  const Column* names = rows.find("property_real_name");
  std::string scratch;
  for (std::size_t i = 0; i < n; ++i) {
    // With an ID the name stays out of the key, so rows that spell one property's name differently
    // still fall into one group.
    GroupKey key{ids.has(i), ids.has(i) ? ids.value[i] : 0,
                 !ids.has(i) && names ? std::string(cell_text(*names, i, scratch)) : std::string()};
    auto it = index.find(key);
    if (it == index.end()) {
      // The map stores a position in groups, not a pointer, since push_back may move the elements.
      // The size before the push is the new group's position.
      it = index.emplace(key, groups.size()).first;
      std::string name = key.name;
      if (key.has_id) {
        // An ID without an entry in names_by_id keeps an empty name.
        auto n_it = names_by_id.find(key.id);
        if (n_it != names_by_id.end()) name = n_it->second;
      }
      groups.push_back({key.has_id ? std::optional<std::int64_t>(key.id) : std::nullopt, std::move(name), 0, 0});
    }
    // An income row with credit 500 and debit 20 adds 480. An expense row with debit 300 and
    // credit 50 adds 250, so ordinary costs come out positive.
    if (income)
      groups[it->second].income += credit[i] - debit[i];
    else
      groups[it->second].expenses += debit[i] - credit[i];
  }
}

// Each row's amount: the "amount" column, else credit minus debit.
std::vector<double> row_amounts(const ReportFrame& rows) {
  // An existing amount column wins over credit and debit, which is how already divided amounts
  // reach the aggregation. NaN values are passed on, and the aggregation skips them.
  if (const Column* a = rows.find("amount")) return a->to_numeric().number_data();
  const std::size_t n = rows.rows();
  auto credit = numbers_or_zero(rows.find("credit_val"), n);
  auto debit = numbers_or_zero(rows.find("debit_val"), n);
  std::vector<double> amount(n);
  for (std::size_t i = 0; i < n; ++i) amount[i] = credit[i] - debit[i];
  return amount;
}

bool is_expense_map(const GlDict& descriptions) {
  // The address test settles the usual case without comparing entries; the second test also
  // accepts an equal copy of the dictionary.
  return &descriptions == &_expense_dict() || descriptions == _expense_dict();
}

}  // namespace

// ---------------------------------------------------------------- ledger split

std::optional<PerDoorMgmtLedgerData> _perdoor_mgmt_prepare_ledger_data(const PerDoorMgmtContext& context,
                                                                      const std::optional<ReportFrame>& ledger,
                                                                      std::string* status) {
  if (!ledger) return std::nullopt;
  PerDoorMgmtLedgerData data;
  // The masks below are aligned row by row with this reduced frame, not with the ledger passed in.
  data.df_gl = managed_property_lines(*ledger);
  const ReportFrame& gl = data.df_gl;
  if (gl.empty()) {
    // An empty ledger is a valid result with empty parts and empty masks, unlike a ledger in which
    // no code matches.
    data.income_df = gl.head(0);
    data.expense_df = gl.head(0);
    return data;
  }
  const std::size_t n = gl.rows();
  AccountIds accts = factorize_accounts(gl);
  std::vector<std::uint8_t> inc(accts.codes.size()), exp(accts.codes.size());
  for (std::size_t a = 0; a < accts.codes.size(); ++a) {
    // The two pattern lists are tested independently. A code that matches both puts its rows in
    // the income part and in the expense part.
    inc[a] = account_matches(accts.codes[a], context.income_patterns);
    exp[a] = account_matches(accts.codes[a], context.expense_patterns);
  }
  data.income_mask.resize(n);
  data.expense_mask.resize(n);
  std::vector<std::uint8_t> inc_seen(accts.codes.size()), exp_seen(accts.codes.size());
  std::size_t inc_rows = 0, exp_rows = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto a = accts.row[i];
    data.income_mask[i] = inc[a];
    data.expense_mask[i] = exp[a];
    // Collects matches per code, so an account with many rows is listed once.
    inc_seen[a] |= inc[a];
    exp_seen[a] |= exp[a];
    inc_rows += inc[a];
    exp_rows += exp[a];
  }
  data.income_df = gl.filter(data.income_mask);
  data.expense_df = gl.filter(data.expense_mask);
  for (std::size_t a = 0; a < accts.codes.size(); ++a) {
    if (inc_seen[a]) data.matched_income_accounts.push_back(accts.codes[a]);
    if (exp_seen[a]) data.matched_expense_accounts.push_back(accts.codes[a]);
  }
  // Sorting makes the account lists independent of the order of the ledger rows.
  std::sort(data.matched_income_accounts.begin(), data.matched_income_accounts.end());
  std::sort(data.matched_expense_accounts.begin(), data.matched_expense_accounts.end());
  // A match on one side is enough for a result. Only when both sides have no rows is the status
  // written, and only if the caller gave a place for it.
  if (inc_rows == 0 && exp_rows == 0) {
    if (status) *status = no_match_status(accts.codes);
    return std::nullopt;
  }
  return data;
}

// Reuses the masks from the split instead of matching patterns again. The mask of a row depends
// only on its code, so all rows of one code agree.
std::vector<std::string> _perdoor_mgmt_unmapped_accounts(const PerDoorMgmtLedgerData& data) {
  const ReportFrame& gl = data.df_gl;
  const std::size_t n = gl.rows();
  // Both masks must have one entry per row of df_gl. Any other size gives an empty list instead of
  // an access out of range.
  if (n == 0 || data.income_mask.size() != n || data.expense_mask.size() != n) return {};
  AccountIds accts = factorize_accounts(gl);
  std::vector<std::uint8_t> unmapped(accts.codes.size(), 0);
  for (std::size_t i = 0; i < n; ++i)
    if (!data.income_mask[i] && !data.expense_mask[i]) unmapped[accts.row[i]] = 1;
  std::vector<std::string> out;
  // The blank code is left out, so rows without an account are not reported as an unmapped
  // account.
  for (std::size_t a = 0; a < accts.codes.size(); ++a)
    if (unmapped[a] && !accts.codes[a].empty()) out.push_back(accts.codes[a]);
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------- property table

double _months_in_period(std::string_view start_iso, std::string_view end_iso) {
  auto start = coerce_timestamp(start_iso);
  auto end = coerce_timestamp(end_iso);
  if (!start || !end) return 12.0;
  auto s = start->date(), e = end->date();
  // Days of the month play no part. From 2023-11-15 to 2024-02-03 this is 1 * 12 + 2 - 11 + 1 = 4
  // months.
  int months = (static_cast<int>(e.year()) - static_cast<int>(s.year())) * 12 +
               static_cast<int>(unsigned(e.month())) - static_cast<int>(unsigned(s.month())) + 1;
  // An end before the start would give zero or less: May to March of one year gives 3 - 5 + 1 =
  // -1, which becomes 1. The result can therefore be used as a divisor.
  return static_cast<double>(std::max(1, months));
}

PerDoorMgmtPropertyData _perdoor_mgmt_prepare_property_data(const PerDoorMgmtContext& context,
                                                            const std::optional<ReportFrame>& units,
                                                            const PerDoorMgmtLedgerData& ledger_data,
                                                            const std::optional<ReportFrame>& property_directory) {
  // The posting days are read once and serve both the choice of the latest names and the count of
  // active months.
  const std::vector<std::int32_t> days = posting_days(ledger_data.df_gl);
  const auto names = latest_property_names(ledger_data.df_gl, days);
  std::vector<PropertySum> groups;
  std::unordered_map<GroupKey, std::size_t, GroupKeyHash> index;
  // Both calls share groups and index, so a property with income and expenses ends up as one
  // entry. Income goes first, so properties with income come before those with expenses only.
  add_property_sums(ledger_data.income_df, true, names, groups, index);
  add_property_sums(ledger_data.expense_df, false, names, groups, index);
  UnitDoors doors = unit_doors(units);
  PerDoorMgmtPropertyData out;
  // This takes over groups, after which the positions held in index no longer mean anything.
  out.combined = build_property_table(std::move(groups), months_active(ledger_data.df_gl, days),
                                      _months_in_period(context.start_iso, context.end_iso), doors,
                                      owners_by_property(property_directory));
  // Must stay after the table is built, because build_property_table still receives doors as a
  // whole.
  out.unit_labels = std::move(doors.unit_labels);
  return out;
}

std::unordered_map<std::int64_t, double> _property_month_lookup(const std::optional<ReportFrame>& property_table) {
  std::unordered_map<std::int64_t, double> out;
  if (!property_table || property_table->empty()) return out;
  const Column* ids = property_table->find("property_id");
  const Column* months = property_table->find("property_months_active");
  // With an empty map, the normalisation falls back to its default months for every property.
  if (!ids || !months) return out;
  for (std::size_t i = 0; i < property_table->rows(); ++i) {
    auto id = read_id(*ids, i);
    double m = months->number(i);
    // A NaN count is skipped, so that row adds no divisor. If an ID occurs in several rows, the
    // last usable count wins.
    if (id && !std::isnan(m)) out[*id] = m;
  }
  return out;
}

std::optional<std::string> _parse_owner_id(const Cell& value) {
  switch (value.kind()) {
    case CellKind::Number: {
      double d = value.as_number();
      // Refuses NaN, infinities, fractions and values too large for the cast to a 64-bit integer.
      // 12.0 gives "12", while 12.5 gives no ID.
      if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return std::to_string(static_cast<std::int64_t>(d));
    }
    case CellKind::Text: {
      std::string_view s = value.as_text();
      // Without a comma, find returns npos and substr takes the whole text. "A12, B7" gives "A12";
      // ", B7" has an empty head and gives no ID.
      auto comma = s.find(',');
      std::string head = trim(s.substr(0, comma));
      if (head.empty()) return std::nullopt;
      return head;
    }
    default: return std::nullopt;
  }
}

std::string _parse_owner_name(const Cell& value) {
  if (value.is_missing()) return {};
  if (value.is_text()) {
    std::string_view s = value.as_text();
    // Unlike the ID, a name that is blank before the comma comes back as an empty string, not as
    // absent.
    return trim(s.substr(0, s.find(',')));
  }
  return trim(value.to_text());
}

// ---------------------------------------------------------------- GL summaries

ReportFrame _empty_gl_summary() { return finish_gl_summary({}, false); }

ReportFrame _normalize_gl_amounts_by_months(const std::optional<ReportFrame>& rows,
                                            const std::unordered_map<std::int64_t, double>& months,
                                            double default_months) {
  if (!rows) return ReportFrame{};
  if (rows->empty()) return *rows;
  const std::size_t n = rows->rows();
  std::vector<double> amount = row_amounts(*rows);
  // Keeps the divisor above 0 even when the caller passes a default of 0 or less.
  const double fallback = default_months > 0 ? default_months : 1.0;
  // The property a row is attributed to takes precedence. The plain property_id column is read
  // only when the attributed column is missing.
  const Column* pcol = rows->find("property_real_id");
  if (!pcol) pcol = rows->find("property_id");
  if (!pcol) {
    for (auto& v : amount) v /= fallback;
  } else {
    IdColumn ids = read_ids(pcol, n);
    // Remembers the divisor of the last ID, so a run of rows for one property needs one map
    // lookup. The flag is needed because 0 may itself be an ID.
    bool have_last = false;
    std::int64_t last_id = 0;
    double last_div = fallback;
    for (std::size_t i = 0; i < n; ++i) {
      double div = fallback;
      if (ids.ok[i]) {
        if (!have_last || ids.value[i] != last_id) {
          auto it = months.find(ids.value[i]);
          // A stored month count of 0 or less counts as unknown and gives the fallback.
          last_div = (it != months.end() && it->second > 0) ? it->second : fallback;
          last_id = ids.value[i];
          have_last = true;
        }
        // Rows without a readable ID skip this branch; they use the fallback and leave the
        // remembered divisor as it is.
        div = last_div;
      }
      // An amount of 1200 for a property with 6 active months becomes 200.
      amount[i] /= div;
    }
  }
  ReportFrame out = *rows;
  // Sets amount on the copy only, and row_amounts will prefer it. The credit and debit columns
  // keep their undivided values.
  out.set("amount", Column::numbers(std::move(amount)));
  return out;
}

// Sums amounts per trimmed account code, picks a description for each account and leaves the
// near-zero cut and the sorting to finish_gl_summary.
ReportFrame _perdoor_mgmt_aggregate_gl(const std::optional<ReportFrame>& rows, const GlDict& descriptions) {
  if (!rows || rows->empty() || !rows->has("account_code")) return _empty_gl_summary();
  const std::size_t n = rows->rows();
  AccountIds accts = factorize_accounts(*rows);
  std::vector<double> amount = row_amounts(*rows);
  const Column* names = rows->find("account_name");
  std::vector<double> sums(accts.codes.size(), 0.0);
  std::vector<std::uint8_t> present(accts.codes.size(), 0);
  std::vector<std::string> first_name(accts.codes.size());
  std::string scratch;
  for (std::size_t i = 0; i < n; ++i) {
    auto a = accts.row[i];
    present[a] = 1;
    // One NaN would turn the whole account sum into NaN, so such a row adds nothing.
    if (!std::isnan(amount[i])) sums[a] += amount[i];
    // Keeps the first name that is not blank after trimming; later spellings are ignored.
    if (names && first_name[a].empty()) first_name[a] = trim(cell_text(*names, i, scratch));
  }
  std::vector<AccountSum> out;
  for (std::size_t a = 0; a < accts.codes.size(); ++a) {
    // Rows with a blank code belong to no account and are dropped from the summary.
    if (!present[a] || accts.codes[a].empty()) continue;
    std::string desc;
    if (const std::string* label = descriptions.find(accts.codes[a]))
      desc = trim(*label);
    else if (!first_name[a].empty())
      desc = first_name[a];
    else
      desc = "(Unknown)";
    out.push_back({accts.codes[a], sums[a], std::move(desc)});
  }
  return finish_gl_summary(std::move(out), is_expense_map(descriptions));
}

ReportFrame _aggregate_gl_normalized(const PerDoorMgmtContext& context, const PerDoorMgmtPropertyData& property_data,
                                     const std::optional<ReportFrame>& rows, const GlDict& descriptions) {
  auto months = _property_month_lookup(property_data.combined);
  // This is the same period length the property table is built with, so properties without an
  // active month count are divided by the full period.
  double default_months = _months_in_period(context.start_iso, context.end_iso);
  return _perdoor_mgmt_aggregate_gl(_normalize_gl_amounts_by_months(rows, months, default_months), descriptions);
}

// ---------------------------------------------------------------- captures and restrictions

ReportFrame _capture_filtered_properties(const std::optional<ReportFrame>& frame) {
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::string> names, labels;
  if (frame && !frame->empty()) {
    const std::size_t n = frame->rows();
    IdColumn pid = read_ids(frame->find("property_id"), n);
    const Column* name_col = frame->find("property_name");
    const Column* label_col = frame->find("property_label");
    std::unordered_set<std::string> seen;
    std::string scratch;
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = name_col ? trim(cell_text(*name_col, i, scratch)) : std::string();
      std::string label = label_col ? trim(cell_text(*label_col, i, scratch)) : std::string();
      // A missing ID is written as "-", which no number gives as text. The control character keeps
      // the fields apart, so "A" with "BC" differs from "AB" with "C".
      std::string key = pid.ok[i] ? std::to_string(pid.value[i]) : std::string("-");
      key += '\x1f' + name + '\x1f' + label;
      // The first occurrence is kept, so the capture follows the order of the frame.
      if (!seen.insert(std::move(key)).second) continue;
      ids.push_back(pid.ok[i] ? std::optional<std::int64_t>(pid.value[i]) : std::nullopt);
      names.push_back(std::move(name));
      labels.push_back(std::move(label));
    }
  }
  ReportFrame out;
  out.set("property_id", Column::ints(ids));
  out.set("property_name", Column::texts(names));
  out.set("property_label", Column::texts(labels));
  return out;
}

ReportFrame _filtered_ledger_frame(const ReportFrame& rows, const std::optional<ReportFrame>& capture) {
  if (rows.empty() || !capture) return rows;
  // An empty capture means a filter left no property, so no ledger row may pass. An absent capture
  // means there is no restriction.
  if (capture->empty()) return rows.head(0);
  CaptureKeys keys = capture_keys(*capture);
  const std::size_t n = rows.rows();
  Mask keep(n, 0);
  // A row is for the property it is attributed to (property_real_id and
  // property_real_name); the row's own property columns name the corporate
  // entity whose books these are, and are used only when a ledger lacks the
  // attributed columns.
  const Column* id_col = rows.find("property_real_id");
  if (!id_col) id_col = rows.find("property_id");
  const Column* name_col = rows.find("property_real_name");
  if (!name_col) name_col = rows.find("property_name");
  if (id_col && !keys.ids.empty()) {
    IdColumn ids = read_ids(id_col, n);
    for (std::size_t i = 0; i < n; ++i)
      if (ids.ok[i] && keys.ids.count(ids.value[i])) keep[i] = 1;
  }
  if (name_col && !keys.names.empty()) {
    // Decide once per distinct name.
    std::vector<std::string> owned;
    // Indexes the names as written, so lowering and trimming is done once per spelling, not once
    // per row.
    StringIds ids(256);
    std::vector<std::uint32_t> row(n);
    if (name_col->type() == ColumnType::Text) {
      for (std::size_t i = 0; i < n; ++i) row[i] = ids.id(name_col->text(i));
    } else {
      owned.reserve(n);
      for (std::size_t i = 0; i < n; ++i) owned.push_back(name_col->text_of(i));
      for (std::size_t i = 0; i < n; ++i) row[i] = ids.id(owned[i]);
    }
    std::vector<std::uint8_t> hit(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) hit[k] = keys.names.count(lower_trim(ids.strings()[k])) > 0;
    // The name test adds to the ID test. A row stays if either matches, even when its ID is not
    // among the captured ones.
    for (std::size_t i = 0; i < n; ++i) keep[i] |= hit[row[i]];
  }
  return rows.filter(keep);
}

ReportFrame _filter_properties_by_selection(const ReportFrame& rows, const PropertySelectionState& state) {
  if (rows.empty() || state.is_all_selected) return rows;
  std::unordered_set<std::string> names;
  for (const auto& s : state.selected_names) {
    std::string v = lower_trim(s);
    // Blank selected names are dropped; otherwise they would match every property without a name.
    if (!v.empty()) names.insert(std::move(v));
  }
  const std::size_t n = rows.rows();
  Mask keep(n, 0);
  if (const Column* c = rows.find("property_id")) {
    for (std::size_t i = 0; i < n; ++i) {
      auto id = read_id(*c, i);
      if (id && state.selected_ids.count(*id)) keep[i] = 1;
    }
  }
  std::string scratch;
  // Names and labels are both tried, and a match in either keeps the row, as does a match by ID
  // above.
  for (const char* name : {"property_name", "property_label"}) {
    const Column* c = rows.find(name);
    if (!c || names.empty()) continue;
    for (std::size_t i = 0; i < n; ++i)
      if (!keep[i] && names.count(lower_trim(cell_text(*c, i, scratch)))) keep[i] = 1;
  }
  return rows.filter(keep);
}

ReportFrame _filter_properties_by_owner_selection(const ReportFrame& rows, const OwnerSelectionState& state) {
  if (rows.empty() || state.is_all_selected) return rows;
  std::unordered_set<std::string> ids, labels;
  for (const auto& s : state.selected_ids) {
    // IDs are compared trimmed but with their letter case; labels below are compared in lower
    // case.
    std::string v = trim(s);
    if (!v.empty()) ids.insert(std::move(v));
  }
  for (const auto& s : state.selected_labels) {
    std::string v = lower_trim(s);
    if (!v.empty()) labels.insert(std::move(v));
  }
  const std::size_t n = rows.rows();
  Mask keep(n, 0);
  std::string scratch;
  if (const Column* c = rows.find("owner_id"); c && !ids.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (c->is_missing(i)) continue;
      std::string v = trim(cell_text(*c, i, scratch));
      if (!v.empty() && ids.count(v)) keep[i] = 1;
    }
  }
  // owner_name stands in only when the frame has no owner_label column, not when a single label is
  // blank.
  const Column* lc = rows.find("owner_label");
  if (!lc) lc = rows.find("owner_name");
  if (lc && !labels.empty()) {
    for (std::size_t i = 0; i < n; ++i)
      if (!keep[i] && labels.count(lower_trim(cell_text(*lc, i, scratch)))) keep[i] = 1;
  }
  return rows.filter(keep);
}

std::optional<ReportFrame> _perdoor_mgmt_filtered_frame(const PerDoorMgmtPropertyData& property_data,
                                                        const PropertySelectionState& properties,
                                                        const OwnerSelectionState& owners) {
  ReportFrame rows = property_data.combined;
  // A total of 0 means no properties were offered, so the selection is not applied.
  if (properties.total > 0 && !properties.is_all_selected) {
    rows = _filter_properties_by_selection(rows, properties);
    if (rows.empty()) return std::nullopt;
  }
  // Works on what the property selection left, so a row must satisfy both selections.
  if (owners.total > 0 && !owners.is_all_selected) {
    rows = _filter_properties_by_owner_selection(rows, owners);
    if (rows.empty()) return std::nullopt;
  }
  // Without an active selection the table is returned even if it has no rows, so callers must also
  // test for empty.
  return rows;
}

std::optional<ReportFrame> _filtered_properties_for_gl(const PerDoorMgmtPropertyData& property_data,
                                                       const PropertySelectionState& properties,
                                                       const OwnerSelectionState& owners,
                                                       std::string_view filter_choice, double threshold) {
  auto base = _perdoor_mgmt_filtered_frame(property_data, properties, owners);
  if (!base || base->empty()) return std::nullopt;
  std::string choice = trim(filter_choice);
  if (choice.empty()) choice = "All";
  auto filtered = _apply_noi_filter(base, choice, "noi_per_door", threshold);
  // Returns an empty capture, not an absent one: _filtered_ledger_frame then keeps no rows,
  // whereas an absent capture would let all of them through.
  if (!filtered || filtered->empty()) return _capture_filtered_properties(std::nullopt);
  return _capture_filtered_properties(filtered);
}

}  // namespace corvane
