// Per-door management computation: ledger split, property table, monthly
// GL summaries and property captures. Every scenario runs through both the
// frame operations and the indexed engine, which must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_engine.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "analytics/management/perdoor_results.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"
#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::frame_of;

using nlohmann::ordered_json;

// One raw ledger line as the report delivers it.
ordered_json line(const char* code, double credit, double debit, std::int64_t property, const char* name,
                  const char* posted = "2025-01-15", const char* account_name = "") {
  // The managed property is in the party fields. The property fields hold the same corporate
  // entity on each line, so grouping by property_id would merge all the properties into one.
  return {{"account_number", code},
          {"account_name", account_name},
          {"credit", credit},
          {"debit", debit},
          {"party_type", "Property"},
          {"party_id", property},
          {"party_name", name},
          {"property_id", 1},
          {"property_name", "Corvane Corporate"},
          {"posted_on", posted}};
}

// Both implementations take a prepared ledger, not raw lines. Preparation also adds
// property_real_id, which the property ID test reads further down.
ReportFrame ledger_of(const std::vector<ordered_json>& lines) {
  return prepare_gl_dataframe(ReportFrame::from_json_rows(ordered_json(lines)));
}

// The default period touches seven calendar months, which is the divisor for a property without a
// readable posting date. Tests that leave the period out rely on that.
PerDoorMgmtContext context(std::vector<std::string> income, std::vector<std::string> expense,
                           std::string start = "2025-01-01", std::string end = "2025-07-15") {
  return PerDoorMgmtContext{"id", "secret", "acme", 2025, start, end, std::move(income), std::move(expense), {}, {}};
}

// The outcome of one processing, whichever way it was computed.
struct Outcome {
  // Stays false when no ledger data could be prepared; then only status is filled and the other
  // fields keep their defaults.
  bool ok = false;
  std::string status;
  PerDoorMgmtPropertyData property;
  std::vector<std::string> matched_income, matched_expense;
  ReportFrame gl_income, gl_expense;
};

enum class Impl { Frames, Engine };

// Feeds the same inputs to one of the two implementations and copies the results into an Outcome,
// so a test states its expectations once. The frames branch chains the steps itself: ledger split,
// property data, then one GL summary per side, each step needing the result of the one before.
Outcome run(Impl impl, const PerDoorMgmtContext& ctx, const ReportFrame& ledger,
            const std::optional<ReportFrame>& units = std::nullopt,
            const std::optional<ReportFrame>& directory = std::nullopt,
            const std::optional<ReportFrame>& capture = std::nullopt) {
  Outcome out;
  if (impl == Impl::Frames) {
    // An empty result means that no ledger row matched the selected accounts, and the reason has
    // been written to status.
    auto ld = _perdoor_mgmt_prepare_ledger_data(ctx, ledger, &out.status);
    if (!ld) return out;
    out.ok = true;
    out.property = _perdoor_mgmt_prepare_property_data(ctx, units, *ld, directory);
    out.matched_income = ld->matched_income_accounts;
    out.matched_expense = ld->matched_expense_accounts;
    // The capture is applied to the split rows after the property table is built, so it narrows
    // the GL summaries and leaves the table as it was. The property data is passed along because
    // amounts are averaged over each property's active months.
    out.gl_income = _aggregate_gl_normalized(ctx, out.property, _filtered_ledger_frame(ld->income_df, capture),
                                             _income_dict());
    out.gl_expense = _aggregate_gl_normalized(ctx, out.property, _filtered_ledger_frame(ld->expense_df, capture),
                                              _expense_dict());
    return out;
  }
  // The engine is built from the whole prepared ledger; the account patterns and the period come
  // in with the context.
  auto r = PerDoorMgmtEngine(ledger).process(ctx, units, directory, &out.status);
  if (!r) return out;
  out.ok = true;
  out.property = r->property_data;
  out.matched_income = r->matched_income_accounts;
  out.matched_expense = r->matched_expense_accounts;
  // As in the frames branch, the capture enters only at the summary step, after the property data
  // is complete.
  out.gl_income = r->gl_summary(MgmtGlSide::Income, capture);
  out.gl_expense = r->gl_summary(MgmtGlSide::Expense, capture);
  return out;
}

// Column values of the property table keyed by property name.
std::map<std::string, double> by_name(const ReportFrame& combined, const char* column) {
  // Rows with the same name overwrite each other, so a table with several owners per property has
  // to be read row by row. Looking up a name that is not in the map with [] gives 0.
  std::map<std::string, double> out;
  for (std::size_t i = 0; i < combined.rows(); ++i)
    out[combined.col("property_name").text_of(i)] = combined.col(column).number(i);
  return out;
}

// Returns a vector and not a map, so that comparing two summaries also checks the order of their
// rows.
std::vector<std::pair<std::string, double>> summary(const ReportFrame& gl) {
  std::vector<std::pair<std::string, double>> out;
  for (std::size_t i = 0; i < gl.rows(); ++i)
    out.emplace_back(gl.col("account_code").text_of(i), gl.col("amount").number(i));
  return out;
}

// Each TEST_P of this fixture runs once per Impl value; GetParam() hands that value to run.
class PerDoor : public ::testing::TestWithParam<Impl> {};

// The lambda supplies the suffix of the test names. googletest requires these to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Both, PerDoor, ::testing::Values(Impl::Frames, Impl::Engine),
                         [](const auto& info) { return info.param == Impl::Frames ? "Frames" : "Engine"; });

// Twin codes are separate accounts; "4300-5" and "4300" match no catalogue code.
TEST_P(PerDoor, LedgerSplitMatchesCodesExactly) {
  // The credits 10, 20, 40 and 80 give a different sum for each combination of codes, so the
  // income alone shows which lines were counted. For example, 30 can only be the first two.
  ReportFrame gl = ledger_of({line("4300-05", 10, 0, 7, "Oak"), line("4300-050", 20, 0, 7, "Oak"),
                              line("4300-5", 40, 0, 7, "Oak"), line("4300", 80, 0, 7, "Oak")});
  // The star stands for any ending: "4300-0*" takes in both twin codes but not "4300-5", which
  // lacks the 0 after the dash.
  const struct {
    std::vector<std::string> patterns;
    double income;
    std::vector<std::string> matched;
  } cases[] = {
      {{"4300-05"}, 10, {"4300-05"}},
      {{"4300-050"}, 20, {"4300-050"}},
      {{"4300-05", "4300-050"}, 30, {"4300-05", "4300-050"}},
      {{"4300-0*"}, 30, {"4300-05", "4300-050"}},
  };
  for (const auto& c : cases) {
    // All the lines post in January, so the divisor is one month and the income equals the plain
    // sum.
    Outcome o = run(GetParam(), context(c.patterns, {}, "2025-01-01", "2025-01-31"), gl);
    ASSERT_TRUE(o.ok) << c.patterns.front();
    EXPECT_EQ(o.matched_income, c.matched);
    EXPECT_DOUBLE_EQ(by_name(o.property.combined, "income")["Oak"], c.income) << c.patterns.front();
  }
  // Every catalogue code selected: the odd codes stay unmatched.
  std::vector<std::string> all;
  for (const auto& a : _primary_income_gls()) all.push_back(a.code);
  Outcome o = run(GetParam(), context(all, {}, "2025-01-01", "2025-01-31"), gl);
  EXPECT_EQ(o.matched_income, (std::vector<std::string>{"4300-05", "4300-050"}));
}

TEST_P(PerDoor, NoMatchingRowGivesStatusWithAccountsSeen) {
  std::vector<ordered_json> lines;
  // Codes are added from 9999-21 down to 9999-10, so the message must sort them. Of the twelve,
  // only the ten lowest are listed, and 9999-20 and 9999-21 are left out.
  for (int k = 11; k >= 0; --k) lines.push_back(line(("9999-" + std::to_string(10 + k)).c_str(), 1, 0, 7, "Oak"));
  Outcome o = run(GetParam(), context({"4000-20"}, {"5000-20"}), ledger_of(lines));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.status, std::string(kNoGlRowsMatched) +
                          " Accounts seen: 9999-10, 9999-11, 9999-12, 9999-13, 9999-14, 9999-15, 9999-16, "
                          "9999-17, 9999-18, 9999-19");
}

// 900 dollars over 3 posting months and 3 doors: 300 a month, 100 a door.
TEST_P(PerDoor, WorkedExampleAndIncomeOnlyProperty) {
  // Oak's income is 500 + (450 - 50) + 0 = 900. Its months are January, February and April: two
  // lines in February count once, and the April expense line counts its month even though both its
  // amounts are zero.
  ReportFrame gl = ledger_of({line("4000-20", 500, 0, 7, "Oak", "2025-01-10"),
                              line("4000-20", 450, 50, 7, "Oak", "2025-02-10"),
                              line("4000-20", 0, 0, 7, "Oak", "2025-02-20"),
                              line("5000-20", 0, 0, 7, "Oak", "2025-04-03"),
                              line("4050-10", 120, 0, 8, "Elm", "2025-03-01")});
  // Labels are trimmed and repeated ones count once, so Oak's A, B, " C " and A make three doors.
  ReportFrame units = frame_of({{{"property_id", 7}, {"unit", "A"}},
                               {{"property_id", 7}, {"unit", "B"}},
                               {{"property_id", 7}, {"unit", " C "}},
                               {{"property_id", 7}, {"unit", "A"}},
                               {{"property_id", 8}, {"unit", "1"}}});
  Outcome o = run(GetParam(), context({"4000-20", "4050-10"}, {"5000-20"}), gl, units);
  ASSERT_TRUE(o.ok);
  const ReportFrame& t = o.property.combined;
  ASSERT_EQ(t.rows(), 2u);
  EXPECT_DOUBLE_EQ(by_name(t, "property_months_active")["Oak"], 3);
  EXPECT_DOUBLE_EQ(by_name(t, "property_units")["Oak"], 3);
  EXPECT_DOUBLE_EQ(by_name(t, "income")["Oak"], 300);
  EXPECT_DOUBLE_EQ(by_name(t, "income_per_door")["Oak"], 100);
  // Elm has no expense line. Its expenses have to be 0 and not missing, or its NOI per door could
  // not equal its income per door.
  EXPECT_DOUBLE_EQ(by_name(t, "expenses")["Elm"], 0);
  EXPECT_DOUBLE_EQ(by_name(t, "noi_per_door")["Elm"], by_name(t, "income_per_door")["Elm"]);
  // Three distinct labels for Oak and one for Elm; the repeated A is gone.
  EXPECT_EQ(o.property.unit_labels.rows(), 4u);
}

TEST_P(PerDoor, DoorsDefaultToOne) {
  // The properties come from the ledger, so all three are in the table whatever the unit directory
  // lists.
  ReportFrame gl = ledger_of({line("4000-20", 60, 0, 7, "Oak"), line("4000-20", 60, 0, 8, "Elm"),
                              line("4000-20", 60, 0, 9, "Ash")});
  const struct {
    const char* name;
    ordered_json units;
  } cases[] = {
      // Elm has no unit rows at all.
      {"no unit rows", {{{"property_id", 7}, {"unit", "A"}}, {{"property_id", 7}, {"unit", "B"}}}},
      // Ash's units have neither labels nor unit IDs: one "Unit 9" door.
      {"no labels", {{{"property_id", 7}, {"unit", "A"}}, {{"property_id", 7}, {"unit", "B"}},
                     {{"property_id", 9}, {"unit", ""}}, {{"property_id", 9}, {"unit", nullptr}}}},
  };
  // In the first case Ash has no unit rows either and falls back to one door just as Elm does. In
  // the second its blank and null labels collapse into one door, not two.
  for (const auto& c : cases) {
    Outcome o = run(GetParam(), context({"4000-20"}, {}, "2025-01-01", "2025-01-31"), gl, frame_of(c.units));
    auto doors = by_name(o.property.combined, "property_units");
    EXPECT_EQ(doors["Oak"], 2) << c.name;
    EXPECT_EQ(doors["Elm"], 1) << c.name;
    EXPECT_EQ(doors["Ash"], 1) << c.name;
  }
  // Labels from unit_id when no label column exists.
  ReportFrame ids = frame_of({{{"property_id", "7"}, {"unit_id", 101}}, {{"property_id", 7.0}, {"unit_id", 102}}});
  // The property IDs are given as the text "7" and the number 7.0. Both have to join to ledger
  // property 7, or Oak would not reach two doors.
  Outcome o = run(GetParam(), context({"4000-20"}, {}), gl, ids);
  EXPECT_EQ(by_name(o.property.combined, "property_units")["Oak"], 2);
  EXPECT_EQ(o.property.unit_labels.col("unit_label").text_of(0), "101");
}

// Only lines whose party is a property with an ID count for a property. The
// corporate books' other lines carry the company's own entity as their
// property: the company's interest income, its overhead paid to a vendor,
// a line that names a property but no ID. They form no property of their own
// and reach neither GL summary.
TEST_P(PerDoor, CompanyOverheadCountsForNoProperty) {
  // Starts from an ordinary line and replaces the party. The ID is passed as JSON so that it can
  // also be null.
  auto company = [](const char* code, double credit, double debit, const char* party_type, ordered_json party_id) {
    ordered_json l = line(code, credit, debit, 0, "Harbor Point Management");
    l["party_type"] = party_type;
    l["party_id"] = std::move(party_id);
    return l;
  };
  const std::vector<ordered_json> managed = {
      line("4000-20", 300, 0, 7, "Oak"),
      line("4000-20", 100, 0, 8, "Elm"),
      line("5000-20", 0, 40, 8, "Elm"),
  };
  std::vector<ordered_json> lines = managed;
  // The blanks around the party type must be ignored too, or Ash would drop out of the ID list and
  // the 450 below.
  ordered_json ash = line("4000-20", 50, 0, 9, "Ash");
  ash["party_type"] = " property ";  // any letter case
  lines.push_back(ash);
  // Most of these lines carry selected account codes, so only the party can keep them out. If they
  // were let in, 4000-20 would gain 5000 + 60 + 20 + 20 = 5100.
  for (ordered_json l : {company("4000-20", 5000, 0, "Company", 1), company("4800-00", 9000, 0, "Company", 1),
                         company("5000-20", 0, 700, "Vendor", 55), company("4000-20", 60, 0, "Property", nullptr),
                         company("4000-20", 20, 0, "", nullptr), company("4000-20", 20, 0, "Tenant", 301)})
    lines.push_back(std::move(l));
  // All three managed properties have an owner here, so a property formed from a company line
  // would show up as unassigned in the label check below.
  ReportFrame directory = frame_of({{{"property_id", 7}, {"owner_i_ds", "5"}, {"owners", "Ann"}},
                                    {{"property_id", 8}, {"owner_i_ds", "5"}, {"owners", "Ann"}},
                                    {{"property_id", 9}, {"owner_i_ds", "6"}, {"owners", "Bo"}}});
  auto ctx = context({"4000-20", "4800-00"}, {"5000-20"}, "2025-01-01", "2025-01-31");
  Outcome o = run(GetParam(), ctx, ledger_of(lines), std::nullopt, directory);
  ASSERT_TRUE(o.ok);
  const ReportFrame& t = o.property.combined;
  std::vector<std::int64_t> ids;
  // A missing ID becomes -1, which makes the comparison fail visibly instead of dropping the row.
  for (std::size_t i = 0; i < t.rows(); ++i) ids.push_back(t.col("property_id").integer(i).value_or(-1));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 8, 9}));
  for (std::size_t i = 0; i < t.rows(); ++i) EXPECT_NE(t.col("owner_label").text_of(i), kUnassignedOwner);
  EXPECT_DOUBLE_EQ(by_name(t, "income")["Elm"], 100);
  EXPECT_DOUBLE_EQ(by_name(t, "expenses")["Elm"], 40);
  // 4800-00 was selected as well, but only a company line posts to it, so it does not count as
  // matched.
  EXPECT_EQ(o.matched_income, (std::vector<std::string>{"4000-20"}));
  // 300 + 100 + 50 = 450, from Oak, Elm and Ash. On the expense side only Elm's 40 remains,
  // without the vendor's 700.
  EXPECT_EQ(summary(o.gl_income), (std::vector<std::pair<std::string, double>>{{"4000-20", 450}}));
  EXPECT_EQ(summary(o.gl_expense), (std::vector<std::pair<std::string, double>>{{"5000-20", -40}}));

  // The top quarter is among the managed properties.
  auto top = _apply_noi_filter(t, "Top 25% NOI/Door");
  ASSERT_TRUE(top);
  // With one door each, NOI per door is 300 for Oak, 100 - 40 = 60 for Elm and 50 for Ash, so the
  // top quarter of three is one property.
  ASSERT_EQ(top->rows(), 1u);
  EXPECT_EQ(top->col("property_name").text_of(0), "Oak");

  // A ledger of company lines alone has no property.
  Outcome none = run(GetParam(), ctx, ledger_of({company("4800-00", 9000, 0, "Company", 1)}));
  EXPECT_EQ(none.property.combined.rows(), 0u);
  EXPECT_EQ(none.gl_income.rows(), 0u);
}

TEST(MonthsInPeriod, Table) {
  // Calendar months are counted with both ends included, and a part of a month counts as whole:
  // January 2021 to March 2025 is 4 x 12 + 3 = 51. May back to March would give -1 and is raised
  // to 1.
  const struct {
    const char* start;
    const char* end;
    double months;
  } cases[] = {
      {"2025-01-01", "2025-07-15", 7},   // a single-year run in July
      {"2021-01-01", "2025-03-10", 51},  // five years ending in March
      {"2025-01-01", "2025-12-31", 12},
      {"2025-05-01", "2025-03-01", 1},   // never below 1
      {"", "2025-03-01", 12},            // unreadable bounds
      {"2025-01-01", "soon", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(_months_in_period(c.start, c.end), c.months) << c.start << " " << c.end;
}

// Without any readable posting date a property is averaged over the period.
TEST_P(PerDoor, PropertyWithoutPostingDatesUsesMonthsInPeriod) {
  // The fallback is decided per property: Oak has no readable date and gets 700 / 7 = 100 a month,
  // while Elm keeps the single month it posted in.
  ReportFrame gl = ledger_of({line("4000-20", 700, 0, 7, "Oak", "not a date"), line("4000-20", 70, 0, 8, "Elm")});
  Outcome o = run(GetParam(), context({"4000-20"}, {}), gl);  // 1 Jan to 15 Jul: 7 months
  auto months = by_name(o.property.combined, "property_months_active");
  EXPECT_EQ(months["Oak"], 7);
  EXPECT_EQ(months["Elm"], 1);
  EXPECT_DOUBLE_EQ(by_name(o.property.combined, "income")["Oak"], 100);
}

TEST(OwnerParsing, Values) {
  // Only the part before the first comma is used, for IDs and names alike.
  EXPECT_EQ(_parse_owner_id(Cell("123, 456")), "123");
  EXPECT_EQ(_parse_owner_id(Cell(77)), "77");
  // A whole number stored as a floating value must give the same ID as the integer, without ".0";
  // 12.5 is not a whole number and gives no ID.
  EXPECT_EQ(_parse_owner_id(Cell(77.0)), "77");
  EXPECT_EQ(_parse_owner_id(Cell(12.5)), std::nullopt);
  // An empty first part means no ID; the search does not move on to the 9.
  EXPECT_EQ(_parse_owner_id(Cell(" , 9")), std::nullopt);
  EXPECT_EQ(_parse_owner_id(Cell()), std::nullopt);
  EXPECT_EQ(_parse_owner_name(Cell("Ann Lee, Bob Ray")), "Ann Lee");
  // A missing name is an empty string, whereas a missing ID is nullopt.
  EXPECT_EQ(_parse_owner_name(Cell()), "");
  EXPECT_EQ(_parse_owner_name(Cell(42)), "42");
}

TEST_P(PerDoor, OwnersFromDirectory) {
  ReportFrame gl = ledger_of({line("4000-20", 10, 0, 1, "One"), line("4000-20", 10, 0, 2, "Two"),
                              line("4000-20", 10, 0, 3, "Three"), line("4000-20", 10, 0, 4, "Four")});
  // Several owners inside one cell are reduced to the first, as for property 1, but several
  // directory rows for a property each give a row, as for property 3. Property 4 is not listed.
  ReportFrame directory = frame_of({
      {{"property_id", 1}, {"owner_i_ds", "123, 456"}, {"owners", "Ann Lee, Bob Ray"}},
      {{"property_id", 2}, {"owner_i_ds", 77}, {"owners", nullptr}},
      {{"property_id", 3}, {"owner_i_ds", "5"}, {"owners", "Cy"}},
      {{"property_id", 3}, {"owner_i_ds", "6"}, {"owners", "Di"}},
  });
  Outcome o = run(GetParam(), context({"4000-20"}, {}), gl, std::nullopt, directory);
  const ReportFrame& t = o.property.combined;
  ASSERT_EQ(t.rows(), 5u);  // property 3 has two owners
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < t.rows(); ++i)
    rows.push_back({t.col("property_name").text_of(i), t.col("owner_id").text_of(i), t.col("owner_name").text_of(i),
                    t.col("owner_label").text_of(i), t.col("owner_key").text_of(i)});
  // The label is the owner's name, else "Owner" with the ID, else "Unassigned Owner". The key is
  // the ID, or the label when there is no ID, so a row without an owner still has a key.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"One", "123", "Ann Lee", "Ann Lee", "123"},
                      {"Two", "77", "", "Owner 77", "77"},
                      {"Three", "5", "Cy", "Cy", "5"},
                      {"Three", "6", "Di", "Di", "6"},
                      {"Four", "", "", "Unassigned Owner", "Unassigned Owner"},
                  }));
  // The text of a missing cell is empty, so the comparison above can't tell missing from blank;
  // this check does.
  EXPECT_TRUE(t.col("owner_id").is_missing(4));
}

// Expense amounts are credit - debit (negative), listed from the most
// negative; amounts within 1e-9 of zero are left out; descriptions come from
// the catalogue, then the ledger's account name, then "(Unknown)".
TEST_P(PerDoor, GlSummariesSortAndCutOff) {
  // Each property's amount is divided by its own active months before the accounts are listed:
  // Oak's 300 + 300 over two months gives 300, and Elm's 900 over one stays 900. The 1e-10 on
  // 4100-10 falls under the cut-off and vanishes.
  ReportFrame gl = ledger_of({
      line("4000-20", 300, 0, 7, "Oak", "2025-01-05"),
      line("4000-20", 300, 0, 7, "Oak", "2025-02-05"),
      line("4050-10", 900, 0, 8, "Elm", "2025-01-05"),
      line("4100-10", 1e-10, 0, 8, "Elm", "2025-01-05"),
      line("4999-99", 50, 0, 8, "Elm", "2025-01-05", "  Custom Fees  "),
      line("4999-98", 25, 0, 8, "Elm", "2025-01-05"),
      line("5000-20", 0, 100, 7, "Oak", "2025-01-05"),
      line("5100-10", 0, 400, 8, "Elm", "2025-01-05"),
  });
  Outcome o = run(GetParam(), context({"4000-20", "4050-10", "4100-10", "4999-99", "4999-98"}, {"5000-20", "5100-10"}),
                  gl);
  ASSERT_TRUE(o.ok);
  // Oak posts in 2 months, Elm in 1.
  EXPECT_EQ(summary(o.gl_income), (std::vector<std::pair<std::string, double>>{
                                      {"4050-10", 900}, {"4000-20", 300}, {"4999-99", 50}, {"4999-98", 25}}));
  // Oak's expense posts in January only, but its active months come from all its lines, so -100 is
  // still divided by 2.
  EXPECT_EQ(summary(o.gl_expense),
            (std::vector<std::pair<std::string, double>>{{"5100-10", -400}, {"5000-20", -50}}));
  std::vector<std::string> desc;
  for (std::size_t i = 0; i < o.gl_income.rows(); ++i) desc.push_back(o.gl_income.col("description").text_of(i));
  // The ledger name is trimmed before use, and 4999-98, which has an empty name, ends at
  // "(Unknown)".
  EXPECT_EQ(desc, (std::vector<std::string>{"Management Fee Revenue", "Admin Fee", "Custom Fees", "(Unknown)"}));
}

// An absent capture leaves the ledger whole, an empty one keeps nothing; a
// capture matches by ID or by name/label in any letter case.
TEST_P(PerDoor, CapturesRestrictGlSummaries) {
  // The credits 100, 10 and 1 show by their sum which properties a capture let through.
  ReportFrame gl = ledger_of({line("4000-20", 100, 0, 7, "Oak"), line("4000-20", 10, 0, 8, "Elm"),
                              line("4050-10", 1, 0, 9, "Ash")});
  auto ctx = context({"4000-20", "4050-10"}, {}, "2025-01-01", "2025-01-31");
  // The ID case carries a name that fits no property, so the ID alone must be enough. The label
  // case has no ID column at all, and its surrounding blanks are ignored.
  const struct {
    const char* name;
    std::optional<ReportFrame> capture;
    std::vector<std::pair<std::string, double>> income;
  } cases[] = {
      {"absent", std::nullopt, {{"4000-20", 110}, {"4050-10", 1}}},
      {"empty", _capture_filtered_properties(std::nullopt), {}},
      {"by id", frame_of({{{"property_id", 8}, {"property_name", "x"}}}), {{"4000-20", 10}}},
      {"by label", frame_of({{{"property_label", " ASH "}}}), {{"4050-10", 1}}},
  };
  for (const auto& c : cases) {
    Outcome o = run(GetParam(), ctx, gl, std::nullopt, std::nullopt, c.capture);
    EXPECT_EQ(summary(o.gl_income), c.income) << c.name;
  }
}

TEST(Captures, FromFrames) {
  ReportFrame empty = _capture_filtered_properties(std::nullopt);
  // An empty capture still has its three columns. Being a real frame with no rows, it means "keep
  // nothing", which a nullopt capture does not.
  EXPECT_EQ(empty.columns(), (std::vector<std::string>{"property_id", "property_name", "property_label"}));
  EXPECT_EQ(empty.rows(), 0u);
  // The two Oak rows differ only in noi and in blanks around the name. Once the extra column is
  // dropped and the text trimmed they are duplicates, which leaves Oak and Lot. Lot is kept on its
  // label alone.
  ReportFrame cap = _capture_filtered_properties(frame_of({
      {{"property_id", 7}, {"property_name", " Oak "}, {"property_label", "Oak"}, {"noi", 1}},
      {{"property_id", 7}, {"property_name", "Oak"}, {"property_label", "Oak"}, {"noi", 2}},
      {{"property_id", nullptr}, {"property_name", nullptr}, {"property_label", "Lot"}},
  }));
  ASSERT_EQ(cap.rows(), 2u);
  EXPECT_EQ(cap.col("property_name").text_of(0), "Oak");
  EXPECT_TRUE(cap.col("property_id").is_missing(1));

  ReportFrame rows = ledger_of({line("4000-20", 1, 0, 7, "Oak")});
  EXPECT_EQ(_filtered_ledger_frame(rows, std::nullopt).rows(), 1u);
  EXPECT_EQ(_filtered_ledger_frame(rows, empty).rows(), 0u);
  // An ID that no ledger line has keeps nothing; it does not fall back to the whole ledger.
  EXPECT_EQ(_filtered_ledger_frame(rows, frame_of({{{"property_id", 99}}})).rows(), 0u);
}

// Selections and the NOI filter decide which properties a GL summary covers.
TEST(FilteredPropertiesForGl, SelectionsAndNoiFilter) {
  // With one month and one door each, NOI per door is 100 for Oak, 300 for Elm and 200 for Ash.
  ReportFrame gl = ledger_of({line("4000-20", 100, 0, 7, "Oak"), line("4000-20", 300, 0, 8, "Elm"),
                              line("4000-20", 200, 0, 9, "Ash")});
  auto ctx = context({"4000-20"}, {}, "2025-01-01", "2025-01-31");
  auto ld = _perdoor_mgmt_prepare_ledger_data(ctx, gl);
  ASSERT_TRUE(ld);
  auto pd = _perdoor_mgmt_prepare_property_data(ctx, std::nullopt, *ld, std::nullopt);
  // The full selection leaves its lists empty and relies on the final flag, so empty lists alone
  // do not mean that nothing is chosen; the state called none has the same lists with the flag
  // false.
  const PropertySelectionState all{3, 3, {}, {}, {}, true};
  const PropertySelectionState oak_elm{3, 2, {"id::7", "id::8"}, {7, 8}, {}, false};
  const PropertySelectionState none{3, 0, {}, {}, {}, false};
  const OwnerSelectionState owners_all{};

  // An absent frame and a frame without rows both give an empty list here, so the tests below
  // check separately which of the two came back.
  auto names = [](const std::optional<ReportFrame>& f) {
    std::vector<std::string> out;
    if (f)
      for (std::size_t i = 0; i < f->rows(); ++i) out.push_back(f->col("property_name").text_of(i));
    return out;
  };
  // Choosing no property gives no frame at all. Passed on as a capture, nullopt would leave the
  // ledger whole; _capture_filtered_properties turns it into an empty capture first.
  EXPECT_FALSE(_filtered_properties_for_gl(pd, none, owners_all, "All", 0));
  // An empty filter text keeps all the rows, and they come back with the highest NOI first: 300,
  // 200, 100.
  EXPECT_EQ(names(_filtered_properties_for_gl(pd, all, owners_all, "", 0)),
            (std::vector<std::string>{"Elm", "Ash", "Oak"}));
  // A quarter of two properties is less than one, yet one row is still kept.
  EXPECT_EQ(names(_filtered_properties_for_gl(pd, oak_elm, owners_all, "Top 25% NOI/Door", 0)),
            (std::vector<std::string>{"Elm"}));
  // The threshold lies above the highest value, 300. The result is a frame without rows, unlike
  // the absent frame for an empty selection.
  auto nothing = _filtered_properties_for_gl(pd, all, owners_all, "Custom NOI (Above Threshold)", 5000);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->rows(), 0u);

  // Owner selection by label: every "Unassigned Owner" property at once.
  const OwnerSelectionState unassigned{2, 1, {"unassigned owner"}, {}, {"unassigned owner"}, false};
  // No directory was given, so all three properties are unassigned; the lower-case label in the
  // selection must still match.
  auto rows = _perdoor_mgmt_filtered_frame(pd, all, unassigned);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows(), 3u);
  const OwnerSelectionState by_id{2, 1, {"5"}, {"5"}, {}, false};
  // No property has an owner ID here, so selecting owner "5" matches nothing and no frame is
  // returned.
  EXPECT_FALSE(_perdoor_mgmt_filtered_frame(pd, all, by_id));
}

// The engine restricted by the context's property IDs equals the frame
// operations on a pre-filtered ledger and unit directory.
TEST(PerDoorEngine, PropertyIdsRestrictLikeFilteredInputs) {
  // Elm posts in January and March, so it has two active months. Ash has only an account outside
  // both selections, and Oak is the property to be shut out.
  ReportFrame gl = ledger_of({line("4000-20", 100, 0, 7, "Oak", "2025-01-05"), line("4000-20", 30, 0, 8, "Elm"),
                              line("5000-20", 0, 10, 8, "Elm", "2025-03-05"), line("9999-10", 1, 0, 9, "Ash")});
  ReportFrame units = frame_of({{{"property_id", 7}, {"unit", "A"}}, {{"property_id", 8}, {"unit", "B"}}});
  auto ctx = context({"4000-20"}, {"5000-20"});
  // Set on the context, so the engine does the restricting itself from the full ledger and unit
  // directory.
  ctx.property_ids = {8, 9};
  auto r = PerDoorMgmtEngine(gl).process(ctx, units, std::nullopt);
  ASSERT_TRUE(r);
  Mask keep_gl(gl.rows()), keep_units(units.rows());
  // The managed property is in property_real_id; property_id is 1 on each ledger line and would
  // filter nothing. The unit directory, by contrast, holds the managed ID in property_id.
  for (std::size_t i = 0; i < gl.rows(); ++i) keep_gl[i] = gl.col("property_real_id").integer(i) != 7;
  for (std::size_t i = 0; i < units.rows(); ++i) keep_units[i] = units.col("property_id").integer(i) != 7;
  Outcome o = run(Impl::Frames, ctx, gl.filter(keep_gl), units.filter(keep_units));
  // Compares the whole property data at once, so a difference in the property table or the unit
  // labels also fails here.
  EXPECT_EQ(r->property_data, o.property);
  EXPECT_EQ(summary(r->gl_expense), summary(o.gl_expense));
  // Ash's code matches neither side, but Ash is among the chosen IDs, so its account is still
  // reported.
  EXPECT_EQ(r->unmapped_accounts, (std::vector<std::string>{"9999-10"}));
  EXPECT_EQ(r->income_rows, 1u);
  EXPECT_EQ(r->expense_rows, 1u);

  auto ld = r->ledger_data();
  // The ledger data has Elm's two lines and Ash's one, without Oak's. One is income, one expense,
  // and the third is the unmapped line.
  EXPECT_EQ(ld.df_gl.rows(), 3u);
  EXPECT_EQ(ld.income_df.rows(), 1u);
  EXPECT_EQ(ld.expense_df.rows(), 1u);
  // The frame operation run on the engine's ledger data has to find the same accounts that the
  // engine reported itself.
  EXPECT_EQ(_perdoor_mgmt_unmapped_accounts(ld), r->unmapped_accounts);
}

}  // namespace
}  // namespace corvane
