// Every report fetch over every reply shape it may meet: envelopes (bare
// arrays, results with a null, empty or absent next_page_url, a bare last
// page, absolute links, the column-wise occupancy object) and value forms
// (IDs and counts as text, money with "$", a leading "-", parentheses or no
// separators, every lease-month entry form). What the fetch returns must read
// the same as from the plain shape.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "services/reports.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using sim::ReplyShape;

// A value as the analytics read it: money and numeric text as numbers,
// nested values member by member.
Json canonical(const Json& j) {
  if (j.is_string()) {
    const double v = _parse_amount(j.get<std::string>());
    return std::isfinite(v) ? Json(v) : j;
  }
  if (j.is_number()) return Json(j.get<double>());
  if (j.is_array() || j.is_object()) {
    Json out = j.is_array() ? Json::array() : Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (j.is_array())
        out.push_back(canonical(*it));
      else
        out[it.key()] = canonical(*it);
    }
    return out;
  }
  return j;
}

Json canonical(const Cell& c) {
  if (c.is_missing()) return nullptr;
  if (c.is_json()) return canonical(c.as_json());
  return canonical(c.to_json());
}

// Column names, then every row's cells. The lease-expiration summary's
// month entries differ in form by design; they are compared as the
// analytics flatten them.
Json canonical(const ReportFrame& frame) {
  Json out = Json::object();
  out["columns"] = frame.columns();
  Json rows = Json::array();
  for (std::size_t r = 0; r < frame.rows(); ++r) {
    Json row = Json::array();
    for (const auto& name : frame.columns()) row.push_back(name == "months" ? Json() : canonical(frame.at(r, name)));
    rows.push_back(std::move(row));
  }
  out["rows"] = std::move(rows);
  if (frame.has("months") && frame.has("property_id")) {
    out["months"] = canonical(_flatten_lease_exp_summary(frame, std::nullopt, std::nullopt, 0));
  }
  return out;
}

struct FetchCase {
  const char* name;
  std::string endpoint;  // the name that answers (its shape is set)
  std::function<Json(const ReportCredentials&)> fetch;
  std::vector<std::string> off{};  // names switched off before it
};

std::vector<FetchCase> fetch_cases() {
  const auto frame = [](const ReportFrame& f) { return canonical(f); };
  return {
      {"occupancy summary", "occupancy_summary.json",
       [=](auto& c) { return frame(fetch_occupancy_summary("2024-04-30", c).value()); }},
      {"unit directory", "unit_directory.json", [=](auto& c) { return frame(fetch_unit_directory(c)); }},
      {"property directory", "property_directory.json", [=](auto& c) { return frame(fetch_property_directory(c)); }},
      {"income register", "income_register.json",
       [=](auto& c) { return frame(fetch_income_register("2024-03-01", "2024-05-15", c)); }},
      {"expense register", "expense_register.json",
       [=](auto& c) {
         return frame(fetch_expense_register("2024-03-01", "2024-05-15", c, nullptr,
                                             {.property_corporate_entity_combination = "properties_and_corporate_entities"}));
       }},
      {"general ledger", "general_ledger.json",
       [=](auto& c) {
         return frame(fetch_general_ledger(c, "2024-03-01", "2024-05-15", nullptr,
                                           {.property_corporate_entity_combination = "corporate_entities_only"}));
       }},
      {"unpaid charges", "tenant_unpaid_charges_summary.json",
       [=](auto& c) { return frame(fetch_unpaid_charges_summary("2024-05-15", c)); }},
      {"rent roll", "rent_roll.json", [=](auto& c) { return frame(fetch_rent_roll(c)); }},
      {"delinquency", "delinquency.json",
       [=](auto& c) { return frame(fetch_delinquency(c, nullptr, {.delinquency_note_range = "all"})); }},
      {"lease expiration summary", "lease_expiration_summary.json",
       [=](auto& c) { return frame(fetch_lease_exp_summary_by_month("2024-05", c)); }},
      {"work orders", "work_order.json",
       [=](auto& c) { return frame(fetch_work_orders("2024-03-01", "2024-05-15", c)); }},
      {"rental applications", "rental_applications.json",
       [=](auto& c) {
         return frame(fetch_rental_applications("2023-01-01", "2023-12-31", c, nullptr,
                                                {.rental_application_statuses = IdList{"Approved", "Converted"}}));
       }},
      {"lease expiration detail", "lease_expirations_detail.json",
       [=](auto& c) { return frame(fetch_lease_exp_detail_by_month("2024-05", c, nullptr, {.ends_on_to = "2025-04"})); }},
      {"lease expiration detail from its third name", "lease_expiration_detail.json",
       [=](auto& c) { return frame(fetch_lease_exp_detail_by_month("2024-05", c, nullptr, {.ends_on_to = "2025-04"})); },
       {"lease_expirations_detail.json", "lease_expiration_details.json"}},
      {"cash flow", "twelve_month_cash_flow.json",
       [](auto& c) { return canonical(Json(fetch_cash_flow_12m("2023-05", "2024-04", c))); }},
      {"cash flow from its fourth name", "cash_flow.json",
       [](auto& c) { return canonical(Json(fetch_cash_flow_12m("2023-05", "2024-04", c))); },
       {"twelve_month_cash_flow.json", "cash_flow_12_month.json", "cash_flow_12_months.json"}},
  };
}

ReplyShape shape(const char* text) { return sim::parse_reply_shape(text); }

// The envelopes every report may come in.
std::vector<ReplyShape> envelopes(const FetchCase& c) {
  std::vector<ReplyShape> out = {shape("results-without-link"), shape("results-empty-link"), shape("bare-array"),
                                 shape("bare-last-page"), shape("absolute-links")};
  if (c.endpoint == "occupancy_summary.json") out.push_back(shape("columns"));
  return out;
}

// Envelopes and the value forms.
std::vector<ReplyShape> every_shape(const FetchCase& c) {
  std::vector<ReplyShape> out = envelopes(c);
  for (const char* s : {"numbers-text", "counts-decimal", "money-dollar", "money-dollar-parens", "money-ungrouped",
                        "bare-last-page,absolute-links,numbers-text,money-dollar,months-all-forms"}) {
    out.push_back(shape(s));
  }
  if (c.endpoint == "lease_expiration_summary.json") {
    for (const char* s : {"months-id-value", "months-month-count", "months-key-label-units", "months-name-total",
                          "months-label-val", "months-null-value-count", "months-all-forms"}) {
      out.push_back(shape(s));
    }
  }
  return out;
}

class ReplyShapesTest : public testing_support::SimTest {
 public:
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }

  void SetUp() override {
    SimTest::SetUp();
    sim().clear_reply_shapes();
  }
  void TearDown() override {
    sim().clear_reply_shapes();
    SimTest::TearDown();
  }

  // Runs the case in the plain shape, then in each shape, and compares.
  // `pages_at_least` is the number of requests the plain run must take.
  void check(const FetchCase& c, const std::vector<ReplyShape>& shapes, std::size_t pages_at_least) {
    SCOPED_TRACE(c.name);
    for (const auto& name : c.off) sim().set_endpoint_enabled(name, false);
    sim().clear_requests();
    const Json plain = c.fetch(creds());
    ASSERT_FALSE(plain.empty());
    const Json& rows = plain.is_array() ? plain : plain.at("rows");
    ASSERT_FALSE(rows.empty()) << "the plain reply should have rows";
    std::size_t answered = 0;
    for (const auto& r : log()) answered += r.path == "/api/v2/reports/" + c.endpoint;
    ASSERT_GE(answered, pages_at_least) << "pages of the plain reply";

    for (const ReplyShape& s : shapes) {
      SCOPED_TRACE(sim::to_string(s));
      sim().set_reply_shape(c.endpoint, s);
      EXPECT_EQ(sim().reply_shape(c.endpoint), s);
      Json shaped;
      try {
        shaped = c.fetch(creds());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(shaped, plain);
    }
    sim().clear_reply_shapes();
  }
};

// Every report pages here, so link forms and bare last pages matter; the
// value forms do not depend on paging and are read in one reply below.
class PagedReplyShapesTest : public ReplyShapesTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    for (const auto& name : sim::Simulator::report_endpoint_names()) o.report_page_sizes[name] = 3;
    for (const char* name : {"unit_directory.json", "rental_applications.json", "work_order.json", "rent_roll.json"}) {
      o.report_page_sizes[name] = 12;
    }
    for (const char* name : {"general_ledger.json", "income_register.json", "expense_register.json"}) {
      o.report_page_sizes[name] = 40;
    }
    for (const char* name : {"lease_expirations_detail.json", "lease_expiration_detail.json"}) {
      o.report_page_sizes[name] = 10;
    }
    for (const char* name : {"twelve_month_cash_flow.json", "cash_flow.json"}) o.report_page_sizes[name] = 5;
    start_sim(o);
  }
};

TEST_F(PagedReplyShapesTest, EveryFetchReadsEveryEnvelopeAsThePlainOne) {
  for (const auto& c : fetch_cases()) check(c, envelopes(c), 2);
}

// Only the reports that page by nature do; the rest answer in one reply.
class SingleReplyShapesTest : public ReplyShapesTest {};

TEST_F(SingleReplyShapesTest, EveryFetchReadsEveryShapeAsThePlainOne) {
  for (const auto& c : fetch_cases()) check(c, every_shape(c), 1);
}

}  // namespace
}  // namespace corvane
