/*
 * Turns a ledger into integer-coded row arrays and computes the property table, account summaries
 * and ledger split from them. build_index gives each row an account number and a property key
 * number. process decides once per account and once per key what counts, stores that in a
 * SelectionState, then makes one pass over the rows. The result holds shared pointers to the index
 * and the selection, so gl_summary and ledger_data can run later without the engine. Both stay
 * unchanged after process returns, which is what lets copies share them.
 */
#include "analytics/management/perdoor_engine.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_detail.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace mgmt_detail {

// One distinct attributed property of ledger rows: its real ID (when the row
// has one) and its real name. Captures match on these; the property table
// groups them by ID (by name for rows without an ID).
struct ExtKey {
  // Stays 0 when has_real is false, so that rows without an ID compare equal whenever their names
  // do.
  std::int64_t real_id = 0;
  // Position in LedgerIndex::names. The name is coded as stored, so two spellings of one property
  // give two keys.
  std::uint32_t real_name = 0;
  bool has_real = false;
  bool operator==(const ExtKey&) const = default;
};

// The name code is shifted left by one to leave the lowest bit for has_real: name 5 gives 11 with
// an ID and 10 without. The last line folds high bits into the low ones, which the multiplications
// mix least.
struct ExtKeyHash {
  std::size_t operator()(const ExtKey& k) const {
    std::uint64_t h = static_cast<std::uint64_t>(k.real_id) * 0x9e3779b97f4a7c15ULL;
    h ^= (std::uint64_t{k.real_name} << 1 | (k.has_real ? 1u : 0u)) * 0xff51afd7ed558ccdULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Row arrays hold codes that point into the distinct tables: row_account into accounts, row_ext
// into ext, and ext_group from there into groups. All row arrays have one entry per row of the
// stored ledger, so they must be rebuilt together if that ledger changes.
struct LedgerIndex {
  ReportFrame ledger;
  std::size_t rows = 0;

  std::vector<std::string> accounts;  // distinct trimmed account codes
  std::vector<std::string> names;     // distinct attributed property names
  // Same positions as names, trimmed and lower-cased, so that capture names can be compared
  // without regard to case.
  std::vector<std::string> names_lower;
  std::vector<ExtKey> ext;
  std::vector<std::uint32_t> ext_group;  // ext -> property group
  struct Group {
    std::optional<std::int64_t> id;
    std::string name;  // the most recent name for a property with an ID
  };
  std::vector<Group> groups;

  // Per ledger row, in ledger order: sums run in this order so that they
  // equal the frame operations' sums to the last digit.
  std::vector<std::uint32_t> row_account;
  std::vector<std::uint32_t> row_ext;
  std::vector<double> row_net;         // credit - debit, missing as 0
  std::vector<std::uint8_t> row_named; // a non-empty account name

  MonthsActive months;

  // Reads the ledger column on demand, since only the few rows chosen as a description source need
  // their text. Gives an empty string for kNoRow or when the column is absent.
  std::string account_name_at(std::uint32_t row) const {
    const Column* c = ledger.find("account_name");
    if (!c || row == kNoRow) return {};
    return trim(c->text_of(row));
  }
  // Marks "no row" and, in build_index, "no key yet". The size check in build_index keeps real row
  // numbers below it.
  static constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
};

// The decisions of one process call, kept per account and per property key rather than per row. A
// row is judged by looking up its two codes.
struct SelectionState {
  std::vector<std::uint8_t> income;   // per account
  std::vector<std::uint8_t> expense;  // per account
  std::vector<std::uint8_t> allowed;  // per ext key (property restriction)
  bool restricted = false;
  // Always above 0, because process replaces absent or non-positive month counts with a fallback.
  // gl_summary divides by it unchecked.
  std::vector<double> ext_months;     // divisor of each ext key's amounts
};

namespace {

// Text views of a column as stored; backing text for non-text storage goes
// into `owned`.
template <class Fn>
void for_each_text(const Column* col, std::size_t n, std::deque<std::string>& owned, Fn&& fn) {
  // An absent column still calls fn for each row, with an empty view, so callers fill their row
  // arrays completely.
  if (!col) {
    for (std::size_t i = 0; i < n; ++i) fn(i, std::string_view());
    return;
  }
  if (col->type() == ColumnType::Text) {
    for (std::size_t i = 0; i < n; ++i) fn(i, col->text(i));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A deque keeps earlier elements in place as it grows. With a vector, reallocation could move
    // short strings and leave the views already handed out dangling.
    owned.push_back(col->text_of(i));
    fn(i, std::string_view(owned.back()));
  }
}

std::shared_ptr<LedgerIndex> build_index(ReportFrame ledger) {
  auto ix = std::make_shared<LedgerIndex>();
  ix->ledger = std::move(ledger);
  const ReportFrame& gl = ix->ledger;
  const std::size_t n = gl.rows();
  ix->rows = n;
  // Must come before row numbers and codes are narrowed to 32 bits. There are never more distinct
  // keys than rows, so this one check covers the key codes too.
  if (n >= LedgerIndex::kNoRow) throw std::length_error("ledger too large to index");
  std::deque<std::string> owned;

  // Account codes.
  ix->row_account.resize(n);
  {
    // The ids object only holds views into the ledger column or `owned`, so the codes are copied
    // into accounts before the block ends. Codes differing only in surrounding blanks share one
    // number.
    StringIds ids(1024);
    for_each_text(gl.find("account_code"), n, owned,
                  [&](std::size_t i, std::string_view s) { ix->row_account[i] = ids.id(trim_view(s)); });
    ix->accounts.reserve(ids.size());
    for (auto s : ids.strings()) ix->accounts.emplace_back(s);
  }

  // Ext keys: (real ID, real name) per row.
  IdColumn real_id = read_ids(gl.find("property_real_id"), n);
  ix->row_ext.resize(n);
  {
    StringIds names(4096);
    std::unordered_map<ExtKey, std::uint32_t, ExtKeyHash> ext_ids;
    ExtKey last;
    std::uint32_t last_ext = LedgerIndex::kNoRow;
    for_each_text(gl.find("property_real_name"), n, owned, [&](std::size_t i, std::string_view s) {
      ExtKey k;
      k.has_real = real_id.ok[i];
      k.real_id = k.has_real ? real_id.value[i] : 0;
      k.real_name = names.id(s);
      // Consecutive rows of the same property reuse the last key number and skip the hash lookup.
      if (last_ext != LedgerIndex::kNoRow && k == last) {
        ix->row_ext[i] = last_ext;
        return;
      }
      // The current size of ext is offered as the new number and used only if the key is new.
      // Numbers therefore stay dense and equal the key's position in ext.
      auto [it, inserted] = ext_ids.emplace(k, static_cast<std::uint32_t>(ix->ext.size()));
      if (inserted) ix->ext.push_back(k);
      ix->row_ext[i] = it->second;
      last = k;
      last_ext = it->second;
    });
    ix->names.reserve(names.size());
    for (auto s : names.strings()) {
      ix->names.emplace_back(s);
      ix->names_lower.push_back(lower_trim(s));
    }
  }

  // Dates as written: active months and each property's most recent name.
  const std::vector<std::int32_t> days = posting_days(gl);
  ix->months = months_active(gl, days);
  const auto latest = latest_property_names(gl, days);

  // Property groups: the real ID, or the name for rows without one.
  {
    // Keys with the same ID but different names fall into one group: (7, "Oak") and (7, "Oak
    // House") are two entries in ext and one in groups. The leading bool keeps a real ID of 0
    // apart from rows that have no ID.
    std::map<std::tuple<bool, std::int64_t, std::uint32_t>, std::uint32_t> seen;
    ix->ext_group.resize(ix->ext.size());
    for (std::size_t e = 0; e < ix->ext.size(); ++e) {
      const ExtKey& k = ix->ext[e];
      auto key = k.has_real ? std::make_tuple(true, k.real_id, std::uint32_t{0}) : std::make_tuple(false, std::int64_t{0}, k.real_name);
      auto [it, inserted] = seen.emplace(key, static_cast<std::uint32_t>(ix->groups.size()));
      if (inserted) {
        LedgerIndex::Group g;
        if (k.has_real) {
          g.id = k.real_id;
          auto n_it = latest.find(k.real_id);
          // An ID missing from latest has no usable name there, so the name of its first key is
          // taken.
          g.name = n_it != latest.end() ? n_it->second : ix->names[k.real_name];
        } else {
          g.name = ix->names[k.real_name];
        }
        ix->groups.push_back(std::move(g));
      }
      ix->ext_group[e] = it->second;
    }
  }

  // Net amounts and named rows.
  ix->row_net = numbers_or_zero(gl.find("credit_val"), n);
  {
    std::vector<double> debit = numbers_or_zero(gl.find("debit_val"), n);
    for (std::size_t i = 0; i < n; ++i) ix->row_net[i] -= debit[i];
  }
  ix->row_named.assign(n, 0);
  for_each_text(gl.find("account_name"), n, owned,
                [&](std::size_t i, std::string_view s) { ix->row_named[i] = !trim_view(s).empty(); });
  return ix;
}

}  // namespace
}  // namespace mgmt_detail

using namespace mgmt_detail;

PerDoorMgmtEngine::PerDoorMgmtEngine() : PerDoorMgmtEngine(ReportFrame{}) {}

// Filtering comes before indexing, so row numbers and counts refer to the kept lines, not to the
// ledger passed in.
PerDoorMgmtEngine::PerDoorMgmtEngine(ReportFrame ledger)
    : index_(build_index(managed_property_lines(std::move(ledger)))) {}

const ReportFrame& PerDoorMgmtEngine::ledger() const { return index_->ledger; }

std::optional<PerDoorMgmtResult> PerDoorMgmtEngine::process(const PerDoorMgmtContext& context,
                                                            const std::optional<ReportFrame>& units,
                                                            const std::optional<ReportFrame>& property_directory,
                                                            std::string* status) const {
  const LedgerIndex& ix = *index_;
  const std::size_t A = ix.accounts.size(), E = ix.ext.size(), G = ix.groups.size();
  auto sel = std::make_shared<SelectionState>();
  sel->income.resize(A);
  sel->expense.resize(A);
  for (std::size_t a = 0; a < A; ++a) {
    // Patterns are tested once per distinct account, not per row. An account may match both sides,
    // and its rows then count as income and as expense.
    sel->income[a] = account_matches(ix.accounts[a], context.income_patterns);
    sel->expense[a] = account_matches(ix.accounts[a], context.expense_patterns);
  }
  std::unordered_set<std::int64_t> ids(context.property_ids.begin(), context.property_ids.end());
  // An empty ID list means no restriction, not an empty selection. Under a restriction, keys
  // without a real ID are left out even if their name would fit.
  sel->restricted = !ids.empty();
  sel->allowed.assign(E, 1);
  if (sel->restricted)
    for (std::size_t e = 0; e < E; ++e) sel->allowed[e] = ix.ext[e].has_real && ids.count(ix.ext[e].real_id);

  PerDoorMgmtResult r;
  r.context = context;
  // group_has is kept apart from the totals so that a property whose amounts cancel out to 0 still
  // gets its line in the table.
  std::vector<std::uint8_t> seen(A, 0), inc_seen(A, 0), exp_seen(A, 0), unmapped(A, 0), group_has(G, 0);
  std::vector<double> group_inc(G, 0.0), group_exp(G, 0.0);
  for (std::size_t i = 0; i < ix.rows; ++i) {
    const std::uint32_t e = ix.row_ext[i];
    if (!sel->allowed[e]) continue;
    const std::uint32_t a = ix.row_account[i];
    const std::uint32_t g = ix.ext_group[e];
    ++r.ledger_rows;
    seen[a] = 1;
    const bool inc = sel->income[a], exp = sel->expense[a];
    if (inc) {
      ++r.income_rows;
      inc_seen[a] = 1;
      group_has[g] = 1;
      group_inc[g] += ix.row_net[i];
    }
    if (exp) {
      ++r.expense_rows;
      exp_seen[a] = 1;
      group_has[g] = 1;
      // A row with debit 120 and credit 20 has a net of -100 and so adds 100 to the expenses.
      group_exp[g] -= ix.row_net[i];  // + (debit - credit), the same value
    }
    if (!inc && !exp) unmapped[a] = 1;
  }
  // Only a ledger with rows but no match ends here. With no rows at all, after the restriction or
  // from the start, processing goes on and returns a result.
  if (r.ledger_rows > 0 && r.income_rows == 0 && r.expense_rows == 0) {
    if (status) {
      std::vector<std::string> codes;
      for (std::size_t a = 0; a < A; ++a)
        if (seen[a]) codes.push_back(ix.accounts[a]);
      *status = no_match_status(codes);
    }
    return std::nullopt;
  }
  for (std::size_t a = 0; a < A; ++a) {
    if (inc_seen[a]) r.matched_income_accounts.push_back(ix.accounts[a]);
    if (exp_seen[a]) r.matched_expense_accounts.push_back(ix.accounts[a]);
    if (unmapped[a] && !ix.accounts[a].empty()) r.unmapped_accounts.push_back(ix.accounts[a]);
  }
  std::sort(r.matched_income_accounts.begin(), r.matched_income_accounts.end());
  std::sort(r.matched_expense_accounts.begin(), r.matched_expense_accounts.end());
  std::sort(r.unmapped_accounts.begin(), r.unmapped_accounts.end());

  // Property table.
  std::vector<PropertySum> sums;
  for (std::size_t g = 0; g < G; ++g)
    if (group_has[g]) sums.push_back({ix.groups[g].id, ix.groups[g].name, group_inc[g], group_exp[g]});
  std::optional<ReportFrame> unit_rows = units;
  // Works on a copy, so the caller's units stay whole. Rows whose property_id cannot be read are
  // dropped along with those of other properties.
  if (sel->restricted && unit_rows && !unit_rows->empty()) {
    if (const Column* pid = unit_rows->find("property_id")) {
      Mask keep(unit_rows->rows(), 0);
      for (std::size_t i = 0; i < keep.size(); ++i) {
        auto id = read_id(*pid, i);
        keep[i] = id && ids.count(*id);
      }
      unit_rows = unit_rows->filter(keep);
    }
  }
  const double period_months = _months_in_period(context.start_iso, context.end_iso);
  UnitDoors doors = unit_doors(unit_rows);
  r.property_data.combined = build_property_table(std::move(sums), ix.months, period_months, doors,
                                                  owners_by_property(property_directory));
  // The labels are moved out only after build_property_table has read doors.
  r.property_data.unit_labels = std::move(doors.unit_labels);

  // Divisors of the monthly normalisation.
  auto months = _property_month_lookup(r.property_data.combined);
  // Keys without an ID, and IDs without a positive month count in the table, are divided by the
  // period length, or by 1 if that is not positive.
  const double fallback = period_months > 0 ? period_months : 1.0;
  sel->ext_months.assign(E, fallback);
  for (std::size_t e = 0; e < E; ++e) {
    if (!ix.ext[e].has_real) continue;
    auto it = months.find(ix.ext[e].real_id);
    if (it != months.end() && it->second > 0) sel->ext_months[e] = it->second;
  }

  // Both pointers must be set before the gl_summary calls below, which otherwise return an empty
  // summary.
  r.index_ = index_;
  r.selection_ = std::move(sel);
  r.gl_income = r.gl_summary(MgmtGlSide::Income, std::nullopt);
  r.gl_expense = r.gl_summary(MgmtGlSide::Expense, std::nullopt);
  return r;
}

// Repeats the row pass of process with the stored selection, narrowed by the capture. The capture
// can only remove keys, never bring back ones the property restriction excluded.
ReportFrame PerDoorMgmtResult::gl_summary(MgmtGlSide side, const std::optional<ReportFrame>& capture) const {
  if (!index_ || !selection_) return _empty_gl_summary();
  const LedgerIndex& ix = *index_;
  const SelectionState& sel = *selection_;
  if (capture && capture->empty()) return _empty_gl_summary();
  const std::size_t E = ix.ext.size(), A = ix.accounts.size();
  std::vector<std::uint8_t> keep = sel.allowed;
  if (capture) {
    // By the property each row is for: its real ID, or its real name.
    CaptureKeys keys = capture_keys(*capture);
    std::vector<std::uint8_t> name_hit(ix.names.size(), 0);
    if (!keys.names.empty())
      for (std::size_t k = 0; k < ix.names.size(); ++k) name_hit[k] = keys.names.count(ix.names_lower[k]) > 0;
    for (std::size_t e = 0; e < E; ++e) {
      if (!keep[e]) continue;
      const ExtKey& k = ix.ext[e];
      // Either match is enough: a row whose ID is not in the capture still counts if its name is.
      keep[e] = (k.has_real && keys.ids.count(k.real_id)) || name_hit[k.real_name];
    }
  }
  const auto& chosen = side == MgmtGlSide::Income ? sel.income : sel.expense;
  std::vector<double> amount(A, 0.0);
  std::vector<std::uint8_t> present(A, 0);
  std::vector<std::uint32_t> named(A, LedgerIndex::kNoRow);
  for (std::size_t i = 0; i < ix.rows; ++i) {
    const std::uint32_t e = ix.row_ext[i];
    if (!keep[e]) continue;
    const std::uint32_t a = ix.row_account[i];
    if (!chosen[a]) continue;
    present[a] = 1;
    // Each row is divided by its own property's months before summing. 900 at a property with 3
    // months and 200 at one with 2 give 300 + 100 = 400 a month for the account.
    amount[a] += ix.row_net[i] / sel.ext_months[e];
    // Remembers the first kept row that has a non-empty account name, so the fallback description
    // can depend on the capture.
    if (named[a] == LedgerIndex::kNoRow && ix.row_named[i]) named[a] = static_cast<std::uint32_t>(i);
  }
  const GlDict& dict = side == MgmtGlSide::Income ? _income_dict() : _expense_dict();
  std::vector<AccountSum> accounts;
  for (std::size_t a = 0; a < A; ++a) {
    if (!present[a] || ix.accounts[a].empty()) continue;
    std::string desc;
    if (const std::string* label = dict.find(ix.accounts[a]))
      desc = trim(*label);
    else if (named[a] != LedgerIndex::kNoRow)
      desc = ix.account_name_at(named[a]);
    // A code listed in the dictionary with a blank label keeps its blank description. "(Unknown)"
    // is for codes the dictionary lacks and the ledger does not name.
    if (desc.empty() && !dict.contains(ix.accounts[a])) desc = "(Unknown)";
    accounts.push_back({ix.accounts[a], amount[a], std::move(desc)});
  }
  // Expense amounts are still credit minus debit here, so a net cost is negative, unlike the
  // expense totals in process. That side is finished in ascending order.
  return finish_gl_summary(std::move(accounts), side == MgmtGlSide::Expense);
}

PerDoorMgmtLedgerData PerDoorMgmtResult::ledger_data() const {
  PerDoorMgmtLedgerData d;
  d.matched_income_accounts = matched_income_accounts;
  d.matched_expense_accounts = matched_expense_accounts;
  // A default-made result has no index, so only the account lists are filled.
  if (!index_ || !selection_) return d;
  const LedgerIndex& ix = *index_;
  const SelectionState& sel = *selection_;
  std::vector<std::size_t> rows;
  if (sel.restricted) {
    for (std::size_t i = 0; i < ix.rows; ++i)
      if (sel.allowed[ix.row_ext[i]]) rows.push_back(i);
    // When the restriction removes nothing, the ledger is used as it is instead of being rebuilt
    // row by row.
    d.df_gl = rows.size() == ix.rows ? ix.ledger : ix.ledger.take(rows);
  } else {
    d.df_gl = ix.ledger;
    rows.resize(ix.rows);
    for (std::size_t i = 0; i < ix.rows; ++i) rows[i] = i;
  }
  d.income_mask.resize(rows.size());
  d.expense_mask.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // rows[k] leads from position k in df_gl back to the indexed ledger. The masks follow df_gl,
    // as the two filter calls below require; if rows 4 and 9 are kept, mask entry 1 describes row
    // 9.
    const auto a = ix.row_account[rows[k]];
    d.income_mask[k] = sel.income[a];
    d.expense_mask[k] = sel.expense[a];
  }
  d.income_df = d.df_gl.filter(d.income_mask);
  d.expense_df = d.df_gl.filter(d.expense_mask);
  return d;
}

}  // namespace corvane
