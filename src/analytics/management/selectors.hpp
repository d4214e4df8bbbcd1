#pragma once
// What the property, owner and GL selectors hold, without widgets: the
// entries offered, which are ticked, the button texts, the selection
// snapshots the views filter with, and how a new run's data is taken over.
//
// One model serves every button of its kind: there is one property
// selection, one owner selection and one selection per GL catalogue for a
// whole tab. Changes made here never notify anybody; the caller runs its
// change handling once per user action.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "services/records.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// A check list of keyed options with a tick each.
class SelectorChecklist {
 public:
  struct Option {
    std::string key;
    std::string text;       // the check box text
    std::string sort_text;  // pop-up order (stable for equal texts)
  };

  virtual ~SelectorChecklist() = default;

  // Options in lookup order.
  const std::vector<Option>& options() const { return options_; }
  // Options in pop-up order.
  std::vector<const Option*> popup_order() const;
  bool empty() const { return options_.empty(); }
  int total() const { return static_cast<int>(options_.size()); }
  int selected_count() const;
  // Every option ticked, or none offered.
  bool all_selected() const { return selected_count() == total(); }
  bool selected(std::string_view key) const;
  // Ticks or clears one offered option; unknown keys are ignored. Returns
  // whether the tick changed.
  bool set_selected(std::string_view key, bool on);
  // Ticks or clears every offered option; returns whether anything changed.
  bool set_all(bool on);
  // "No properties" / "All 48 selected" / "None selected" / "3/48 selected".
  std::string button_text() const;
  // Title and the information text of the pop-up before any data.
  virtual std::string_view popup_title() const = 0;
  virtual std::string_view unavailable_text() const = 0;
  // Forgets every option and tick.
  virtual void clear();

 protected:
  explicit SelectorChecklist(std::string no_entries_text) : no_entries_text_(std::move(no_entries_text)) {}
  // Takes over new options: when some option was ticked before, an option is
  // ticked exactly when its key was ticked before (new keys start clear);
  // when none was, every option is ticked.
  void replace_options(std::vector<Option> options);

 private:
  std::string no_entries_text_;
  std::vector<Option> options_;
  std::unordered_map<std::string, bool> flags_;
};

// The rows of a property table whose property has units in the unit
// directory; every row when the directory names no property.
ReportFrame properties_with_units(const ReportFrame& properties, const std::optional<ReportFrame>& unit_directory);

struct PropertyLookupEntry {
  std::optional<std::int64_t> id;
  std::string label;
  std::string name;
  bool operator==(const PropertyLookupEntry&) const = default;
};

class PropertySelectorModel : public SelectorChecklist {
 public:
  PropertySelectorModel() : SelectorChecklist("No properties") {}

  // Key -> entry, in lookup order.
  const std::vector<PropertyLookupEntry>& entries() const { return entries_; }
  PropertySelectionState state() const;
  // The selected property IDs sorted as text and joined with ", "; empty
  // when nothing is offered or everything is selected.
  std::string ids_text() const;
  std::string_view popup_title() const override { return "Select Properties"; }
  std::string_view unavailable_text() const override { return "Property data not available yet."; }
  void clear() override;

  // Rebuilds the lookup from a property table (property_id, property_label,
  // property_name), limited to the property IDs of the unit directory when it
  // has any. The ticks carry over (see replace_options). An absent or empty
  // table forgets everything.
  void sync_from_data(const std::optional<ReportFrame>& properties, const std::optional<ReportFrame>& unit_directory);

 private:
  std::vector<PropertyLookupEntry> entries_;
};

struct OwnerLookupEntry {
  std::string id;  // may be empty
  std::string label;
  std::string name;
  bool operator==(const OwnerLookupEntry&) const = default;
};

class OwnerSelectorModel : public SelectorChecklist {
 public:
  OwnerSelectorModel() : SelectorChecklist("No owners") {}

  const std::vector<OwnerLookupEntry>& entries() const { return entries_; }
  OwnerSelectionState state() const;
  // The selected owner IDs sorted as text and joined with ", "; empty when
  // nothing is offered, everything is selected or no selected owner has one.
  std::string ids_text() const;
  std::string_view popup_title() const override { return "Select Property Owners"; }
  std::string_view unavailable_text() const override { return "Owner data not available yet."; }
  void clear() override;

  // Rebuilds the lookup from the owner columns of a property table.
  void sync_from_data(const std::optional<ReportFrame>& properties);

 private:
  std::vector<OwnerLookupEntry> entries_;
};

// The ticks of one GL catalogue (all ticked at start) and its groups.
class GlSelectionModel {
 public:
  enum class HeaderState { All, None, Mixed };
  struct Group {
    std::string key;
    std::string label;
    std::vector<std::size_t> members;  // catalogue positions
  };

  explicit GlSelectionModel(GlCatalogue catalogue);

  const GlCatalogue& catalogue() const { return catalogue_; }
  const std::vector<Group>& groups() const { return groups_; }
  bool selected(std::size_t position) const { return flags_[position] != 0; }
  void set_selected(std::size_t position, bool on) { flags_[position] = on; }
  void set_all(bool on);
  void set_group(std::size_t group, bool on);
  HeaderState header_state(std::size_t group) const;
  // The ticked codes in catalogue order.
  std::vector<std::string> selected_codes() const;
  int total() const { return static_cast<int>(flags_.size()); }
  int selected_count() const;
  // "All 343 selected" / "None selected" / "12/343 selected".
  std::string button_text() const;
  // "{label} ({count})" and "{code}\n{description}".
  static std::string group_text(const Group& group);
  static std::string account_text(const GlAccount& account);

 private:
  GlCatalogue catalogue_;
  std::vector<Group> groups_;
  std::vector<std::uint8_t> flags_;
};

// Rows scrolled by one wheel event (positive: down): the integer part of
// -delta / 120, at least one row in the delta's direction, so a positive
// delta scrolls up; 0 for a zero delta.
int selector_wheel_rows(int delta);

}  // namespace corvane
