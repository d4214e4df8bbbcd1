/*
 * Runs the loading of lease expirations and of the application timeline against a simulated report
 * server, checking both the results and the route to them. A test pins today's date, may plant
 * faults or switch endpoints off, then calls a loader with hooks that record status texts and
 * progress steps. The request log shows which reports were asked, in which order and with which
 * payload. Log, statuses and steps keep growing within a test, so a test that loads more than once
 * has to clear whichever of them it checks again.
 */
#include "tabdata/leasing_data.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "services/errors.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::SimTest;

class LeasingDataTest : public SimTest {
 protected:
  ReportCredentials creds() const { return {"sim-client-id", "sim-client-secret", "acme"}; }

  // The lambdas capture this, so the hooks may be used only while the fixture lives. A step with a
  // total is recorded as "0/3" and one without as "1"; the casts drop any fraction.
  RunHooks hooks() {
    return {[this](const std::string& s) { statuses.push_back(s); },
            [this](double done, std::optional<double> total) {
              steps.push_back(total ? std::to_string(static_cast<int>(done)) + "/" +
                                          std::to_string(static_cast<int>(*total))
                                    : std::to_string(static_cast<int>(done)));
            }};
  }

  // Report endpoints asked, in order.
  std::vector<std::string> endpoints() const {
    std::vector<std::string> out;
    // Keeps what follows the last slash. A repeated request stays in the list, which lets tests
    // count retries.
    for (const auto& r : log()) out.push_back(r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  std::vector<std::string> statuses;
  std::vector<std::string> steps;
};

TEST_F(LeasingDataTest, LeaseSummaryShowsTwelveMonthsFromTheSummary) {
  set_today(2024, 5, 15);
  auto out = load_lease_summary(creds(), nullptr, hooks());
  ASSERT_EQ(out.kind, LeaseSummaryOutcome::Kind::Shown);
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"property_directory.json", "lease_expiration_summary.json"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Loading properties…", "Fetching Lease Expiration Summary…"}));
  EXPECT_EQ(out.status, "Lease expirations loaded.");
  // The opening step announces three: directory, summary and a possible detail request. The
  // summary had rows, so the run ends at 2 and no "3/3" follows.
  EXPECT_EQ(steps, (std::vector<std::string>{"0/3", "1", "2"}));

  // The summary is asked from this month for the directory's properties.
  const Json payload = Json::parse(log()[1].body);
  EXPECT_EQ(payload["ends_on_from"], "2024-05");
  EXPECT_EQ(payload["properties"]["properties_ids"].size(), static_cast<std::size_t>(sim().property_count()));

  // ASSERT rather than EXPECT, because front() and back() below are undefined on an empty table.
  ASSERT_EQ(out.view.table.size(), 12u);
  EXPECT_EQ(out.view.table.front().at("month"), "2024-05");
  EXPECT_EQ(out.view.table.back().at("month"), "2025-04");
  ASSERT_TRUE(out.view.chart.has_value());
  EXPECT_EQ(out.view.chart->title, "Lease Expirations by Month - May 2024 to Apr 2025");
  EXPECT_EQ(out.window.range_text, "Showing expirations May 2024 – Apr 2025");

  // The counts are the leases of the detail report, month by month (the
  // summary counts every term end, moves-out included).
  ReportFrame detail = fetch_lease_exp_detail_by_month(
      "2024-05", creds(), nullptr, {.ends_on_to = "2025-04", .exclude_occupancies_with_move_out = "0"});
  // The detail rows are counted over the window the loader itself returned, so both tables cover
  // the same twelve months and can be compared whole.
  LeaseExpirationView from_detail = lease_expiration_view(lease_rows_from_detail(detail, out.window));
  EXPECT_EQ(out.view.table, from_detail.table);
}

TEST_F(LeasingDataTest, EmptySummaryFallsBackToOneDetailRequest) {
  struct Case {
    int year;
    unsigned month;
    const char* from;
    const char* to;
  };
  // In December the window reaches November of the next year.
  const Case cases[] = {{2024, 5, "2024-05", "2025-04"}, {2024, 12, "2024-12", "2025-11"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    set_today(c.year, c.month, 3);
    // Both cases share one fixture; without clearing, the second would also see the first one's
    // three requests and its texts.
    sim().clear_requests();
    statuses.clear();
    steps.clear();
    sim::Fault empty;
    empty.status = 200;
    // A successful reply with no rows, which is what sends the loader on to the detail report.
    empty.body = R"({"results": []})";
    sim().set_fault("lease_expiration_summary.json", empty);

    auto out = load_lease_summary(creds(), nullptr, hooks());
    ASSERT_EQ(out.kind, LeaseSummaryOutcome::Kind::Shown);
    EXPECT_EQ(endpoints(), (std::vector<std::string>{"property_directory.json", "lease_expiration_summary.json",
                                                     "lease_expirations_detail.json"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Loading properties…", "Fetching Lease Expiration Summary…",
                                                  "No summary data; fetching detail…"}));
    EXPECT_EQ(out.status, "Lease expirations loaded.");
    EXPECT_EQ(steps, (std::vector<std::string>{"0/3", "1", "2", "3/3"}));
    // The third request is the detail report. One payload covers the whole window, so December
    // 2024 asks for 2024-12 to 2025-11 at once.
    const Json payload = Json::parse(log()[2].body);
    EXPECT_EQ(payload["ends_on_from"], c.from);
    EXPECT_EQ(payload["ends_on_to"], c.to);
    EXPECT_EQ(payload["unit_visibility"], "active");
    ASSERT_EQ(out.view.table.size(), 12u);
    EXPECT_EQ(out.view.table.front().at("month"), c.from);
    EXPECT_EQ(out.view.table.back().at("month"), c.to);
    EXPECT_TRUE(out.view.chart.has_value());
  }
}

// A summary with rows is shown as it came, with no detail request, when it
// has no months or its months give nothing.
TEST_F(LeasingDataTest, SummaryRowsWithoutUsableMonthsAreShownWithoutTheDetail) {
  set_today(2024, 5, 15);
  // The first body has its counts directly in the rows, as text and with June before May; the
  // table must keep that order and text, and a chart is still made. In the second, the sole month,
  // 2023-01, lies before the window starting at 2024-05, which leaves one row of blank cells and
  // no chart.
  const struct {
    const char* name;
    const char* body;
    std::vector<TableRow> table;
    bool chart;
  } cases[] = {
      {"counts without months",
       R"({"results": [{"month": "2024-06", "expiring": "4"}, {"month": "2024-05", "expiring": "2"}]})",
       {{{"month", "2024-06"}, {"expiring", "4"}}, {{"month", "2024-05"}, {"expiring", "2"}}}, true},
      {"months before the window", R"({"results": [{"property_id": 1, "months": [{"id": "2023-01", "value": 3}]}]})",
       {{{"month", ""}, {"expiring", ""}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    statuses.clear();
    sim::Fault summary;
    summary.status = 200;
    summary.body = c.body;
    sim().set_fault("lease_expiration_summary.json", summary);
    auto out = load_lease_summary(creds(), nullptr, hooks());
    ASSERT_EQ(out.kind, LeaseSummaryOutcome::Kind::Shown);
    EXPECT_EQ(endpoints(), (std::vector<std::string>{"property_directory.json", "lease_expiration_summary.json"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Loading properties…", "Fetching Lease Expiration Summary…"}));
    EXPECT_EQ(out.status, "Lease expirations loaded.");
    EXPECT_EQ(out.view.table, c.table);
    EXPECT_EQ(out.view.chart.has_value(), c.chart);
  }
}

TEST_F(LeasingDataTest, DetailFallbackNamesAndNoData) {
  set_today(2024, 5, 15);
  sim::Fault empty;
  empty.status = 200;
  empty.body = R"({"results": []})";
  sim().set_fault("lease_expiration_summary.json", empty);
  // The first detail name is gone: the next one answers.
  sim().set_endpoint_enabled("lease_expirations_detail.json", false);
  sim().set_endpoint_enabled("lease_expiration_details.json", true);
  auto out = load_lease_summary(creds(), nullptr, hooks());
  EXPECT_EQ(out.kind, LeaseSummaryOutcome::Kind::Shown);
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"property_directory.json", "lease_expiration_summary.json",
                                                   "lease_expirations_detail.json", "lease_expiration_details.json"}));

  // Every detail name gone with empty 404 replies: no data, no error.
  sim().clear_requests();
  statuses.clear();
  for (const auto& name : lease_exp_detail_endpoints()) sim().set_endpoint_enabled(name, false);
  // The empty summary planted above still answers here; with real rows the loader would not reach
  // the detail names.
  out = load_lease_summary(creds(), nullptr, hooks());
  EXPECT_EQ(out.kind, LeaseSummaryOutcome::Kind::NoData);
  EXPECT_EQ(out.status, "No data.");
  // Directory and summary take two of the five requests, which leaves three for the detail names,
  // tried in turn before the loader gives up.
  EXPECT_EQ(endpoints().size(), 5u);

  // A failing summary is an error, not a fallback.
  sim::Fault busy;
  busy.status = 503;
  busy.body = "busy";
  // Takes the place of the empty reply set earlier. The detail names are still switched off, so a
  // loader that fell back here would return NoData instead of throwing.
  sim().set_fault("lease_expiration_summary.json", busy);
  EXPECT_THROW(load_lease_summary(creds(), nullptr, hooks()), HttpStatusError);
}

TEST_F(LeasingDataTest, TimelineForTheYear) {
  set_today(2024, 5, 15);
  auto out = load_timeline(2024, kSortMoveInDate, kSortDecisionDate, creds(), nullptr, hooks());
  ASSERT_EQ(out.kind, TimelineOutcome::Kind::Shown);
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"rental_applications.json"}));
  const Json payload = Json::parse(log()[0].body);
  EXPECT_EQ(payload["received_on_from"], "2024-01-01");
  // The range is the whole calendar year asked for, although today is set to 15 May.
  EXPECT_EQ(payload["received_on_to"], "2024-12-31");
  EXPECT_EQ(payload["rental_applications_filter_date_range_by"], "Decision Made Date");
  EXPECT_EQ(payload["rental_application_statuses"], Json::parse(R"(["Approved", "Converted"])"));

  // The reference reaches into the outcome, so it must not be used after out is assigned again
  // below.
  const auto& records = *out.view.records;
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_TRUE(r.status == "Approved" || r.status == "Converted") << r.status;
    ASSERT_TRUE(r.decision_ts.has_value());
    EXPECT_EQ(r.decision.substr(0, 4), "2024");
  }
  EXPECT_EQ(out.view.move_table.size(), records.size());
  EXPECT_EQ(out.view.conversion_table.size(), records.size());
  // A trend line exists exactly when there are points to draw it through: both lists are empty or
  // neither is.
  EXPECT_EQ(out.view.conversion.trend_x.empty(), out.view.conversion.x.empty());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Fetching rental applications…"}));
  EXPECT_EQ(out.status, out.view.status);
  // rfind with position 0 tests for a prefix, so the text after the count is left open.
  EXPECT_EQ(out.view.status.rfind("Leasing timeline ready. Applications: " + std::to_string(records.size()), 0), 0u);
  EXPECT_EQ(steps, (std::vector<std::string>{"0/1", "1"}));

  // A year without applications.
  statuses.clear();
  out = load_timeline(2010, kSortMoveInDate, kSortDecisionDate, creds(), nullptr, hooks());
  EXPECT_EQ(out.kind, TimelineOutcome::Kind::NoApplications);
  EXPECT_EQ(out.status, "No rental applications in that range.");

  // Rows without any usable date.
  sim::Fault undated;
  undated.status = 200;
  // The row arrives, so this is not NoApplications, but "soon" is no date and the row holds no
  // other, so no record comes out of it.
  undated.body = R"({"results": [{"property_name": "Oak", "status": "Approved", "received": "soon"}]})";
  sim().set_fault("rental_applications.json", undated);
  out = load_timeline(2024, kSortMoveInDate, kSortDecisionDate, creds(), nullptr, hooks());
  EXPECT_EQ(out.kind, TimelineOutcome::Kind::NoRecords);
  EXPECT_EQ(out.status, "No qualifying approved applications with move-in dates.");
}

TEST_F(LeasingDataTest, TimelineRetriesGatewayErrorsAndStopsWhenCancelled) {
  set_today(2024, 5, 15);
  sim::Fault gateway;
  gateway.status = 503;
  // The fault answers two requests and is then spent, so the third gets the real reply: two
  // failures and one success make three requests.
  gateway.times = 2;
  sim().set_fault("rental_applications.json", gateway);
  auto out = load_timeline(2024, kSortMoveInDate, kSortDecisionDate, creds(), nullptr, hooks());
  EXPECT_EQ(out.kind, TimelineOutcome::Kind::Shown);
  EXPECT_EQ(endpoints().size(), 3u);

  sim().clear_requests();
  gateway.status = 502;
  // Three faults use up the three attempts the loader makes, so the last 502 reaches the caller as
  // an exception.
  gateway.times = 3;
  sim().set_fault("rental_applications.json", gateway);
  try {
    load_timeline(2024, kSortMoveInDate, kSortDecisionDate, creds(), nullptr, hooks());
    // Reached only when nothing was thrown; without it a swallowed error would go unnoticed here.
    ADD_FAILURE() << "three gateway errors must fail";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 502);
  }
  EXPECT_EQ(endpoints().size(), 3u);

  sim().clear_faults();
  sim().clear_requests();
  statuses.clear();
  CancelFlag cancel;
  // The flag is set before either load starts, so both must stop ahead of their first request; the
  // empty log at the end covers the two together.
  cancel.set();
  out = load_timeline(2024, kSortMoveInDate, kSortDecisionDate, creds(), &cancel, hooks());
  EXPECT_EQ(out.kind, TimelineOutcome::Kind::Cancelled);
  EXPECT_EQ(statuses.back(), "Cancelled.");
  auto lease = load_lease_summary(creds(), &cancel, hooks());
  EXPECT_EQ(lease.kind, LeaseSummaryOutcome::Kind::Cancelled);
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace corvane
