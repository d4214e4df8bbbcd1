// The report fetches inside an automatic run's memo, against the simulator:
// a request the run already had answered is answered again from memory
// (no request, no pacing, the same rows, a copy); another payload or
// account, a fetch outside the run, a dropped memo, and what follows a
// failed or cancelled fetch go to the network.
#include "services/report_memo.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/canonical_json.hpp"
#include "services/errors.hpp"
#include "services/reports.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::RecordingTransport;

// A fetch's result as JSON, so that every report compares alike.
Json rows_of(const ReportFrame& f) {
  Json out = Json::object();
  out["columns"] = f.columns();
  out["rows"] = f.to_json_rows();
  return out;
}

struct MemoCase {
  const char* name;
  std::function<Json(const ReportCredentials&)> fetch;
  std::string answered_by;         // the endpoint name the reply is kept under
  std::vector<std::string> off{};  // names switched off before it
};

std::vector<MemoCase> memo_cases() {
  return {
      {"occupancy summary", [](auto& c) { return rows_of(fetch_occupancy_summary("2024-04-30", c).value()); },
       "occupancy_summary.json"},
      {"unit directory, paged", [](auto& c) { return rows_of(fetch_unit_directory(c)); }, "unit_directory.json"},
      {"property directory", [](auto& c) { return rows_of(fetch_property_directory(c)); }, "property_directory.json"},
      {"general ledger, later pages without a body",
       [](auto& c) {
         return rows_of(fetch_general_ledger(c, "2024-01-01", "2024-05-15", nullptr,
                                             {.property_corporate_entity_combination = "corporate_entities_only"}));
       },
       "general_ledger.json"},
      {"income register", [](auto& c) { return rows_of(fetch_income_register("2024-01-01", "2024-05-15", c)); },
       "income_register.json"},
      {"delinquency", [](auto& c) { return rows_of(fetch_delinquency(c)); }, "delinquency.json"},
      {"rental applications",
       [](auto& c) {
         return rows_of(fetch_rental_applications("2023-01-01", "2023-12-31", c, nullptr,
                                                  {.rental_application_statuses = IdList{"Approved", "Converted"}}));
       },
       "rental_applications.json"},
      {"lease expiration summary", [](auto& c) { return rows_of(fetch_lease_exp_summary_by_month("2024-05", c)); },
       "lease_expiration_summary.json"},
      {"lease expiration detail from its third name",
       [](auto& c) { return rows_of(fetch_lease_exp_detail_by_month("2024-05", c, nullptr, {.ends_on_to = "2025-04"})); },
       "lease_expiration_detail.json", {"lease_expirations_detail.json", "lease_expiration_details.json"}},
      {"cash flow from its fourth name", [](auto& c) { return Json(fetch_cash_flow_12m("2023-05", "2024-04", c)); },
       "cash_flow.json", {"twelve_month_cash_flow.json", "cash_flow_12_month.json", "cash_flow_12_months.json"}},
  };
}

class ReportMemoTest : public testing_support::SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.subdomains = {"acme", "beta"};
    start_sim(o);
  }

  ReportCredentials creds(std::string sub = "acme") const {
    return {sim().options().client_id, sim().options().client_secret, std::move(sub)};
  }
  // Report requests the simulator saw since the last call.
  std::size_t requests() {
    std::size_t n = 0;
    for (const auto& r : log()) n += r.path.starts_with("/api/v2/reports/");
    sim().clear_requests();
    return n;
  }
  void switch_off(const std::vector<std::string>& names, bool off) {
    for (const auto& name : names) sim().set_endpoint_enabled(name, !off);
  }
};

TEST_F(ReportMemoTest, InARunEveryReportIsAskedForOnce) {
  for (const MemoCase& c : memo_cases()) {
    SCOPED_TRACE(c.name);
    switch_off(c.off, true);
    requests();
    auto memo = std::make_shared<ReportRunMemo>();
    Json first;
    std::size_t asked = 0;
    {
      ReportMemoScope run(memo);
      first = c.fetch(creds());
      asked = requests();
      ASSERT_GT(asked, 0u);
      EXPECT_EQ(c.fetch(creds()), first);
      EXPECT_EQ(requests(), 0u) << "asked again in the same run";
      EXPECT_EQ(memo->answered(), 1u);
      const std::vector<ReportRequestKey> keys = memo->keys();
      ASSERT_EQ(keys.size(), 1u);
      EXPECT_EQ(keys[0].endpoint, c.answered_by);
    }
    // Outside the run (a manual refresh) the report is asked for as always.
    EXPECT_EQ(c.fetch(creds()), first);
    EXPECT_EQ(requests(), asked);
    switch_off(c.off, false);
  }
}

TEST_F(ReportMemoTest, AnotherPayloadOrAccountIsAskedFor) {
  auto memo = std::make_shared<ReportRunMemo>();
  ReportMemoScope run(memo);
  const ReportFrame april = fetch_occupancy_summary("2024-04-30", creds()).value();
  fetch_unit_directory(creds());
  ASSERT_GT(requests(), 0u);
  struct Case {
    const char* name;
    std::function<void()> fetch;
  };
  const std::vector<Case> cases = {
      {"another date", [&] { fetch_occupancy_summary("2024-03-31", creds()); }},
      {"another subdomain", [&] { fetch_occupancy_summary("2024-04-30", creds("beta")); }},
      {"another visibility", [&] { fetch_unit_directory(creds(), nullptr, {.unit_visibility = "all"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fetch();
    EXPECT_GT(requests(), 0u);
  }
  // Another account's client ID: refused by AppFolio, not answered from
  // the first account's reply.
  ReportCredentials stranger = creds();
  stranger.client_id = "someone-else";
  EXPECT_THROW(fetch_occupancy_summary("2024-04-30", stranger), HttpStatusError);
  EXPECT_TRUE(fetch_occupancy_summary("2024-04-30", creds()).value() == april);
}

// What a failed or cancelled fetch returned is never kept: the next
// identical request in the run goes to the network, and the one after it
// is answered from memory.
TEST_F(ReportMemoTest, AFailedOrCancelledFetchKeepsNothing) {
  const ReportFrame whole = fetch_unit_directory(creds());
  ASSERT_GT(whole.rows(), 10u) << "the unit directory should take more than one page";
  struct Case {
    const char* name;
    std::function<void()> spoil;  // the fetch that must keep nothing
  };
  const std::vector<Case> cases = {
      {"a server error",
       [&] {
         sim::Fault f = testing_support::fault_reply(500, "{}");
         f.times = 1;
         sim().set_fault("unit_directory.json", f);
         EXPECT_THROW(fetch_unit_directory(creds()), HttpStatusError);
       }},
      {"a page that does not read",
       [&] {
         sim::Fault f;
         f.malformed_json = true;
         f.times = 1;
         sim().set_fault("unit_directory.json", f);
         EXPECT_THROW(fetch_unit_directory(creds()), DecodeError);
       }},
      {"cancelled before the second page",
       [&] {
         CancelFlag flag;
         auto rec = std::make_shared<RecordingTransport>(make_curl_transport());
         rec->after_answer = [&](std::size_t, const HttpResponse&) { flag.set(); };
         set_default_transport(rec);
         EXPECT_EQ(fetch_unit_directory(creds(), &flag).rows(), 10u);
         set_default_transport(nullptr);
       }},
      {"cancelled before the first request",
       [&] {
         CancelFlag flag;
         flag.set();
         EXPECT_EQ(fetch_unit_directory(creds(), &flag).rows(), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memo = std::make_shared<ReportRunMemo>();
    ReportMemoScope run(memo);
    c.spoil();
    EXPECT_EQ(memo->size(), 0u);
    requests();
    EXPECT_TRUE(fetch_unit_directory(creds()) == whole);
    EXPECT_GT(requests(), 1u);
    EXPECT_TRUE(fetch_unit_directory(creds()) == whole);
    EXPECT_EQ(requests(), 0u);
  }
}

// A job whose flag is set gets what it would get without a memo: nothing
// sent and nothing kept, not the reply kept for the run.
TEST_F(ReportMemoTest, ACancelledJobIsNotAnsweredFromMemory) {
  auto memo = std::make_shared<ReportRunMemo>();
  ReportMemoScope run(memo);
  ASSERT_GT(fetch_property_directory(creds()).rows(), 0u);
  ASSERT_FALSE(fetch_cash_flow_12m("2023-05", "2024-04", creds()).empty());
  requests();
  CancelFlag flag;
  flag.set();
  EXPECT_EQ(fetch_property_directory(creds(), &flag).rows(), 0u);
  EXPECT_TRUE(fetch_cash_flow_12m("2023-05", "2024-04", creds(), &flag).empty());
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(memo->answered(), 0u);
}

// A run's last request for a report is answered as always, from memory
// when the memo holds the reply, and then the memo holds it no longer: a
// request after it goes to the network.
TEST_F(ReportMemoTest, AfterTheLastAskingTheReplyIsForgotten) {
  struct Case {
    const char* name;
    bool asked_before;  // the run had asked for it before its last asking
  };
  for (const Case c : {Case{"asked before", true}, Case{"asked for the first time", false}}) {
    SCOPED_TRACE(c.name);
    auto memo = std::make_shared<ReportRunMemo>();
    ReportMemoScope run(memo);
    std::optional<ReportFrame> before;
    if (c.asked_before) before = fetch_general_ledger(creds(), "2023-10-01", "2023-12-31");
    requests();
    ReportFrame last;
    {
      ReportLastAsked once;
      last = fetch_general_ledger(creds(), "2023-10-01", "2023-12-31");
    }
    if (before) {
      EXPECT_TRUE(last == *before);
    }
    EXPECT_EQ(requests() > 0, !c.asked_before) << "the last asking goes to the network only when nothing was kept";
    EXPECT_EQ(memo->size(), 0u);
    EXPECT_TRUE(fetch_general_ledger(creds(), "2023-10-01", "2023-12-31") == last);
    EXPECT_GT(requests(), 0u);
  }
}

// Replies of an earlier run offered to the memo answer every report like
// replies of this run, without a request (the cash flow's row objects as
// their frame); the memo tells them from the ones it fetched. Another
// account's requests are not answered from them.
TEST_F(ReportMemoTest, OfferedRepliesAnswerWithoutARequest) {
  std::vector<MemoCase> cases = memo_cases();
  for (auto& c : cases) switch_off(c.off, true);
  auto earlier = std::make_shared<ReportRunMemo>();
  std::vector<Json> first;
  {
    ReportMemoScope run(earlier);
    for (const MemoCase& c : cases) first.push_back(c.fetch(creds()));
  }
  const LocalDateTime then{2024, 5, 1, 8, 30, 0, 0};
  auto memo = std::make_shared<ReportRunMemo>();
  for (const MemoEntry& e : earlier->entries()) memo->offer(e.key, reply_rows(*e.reply), then);
  requests();
  {
    ReportMemoScope run(memo);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].fetch(creds()), first[i]) << cases[i].name;
    EXPECT_EQ(requests(), 0u);
    for (const MemoEntry& e : memo->entries()) {
      EXPECT_TRUE(e.kept) << e.key.endpoint;
      EXPECT_EQ(e.fetched, then) << e.key.endpoint;
    }
    EXPECT_EQ(memo->entries().size(), cases.size());
    fetch_occupancy_summary("2024-04-30", creds("beta"));
    EXPECT_EQ(requests(), 1u) << "another subdomain";
    EXPECT_FALSE(memo->entries().back().kept) << "a reply fetched in this run";
  }
  for (auto& c : cases) switch_off(c.off, false);
}

// A memo that answers from memory only never sends a request: what it
// cannot answer gets what a cancelled fetch gets, and the stop flag is set.
TEST_F(ReportMemoTest, AnsweringFromMemoryOnlySendsNothing) {
  for (const MemoCase& c : memo_cases()) {
    SCOPED_TRACE(c.name);
    auto memo = std::make_shared<ReportRunMemo>();
    auto stop = std::make_shared<CancelFlag>();
    memo->answer_from_memory_only(stop);
    ReportMemoScope run(memo);
    requests();
    const Json got = [&] {
      try {
        return c.fetch(creds());
      } catch (const std::bad_optional_access&) {
        return Json("cancelled");  // the occupancy summary's absent result
      }
    }();
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(stop->is_set());
    EXPECT_TRUE(got == Json("cancelled") || got == Json::array() || got.value("rows", Json::array()).empty()) << got;
  }
}

// With every reply kept for the kept-reports store, the last asking lets
// nothing go; without it, a kept reply's rows go and its key stays (the
// run used it).
TEST_F(ReportMemoTest, KeepingEverythingKeepsTheLastAskedToo) {
  const LocalDateTime then{2024, 5, 1, 8, 30, 0, 0};
  for (const auto keeping : {ReportRunMemo::Keeping::Everything, ReportRunMemo::Keeping::Repeats}) {
    const bool everything = keeping == ReportRunMemo::Keeping::Everything;
    SCOPED_TRACE(everything ? "everything" : "repeats");
    auto memo = std::make_shared<ReportRunMemo>(keeping);
    ReportMemoScope run(memo);
    const ReportFrame kept = fetch_occupancy_summary("2024-03-31", creds()).value();
    const ReportRequestKey kept_key = memo->keys().front();
    memo->drop();
    memo = std::make_shared<ReportRunMemo>(keeping);
    ReportMemoScope again(memo);
    memo->offer(kept_key, kept, then);
    {
      ReportLastAsked last;
      fetch_general_ledger(creds(), "2023-10-01", "2023-12-31");
      EXPECT_TRUE(fetch_occupancy_summary("2024-03-31", creds()).value() == kept);
    }
    std::map<std::string, MemoEntry> by_endpoint;
    for (const MemoEntry& e : memo->entries()) by_endpoint.emplace(e.key.endpoint, e);
    EXPECT_EQ(by_endpoint.count("general_ledger.json"), everything ? 1u : 0u);
    ASSERT_EQ(by_endpoint.count("occupancy_summary.json"), 1u);
    const MemoEntry& occupancy = by_endpoint.at("occupancy_summary.json");
    EXPECT_TRUE(occupancy.kept);
    EXPECT_EQ(occupancy.reply.has_value(), everything);
  }
}

TEST_F(ReportMemoTest, RepliesAreHandedOutAsCopies) {
  auto memo = std::make_shared<ReportRunMemo>();
  ReportMemoScope run(memo);
  const ReportFrame original = fetch_property_directory(creds());
  const std::vector<Json> cash = fetch_cash_flow_12m("2023-05", "2024-04", creds());
  ASSERT_FALSE(original.columns().empty());
  ASSERT_FALSE(cash.empty());

  ReportFrame changed = fetch_property_directory(creds());
  changed.drop(original.columns().front());
  changed.set("added", Column::numbers(std::vector<double>(changed.rows(), 1.0)));
  std::vector<Json> changed_cash = fetch_cash_flow_12m("2023-05", "2024-04", creds());
  changed_cash.front() = Json("changed");
  changed_cash.pop_back();

  EXPECT_TRUE(fetch_property_directory(creds()) == original);
  EXPECT_EQ(fetch_cash_flow_12m("2023-05", "2024-04", creds()), cash);
  EXPECT_EQ(memo->answered(), 4u);
}

TEST_F(ReportMemoTest, ADroppedMemoAnswersNothingAndKeepsNothing) {
  auto memo = std::make_shared<ReportRunMemo>();
  ReportMemoScope run(memo);
  fetch_occupancy_summary("2024-04-30", creds());
  ASSERT_EQ(memo->size(), 1u);
  memo->drop();
  EXPECT_TRUE(memo->dropped());
  EXPECT_EQ(memo->size(), 0u);
  requests();
  fetch_occupancy_summary("2024-04-30", creds());
  EXPECT_EQ(requests(), 1u);
  fetch_occupancy_summary("2024-04-30", creds());
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(memo->size(), 0u);
}

// A reply from memory waits for no pacing: with an hour's pacing the fetch
// returns the kept rows at once. (Should it wait, the watchdog's flag ends
// the wait and the fetch returns no rows.)
TEST_F(ReportMemoTest, AnAnswerFromMemoryIsNotPaced) {
  auto memo = std::make_shared<ReportRunMemo>();
  ReportMemoScope run(memo);
  const ReportFrame first = fetch_general_ledger(creds(), "2024-01-01", "2024-05-15");
  ASSERT_GT(first.rows(), 0u);
  Tunables slow = test_tunables();
  slow.pace_seconds = 3600;
  use_tunables(slow);

  CancelFlag watchdog;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) watchdog.set();
  });
  const ReportFrame again = fetch_general_ledger(creds(), "2024-01-01", "2024-05-15", &watchdog);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_FALSE(watchdog.is_set());
  EXPECT_TRUE(again == first);
}

}  // namespace
}  // namespace corvane
