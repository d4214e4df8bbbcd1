#pragma once
// The management GL account catalogue: which general-ledger accounts count
// as management income and which as management expense, with their display
// labels, plus the View/Filter option lists of the per-door panels.
//
// Account codes are compared as text: "4300-05" and "4300-050" are two
// different accounts ("twins") that nothing links.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

struct GlAccount {
  std::string code;
  std::string label;

  bool operator==(const GlAccount&) const = default;
};

using GlCatalogue = std::vector<GlAccount>;

// Code -> label map that remembers the order in which codes first appeared.
// A code added again keeps its first position and takes the newer label.
class GlDict {
 public:
  GlDict() = default;
  explicit GlDict(const GlCatalogue& entries);

  void insert(const std::string& code, const std::string& label);
  // The label of a code, or nullptr when the map has none.
  const std::string* find(std::string_view code) const;
  bool contains(std::string_view code) const { return find(code) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // One (code, label) per code, in order of first appearance.
  const GlCatalogue& entries() const { return entries_; }

  bool operator==(const GlDict& o) const { return entries_ == o.entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  GlCatalogue entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// The shipped lists: 343 income entries in 22 series (4000-4900) and 485
// expense entries in 39 series (5000-9660).
const GlCatalogue& _primary_income_gls();
const GlCatalogue& _primary_expense_gls();

// Code -> label maps of the two lists (descriptions of the GL summaries).
const GlDict& _income_dict();
const GlDict& _expense_dict();

// The maps turned back into ordered lists; with the shipped data they equal
// the primary lists entry for entry.
const GlCatalogue& MGMT_INCOME_GLS();
const GlCatalogue& MGMT_EXPENSE_GLS();

inline constexpr std::array<std::string_view, 2> MGMT_VIEW_OPTIONS = {"By Property", "By Property Owner"};
inline constexpr std::array<std::string_view, 5> MGMT_FILTER_OPTIONS = {
    "All", "Top 25% NOI/Door", "Bottom 25% NOI/Door", "Custom NOI (Below Threshold)",
    "Custom NOI (Above Threshold)"};

// A GL selector group: the codes that share a group key, in catalogue order.
struct GlGroup {
  std::string key;
  std::string label;
  GlCatalogue accounts;
};

// Groups a catalogue by gl_group_key_label; groups keep the order of their
// first code. For the shipped catalogue the groups are the series.
std::vector<GlGroup> mgmt_gl_groups(const GlCatalogue& catalogue);

}  // namespace corvane
