// Property, owner and GL selections: button texts, lookups built from a
// run's data, how ticks carry over to the next run, group headers, and the
// selection snapshots the views filter with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analytics/management/selectors.hpp"
#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::frame_of;

using nlohmann::ordered_json;

// IDs are consecutive, so raising n by one keeps the earlier properties and adds exactly one new
// one. The carry-over test relies on this.
ReportFrame properties(int n, int first_id = 1) {
  ordered_json rows = ordered_json::array();
  for (int i = 0; i < n; ++i)
    rows.push_back({{"property_id", first_id + i},
                    {"property_name", "Prop " + std::to_string(first_id + i)},
                    {"property_label", "Prop " + std::to_string(first_id + i)}});
  return frame_of(rows);
}

// The keys come in the order of the model's options, which follows the data and differs from the
// sorted popup_order.
std::vector<std::string> keys(const SelectorChecklist& m) {
  std::vector<std::string> out;
  for (const auto& o : m.options()) out.push_back(o.key);
  return out;
}

std::vector<std::string> ticked(const SelectorChecklist& m) {
  std::vector<std::string> out;
  for (const auto& o : m.options())
    if (m.selected(o.key)) out.push_back(o.key);
  return out;
}

TEST(PropertySelector, ButtonTextsAndState) {
  PropertySelectorModel m;
  EXPECT_EQ(m.button_text(), "No properties");
  // A model that has no data yet counts as all selected, so views that filter with its state hide
  // nothing.
  EXPECT_TRUE(m.state().is_all_selected);
  m.sync_from_data(properties(48), std::nullopt);
  EXPECT_EQ(m.button_text(), "All 48 selected");
  m.set_all(false);
  EXPECT_EQ(m.button_text(), "None selected");
  EXPECT_EQ(m.ids_text(), "");
  for (const char* k : {"id::12", "id::3", "id::40"}) m.set_selected(k, true);
  EXPECT_EQ(m.button_text(), "3/48 selected");
  // The text does not follow the numeric order of the options, which would be 3, 12, 40. The state
  // below holds the same IDs as integers.
  EXPECT_EQ(m.ids_text(), "12, 3, 40");
  PropertySelectionState s = m.state();
  EXPECT_EQ(s.selected_ids, (std::set<std::int64_t>{3, 12, 40}));
  EXPECT_FALSE(s.is_all_selected);
  m.set_all(true);
  // The ID text is empty both when everything is ticked and when nothing is, so it cannot tell the
  // two apart. The state's is_all_selected does.
  EXPECT_EQ(m.ids_text(), "");
}

TEST(PropertySelector, LookupFromData) {
  PropertySelectorModel m;
  m.sync_from_data(frame_of(ordered_json::array({
                       {{"property_id", 12}, {"property_name", ""}, {"property_label", "Property 12"}},
                       {{"property_id", 12}, {"property_name", "Maple Court"}, {"property_label", "Maple Court"}},
                       {{"property_id", nullptr}, {"property_name", "Oak House"}, {"property_label", "Oak House"}},
                       {{"property_id", nullptr}, {"property_name", ""}, {"property_label", ""}},
                       {{"property_id", 99}, {"property_name", "Gone"}},
                   })),
                   frame_of(ordered_json::array({{{"property_id", 12}}, {{"property_id", "7"}}})));
  // Only properties with units count once the unit directory has IDs, so
  // 99 and the rows without an ID are left out.
  EXPECT_EQ(keys(m), (std::vector<std::string>{"id::12"}));
  // The first row for 12 has no name and only the label "Property 12". The later row with a real
  // name supplies the label, and the two rows stay one entry.
  EXPECT_EQ(m.entries()[0].label, "Maple Court");
  EXPECT_EQ(m.options()[0].text, "Maple Court\nID: 12");

  // No unit directory is passed this time, so rows without an ID are kept.
  m.sync_from_data(frame_of(ordered_json::array({
                       {{"property_id", nullptr}, {"property_name", "Oak House"}, {"property_label", "Oak House"}},
                       {{"property_id", nullptr}, {"property_name", ""}, {"property_label", ""}},
                       {{"property_id", 3}, {"property_name", "birch"}, {"property_label", "birch"}},
                   })),
                   std::nullopt);
  // A row without an ID is keyed by its lower-cased name, and one without a name either gets an
  // unknown:: key. The options stay in the order of the data.
  EXPECT_EQ(keys(m), (std::vector<std::string>{"name::oak house", "unknown::0", "id::3"}));
  std::vector<std::string> order;
  for (const auto* o : m.popup_order()) order.push_back(o->text);
  // The popup sorts without regard to letter case: compared by bytes, "Oak House" would come
  // before "birch".
  EXPECT_EQ(order, (std::vector<std::string>{"(Unknown)", "birch\nID: 3", "Oak House"}));
  m.set_all(false);
  m.set_selected("name::oak house", true);
  // The key is lower-cased but the state gives the name in its own spelling. That spelling has to
  // survive, because the per-door view matches names with letter case.
  EXPECT_EQ(m.state().selected_names, (std::set<std::string>{"Oak House"}));
}

// Ticks carry over: a run after a partial selection keeps exactly those
// ticks and the other properties stay offered; a property seen for the
// first time starts clear when anything was ticked, ticked when nothing was.
TEST(PropertySelector, TicksCarryOverToTheNextRun) {
  PropertySelectorModel m;
  m.sync_from_data(properties(5), std::nullopt);
  m.set_all(false);
  m.set_selected("id::2", true);
  m.set_selected("id::4", true);
  m.sync_from_data(properties(6), std::nullopt);
  EXPECT_EQ(m.total(), 6);
  // id::6 is new in this run and starts clear, since 2 and 4 were ticked.
  EXPECT_EQ(ticked(m), (std::vector<std::string>{"id::2", "id::4"}));
  m.set_all(true);
  m.sync_from_data(properties(7), std::nullopt);
  // "All selected" is not remembered as such: the six ticks carry over, and id::7 starts clear
  // like any new property.
  EXPECT_EQ(m.button_text(), "6/7 selected");
  EXPECT_FALSE(m.selected("id::7"));
  m.set_all(false);
  m.sync_from_data(properties(8), std::nullopt);
  // Clearing everything does not last into the next run. With no tick to carry over, all eight
  // properties start ticked.
  EXPECT_EQ(m.button_text(), "All 8 selected");
  m.sync_from_data(std::nullopt, std::nullopt);
  EXPECT_EQ(m.button_text(), "No properties");
}

TEST(OwnerSelector, KeysLabelsAndState) {
  OwnerSelectorModel m;
  EXPECT_EQ(m.button_text(), "No owners");
  m.sync_from_data(frame_of(ordered_json::array({
      {{"owner_id", "5"}, {"owner_name", "Ann Lee"}, {"owner_label", "Ann Lee"}, {"owner_key", "5"}},
      {{"owner_id", nullptr}, {"owner_name", ""}, {"owner_label", "Unassigned Owner"}, {"owner_key", "Unassigned Owner"}},
      {{"owner_id", "5"}, {"owner_name", "Ann Lee"}, {"owner_label", "Ann Lee"}, {"owner_key", "5"}},
      {{"owner_id", "77"}, {"owner_name", ""}, {"owner_label", "Owner 77"}, {"owner_key", "77"}},
  })));
  // The two rows with owner_key 5 become one option, and the order is that of first appearance.
  EXPECT_EQ(keys(m), (std::vector<std::string>{"5", "Unassigned Owner", "77"}));
  EXPECT_EQ(m.options()[0].text, "Ann Lee\nID: 5");
  EXPECT_EQ(m.options()[1].text, "Unassigned Owner");
  m.set_selected("5", false);
  m.set_selected("77", false);
  OwnerSelectionState s = m.state();
  // An owner without an ID can only be selected by label. The label is lower-cased here, unlike
  // property names, which keep their spelling in the state.
  EXPECT_EQ(s.selected_labels, (std::set<std::string>{"unassigned owner"}));
  EXPECT_TRUE(s.selected_ids.empty());
  EXPECT_EQ(m.ids_text(), "");
  m.set_selected("77", true);
  EXPECT_EQ(m.ids_text(), "77");
  EXPECT_EQ(m.button_text(), "2/3 selected");

  // Without an owner_key column the key is built from the ID or label.
  m.sync_from_data(frame_of(ordered_json::array({{{"owner_id", "9"}, {"owner_label", "Bo"}}, {{"owner_label", "Cy"}}})));
  // Built keys have the prefix owner:: and lower-case the label, so "Cy" gives owner::cy. Keys
  // from an owner_key column are used as they stand.
  EXPECT_EQ(keys(m), (std::vector<std::string>{"owner::9", "owner::cy"}));
}

TEST(GlSelector, GroupsHeadersAndTexts) {
  // Accounts are grouped by the part before the dash, giving five accounts under 4300 and one
  // under 4350. 4300-07 has no name, so its text is the code alone, without a second line.
  GlSelectionModel m(GlCatalogue{{"4300-05", "Evaluation Fee Revenue"}, {"4300-050", "Evaluation Fee Revenue"},
                                 {"4300-06", "Mid"}, {"4300-060", "Mid"}, {"4300-07", ""}, {"4350-10", "Alarm"}});
  ASSERT_EQ(m.groups().size(), 2u);
  EXPECT_EQ(GlSelectionModel::group_text(m.groups()[0]), "4300 series (5)");
  EXPECT_EQ(GlSelectionModel::account_text(m.catalogue()[0]), "4300-05\nEvaluation Fee Revenue");
  EXPECT_EQ(GlSelectionModel::account_text(m.catalogue()[4]), "4300-07");
  EXPECT_EQ(m.button_text(), "All 6 selected");
  // set_selected takes a position in the catalogue, while header_state and set_group take the
  // position of a group. Accounts 0 and 3 both belong to group 0, so that header becomes Mixed and
  // group 1 is untouched.
  m.set_selected(0, false);
  m.set_selected(3, false);
  EXPECT_EQ(m.header_state(0), GlSelectionModel::HeaderState::Mixed);
  EXPECT_EQ(m.header_state(1), GlSelectionModel::HeaderState::All);
  EXPECT_EQ(m.button_text(), "4/6 selected");
  m.set_group(0, true);
  EXPECT_EQ(m.header_state(0), GlSelectionModel::HeaderState::All);
  m.set_group(1, false);
  EXPECT_EQ(m.header_state(1), GlSelectionModel::HeaderState::None);
  EXPECT_EQ(m.selected_codes(), (std::vector<std::string>{"4300-05", "4300-050", "4300-06", "4300-060", "4300-07"}));
  m.set_all(false);
  EXPECT_EQ(m.button_text(), "None selected");
  EXPECT_TRUE(m.selected_codes().empty());
}

TEST(SelectorWheel, RowsPerEvent) {
  // The rows are delta / 120 with the sign turned round, so 240 gives -2. A smaller movement still
  // counts as one row: 30 gives -1 where plain division would give 0. Only a delta of 0 moves
  // nothing.
  const struct {
    int delta, rows;
  } cases[] = {{-120, 1}, {30, -1}, {240, -2}, {-30, 1}, {-360, 3}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(selector_wheel_rows(c.delta), c.rows) << c.delta;
}

}  // namespace
}  // namespace corvane
