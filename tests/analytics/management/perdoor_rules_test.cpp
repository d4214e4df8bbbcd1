// Ledger rules of the per-door computation that both paths (frame
// operations and engine) must follow: dates count as written, a renamed
// property stays one property, captures follow the property a row is for,
// and both paths agree to the last digit.
#include <gtest/gtest.h>

#include <cstdint>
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

namespace corvane {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kCorporate = 1;

// A corporate ledger line; party "Property" attributes it to that property.
ordered_json gl_line(const char* code, ordered_json credit, ordered_json debit, const char* party_type,
                     std::int64_t party_id, const char* party_name, const char* posted) {
  return {{"account_number", code},   {"account_name", ""},          {"credit", std::move(credit)},
          {"debit", std::move(debit)}, {"party_type", party_type},    {"party_id", party_id},
          {"party_name", party_name}, {"property_id", kCorporate},   {"property_name", "Corvane Corporate"},
          {"posted_on", posted}};
}

ReportFrame ledger_of(const std::vector<ordered_json>& lines) {
  return prepare_gl_dataframe(ReportFrame::from_json_rows(ordered_json(lines)));
}

PerDoorMgmtContext context(std::vector<std::string> income, std::vector<std::string> expense,
                           std::string start = "2025-01-01", std::string end = "2025-12-31") {
  return PerDoorMgmtContext{"id", "secret", "acme", 2025, start, end, std::move(income), std::move(expense), {}, {}};
}

struct Both {
  PerDoorMgmtPropertyData frames_table, engine_table;
  ReportFrame frames_income, engine_income, frames_expense, engine_expense;
};

Both run_both(const PerDoorMgmtContext& ctx, const ReportFrame& gl, const std::optional<ReportFrame>& units = {},
              const std::optional<ReportFrame>& directory = {}, const std::optional<ReportFrame>& capture = {}) {
  Both b;
  auto ld = _perdoor_mgmt_prepare_ledger_data(ctx, gl);
  EXPECT_TRUE(ld);
  if (!ld) return b;
  b.frames_table = _perdoor_mgmt_prepare_property_data(ctx, units, *ld, directory);
  b.frames_income =
      _aggregate_gl_normalized(ctx, b.frames_table, _filtered_ledger_frame(ld->income_df, capture), _income_dict());
  b.frames_expense =
      _aggregate_gl_normalized(ctx, b.frames_table, _filtered_ledger_frame(ld->expense_df, capture), _expense_dict());
  auto r = PerDoorMgmtEngine(gl).process(ctx, units, directory);
  EXPECT_TRUE(r);
  if (!r) return b;
  b.engine_table = r->property_data;
  b.engine_income = r->gl_summary(MgmtGlSide::Income, capture);
  b.engine_expense = r->gl_summary(MgmtGlSide::Expense, capture);
  return b;
}

std::vector<std::string> codes_of(const ReportFrame& gl) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < gl.rows(); ++i) out.push_back(gl.col("account_code").text_of(i));
  return out;
}

// A posting late on 31 January at an offset west of UTC is a January posting.
TEST(PerDoorRules, DatesCountAsWritten) {
  ReportFrame gl = ledger_of({
      gl_line("4000-20", 300, 0, "Property", 7, "Oak", "2025-01-10"),
      gl_line("4000-20", 300, 0, "Property", 7, "Oak", "2025-01-31T22:00:00-05:00"),
      gl_line("4000-20", 300, 0, "Property", 8, "Elm", "2025-02-28 23:30:00+09:00"),
  });
  Both b = run_both(context({"4000-20"}, {}), gl);
  for (const auto* t : {&b.frames_table.combined, &b.engine_table.combined}) {
    ASSERT_EQ(t->rows(), 2u);
    EXPECT_EQ(t->col("property_months_active").number(0), 1);  // Oak: January only
    EXPECT_EQ(t->col("income").number(0), 600);
    EXPECT_EQ(t->col("property_months_active").number(1), 1);
  }
}

// A property whose ledger name changed is one row under its latest name,
// divided by its doors once and counted once in the quantiles.
TEST(PerDoorRules, RenamedPropertyStaysOneProperty) {
  ReportFrame gl = ledger_of({
      gl_line("4000-20", 580, 0, "Property", 7, "Maple Ct", "2025-01-10"),
      gl_line("4000-20", 390, 0, "Property", 7, "Maple Court Apartments", "2025-03-10"),
      gl_line("4000-20", 10, 0, "Property", 8, "Elm", "2025-01-10"),
      gl_line("4000-20", 20, 0, "Property", 7, "Maple Ct", "2025-02-10"),
  });
  ReportFrame units = ReportFrame::from_json_rows(ordered_json::array(
      {{{"property_id", 7}, {"unit", "1"}}, {{"property_id", 7}, {"unit", "2"}}, {{"property_id", 8}, {"unit", "1"}}}));
  Both b = run_both(context({"4000-20"}, {}), gl, units);
  for (const auto* t : {&b.frames_table.combined, &b.engine_table.combined}) {
    ASSERT_EQ(t->rows(), 2u);
    EXPECT_EQ(t->col("property_name").text_of(0), "Maple Court Apartments");
    EXPECT_EQ(t->col("property_label").text_of(0), "Maple Court Apartments");
    EXPECT_EQ(t->col("income").number(0), 330);  // 990 over 3 months
    EXPECT_EQ(t->col("income_per_door").number(0), 165);
  }
  // The capture of the renamed property covers its rows under both names.
  auto capture = _capture_filtered_properties(_apply_noi_filter(b.frames_table.combined, "Top 25% NOI/Door"));
  Both c = run_both(context({"4000-20"}, {}), gl, units, std::nullopt, capture);
  EXPECT_DOUBLE_EQ(c.frames_income.col("amount").number(0), 330);  // each row over 3 months
  EXPECT_EQ(c.engine_income, c.frames_income);
}

// A capture keeps the lines of the properties it names, matched by the
// property each line is for (its party), never by the corporate entity whose
// books they are. A line whose party is not a property counts for no
// property, so no capture and no filter reaches it.
TEST(PerDoorRules, CaptureFollowsThePropertyARowIsFor) {
  ReportFrame gl = ledger_of({
      gl_line("4000-20", 100, 0, "Property", 7, "Oak", "2025-01-10"),
      gl_line("4050-10", 50, 0, "Property", 8, "Elm", "2025-01-10"),
      gl_line("4100-10", 9000, 0, "Vendor", 55, "Acme Supply", "2025-01-10"),
  });
  auto ctx = context({"4000-20", "4050-10", "4100-10"}, {}, "2025-01-01", "2025-01-31");
  ReportFrame table =
      _perdoor_mgmt_prepare_property_data(ctx, std::nullopt, *_perdoor_mgmt_prepare_ledger_data(ctx, gl), std::nullopt)
          .combined;
  ASSERT_EQ(table.rows(), 2u);
  auto top = _apply_noi_filter(table, "Top 25% NOI/Door");
  ASSERT_EQ(top->rows(), 1u);
  ASSERT_EQ(top->col("property_id").integer(0), 7);
  const struct {
    const char* name;
    std::optional<ReportFrame> capture;
    std::vector<std::string> income;
  } cases[] = {
      {"all properties", std::nullopt, {"4000-20", "4050-10"}},
      {"top quarter", _capture_filtered_properties(top), {"4000-20"}},
      {"by corporate name", ReportFrame::from_json_rows(ordered_json::array({{{"property_label", "corvane corporate"}}})),
       {}},
      {"by corporate id", ReportFrame::from_json_rows(ordered_json::array({{{"property_id", kCorporate}}})), {}},
      {"one property", ReportFrame::from_json_rows(ordered_json::array({{{"property_id", 8}}})), {"4050-10"}},
  };
  for (const auto& c : cases) {
    Both b = run_both(ctx, gl, std::nullopt, std::nullopt, c.capture);
    EXPECT_EQ(codes_of(b.frames_income), c.income) << c.name;
    EXPECT_EQ(codes_of(b.engine_income), c.income) << c.name;
  }
}

// Money as text and in parentheses, Vendor and Company lines, a renamed
// property, properties without units or owners: both paths give the same
// numbers to the digit, also at a quantile tie and for a summary restricted
// to the top quarter.
TEST(PerDoorRules, EngineAndFramesAgreeExactly) {
  std::vector<ordered_json> lines;
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  const char* income_codes[] = {"4000-20", "4050-10", "4300-05", "4300-050", "4999-99"};
  const char* expense_codes[] = {"5000-20", "6100-10", "7100-00"};
  const char* types[] = {"Property", "Property", "Property", "Vendor", "Company"};
  for (int i = 0; i < 600; ++i) {
    const std::int64_t property = 10 + static_cast<std::int64_t>(next() % 6);
    const char* type = types[next() % 5];
    const bool income = next() % 3 != 0;
    const char* code = income ? income_codes[next() % 5] : expense_codes[next() % 3];
    const double cents = static_cast<double>(next() % 2000000) / 100.0 + 0.01;
    ordered_json credit = 0, debit = 0;
    switch (next() % 4) {
      case 0: credit = cents; break;
      case 1: debit = cents; break;
      case 2: credit = "$" + std::to_string(static_cast<long long>(cents)) + ".17"; break;
      default: debit = "(" + std::to_string(static_cast<long long>(cents)) + ".30)"; break;  // a negative debit
    }
    if (!income && next() % 2) std::swap(credit, debit);
    std::string name = property == 12 && i % 2 ? "Birch Row" : "Property " + std::to_string(property);
    char day[32];
    std::snprintf(day, sizeof day, "2025-%02d-%02d", static_cast<int>(next() % 12 + 1), static_cast<int>(next() % 28 + 1));
    lines.push_back(gl_line(code, credit, debit, type, property, name.c_str(), day));
  }
  ReportFrame gl = ledger_of(lines);
  ReportFrame units = ReportFrame::from_json_rows(ordered_json::array({{{"property_id", 10}, {"unit", "A"}},
                                                                       {{"property_id", 10}, {"unit", "B"}},
                                                                       {{"property_id", 11}, {"unit", "A"}},
                                                                       {{"property_id", 12}, {"unit_id", 77}}}));
  ReportFrame directory = ReportFrame::from_json_rows(
      ordered_json::array({{{"property_id", 10}, {"owner_i_ds", "5"}, {"owners", "Ann Lee"}},
                           {{"property_id", 12}, {"owner_i_ds", nullptr}, {"owners", nullptr}}}));
  std::vector<std::string> income(std::begin(income_codes), std::end(income_codes));
  std::vector<std::string> expense(std::begin(expense_codes), std::end(expense_codes));
  auto ctx = context(income, expense);

  Both b = run_both(ctx, gl, units, directory);
  EXPECT_EQ(b.engine_table, b.frames_table);
  EXPECT_EQ(b.engine_income, b.frames_income);
  EXPECT_EQ(b.engine_expense, b.frames_expense);
  ASSERT_GE(b.frames_table.combined.rows(), 6u);

  for (const char* choice : {"Top 25% NOI/Door", "Bottom 25% NOI/Door"}) {
    auto capture = _capture_filtered_properties(_apply_noi_filter(b.frames_table.combined, choice));
    Both r = run_both(ctx, gl, units, directory, capture);
    EXPECT_EQ(r.engine_income, r.frames_income) << choice;
    EXPECT_EQ(r.engine_expense, r.frames_expense) << choice;
  }
}

}  // namespace
}  // namespace corvane
