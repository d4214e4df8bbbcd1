// End to end from the simulator's reports: the corporate ledger, the unit
// directory and the property directory become the property table and both
// GL summaries, the same way through the frame operations and the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_engine.hpp"
#include "analytics/management/perdoor_mgmt.hpp"
#include "analytics/management/perdoor_results.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"
#include "simulator.hpp"

namespace corvane {
namespace {

// Shared by the simulator, the ledger request and the context, so that all three end on the same
// day.
constexpr const char* kToday = "2026-07-15";

// Parsing into ordered JSON keeps the fields in the order of the reply. A reply without results
// throws and fails the test.
ReportFrame report(const sim::Simulator& s, const std::string& endpoint, const nlohmann::json& payload) {
  auto reply = nlohmann::ordered_json::parse(s.report_json(endpoint, payload.dump()));
  return ReportFrame::from_json_rows(reply.at("results"));
}

// Equal cells, numbers to the last digit (both paths sum in ledger order).
void expect_same_frame(const ReportFrame& a, const ReportFrame& b, const char* what) {
  // Columns and row counts must agree before any cell is read by name and index. A failed
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(a.columns(), b.columns()) << what;
  ASSERT_EQ(a.rows(), b.rows()) << what;
  for (const auto& name : a.columns()) {
    const Column& x = a.col(name);
    const Column& y = b.col(name);
    for (std::size_t i = 0; i < a.rows(); ++i) {
      // NaN never equals itself, so missing numbers are compared by their text instead.
      if (x.type() == ColumnType::Number && !std::isnan(x.number(i)))
        EXPECT_EQ(x.number(i), y.number(i)) << what << " " << name << " " << i;
      else
        EXPECT_EQ(x.text_of(i), y.text_of(i)) << what << " " << name << " " << i;
    }
  }
}

double column_sum(const ReportFrame& f, const char* column) {
  double s = 0;
  for (std::size_t i = 0; i < f.rows(); ++i) s += f.col(column).number(i);
  return s;
}

TEST(PerDoorFromSimulator, PropertyTableAndGlSummaries) {
  sim::SimOptions options;
  // A fixed seed asks for the same data on each run, so a difference between the two paths can be
  // reproduced.
  options.seed = 7;
  options.properties = 12;
  options.today = kToday;
  sim::Simulator s(options);

  // Empty ID lists name no property, group, portfolio or owner, so the requests are narrowed only
  // by their other fields.
  const nlohmann::json no_props = {{"properties_ids", nlohmann::json::array()},
                                   {"property_groups_ids", nlohmann::json::array()},
                                   {"portfolios_ids", nlohmann::json::array()},
                                   {"owners_ids", nlohmann::json::array()}};
  ReportFrame units = report(s, "unit_directory.json", {{"properties", no_props}, {"unit_visibility", "active"}});
  ReportFrame directory = report(s, "property_directory.json", {{"properties", no_props}, {"property_visibility", "all"}});
  ReportFrame raw = report(s, "general_ledger.json",
                           {{"property_visibility", "active"},
                            {"property_corporate_entity_combination", "corporate_entities_only"},
                            {"properties", no_props},
                            {"posted_on_from", "2026-01-01"},
                            {"posted_on_to", kToday}});
  ReportFrame prepared = prepare_gl_dataframe(raw);
  ASSERT_FALSE(prepared.empty());
  Mask with_property(prepared.rows());
  // Rows that cannot be tied to a property are removed before either path runs, so both start from
  // the same ledger.
  for (std::size_t i = 0; i < prepared.rows(); ++i) with_property[i] = !prepared.col("property_real_id").is_missing(i);
  ReportFrame ledger = prepared.filter(with_property);

  PerDoorMgmtContext ctx{"id", "secret", "acme", 2026, "2026-01-01", kToday, {}, {}, {}, {}};
  // The whole catalogue is requested on both sides, income and expense.
  for (const auto& a : MGMT_INCOME_GLS()) ctx.income_patterns.push_back(a.code);
  for (const auto& a : MGMT_EXPENSE_GLS()) ctx.expense_patterns.push_back(a.code);

  // The order matters here: the property data is built from the ledger data, and both summaries
  // need the property data as well as their side of the ledger.
  auto ld = _perdoor_mgmt_prepare_ledger_data(ctx, ledger);
  ASSERT_TRUE(ld);
  auto pd = _perdoor_mgmt_prepare_property_data(ctx, units, *ld, directory);
  ReportFrame gl_income = _aggregate_gl_normalized(ctx, pd, ld->income_df, _income_dict());
  ReportFrame gl_expense = _aggregate_gl_normalized(ctx, pd, ld->expense_df, _expense_dict());

  // The engine gets the same ledger, context and directories but does all steps in one call.
  auto r = PerDoorMgmtEngine(ledger).process(ctx, units, directory);
  ASSERT_TRUE(r);
  expect_same_frame(r->property_data.combined, pd.combined, "property table");
  EXPECT_EQ(r->property_data.unit_labels, pd.unit_labels);
  expect_same_frame(r->gl_income, gl_income, "income summary");
  expect_same_frame(r->gl_expense, gl_expense, "expense summary");
  EXPECT_EQ(r->matched_income_accounts, ld->matched_income_accounts);
  EXPECT_EQ(r->unmapped_accounts, _perdoor_mgmt_unmapped_accounts(*ld));
  // The remaining checks cover what the tables do not show: matched and unmapped accounts and the
  // number of ledger rows used.
  EXPECT_EQ(r->income_rows, ld->income_df.rows());

  // The property table is consistent with its inputs.
  const ReportFrame& t = pd.combined;
  ASSERT_GT(t.rows(), 0u);
  ASSERT_GT(gl_income.rows(), 0u);
  ASSERT_GT(gl_expense.rows(), 0u);
  // A set per property counts a repeated unit label once. The ID is dereferenced unchecked, so
  // each row of the unit directory must have one.
  std::map<std::int64_t, std::set<std::string>> labels;
  for (std::size_t i = 0; i < units.rows(); ++i)
    labels[*units.col("property_id").integer(i)].insert(units.col("unit").text_of(i));
  for (std::size_t i = 0; i < t.rows(); ++i) {
    const double units_i = t.col("property_units").number(i), months = t.col("property_months_active").number(i);
    EXPECT_GE(units_i, 1);
    EXPECT_GE(months, 1);
    EXPECT_LE(months, 7);  // January to July
    auto id = t.col("property_id").integer(i);
    // Only a property found in the unit directory can be compared with its label count; for the
    // others the lower bound of one door above has to do.
    if (id && labels.count(*id)) {
      EXPECT_EQ(units_i, static_cast<double>(labels[*id].size()));
    }
    EXPECT_NEAR(t.col("noi").number(i), t.col("income").number(i) - t.col("expenses").number(i), 1e-9);
    // Multiplying back by the doors brings rounding error, hence a wider tolerance than for the
    // plain difference.
    EXPECT_NEAR(t.col("noi_per_door").number(i) * units_i, t.col("noi").number(i), 1e-6);
    EXPECT_FALSE(t.col("owner_label").text_of(i).empty());
    EXPECT_FALSE(t.col("owner_key").text_of(i).empty());
  }
  // Each summary adds up to the table's monthly totals.
  EXPECT_NEAR(column_sum(gl_income, "amount"), column_sum(t, "income"), 1e-6);
  // The summary carries expenses as negative amounts and the table as positive ones, so the sign
  // is turned.
  EXPECT_NEAR(column_sum(gl_expense, "amount"), -column_sum(t, "expenses"), 1e-6);

  // Restricted to the top quarter by NOI per door, both ways agree as well.
  auto top = _apply_noi_filter(t, "Top 25% NOI/Door");
  // Both an absent and an empty result would make the comparison below meaningless.
  ASSERT_TRUE(top && !top->empty());
  auto capture = _capture_filtered_properties(top);
  // The engine's result answers for the captured properties without being processed again. The
  // frame path filters the ledger rows but keeps the property data of the full run.
  expect_same_frame(r->gl_summary(MgmtGlSide::Income, capture),
                    _aggregate_gl_normalized(ctx, pd, _filtered_ledger_frame(ld->income_df, capture), _income_dict()),
                    "top quarter income");
  EXPECT_FALSE(perdoor_mgmt_property_rows(*top, pd.unit_labels).empty());
}

}  // namespace
}  // namespace corvane
