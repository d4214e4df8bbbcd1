// Whole view models of a period's panels: the NOI panel by property and by
// owner with its chart, the GL panels that follow it, the statuses of a
// processing, and the View/Filter settings shared across panels.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/mgmt_settings.hpp"
#include "analytics/management/perdoor_view.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"

namespace corvane {
namespace {

using nlohmann::ordered_json;

// One property of a test ledger. A null owner_id and owner become JSON nulls in the directory, and
// such a property ends up under Unassigned Owner.
struct Prop {
  std::int64_t id;
  const char* name;
  double income;  // one posting in January
  const char* owner_id;
  const char* owner;
};

// A January single-year processing of one line per property.
// `extra`: further ledger lines.
PerDoorMgmtProcessed processed_of(const std::vector<Prop>& props, std::optional<YearsPair> years = std::nullopt,
                                  const ordered_json& extra = ordered_json::array()) {
  // Extra lines stand first in the ledger, ahead of the properties' own postings.
  ordered_json lines = extra, directory = ordered_json::array(), units = ordered_json::array();
  for (const auto& p : props) {
    // The party names the property: party_id and party_name change per property, while property_id
    // stays 1 for the corporate ledger. Grouping by property_id would fold the properties into a
    // single row.
    lines.push_back({{"account_number", "4000-20"}, {"credit", p.income}, {"debit", 0}, {"party_type", "Property"},
                     {"party_id", p.id}, {"party_name", p.name}, {"property_id", 1},
                     {"property_name", "Corporate"}, {"posted_on", "2026-01-15"}});
    directory.push_back({{"property_id", p.id},
                         {"owner_i_ds", p.owner_id ? ordered_json(p.owner_id) : ordered_json(nullptr)},
                         {"owners", p.owner ? ordered_json(p.owner) : ordered_json(nullptr)}});
    // One unit per property makes NOI per door equal to the property's NOI, so expected figures
    // can be read off the postings.
    units.push_back({{"property_id", p.id}, {"unit", "1"}});
  }
  // The single expense of 10 falls on the first property, so an income of 100 there becomes an NOI
  // of 90. props must not be empty, because front() of an empty vector is undefined.
  lines.push_back({{"account_number", "5000-20"}, {"credit", 0}, {"debit", 10}, {"party_type", "Property"},
                   {"party_id", props.front().id}, {"party_name", props.front().name}, {"property_id", 1},
                   {"property_name", "Corporate"}, {"posted_on", "2026-01-15"}});
  // The context is filled by position: the year 2026, January as its date range, then 4000-20 as
  // income account and 5000-20 as expense account.
  PerDoorMgmtContext ctx{"id", "s", "acme", 2026, "2026-01-01", "2026-01-31", {"4000-20"}, {"5000-20"}, {}, {}};
  auto r = PerDoorMgmtEngine(prepare_gl_dataframe(ReportFrame::from_json_rows(lines)))
               .process(ctx, ReportFrame::from_json_rows(units), ReportFrame::from_json_rows(directory));
  // years feeds the titles: YearsPair{2022, 2026} gives "2022-2026", and without it the titles
  // show 2026. The postings are the same either way.
  return PerDoorMgmtProcessed{*r, years};
}

// Collects one column in row order, so a single comparison checks the values and the sorting
// together.
std::vector<std::string> column(const std::vector<MgmtTreeRow>& rows, const char* name) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(name));
  return out;
}

// After Oak's expense the NOIs are 90, 200, 300 and 400. Ann owns two properties with 290 in
// total, Bo one with 300, and Fir has no owner, which leaves 400 unassigned.
const std::vector<Prop> kFour = {{7, "Oak", 100, "5", "Ann"},
                                 {8, "Elm", 200, "5", "Ann"},
                                 {9, "Ash", 300, "6", "Bo"},
                                 {10, "Fir", 400, nullptr, nullptr}};

TEST(PerDoorView, ByPropertyFiltersTableChartAndGlPanels) {
  PerDoorMgmtProcessed p = processed_of(kFour);
  MgmtViewSettings s;
  s.filter = "Top 25% NOI/Door";
  // The third argument is the kept GL summary that stands in when nothing is processed; here
  // processed data is present, so it stays null.
  MgmtPeriodView v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  // Asserted rather than expected, because the lines below dereference noi.
  ASSERT_TRUE(v.noi);
  EXPECT_EQ(v.noi->mode, NoiPanelView::Mode::Property);
  EXPECT_EQ(v.noi->title, "Mgmt NOI per Door - 2026");
  // A quarter of four properties is one, and Fir has the highest NOI per door at 400.
  EXPECT_EQ(column(v.noi->property_rows, "property"), (std::vector<std::string>{"Fir"}));
  // Fir has no owner: in the table, not in the chart.
  EXPECT_TRUE(v.noi->chart.series.empty());
  EXPECT_EQ(v.noi->chart.blank_message, "No properties available for chart after removing Unassigned Owner entries.");
  // The chart's message is also the last status, so the reason for an empty chart reaches the
  // status list as well.
  EXPECT_EQ(v.noi->statuses.back(), v.noi->chart.blank_message);
  // The GL panels cover what the NOI view shows.
  ASSERT_TRUE(v.capture);
  EXPECT_EQ(v.capture->rows(), 1u);
  EXPECT_EQ(column(v.income.rows, "amount"), (std::vector<std::string>{"$400"}));
  EXPECT_EQ(v.income.title, "Mgmt Income by GL - 2026");
  // The one expense belongs to Oak, which the filter removed, so the expense panel has no row
  // left.
  EXPECT_TRUE(v.expense.rows.empty());

  // The same processed data serves a second view: a filter narrows what is shown, not what was
  // processed.
  s.filter = "All";
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  // Rows run from the highest NOI per door to the lowest: 400, 300, 200, 90.
  EXPECT_EQ(column(v.noi->property_rows, "property"), (std::vector<std::string>{"Fir", "Ash", "Elm", "Oak"}));
  ASSERT_EQ(v.noi->chart.series.size(), 1u);
  // Fir's 400 is absent for want of an owner, and Oak stands at 100 - 10 = 90.
  EXPECT_EQ(v.noi->chart.series[0].heights, (std::vector<double>{300, 200, 90}));
  EXPECT_EQ(v.noi->chart.series[0].hover_texts[0], "Ash\n$300");
  EXPECT_EQ(v.noi->statuses.back(), "Property management NOI done.");
  // The GL panel shows an expense as a negative amount, although the ledger line holds a positive
  // debit.
  EXPECT_EQ(column(v.expense.rows, "amount"), (std::vector<std::string>{"-$10"}));
}

// When the selection leaves nothing the NOI panel is empty while the GL
// panels show every property; when the NOI filter leaves nothing, the GL
// panels are empty too.
TEST(PerDoorView, EmptyNoiViewAndGlPanels) {
  PerDoorMgmtProcessed p = processed_of(kFour);
  MgmtViewSettings s;
  // Four properties offered, none selected, and the closing flag that stands for "all selected" is
  // off.
  s.properties = PropertySelectionState{4, 0, {}, {}, {}, false};
  MgmtPeriodView v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  EXPECT_EQ(v.noi->mode, NoiPanelView::Mode::Empty);
  EXPECT_EQ(v.noi->statuses, (std::vector<std::string>{"No properties matched the current filters."}));
  EXPECT_EQ(v.income.rows.size(), 1u);
  // 100 + 200 + 300 + 400 = 1,000: with an empty selection the GL side falls back to the
  // unfiltered total.
  EXPECT_EQ(v.income.rows[0].at("amount"), "$1,000");

  // Starting from fresh settings drops the empty selection, so the filter alone is responsible for
  // what disappears next.
  s = MgmtViewSettings{};
  s.filter = "Custom NOI (Above Threshold)";
  // Higher than the best property's 400, so no property passes.
  s.threshold = 5000;
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  EXPECT_EQ(v.noi->mode, NoiPanelView::Mode::Empty);
  EXPECT_TRUE(v.income.rows.empty());
  EXPECT_TRUE(v.income.chart.series.empty());

  // By owner: the threshold compares each owner's total NOI.
  s.view = "By Property Owner";
  // Ann's total is 90 + 200 = 290 and Bo's is 300, both under 350; only the 400 without an owner
  // exceeds it. The filter itself is still the custom one set above.
  s.threshold = 350;
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  ASSERT_EQ(v.noi->mode, NoiPanelView::Mode::Owner);
  std::vector<std::string> owners;
  for (const auto& o : v.noi->owner_rows) owners.push_back(o.text);
  EXPECT_EQ(owners, (std::vector<std::string>{"Unassigned Owner"}));
  // The one group that passed is the one charts leave out, so the table has a row while the chart
  // is blank.
  EXPECT_EQ(v.noi->chart.blank_message,
            "No owner data available (Unassigned Owner entries are omitted from charts).");
  // The owner view's capture is every selected property.
  EXPECT_EQ(v.capture->rows(), 4u);
}

// The figures a report's summary shows for the NOI and GL panels: the NOI of
// the properties shown over their doors, and each GL side's monthly total.
TEST(PerDoorView, HeadlinesSumWhatEachPanelShows) {
  const PerDoorMgmtProcessed p = processed_of(kFour);
  // Builds a view from fresh settings, so no case inherits another's filter. The threshold matters
  // to the custom filter; the other cases leave it at its default.
  auto view_with = [&](const char* view, const char* filter, double threshold = 2000) {
    MgmtViewSettings s;
    s.view = view;
    s.filter = filter;
    s.threshold = threshold;
    return build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  };
  MgmtViewSettings nothing;
  nothing.properties = PropertySelectionState{4, 0, {}, {}, {}, false};
  const MgmtPeriodView none = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, nothing, std::nullopt);
  const MgmtPeriodView all = view_with("By Property", "All");
  // Neither processed data nor a kept summary is given, so there is no year to put in the label
  // and no figure to show.
  const MgmtPeriodView unprocessed = build_mgmt_period_view(MgmtPeriodKey::Single, nullptr, nullptr, {}, std::nullopt);
  // The owner case works out as 400 over one door: the threshold of 350 keeps Unassigned Owner
  // alone, which holds just Fir. The expense case keeps its minus sign, as in the panel's rows.
  struct Case {
    const char* what;
    ViewHeadline got;
    ViewHeadline want;
  } cases[] = {
      // (90 + 200 + 300 + 400) / 4 doors, halves to even.
      {"every property", all.noi->headline, {"Management NOI per door per month, 2026", "$248"}},
      {"the top quarter", view_with("By Property", "Top 25% NOI/Door").noi->headline,
       {"Management NOI per door per month, 2026", "$400"}},
      {"the owners kept", view_with("By Property Owner", "Custom NOI (Above Threshold)", 350).noi->headline,
       {"Management NOI per door per month, 2026", "$400"}},
      {"nothing selected", none.noi->headline, {"Management NOI per door per month, 2026", kNoFigureYet}},
      {"income", all.income.headline, {"Management income per month, 2026", "$1,000"}},
      {"expenses", all.expense.headline, {"Management expenses per month, 2026", "-$10"}},
      {"before a processing", unprocessed.income.headline, {"Management income per month", kNoFigureYet}},
  };
  // The label and value are streamed because a mismatch should show which text was produced, not
  // just which case failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << c.got.label << " = " << c.got.value;

  // A property of two owners is one property: its doors count once.
  ReportFrame twice = ReportFrame::from_json_rows(ordered_json::parse(
      R"([{"property_id": 1, "noi": 100, "property_units": 2}, {"property_id": 1, "noi": 100, "property_units": 2},
          {"property_id": 2, "noi": 50, "property_units": 1}])"));
  EXPECT_EQ(perdoor_mgmt_noi_headline(twice, "2026").value, "$50");
}

// The corporate ledger's own lines (the company's income, its overhead paid
// to a vendor) count for no property: no row of their own in either view, no
// place in a filter's top quarter, no amount in a GL panel.
TEST(PerDoorView, CompanyLinesStayOutOfEveryPanel) {
  // These lines carry property_id 1 just as the property postings do. What sets them apart is the
  // party type, Company or Vendor instead of Property.
  auto company = [](const char* code, double credit, double debit, const char* party_type, std::int64_t party_id) {
    return ordered_json{{"account_number", code}, {"credit", credit},   {"debit", debit},
                        {"party_type", party_type}, {"party_id", party_id}, {"party_name", "Harbor Point Management"},
                        {"property_id", 1},         {"property_name", "Harbor Point Management"},
                        {"posted_on", "2026-01-20"}};
  };
  // The amounts are large enough to show a leak: income would read $9,600 instead of $600, and
  // expenses -$710 instead of -$10.
  const ordered_json overhead = ordered_json::array(
      {company("4000-20", 9000, 0, "Company", 1), company("5000-20", 0, 700, "Vendor", 55)});
  // Fir is left out so that each remaining property has an owner; an Unassigned Owner row could
  // then come only from the company's lines.
  PerDoorMgmtProcessed p = processed_of({kFour[0], kFour[1], kFour[2]}, std::nullopt, overhead);
  MgmtViewSettings s;
  MgmtPeriodView v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  EXPECT_EQ(column(v.noi->property_rows, "property"), (std::vector<std::string>{"Ash", "Elm", "Oak"}));
  EXPECT_EQ(column(v.income.rows, "amount"), (std::vector<std::string>{"$600"}));
  EXPECT_EQ(column(v.expense.rows, "amount"), (std::vector<std::string>{"-$10"}));

  s.filter = "Top 25% NOI/Door";
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  // Among 90, 200 and 300 the top quarter is Ash. A company row of 9,000 would have taken that
  // place.
  EXPECT_EQ(column(v.noi->property_rows, "property"), (std::vector<std::string>{"Ash"}));
  EXPECT_EQ(column(v.income.rows, "amount"), (std::vector<std::string>{"$300"}));

  s.view = "By Property Owner";
  s.filter = "All";
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &p, nullptr, s, std::nullopt);
  ASSERT_EQ(v.noi->mode, NoiPanelView::Mode::Owner);
  std::vector<std::string> owners;
  for (const auto& o : v.noi->owner_rows) owners.push_back(o.text);
  // Sorting makes the check one of membership, independent of the order in which the panel lists
  // owners.
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<std::string>{"Ann", "Bo"}));
}

TEST(PerDoorView, ProcessingTitlesAndStatuses) {
  // The postings still cover one January; the years pair and the FiveYear key are what produce the
  // five-year wording.
  PerDoorMgmtProcessed five = processed_of(kFour, YearsPair{2022, 2026});
  MgmtViewSettings s;
  // Processing draws the panel as the end of a run, so the statuses open with the ledger row
  // counts: four income postings and one expense.
  MgmtPeriodView v = build_mgmt_period_view(MgmtPeriodKey::FiveYear, &five, nullptr, s, std::nullopt, NoiDraw::Processing);
  EXPECT_EQ(v.noi->title, "Per Door Mgmt NOI - 2022-2026");
  EXPECT_EQ(v.noi->statuses, (std::vector<std::string>{"Aggregating 5-year management NOI… (income rows: 4, expense rows: 1)",
                                                       "Property management 5-year NOI done."}));
  EXPECT_EQ(v.income.title, "Mgmt Income by GL (5-Year) - 2022-2026");

  PerDoorMgmtProcessed one = processed_of(kFour);
  // An empty selection gives the quiet draw its second message, the one about no matching
  // properties.
  s.properties = PropertySelectionState{4, 0, {}, {}, {}, false};
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &one, nullptr, s, std::nullopt, NoiDraw::ProcessingQuiet);
  EXPECT_EQ(v.noi->statuses, (std::vector<std::string>{"Per Door Mgmt NOI updated for current GL selections.",
                                                       "Per Door Mgmt NOI updated (no matching properties)."}));
  // Default settings again, since s still holds the empty selection. The single-year run names its
  // accounts in the status, which the five-year one does not.
  v = build_mgmt_period_view(MgmtPeriodKey::Single, &one, nullptr, MgmtViewSettings{}, std::nullopt,
                             NoiDraw::Processing);
  EXPECT_EQ(v.noi->statuses.front(),
            "Step 5/5: Expanding to units… (income rows: 4, expense rows: 1, income accounts: 4000-20, "
            "expense accounts: 5000-20)");

  // Without processed data the NOI panel stays; the GL panels show the
  // kept summaries, or nothing under today's year.
  MgmtGlSummaryEntry kept{"2026", one.result.gl_income, one.result.gl_expense};
  // The kept summary is shown even though s selects no property. Its one row is the one income
  // account.
  v = build_mgmt_period_view(MgmtPeriodKey::Single, nullptr, &kept, s, std::nullopt);
  EXPECT_FALSE(v.noi);
  EXPECT_EQ(v.income.rows.size(), 1u);
  v = build_mgmt_period_view(MgmtPeriodKey::Single, nullptr, nullptr, s, std::nullopt);
  // With no data to take a year from, the period label is a dash.
  EXPECT_EQ(v.income.period_label, "—");
  EXPECT_TRUE(v.income.rows.empty());
}

TEST(PerDoorView, TickLabelsThinOut) {
  // Counts the ticks that still have text; thinning blanks a label.
  auto shown = [](const BarChart& c) {
    int n = 0;
    for (const auto& t : c.x_ticks) n += !t.label.empty();
    return n;
  };
  // The counts fit a step of bars / 30 rounded down, at least 1: 31 bars keep step 1, 60 use 2,
  // and 95 use 3, which leaves labels at 0, 3, up to 93, or 32.
  const struct {
    int bars, labels;
  } property_cases[] = {{30, 30}, {31, 31}, {60, 30}, {95, 32}};
  for (const auto& c : property_cases) {
    ordered_json rows = ordered_json::array();
    for (int i = 0; i < c.bars; ++i)
      rows.push_back({{"property_label", "Lot " + std::to_string(i)}, {"noi_per_door", i}});
    EXPECT_EQ(shown(perdoor_mgmt_property_chart(ReportFrame::from_json_rows(rows), "t")), c.labels) << c.bars;
  }
  // Owners thin out sooner, and the counts fit a step of owners / 24 rounded up: 25 owners already
  // use 2 and keep 13 labels, 49 use 3 and keep 17.
  const struct {
    int owners, labels;
  } owner_cases[] = {{24, 24}, {25, 13}, {49, 17}};
  for (const auto& c : owner_cases) {
    ordered_json rows = ordered_json::array();
    for (int i = 0; i < c.owners; ++i)
      rows.push_back({{"owner_label", "Owner " + std::to_string(i)}, {"income", 1}, {"expenses", 1}});
    BarChart chart = perdoor_mgmt_owner_chart(ReportFrame::from_json_rows(rows), "t");
    EXPECT_EQ(shown(chart), c.labels) << c.owners;
    // Income and expenses are separate series, and thinning the labels takes neither away.
    EXPECT_EQ(chart.series.size(), 2u);
  }
}

TEST(PerDoorView, BlankTitles) {
  EXPECT_EQ(perdoor_mgmt_blank_noi_title(MgmtPeriodKey::FiveYear, 2026), "Mgmt NOI per Door - 2022-2026");
  // Four years before 2002 is 1998, but the blank NOI title starts no earlier than 2000.
  EXPECT_EQ(perdoor_mgmt_blank_noi_title(MgmtPeriodKey::FiveYear, 2002), "Mgmt NOI per Door - 2000-2002");
  // The GL title has no such floor and shows 1998.
  EXPECT_EQ(perdoor_mgmt_blank_gl_title(MgmtPeriodKey::FiveYear, MgmtGlSide::Expense, 2002),
            "Mgmt Expenses by GL (5-Year) - 1998-2002");
  // Surrounding blanks are ignored when the period text is matched.
  EXPECT_EQ(mgmt_period_of(" Current Year + Previous 4 Years "), MgmtPeriodKey::FiveYear);
  // Text that names no known period falls back to the single year.
  EXPECT_EQ(mgmt_period_of("Last Year"), MgmtPeriodKey::Single);
}

// A choice on any panel shows on every panel of its period; switching the
// NOI sub-tab carries view and filter, the GL sub-tabs only the view.
TEST(MgmtSharedSettings, ShareAndCarryOver) {
  MgmtSharedSettings s;
  s.choose_view(MgmtPeriodKey::Single, "By Property Owner");
  s.choose_filter(MgmtPeriodKey::Single, "Top 25% NOI/Door");
  EXPECT_EQ(s.view(MgmtPeriodKey::Single), "By Property Owner");
  // The choice stays with its own period until apply_to_period carries it over.
  EXPECT_EQ(s.view(MgmtPeriodKey::FiveYear), "By Property");
  // The result tells whether the period changed; the second argument says whether the filter is
  // carried along with the view.
  EXPECT_TRUE(s.apply_to_period(MgmtPeriodKey::FiveYear, false));  // a GL sub-tab
  EXPECT_EQ(s.view(MgmtPeriodKey::FiveYear), "By Property Owner");
  EXPECT_EQ(s.filter(MgmtPeriodKey::FiveYear), "All");
  // The view already matches, so the filter alone makes this a change.
  EXPECT_TRUE(s.apply_to_period(MgmtPeriodKey::FiveYear, true));  // the NOI sub-tab
  EXPECT_EQ(s.filter(MgmtPeriodKey::FiveYear), "Top 25% NOI/Door");
  // Repeating the call finds nothing left to carry, so it reports no change.
  EXPECT_FALSE(s.apply_to_period(MgmtPeriodKey::FiveYear, true));
  // A blank choice counts as "All", and the remembered filter follows it, so the next switch
  // cannot bring back the top quarter.
  s.choose_filter(MgmtPeriodKey::FiveYear, "  ");
  EXPECT_EQ(s.filter(MgmtPeriodKey::FiveYear), "All");
  EXPECT_EQ(s.remembered_filter(), "All");
}

}  // namespace
}  // namespace corvane
