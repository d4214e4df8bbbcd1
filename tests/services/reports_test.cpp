// Report fetches against the simulator over real TLS: payloads as the API
// receives them, reply shapes, paging, retries, endpoint fallbacks,
// cancellation, and the rules that keep credentials on the account host.
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/errors.hpp"
#include "services/reply_checks.hpp"
#include "services/reports.hpp"
#include "services/request_progress.hpp"
#include "support/sim_session.hpp"
#include "transport_requests.hpp"

namespace corvane {
namespace {

using testing_support::fault_reply;
using testing_support::header_value;
using testing_support::looks_like_connection_issue;
using testing_support::padded_reply;
using testing_support::RecordingTransport;
using testing_support::ScopedEnv;

// Fixture whose simulator is started once for the whole suite, so its request log, faults and
// switched-off endpoints outlive a single fetch. A test that runs several cases has to clear the
// log between them, and the faults too where a case sets its own, or front() and size() would
// speak of an earlier case.
class ReportsTest : public testing_support::SimTest {
 public:
  // The other fixtures and tests start from this set and change their copy: AbsoluteLinksTest
  // turns on absolute links, and the bare-array test clears the page sizes for its second
  // simulator.
  static sim::SimOptions options() {
    sim::SimOptions o = default_options();
    // A single-request report that the server pages anyway.
    o.report_page_sizes = {{"rent_roll.json", 5}};
    return o;
  }
  // GoogleTest calls this by name once, before the suite's first test. A derived fixture that
  // declares its own hides this one, which is how AbsoluteLinksTest gets a simulator with other
  // options.
  static void SetUpTestSuite() { start_sim(options()); }

  // The id and secret are the ones the simulator was started with, so requests count as authorized
  // unless a test alters the copy. The database name becomes the first label of the account host;
  // the subdomain tests pass malformed names here on purpose.
  ReportCredentials creds(std::string database = "acme") const {
    return {sim().options().client_id, sim().options().client_secret, std::move(database)};
  }

  // Every row the simulator holds for a report and payload, as one frame.
  ReportFrame whole_report(const std::string& endpoint, const std::string& payload) const {
    // Built with the same FrameBuilder from the simulator's unpaged JSON, so comparing a fetched
    // frame with it covers columns, order and cells at once. The payload has to be the text the
    // fetch really sent, so callers take it from the request log rather than writing it again.
    FrameBuilder fb;
    fb.add_page_text(sim().report_json(endpoint, payload));
    return fb.finish();
  }

  // Wraps the real curl transport, so requests still reach the simulator while they are noted on
  // the way. The wrapper becomes the default transport, and the shared pointer lets the test read
  // what was sent and set after_answer, the hook that runs between one answer and the next
  // request. A later call puts a fresh recorder in place, which starts with an empty list.
  std::shared_ptr<RecordingTransport> record() {
    auto t = std::make_shared<RecordingTransport>(make_curl_transport());
    set_default_transport(t);
    return t;
  }

  // Paths in the order the simulator received the requests, repeats included, so one comparison
  // checks both the order of the fallbacks and that nothing extra went out.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : log()) out.push_back(r.path);
    return out;
  }
};

// Gives the path without host or query, the form the request log keeps in its path member. Tests
// that need a next-page link add the query themselves.
std::string reports_path(const std::string& endpoint) { return "/api/v2/reports/" + endpoint; }

// ---------------------------------------------------------------- payloads

struct PayloadCase {
  const char* name;
  // Runs the fetch and drops its result; the payload test looks at what was sent, not at what came
  // back.
  std::function<void(const ReportCredentials&)> fetch;
  std::string endpoint;  // first endpoint requested
  std::string payload;   // exact JSON text, member order included
};

// The payload is compared as text, so a changed member order, an added blank or a number sent in
// place of a text fails here even though the JSON would mean the same. A case that changes on
// purpose needs its literal changed with it.
TEST_F(ReportsTest, EveryFetchSendsItsExactPayload) {
  // The four id lists are sent even when no property is chosen. These fragments carry no braces or
  // commas of their own, so each case places them where its report puts the properties member.
  const std::string empty_props =
      R"("properties":{"properties_ids":[],"property_groups_ids":[],"portfolios_ids":[],"owners_ids":[]})";
  // Chosen properties fill the first list and leave the other three in place and empty. The ids
  // travel as JSON texts, "1" and "2", not as numbers.
  const std::string props_12 =
      R"("properties":{"properties_ids":["1","2"],"property_groups_ids":[],"portfolios_ids":[],"owners_ids":[]})";
  const IdList ids = {"1", "2"};

  // Empty options do not mean the same everywhere, and the table pins each report's own rule. An
  // empty tags text is dropped by the unit directory but sent by the lease expiration detail. An
  // empty status list is sent as [] for unpaid charges and work orders, yet becomes ["Approved"]
  // for rental applications. Some reports leave out the properties member when none are chosen,
  // while others send it with empty lists. Sharing one helper between the fetches must not level
  // these differences.
  const std::vector<PayloadCase> cases = {
      {"occupancy summary", [](auto& c) { fetch_occupancy_summary("2024-04-30", c); }, "occupancy_summary.json",
       R"({"as_of_to":"2024-04-30"})"},
      {"unit directory", [](auto& c) { fetch_unit_directory(c); }, "unit_directory.json",
       "{" + empty_props + R"(,"unit_visibility":"active"})"},
      {"unit directory, empty tags left out",
       [](auto& c) { fetch_unit_directory(c, nullptr, {.unit_visibility = "all", .tags = ""}); },
       "unit_directory.json", "{" + empty_props + R"(,"unit_visibility":"all"})"},
      {"unit directory, tags", [](auto& c) { fetch_unit_directory(c, nullptr, {.tags = "pet"}); },
       "unit_directory.json", "{" + empty_props + R"(,"unit_visibility":"active","tags":"pet"})"},
      {"income register", [](auto& c) { fetch_income_register("2024-01-01", "2024-05-15", c); },
       "income_register.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)" +
           empty_props + R"(,"receipt_date_from":"2024-01-01","receipt_date_to":"2024-05-15"})"},
      {"income register, empty combination means properties only",
       [](auto& c) {
         // Visibility is set to "all" beside the empty combination to show that the fallback
         // replaces the one empty option and leaves its neighbour as given.
         fetch_income_register("2024-01-01", "2024-05-15", c, nullptr,
                               {.property_corporate_entity_combination = "", .property_visibility = "all"});
       },
       "income_register.json",
       R"({"property_visibility":"all","property_corporate_entity_combination":"properties_only",)" + empty_props +
           R"(,"receipt_date_from":"2024-01-01","receipt_date_to":"2024-05-15"})"},
      {"expense register",
       [](auto& c) {
         // In the expense payload payment_status stands between the properties and the dates, a
         // member the income register does not have.
         fetch_expense_register("2024-01-01", "2024-05-15", c, nullptr,
                                {.property_corporate_entity_combination = "corporate_entities_only"});
       },
       "expense_register.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"corporate_entities_only",)" +
           empty_props +
           R"(,"payment_status":"All","occurred_on_from":"2024-01-01","occurred_on_to":"2024-05-15"})"},
      {"general ledger", [](auto& c) { fetch_general_ledger(c, "2024-04-01", "2024-04-30"); }, "general_ledger.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)" +
           empty_props + R"(,"posted_on_from":"2024-04-01","posted_on_to":"2024-04-30"})"},
      {"general ledger, all options",
       [&](auto& c) {
         // The property ids go into the properties object, while the account ids and columns
         // follow after the dates. Members left at their defaults elsewhere are overridden here,
         // so the case fixes the place of every option the call sets.
         fetch_general_ledger(c, "2024-04-01", "2024-04-30", nullptr,
                              {.gl_account_ids = IdList{"4100"},
                               .properties_ids = ids,
                               .property_corporate_entity_combination = "corporate_entities_only",
                               .property_visibility = "all",
                               .columns = IdList{"account_number", "debit"}});
       },
       "general_ledger.json",
       R"({"property_visibility":"all","property_corporate_entity_combination":"corporate_entities_only",)" +
           props_12 +
           R"(,"posted_on_from":"2024-04-01","posted_on_to":"2024-04-30","gl_account_ids":["4100"],"columns":["account_number","debit"]})"},
      {"general ledger, empty lists left out",
       [](auto& c) {
         // An empty list counts as not given: gl_account_ids and columns vanish from the payload.
         // The properties object stays, because this report sends it with empty lists when no
         // property is chosen.
         fetch_general_ledger(c, "2024-04-01", "2024-04-30", nullptr,
                              {.gl_account_ids = IdList{}, .properties_ids = IdList{}, .columns = IdList{}});
       },
       "general_ledger.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)" +
           empty_props + R"(,"posted_on_from":"2024-04-01","posted_on_to":"2024-04-30"})"},
      {"unpaid charges", [](auto& c) { fetch_unpaid_charges_summary("2024-05-15", c); },
       "tenant_unpaid_charges_summary.json",
       R"({"property_visibility":"all",)" + empty_props +
           R"(,"tenant_statuses":["0","4"],"occurred_on_to":"2024-05-15"})"},
      {"unpaid charges, empty statuses sent empty",
       [](auto& c) { fetch_unpaid_charges_summary("2024-05-15", c, nullptr, {.tenant_statuses = IdList{}}); },
       "tenant_unpaid_charges_summary.json",
       R"({"property_visibility":"all",)" + empty_props + R"(,"tenant_statuses":[],"occurred_on_to":"2024-05-15"})"},
      {"property directory", [](auto& c) { fetch_property_directory(c); }, "property_directory.json",
       R"({"property_visibility":"all",)" + empty_props + "}"},
      {"rent roll", [](auto& c) { fetch_rent_roll(c); }, "rent_roll.json",
       R"({"property_visibility":"active","unit_visibility":"active"})"},
      {"rent roll, properties", [&](auto& c) { fetch_rent_roll(c, nullptr, {.properties_ids = ids}); },
       "rent_roll.json", R"({"property_visibility":"active","unit_visibility":"active",)" + props_12 + "}"},
      {"delinquency", [](auto& c) { fetch_delinquency(c); }, "delinquency.json",
       R"({"property_visibility":"all",)" + empty_props +
           R"(,"delinquency_note_range":"this month","tenant_statuses":["0","4"],"include_future_dated_charges":"0"})"},
      {"delinquency, options",
       [&](auto& c) {
         // The future-charges switch is the text "1" or "0", not a JSON boolean. The single status
         // replaces the default pair ["0","4"] rather than joining it.
         fetch_delinquency(c, nullptr,
                           {.delinquency_note_range = "last month",
                            .tenant_statuses = IdList{"0"},
                            .include_future_dated_charges = "1",
                            .properties_ids = ids});
       },
       "delinquency.json",
       R"({"property_visibility":"all",)" + props_12 +
           R"(,"delinquency_note_range":"last month","tenant_statuses":["0"],"include_future_dated_charges":"1"})"},
      {"lease expiration summary", [](auto& c) { fetch_lease_exp_summary_by_month("2024-05", c); },
       "lease_expiration_summary.json", R"({"property_visibility":"active","ends_on_from":"2024-05"})"},
      {"lease expiration summary, properties",
       [&](auto& c) { fetch_lease_exp_summary_by_month("2024-05", c, nullptr, {.properties_ids = ids}); },
       "lease_expiration_summary.json",
       R"({"property_visibility":"active","ends_on_from":"2024-05",)" + props_12 + "}"},
      {"work orders", [](auto& c) { fetch_work_orders("2024-01-01", "2024-05-15", c); }, "work_order.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)"
       R"("status_date_range_from":"2024-01-01","status_date_range_to":"2024-05-15","status_date":"all",)"
       R"("work_order_statuses":["0","10","1","2","9","3","6","8","12","4","5","7"],)"
       R"("work_order_types":["unit_turn","tenant_requested","internal"]})"},
      {"work orders, empty statuses sent empty",
       [](auto& c) { fetch_work_orders("2024-01-01", "2024-05-15", c, nullptr, {.work_order_statuses = IdList{}}); },
       "work_order.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)"
       R"("status_date_range_from":"2024-01-01","status_date_range_to":"2024-05-15","status_date":"all",)"
       R"("work_order_statuses":[],"work_order_types":["unit_turn","tenant_requested","internal"]})"},
      {"rental applications", [](auto& c) { fetch_rental_applications("2023-01-01", "2023-12-31", c); },
       "rental_applications.json",
       R"({"property_visibility":"active","received_on_from":"2023-01-01","received_on_to":"2023-12-31",)"
       R"("rental_applications_filter_date_range_by":"Decision Made Date","rental_application_statuses":["Approved"]})"},
      {"rental applications, empty statuses become Approved",
       [](auto& c) {
         // An empty status list falls back to ["Approved"], so a cleared choice does not ask for
         // no status at all. The filter is set as well to show that it still replaces its default,
         // "Decision Made Date".
         fetch_rental_applications("2023-01-01", "2023-12-31", c, nullptr,
                                   {.rental_application_statuses = IdList{}, .filter_by = "Received Date"});
       },
       "rental_applications.json",
       R"({"property_visibility":"active","received_on_from":"2023-01-01","received_on_to":"2023-12-31",)"
       R"("rental_applications_filter_date_range_by":"Received Date","rental_application_statuses":["Approved"]})"},
      {"rental applications, statuses",
       [](auto& c) {
         // The given statuses replace the default in full and keep the caller's order.
         fetch_rental_applications("2023-01-01", "2023-12-31", c, nullptr,
                                   {.rental_application_statuses = IdList{"Approved", "Converted"}});
       },
       "rental_applications.json",
       R"({"property_visibility":"active","received_on_from":"2023-01-01","received_on_to":"2023-12-31",)"
       R"("rental_applications_filter_date_range_by":"Decision Made Date","rental_application_statuses":["Approved","Converted"]})"},
      {"lease expiration detail", [](auto& c) { fetch_lease_exp_detail_by_month("2024-05", c); },
       "lease_expirations_detail.json",
       R"({"unit_visibility":"active","filter_lease_date_range_by":"Lease Expiration Date",)"
       R"("exclude_occupancies_with_move_out":"1","exclude_month_to_month":"0","ends_on_from":"2024-05"})"},
      {"lease expiration detail, empty tags still sent",
       [&](auto& c) {
         // Here the optional end, tags and columns come before the properties, the reverse of the
         // general ledger, where properties come early and columns last. The empty tags member is
         // sent as "", unlike in the unit directory.
         fetch_lease_exp_detail_by_month("2024-05", c, nullptr,
                                         {.properties_ids = ids,
                                          .ends_on_to = "2025-04",
                                          .tags = "",
                                          .columns = IdList{"unit_name", "lease_expires"}});
       },
       "lease_expirations_detail.json",
       R"({"unit_visibility":"active","filter_lease_date_range_by":"Lease Expiration Date",)"
       R"("exclude_occupancies_with_move_out":"1","exclude_month_to_month":"0","ends_on_from":"2024-05",)"
       R"("ends_on_to":"2025-04","tags":"","columns":["unit_name","lease_expires"],)" +
           props_12 + "}"},
      {"lease expiration detail, empty end left out",
       [](auto& c) { fetch_lease_exp_detail_by_month("2024-05", c, nullptr, {.ends_on_to = ""}); },
       "lease_expirations_detail.json",
       R"({"unit_visibility":"active","filter_lease_date_range_by":"Lease Expiration Date",)"
       R"("exclude_occupancies_with_move_out":"1","exclude_month_to_month":"0","ends_on_from":"2024-05"})"},
      {"cash flow", [](auto& c) { fetch_cash_flow_12m("2023-06", "2024-05", c); }, "twelve_month_cash_flow.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)"
       R"("posted_on_from":"2023-06","posted_on_to":"2024-05","level_of_detail":"detail_view",)"
       R"("include_zero_balance_gl_accounts":"0","exclude_suppressed_fees":"0"})"},
      {"cash flow, properties",
       [&](auto& c) { fetch_cash_flow_12m("2023-06", "2024-05", c, nullptr, {.properties_ids = ids}); },
       "twelve_month_cash_flow.json",
       R"({"property_visibility":"active","property_corporate_entity_combination":"properties_only",)"
       R"("posted_on_from":"2023-06","posted_on_to":"2024-05","level_of_detail":"detail_view",)"
       R"("include_zero_balance_gl_accounts":"0","exclude_suppressed_fees":"0",)" +
           props_12 + "}"},
  };

  const auto credentials = creds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, front() below would be the first case's request for every later case.
    sim().clear_requests();
    // An exception is recorded as a failure of this case and the loop goes on, so one broken
    // report does not hide the others.
    EXPECT_NO_THROW(c.fetch(credentials));
    const auto seen = log();
    // This has to stop the test, not merely note a failure, because front() on an empty vector is
    // undefined.
    ASSERT_FALSE(seen.empty());
    // Only the first request is held to the exact payload. What follows may be a later page, which
    // the general ledger sends without a body, or another endpoint of a fallback list.
    const auto& first = seen.front();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.host, host());
    EXPECT_EQ(first.path, reports_path(c.endpoint));
    EXPECT_EQ(first.body, c.payload);
    EXPECT_TRUE(first.authorized);
    // These rules hold for later pages and fallback endpoints as well, so the loop covers the
    // whole log. The secret must not appear in readable form in the URL, the body or a header
    // value. The client id is checked in the URL, which is the part that tends to end up in logs.
    for (const auto& r : seen) {
      EXPECT_STREQ(header_value(r, "Accept"), "application/json");
      EXPECT_STREQ(header_value(r, "Content-Type"), "application/json");
      EXPECT_EQ(r.target.find(credentials.client_secret), std::string::npos);
      EXPECT_EQ(r.target.find(credentials.client_id), std::string::npos);
      EXPECT_EQ(r.body.find(credentials.client_secret), std::string::npos);
      for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(credentials.client_secret), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------- reply shapes

TEST_F(ReportsTest, RepliesBecomeFramesByTheirShape) {
  // The shape of the body alone decides how it is read. The expected columns are in the order they
  // are first met, not sorted.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> columns;
    std::size_t rows;
  };
  // Columns gather over the rows in order of first sight: {a,b} followed by {b,c} gives a, b, c
  // and two rows. A null still creates its column, so the last case begins with "a" although its
  // first value is null. An object without results gives an empty frame here, whereas the
  // occupancy summary would read such an object as columns.
  const std::vector<Case> cases = {
      {"results of rows", R"({"results":[{"a":1,"b":"x"},{"b":"y","c":true}],"next_page_url":null})",
       {"a", "b", "c"}, 2},
      {"bare array", R"([{"a":1,"b":"x"},{"b":"y","c":true}])", {"a", "b", "c"}, 2},
      {"object without results", R"({"data":[{"a":1}]})", {}, 0},
      {"empty results", R"({"results":[]})", {}, 0},
      {"null results", R"({"results":null})", {}, 0},
      {"results holding one object", R"({"results":{"a":1,"b":2}})", {"a", "b"}, 1},
      {"nulls, absent members, nested values",
       R"({"results":[{"a":null,"m":[{"x":1}]},{"b":2},{"a":"z","m":{"k":"v"}}]})", {"a", "m", "b"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault with status 200 is not an error: it replaces the simulator's own reply with the body
    // of this case. Setting it again under the same name puts the next body in its place.
    sim::Fault f;
    f.status = 200;
    f.body = c.body;
    sim().set_fault("rent_roll.json", f);
    ReportFrame frame = fetch_rent_roll(creds());
    // The order of the vector counts, so this also fails when the right columns come out in
    // another order.
    EXPECT_EQ(frame.columns(), c.columns);
    EXPECT_EQ(frame.rows(), c.rows);
  }

  // Cell level: null and absent members are missing, nested values stay.
  sim::Fault f;
  f.status = 200;
  f.body = R"({"results":[{"a":null,"m":[{"x":1}]},{"b":2},{"a":"z","m":{"k":"v"}}]})";
  sim().set_fault("rent_roll.json", f);
  ReportFrame frame = fetch_rent_roll(creds());
  // Column "a" is null in row 0, absent in row 1 and "z" in row 2. The first two must look the
  // same to a reader of the frame, so nothing downstream needs to tell null from absent.
  EXPECT_TRUE(frame.at(0, "a").is_missing());
  EXPECT_TRUE(frame.at(1, "a").is_missing());
  EXPECT_EQ(frame.at(2, "a").as_text(), "z");
  // The check stops the test if the cell is not JSON, so that as_json is not asked for something
  // the cell does not hold. The nested array is kept as a value and not turned into text.
  ASSERT_TRUE(frame.at(0, "m").is_json());
  EXPECT_EQ(frame.at(0, "m").as_json(), Json::parse(R"([{"x":1}])"));
  EXPECT_TRUE(frame.at(1, "m").is_missing());
  EXPECT_EQ(frame.at(1, "b").as_number(), 2.0);
}

// This report has a reader of its own that also accepts a column-wise object, with one array per
// column and one value per row. For example {"occupied":[3,5],"number_of_units":[4,6]} gives the
// rows (3,4) and (5,6). Columns of unequal length cannot be paired into rows, so the reply is
// refused instead of being padded or cut.
TEST_F(ReportsTest, OccupancySummaryReadsRowsOrColumns) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> columns;
    std::size_t rows;
    // When true, the columns and rows beside it are not looked at; the fetch has to throw
    // DecodeError.
    bool fails;
  };
  const std::vector<Case> cases = {
      {"results", R"({"results":[{"occupied":3,"number_of_units":4}]})", {"occupied", "number_of_units"}, 1, false},
      {"bare array", R"([{"occupied":3,"number_of_units":4},{"occupied":1}])", {"occupied", "number_of_units"}, 2,
       false},
      {"column-wise object", R"({"occupied":[3,5],"number_of_units":[4,6]})", {"occupied", "number_of_units"}, 2,
       false},
      {"column-wise object of unequal columns", R"({"occupied":[3,5],"number_of_units":[4]})", {}, 0, true},
      {"a bare number", "42", {}, 0, true},
      {"not JSON", "<html>busy</html>", {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Fault f;
    f.status = 200;
    f.body = c.body;
    sim().set_fault("occupancy_summary.json", f);
    if (c.fails) {
      EXPECT_THROW(fetch_occupancy_summary("2024-04-30", creds()), DecodeError);
      continue;
    }
    auto frame = fetch_occupancy_summary("2024-04-30", creds());
    // The fetch returns an optional that is empty when the fetch was cancelled. No flag is given
    // here, so a value must be present, and the check keeps the lines below from reading an empty
    // optional.
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->columns(), c.columns);
    EXPECT_EQ(frame->rows(), c.rows);
  }
}

// The occupancy summary reads every reply as the general JSON library read
// it before: the same columns in the same order, the same cells, and the
// same error texts, whether the reply is rows, columns, empty or broken.
TEST_F(ReportsTest, OccupancyRepliesReadCellForCellWithTheirOwnErrors) {
  // The error texts are compared in full, so rewording one in the reader breaks the cases that
  // name it.
  const std::string not_json = "The occupancy summary reply is not valid JSON.";
  const std::string neither = "The occupancy summary reply is neither rows nor columns.";
  const std::string too_deep =
      "The occupancy summary reply is not readable: its values are nested more than 512 levels deep.";
  // nested(2) is "[[]]": valid JSON whose depth equals the argument, with no values inside. The
  // cases add their own outer brackets to reach an exact depth.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // {"columns": [...], "rows": [...]} (missing cells left out), or the error text
  };
  // Depth counts every bracket from the outside. In [{"c":...}] the array and the object take two
  // levels, so 510 more make the permitted 512 and 511 are too many; under results three are
  // taken, so 510 already fail. Faults have an order: too deep comes before broken JSON, broken
  // JSON anywhere comes before a wrong shape, and among wrong shapes the first member decides.
  // Numbers end as doubles, so -9007199254740993 reads as -9007199254740992, 1e-400 becomes 0, and
  // 1e400 is refused.
  const std::vector<Case> cases = {
      {"rows of every kind of cell",
       R"({"results":[{"property_id":101,"occupied":3,"number_of_units":4.0,"name":"A \"q\" \u00e9\ud83c\udfe0",)"
       R"("closed":false,"note":null,"meta":{"a":[1,{"b":null}]}},{"occupied":-2.5e2,"extra":true}],)"
       R"("next_page_url":null})",
       R"({"columns":["property_id","occupied","number_of_units","name","closed","note","meta","extra"],"rows":[)"
       R"({"property_id":101,"occupied":3,"number_of_units":4,"name":"A \"q\" \u00e9\ud83c\udfe0","closed":false,)"
       R"("meta":{"a":[1,{"b":null}]}},{"occupied":-250,"extra":true}]})"},
      {"a bare array with rows that are not objects", R"([{"occupied":1},7,"x",null,[2]])",
       R"({"columns":["occupied","value"],"rows":[{"occupied":1},{"value":7},{"value":"x"},{},{"value":[2]}]})"},
      {"blanks everywhere", " \r\n\t{ \"results\" : [ { \"occupied\" : 1 , \"number_of_units\" : 2 } ] } \n",
       R"({"columns":["occupied","number_of_units"],"rows":[{"occupied":1,"number_of_units":2}]})"},
      {"a byte-order mark", "\xEF\xBB\xBF[{\"occupied\":1}]", R"({"columns":["occupied"],"rows":[{"occupied":1}]})"},
      {"large and tiny numbers", R"([{"n":12345678901234567890,"m":-9007199254740993,"t":1e-400,"u":5E+2}])",
       R"({"columns":["n","m","t","u"],"rows":[{"n":1.2345678901234567e19,"m":-9007199254740992,"t":0,"u":500}]})"},
      {"columns", R"({"property_id":[101,103],"occupied":[3,null],"number_of_units":[4,6]})",
       R"({"columns":["property_id","occupied","number_of_units"],"rows":[)"
       R"({"property_id":101,"occupied":3,"number_of_units":4},{"property_id":103,"number_of_units":6}]})"},
      {"columns around a null link", R"({"occupied":[3],"next_page_url":null,"tags":[[1,{"a":2}]]})",
       R"({"columns":["occupied","tags"],"rows":[{"occupied":3,"tags":[1,{"a":2}]}]})"},
      {"columns under results", R"({"results":{"occupied":[1,2],"next_page_url":["a","b"]},"count":2})",
       R"({"columns":["occupied","next_page_url"],"rows":[{"occupied":1,"next_page_url":"a"},)"
       R"({"occupied":2,"next_page_url":"b"}]})"},
      {"rows beside other members", R"({"count":[1,2,3],"results":[{"occupied":1}],"total":"x"})",
       R"({"columns":["occupied"],"rows":[{"occupied":1}]})"},
      {"results null", R"({"results":null,"count":[1]})", R"({"columns":[],"rows":[]})"},
      {"an empty object", "{}", R"({"columns":[],"rows":[]})"},
      {"an empty array", "[]", R"({"columns":[],"rows":[]})"},
      {"empty columns", R"({"occupied":[],"number_of_units":[]})",
       R"({"columns":["occupied","number_of_units"],"rows":[]})"},
      {"not JSON", "<html>busy</html>", not_json},
      {"cut short", R"({"results":[{"occupied":1})", not_json},
      {"text after the value", "[] []", not_json},
      {"a bad escape", R"(["\x"])", not_json},
      {"a lone surrogate", R"(["\ud800"])", not_json},
      {"a control character in text", "[\"a\tb\"]", not_json},
      {"a number too large", R"([{"occupied":1e400}])", not_json},
      {"a leading zero", R"([{"occupied":01}])", not_json},
      {"a broken member after a column that is not an array", R"({"a":1,"b":)", not_json},
      {"a bare number", "42", neither},
      {"a bare text", R"("rows")", neither},
      {"results as text", R"({"results":"none"})", neither},
      {"results as a number", R"({"results":3,"next_page_url":null})", neither},
      {"a column that is not an array", R"({"occupied":[1],"number_of_units":4})",
       "column 'number_of_units' is not an array of values"},
      {"columns of different lengths", R"({"occupied":[3,5],"number_of_units":[4]})", "columns of different lengths"},
      {"the first fault in member order", R"({"a":[1],"b":[1,2],"c":1})", "columns of different lengths"},
      {"the first fault in member order, not an array", R"({"a":1,"b":[1],"c":[1,2]})",
       "column 'a' is not an array of values"},
      {"unequal columns under results", R"({"results":{"a":[1],"b":[]}})", "columns of different lengths"},
      {"a link that is not text", R"({"results":[],"next_page_url":5})", "The reply's next_page_url is not text."},
      {"a link that is not text before results that are neither", R"({"results":"x","next_page_url":{}})",
       "The reply's next_page_url is not text."},
      {"a cell as deep as a reply may nest", "[{\"c\":" + nested(510) + "}]",
       R"({"columns":["c"],"rows":[{"c":)" + nested(510) + "}]}"},
      {"a cell one level deeper", "[{\"c\":" + nested(511) + "}]", too_deep},
      {"a column value as deep as a reply may nest", "{\"c\":[" + nested(510) + "]}",
       R"({"columns":["c"],"rows":[{"c":)" + nested(510) + "}]}"},
      {"a column value one level deeper", "{\"c\":[" + nested(511) + "]}", too_deep},
      {"a row that is not an object, as deep as a reply may nest", "[" + nested(511) + "]",
       R"({"columns":["value"],"rows":[{"value":)" + nested(511) + "}]}"},
      {"a cell of results one level too deep", "{\"results\":[{\"c\":" + nested(510) + "}]}", too_deep},
      {"too deep after a fault", "x" + nested(600), too_deep},
      {"a fault in a reply of 512 levels", "[{\"c\":" + nested(510) + "}", not_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().set_fault("occupancy_summary.json", fault_reply(200, c.body));
    std::string got;
    try {
      // value() throws if the optional is empty, which would surface as a test failure rather than
      // as an undefined read.
      ReportFrame frame = fetch_occupancy_summary("2024-04-30", creds()).value();
      // The frame is turned back into JSON so that one comparison covers column order, cell values
      // and the cells left out because they are missing. Without the separate column list, a
      // column with no values, such as "note" in the first case, would go unnoticed.
      Json read = Json::object();
      read["columns"] = frame.columns();
      read["rows"] = frame.to_json_rows();
      // The expected text is either JSON or an error message, and this parse tells which: with
      // exceptions off, a message yields a discarded value instead of throwing. A reply that was
      // read although an error was expected therefore gets a failure showing what was read.
      const Json want = Json::parse(c.expected, nullptr, false);
      if (want.is_discarded())
        ADD_FAILURE() << "read as " << read.dump().substr(0, 200) << ", not refused with: " << c.expected;
      else
        EXPECT_EQ(read, want);
      // Skips the comparison after the try block, which is meant for the error text; got is still
      // empty here.
      continue;
    } catch (const DecodeError& e) {
      got = e.what();
    }
    // Reached through the DecodeError branch. If the case expected a frame, the message is
    // compared with that JSON and the failure prints both.
    EXPECT_EQ(got, c.expected);
  }
}

// Runs a second simulator that sends plain arrays and compares its frames with those of the
// suite's simulator, which wraps the rows in an object. The equality rests on both simulators
// holding the same rows for the same options.
TEST_F(ReportsTest, BareArrayAndResultsObjectGiveTheSameFrame) {
  sim::SimOptions o = options();
  o.bare_array_endpoints = {"occupancy_summary.json", "delinquency.json"};
  o.report_page_sizes.clear();
  sim::Simulator bare(o);
  bare.start();
  // The two simulators are reached with different CA files, so this variable must name the file of
  // the server being asked. It stays in force for the later fetches from the second simulator.
  ScopedEnv ca("REQUESTS_CA_BUNDLE", bare.ca_file().string());
  Tunables t = test_tunables();
  t.settings.appfolio_domain = bare.service_domain();

  ReportFrame occupancy_obj, delinquency_obj;
  {
    // Puts the first simulator's CA in place for this block only; at the closing brace the second
    // simulator's file is back, as the fetches below need it.
    ScopedEnv ca_main("REQUESTS_CA_BUNDLE", sim().ca_file().string());
    occupancy_obj = *fetch_occupancy_summary("2024-04-30", creds());
    delinquency_obj = fetch_delinquency(creds());
  }
  // The service domain changes here and not sooner, because the two fetches above have to reach
  // the suite's simulator.
  use_tunables(t);
  ReportFrame occupancy_bare = *fetch_occupancy_summary("2024-04-30", creds());
  ReportFrame delinquency_bare = fetch_delinquency(creds());
  // Shows that the second round really went to the second simulator. Had the switch not worked,
  // the comparisons below would compare one server with itself and pass.
  EXPECT_EQ(bare.requests().front().body, R"({"as_of_to":"2024-04-30"})");
  // Two empty frames would be equal as well, so the comparison needs rows to mean something.
  EXPECT_GT(occupancy_obj.rows(), 0u);
  EXPECT_TRUE(occupancy_obj == occupancy_bare);
  EXPECT_TRUE(delinquency_obj == delinquency_bare);
}

// Separates two kinds of failure: an HTTP status that is an error keeps its code and body for the
// caller, while a reply with a good status that cannot be read becomes a DecodeError.
TEST_F(ReportsTest, BadRepliesRaiseDecodeOrStatusErrors) {
  struct Case {
    const char* name;
    sim::Fault fault;
    int status;  // 0: expect DecodeError
  };
  sim::Fault malformed;
  malformed.malformed_json = true;
  sim::Fault truncated;
  truncated.truncated_json = true;
  sim::Fault scalar;
  scalar.status = 200;
  scalar.body = R"("just text")";
  sim::Fault bad_link;
  bad_link.status = 200;
  // The rows are fine and empty; the number in place of the link is what must be refused. Ignoring
  // it would end the report early as if it were complete.
  bad_link.body = R"({"results":[],"next_page_url":17})";
  sim::Fault unauthorized;
  unauthorized.status = 401;
  unauthorized.body = R"({"message":"Invalid API client ID or secret."})";
  sim::Fault server;
  server.status = 500;
  const std::vector<Case> cases = {
      {"malformed", malformed, 0}, {"truncated", truncated, 0}, {"scalar", scalar, 0},
      {"next link not text", bad_link, 0}, {"401", unauthorized, 401}, {"500 without body", server, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().set_fault("property_directory.json", c.fault);
    try {
      fetch_property_directory(creds());
      ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& e) {
      // A status error in a case that expects DecodeError stops the test here, with the message as
      // the explanation.
      ASSERT_NE(c.status, 0) << e.what();
      EXPECT_EQ(e.status(), c.status);
      // The body is handed on as the server sent it, and for the 500 case that is an empty text.
      EXPECT_EQ(e.body(), c.fault.body);
      EXPECT_EQ(std::string(e.what()).find(creds().client_secret), std::string::npos);
    } catch (const DecodeError& e) {
      EXPECT_EQ(c.status, 0) << e.what();
    }
  }
}

// ---------------------------------------------------------------- paging

struct PagingCase {
  const char* name;
  std::string endpoint;
  std::function<ReportFrame(const ReportCredentials&, const CancelFlag*)> fetch;
  // True when later pages follow the link alone. The general ledger sends an empty body after its
  // first page, while the other three repeat the first page's body.
  bool later_pages_without_body;
};

// The cancellation test picks these by position to say which of them keep their pages, so a new
// case belongs at the end. The date ranges are wide enough for three pages or more, which
// check_all_pages insists on and the page cap test depends on.
std::vector<PagingCase> paging_cases() {
  return {
      {"unit directory (A)", "unit_directory.json", [](auto& c, auto* f) { return fetch_unit_directory(c, f); },
       false},
      {"general ledger (B)", "general_ledger.json",
       [](auto& c, auto* f) { return fetch_general_ledger(c, "2024-03-01", "2024-04-30", f); }, true},
      {"rental applications (C)", "rental_applications.json",
       [](auto& c, auto* f) {
         return fetch_rental_applications("2022-01-01", "2023-12-31", c, f,
                                          {.rental_application_statuses = IdList{"Approved", "Converted"}});
       },
       false},
      {"rent roll (single, paged by the server)", "rent_roll.json",
       [](auto& c, auto* f) { return fetch_rent_roll(c, f); }, false},
  };
}

// Fetches one report and checks both the joined frame and each request behind it. It is a plain
// function, so a failed ASSERT leaves this function only and the caller's loop goes on with the
// next report.
void check_all_pages(ReportsTest& t, const PagingCase& c) {
  SCOPED_TRACE(c.name);
  t.sim().clear_requests();
  ReportFrame frame = c.fetch(t.creds(), nullptr);
  const auto seen = t.log();
  // With two pages, a reader that follows one link and stops would pass. Three pages show that the
  // link of a later page is followed too.
  ASSERT_GE(seen.size(), 3u) << "the report should span at least three pages";
  // The payload comes from the first request, since later ones may have an empty body. The
  // simulator then gives the rows of the whole report without paging.
  ReportFrame expected = t.whole_report(c.endpoint, seen.front().body);
  // Compared on its own first because a count of rows says more in a failure than a frame that is
  // merely not equal.
  EXPECT_EQ(frame.rows(), expected.rows());
  EXPECT_TRUE(frame == expected);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, reports_path(c.endpoint));
    EXPECT_TRUE(seen[i].authorized);
    if (i == 0) continue;
    // The link's own query has to reach the server. A fetch that repeated the first URL would ask
    // for page one again.
    EXPECT_NE(seen[i].target.find("cursor="), std::string::npos);
    if (c.later_pages_without_body)
      EXPECT_EQ(seen[i].body, "");
    else
      EXPECT_EQ(seen[i].body, seen[0].body);
  }
}

TEST_F(ReportsTest, PagedReportsFollowRelativeLinksToTheEnd) {
  for (const auto& c : paging_cases()) check_all_pages(*this, c);
}

// The same reports on a simulator whose next-page links carry scheme and host. It needs a suite of
// its own because the link style is fixed when the simulator starts.
class AbsoluteLinksTest : public ReportsTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = options();
    o.absolute_next_page_urls = true;
    start_sim(o);
  }
};

TEST_F(AbsoluteLinksTest, PagedReportsFollowAbsoluteLinksToTheEnd) {
  for (const auto& c : paging_cases()) check_all_pages(*this, c);
}

// The limits 41 and 17 differ so that each request shows which setting it used. The unit directory
// takes request_timeout for its first page and unit_directory_page_timeout afterwards; the
// property directory is the counterpart that uses request_timeout throughout.
TEST_F(ReportsTest, UnitDirectoryLaterPagesUseTheirOwnTimeout) {
  for (bool unit_directory : {true, false}) {
    SCOPED_TRACE(unit_directory ? "unit directory" : "property directory");
    Tunables t = test_tunables();
    t.request_timeout = 41;
    t.unit_directory_page_timeout = 17;
    use_tunables(t);
    auto rec = record();
    if (unit_directory) {
      fetch_unit_directory(creds());
    } else {
      // Three pages, each link a new one.
      auto link_to = [this](int page) {
        sim::Fault f;
        f.next_page_url = "/api/v2/reports/property_directory.json?page=" + std::to_string(page);
        // The fault serves one request and is then gone, so the third page gets the simulator's
        // ordinary reply and the report can end.
        f.times = 1;
        sim().set_fault("property_directory.json", f);
      };
      link_to(2);
      // The link to page 3 is set once the first answer is in and before the second request goes
      // out. Setting both at the start would not work, as they share one name. The page numbers
      // differ because a link back to a page already fetched stops the report.
      rec->after_answer = [&](std::size_t count, const HttpResponse&) {
        if (count == 1) link_to(3);
      };
      fetch_property_directory(creds());
    }
    const auto sent = rec->sent();
    ASSERT_GE(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // For the unit directory request 1 expects 41 and requests 2 onward 17; for the property
      // directory the answer is 41 each time.
      const double want = (unit_directory && i > 0) ? 17 : 41;
      EXPECT_EQ(sent[i].timeout_seconds, want) << "request " << i + 1;
      EXPECT_EQ(sent[i].body, rec->sent()[0].body);
    }
  }
}

// Cancelling between pages is not an error. Three of the reports return what they have so far,
// while the rent roll, which is asked for as a single request, returns an empty frame rather than
// a part that could be taken for the whole.
TEST_F(ReportsTest, CancellingBeforeALaterPageKeepsOrDropsPagesAsEachReportSays) {
  struct Case {
    PagingCase paging;
    bool keeps_first_page;
  };
  auto p = paging_cases();
  const std::vector<Case> cases = {{p[0], true}, {p[1], true}, {p[2], true}, {p[3], false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paging.name);
    sim().clear_requests();
    CancelFlag flag;
    auto rec = record();
    // The flag is raised as the first answer arrives, so the first request completes and the check
    // before the second one finds it set. That makes the moment of cancelling exact, with no
    // timing involved.
    rec->after_answer = [&](std::size_t n, const HttpResponse&) {
      if (n == 1) flag.set();
    };
    ReportFrame frame = c.paging.fetch(creds(), &flag);
    const auto seen = log();
    // One request shows that the flag was seen before the next page was asked for. It also guards
    // the index used below.
    ASSERT_EQ(seen.size(), 1u);
    if (c.keeps_first_page) {
      EXPECT_EQ(frame.rows(), static_cast<std::size_t>(c.paging.endpoint == "rent_roll.json" ? 5 : 10));
      // The rows kept must be the first ones of the report, in order and with the same columns,
      // not just the right number of them.
      EXPECT_TRUE(frame == whole_report(c.paging.endpoint, seen[0].body).head(frame.rows()));
    } else {
      EXPECT_EQ(frame.rows(), 0u);
      EXPECT_TRUE(frame.columns().empty());
    }
  }
}

// A flag set before the fetch starts stops every report before anything is sent.
TEST_F(ReportsTest, CancelledBeforeTheFirstRequestSendsNothing) {
  CancelFlag flag;
  flag.set();
  const auto c = creds();
  // A cancelled occupancy summary is an empty optional, not an empty frame, so callers can tell
  // "stopped" from "no rows". The frames fetched below have no such mark.
  EXPECT_FALSE(fetch_occupancy_summary("2024-04-30", c, &flag).has_value());
  EXPECT_TRUE(fetch_cash_flow_12m("2023-06", "2024-05", c, &flag).empty());
  // The lambdas hold the credentials and the flag by reference; both live until the end of the
  // test. A new report fetch has to be added by hand.
  const std::vector<std::function<ReportFrame()>> fetches = {
      [&] { return fetch_unit_directory(c, &flag); },
      [&] { return fetch_income_register("2024-01-01", "2024-05-15", c, &flag); },
      [&] { return fetch_expense_register("2024-01-01", "2024-05-15", c, &flag); },
      [&] { return fetch_general_ledger(c, "2024-01-01", "2024-05-15", &flag); },
      [&] { return fetch_unpaid_charges_summary("2024-05-15", c, &flag); },
      [&] { return fetch_property_directory(c, &flag); },
      [&] { return fetch_rent_roll(c, &flag); },
      [&] { return fetch_delinquency(c, &flag); },
      [&] { return fetch_lease_exp_summary_by_month("2024-05", c, &flag); },
      [&] { return fetch_work_orders("2024-01-01", "2024-05-15", c, &flag); },
      [&] { return fetch_rental_applications("2023-01-01", "2023-12-31", c, &flag); },
      [&] { return fetch_lease_exp_detail_by_month("2024-05", c, &flag); },
  };
  for (std::size_t i = 0; i < fetches.size(); ++i) {
    ReportFrame f = fetches[i]();
    EXPECT_EQ(f.rows(), 0u) << "fetch " << i;
    // No columns either: a cancelled frame is bare, unlike an empty reply in column form, which
    // keeps its column names.
    EXPECT_EQ(f.cols(), 0u) << "fetch " << i;
  }
  EXPECT_TRUE(log().empty());
}

// The return value tells whether the wait was cut short by the flag, not whether time has passed.
// Callers can therefore stop on true and carry on with their request on false.
TEST(PacedSleep, ReturnsTrueOnlyWhenTheFlagEndsTheWait) {
  ScopedTunables t([] {
    Tunables x;
    // The flag is looked at in steps of this length during a wait, so a small step keeps the test
    // quick.
    x.cancel_poll_seconds = 0.005;
    return x;
  }());
  CancelFlag set_flag;
  set_flag.set();
  // The wait of 600 seconds is chosen so that overlooking the flag would hang the test visibly
  // instead of passing slowly.
  EXPECT_TRUE(_paced_sleep(600, &set_flag));  // seen on entry, no wait
  EXPECT_TRUE(_paced_sleep(0, &set_flag));
  CancelFlag idle;
  // A flag that stays unset lets the wait run out and gives false. A null flag, in the next line,
  // means the wait cannot be cancelled and gives the same result.
  EXPECT_FALSE(_paced_sleep(0.02, &idle));
  EXPECT_FALSE(_paced_sleep(0.01, nullptr));
  CancelFlag later;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later.set();
  });
  EXPECT_TRUE(_paced_sleep(600, &later));
  // The thread refers to a local flag and must have finished before that flag goes away.
  // Destroying a thread that was not joined would end the program.
  setter.join();
}

// ---------------------------------------------------------------- retries

TEST_F(ReportsTest, RentalApplicationsRetryGatewayErrorsTwice) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // answers to the first request(s), before the real one
    int raised;                 // 0: succeeds
    // Counts the failed attempts plus the one that succeeds; where an error is raised it is the
    // total number of requests sent.
    std::size_t requests_to_first_page;
  };
  // 502, 503 and 504 are tried again, at most twice: [504, 502] fails two times and succeeds on
  // request 3, while three 502 answers use up both retries and the third is raised. 400 and 500
  // are raised after one request.
  const std::vector<Case> cases = {
      {"503 then success", {503}, 0, 2},
      {"504, 502 then success", {504, 502}, 0, 3},
      {"three 502", {502, 502, 502}, 502, 3},
      {"400 at once", {400}, 400, 1},
      {"500 at once", {500}, 500, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    sim().clear_faults();
    // One fault per answer, each used once, in order.
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      sim::Fault f;
      f.status = c.statuses[i];
      f.body = R"({"error":"try later"})";
      f.times = 1;
      // The simulator looks a fault up by these keys in this order.
      static const char* keys[] = {"POST /api/v2/reports/rental_applications.json", "rental_applications.json",
                                   "/api/v2/reports/rental_applications.json"};
      // A name holds one fault, so a series of answers needs different names for the same
      // endpoint. With [504, 502] the first request uses up the fault under keys[0], the second
      // the one under keys[1], and the third finds none and gets the real report.
      sim().set_fault(keys[i], f);
    }
    try {
      ReportFrame frame = fetch_rental_applications("2023-01-01", "2023-12-31", creds());
      EXPECT_EQ(c.raised, 0);
      EXPECT_GT(frame.rows(), 0u);
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.raised);
      // Equality shows that nothing was sent after the error was raised. In the success branch
      // more requests may follow, because the report goes on to its later pages.
      EXPECT_EQ(log().size(), c.requests_to_first_page);
    }
    const auto seen = log();
    ASSERT_GE(seen.size(), c.requests_to_first_page);
    // A retry repeats the payload unchanged.
    for (std::size_t i = 0; i < c.requests_to_first_page; ++i) EXPECT_EQ(seen[i].body, seen[0].body);
  }
}

// ---------------------------------------------------------------- fallbacks

TEST_F(ReportsTest, CashFlowTriesEndpointsInOrderAndStopsAtTheFirstAnswer) {
  const auto& names = cash_flow_endpoints();
  // Two names are switched on again, the third and the fourth. The fetch must stop at the third; a
  // request to the fourth would show that it went on after a usable answer.
  for (const auto& n : names) sim().set_endpoint_enabled(n, false);
  sim().set_endpoint_enabled(names[2], true);
  sim().set_endpoint_enabled(names[3], true);
  auto rows = fetch_cash_flow_12m("2023-06", "2024-05", creds());
  EXPECT_EQ(paths(), (std::vector<std::string>{reports_path(names[0]), reports_path(names[1]),
                                               reports_path(names[2])}));
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().is_object());
  // The simulator's own report for the winning endpoint, asked with the payload from the log, is
  // the yardstick for the number of rows and for the first row.
  const Json whole = Json::parse(sim().report_json(names[2], log().front().body));
  EXPECT_EQ(rows.size(), whole["results"].size());
  EXPECT_EQ(rows.front(), whole["results"].front());
}

// ---------------------------------------------------------------- progress

// Counts what the fetches of its thread tell it.
struct CountingListener final : RequestProgressListener {
  // Announced counts are only collected. The test expects this list to stay empty, so the fetches
  // themselves must not announce how many requests are coming.
  void requests_expected(int count) override { expected.push_back(count); }
  void request_answered() override { ++answered; }
  // The check sits in the callback because the order matters: once a page has been answered, an
  // extra wait would no longer be the one before the first page.
  void extra_wait_passed() override {
    EXPECT_EQ(answered, 0) << "before the first page";
    ++extra_waits;
  }
  std::vector<int> expected;
  int answered = 0;
  int extra_waits = 0;
};

// Whoever watches the thread sees every request answered: each page of a
// paged report, each endpoint a fallback tries, an answer that is an HTTP
// error, and the second pacing wait the ledger and the rental applications
// take before their first page; other threads' requests are not theirs to
// see.
TEST_F(ReportsTest, EveryAnsweredRequestReachesTheListenerOfItsThread) {
  const auto c = creds();
  struct Case {
    const char* name;
    std::function<void()> fetch;
    int extra_waits = 0;
    // Runs after the simulator has been reset and before the log is cleared. By default it does
    // nothing.
    std::function<void()> before = [] {};
  };
  const Case cases[] = {
      {"unit directory, paged", [&] { fetch_unit_directory(c); }},
      {"rent roll, paged although single", [&] { fetch_rent_roll(c); }},
      {"cash flow past two missing endpoints", [&] { fetch_cash_flow_12m("2023-06", "2024-05", c); }, 0,
       [&] {
         sim().set_endpoint_enabled(cash_flow_endpoints()[0], false);
         sim().set_endpoint_enabled(cash_flow_endpoints()[1], false);
       }},
      {"a server error", [&] { EXPECT_THROW(fetch_delinquency(c), HttpStatusError); }, 0,
       [&] {
         // The error is an answer all the same. The listener has to count it even though the fetch
         // then throws, and the throw is caught inside the lambda so that the counts can still be
         // checked.
         sim::Fault f;
         f.status = 500;
         sim().set_fault("/api/v2/reports/delinquency.json", f);
       }},
      {"general ledger, paged", [&] { fetch_general_ledger(c, "2023-01-01", "2024-05-15"); }, 1},
      {"rental applications", [&] { fetch_rental_applications("2023-06-01", "2024-05-15", c); }, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim().clear_faults();
    // An earlier case may have switched endpoints off, and this brings them back. It must come
    // before k.before(), which switches off the ones its own case needs missing.
    for (const auto& name : sim::Simulator::report_endpoint_names()) sim().set_endpoint_enabled(name, true);
    k.before();
    sim().clear_requests();
    CountingListener listener;
    {
      // The listener is attached for the life of this object, and for this thread. The inner
      // braces end that life before the counts are read.
      ScopedRequestProgress watching(&listener);
      k.fetch();
    }
    const std::size_t sent = log().size();
    EXPECT_GE(sent, 1u);
    // Compared with the simulator's log, so pages, fallback attempts and error answers are covered
    // without a fixed number per case.
    EXPECT_EQ(listener.answered, static_cast<int>(sent));
    EXPECT_EQ(listener.extra_waits, k.extra_waits);
    EXPECT_TRUE(listener.expected.empty());

    // Another thread's fetch, and this thread's after the scope, go unseen.
    {
      ScopedRequestProgress watching(&listener);
      // The fetch runs on a thread with no listener while this thread still has one. Joining
      // inside the block keeps the registration alive for the whole of the other fetch, so a count
      // would show up if the listener were shared between threads.
      std::thread([&] { fetch_unit_directory(c); }).join();
    }
    fetch_unit_directory(c);
    // Shows that the two unseen fetches did send requests. Otherwise the unchanged count below
    // would prove nothing.
    EXPECT_GT(log().size(), sent);
    EXPECT_EQ(listener.answered, static_cast<int>(sent));
  }
}

// Runs each failure pattern against the three reports that have a list of endpoints, and checks
// both the outcome the caller sees and the exact series of requests.
TEST_F(ReportsTest, FallbackOutcomesWhenEndpointsFail) {
  // Faults by endpoint position (0 = first, -1 = last); every endpoint
  // without a fault is switched off (404, empty body). When all fail, the
  // most significant failure is raised: no usable answer, then 5xx, then
  // 429, then 401/403, then other 4xx, then 404; among equals the last.
  struct Case {
    const char* name;
    std::vector<std::pair<int, sim::Fault>> faults;
    // Empty means the fetch returns no rows and does not throw: when each endpoint answers 404
    // without a body, the report counts as having nothing. A 404 with a body is raised as an
    // error.
    enum { Empty, Status, Transport, Decode } outcome;
    int status = 0;
    std::string body{};
  };
  sim::Fault drop;
  drop.drop_connection = true;
  sim::Fault malformed;
  malformed.malformed_json = true;
  // Two examples of the ranking: a 503 from the first name beats a 400 from the last, so 503 is
  // raised although it is older. 500 and 502 rank the same, so the later one, 502, is raised. A
  // dropped connection or a reply that is not JSON outranks even a later 5xx.
  const std::vector<Case> cases = {
      {"all 404 with empty bodies", {}, Case::Empty},
      {"last 404 with a body", {{-1, fault_reply(404, R"({"error":"no such report"})")}}, Case::Status, 404,
       R"({"error":"no such report"})"},
      {"last 503", {{-1, fault_reply(503, "busy")}}, Case::Status, 503, "busy"},
      {"last 503 without body", {{-1, fault_reply(503, "")}}, Case::Status, 503, ""},
      {"a 500 earlier, then 404 with empty body", {{0, fault_reply(500, "boom")}}, Case::Status, 500, "boom"},
      {"a 503 earlier, then 400", {{0, fault_reply(503, "busy")}, {-1, fault_reply(400, "bad")}}, Case::Status,
       503, "busy"},
      {"429 outranks 401", {{0, fault_reply(429, "slow")}, {-1, fault_reply(401, "who")}}, Case::Status, 429,
       "slow"},
      {"403 outranks 400", {{0, fault_reply(400, "bad")}, {-1, fault_reply(403, "no")}}, Case::Status, 403, "no"},
      {"400 outranks 404 with a body", {{0, fault_reply(400, "bad")}, {-1, fault_reply(404, "gone")}},
       Case::Status, 400, "bad"},
      {"equal ranks: the last", {{0, fault_reply(500, "first")}, {-1, fault_reply(502, "last")}}, Case::Status,
       502, "last"},
      {"last dropped", {{-1, drop}}, Case::Transport},
      {"dropped earlier outranks a later 503", {{0, drop}, {-1, fault_reply(503, "busy")}}, Case::Transport},
      {"last not JSON", {{-1, malformed}}, Case::Decode},
      {"not JSON earlier outranks a later 500", {{0, malformed}, {-1, fault_reply(500, "")}}, Case::Decode},
  };
  struct Report {
    const char* name;
    const std::vector<std::string>& endpoints;
    // Cash flow returns rows and the other two return frames; reducing each to a number lets one
    // loop serve them.
    std::function<std::size_t()> fetch;  // rows
  };
  const auto c = creds();
  const std::vector<Report> reports = {
      {"cash flow", cash_flow_endpoints(), [&] { return fetch_cash_flow_12m("2023-06", "2024-05", c).size(); }},
      {"lease expiration detail", lease_exp_detail_endpoints(),
       [&] { return fetch_lease_exp_detail_by_month("2024-05", c).rows(); }},
      {"lease expiration summary", lease_exp_summary_endpoints(),
       [&] { return fetch_lease_exp_summary_by_month("2024-05", c).rows(); }},
  };
  for (const auto& r : reports) {
    for (const auto& k : cases) {
      // A list of one cannot have an earlier endpoint.
      const bool needs_two = std::any_of(k.faults.begin(), k.faults.end(), [](auto& f) { return f.first == 0; });
      // With a single name, positions 0 and -1 are the same endpoint, and the second fault would
      // replace the first.
      if (needs_two && r.endpoints.size() == 1) continue;
      SCOPED_TRACE(std::string(r.name) + ": " + k.name);
      sim().clear_faults();
      sim().clear_requests();
      // The case's first request opens a connection; the others go out on it.
      sim().close_connections();
      // The names are switched off first and then given their faults. The cases rely on a fault
      // being served even by a name that is switched off.
      for (const auto& n : r.endpoints) sim().set_endpoint_enabled(n, false);
      for (const auto& [at, fault] : k.faults)
        sim().set_fault(at < 0 ? r.endpoints.back() : r.endpoints[static_cast<std::size_t>(at)], fault);
      try {
        const std::size_t rows = r.fetch();
        EXPECT_EQ(k.outcome, Case::Empty);
        // Returning normally is right for the Empty outcome alone; in the other cases the line
        // above fails.
        EXPECT_EQ(rows, 0u);
      } catch (const HttpStatusError& e) {
        ASSERT_EQ(k.outcome, Case::Status) << e.what();
        EXPECT_EQ(e.status(), k.status);
        // Status and body must belong to the same answer. In the equal-ranks case 502 has to come
        // with "last", not with the text of the earlier 500.
        EXPECT_EQ(e.body(), k.body);
      } catch (const TransportError& e) {
        // The failure keeps its type and kind through the fallback.
        ASSERT_EQ(k.outcome, Case::Transport) << e.what();
        EXPECT_TRUE(e.lost_connection()) << e.what();
        EXPECT_EQ(e.kind(), TransportFailure::Reset) << e.what();
      } catch (const DecodeError& e) {
        EXPECT_EQ(k.outcome, Case::Decode) << e.what();
      }
      // Each endpoint once, in order. A request dropped on the kept
      // connection goes out once more on a fresh one (the transport's retry
      // of a connection the server may have closed while it was idle).
      std::vector<std::string> want;
      // Builds the expected paths. With three names and the last one dropped the list is first,
      // second, third, third: the third request went out on a connection kept from the others, so
      // it is sent once more. A drop at the first name has a new connection and is not repeated.
      for (std::size_t i = 0; i < r.endpoints.size(); ++i) {
        want.push_back(reports_path(r.endpoints[i]));
        const bool last = i + 1 == r.endpoints.size();
        const bool dropped = std::any_of(k.faults.begin(), k.faults.end(), [&](const auto& f) {
          // Turns a fault's position into an endpoint: a negative one means the last name, the
          // others count from the front.
          return (f.first < 0 ? last : static_cast<std::size_t>(f.first) == i) && f.second.drop_connection;
        });
        if (dropped && i > 0) want.push_back(reports_path(r.endpoints[i]));
      }
      EXPECT_EQ(paths(), want);
    }
  }
}

// A certificate that is not trusted stays a certificate failure through the
// fallback list, and through paging, instead of turning into a text.
TEST_F(ReportsTest, TransportFailuresKeepTheirKindThroughFallbacksAndPaging) {
  // Takes the variable away so that the fetches fall back to the shipped bundle set below, which
  // does not contain the simulator's CA. The handshake then fails before a reply exists.
  ScopedEnv untrusted("REQUESTS_CA_BUNDLE", std::nullopt);
  Tunables t = test_tunables();
  t.settings.shipped_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  use_tunables(t);
  const auto c = creds();
  const std::vector<std::pair<const char*, std::function<void()>>> fetches = {
      {"cash flow (fallback)", [&] { fetch_cash_flow_12m("2023-06", "2024-05", c); }},
      {"lease expiration detail (fallback)", [&] { fetch_lease_exp_detail_by_month("2024-05", c); }},
      {"unit directory (paged)", [&] { fetch_unit_directory(c); }},
      {"rental applications (paged, retries)", [&] { fetch_rental_applications("2023-01-01", "2023-12-31", c); }},
  };
  for (const auto& [name, fetch] : fetches) {
    SCOPED_TRACE(name);
    try {
      fetch();
      ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportFailure::Certificate) << e.what();
      // A certificate failure must not look like a lost connection, neither by this flag nor by
      // its text, since callers wait and try again on a lost connection and that would not help
      // here.
      EXPECT_FALSE(e.lost_connection());
      EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
    }
  }
}

// A reply that cannot be read counts as a failed endpoint, not as the end of the report, so the
// second name is asked and its rows are returned without a trace of the first failure.
TEST_F(ReportsTest, FallbackMovesOnPastAReplyThatIsNotJson) {
  const auto& names = lease_exp_detail_endpoints();
  sim::Fault malformed;
  malformed.malformed_json = true;
  sim().set_fault(names[0], malformed);
  ReportFrame frame = fetch_lease_exp_detail_by_month("2024-05", creds(), nullptr, {.ends_on_to = "2025-04"});
  EXPECT_EQ(paths(), (std::vector<std::string>{reports_path(names[0]), reports_path(names[1])}));
  // Uses the payload of the second request, the one that was answered, to get the rows the frame
  // should hold.
  EXPECT_TRUE(frame == whole_report(names[1], log()[1].body));
  EXPECT_GT(frame.rows(), 0u);
}

// The sign-in check's own occupancy request: no pacing, any answer returned.
TEST_F(ReportsTest, UnpacedReportRequestReturnsEveryAnswer) {
  Tunables t = test_tunables();
  t.pace_seconds = 600;  // a paced request would never come back in this test's time
  use_tunables(t);
  Json payload = Json::object();
  payload["as_of_to"] = "2024-04-30";
  struct Case {
    const char* name;
    ReportCredentials credentials;
    int status;
  };
  ReportCredentials wrong = creds();
  // The request still goes out with the wrong secret, and the 401 has to come back as an ordinary
  // response. A caller checking a sign-in reads the status itself, unlike the report fetches,
  // which throw HttpStatusError.
  wrong.client_secret = "not-the-secret";
  const std::vector<Case> cases = {{"accepted", creds(), 200}, {"wrong secret", wrong, 401}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    HttpResponse r = _post_report_request(c.credentials, "occupancy_summary.json", payload, 30);
    EXPECT_EQ(r.status, c.status);
    const auto seen = log();
    // Exactly one request: neither status leads to a retry or to another endpoint.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, reports_path("occupancy_summary.json"));
    EXPECT_EQ(seen[0].body, R"({"as_of_to":"2024-04-30"})");
    EXPECT_STREQ(header_value(seen[0], "Content-Type"), "application/json");
    EXPECT_STREQ(header_value(seen[0], "Accept"), "application/json");
  }
}

// ---------------------------------------------------------------- replies that never end or mislead

// A link back to a page already fetched stops the report at once; a report
// whose links keep going stops at the page cap.
TEST_F(ReportsTest, PageLinksThatNeverEndStopTheReport) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;  // each answers with its own link
    std::string link_suffix;             // "" : the report's own URL
    std::function<void()> fetch;
    // Counted on the endpoint that sends the looping link. A fallback list may add requests before
    // it.
    std::size_t requests;
  };
  const auto c = creds();
  // With an empty suffix the first reply links to the URL just fetched, so one request is enough
  // to see the loop. With "?loop=1" the first link is new and is followed; the second page sends
  // the same link again, which makes two requests.
  const std::vector<Case> cases = {
      {"unit directory links to itself", {"unit_directory.json"}, "", [&] { fetch_unit_directory(c); }, 1},
      {"unit directory, page 2 links to itself", {"unit_directory.json"}, "?loop=1",
       [&] { fetch_unit_directory(c); }, 2},
      {"general ledger", {"general_ledger.json"}, "", [&] { fetch_general_ledger(c, "2024-03-01", "2024-04-30"); }, 1},
      {"rental applications", {"rental_applications.json"}, "?loop=1",
       [&] { fetch_rental_applications("2023-01-01", "2023-12-31", c); }, 2},
      {"rent roll (single)", {"rent_roll.json"}, "", [&] { fetch_rent_roll(c); }, 1},
      {"occupancy summary", {"occupancy_summary.json"}, "?loop=1",
       [&] { fetch_occupancy_summary("2024-04-30", c); }, 2},
      {"cash flow (fallback)", cash_flow_endpoints(), "?loop=1",
       [&] { fetch_cash_flow_12m("2023-06", "2024-05", c); }, 2},
      {"lease expiration detail (fallback)", lease_exp_detail_endpoints(), "",
       [&] { fetch_lease_exp_detail_by_month("2024-05", c); }, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sim().clear_faults();
    sim().clear_requests();
    // A name in a fallback list gets a link to itself, so the loop arises whichever of them
    // answers.
    for (const auto& e : k.endpoints) {
      sim::Fault f;
      f.next_page_url = reports_path(e) + k.link_suffix;
      sim().set_fault(e, f);
    }
    try {
      k.fetch();
      ADD_FAILURE() << "the report ended";
    } catch (const DecodeError& e) {
      // The wording tells a loop from the page cap, which is also a DecodeError and would end such
      // a report much later.
      EXPECT_NE(std::string(e.what()).find("links back to a page it already sent"), std::string::npos) << e.what();
      EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
    }
    // Fallbacks: the endpoints before the winner answered 404 first.
    const auto seen = log();
    ASSERT_GE(seen.size(), k.requests);
    // Counting back from the end, the looping requests all went to one path. For fallbacks this
    // shows that the loop ended the report rather than sending it on to the next name.
    EXPECT_EQ(seen.back().path, seen[seen.size() - k.requests].path);
    if (k.endpoints.size() == 1) {
      EXPECT_EQ(seen.size(), k.requests);
    }
  }
  sim().clear_faults();

  // The cap: the paged reports of the simulator run to three pages or more.
  Tunables t = test_tunables();
  // The cap is below the three pages these reports have, so it must be hit. Their links are honest
  // and differ from page to page, which rules out the loop check as the cause.
  t.max_report_pages = 2;
  use_tunables(t);
  for (const auto& p : paging_cases()) {
    SCOPED_TRACE(p.name);
    sim().clear_requests();
    try {
      p.fetch(creds(), nullptr);
      ADD_FAILURE() << "the report ended";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("more than 2 pages"), std::string::npos) << e.what();
    }
    // Two pages are fetched and the third is not asked for, so the cap is applied before a request
    // and not after it.
    EXPECT_EQ(log().size(), 2u);
  }
}

// Reply bodies that a naive reader would crash on, misread or blame on
// something else: nesting without end, text that is not UTF-8, an empty
// body.
TEST_F(ReportsTest, RepliesAreRefusedOrRepairedWithTheirRealCause) {
  // 100000 levels would exhaust the stack of a reader that calls itself for each level. The reply
  // has to be refused by its depth before any such descent.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string body;
    std::function<void()> fetch;
    const char* refused_with;  // nullptr: read
  };
  const auto c = creds();
  // A body of blanks counts as empty, like one of no bytes. For the fallback lists the same body
  // is set on each name, so there is no good answer to move on to and the cause itself has to
  // reach the caller.
  const std::vector<Case> cases = {
      {"a cell nested 100000 deep", {"unit_directory.json"}, R"({"results":[{"unit_id":"1","tags":)" + deep + "}]}",
       [&] { fetch_unit_directory(c); }, "nested more than 512 levels"},
      {"occupancy nested 100000 deep", {"occupancy_summary.json"}, R"({"results":)" + deep + "}",
       [&] { fetch_occupancy_summary("2024-04-30", c); }, "nested more than 512 levels"},
      {"cash flow nested 100000 deep", cash_flow_endpoints(), deep,
       [&] { fetch_cash_flow_12m("2023-06", "2024-05", c); }, "nested more than 512 levels"},
      {"empty body", {"rent_roll.json"}, "", [&] { fetch_rent_roll(c); }, "empty reply"},
      {"empty occupancy body", {"occupancy_summary.json"}, "  \n", [&] { fetch_occupancy_summary("2024-04-30", c); },
       "empty reply"},
      {"empty body on every fallback endpoint", lease_exp_detail_endpoints(), "",
       [&] { fetch_lease_exp_detail_by_month("2024-05", c); }, "empty reply"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sim().clear_faults();
    for (const auto& e : k.endpoints) {
      sim::Fault f;
      f.status = 200;
      f.body = k.body;
      sim().set_fault(e, f);
    }
    try {
      k.fetch();
      ADD_FAILURE() << "the reply was read";
    } catch (const DecodeError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(k.refused_with), std::string::npos) << text;
      // The text is meant for users, so a parser's byte offset must not show through.
      EXPECT_EQ(text.find("offset"), std::string::npos) << text;
    }
  }
  sim().clear_faults();

  // Text that is not UTF-8 is repaired as the page is read; what is valid
  // stays as it was.
  const std::string bad = "Caf\xE9 \xC0\xAF \xED\xA0\x80 ok \xF0\x9F\x8F\xA0";
  // A broken sequence becomes one replacement character, however many bytes it has: the lone E9,
  // the two bytes C0 AF and the three bytes ED A0 80 turn into one each. The last four bytes are a
  // valid character and stay untouched.
  const std::string repaired = "Caf\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD ok \xF0\x9F\x8F\xA0";
  sim::Fault f;
  f.status = 200;
  f.body = R"({"results":[{"tenant":")" + bad + R"(","unit":"1"}]})";
  sim().set_fault("rent_roll.json", f);
  ReportFrame frame = fetch_rent_roll(c);
  ASSERT_EQ(frame.rows(), 1u);
  EXPECT_EQ(frame.col("tenant").text_of(0), repaired);
  // The same text goes through the occupancy summary, because that report has its own reader and
  // could repair differently.
  f.body = R"({"results":[{"occupied":5,"number_of_units":10,"note":")" + bad + R"("}]})";
  sim().set_fault("occupancy_summary.json", f);
  std::optional<ReportFrame> occupancy = fetch_occupancy_summary("2024-04-30", c);
  ASSERT_TRUE(occupancy.has_value());
  ASSERT_EQ(occupancy->rows(), 1u);
  EXPECT_EQ(occupancy->col("note").text_of(0), repaired);
}

// Replies that never end or never stop growing end in a clear error within
// their limits: a reply that trickles for ever fails as a lost connection
// (so the automatic run pauses and the headless export tries again), one
// too large as unreadable before it is read whole. The limits are small so
// that each case takes about a second.
TEST_F(ReportsTest, RepliesThatNeverEndOrNeverStopGrowingEndInAClearError) {
  sim::Fault trickle;
  // A byte every now and then keeps the connection busy, so a limit on silence alone would not end
  // it. The reply has to be limited as a whole.
  trickle.trickle_seconds = 0.05;
  // Every unit directory page together, as the simulator writes them.
  const std::uint64_t units_size = sim().report_json("unit_directory.json", "{}").size();
  struct Case {
    const char* name;
    std::string endpoint;  // where the fault goes ("": none)
    sim::Fault fault;
    // Applied to fresh test settings in each round, so the limits of one case do not carry over to
    // the next.
    std::function<void(Tunables&)> limits;
    std::function<void()> fetch;
    std::string failure;   // in the failure's text
    bool lost_connection;  // else an unreadable reply
  };
  const auto c = creds();
  auto timeouts = [](double s) {
    // Sets the three timeouts to the same value so that it holds whichever of them a report uses.
    // With 0.4 the expected text names 1.2 seconds for the whole reply, three times the timeout.
    return [s](Tunables& t) { t.request_timeout = t.occupancy_timeout = t.unit_directory_page_timeout = s; };
  };
  auto reply_limit = [](std::uint64_t bytes) { return [bytes](Tunables& t) { t.max_reply_bytes = bytes; }; };
  auto report_limit = [](std::uint64_t bytes) { return [bytes](Tunables& t) { t.max_report_bytes = bytes; }; };
  const std::string host = this->host();
  // The two oversized replies differ in when they are noticed. One announces its length, about 1.2
  // GB against the standing 512 MB limit, and is refused before it is read. The other grows to 8
  // MB without announcing it and is cut at the 1 MB limit. The last case has no fault: its
  // ordinary pages pass three quarters of their joint size.
  const std::vector<Case> cases = {
      {"unit directory trickling for ever", "unit_directory.json", trickle, timeouts(0.4),
       [&] { fetch_unit_directory(c); }, "the reply from " + host + " did not end within 1.2 seconds", true},
      {"occupancy summary trickling for ever", "occupancy_summary.json", trickle, timeouts(0.4),
       [&] { fetch_occupancy_summary("2024-04-30", c); }, "did not end within 1.2 seconds", true},
      // The other names missing: the cut-off is what the report fails with.
      {"cash flow trickling for ever", cash_flow_endpoints()[0], trickle, timeouts(0.4),
       [&] {
         for (std::size_t i = 1; i < cash_flow_endpoints().size(); ++i)
           sim().set_endpoint_enabled(cash_flow_endpoints()[i], false);
         fetch_cash_flow_12m("2023-06", "2024-05", c);
       },
       "did not end within 1.2 seconds", true},
      {"property directory announcing 1.2 GB", "property_directory.json", padded_reply((12ull << 30) / 10, false),
       [](Tunables&) {}, [&] { fetch_property_directory(c); },
       "The reply from " + host + " is too large to read: it announces 1.2 GB, more than the 512 MB limit.", false},
      {"general ledger growing past the limit", "general_ledger.json", padded_reply(8u << 20, true),
       reply_limit(1u << 20),
       [&] { fetch_general_ledger(c, "2024-01-01", "2024-04-30"); },
       "The reply from " + host + " is too large to read: it grew past the 1 MB limit before it ended.", false},
      {"unit directory pages together past the limit", "", {}, report_limit(units_size * 3 / 4),
       [&] { fetch_unit_directory(c); },
       "AppFolio's pages of unit_directory.json are too large to read together: they pass the " +
           byte_size_text(units_size * 3 / 4) + " limit, so the report was stopped.",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sim().clear_faults();
    // Without an endpoint the simulator answers normally, and the limit alone makes the report
    // fail.
    if (!k.endpoint.empty()) sim().set_fault(k.endpoint, k.fault);
    Tunables t = test_tunables();
    k.limits(t);
    use_tunables(t);
    try {
      k.fetch();
      ADD_FAILURE() << "the reply was read";
    } catch (const TransportError& e) {
      EXPECT_TRUE(k.lost_connection) << e.what();
      EXPECT_NE(std::string(e.what()).find(k.failure), std::string::npos) << e.what();
      // The cut-off must count as a lost connection by type and by text, because both are used to
      // decide whether to try again.
      EXPECT_TRUE(e.lost_connection()) << e.what();
      EXPECT_TRUE(testing_support::looks_like_connection_issue(e.what())) << e.what();
    } catch (const UnreadableReplyError& e) {
      EXPECT_FALSE(k.lost_connection) << e.what();
      // A reply that is too large would be too large again, so it must not read as a connection
      // issue; the check on its text below guards that.
      EXPECT_EQ(e.problem(), ReplyProblem::TooLarge);
      EXPECT_NE(std::string(e.what()).find(k.failure), std::string::npos) << e.what();
      EXPECT_FALSE(testing_support::looks_like_connection_issue(e.what())) << e.what();
    }
  }
  sim().clear_faults();
  // Within the limits the same reports read as always.
  use_tunables(test_tunables());
  // More than ten rows means more than one page was read, so the joint limit lets an ordinary
  // report through.
  EXPECT_GT(fetch_unit_directory(c).rows(), 10u);
}

// One reply and one report's pages together have limits of their own: a
// report whose pages each fit the reply limit is read though together they
// pass it, and only the report limit stops them together.
TEST_F(ReportsTest, OneReplyAndOneReportsPagesHaveLimitsOfTheirOwn) {
  const auto c = creds();
  // Fetched under the usual limits; the case that is read in full must give the same number.
  const std::size_t rows = fetch_unit_directory(c).rows();
  // Every unit directory page together, and the first page alone, as the
  // simulator writes them.
  const std::uint64_t units_size = sim().report_json("unit_directory.json", "{}").size();
  sim().clear_requests();
  (void)fetch_unit_directory(c);
  const std::size_t pages = log().size();
  // Three pages are the least that make the last case valid. With pages of a third each, two pages
  // are 0.67 of the whole and lie below the report limit of 0.75. With two pages they would be the
  // whole and lie above it.
  ASSERT_GE(pages, 3u) << "the portfolio's unit directory fits too few pages to tell the limits apart";
  // An average, as pages differ in length. The cases leave a wide margin around it: a quarter of a
  // page or two pages, never a limit close to one page.
  const std::uint64_t page_size = units_size / pages;
  const Tunables defaults;
  const std::string host = this->host();
  const auto together = [](std::uint64_t limit) {
    return "AppFolio's pages of unit_directory.json are too large to read together: they pass the " +
           byte_size_text(limit) + " limit, so the report was stopped.";
  };
  struct Case {
    const char* name;
    std::uint64_t reply_limit;
    std::uint64_t report_limit;
    std::string failure;  // at the start of the failure's text; "": the report is read
  };
  // Take 12000 bytes in four pages of 3000. A reply limit of 9000 lets each page through and the
  // report is read, although its pages pass 9000 together. The same 9000 as the report limit stops
  // it. A limit of 750 is passed by the first page, and the text shows which of the two limits was
  // hit.
  const std::vector<Case> cases = {
      {"pages together past the reply limit, within the report limit", units_size * 3 / 4,
       defaults.max_report_bytes, ""},
      {"pages together past the report limit", defaults.max_reply_bytes, units_size * 3 / 4,
       together(units_size * 3 / 4)},
      {"the first page past the report limit", defaults.max_reply_bytes, page_size / 4, together(page_size / 4)},
      {"a page past the reply limit, within the report limit", page_size / 4, defaults.max_report_bytes,
       "The reply from " + host + " is too large to read: it announces"},
      {"each page within the reply limit, together past the report limit above it", 2 * page_size,
       units_size * 3 / 4, together(units_size * 3 / 4)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Tunables t = test_tunables();
    t.max_reply_bytes = k.reply_limit;
    t.max_report_bytes = k.report_limit;
    use_tunables(t);
    try {
      EXPECT_EQ(fetch_unit_directory(c).rows(), rows);
      // Reached when the report was read, which is right only for the case with no failure text.
      EXPECT_EQ(k.failure, "") << "the report was read";
    } catch (const UnreadableReplyError& e) {
      EXPECT_EQ(e.problem(), ReplyProblem::TooLarge) << e.what();
      // Compares the beginning only, because the text about a single reply goes on with the page's
      // size, which the test does not work out.
      EXPECT_EQ(std::string(e.what()).substr(0, k.failure.size()), k.failure) << e.what();
      // An empty expected text matches any beginning, so a failure in the case that should be read
      // has to be caught separately.
      EXPECT_NE(k.failure, "") << e.what();
    }
  }
}

// ---------------------------------------------------------------- safety

TEST_F(ReportsTest, PageLinksAreFollowedOnlyOnTheAccountHost) {
  const std::string port = std::to_string(sim().port());
  struct Case {
    const char* name;
    std::string link;
    bool followed;
  };
  // A link is followed when scheme, host and port equal the account's, with the host compared
  // without regard to case. In the user-information case the part before "@" looks like the
  // account host, but the real host follows it. In the suffix case the link starts with the
  // account's full address as text, so comparing beginnings would let it through. Without a port
  // the link means 443, which is a different origin from the simulator's.
  const std::vector<Case> cases = {
      {"relative path", "/api/v2/reports/unit_directory.json?page=2", true},
      {"path without slash", "api/v2/reports/unit_directory.json?page=2", true},
      {"absolute, same origin", "https://acme.localhost:" + port + "/api/v2/reports/unit_directory.json?page=2",
       true},
      {"absolute, host in capitals",
       "https://ACME.localhost:" + port + "/api/v2/reports/unit_directory.json?page=2", true},
      {"another host", "https://evil.localhost:" + port + "/api/v2/reports/unit_directory.json", false},
      {"scheme-relative to another host", "//evil.localhost:" + port + "/steal", false},
      {"plain http", "http://acme.localhost:" + port + "/api/v2/reports/unit_directory.json", false},
      {"another port", "https://acme.localhost:1/api/v2/reports/unit_directory.json", false},
      {"default port", "https://acme.localhost/api/v2/reports/unit_directory.json", false},
      {"user information", "https://acme.localhost:" + port + "@evil.localhost:" + port + "/x", false},
      {"host suffix trick", "https://acme.localhost:" + port + ".evil.localhost/x", false},
      {"other scheme", "ftp://acme.localhost:" + port + "/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    sim::Fault f;
    f.next_page_url = c.link;
    // The link is sent once, so the page it leads to is an ordinary one and the followed report
    // can end.
    f.times = 1;
    sim().set_fault("unit_directory.json", f);
    if (c.followed) {
      ReportFrame frame = fetch_unit_directory(creds());
      const auto seen = log();
      ASSERT_GE(seen.size(), 2u);
      // The second request must go to the account host with its credentials; the first has already
      // shown nothing about the link.
      EXPECT_EQ(seen[1].host, host());
      EXPECT_EQ(seen[1].path, "/api/v2/reports/unit_directory.json");
      EXPECT_TRUE(seen[1].authorized);
    } else {
      try {
        fetch_unit_directory(creds());
        ADD_FAILURE() << "the link was followed";
      } catch (const UnsafeRequestError& e) {
        EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
        EXPECT_EQ(std::string(e.what()).find(creds().client_secret), std::string::npos);
      } catch (const DecodeError&) {
        // a link that does not parse as a URL is refused too
      }
      EXPECT_EQ(log().size(), 1u) << "nothing may be sent after a refused link";
    }
  }
}

TEST_F(ReportsTest, RedirectsNeverTakeCredentialsAway) {
  const std::string port = std::to_string(sim().port());
  {
    // Not followed at all: the report's filters stay on the account host,
    // and the other host's answer is never taken for AppFolio's.
    SCOPED_TRACE("redirect to another host");
    sim::Fault f;
    // The host differs while the port is the simulator's own, so a followed redirect would reach a
    // live server and appear in the log as a second request.
    f.redirect_to = "https://evil.localhost:" + port + "/collect";
    sim().set_fault("rent_roll.json", f);
    try {
      fetch_rent_roll(creds());
      ADD_FAILURE() << "the redirect was followed";
    } catch (const UnsafeRequestError& e) {
      EXPECT_NE(std::string(e.what()).find("AppFolio redirected the request elsewhere"), std::string::npos)
          << e.what();
    }
    // The one entry is the request that was redirected.
    ASSERT_EQ(log().size(), 1u);
    // The sign-in's own request is held to the same rule.
    sim().clear_requests();
    // This call returns error statuses such as 401 to its caller, yet a redirect has to throw here
    // too. Returned as a plain response, it would leave the decision to each caller.
    EXPECT_THROW(_post_report_request(creds(), "rent_roll.json", Json::object(), 30), UnsafeRequestError);
    EXPECT_EQ(log().size(), 1u);
  }
  {
    SCOPED_TRACE("redirect to http");
    sim().clear_requests();
    sim::Fault f;
    // Same host, but without TLS: following it would send the credentials and filters in the
    // clear.
    f.redirect_to = "http://acme.localhost:" + port + "/api/v2/reports/rent_roll.json";
    sim().set_fault("rent_roll.json", f);
    EXPECT_THROW(fetch_rent_roll(creds()), UnsafeRequestError);
    EXPECT_EQ(log().size(), 1u);
  }
}

// The name becomes part of the host that receives the credentials, so a dot, slash, colon, "@",
// "#" or "?" in it could turn the request to another server. The check must come before the first
// request, which the empty log at the end confirms.
TEST_F(ReportsTest, InvalidSubdomainsAreRefusedBeforeAnythingIsSent) {
  const std::vector<std::string> bad = {
      "",     "   ",   "acme.evil.localhost", "acme/x", "acme:1", "ac me", "-acme", "acme-",
      "acm_e", "acme@evil", "évil", std::string(64, 'a'), "acme#", "acme?x=1"};
  for (const auto& db : bad) {
    SCOPED_TRACE("'" + db + "'");
    try {
      fetch_rent_roll(creds(db));
      ADD_FAILURE() << "accepted";
    } catch (const UnsafeRequestError& e) {
      // The text is fixed and does not repeat what was typed.
      EXPECT_STREQ(e.what(), "Invalid AppFolio subdomain.");
    }
    // The same names are refused by the check used for input, which reports the problem in its
    // result instead of throwing. No subdomain is returned, so a caller has nothing to go on with.
    auto check = validate_appfolio_subdomain(db);
    EXPECT_FALSE(check.ok);
    EXPECT_FALSE(check.subdomain.has_value());
  }
  EXPECT_TRUE(log().empty());
  // One label of 63 characters is fine.
  EXPECT_EQ(account_host(std::string(63, 'a')), "https://" + std::string(63, 'a') + "." + sim().service_domain());
}

// Input may be a bare name or a pasted address. It is brought down to the name, then one request
// without credentials shows whether the account host answers.
TEST_F(ReportsTest, ValidateSubdomainProbesTheNormalisedAccountHost) {
  const std::string domain = sim().service_domain();
  struct Case {
    std::string input;
    std::optional<sim::Fault> fault;
    bool ok;
    std::optional<std::string> message;
    std::optional<std::string> subdomain;
    bool probed;
  };
  sim::Fault not_found;
  not_found.status = 404;
  sim::Fault server;
  server.status = 503;
  const std::vector<Case> cases = {
      {"acme", std::nullopt, true, std::nullopt, "acme", true},
      {"  HTTPS://ACME." + domain + "/  ", std::nullopt, true, std::nullopt, "acme", true},
      {"http://Acme." + domain, std::nullopt, true, std::nullopt, "acme", true},
      {"", std::nullopt, false, "Missing AppFolio subdomain.", std::nullopt, false},
      {"https://" + domain, std::nullopt, false, "Missing AppFolio subdomain.", std::nullopt, false},
      {"https://." + domain, std::nullopt, false, "Missing AppFolio subdomain.", std::nullopt, false},
      {"acme.other.example", std::nullopt, false, "Invalid AppFolio subdomain.", std::nullopt, false},
      {"acme", not_found, false, "Subdomain returned HTTPS 404.", "acme", true},
      {"acme", server, false, "Subdomain returned HTTPS 503.", "acme", true},
      {"unknown", std::nullopt, false, "Subdomain returned HTTPS 404.", "unknown", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.input + "'");
    sim().clear_faults();
    sim().clear_requests();
    // The name includes the method, so the fault meets the probe and not the report requests.
    if (c.fault) sim().set_fault("HEAD /", *c.fault);
    const SubdomainCheck r = validate_appfolio_subdomain(c.input);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    // The normalised name comes back even when the probe failed; it is absent only where the input
    // itself was refused.
    EXPECT_EQ(r.subdomain, c.subdomain);
    const auto seen = log();
    ASSERT_EQ(seen.size(), c.probed ? 1u : 0u);
    if (c.probed) {
      EXPECT_EQ(seen[0].method, "HEAD");
      EXPECT_EQ(seen[0].path, "/");
      // Reading the optional is fine here because the cases marked as probed have a subdomain.
      EXPECT_EQ(seen[0].host, *c.subdomain + "." + domain);
      // The probe goes to a host that has not been confirmed yet, so it must carry no credentials.
      // A null pointer means that the header was not sent.
      EXPECT_EQ(header_value(seen[0], "Authorization"), nullptr);
    }
  }
}

TEST_F(ReportsTest, ValidateSubdomainReportsUnreachableHostsWithoutThrowing) {
  Tunables t = test_tunables();
  // Names under .invalid are reserved and do not resolve, so the probe fails without depending on
  // a real server.
  t.settings.appfolio_domain = "corvane-test.invalid";
  use_tunables(t);
  const SubdomainCheck r = validate_appfolio_subdomain("acme");
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.message.has_value());
  // rfind with position 0 tests the beginning of the text only. What follows the prefix comes from
  // the transport and is not pinned.
  EXPECT_EQ(r.message->rfind("Unable to reach AppFolio: ", 0), 0u) << *r.message;
  EXPECT_TRUE(looks_like_connection_issue(*r.message));
  // An unreachable host says nothing against the name, so the name is kept.
  EXPECT_EQ(r.subdomain, "acme");
}

// ---------------------------------------------------------------- CA variables

TEST(CaBundleRepair, BrokenVariablesPointAtTheShippedBundle) {
  namespace fs = std::filesystem;
  // The process id in the folder's name keeps test runs at the same time from deleting each
  // other's files.
  const fs::path dir = fs::temp_directory_path() / ("corvane-ca-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string shipped = (dir / "shipped.pem").string();
  const std::string present = (dir / "present.pem").string();
  // Not created, so it stands for a variable that names a file which has since been removed.
  const std::string gone = (dir / "deleted.pem").string();
  // The temporary stream is closed at the end of the statement, so the file is on disk before a
  // case looks for it. The repair is tested for presence, so the content need not be a
  // certificate.
  std::ofstream(shipped) << "shipped";
  std::ofstream(present) << "present";

  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string shipped_path;
    // Without a value the variable is unset, which is not the same as set to an empty text; the
    // cases treat the two apart.
    Env requests, curl, ssl;                       // before
    Env want_requests, want_curl, want_ssl;        // after
  };
  // A variable that names no existing file is pointed at the shipped bundle, and a folder counts
  // as no file. When a repair is made and SSL_CERT_FILE is unset, it is set as well, so a deleted
  // curl bundle changes two variables. With nothing to repair, unset variables stay unset. If the
  // shipped bundle itself is missing, the broken value is left as it was.
  const std::vector<Case> cases = {
      {"deleted requests bundle, no SSL_CERT_FILE", shipped, gone, std::nullopt, std::nullopt, shipped, std::nullopt,
       shipped},
      {"nothing set", shipped, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"all fine", shipped, present, present, present, present, present, present},
      {"deleted curl bundle", shipped, std::nullopt, gone, std::nullopt, std::nullopt, shipped, shipped},
      {"deleted SSL_CERT_FILE only", shipped, present, std::nullopt, gone, present, std::nullopt, shipped},
      {"SSL_CERT_FILE set and fine stays", shipped, gone, gone, present, shipped, shipped, present},
      {"empty values are left alone", shipped, std::string(), std::string(), std::nullopt, std::string(),
       std::string(), std::nullopt},
      {"a folder is not a bundle", shipped, dir.string(), std::nullopt, std::nullopt, shipped, std::nullopt, shipped},
      {"no shipped bundle: no change", (dir / "missing.pem").string(), gone, std::nullopt, std::nullopt, gone,
       std::nullopt, std::nullopt},
  };
  auto env = [](const char* n) -> Env {
    const char* v = std::getenv(n);
    // Keeps "unset" and "empty" apart, since getenv gives a null pointer for the first and an
    // empty text for the second.
    return v ? Env(v) : std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These objects set the variables for one round and put back the earlier values when it ends,
    // including whatever the repair changed. They have to exist before the repair is called.
    ScopedEnv a("REQUESTS_CA_BUNDLE", c.requests);
    ScopedEnv b("CURL_CA_BUNDLE", c.curl);
    ScopedEnv s("SSL_CERT_FILE", c.ssl);
    Tunables t;
    t.settings.shipped_ca_bundle = c.shipped_path;
    ScopedTunables scoped(t);
    _ensure_requests_cert_bundle();
    EXPECT_EQ(env("REQUESTS_CA_BUNDLE"), c.want_requests);
    EXPECT_EQ(env("CURL_CA_BUNDLE"), c.want_curl);
    EXPECT_EQ(env("SSL_CERT_FILE"), c.want_ssl);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane
