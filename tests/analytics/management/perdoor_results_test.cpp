// What the per-door panels show: the NOI filter, the owner summary, and the
// cell texts of the property, owner and GL summary tables.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/gl_summary.hpp"
#include "analytics/management/perdoor_results.hpp"
#include "config/tunables.hpp"
#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::frame_of;

using nlohmann::ordered_json;

// Properties named after their metric; a null metric is missing.
ReportFrame metric_rows(const std::vector<std::optional<double>>& values) {
  ordered_json rows = ordered_json::array();
  for (std::size_t i = 0; i < values.size(); ++i)
    rows.push_back({{"property_name", "p" + std::to_string(i)},
                    {"noi_per_door", values[i] ? ordered_json(*values[i]) : ordered_json(nullptr)}});
  return frame_of(rows);
}

// Turns the metric column into texts in row order, "-" for a missing value. An absent frame gives
// "<absent>", so a case that expects no rows cannot pass when the filter returns nothing at all.
std::vector<std::string> metric_texts(const std::optional<ReportFrame>& f) {
  std::vector<std::string> out;
  if (!f) return {"<absent>"};
  for (std::size_t i = 0; i < f->rows(); ++i) {
    out.push_back(f->col("noi_per_door").is_missing(i) ? "-" : f->col("noi_per_door").text_of(i));
    // The filter must number its rows 0, 1, 2 after dropping and sorting; an index left over from
    // the input order fails here even when the texts are right.
    EXPECT_EQ(f->col("__sort_index").integer(i), static_cast<std::int64_t>(i));
  }
  return out;
}

TEST(NoiFilter, ChoicesQuantilesAndThresholds) {
  using V = std::vector<std::optional<double>>;
  using T = std::vector<std::string>;
  // The quantile sits at position q * (n - 1) of the sorted values. For 100 to 400 the top cut is
  // at 0.75 * 3 = 2.25, so 300 + 0.25 * 100 = 325, and the bottom cut is at 0.75, so 100 + 75 =
  // 175. Missing values do not count towards n: with 5 and 7 the cut is 6.5, which leaves 7.
  const struct {
    V values;
    const char* choice;
    std::optional<double> threshold;
    T kept;
  } cases[] = {
      // Quantile 325 / 175 by linear interpolation.
      {{100, 200, 300, 400}, "Top 25% NOI/Door", {}, {"400"}},
      {{100, 200, 300, 400}, "Bottom 25% NOI/Door", {}, {"100"}},
      // Ties at the quantile are all kept.
      {{100, 400, 400, 400}, "Top 25% NOI/Door", {}, {"400", "400", "400"}},
      {{250}, "Top 25% NOI/Door", {}, {"250"}},
      {{250}, "bottom 25% noi/door", {}, {"250"}},
      {{1500, 2500, 2000, 900}, "Custom NOI (Below Threshold)", 2000, {"900", "1500", "2000"}},
      {{1500, 2500, 2000, 900}, "Custom NOI (Above Threshold)", 2000, {"2500", "2000"}},
      {{1500, -5}, " custom noi (below threshold) ", {}, {"-5"}},  // threshold absent: 0
      {{1, 3, 2}, "Custom NOI", {}, {"3", "2", "1"}},
      // A missing metric never passes a comparison and sorts last.
      {{std::nullopt, 5, 7}, "All", {}, {"7", "5", "-"}},
      {{std::nullopt, 5, 7}, "", {}, {"7", "5", "-"}},
      {{std::nullopt, 5, 7}, "Top 25% NOI/Door", {}, {"7"}},
      {{std::nullopt, 5, 7}, "Custom NOI (Above Threshold)", 0, {"7", "5"}},
      {{std::nullopt, std::nullopt}, "Top 25% NOI/Door", {}, {"-", "-"}},
      {{100, 200}, "Custom NOI (Above Threshold)", 1000, {}},
  };
  // Both comparisons include the threshold itself, so 2000 is kept above and below 2000. The below
  // choice sorts ascending, while the above choice, "All" and an unrecognised choice sort
  // descending. When the whole metric is missing there is no quantile, and the rows pass
  // unfiltered.
  for (const auto& c : cases) {
    auto out = _apply_noi_filter(metric_rows(c.values), c.choice, "noi_per_door", c.threshold);
    EXPECT_EQ(metric_texts(out), c.kept) << c.choice;
  }
  // An absent frame and a frame without columns both give no result. That differs from a threshold
  // no row reaches, which gives a frame with zero rows.
  EXPECT_FALSE(_apply_noi_filter(std::nullopt, "All"));
  EXPECT_FALSE(_apply_noi_filter(ReportFrame{}, "All"));
  // Text metrics are read as numbers and stored back as numbers.
  auto text = _apply_noi_filter(frame_of({{{"noi_per_door", "12.5"}}, {{"noi_per_door", "abc"}}}), "All");
  // ASSERT leaves the test on failure, so the dereferences below never run on an empty optional.
  ASSERT_TRUE(text);
  EXPECT_EQ(text->col("noi_per_door").type(), ColumnType::Number);
  EXPECT_DOUBLE_EQ(text->col("noi_per_door").number(0), 12.5);
}

// The entry must be a number as a whole, apart from surrounding spaces: "20k" gives 0, not 20.
// Negative thresholds are valid, and empty text also gives 0.
TEST(NoiFilter, ThresholdEntry) {
  EXPECT_EQ(_get_threshold_value("2000"), 2000.0);
  EXPECT_EQ(_get_threshold_value(" 1500.5 "), 1500.5);
  EXPECT_EQ(_get_threshold_value("-20"), -20.0);
  EXPECT_EQ(_get_threshold_value("20k"), 0.0);
  EXPECT_EQ(_get_threshold_value(""), 0.0);
}

// Five properties whose NOI and per-door figures are derived from units, income and expenses, so
// units must not be zero. NOI per door is 333.33 for Oak, 125 for Elm, 250 for Ash, 900 for Fir
// and 100 for Lot. Changing a figure here shifts the orders and totals expected by the owner and
// property tests below.
ReportFrame property_table() {
  auto row = [](ordered_json id, const char* label, double units, double income, double expenses, ordered_json key,
                const char* owner_label) {
    double noi = income - expenses;
    return ordered_json{{"property_id", id},         {"property_label", label},
                        {"property_units", units},   {"income", income},
                        {"expenses", expenses},      {"noi", noi},
                        {"income_per_door", income / units},
                        {"expenses_per_door", expenses / units},
                        {"noi_per_door", noi / units},
                        {"owner_id", key},           {"owner_name", owner_label},
                        {"owner_label", owner_label}, {"owner_key", key}};
  };
  return frame_of({row(1, "Oak", 6, 3000, 1000, "10", "Ann"), row(2, "Elm", 4, 1000, 500, "10", "Ann"),
                  row(3, "Ash", 10, 3000, 500, "20", "Bob"), row(4, "Fir", 1, 900, 0, "Unassigned Owner", ""),
                  row(nullptr, "Lot", 1, 100, 0, "Unassigned Owner", "")});
}

// The owner filter compares the owner's total NOI, not NOI per door.
TEST(OwnerView, GroupsAndFiltersOnTotalNoi) {
  // Sorting by total puts the unassigned group last with 1000, although its 1000 over 2 units
  // makes 500 per door, the highest of the three.
  auto all = _perdoor_mgmt_build_owner_view(property_table(), "All", std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->rows(), 3u);
  // Descending NOI: Ann 2500, Bob 2500, Unassigned 1000.
  EXPECT_EQ(all->col("owner_key").text_of(0), "10");
  EXPECT_EQ(all->col("property_count").number(0), 2);
  EXPECT_EQ(all->col("property_units").number(0), 10);
  // Per-door figures come from the group's sums: 2500 over 6 + 4 units is 250. Averaging the two
  // properties' own values would give 229.17.
  EXPECT_DOUBLE_EQ(all->col("noi_per_door").number(0), 250);
  // The detail is a JSON array stored in the cell, and this reference points into the frame, so
  // the frame must outlive it.
  const Json& detail = all->col("properties_detail").cell(0).as_json();
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0]["property_label"], "Elm");  // ordered by label
  EXPECT_EQ(all->col("property_addresses").cell(0).as_json(), Json({"Elm", "Oak"}));
  // Both properties in this group carry an empty owner label, yet the view must show a name; the
  // expected text equals their owner key.
  EXPECT_EQ(all->col("owner_label").text_of(2), "Unassigned Owner");

  // 2500 total, 250 per door: passes "above 2000".
  auto above = _perdoor_mgmt_build_owner_view(property_table(), "Custom NOI (Above Threshold)", 2000.0);
  ASSERT_TRUE(above);
  // The unassigned group's total of 1000 falls short of 2000 and is dropped.
  EXPECT_EQ(above->rows(), 2u);
  auto none = _perdoor_mgmt_build_owner_view(property_table(), "Custom NOI (Above Threshold)", 1e6);
  ASSERT_TRUE(none);
  // A filter that no owner passes gives a present but empty frame; an absent input, checked next,
  // gives no frame.
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(_perdoor_mgmt_build_owner_view(std::nullopt, "All", std::nullopt));

  auto table = perdoor_mgmt_owner_rows(*all);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].text, "Ann");
  EXPECT_EQ(table[0].values, (MgmtTreeRow{{"owner_id", "10"},
                                          {"owner", "Ann"},
                                          {"properties", "2"},
                                          {"units", "10"},
                                          {"income", "$4,000"},
                                          {"expenses", "$1,500"},
                                          {"noi_per_door", "$250"},
                                          {"noi", "$2,500"}}));
  ASSERT_EQ(table[0].children.size(), 2u);
  // Child rows reuse the owner columns: "owner" holds the property label, "owner_id" the property
  // ID, and "properties" the fixed word "Property".
  EXPECT_EQ(table[0].children[0].at("owner"), "Elm");
  EXPECT_EQ(table[0].children[0].at("properties"), "Property");
  EXPECT_EQ(table[0].children[0].at("owner_id"), "2");
  // Children follow label order, so Fir comes before Lot. A null ID must show as empty text.
  EXPECT_EQ(table[2].children[1].at("owner_id"), "");  // the lot without an ID
}

TEST(PropertyRows, OneRowPerDoor) {
  auto filtered = _apply_noi_filter(property_table(), "All");
  ASSERT_TRUE(filtered);
  // Oak has no units while others have: it leaves the table.
  ReportFrame labels = frame_of({{{"property_id", 3}, {"unit_label", "B"}},
                                {{"property_id", 3}, {"unit_label", "A"}},
                                {{"property_id", 4}, {"unit_label", "1"}}});
  auto rows = perdoor_mgmt_property_rows(*filtered, labels);
  // Fir has one label and Ash two, which makes three rows. Elm and Lot have no labels either and
  // drop out along with Oak.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("property"), "Fir");  // first in NOI order
  // Labels arrive as B, A and come out sorted. The unit count stays 10 from the property table,
  // not the two labels found, and the dollar figures divide by that 10.
  EXPECT_EQ(rows[1], (MgmtTreeRow{{"property_id", "3"},
                                  {"property", "Ash"},
                                  {"unit", "A"},
                                  {"property_units", "10"},
                                  {"income_per_door", "$300"},
                                  {"expenses_per_door", "$50"},
                                  {"noi_per_door", "$250"}}));
  EXPECT_EQ(rows[2].at("unit"), "B");

  // Without unit labels: one row per property in filter order.
  auto bare = perdoor_mgmt_property_rows(*filtered, ReportFrame{});
  // With no labels at all, no property is dropped, not even the one without an ID.
  ASSERT_EQ(bare.size(), 5u);
  EXPECT_EQ(bare[0].at("property"), "Fir");  // NOI per door 900
  EXPECT_EQ(bare[0].at("unit"), "(Unit data unavailable)");
  EXPECT_EQ(bare[4].at("property_id"), "");
}

// On paper each property is one row: its doors carry its figures, and the
// Doors column counts them.
TEST(PropertyRows, OnPaperOneRowPerProperty) {
  auto filtered = _apply_noi_filter(property_table(), "All");
  ASSERT_TRUE(filtered);
  ReportFrame labels = frame_of({{{"property_id", 3}, {"unit_label", "B"}},
                                {{"property_id", 3}, {"unit_label", "A"}},
                                {{"property_id", 4}, {"unit_label", "1"}}});
  const std::vector<MgmtTreeRow> doors = perdoor_mgmt_property_rows(*filtered, labels);
  const std::vector<MgmtTreeRow> paper = perdoor_mgmt_paper_rows(doors);
  ASSERT_EQ(paper.size(), 2u);
  EXPECT_EQ(paper[0].at("property"), "Fir");
  // The merged row loses its "unit" entry, and "property_units" stays 10 rather than becoming 2,
  // the number of rows merged.
  EXPECT_EQ(paper[1], (MgmtTreeRow{{"property_id", "3"},
                                   {"property", "Ash"},
                                   {"property_units", "10"},
                                   {"income_per_door", "$300"},
                                   {"expenses_per_door", "$50"},
                                   {"noi_per_door", "$250"}}));
  // A property without unit labels was one row already; rows of two
  // properties that happen to read alike stay apart only when they differ.
  EXPECT_EQ(perdoor_mgmt_paper_rows(perdoor_mgmt_property_rows(*filtered, ReportFrame{})).size(), 5u);
  MgmtTreeRow other = paper[1];
  other["property_id"] = "4";
  // Merging compares neighbours: the first two rows collapse, but the last one stays because a
  // different row stands between, giving three rather than two.
  EXPECT_EQ(perdoor_mgmt_paper_rows({paper[1], paper[1], other, paper[1]}).size(), 3u);
}

TEST(DoneStatus, ListsUpToTenUnmappedAccounts) {
  EXPECT_EQ(perdoor_mgmt_done_status("Property management NOI", {}), "Property management NOI done.");
  std::vector<std::string> codes;
  // Eleven codes in descending order: the status must sort them, list the first ten and replace
  // 9000-20 with the ellipsis.
  for (int i = 20; i >= 10; --i) codes.push_back("9000-" + std::to_string(i));
  EXPECT_EQ(perdoor_mgmt_done_status("P", codes),
            "P done. Unmapped GL accounts: 9000-10, 9000-11, 9000-12, 9000-13, 9000-14, 9000-15, 9000-16, 9000-17, "
            "9000-18, 9000-19 …");
}

TEST(GlSummaryView, SharesLabelsAndBars) {
  auto view = perdoor_mgmt_gl_summary_view(frame_of({{{"account_code", "4000-20"}, {"description", "Admin Fee"},
                                                     {"amount", 300.5}},
                                                    {{"account_code", "4999-99"}, {"description", "(Unknown)"},
                                                     {"amount", 300.5}}}),
                                           false);
  ASSERT_EQ(view.rows.size(), 2u);
  // Each amount is half of the 601 total. The half dollar in 300.5 shows as $300, not $301.
  EXPECT_EQ(view.rows[0], (MgmtTreeRow{{"account", "4000-20\nAdmin Fee"}, {"amount", "$300"}, {"share", "50.0%"}}));
  // The "(Unknown)" description is left out, so the account text is the code alone.
  EXPECT_EQ(view.rows[1].at("account"), "4999-99");
  EXPECT_TRUE(view.has_bars);

  // 30 expense accounts: all in the table, the 25 most negative as bars.
  ordered_json rows = ordered_json::array();
  for (int i = 1; i <= 30; ++i)
    rows.push_back({{"account_code", "5000-" + std::to_string(i)}, {"description", ""}, {"amount", -i}});
  auto expenses = perdoor_mgmt_gl_summary_view(frame_of(rows), true);
  EXPECT_EQ(expenses.rows.size(), 30u);
  ASSERT_EQ(expenses.bar_values.size(), 25u);
  // Input runs from -1 to -30, so the view has to sort before cutting: 25 bars from -30 end at -6.
  EXPECT_EQ(expenses.bar_values.front(), -30);
  EXPECT_EQ(expenses.bar_values.back(), -6);
  // The share is taken of all 30 accounts, not just the 25 with bars: 30 / 465 = 6.45%, shown as
  // 6.5%. Two negatives give a positive share.
  EXPECT_EQ(expenses.rows.front().at("share"), "6.5%");

  auto zero = perdoor_mgmt_gl_summary_view(frame_of({{{"account_code", "1"}, {"amount", 0.0}}}), true);
  // A total of zero leaves the share blank, as there is nothing to divide by. The frame also lacks
  // a description column, which the view must accept.
  EXPECT_EQ(zero.rows.at(0).at("share"), "");
  EXPECT_FALSE(zero.has_bars);
  EXPECT_TRUE(perdoor_mgmt_gl_summary_view(std::nullopt, true).rows.empty());
}

TEST(GlSummaryView, TitleFallsBackToThisYear) {
  Tunables t;
  // The clock is fixed before the titles are built, so the fallback year is 2031 whenever the test
  // runs. A dash and an empty label both count as no year.
  t.clock = Clock::fixed({2031, 3, 4});
  ScopedTunables scoped(t);
  EXPECT_EQ(perdoor_mgmt_gl_title("Mgmt Income by GL", "2029"), "Mgmt Income by GL - 2029");
  EXPECT_EQ(perdoor_mgmt_gl_title("Mgmt Expenses by GL", "—"), "Mgmt Expenses by GL - 2031");
  EXPECT_EQ(perdoor_mgmt_gl_title("Mgmt Expenses by GL (5-Year)", ""), "Mgmt Expenses by GL (5-Year) - 2031");
}

}  // namespace
}  // namespace corvane
