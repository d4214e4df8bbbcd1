// The per-door management runs against the simulator: what each plan
// requests, what the five-year run reuses, how the five-year view keeps this
// year current, what a GL change recomputes, and the selectors after a run
// with a partial selection.
#include "tabdata/management_data.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "analytics/management/gl_catalogue.hpp"
#include "analytics/management/perdoor_plan.hpp"
#include "analytics/report_shaping.hpp"
#include "services/http_transport.hpp"
#include "services/report_memo.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class PerDoorPipelineTest : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-03-20";
    o.properties = 6;
    o.page_size = 400;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    set_today(2026, 3, 10);
  }
  void set_today(int y, unsigned m, unsigned d) {
    SimTest::set_today(y, m, d);
    today = std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d};
  }

  MgmtRunInputs inputs() const {
    MgmtRunInputs in;
    in.credentials = {sim().options().client_id, sim().options().client_secret, "acme"};
    in.today = today;
    for (const auto& a : MGMT_INCOME_GLS()) in.income_codes.push_back(a.code);
    for (const auto& a : MGMT_EXPENSE_GLS()) in.expense_codes.push_back(a.code);
    in.properties = properties;
    in.owners = owners;
    return in;
  }

  PerDoorMgmtPipeline pipeline() {
    MgmtRunHooks hooks;
    hooks.set_status = [this](const std::string& s) { statuses.push_back(s); };
    return PerDoorMgmtPipeline(store, hooks);
  }

  // Requests per report since the last call.
  std::map<std::string, int> requests() {
    std::map<std::string, int> out;
    for (const auto& r : log()) {
      const std::string prefix = "/api/v2/reports/";
      if (r.path.rfind(prefix, 0) == 0) ++out[r.path.substr(prefix.size())];
    }
    sim().clear_requests();
    return out;
  }

  // What the window does with an outcome.
  void apply(const MgmtRunOutcome& out) {
    store.set_period(out.key, out.state);
    if (out.key == MgmtPeriodKey::FiveYear && out.state.raw) store.store_five_year(out.state.raw);
    if (out.properties) properties = *out.properties;
    if (out.owners) owners = *out.owners;
  }

  std::chrono::year_month_day today{};
  PerDoorMgmtStore store;
  PropertySelectorModel properties;
  OwnerSelectorModel owners;
  std::vector<std::string> statuses;
};

int ledger_pages(std::map<std::string, int>& r) { return r["general_ledger.json"]; }

TEST_F(PerDoorPipelineTest, FirstAndWeeklyPlanRequests) {
  auto p = pipeline();
  auto single = p.run_perdoor_mgmt(inputs(), nullptr);
  ASSERT_TRUE(single && single->processed);
  apply(*single);
  auto r = requests();
  EXPECT_EQ(r["unit_directory.json"], 1);
  EXPECT_EQ(r["property_directory.json"], 1);
  EXPECT_GE(ledger_pages(r), 1);
  EXPECT_EQ(r.size(), 3u);

  auto five = p.run_perdoor_mgmt5(inputs(), nullptr);
  ASSERT_TRUE(five && five->processed && five->fetched);
  apply(*five);
  r = requests();
  EXPECT_EQ(r["unit_directory.json"], 1);
  EXPECT_EQ(r["property_directory.json"], 2);  // once more after the fetch, as every five-year run does
  EXPECT_GT(ledger_pages(r), 1);
  EXPECT_EQ(r.size(), 3u);

  // A week later: the single year is fetched again, the five years only
  // refresh the property directory.
  set_today(2026, 3, 17);
  single = p.run_perdoor_mgmt(inputs(), nullptr);
  ASSERT_TRUE(single && single->processed);
  apply(*single);
  r = requests();
  EXPECT_EQ(r["unit_directory.json"], 1);
  EXPECT_EQ(r["property_directory.json"], 1);
  five = p.run_perdoor_mgmt5(inputs(), nullptr);
  ASSERT_TRUE(five && five->processed);
  EXPECT_FALSE(five->fetched);
  apply(*five);
  r = requests();
  EXPECT_EQ(r, (std::map<std::string, int>{{"property_directory.json", 1}}));

  // This year's rows of the five-year view are those of this week's
  // single-year ledger; the earlier years stay as kept.
  const ReportFrame& five_ledger = store.period(MgmtPeriodKey::FiveYear).raw->engine.ledger();
  const ReportFrame& single_ledger = store.period(MgmtPeriodKey::Single).raw->engine.ledger();
  std::size_t this_year = 0, latest = 0;
  for (std::size_t i = 0; i < five_ledger.rows(); ++i) {
    const std::string d = five_ledger.col("posted_on").text_of(i);
    this_year += d.rfind("2026", 0) == 0;
    latest = std::max<std::size_t>(latest, d.rfind("2026-03-1", 0) == 0 ? std::stoi(d.substr(8, 2)) : 0);
  }
  EXPECT_EQ(this_year, single_ledger.rows());
  EXPECT_GT(latest, 10u);  // postings after the first plan's day
  EXPECT_EQ(five->state.processed->context().end_iso, "2026-03-17");
  EXPECT_EQ(five->view->noi->statuses.front(), "Per Door Mgmt NOI 5-Year updated for current GL selections.");
}

// Inside an automatic run the five years ask only for the years before this
// one: this year's lines are the single-year stage's reply, from the run's
// memo. The joined ledger holds exactly the lines one request for the whole
// five years gives, in their order.
TEST_F(PerDoorPipelineTest, InARunTheFiveYearsAskOnlyForTheYearsBeforeThisOne) {
  auto p = pipeline();
  auto memo = std::make_shared<ReportRunMemo>();
  {
    ReportMemoScope run(memo);
    apply(*p.run_perdoor_mgmt(inputs(), nullptr));
    sim().clear_requests();
    auto five = p.run_perdoor_mgmt5(inputs(), nullptr);
    ASSERT_TRUE(five && five->processed && five->fetched);
    apply(*five);
  }
  std::vector<std::string> ranges;
  for (const auto& r : log()) {
    if (r.path != "/api/v2/reports/general_ledger.json" || r.target != r.path) continue;  // first pages only
    const Json body = Json::parse(r.body);
    ranges.push_back(body.at("posted_on_from").get<std::string>() + ".." + body.at("posted_on_to").get<std::string>());
  }
  EXPECT_EQ(ranges, std::vector<std::string>{"2022-01-01..2025-12-31"});
  // No stage after the five years asks for ledger lines: the run's memo
  // holds none of them any more.
  for (const ReportRequestKey& k : memo->keys()) EXPECT_NE(k.endpoint, "general_ledger.json") << k.payload;

  const ReportFrame whole = fetch_general_ledger({sim().options().client_id, sim().options().client_secret, "acme"},
                                                 "2022-01-01", "2026-03-10", nullptr,
                                                 {.property_corporate_entity_combination = "corporate_entities_only"});
  const ReportFrame& joined = store.period(MgmtPeriodKey::FiveYear).raw->engine.ledger();
  ASSERT_GT(joined.rows(), store.period(MgmtPeriodKey::Single).raw->engine.ledger().rows());
  EXPECT_TRUE(joined == perdoor_mgmt_ledger_with_property(prepare_gl_dataframe(whole)));
}

TEST_F(PerDoorPipelineTest, GlChangeRecomputesWithoutRequests) {
  auto p = pipeline();
  apply(*p.run_perdoor_mgmt(inputs(), nullptr));
  apply(*p.run_perdoor_mgmt5(inputs(), nullptr));
  requests();
  MgmtRunInputs in = inputs();
  in.income_codes.resize(in.income_codes.size() / 2);
  auto one = p.recompute(MgmtPeriodKey::Single, in, 2026);
  auto five = p.recompute(MgmtPeriodKey::FiveYear, in, 2026);
  ASSERT_TRUE(one && five);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(one->state.raw->context.income_patterns, in.income_codes);
  EXPECT_EQ(one->view->noi->statuses.front(), "Per Door Mgmt NOI updated for current GL selections.");
  // Another year on display, or no code at all: nothing is recomputed.
  EXPECT_FALSE(p.recompute(MgmtPeriodKey::FiveYear, in, 2025));
  in.income_codes.clear();
  in.expense_codes.clear();
  statuses.clear();
  EXPECT_FALSE(p.recompute(MgmtPeriodKey::Single, in, 2026));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Select at least one income or expense GL code."}));
  EXPECT_THROW(p.run_perdoor_mgmt(in, nullptr), MgmtUserError);
}

// After a run with a partial selection the selector still offers every
// property, with the ticks as they were; the views show the selection.
TEST_F(PerDoorPipelineTest, PartialSelectionKeepsTheWholeChoice) {
  auto p = pipeline();
  apply(*p.run_perdoor_mgmt(inputs(), nullptr));
  const int total = properties.total();
  ASSERT_GE(total, 3);
  properties.set_all(false);
  const std::string first = properties.options()[0].key;
  properties.set_selected(first, true);
  statuses.clear();
  auto out = p.run_perdoor_mgmt(inputs(), nullptr);
  ASSERT_TRUE(out && out->processed);
  ASSERT_TRUE(out->properties);
  EXPECT_EQ(out->properties->total(), total);
  EXPECT_EQ(out->properties->selected_count(), 1);
  EXPECT_TRUE(out->properties->selected(first));
  EXPECT_EQ(out->state.processed->result.property_data.combined.rows(), 1u);
  EXPECT_EQ(statuses.front().rfind("Using property IDs filter: ", 0), 0u);
}

TEST_F(PerDoorPipelineTest, CancelStopsAtTheNextStep) {
  auto p = pipeline();
  CancelFlag cancel;
  cancel.set();
  EXPECT_FALSE(p.run_perdoor_mgmt(inputs(), &cancel));
  EXPECT_EQ(statuses.back(), "Cancelled.");
  EXPECT_FALSE(store.period(MgmtPeriodKey::Single).raw);
}

// The Cash Flow, Collections and Delinquency runs: the reports each asks
// for, what it reports on the way (the steps after the page's opening 0),
// the status it ends with, and a cancellation after the first answer, which
// stops it there with "Cancelled." and nothing to show.
TEST_F(PerDoorPipelineTest, CashFlowCollectionsAndDelinquencyRuns) {
  const ReportCredentials credentials{sim().options().client_id, sim().options().client_secret, "acme"};
  const DelinquencyRange range = _compute_delinquency_range(today);
  struct Case {
    const char* name;
    // Runs with the hooks; true when it was cancelled, and what it shows.
    std::function<bool(const CancelFlag*, const RunHooks&, std::string& status, bool& shows)> load;
    std::vector<std::string> reports;
    std::vector<std::string> statuses;
    std::vector<std::string> steps;
    std::string closing;
  };
  const std::vector<Case> cases = {
      {"cash flow",
       [&](const CancelFlag* cancel, const RunHooks& hooks, std::string& status, bool& shows) {
         CashFlowOutcome out = load_cash_flow(kCashRangeRolling, "", credentials, cancel, hooks);
         status = out.status;
         shows = !out.rows.empty() && out.range.months.front() == (YearMonth{2025, 3}) && out.visibility == "active";
         return out.cancelled;
       },
       {"twelve_month_cash_flow.json"},
       {"Fetching Cash Flow\xE2\x80\xA6"},
       {"1"},
       "Cash flow loaded."},
      {"collections",
       [&](const CancelFlag* cancel, const RunHooks& hooks, std::string& status, bool& shows) {
         CollectionsOutcome out = load_collections(_default_collections_as_of(today), " ", credentials, cancel, hooks);
         status = out.status;
         shows = !out.prepared.empty();
         return out.cancelled;
       },
       {"tenant_unpaid_charges_summary.json"},
       {"Fetching Tenant Collections Summary (2026-02-28)\xE2\x80\xA6"},
       {"1"},
       "Collections summary ready."},
      {"delinquency",
       [&](const CancelFlag* cancel, const RunHooks& hooks, std::string& status, bool& shows) {
         DelinquencyOutcome out = load_delinquency(range, "", credentials, cancel, hooks);
         status = out.status;
         shows = !out.empty && !out.view.table.empty();
         return out.cancelled;
       },
       {"property_directory.json", "delinquency.json"},
       {"Loading properties\xE2\x80\xA6 (This Month (March 2026))",
        "Fetching Delinquency\xE2\x80\xA6 (This Month (March 2026))"},
       {"1", "2"},
       "Delinquency summary ready."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen, steps;
    RunHooks hooks;
    hooks.set_status = [&](const std::string& text) { seen.push_back(text); };
    hooks.stage_progress = [&](double done, std::optional<double>) {
      steps.push_back(std::to_string(static_cast<int>(done)));
    };
    sim().clear_requests();
    std::string status;
    bool shows = false;
    EXPECT_FALSE(c.load(nullptr, hooks, status, shows));
    std::vector<std::string> reports;
    for (const auto& r : log()) reports.push_back(r.path.substr(r.path.rfind('/') + 1));
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(seen, c.statuses);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(status, c.closing);
    EXPECT_TRUE(shows);

    // Cancelled as the first answer arrives.
    auto cancel = std::make_shared<CancelFlag>();
    auto recording = std::make_shared<testing_support::RecordingTransport>(make_curl_transport());
    recording->after_answer = [cancel](std::size_t, const HttpResponse&) { cancel->set(); };
    set_default_transport(recording);
    seen.clear();
    steps.clear();
    status.clear();
    EXPECT_TRUE(c.load(cancel.get(), hooks, status, shows));
    set_default_transport(nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Cancelled.");
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(status, "");
  }
}

}  // namespace
}  // namespace corvane
