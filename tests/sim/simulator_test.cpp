// The simulator over real TLS: certificates, host routing, Basic auth,
// paging by next_page_url, fault injection, the backend queue and the
// signed update manifest.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator.hpp"
#include "support/sim_session.hpp"

namespace corvane::sim {
namespace {

using nlohmann::json;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-cased names
};

struct Call {
  std::string method = "POST";
  std::string url;
  std::optional<std::string> body;  // absent: no body at all
  bool auth = true;
  std::string user = "sim-client-id";
  std::string password = "sim-client-secret";
  std::vector<std::string> headers = {"Accept: application/json", "Content-Type: application/json"};
  long low_speed_seconds = 30;  // the read time-out: below low_speed_limit bytes/s this long
  long low_speed_limit = 1;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// One request with libcurl, trusting only the simulator's CA.
Reply send(const Simulator& sim, const Call& call) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, sim.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, call.low_speed_limit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, call.low_speed_seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (call.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (call.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
  }
  if (call.auth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, call.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, call.password.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

SimOptions small_options() {
  SimOptions o;
  o.today = "2026-12-15";
  o.seed = 7;
  o.properties = 4;
  o.subdomains = {"acme", "beta"};
  return o;
}

class SimulatorTest : public ::testing::Test {
 protected:
  explicit SimulatorTest(SimOptions o = small_options()) : sim_(std::move(o)) {}
  void SetUp() override { sim_.start(); }

  std::string report_url(const std::string& endpoint) const {
    return sim_.account_url() + "/api/v2/reports/" + endpoint;
  }
  Reply post_report(const std::string& endpoint, const std::string& body) {
    Call c;
    c.url = report_url(endpoint);
    c.body = body;
    return send(sim_, c);
  }
  // rent_roll.json asked once under `fault`, which that request uses up,
  // read with a time-out that fires once fewer than 1000 bytes a second
  // arrive for a second (a stalled or trickling body).
  Reply post_rent_roll_under(Fault fault) {
    fault.times = 1;
    sim_.set_fault("rent_roll.json", fault);
    Call call;
    call.url = report_url("rent_roll.json");
    call.body = "{}";
    call.low_speed_seconds = 1;
    call.low_speed_limit = 1000;
    return send(sim_, call);
  }

  Simulator sim_;
};

TEST_F(SimulatorTest, HeadOnAccountHostsOverTls) {
  struct Case {
    std::string host;
    long status;
  };
  const std::vector<Case> cases = {
      {"acme.localhost", 200},
      {"beta.localhost", 200},
      {"nobody.localhost", 404},  // unknown subdomain: TLS works, every path 404
  };
  for (const auto& c : cases) {
    Call call;
    call.method = "HEAD";
    call.auth = false;
    call.url = "https://" + c.host + ":" + std::to_string(sim_.port()) + "/";
    const Reply r = send(sim_, call);
    EXPECT_EQ(r.code, CURLE_OK) << c.host << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status) << c.host;
  }
  // Reports on an unknown subdomain are 404 as well, even with valid auth.
  Call call;
  call.url = "https://nobody.localhost:" + std::to_string(sim_.port()) + "/api/v2/reports/occupancy_summary.json";
  call.body = "{}";
  EXPECT_EQ(send(sim_, call).status, 404);
}

TEST_F(SimulatorTest, BasicAuthIsCheckedAndNeverLogged) {
  struct Case {
    const char* name;
    bool auth;
    const char* user;
    const char* password;
    long status;
  };
  const Case cases[] = {
      {"no credentials", false, "", "", 401},
      {"wrong secret", true, "sim-client-id", "not-the-secret", 401},
      {"wrong id", true, "someone-else", "sim-client-secret", 401},
      {"valid", true, "sim-client-id", "sim-client-secret", 200},
  };
  for (const auto& c : cases) {
    sim_.clear_requests();
    Call call;
    call.url = report_url("occupancy_summary.json");
    call.body = R"({"as_of_to":"2026-12-01"})";
    call.auth = c.auth;
    call.user = c.user;
    call.password = c.password;
    const Reply r = send(sim_, call);
    EXPECT_EQ(r.status, c.status) << c.name;
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.name << ": " << r.body;
    if (c.status == 401) {
      EXPECT_TRUE(body.contains("error")) << c.name;
    }

    const auto log = sim_.requests();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].authorized, c.status == 200) << c.name;
    EXPECT_EQ(log[0].body, R"({"as_of_to":"2026-12-01"})");
    for (const auto& [name, value] : log[0].headers) {
      EXPECT_EQ(value.find("c2ltLWNsaWVudC1pZDpzaW0tY2xpZW50LXNlY3JldA"), std::string::npos) << name;
      EXPECT_EQ(value.find("not-the-secret"), std::string::npos) << name;
    }
  }
}

TEST_F(SimulatorTest, OccupancyFollowsTheLeaseHistory) {
  for (const std::string date : {"2022-03-31", "2024-07-14", "2026-12-15"}) {
    const Reply r = post_report("occupancy_summary.json", json{{"as_of_to", date}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json rows = json::parse(r.body).at("results");
    ASSERT_EQ(rows.size(), 4u);
    int units = 0, occupied = 0;
    for (const auto& row : rows) {
      units += row.at("number_of_units").get<int>();
      occupied += row.at("occupied").get<int>();
      EXPECT_LE(row.at("occupied").get<int>(), row.at("number_of_units").get<int>());
    }
    EXPECT_EQ(units, sim_.unit_count());
    EXPECT_EQ(occupied, sim_.occupied_units(date)) << date;
  }
}

TEST_F(SimulatorTest, PayloadsAreValidated) {
  struct Case {
    const char* endpoint;
    const char* body;
  };
  const Case cases[] = {
      {"occupancy_summary.json", "{not json"},
      {"occupancy_summary.json", "[1,2]"},
      {"occupancy_summary.json", R"({"as_of_to":"12/01/2026"})"},
      {"general_ledger.json", R"({"posted_on_from":"2026-13-01"})"},
      {"general_ledger.json", R"({"properties":{"properties_ids":["12; DROP"]}})"},
      {"delinquency.json", R"({"delinquency_note_range":"someday"})"},
  };
  for (const auto& c : cases) {
    const Reply r = post_report(c.endpoint, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    const json body = json::parse(r.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("message")) << r.body;
  }
}

TEST_F(SimulatorTest, OnlyTheFirstFallbackNameAnswersUnlessSwitched) {
  const auto names = Simulator::report_endpoint_names();
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(post_report("twelve_month_cash_flow.json", "{}").status, 200);
  EXPECT_EQ(post_report("lease_expirations_detail.json", "{}").status, 200);
  for (const char* off : {"cash_flow_12_month.json", "cash_flow.json", "lease_expiration_detail.json"}) {
    const Reply r = post_report(off, "{}");
    EXPECT_EQ(r.status, 404) << off;
    EXPECT_TRUE(r.body.empty()) << off;
  }
  sim_.set_endpoint_enabled("twelve_month_cash_flow.json", false);
  sim_.set_endpoint_enabled("cash_flow.json", true);
  EXPECT_EQ(post_report("twelve_month_cash_flow.json", "{}").status, 404);
  EXPECT_EQ(post_report("cash_flow.json", "{}").status, 200);
}

// ---- Paging ------------------------------------------------------------------

class PagingTest : public SimulatorTest {
 protected:
  static SimOptions options() {
    SimOptions o = small_options();
    o.page_size = 40;
    o.ledger_rows = 3000;
    return o;
  }
  PagingTest() : SimulatorTest(options()) {}

  // Follows next_page_url the way the client does: the first page with the
  // payload, later pages with no body (ledger) or the payload again.
  std::vector<json> fetch_all(const std::string& endpoint, const std::string& payload, bool later_with_body,
                              int* pages) {
    std::vector<json> rows;
    std::string url = report_url(endpoint);
    *pages = 0;
    while (!url.empty()) {
      Call c;
      c.url = url;
      if (*pages == 0 || later_with_body) c.body = payload;
      const Reply r = send(sim_, c);
      EXPECT_EQ(r.status, 200) << r.body;
      if (r.status != 200) break;
      ++*pages;
      const json page = json::parse(r.body);
      for (const auto& row : page.at("results")) rows.push_back(row);
      const json next = page.value("next_page_url", json());
      url = next.is_string() && !next.get<std::string>().empty() ? sim_.account_url() + next.get<std::string>() : "";
      if (*pages > 500) break;
    }
    return rows;
  }
};

TEST_F(PagingTest, LedgerPagesArePostedWithoutBodyAndAddUpToTheWholeReport) {
  const std::string payload = json{{"property_visibility", "active"},
                                   {"property_corporate_entity_combination", "corporate_entities_only"},
                                   {"posted_on_from", "2025-01-01"},
                                   {"posted_on_to", "2026-12-15"}}
                                  .dump();
  sim_.clear_requests();
  int pages = 0;
  const auto rows = fetch_all("general_ledger.json", payload, false, &pages);
  const json whole = json::parse(sim_.report_json("general_ledger.json", payload)).at("results");
  ASSERT_GT(pages, 2);
  ASSERT_EQ(rows.size(), whole.size());
  std::set<long long> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], whole[i]);
    EXPECT_EQ(rows[i].at("property_id").get<int>(), 1) << "corporate rows only";
    EXPECT_GE(rows[i].at("posted_on").get<std::string>(), "2025-01-01");
    ids.insert(rows[i].at("txn_id").get<long long>());
  }
  EXPECT_EQ(ids.size(), rows.size()) << "no row twice";

  const auto log = sim_.requests();
  ASSERT_EQ(static_cast<int>(log.size()), pages);
  EXPECT_EQ(log[0].body, payload);
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_TRUE(log[i].body.empty());
    EXPECT_NE(log[i].target.find("page=" + std::to_string(i + 1)), std::string::npos) << log[i].target;
  }
}

TEST_F(PagingTest, DirectoriesPageWithThePayloadEachTime) {
  int pages = 0;
  const std::string payload = R"({"properties":{"properties_ids":[],"property_groups_ids":[],"portfolios_ids":[],"owners_ids":[]},"unit_visibility":"active"})";
  const auto rows = fetch_all("unit_directory.json", payload, true, &pages);
  EXPECT_EQ(static_cast<int>(rows.size()), sim_.unit_count());
  EXPECT_EQ(pages, (sim_.unit_count() + 39) / 40);
}

TEST_F(PagingTest, TamperedCursorIsRejected) {
  const Reply first = post_report("general_ledger.json", "{}");
  const std::string next = json::parse(first.body).at("next_page_url");
  Call c;
  c.url = sim_.account_url() + next.substr(0, next.size() - 1) + (next.back() == '0' ? "1" : "0");
  EXPECT_EQ(send(sim_, c).status, 400);
}

// ---- Reply shapes ------------------------------------------------------------------

// Every page of a report as it came, following links (relative or absolute)
// with the payload each time.
std::vector<json> raw_pages(const Simulator& sim, const std::string& endpoint, const std::string& payload) {
  std::vector<json> pages;
  std::string url = sim.account_url() + "/api/v2/reports/" + endpoint;
  while (!url.empty() && pages.size() < 200) {
    Call c;
    c.url = url;
    c.body = payload;
    const Reply r = send(sim, c);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) break;
    pages.push_back(json::parse(r.body));
    const json& page = pages.back();
    url.clear();
    if (page.is_object() && page.contains("next_page_url") && page["next_page_url"].is_string()) {
      const std::string next = page["next_page_url"];
      if (!next.empty()) url = next.rfind("https://", 0) == 0 ? next : sim.account_url() + next;
    }
  }
  return pages;
}

json rows_of(const std::vector<json>& pages) {
  json rows = json::array();
  for (const auto& page : pages) {
    for (const auto& row : page.is_array() ? page : page.at("results")) rows.push_back(row);
  }
  return rows;
}

class ReplyShapeTest : public SimulatorTest {
 protected:
  static SimOptions options() {
    SimOptions o = small_options();
    o.page_size = 10;
    return o;
  }
  ReplyShapeTest() : SimulatorTest(options()) {}
};

TEST_F(ReplyShapeTest, ShapesAreWrittenAsAsked) {
  const std::string units = R"({"unit_visibility":"active"})";
  const int unit_pages = (sim_.unit_count() + 9) / 10;
  ASSERT_GE(unit_pages, 2);
  const json plain_units = rows_of(raw_pages(sim_, "unit_directory.json", units));
  ASSERT_EQ(static_cast<int>(plain_units.size()), sim_.unit_count());

  struct EnvelopeCase {
    const char* shape;
    int pages;                    // requests the report takes
    const char* last_page;        // "null", "absent", "empty" or "array"
    bool absolute = false;
  };
  const std::vector<EnvelopeCase> envelopes = {
      {"plain", unit_pages, "null"},
      {"results-without-link", unit_pages, "absent"},
      {"results-empty-link", unit_pages, "empty"},
      {"bare-last-page", unit_pages, "array"},
      {"bare-array", 1, "array"},
      {"absolute-links", unit_pages, "null", true},
  };
  for (const auto& c : envelopes) {
    SCOPED_TRACE(c.shape);
    sim_.set_reply_shape("unit_directory.json", parse_reply_shape(c.shape));
    const auto pages = raw_pages(sim_, "unit_directory.json", units);
    ASSERT_EQ(static_cast<int>(pages.size()), c.pages);
    EXPECT_EQ(rows_of(pages), plain_units);
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
      const std::string link = pages[i].at("next_page_url");
      EXPECT_EQ(link.rfind("https://acme.localhost:", 0) == 0, c.absolute) << link;
      EXPECT_EQ(link.rfind("/api/v2/reports/unit_directory.json?", 0) == 0, !c.absolute) << link;
    }
    const json& last = pages.back();
    const std::string expected = c.last_page;
    if (expected == "array") {
      EXPECT_TRUE(last.is_array());
    } else if (expected == "absent") {
      EXPECT_TRUE(last.is_object() && !last.contains("next_page_url"));
    } else {
      EXPECT_EQ(last.at("next_page_url"), expected == "null" ? json() : json(""));
    }
  }
  sim_.clear_reply_shapes();

  // The occupancy summary column-wise: one array per column.
  sim_.set_reply_shape("occupancy_summary.json", parse_reply_shape("columns"));
  const json columns = raw_pages(sim_, "occupancy_summary.json", "{}").at(0);
  ASSERT_TRUE(columns.is_object());
  EXPECT_FALSE(columns.contains("results"));
  EXPECT_EQ(columns.at("property_id"), json({101, 103, 105, 107}));
  EXPECT_EQ(columns.at("number_of_units").size(), 4u);
  EXPECT_THROW(sim_.set_reply_shape("rent_roll.json", parse_reply_shape("columns")), std::invalid_argument);
  // A name that is no report has no shape, whatever the shape.
  EXPECT_THROW(sim_.set_reply_shape("rent_rolls.json", ReplyShape{}), std::invalid_argument);
  EXPECT_THROW(sim_.reply_shape("rent_rolls.json"), std::invalid_argument);

  // Value forms, seen on one row of a report.
  struct ValueCase {
    const char* endpoint;
    const char* shape;
    std::function<void(const json& row)> check;
  };
  const auto money_matches = [](const json& v, const char* pattern) {
    const std::string text = v.get<std::string>();
    return text.find_first_not_of(pattern) == std::string::npos;
  };
  const std::vector<ValueCase> values = {
      {"occupancy_summary.json", "numbers-text",
       [](const json& row) {
         EXPECT_EQ(row.at("property_id"), "101");
         EXPECT_TRUE(row.at("number_of_units").is_string());
         EXPECT_TRUE(row.at("percent_occupied").is_number());
       }},
      {"occupancy_summary.json", "counts-decimal",
       [](const json& row) {
         EXPECT_EQ(row.at("property_id"), "101");
         const std::string units = row.at("number_of_units");
         EXPECT_EQ(units.substr(units.size() - 2), ".0");
       }},
      {"rent_roll.json", "money-dollar",
       [&](const json& row) {
         EXPECT_EQ(row.at("market_rent").get<std::string>().front(), '$');
         EXPECT_TRUE(money_matches(row.at("market_rent"), "$0123456789,."));
       }},
      {"rent_roll.json", "money-ungrouped",
       [&](const json& row) { EXPECT_TRUE(money_matches(row.at("market_rent"), "0123456789.")); }},
      {"general_ledger.json", "plain",
       [](const json& row) { EXPECT_EQ(row.at("posted_on").get<std::string>().size(), 10u); }},
      {"general_ledger.json", "dates-month-name",
       [](const json& row) {
         // "Jan 31, 2026": a month abbreviation, the day, a comma and the year.
         const std::string d = row.at("posted_on");
         ASSERT_GE(d.size(), 11u);
         EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(d.substr(0, 3)), std::string::npos) << d;
         EXPECT_EQ(d.substr(d.size() - 6, 2), ", ") << d;
         EXPECT_TRUE(row.contains("txn_id"));
       }},
      {"general_ledger.json", "dates-omitted",
       [](const json& row) {
         EXPECT_FALSE(row.contains("posted_on"));
         EXPECT_TRUE(row.contains("txn_id"));
       }},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.shape);
    sim_.set_reply_shape(c.endpoint, parse_reply_shape(c.shape));
    c.check(rows_of(raw_pages(sim_, c.endpoint, "{}")).at(0));
  }

  // Negative money in each form (the cash flow's expense lines).
  const std::vector<std::pair<const char*, const char*>> negatives = {
      {"plain", "("}, {"money-dollar", "-$"}, {"money-dollar-parens", "($"}, {"money-ungrouped", "-"}};
  for (const auto& [form, prefix] : negatives) {
    SCOPED_TRACE(form);
    sim_.set_reply_shape("twelve_month_cash_flow.json", parse_reply_shape(form));
    const json rows = rows_of(raw_pages(sim_, "twelve_month_cash_flow.json", "{}"));
    bool seen = false;
    for (const auto& row : rows) {
      const std::string total = row.at("total");
      seen = seen || total.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(seen);
  }

  // Month entries of the expiration summary, one form for every row.
  const std::vector<std::pair<const char*, std::vector<std::string>>> months = {
      {"months-id-value", {"id", "value"}},        {"months-month-count", {"month", "count"}},
      {"months-key-label-units", {"key", "label", "units"}}, {"months-name-total", {"name", "total"}},
      {"months-label-val", {"label", "val"}},      {"months-null-value-count", {"month", "value", "count"}},
  };
  for (const auto& [form, keys] : months) {
    SCOPED_TRACE(form);
    sim_.set_reply_shape("lease_expiration_summary.json", parse_reply_shape(form));
    for (const auto& row : rows_of(raw_pages(sim_, "lease_expiration_summary.json", "{}"))) {
      for (const auto& entry : row.at("months")) {
        std::vector<std::string> seen;
        for (const auto& [key, value] : entry.items()) seen.push_back(key);
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> want = keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want);
        if (std::string(form) == "months-null-value-count") {
          EXPECT_TRUE(entry.at("value").is_null());
        }
      }
    }
  }
  sim_.clear_reply_shapes();
}

TEST(ReplyShapeNames, EveryFormReadsBackFromItsName) {
  using S = ReplyShape;
  std::vector<ReplyShape> shapes;
  for (int e = 0; e <= static_cast<int>(S::Envelope::Columns); ++e) shapes.push_back({.envelope = static_cast<S::Envelope>(e)});
  for (int n = 0; n <= static_cast<int>(S::Numbers::DecimalCounts); ++n) shapes.push_back({.numbers = static_cast<S::Numbers>(n)});
  for (int m = 0; m <= static_cast<int>(S::Money::Ungrouped); ++m) shapes.push_back({.money = static_cast<S::Money>(m)});
  for (int l = 0; l <= static_cast<int>(S::LeaseMonths::AllForms); ++l) {
    shapes.push_back({.lease_months = static_cast<S::LeaseMonths>(l)});
  }
  for (int d = 0; d <= static_cast<int>(S::Dates::Omitted); ++d) shapes.push_back({.dates = static_cast<S::Dates>(d)});
  shapes.push_back({S::Envelope::BareLastPage, true, S::Numbers::Text, S::Money::Dollar, S::LeaseMonths::LabelVal,
                    S::Dates::MonthName});
  for (const auto& s : shapes) EXPECT_EQ(parse_reply_shape(to_string(s)), s) << to_string(s);
  EXPECT_EQ(to_string(ReplyShape{}), "plain");
  EXPECT_THROW(parse_reply_shape("bare-array,sideways"), std::invalid_argument);
}

TEST(ReplyShapeSeed, ZeroIsPlainAndASeedDrawsTheSameShapesEveryTime) {
  SimOptions o = small_options();
  const Simulator plain(o);
  for (const auto& name : Simulator::report_endpoint_names()) EXPECT_EQ(plain.reply_shape(name), ReplyShape{}) << name;

  std::set<std::string> envelopes_seen, occupancy_envelopes;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    o.shape_seed = seed;
    const Simulator a(o), b(o);
    for (const auto& name : Simulator::report_endpoint_names()) {
      const ReplyShape s = a.reply_shape(name);
      EXPECT_EQ(s, b.reply_shape(name));
      if (name == "occupancy_summary.json") {
        occupancy_envelopes.insert(to_string(ReplyShape{.envelope = s.envelope}));
      } else {
        EXPECT_NE(s.envelope, ReplyShape::Envelope::Columns) << name;
        envelopes_seen.insert(to_string(ReplyShape{.envelope = s.envelope}));
      }
    }
    // Fallback names answer in their report's shape.
    EXPECT_EQ(a.reply_shape("cash_flow.json"), a.reply_shape("twelve_month_cash_flow.json"));
    EXPECT_EQ(a.reply_shape("lease_expiration_detail.json"), a.reply_shape("lease_expirations_detail.json"));
  }
  EXPECT_EQ(envelopes_seen.size(), 5u);
  EXPECT_EQ(occupancy_envelopes.size(), 6u);

  // An explicit shape wins over the seed.
  o.shape_seed = 3;
  o.reply_shapes["rent_roll.json"] = parse_reply_shape("money-dollar");
  EXPECT_EQ(Simulator(o).reply_shape("rent_roll.json"), parse_reply_shape("money-dollar"));
  o.reply_shapes["rent_roll.json"] = parse_reply_shape("columns");
  EXPECT_THROW(Simulator{o}, std::invalid_argument);
}

// ---- Faults ---------------------------------------------------------------------

TEST_F(SimulatorTest, FaultsApplyForTheirCountThenStop) {
  Fault f;
  f.status = 503;
  f.body = R"({"error":"Service Unavailable"})";
  f.times = 2;
  sim_.set_fault("occupancy_summary.json", f);
  EXPECT_EQ(post_report("occupancy_summary.json", "{}").status, 503);
  EXPECT_EQ(post_report("occupancy_summary.json", "{}").status, 503);
  EXPECT_EQ(post_report("occupancy_summary.json", "{}").status, 200);
}

TEST_F(SimulatorTest, BrokenAnswers) {
  struct Case {
    const char* name;
    Fault fault;
    CURLcode code;  // transport outcome
    long status;
    bool json_ok;
  };
  Fault drop;
  drop.drop_connection = true;
  Fault stall;
  stall.stall_body = true;
  Fault malformed;
  malformed.malformed_json = true;
  Fault truncated;
  truncated.truncated_json = true;
  const std::vector<Case> cases = {
      {"dropped connection", drop, CURLE_RECV_ERROR, 0, false},
      {"stalled body", stall, CURLE_OPERATION_TIMEDOUT, 200, false},
      {"malformed JSON", malformed, CURLE_OK, 200, false},
      {"truncated JSON", truncated, CURLE_OK, 200, false},
  };
  for (const auto& c : cases) {
    const Reply r = post_rent_roll_under(c.fault);
    if (c.code == CURLE_RECV_ERROR) {
      EXPECT_NE(r.code, CURLE_OK) << c.name;  // no answer at all
      EXPECT_EQ(r.status, 0) << c.name;
    } else {
      EXPECT_EQ(r.code, c.code) << c.name << ": " << curl_easy_strerror(r.code);
      EXPECT_EQ(r.status, c.status) << c.name;
    }
    EXPECT_EQ(json::parse(r.body, nullptr, false).is_discarded(), !c.json_ok) << c.name;
    // The fault was used up: the next request is healthy.
    EXPECT_EQ(post_report("rent_roll.json", "{}").status, 200) << c.name;
  }
}

// Answers no client can read whole or safely: nested without end, growing
// past any limit, never ending.
TEST_F(SimulatorTest, NestedPaddedAndTricklingAnswers) {
  // Consecutive '[' that open the value of `member` (the last one: the
  // nested members come after the answer's own).
  auto depth_of = [](const std::string& body, const std::string& member) {
    const std::size_t at = body.rfind("\"" + member + "\":");
    if (at == std::string::npos) return std::size_t{0};
    const std::size_t from = at + member.size() + 3;
    const std::size_t end = body.find_first_not_of('[', from);
    return (end == std::string::npos ? body.size() : end) - from;
  };
  Fault nested;
  nested.nest_depth = 200000;
  Fault nested_members = nested;
  nested_members.nest_members = {"queue_id", "status"};
  Fault nested_status = nested;
  nested_status.status = 401;
  nested_status.body = R"({"message":"Invalid API client ID or secret.","results":[]})";
  Fault padded;
  padded.padded_bytes = 3u << 20;
  Fault unannounced = padded;
  unannounced.padded_unannounced = true;
  Fault trickle;
  trickle.trickle_seconds = 0.02;
  struct Case {
    const char* name;
    Fault fault;
    long status;
    std::vector<std::string> deep;       // members nested 200000 deep
    std::optional<std::string> content_length;  // "" when none is announced; absent: not checked
    std::size_t size;                    // body bytes that arrive (0: not checked)
    CURLcode code = CURLE_OK;
  };
  const std::vector<Case> cases = {
      {"nested results", nested, 200, {"results"}, std::nullopt, 0},
      {"nested members of another name", nested_members, 200, {"queue_id", "status"}, std::nullopt, 0},
      {"a fault's own answer nested", nested_status, 401, {"results"}, std::nullopt, 0},
      {"padded", padded, 200, {}, std::to_string(3u << 20), 3u << 20},
      {"padded without a length", unannounced, 200, {}, "", 3u << 20},
      {"trickling for ever", trickle, 200, {}, std::string(), 0, CURLE_OPERATION_TIMEDOUT},
  };
  for (const auto& c : cases) {
    const Reply r = post_rent_roll_under(c.fault);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status) << c.name;
    for (const auto& m : c.deep) EXPECT_EQ(depth_of(r.body, m), 200000u) << c.name << ": " << m;
    if (!c.deep.empty()) {
      // Everything else of the answer is kept.
      const std::string head = r.body.substr(0, 200);
      EXPECT_EQ(head.front(), '{') << c.name;
      if (c.status == 401) {
        EXPECT_EQ(head.rfind(R"({"message":"Invalid API client ID or secret.")", 0), 0u) << head;
      } else if (c.deep[0] == "results") {
        EXPECT_NE(r.body.find("\"next_page_url\""), std::string::npos);
      }
    }
    const auto length = r.headers.find("content-length");
    if (c.content_length) {
      EXPECT_EQ(length == r.headers.end() ? std::string() : length->second, *c.content_length) << c.name;
    }
    if (c.size > 0) {
      ASSERT_EQ(r.body.size(), c.size) << c.name;
      // The real rows, then blanks: still the same JSON.
      const json real = json::parse(post_report("rent_roll.json", "{}").body);
      EXPECT_EQ(json::parse(r.body).at("results"), real.at("results")) << c.name;
    }
    if (c.code == CURLE_OPERATION_TIMEDOUT) {
      EXPECT_FALSE(r.body.empty()) << c.name;
    }
    EXPECT_EQ(post_report("rent_roll.json", "{}").status, 200) << c.name;
  }
}

TEST_F(SimulatorTest, RedirectAndForcedNextPage) {
  Fault redirect;
  redirect.redirect_to = "http://elsewhere.example/steal";
  redirect.times = 1;
  sim_.set_fault("general_ledger.json", redirect);
  Reply r = post_report("general_ledger.json", "{}");
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.headers["location"], "http://elsewhere.example/steal");

  Fault next;
  next.next_page_url = "https://attacker.example/api/v2/reports/general_ledger.json";
  next.times = 1;
  sim_.set_fault("general_ledger.json", next);
  const json page = json::parse(post_report("general_ledger.json", "{}").body);
  EXPECT_EQ(page.at("next_page_url"), "https://attacker.example/api/v2/reports/general_ledger.json");
  EXPECT_FALSE(page.at("results").empty());
}

// A request takes the fault under "<METHOD> <path>", else its endpoint (on
// the backend its path), else its path, else "*"; each status here names
// the key it was set under. A host of no service answers 404 before any.
TEST_F(SimulatorTest, EachRequestTakesTheFaultUnderItsMostSpecificKey) {
  const auto answer = [](int status) { return testing_support::fault_reply(status, "{}"); };
  const std::string ledger = "/api/v2/reports/general_ledger.json";
  sim_.set_fault("*", answer(501));
  sim_.set_fault(ledger, answer(502));
  sim_.set_fault("general_ledger.json", answer(503));
  sim_.set_fault("POST " + ledger, answer(504));
  sim_.set_fault("/faq", answer(505));
  sim_.set_fault("GET /faq", answer(506));
  const std::string account = sim_.account_url();
  const std::string backend = sim_.backend_url();
  const std::string unknown = "https://nobody.localhost:" + std::to_string(sim_.port());
  struct Case {
    const char* name;
    std::string cleared;  // the fault removed before the request
    std::string method;
    std::string url;
    long status;
  };
  const std::vector<Case> cases = {
      {"method and path", "", "POST", account + ledger, 504},
      {"then the endpoint", "POST " + ledger, "POST", account + ledger, 503},
      {"then the path", "general_ledger.json", "POST", account + ledger, 502},
      {"then any request", ledger, "POST", account + ledger, 501},
      {"another report", "", "POST", account + "/api/v2/reports/rent_roll.json", 501},
      {"the backend by method and path", "", "GET", backend + "/faq", 506},
      {"then by its path", "GET /faq", "GET", backend + "/faq", 505},
      {"an unknown host", "", "GET", unknown + "/", 404},
  };
  for (const auto& c : cases) {
    if (!c.cleared.empty()) sim_.clear_fault(c.cleared);
    Call call;
    call.method = c.method;
    call.url = c.url;
    if (c.method == "POST") call.body = "{}";
    EXPECT_EQ(send(sim_, call).status, c.status) << c.name;
  }
}

// ---- Backend ---------------------------------------------------------------------

class BackendTest : public SimulatorTest {
 protected:
  static SimOptions options() {
    SimOptions o = small_options();
    o.backend_token = "backend-token-for-tests";
    o.queue_entry_ttl_seconds = 60;
    return o;
  }
  BackendTest() : SimulatorTest(options()) {}

  json queue(const std::string& action, const json& body, bool with_token = true) {
    Call c;
    c.url = sim_.backend_url() + "/auto-run/queue/" + action;
    c.body = body.dump();
    c.auth = false;
    if (with_token) c.headers.push_back(std::string(kBackendTokenHeader) + ": backend-token-for-tests");
    const Reply r = send(sim_, c);
    last_status_ = r.status;
    return json::parse(r.body, nullptr, false);
  }
  long last_status_ = 0;
};

TEST_F(BackendTest, QueueIsFirstComeFirstServedPerSubdomain) {
  const json a = queue("enter", {{"subdomain", "acme"}, {"instance_id", "m1:acme:a"}, {"app_version", "1.1.1"}});
  const json b = queue("enter", {{"subdomain", "acme"}, {"instance_id", "m2:acme:b"}, {"app_version", "1.1.1"}});
  const json other = queue("enter", {{"subdomain", "beta"}, {"instance_id", "m3:beta:c"}});
  EXPECT_EQ(a.at("status"), "ready");
  EXPECT_EQ(b.at("status"), "waiting");
  EXPECT_EQ(b.at("position"), 2);
  EXPECT_EQ(b.at("total"), 2);
  EXPECT_EQ(other.at("status"), "ready") << "another subdomain has its own queue";
  EXPECT_EQ(queue("status", {{"queue_id", b.at("queue_id")}}).at("status"), "waiting");
  // Entering again with the same instance keeps the place.
  EXPECT_EQ(queue("enter", {{"subdomain", "acme"}, {"instance_id", "m2:acme:b"}}).at("queue_id"), b.at("queue_id"));

  queue("leave", {{"queue_id", a.at("queue_id")}});
  EXPECT_EQ(queue("status", {{"queue_id", b.at("queue_id")}}).at("status"), "ready");
  EXPECT_EQ(queue("status", {{"queue_id", a.at("queue_id")}}).at("status"), "missing");
  EXPECT_EQ(sim_.queue_instances("acme"), std::vector<std::string>{"m2:acme:b"});

  // An entry that stops heart-beating expires and the next one moves up.
  const json c = queue("enter", {{"subdomain", "acme"}, {"instance_id", "m4:acme:d"}});
  EXPECT_EQ(c.at("status"), "waiting");
  sim_.advance_queue_clock(40);
  queue("heartbeat", {{"queue_id", c.at("queue_id")}});
  sim_.advance_queue_clock(40);  // b unseen for 80 s, c for 40 s
  EXPECT_EQ(queue("status", {{"queue_id", c.at("queue_id")}}).at("status"), "ready");
  EXPECT_EQ(queue("status", {{"queue_id", b.at("queue_id")}}).at("status"), "missing");
}

TEST_F(BackendTest, TokenIsRequiredWhereConfigured) {
  queue("enter", {{"subdomain", "acme"}, {"instance_id", "x"}}, false);
  EXPECT_EQ(last_status_, 401);
  queue("enter", {{"subdomain", "acme"}}, true);
  EXPECT_EQ(last_status_, 400) << "instance_id missing";

  Call report;
  report.url = sim_.backend_url() + "/error-log";
  report.auth = false;
  report.body = R"({"app_version":"1.1.1","component":"Monthly","error_message":"boom","severity":"error"})";
  EXPECT_EQ(send(sim_, report).status, 401);
  report.headers.push_back("Authorization: Bearer backend-token-for-tests");
  EXPECT_EQ(send(sim_, report).status, 200);
  ASSERT_EQ(sim_.error_reports().size(), 1u);
  EXPECT_EQ(json::parse(sim_.error_reports()[0]).at("component"), "Monthly");
  for (const auto& logged : sim_.requests()) {
    for (const auto& [name, value] : logged.headers) {
      EXPECT_EQ(value.find("backend-token-for-tests"), std::string::npos) << name;
    }
  }

  // FAQ and updates need no token.
  Call faq;
  faq.method = "GET";
  faq.auth = false;
  faq.url = sim_.backend_url() + "/faq";
  EXPECT_EQ(send(sim_, faq).status, 200);
}

bool verifies(const std::filesystem::path& key_file, const std::string& payload, const std::string& signature_b64) {
  FILE* f = std::fopen(key_file.c_str(), "r");
  if (f == nullptr) return false;
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr) return false;
  std::string sig(signature_b64.size(), '\0');
  const int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sig.data()),
                                  reinterpret_cast<const unsigned char*>(signature_b64.data()),
                                  static_cast<int>(signature_b64.size()));
  std::size_t pad = 0;
  for (auto it = signature_b64.rbegin(); it != signature_b64.rend() && *it == '='; ++it) ++pad;
  sig.resize(static_cast<std::size_t>(std::max(0, len)) - pad);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST_F(BackendTest, UpdateManifestSignatureVerifiesWithThePublishedKey) {
  Call get;
  get.method = "GET";
  get.auth = false;
  get.url = sim_.backend_url() + "/updates";
  json manifest = json::parse(send(sim_, get).body);
  const std::string signature = manifest.at("signature");
  manifest.erase("signature");
  EXPECT_EQ(manifest.at("latest_version"), "1.2.0");
  EXPECT_TRUE(verifies(sim_.update_public_key_file(), manifest.dump(), signature));
  manifest["latest_version"] = "9.9.9";
  EXPECT_FALSE(verifies(sim_.update_public_key_file(), manifest.dump(), signature));

  // A replacement manifest with text outside ASCII is signed in its canonical form.
  sim_.set_update_manifest(R"({"latest_version":"2.0.0","release_notes":"Caf\u00e9 \"quotes\"\n","zeta":1,"alpha":[true,null]})");
  json replaced = json::parse(send(sim_, get).body);
  const std::string sig2 = replaced.at("signature");
  replaced.erase("signature");
  EXPECT_TRUE(verifies(sim_.update_public_key_file(), replaced.dump(), sig2));

  sim_.set_updates_available(false);
  EXPECT_EQ(send(sim_, get).status, 404);
}

}  // namespace
}  // namespace corvane::sim

namespace corvane::sim {
namespace {

// The columns the analytics read from each report must be there, in the
// shapes they parse; and the same seed must give the same portfolio.
TEST(SimulatorData, ReportsCarryTheColumnsTheViewsRead) {
  SimOptions o = small_options();
  o.properties = 12;
  const Simulator sim(o);
  const auto dump = sim.dump_reports("2026-12-15");
  ASSERT_EQ(dump.size(), 14u);
  struct Case {
    const char* endpoint;
    std::vector<const char*> columns;
  };
  const std::vector<Case> cases = {
      {"occupancy_summary.json", {"property_id", "occupied", "number_of_units"}},
      {"unit_directory.json", {"unit_id", "unit", "property_id", "property_name"}},
      {"property_directory.json", {"property_id", "owners", "owner_i_ds"}},
      {"general_ledger.json",
       {"account_number", "account_name", "debit", "credit", "party_id", "party_type", "party_name", "property_id",
        "property_name", "posted_on"}},
      {"income_register.json", {"unit_id", "receipt_amount"}},
      {"expense_register.json", {"unit_id", "amount"}},
      {"tenant_unpaid_charges_summary.json",
       {"property", "unit", "name", "tenant_status", "account_name", "amount_receivable", "total"}},
      {"delinquency.json", {"property", "unit", "name", "tenant_status", "amount_receivable"}},
      {"lease_expiration_summary.json", {"months"}},
      {"lease_expirations_detail.json", {"lease_expires", "unit_id"}},
      {"rental_applications.json", {"property_name", "unit_name", "received", "decision_made_at", "move_in_date", "status"}},
      {"twelve_month_cash_flow.json", {"months"}},
      {"work_order.json", {"status", "created_at"}},
      {"rent_roll.json", {"unit_id", "status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const json rows = json::parse(dump.at(c.endpoint)).at("results");
    ASSERT_FALSE(rows.empty());
    for (const char* column : c.columns) {
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const json& r) { return r.contains(column); })) << column;
    }
  }

  const json ledger = json::parse(dump.at("general_ledger.json")).at("results");
  std::set<std::string> party_types;
  bool corporate_on_property = false, parenthesised = false;
  for (const auto& row : ledger) {
    if (row.at("party_type").is_string()) party_types.insert(row.at("party_type"));
    corporate_on_property = corporate_on_property || (row.at("property_id") == 1 && row.at("party_type") == "Property" &&
                                                      row.at("account_number") == "4050-10");
    for (const char* side : {"debit", "credit"}) {
      parenthesised = parenthesised || (row.at(side).is_string() && row.at(side).get<std::string>().front() == '(');
    }
  }
  EXPECT_TRUE(party_types.count("Property") && party_types.count("Tenant") && party_types.count("Vendor"));
  EXPECT_TRUE(corporate_on_property) << "management fee income booked against managed properties";
  EXPECT_TRUE(parenthesised) << "reversals as (12.50)";

  // Owner IDs come as numbers and as comma-separated text; some properties have none.
  std::set<std::string> owner_shapes;
  const json directory = json::parse(dump.at("property_directory.json"));
  for (const auto& row : directory.at("results")) {
    owner_shapes.insert(row.at("owner_i_ds").type_name());
  }
  EXPECT_EQ(owner_shapes, (std::set<std::string>{"null", "number", "string"}));

  // Month entries of the expiration summary: labels that normalise to YYYY-MM.
  const json summary = json::parse(dump.at("lease_expiration_summary.json"));
  for (const auto& row : summary.at("results")) {
    ASSERT_EQ(row.at("months").size(), 12u);
    const json& first = row.at("months")[0];
    const std::string label = first.contains("id") ? first["id"] : first.contains("month") ? first["month"] : first["key"];
    EXPECT_EQ(label.substr(0, 4) + "-" + label.substr(5, 2), "2026-12");
  }
}

TEST(SimulatorData, SameSeedSamePortfolio) {
  SimOptions o = small_options();
  const auto a = Simulator(o).dump_reports("2026-06-30");
  const auto b = Simulator(o).dump_reports("2026-06-30");
  EXPECT_TRUE(a == b);
  o.seed = 8;
  const auto c = Simulator(o).dump_reports("2026-06-30");
  EXPECT_NE(a.at("general_ledger.json"), c.at("general_ledger.json"));
  EXPECT_NE(a.at("unit_directory.json"), c.at("unit_directory.json"));
}

}  // namespace
}  // namespace corvane::sim
