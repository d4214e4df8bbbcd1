/*
 * Builds the income and expense account lists from included tables and offers them as ordered
 * lists, as code-to-label maps and as groups. Each list is built on first use and the maps are
 * built from the lists, so the accessors can be called in any order and their references stay
 * valid while the program runs. GlDict pairs a vector, which holds the order, with an index of
 * positions into it.
 */
#include "analytics/management/gl_catalogue.hpp"

#include "services/value_helpers.hpp"

namespace corvane {

namespace {

struct RawEntry {
  const char* code;
  const char* label;
};

constexpr RawEntry kIncome[] = {
#include "analytics/management/income_gls.inc"
};

constexpr RawEntry kExpense[] = {
#include "analytics/management/expense_gls.inc"
};

template <std::size_t N>
GlCatalogue to_catalogue(const RawEntry (&raw)[N]) {
  GlCatalogue out;
  out.reserve(N);
  for (const auto& e : raw) out.push_back({e.code, e.label});
  return out;
}

}  // namespace

GlDict::GlDict(const GlCatalogue& entries) {
  entries_.reserve(entries.size());
  for (const auto& e : entries) insert(e.code, e.label);
}

void GlDict::insert(const std::string& code, const std::string& label) {
  auto it = index_.find(code);
  if (it != index_.end()) {
    entries_[it->second].label = label;
    return;
  }
  // The position is taken before the push, when the size still equals the index the new entry will
  // get.
  index_.emplace(code, entries_.size());
  entries_.push_back({code, label});
}

const std::string* GlDict::find(std::string_view code) const {
  // The transparent hash and comparison let a string_view be looked up without building a string.
  auto it = index_.find(code);
  return it == index_.end() ? nullptr : &entries_[it->second].label;
}

const GlCatalogue& _primary_income_gls() {
  static const GlCatalogue list = to_catalogue(kIncome);
  return list;
}

const GlCatalogue& _primary_expense_gls() {
  static const GlCatalogue list = to_catalogue(kExpense);
  return list;
}

const GlDict& _income_dict() {
  static const GlDict dict(_primary_income_gls());
  return dict;
}

const GlDict& _expense_dict() {
  static const GlDict dict(_primary_expense_gls());
  return dict;
}

const GlCatalogue& MGMT_INCOME_GLS() { return _income_dict().entries(); }
const GlCatalogue& MGMT_EXPENSE_GLS() { return _expense_dict().entries(); }

std::vector<GlGroup> mgmt_gl_groups(const GlCatalogue& catalogue) {
  std::vector<GlGroup> groups;
  // Maps a group key to a position, not a pointer, because growing the groups vector may move its
  // elements. Accounts with the same key join the first such group even when other groups come
  // between them, and that group keeps the label of its first account.
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& acct : catalogue) {
    auto [key, label] = gl_group_key_label(acct.code, acct.label);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, groups.size()).first;
      groups.push_back({key, label, {}});
    }
    groups[it->second].accounts.push_back(acct);
  }
  return groups;
}

}  // namespace corvane
