// The per-door data plan without I/O: periods, the property filter, the
// request context, which kept inputs match, and the five-year ledger kept
// current from the single-year one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analytics/management/perdoor_plan.hpp"
#include "analytics/report_shaping.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

// The single-year period opens on 1 January and closes on the given day. The five-year one counts
// the current year, so it opens four calendar years back: 2026 - 4 = 2022.
TEST(PerDoorPlan, PeriodsEndToday) {
  const year_month_day today = year{2026} / 3 / 15;
  MgmtPeriod one = perdoor_mgmt_single_period(today);
  EXPECT_EQ(one.year, 2026);
  EXPECT_EQ(one.start_iso, "2026-01-01");
  EXPECT_EQ(one.end_iso, "2026-03-15");
  EXPECT_FALSE(one.years);
  MgmtPeriod five = perdoor_mgmt_five_period(today);
  EXPECT_EQ(five.start_iso, "2022-01-01");
  EXPECT_EQ(five.end_iso, "2026-03-15");
  EXPECT_EQ(five.years, (YearsPair{2022, 2026}));
  EXPECT_EQ(perdoor_mgmt_period_label(five.year, five.years), "2022-2026");
  // The first year stops at 2000: four years before 2002 would be 1998.
  EXPECT_EQ(perdoor_mgmt_years_pair(2002), (YearsPair{2000, 2002}));
}

TEST(PerDoorPlan, PropertyFilter) {
  const PropertySelectionState partial{48, 2, {"id::12", "id::3"}, {12, 3}, {}, false};
  PropertyTokens t = _parse_property_tokens(partial, "");
  // The tokens keep the order of selection, 12 then 3, and the status text follows it; the numeric
  // IDs come out ascending.
  EXPECT_EQ(t.tokens, (std::vector<std::string>{"12", "3"}));
  EXPECT_EQ(t.ids, (std::vector<std::int64_t>{3, 12}));
  EXPECT_EQ(perdoor_mgmt_filter_status(t.tokens), "Using property IDs filter: 12, 3");

  const PropertySelectionState all{48, 48, {}, {}, {}, true};
  // A full selection yields neither tokens nor IDs, which means no filter.
  EXPECT_EQ(_parse_property_tokens(all, ""), PropertyTokens{});
  EXPECT_EQ(perdoor_mgmt_filter_status({}), "No property filter provided; fetching all properties (may be slower).");
  // Without selected IDs the text is split; whole numbers are also IDs.
  PropertyTokens typed = _parse_property_tokens(all, " 12,oak;  7\t");
  // Commas, semicolons and white space all separate, and empty pieces vanish. Unlike selected IDs,
  // typed ones stay in text order: 12 before 7.
  EXPECT_EQ(typed.tokens, (std::vector<std::string>{"12", "oak", "7"}));
  EXPECT_EQ(typed.ids, (std::vector<std::int64_t>{12, 7}));
}

// The corporate ledger's lines a run keeps: those whose party is a property
// with an ID. Company lines, vendor lines and a property without an ID are
// the management company's own books.
TEST(PerDoorPlan, LedgerKeepsTheLinesOfManagedProperties) {
  auto gl_line = [](ordered_json party_type, ordered_json party_id) {
    return ordered_json{{"account_number", "4000-20"}, {"credit", 10},          {"party_type", std::move(party_type)},
                        {"party_id", std::move(party_id)}, {"property_id", 1}, {"property_name", "Harbor Point"}};
  };
  const ReportFrame prepared = prepare_gl_dataframe(ReportFrame::from_json_rows(ordered_json::array({
      gl_line("Property", 7), gl_line("Company", 1), gl_line("Property", nullptr), gl_line("Vendor", 55),
      gl_line(nullptr, 3), gl_line(" PROPERTY ", "9"), gl_line("Properties", 4),
  })));
  const ReportFrame kept = perdoor_mgmt_ledger_with_property(prepared);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < kept.rows(); ++i) ids.push_back(kept.col("property_real_id").integer(i).value_or(-1));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(kept.columns(), prepared.columns());

  const ReportFrame company_only = prepare_gl_dataframe(
      ReportFrame::from_json_rows(ordered_json::array({gl_line("Company", 1), gl_line("Vendor", 55)})));
  EXPECT_EQ(perdoor_mgmt_ledger_with_property(company_only).rows(), 0u);
}

TEST(PerDoorPlan, ContextAndMatching) {
  const year_month_day today = year{2026} / 3 / 15;
  MgmtCredentials creds{"id", "secret", "acme"};
  // Without a single GL code the build is refused; the call below passes with one code in the
  // first list alone.
  EXPECT_THROW(_build_perdoor_mgmt_context(creds, perdoor_mgmt_single_period(today), today, {}, {}, {}),
               MgmtUserError);
  MgmtPeriod late{2026, "2026-01-01", "2026-12-31", std::nullopt};
  PerDoorMgmtContext a = _build_perdoor_mgmt_context(creds, late, today, {"4000-20"}, {}, {});
  // A period may run past today, but the context's end is cut back to today.
  EXPECT_EQ(a.end_iso, "2026-03-15");

  PerDoorMgmtContext other_year = a;
  other_year.year = 2025;
  other_year.start_iso = "2021-01-01";
  // Each lambda copies the context and changes one field, so a failing case names the field that
  // was ignored.
  const struct {
    const char* name;
    std::optional<PerDoorMgmtContext> b;
    bool match;
  } cases[] = {
      {"same", a, true},
      {"year and bounds are not compared", other_year, true},
      {"absent", std::nullopt, false},
      {"secret", [&] { auto c = a; c.client_secret = "x"; return c; }(), false},
      {"GL codes", [&] { auto c = a; c.expense_patterns = {"5000-20"}; return c; }(), false},
      {"property filter", [&] { auto c = a; c.property_ids = {3}; return c; }(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(_mgmt_context_matches(a, c.b), c.match) << c.name;
}

// The kept five-year ledger keeps its earlier years; this year's rows come
// from the single-year ledger, dated as written. Rows whose date cannot be
// read belong to no year: the kept copy stays, the fresh copy is left out.
TEST(PerDoorPlan, FiveYearLedgerTakesThisYearFromTheSingleYear) {
  auto ledger = [](std::vector<std::pair<ordered_json, double>> rows, bool dated = true) {
    ordered_json a = ordered_json::array();
    for (auto& [date, credit] : rows) {
      ordered_json row = {{"credit_val", credit}};
      if (dated) row["posted_on"] = date;
      a.push_back(row);
    }
    return ReportFrame::from_json_rows(a);
  };
  struct Case {
    const char* name;
    ReportFrame cached, fresh;
    std::vector<double> credits;
  } cases[] = {
      {"dated",
       ledger({{"2025-12-31T23:00:00-05:00", 1}, {"2026-01-02", 2}, {nullptr, 3}, {"2024-06-01", 4}}),
       ledger({{"2026-01-02", 20}, {"2026-03-01", 30}}),
       {1, 3, 4, 20, 30}},
      {"dates it cannot read", ledger({{"Dec 31, 2025", 1}, {"Jan 2, 2026", 2}, {"2024-06-01", 4}}),
       ledger({{"Jan 2, 2026", 20}, {"2026-03-01", 30}}), {1, 2, 4, 30}},
      {"no posted_on", ledger({{nullptr, 1}, {nullptr, 2}}, false), ledger({{nullptr, 20}}, false), {1, 2}},
      {"nothing kept", ledger({{"2026-02-01", 2}}), ledger({{"2026-02-01", 20}}), {20}},
  };
  for (const auto& c : cases) {
    ReportFrame spliced = splice_current_year(c.cached, c.fresh, 2026);
    std::vector<double> credits;
    for (std::size_t i = 0; i < spliced.rows(); ++i) credits.push_back(spliced.col("credit_val").number(i));
    EXPECT_EQ(credits, c.credits) << c.name;
  }
}

}  // namespace
}  // namespace corvane
