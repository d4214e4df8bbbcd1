/*
 * Holds the selection state behind the property, owner and GL account pickers. SelectorChecklist
 * keeps the options in data order and the ticks in a map by key. The property and owner models
 * rebuild both from report rows in sync_from_data and keep a lookup entry for each option at the
 * same index, which state() depends on when it turns ticks into ids and names. The GL model works
 * on a fixed catalogue instead, with one flag per account position and groups that refer to those
 * positions.
 */
#include "analytics/management/selectors.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "analytics/management/perdoor_detail.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace mgmt_detail;

// ---------------------------------------------------------------- check list

std::vector<const SelectorChecklist::Option*> SelectorChecklist::popup_order() const {
  // Sorts pointers and leaves options_ itself alone, since its order has to match the lookup
  // entries. Options with equal sort text keep their data order. The pointers are valid until the
  // options are replaced or cleared.
  std::vector<const Option*> out;
  out.reserve(options_.size());
  for (const auto& o : options_) out.push_back(&o);
  std::stable_sort(out.begin(), out.end(), [](const Option* a, const Option* b) { return a->sort_text < b->sort_text; });
  return out;
}

int SelectorChecklist::selected_count() const {
  int n = 0;
  for (const auto& o : options_)
    if (selected(o.key)) ++n;
  return n;
}

bool SelectorChecklist::selected(std::string_view key) const {
  // A key without a flag counts as not selected.
  auto it = flags_.find(std::string(key));
  return it != flags_.end() && it->second;
}

// Returns true only when a flag really changed. An unknown key is ignored and not added, so ticks
// can't exist without an option.
bool SelectorChecklist::set_selected(std::string_view key, bool on) {
  auto it = flags_.find(std::string(key));
  if (it == flags_.end() || it->second == on) return false;
  it->second = on;
  return true;
}

bool SelectorChecklist::set_all(bool on) {
  bool changed = false;
  // The |= runs set_selected for every option; a short-circuiting || would stop setting flags
  // after the first change.
  for (const auto& o : options_) changed |= set_selected(o.key, on);
  return changed;
}

std::string SelectorChecklist::button_text() const {
  const int n = total(), k = selected_count();
  // Has to come first: with no options k equals n, and the next test would give "All 0 selected".
  if (n == 0) return no_entries_text_;
  if (k == n) return "All " + std::to_string(n) + " selected";
  if (k == 0) return "None selected";
  return std::to_string(k) + "/" + std::to_string(n) + " selected";
}

void SelectorChecklist::clear() {
  options_.clear();
  flags_.clear();
}

// Carries ticks over by key. With A on and B off, new options A, B and C give A on, B off and C
// off. If nothing was ticked before, as on the first fill or after clear(), every new option
// starts selected.
void SelectorChecklist::replace_options(std::vector<Option> options) {
  std::unordered_set<std::string> before;
  for (const auto& [key, on] : flags_)
    if (on) before.insert(key);
  flags_.clear();
  // Reads the keys from options, so it has to run before the vector is moved away.
  for (const auto& o : options) flags_[o.key] = before.empty() || before.count(o.key) > 0;
  options_ = std::move(options);
}

// ---------------------------------------------------------------- properties

namespace {

// The "property " prefix covers the "Property 12" labels that sync_from_data makes up from an id,
// so a real label from a later row can replace them.
bool is_placeholder_label(std::string_view label) {
  std::string t = lower_trim(label);
  return t.empty() || t == "unknown" || t == "(unknown)" || t.rfind("property ", 0) == 0;
}

// A null column reads as blank. The caller lends scratch so that one buffer serves all rows of a
// loop; the returned text is a trimmed string of its own.
std::string cell_trimmed(const Column* c, std::size_t i, std::string& scratch) {
  if (!c || c->is_missing(i)) return {};
  return trim(cell_text(*c, i, scratch));
}

}  // namespace

PropertySelectionState PropertySelectorModel::state() const {
  PropertySelectionState s{total(), 0, {}, {}, {}, true};
  for (std::size_t i = 0; i < options().size(); ++i) {
    if (!selected(options()[i].key)) continue;
    ++s.selected_count;
    s.selected_keys.insert(options()[i].key);
    // Relies on entries_ and options() having the same order and length.
    const PropertyLookupEntry& e = entries_[i];
    if (e.id) {
      s.selected_ids.insert(*e.id);
    } else {
      // Names are collected just for properties without an id, with the label as a substitute for
      // a blank name. A property with an id is represented by that id alone.
      std::string n = trim(e.name);
      if (n.empty()) n = trim(e.label);
      if (!n.empty()) s.selected_names.insert(std::move(n));
    }
  }
  // An empty list counts as fully selected, so having no data does not read as having selected
  // nothing.
  s.is_all_selected = s.total == 0 || s.selected_count == s.total;
  return s;
}

std::string PropertySelectorModel::ids_text() const {
  PropertySelectionState s = state();
  // The text is blank when there is no restriction to show.
  if (s.total == 0 || s.is_all_selected) return {};
  std::vector<std::string> ids;
  for (auto id : s.selected_ids) ids.push_back(std::to_string(id));
  // Sorts as text and not by number, so ids 2, 9 and 10 come out as "10, 2, 9".
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

void PropertySelectorModel::clear() {
  SelectorChecklist::clear();
  entries_.clear();
}

ReportFrame properties_with_units(const ReportFrame& properties, const std::optional<ReportFrame>& unit_directory) {
  std::unordered_set<std::int64_t> allowed;
  if (unit_directory && !unit_directory->empty())
    if (const Column* c = unit_directory->find("property_id"))
      for (std::size_t i = 0; i < unit_directory->rows(); ++i)
        if (auto id = read_id(*c, i)) allowed.insert(*id);
  // A directory that is absent, or has no readable property id, does not restrict anything.
  // Filtering by the empty set would remove every property.
  if (allowed.empty()) return properties;
  const Column* id_col = properties.find("property_id");
  Mask keep(properties.rows(), 0);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const std::optional<std::int64_t> id = id_col ? read_id(*id_col, i) : std::nullopt;
    // Once a restriction applies, rows without a readable id are dropped too, because they can't
    // be matched.
    keep[i] = id && allowed.count(*id);
  }
  return properties.filter(keep);
}

// Rebuilds the list from the rows, merging rows with the same key into one option in order of
// first appearance. Ticks survive for keys that are still there.
void PropertySelectorModel::sync_from_data(const std::optional<ReportFrame>& properties,
                                           const std::optional<ReportFrame>& unit_directory) {
  if (!properties || properties->empty()) {
    clear();
    return;
  }
  const ReportFrame t = properties_with_units(*properties, unit_directory);
  const Column* id_col = t.find("property_id");
  const Column* label_col = t.find("property_label");
  const Column* name_col = t.find("property_name");
  std::vector<std::string> keys;
  std::vector<PropertyLookupEntry> entries;
  std::unordered_map<std::string, std::size_t> index;
  int unknown = 0;
  std::string scratch;
  for (std::size_t i = 0; i < t.rows(); ++i) {
    std::optional<std::int64_t> id = id_col ? read_id(*id_col, i) : std::nullopt;
    std::string name = cell_trimmed(name_col, i, scratch);
    std::string label = cell_trimmed(label_col, i, scratch);
    if (label.empty()) label = name;
    if (label.empty() && id) label = "Property " + std::to_string(*id);
    // The id comes first, so two properties sharing a name but not an id stay apart. Without an
    // id, rows merge by lower-cased name, then label. A row with none of these gets a numbered key
    // such as unknown::0 and its own option.
    std::string key;
    if (id)
      key = "id::" + std::to_string(*id);
    else if (!name.empty())
      key = "name::" + lower(name);
    else if (!label.empty())
      key = "name::" + lower(label);
    else
      key = "unknown::" + std::to_string(unknown++);
    PropertyLookupEntry entry{id, label.empty() ? std::string("(Unknown)") : label, name};
    auto it = index.find(key);
    if (it == index.end()) {
      // entries.size() is the index the new entry is about to get, so this has to run before the
      // push_back. The key is copied here and moved on the next line.
      index.emplace(key, entries.size());
      keys.push_back(std::move(key));
      entries.push_back(std::move(entry));
    } else if (is_placeholder_label(entries[it->second].label) && !is_placeholder_label(entry.label)) {
      // The first real label wins. If id 7 first appears without a label it is listed as "Property
      // 7"; a later row for id 7 with a proper label replaces that, and further rows change
      // nothing.
      entries[it->second].label = entry.label;
      entries[it->second].name = entry.name;
    }
  }
  std::vector<Option> options;
  options.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& e = entries[k];
    std::string text = trim(e.label);
    if (text.empty()) text = "(Unknown)";
    // Taken before the ID line is added, so sorting goes by label alone.
    std::string sort_text = lower(text);
    if (e.id) text += "\nID: " + std::to_string(*e.id);
    options.push_back({keys[k], std::move(text), std::move(sort_text)});
  }
  // Options and entries come from the same loop and have to be replaced together; otherwise
  // state() would pair a tick with the wrong property.
  replace_options(std::move(options));
  entries_ = std::move(entries);
}

// ---------------------------------------------------------------- owners

OwnerSelectionState OwnerSelectorModel::state() const {
  OwnerSelectionState s;
  s.total = total();
  for (std::size_t i = 0; i < options().size(); ++i) {
    if (!selected(options()[i].key)) continue;
    ++s.selected_count;
    s.selected_keys.insert(options()[i].key);
    const OwnerLookupEntry& e = entries_[i];
    // Unlike the property state, this records both id and label for an owner that has both. Labels
    // are lower-cased, so comparisons against them need lower-cased text.
    if (std::string id = trim(e.id); !id.empty()) s.selected_ids.insert(std::move(id));
    if (std::string l = lower_trim(e.label); !l.empty()) s.selected_labels.insert(std::move(l));
  }
  s.is_all_selected = s.total == 0 || s.selected_count == s.total;
  return s;
}

std::string OwnerSelectorModel::ids_text() const {
  OwnerSelectionState s = state();
  // Also blank when none of the ticked owners has an id.
  if (s.total == 0 || s.is_all_selected || s.selected_ids.empty()) return {};
  std::string out;
  for (const auto& id : s.selected_ids) {  // a set of text: sorted as text
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

void OwnerSelectorModel::clear() {
  SelectorChecklist::clear();
  entries_.clear();
}

void OwnerSelectorModel::sync_from_data(const std::optional<ReportFrame>& properties) {
  if (!properties || properties->empty()) {
    clear();
    return;
  }
  const ReportFrame& t = *properties;
  const Column* label_col = t.find("owner_label");
  const Column* id_col = t.find("owner_id");
  const Column* name_col = t.find("owner_name");
  const Column* key_col = t.find("owner_key");
  std::vector<std::string> keys;
  std::vector<OwnerLookupEntry> entries;
  std::unordered_map<std::string, std::size_t> index;
  std::string scratch;
  for (std::size_t i = 0; i < t.rows(); ++i) {
    std::string label = cell_trimmed(label_col, i, scratch);
    // Rows without an owner label share this one, so with no key or id of their own they merge
    // into a single option.
    if (label.empty()) label = std::string(kUnassignedOwner);
    std::string id = cell_trimmed(id_col, i, scratch);
    std::string name = cell_trimmed(name_col, i, scratch);
    std::string key;
    // Without an owner_key column, id "A7" gives the key "owner::A7". With the column, a blank key
    // cell falls back to the bare id "A7", and then to "owner::" plus the lower-cased label. The
    // forms differ, so ticks keyed by id do not carry over between data with and without the
    // column.
    if (!key_col) {
      key = "owner::" + (!id.empty() ? id : !label.empty() ? lower(label) : std::string("unassigned owner"));
    } else {
      key = cell_trimmed(key_col, i, scratch);
      if (key.empty()) key = id;
      if (key.empty()) key = "owner::" + lower(label);
    }
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, entries.size());
      keys.push_back(std::move(key));
      entries.push_back({id, label, name.empty() ? label : name});
    } else {
      // Later rows of the same owner only fill gaps, so the first id found is kept.
      OwnerLookupEntry& e = entries[it->second];
      if (e.id.empty()) e.id = id;
      if (e.label.empty()) e.label = label;
      if (e.name.empty()) e.name = name;
    }
  }
  if (entries.empty()) {
    clear();
    return;
  }
  std::vector<Option> options;
  options.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& e = entries[k];
    std::string text = trim(e.label);
    if (text.empty()) text = std::string(kUnassignedOwner);
    std::string sort_text = lower(text);
    if (std::string id = trim(e.id); !id.empty()) text += "\nID: " + id;
    options.push_back({keys[k], std::move(text), std::move(sort_text)});
  }
  replace_options(std::move(options));
  entries_ = std::move(entries);
}

// ---------------------------------------------------------------- GL accounts

GlSelectionModel::GlSelectionModel(GlCatalogue catalogue) : catalogue_(std::move(catalogue)) {
  // All accounts start selected.
  flags_.assign(catalogue_.size(), 1);
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t p = 0; p < catalogue_.size(); ++p) {
    auto [key, label] = gl_group_key_label(catalogue_[p].code, catalogue_[p].label);
    auto it = index.find(key);
    if (it == index.end()) {
      // Takes the iterator from emplace, because the member is added through it below. Groups keep
      // the order in which the catalogue first mentions them, with the label from their first
      // account.
      it = index.emplace(key, groups_.size()).first;
      groups_.push_back({key, label, {}});
    }
    groups_[it->second].members.push_back(p);
  }
}

void GlSelectionModel::set_all(bool on) { std::fill(flags_.begin(), flags_.end(), on ? 1 : 0); }

void GlSelectionModel::set_group(std::size_t group, bool on) {
  // at() throws for a group index out of range. The flags are shared with the single accounts, so
  // the group has no tick of its own to keep in step.
  for (auto p : groups_.at(group).members) flags_[p] = on;
}

// Adds up the 0/1 flags: 1, 0, 1 gives 2 of 3, which is Mixed.
GlSelectionModel::HeaderState GlSelectionModel::header_state(std::size_t group) const {
  std::size_t on = 0;
  const auto& members = groups_.at(group).members;
  for (auto p : members) on += flags_[p];
  if (on == members.size()) return HeaderState::All;
  if (on == 0) return HeaderState::None;
  return HeaderState::Mixed;
}

// Codes come out in catalogue order, whatever order they were ticked in.
std::vector<std::string> GlSelectionModel::selected_codes() const {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < catalogue_.size(); ++p)
    if (flags_[p]) out.push_back(catalogue_[p].code);
  return out;
}

int GlSelectionModel::selected_count() const {
  return static_cast<int>(std::count(flags_.begin(), flags_.end(), std::uint8_t{1}));
}

std::string GlSelectionModel::button_text() const {
  const int n = total(), k = selected_count();
  if (k == n) return "All " + std::to_string(n) + " selected";
  if (k == 0) return "None selected";
  return std::to_string(k) + "/" + std::to_string(n) + " selected";
}

std::string GlSelectionModel::group_text(const Group& group) {
  return group.label + " (" + std::to_string(group.members.size()) + ")";
}

std::string GlSelectionModel::account_text(const GlAccount& account) {
  if (account.label.empty()) return account.code;
  return account.code + "\n" + account.label;
}

// Turns a wheel delta into rows to scroll, with the sign reversed: 120 gives -1 and -240 gives 2.
int selector_wheel_rows(int delta) {
  if (delta == 0) return 0;
  int rows = -delta / 120;  // integer division truncates toward zero
  // A small delta such as 30 divides to 0, yet still moves one row in its direction, here -1.
  if (rows == 0) rows = delta > 0 ? -1 : 1;
  return rows;
}

}  // namespace corvane
