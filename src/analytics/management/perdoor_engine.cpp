#include "analytics/management/perdoor_engine.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_detail.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace mgmt_detail {

// One distinct combination of the property columns a ledger row carries:
// the attributed property (real ID and name) that the property table groups
// by, and the row's own property ID and name that a capture may also match.
struct ExtKey {
  std::int64_t real_id = 0;
  std::int64_t raw_id = 0;
  std::uint32_t real_name = 0;
  std::uint32_t raw_name = 0;
  bool has_real = false;
  bool has_raw = false;
  bool operator==(const ExtKey&) const = default;
};

struct LedgerIndex {
  ReportFrame ledger;
  std::size_t rows = 0;
  std::deque<std::string> owned;  // backing text for columns not stored as text

  std::vector<std::string> accounts;  // distinct trimmed account codes
  std::vector<std::string> names;     // distinct property names (real and raw)
  std::vector<std::string> names_lower;
  std::vector<ExtKey> ext;
  std::vector<std::uint32_t> ext_group;  // ext -> property group
  struct Group {
    std::optional<std::int64_t> id;
    std::uint32_t name;
  };
  std::vector<Group> groups;

  std::vector<std::uint32_t> row_account;
  std::vector<std::uint32_t> row_ext;

  // Per ext key, its (account, net credit - debit, rows, first row with an
  // account name) sums: pairs [pair_begin[e], pair_begin[e + 1]).
  std::vector<std::uint32_t> pair_begin;
  std::vector<std::uint32_t> pair_account;
  std::vector<double> pair_net;
  std::vector<std::uint32_t> pair_rows;
  std::vector<std::uint32_t> pair_named_row;

  MonthsActive months;

  std::string account_name_at(std::uint32_t row) const {
    const Column* c = ledger.find("account_name");
    if (!c || row == kNoRow) return {};
    return trim(c->text_of(row));
  }
  static constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
};

struct SelectionState {
  std::vector<std::uint8_t> income;   // per account
  std::vector<std::uint8_t> expense;  // per account
  std::vector<std::uint8_t> allowed;  // per ext key (property restriction)
  bool restricted = false;
  std::vector<double> ext_months;     // divisor of each ext key's amounts
};

namespace {

// Text views of a column, trimmed or as stored; backing text for non-text
// storage goes into `owned`.
template <class Fn>
void for_each_text(const Column* col, std::size_t n, std::deque<std::string>& owned, Fn&& fn) {
  if (!col) {
    for (std::size_t i = 0; i < n; ++i) fn(i, std::string_view());
    return;
  }
  if (col->type() == ColumnType::Text) {
    for (std::size_t i = 0; i < n; ++i) fn(i, col->text(i));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    owned.push_back(col->text_of(i));
    fn(i, std::string_view(owned.back()));
  }
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t hash_ext(const ExtKey& k) {
  std::uint64_t h = 0x84222325cbf29ce4ULL;
  h = mix(h, static_cast<std::uint64_t>(k.real_id));
  h = mix(h, static_cast<std::uint64_t>(k.raw_id));
  h = mix(h, (std::uint64_t{k.real_name} << 32) | k.raw_name);
  h = mix(h, (k.has_real ? 1u : 0u) | (k.has_raw ? 2u : 0u));
  return h * 0xff51afd7ed558ccdULL;
}

std::shared_ptr<LedgerIndex> build_index(ReportFrame ledger) {
  auto ix = std::make_shared<LedgerIndex>();
  ix->ledger = std::move(ledger);
  const ReportFrame& gl = ix->ledger;
  const std::size_t n = gl.rows();
  ix->rows = n;
  if (n >= LedgerIndex::kNoRow) throw std::length_error("ledger too large to index");

  // Account codes.
  ix->row_account.resize(n);
  {
    StringIds ids(1024);
    for_each_text(gl.find("account_code"), n, ix->owned,
                  [&](std::size_t i, std::string_view s) { ix->row_account[i] = ids.id(trim_view(s)); });
    ix->accounts.reserve(ids.size());
    for (auto s : ids.strings()) ix->accounts.emplace_back(s);
  }

  // Property names (attributed and as delivered) share one dictionary.
  std::vector<std::uint32_t> real_name(n), raw_name(n);
  {
    StringIds ids(4096);
    for_each_text(gl.find("property_real_name"), n, ix->owned,
                  [&](std::size_t i, std::string_view s) { real_name[i] = ids.id(s); });
    for_each_text(gl.find("property_name"), n, ix->owned,
                  [&](std::size_t i, std::string_view s) { raw_name[i] = ids.id(s); });
    ix->names.reserve(ids.size());
    for (auto s : ids.strings()) {
      ix->names.emplace_back(s);
      ix->names_lower.push_back(lower_trim(s));
    }
  }

  // Ext keys.
  IdColumn real_id = read_ids(gl.find("property_real_id"), n);
  IdColumn raw_id = read_ids(gl.find("property_id"), n);
  ix->row_ext.resize(n);
  {
    std::vector<std::uint32_t> slots(1024, 0);
    std::vector<std::uint64_t> hashes;
    std::size_t mask = slots.size() - 1;
    ExtKey last;
    std::uint32_t last_id = LedgerIndex::kNoRow;
    for (std::size_t i = 0; i < n; ++i) {
      ExtKey k;
      k.has_real = real_id.ok[i];
      k.real_id = k.has_real ? real_id.value[i] : 0;
      k.has_raw = raw_id.ok[i];
      k.raw_id = k.has_raw ? raw_id.value[i] : 0;
      k.real_name = real_name[i];
      k.raw_name = raw_name[i];
      if (last_id != LedgerIndex::kNoRow && k == last) {
        ix->row_ext[i] = last_id;
        continue;
      }
      const std::uint64_t h = hash_ext(k);
      std::size_t pos = h & mask;
      std::uint32_t found = LedgerIndex::kNoRow;
      while (std::uint32_t slot = slots[pos]) {
        if (hashes[slot - 1] == h && ix->ext[slot - 1] == k) {
          found = slot - 1;
          break;
        }
        pos = (pos + 1) & mask;
      }
      if (found == LedgerIndex::kNoRow) {
        found = static_cast<std::uint32_t>(ix->ext.size());
        slots[pos] = found + 1;
        ix->ext.push_back(k);
        hashes.push_back(h);
        if (ix->ext.size() * 2 > slots.size()) {
          slots.assign(slots.size() * 2, 0);
          mask = slots.size() - 1;
          for (std::uint32_t e = 0; e < ix->ext.size(); ++e) {
            std::size_t p = hashes[e] & mask;
            while (slots[p]) p = (p + 1) & mask;
            slots[p] = e + 1;
          }
        }
      }
      ix->row_ext[i] = found;
      last = k;
      last_id = found;
    }
  }

  // Property groups (attributed ID and name).
  {
    std::map<std::tuple<bool, std::int64_t, std::uint32_t>, std::uint32_t> seen;
    ix->ext_group.resize(ix->ext.size());
    for (std::size_t e = 0; e < ix->ext.size(); ++e) {
      const ExtKey& k = ix->ext[e];
      auto [it, inserted] =
          seen.emplace(std::make_tuple(k.has_real, k.real_id, k.real_name), static_cast<std::uint32_t>(ix->groups.size()));
      if (inserted)
        ix->groups.push_back({k.has_real ? std::optional<std::int64_t>(k.real_id) : std::nullopt, k.real_name});
      ix->ext_group[e] = it->second;
    }
  }

  // Net amounts and named rows.
  std::vector<double> net = numbers_or_zero(gl.find("credit_val"), n);
  {
    std::vector<double> debit = numbers_or_zero(gl.find("debit_val"), n);
    for (std::size_t i = 0; i < n; ++i) net[i] -= debit[i];
  }
  std::vector<std::uint8_t> named(n, 0);
  for_each_text(gl.find("account_name"), n, ix->owned,
                [&](std::size_t i, std::string_view s) { named[i] = !trim_view(s).empty(); });

  // Rows grouped by ext key (stable), then summed per account.
  const std::size_t E = ix->ext.size(), A = ix->accounts.size();
  std::vector<std::uint32_t> start(E + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++start[ix->row_ext[i] + 1];
  for (std::size_t e = 0; e < E; ++e) start[e + 1] += start[e];
  std::vector<std::uint32_t> perm(n);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) perm[fill[ix->row_ext[i]]++] = static_cast<std::uint32_t>(i);
  }
  std::vector<double> acc_net(A, 0.0);
  std::vector<std::uint32_t> acc_rows(A, 0), acc_named(A, LedgerIndex::kNoRow);
  std::vector<std::uint32_t> touched;
  ix->pair_begin.assign(E + 1, 0);
  for (std::size_t e = 0; e < E; ++e) {
    for (std::uint32_t k = start[e]; k < start[e + 1]; ++k) {
      const std::uint32_t row = perm[k];
      const std::uint32_t a = ix->row_account[row];
      if (acc_rows[a]++ == 0) touched.push_back(a);
      acc_net[a] += net[row];
      if (named[row] && acc_named[a] == LedgerIndex::kNoRow) acc_named[a] = row;
    }
    std::sort(touched.begin(), touched.end());
    for (auto a : touched) {
      ix->pair_account.push_back(a);
      ix->pair_net.push_back(acc_net[a]);
      ix->pair_rows.push_back(acc_rows[a]);
      ix->pair_named_row.push_back(acc_named[a]);
      acc_net[a] = 0;
      acc_rows[a] = 0;
      acc_named[a] = LedgerIndex::kNoRow;
    }
    touched.clear();
    ix->pair_begin[e + 1] = static_cast<std::uint32_t>(ix->pair_account.size());
  }

  ix->months = months_active(gl);
  return ix;
}

}  // namespace
}  // namespace mgmt_detail

using namespace mgmt_detail;

PerDoorMgmtEngine::PerDoorMgmtEngine() : PerDoorMgmtEngine(ReportFrame{}) {}

PerDoorMgmtEngine::PerDoorMgmtEngine(ReportFrame ledger) : index_(build_index(std::move(ledger))) {}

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
    sel->income[a] = account_matches(ix.accounts[a], context.income_patterns);
    sel->expense[a] = account_matches(ix.accounts[a], context.expense_patterns);
  }
  std::unordered_set<std::int64_t> ids(context.property_ids.begin(), context.property_ids.end());
  sel->restricted = !ids.empty();
  sel->allowed.assign(E, 1);
  if (sel->restricted)
    for (std::size_t e = 0; e < E; ++e) sel->allowed[e] = ix.ext[e].has_real && ids.count(ix.ext[e].real_id);

  PerDoorMgmtResult r;
  r.context = context;
  std::vector<std::uint8_t> seen(A, 0), inc_seen(A, 0), exp_seen(A, 0), unmapped(A, 0), group_has(G, 0);
  std::vector<double> group_inc(G, 0.0), group_exp(G, 0.0);
  for (std::size_t e = 0; e < E; ++e) {
    if (!sel->allowed[e]) continue;
    const std::uint32_t g = ix.ext_group[e];
    for (std::uint32_t p = ix.pair_begin[e]; p < ix.pair_begin[e + 1]; ++p) {
      const std::uint32_t a = ix.pair_account[p];
      const std::uint32_t rows = ix.pair_rows[p];
      r.ledger_rows += rows;
      seen[a] = 1;
      if (sel->income[a]) {
        r.income_rows += rows;
        inc_seen[a] = 1;
        group_has[g] = 1;
        group_inc[g] += ix.pair_net[p];
      }
      if (sel->expense[a]) {
        r.expense_rows += rows;
        exp_seen[a] = 1;
        group_has[g] = 1;
        group_exp[g] -= ix.pair_net[p];
      }
      if (!sel->income[a] && !sel->expense[a]) unmapped[a] = 1;
    }
  }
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
    if (group_has[g]) sums.push_back({ix.groups[g].id, ix.names[ix.groups[g].name], group_inc[g], group_exp[g]});
  std::optional<ReportFrame> unit_rows = units;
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
  r.property_data.unit_labels = std::move(doors.unit_labels);

  // Divisors of the monthly normalisation.
  auto months = _property_month_lookup(r.property_data.combined);
  const double fallback = period_months > 0 ? period_months : 1.0;
  sel->ext_months.assign(E, fallback);
  for (std::size_t e = 0; e < E; ++e) {
    if (!ix.ext[e].has_real) continue;
    auto it = months.find(ix.ext[e].real_id);
    if (it != months.end() && it->second > 0) sel->ext_months[e] = it->second;
  }

  r.index_ = index_;
  r.selection_ = std::move(sel);
  r.gl_income = r.gl_summary(MgmtGlSide::Income, std::nullopt);
  r.gl_expense = r.gl_summary(MgmtGlSide::Expense, std::nullopt);
  return r;
}

ReportFrame PerDoorMgmtResult::gl_summary(MgmtGlSide side, const std::optional<ReportFrame>& capture) const {
  if (!index_ || !selection_) return _empty_gl_summary();
  const LedgerIndex& ix = *index_;
  const SelectionState& sel = *selection_;
  if (capture && capture->empty()) return _empty_gl_summary();
  const std::size_t E = ix.ext.size(), A = ix.accounts.size();
  std::vector<std::uint8_t> keep = sel.allowed;
  if (capture) {
    CaptureKeys keys = capture_keys(*capture);
    std::vector<std::uint8_t> name_hit(ix.names.size(), 0);
    if (!keys.names.empty())
      for (std::size_t k = 0; k < ix.names.size(); ++k) name_hit[k] = keys.names.count(ix.names_lower[k]) > 0;
    for (std::size_t e = 0; e < E; ++e) {
      if (!keep[e]) continue;
      const ExtKey& k = ix.ext[e];
      keep[e] = (k.has_real && keys.ids.count(k.real_id)) || (k.has_raw && keys.ids.count(k.raw_id)) ||
                name_hit[k.real_name] || name_hit[k.raw_name];
    }
  }
  const auto& chosen = side == MgmtGlSide::Income ? sel.income : sel.expense;
  std::vector<double> amount(A, 0.0);
  std::vector<std::uint8_t> present(A, 0);
  std::vector<std::uint32_t> named(A, LedgerIndex::kNoRow);
  for (std::size_t e = 0; e < E; ++e) {
    if (!keep[e]) continue;
    const double div = sel.ext_months[e];
    for (std::uint32_t p = ix.pair_begin[e]; p < ix.pair_begin[e + 1]; ++p) {
      const std::uint32_t a = ix.pair_account[p];
      if (!chosen[a]) continue;
      present[a] = 1;
      amount[a] += ix.pair_net[p] / div;
      named[a] = std::min(named[a], ix.pair_named_row[p]);
    }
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
    if (desc.empty() && !dict.contains(ix.accounts[a])) desc = "(Unknown)";
    accounts.push_back({ix.accounts[a], amount[a], std::move(desc)});
  }
  return finish_gl_summary(std::move(accounts), side == MgmtGlSide::Expense);
}

PerDoorMgmtLedgerData PerDoorMgmtResult::ledger_data() const {
  PerDoorMgmtLedgerData d;
  d.matched_income_accounts = matched_income_accounts;
  d.matched_expense_accounts = matched_expense_accounts;
  if (!index_ || !selection_) return d;
  const LedgerIndex& ix = *index_;
  const SelectionState& sel = *selection_;
  std::vector<std::size_t> rows;
  if (sel.restricted) {
    for (std::size_t i = 0; i < ix.rows; ++i)
      if (sel.allowed[ix.row_ext[i]]) rows.push_back(i);
    d.df_gl = rows.size() == ix.rows ? ix.ledger : ix.ledger.take(rows);
  } else {
    d.df_gl = ix.ledger;
    rows.resize(ix.rows);
    for (std::size_t i = 0; i < ix.rows; ++i) rows[i] = i;
  }
  d.income_mask.resize(rows.size());
  d.expense_mask.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto a = ix.row_account[rows[k]];
    d.income_mask[k] = sel.income[a];
    d.expense_mask[k] = sel.expense[a];
  }
  d.income_df = d.df_gl.filter(d.income_mask);
  d.expense_df = d.df_gl.filter(d.expense_mask);
  return d;
}

}  // namespace corvane
