// Copies of the application on one subdomain take turns for the automatic
// run through the simulator's queue; a copy on another subdomain does not
// wait. Real windows, a real headless export, real HTTPS.
#include <gtest/gtest.h>

#include <sstream>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "support/app_fixture.hpp"
#include "core/auto_run.hpp"
#include "core/backend_client.hpp"
#include "core/subdomain_queue.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing::DialogLog;
using testing::FakeDialogs;
using testing::FakeSignIn;
using testing::qt_app;
using testing::run_until;
using testing_support::ScopedEnv;
using testing_support::SimTest;

constexpr const char* kToken = "turns-test-token";

class QueueTurnsTest : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 3;
    o.subdomains = {"acme", "bravo"};
    o.backend_token = kToken;
    o.queue_retry_after = 1;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    qt_app();
    Tunables t = plan_tunables();
    t.settings.backend_base_url = sim().backend_url();
    use_tunables(t);
    sim().advance_queue_clock(3600);
  }

  // A signed-in window whose automatic run goes through the queue.
  std::unique_ptr<App> window(const std::string& subdomain,
                              std::optional<std::string> token = std::string(kToken)) {
    auto app = std::make_unique<App>(
        [this, subdomain, token](SignInContext& a) {
          auto page = std::make_unique<FakeSignIn>(a);
          page->credentials = {sim().options().client_id, sim().options().client_secret, subdomain};
          page->subdomain = subdomain;
          page->backend_base = sim().backend_url();
          page->backend_token = token;
          return page;
        },
        make_tabs, std::make_unique<FakeDialogs>(dialogs_));
    app->errors().set_error_report_poster([](const std::string&, const std::string&, const std::optional<std::string>&,
                                    const nlohmann::ordered_json&, double) {});
    return app;
  }

  static bool is_report(const sim::LoggedRequest& r) { return r.path.rfind("/api/v2/reports/", 0) == 0; }
  static bool on(const sim::LoggedRequest& r, const std::string& subdomain) {
    return r.host.rfind(subdomain + ".", 0) == 0;
  }

  std::shared_ptr<DialogLog> dialogs_ = std::make_shared<DialogLog>();
};

TEST_F(QueueTurnsTest, AWindowAndAScheduledExportTakeTurnsAndAnotherSubdomainDoesNotWait) {
  ScopedEnv token(BACKEND_TOKEN_ENV, std::string(kToken));  // the headless export's token
  auto first = window("acme");
  auto other = window("bravo");
  auto* first_queue = dynamic_cast<SubdomainQueueCoordinator*>(&first->queue_coordinator());
  ASSERT_NE(first_queue, nullptr);

  first->pages()._open_main_page();
  std::optional<std::string> first_entry;
  ASSERT_TRUE(run_until([&] {
    if (!first_entry) first_entry = first_queue->queue_id();
    for (const auto& r : log())
      if (is_report(r) && on(r, "acme")) return first_entry.has_value();
    return false;
  }));
  other->pages()._open_main_page();

  // The scheduled export on the same subdomain: its plan waits for the window's.
  ExportAllRun second({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  std::vector<std::string> notices;
  second.set_notice([&](const std::string& l) { notices.push_back(l); });
  ASSERT_TRUE(second.run_plan()) << ::testing::PrintToString(second.failures());
  ASSERT_TRUE(run_until([&] {
    return !first->auto_run().initial_load_in_progress() && !other->auto_run().initial_load_in_progress();
  }, 120000));
  run_until([&] { return sim().queue_instances("acme").empty() && sim().queue_instances("bravo").empty(); });

  // Read the simulator's request log.
  const std::vector<sim::LoggedRequest> requests = log();
  std::optional<std::size_t> first_leave, second_enter, other_first_report;
  std::vector<std::size_t> acme_reports;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    if (r.path == "/auto-run/queue/leave" && r.body.find(*first_entry) != std::string::npos && !first_leave)
      first_leave = i;
    if (r.path == "/auto-run/queue/enter" && r.body.find("\"acme:") != std::string::npos && !second_enter)
      second_enter = i;  // the export has no machine id: its token starts with the subdomain
    if (is_report(r) && on(r, "acme")) acme_reports.push_back(i);
    if (is_report(r) && on(r, "bravo") && !other_first_report) other_first_report = i;
  }
  ASSERT_TRUE(first_leave && second_enter && other_first_report);
  const auto split = std::partition_point(acme_reports.begin(), acme_reports.end(),
                                          [&](std::size_t i) { return i < *first_leave; });
  const std::size_t first_plan = static_cast<std::size_t>(split - acme_reports.begin());
  const std::size_t second_plan = acme_reports.size() - first_plan;
  std::ostringstream evidence;
  evidence << "request log: " << requests.size() << " requests; export entered the queue at #" << *second_enter
           << "; window's last report #" << acme_reports[first_plan - 1] << "; window left the queue at #"
           << *first_leave << "; export's first report #" << acme_reports[first_plan] << "; acme reports "
           << first_plan << " + " << second_plan << "; bravo's first report #" << *other_first_report;
  std::cout << evidence.str() << std::endl;
  // The export entered while the window held the turn, and its plan (the
  // same plan, the same requests) came entirely after the window's last.
  EXPECT_LT(*second_enter, acme_reports[first_plan - 1]) << evidence.str();
  EXPECT_EQ(first_plan, second_plan) << evidence.str();
  EXPECT_GT(acme_reports[first_plan], *first_leave) << evidence.str();
  // The copy on bravo started while acme's first turn was still held.
  EXPECT_LT(*other_first_report, *first_leave) << evidence.str();
  EXPECT_TRUE(dialogs_->snapshot().empty());
}

// A copy waiting behind another sees its place in the queue, sends no
// report request, and leaves the queue when the user signs out.
TEST_F(QueueTurnsTest, AWaitingWindowShowsItsPlaceAndLeavesTheQueueAtSignOut) {
  BackendCall enter;
  enter.path = "/auto-run/queue/enter";
  enter.body = nlohmann::ordered_json{
      {"subdomain", "acme"}, {"instance_id", "other-host:acme:0123456789abcdef"}, {"app_version", "1.1.1"}};
  const nlohmann::json held = nlohmann::json::parse(backend_request(sim().backend_url(), enter, std::string(kToken)).body);
  ASSERT_EQ(held.value("status", ""), "ready");

  auto w = window("acme");
  w->pages()._open_main_page();
  ASSERT_TRUE(run_until([&] { return w->status_line().var_status() == "Auto-run queued for acme: waiting (2/2)."; }))
      << w->status_line().var_status();
  EXPECT_EQ(sim().queue_instances("acme").size(), 2u);
  EXPECT_TRUE(w->auto_run().initial_load_in_progress());

  w->sign_out(/*forget_stored=*/true);
  ASSERT_TRUE(run_until([&] { return sim().queue_instances("acme").size() == 1u; }));
  EXPECT_EQ(sim().queue_instances("acme").front(), "other-host:acme:0123456789abcdef");
  // Nothing more of the window's: no new entry, no reports. The one status
  // poll or heartbeat already on its way at the sign-out may still land
  // after the leave; it is answered "missing" and changes nothing, and the
  // queue thread sends nothing after it.
  run_until([] { return false; }, 2500);
  EXPECT_EQ(sim().queue_instances("acme").size(), 1u);
  const std::vector<sim::LoggedRequest> requests = log();
  std::optional<std::size_t> left_at;
  int late_polls = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    if (r.path == "/auto-run/queue/leave") {
      EXPECT_FALSE(left_at) << "a second leave";
      left_at = i;
    } else if (left_at) {
      if (r.path == "/auto-run/queue/status" || r.path == "/auto-run/queue/heartbeat") {
        ++late_polls;
      } else {
        ADD_FAILURE() << "after the leave: " << r.path << " " << r.body;
      }
    }
  }
  EXPECT_TRUE(left_at);
  EXPECT_LE(late_polls, 1);
  for (const auto& r : log()) EXPECT_FALSE(is_report(r)) << r.path;

  BackendCall leave;
  leave.path = "/auto-run/queue/leave";
  leave.body = nlohmann::ordered_json{{"queue_id", held["queue_id"]}};
  backend_request(sim().backend_url(), leave, std::string(kToken));
}

// Without a backend access token no queue request can be sent. A run paused
// by a lost connection must still resume once AppFolio answers again.
TEST_F(QueueTurnsTest, APausedRunResumesWhenAppFolioIsBackThoughTheQueueCannotBeUsed) {
  Tunables t = tunables();
  t.auto_run_reconnect_first_ms = 20;
  t.auto_run_reconnect_retry_ms = 20;
  use_tunables(t);
  sim::Fault down;
  down.drop_connection = true;
  sim().set_fault("/api/v2/reports/occupancy_summary.json", down);

  auto w = window("acme", std::nullopt);
  auto* controller = dynamic_cast<AutoRunController*>(&w->auto_run());
  ASSERT_NE(controller, nullptr);
  w->pages()._open_main_page();
  ASSERT_TRUE(run_until([&] { return controller->paused(); }));
  EXPECT_TRUE(w->auto_run().initial_load_in_progress());

  sim().clear_faults();  // AppFolio answers again
  ASSERT_TRUE(run_until([&] { return !w->auto_run().initial_load_in_progress(); }, 120000))
      << w->status_line().var_status();
  EXPECT_FALSE(controller->paused());
  int reports = 0;
  for (const auto& r : log()) {
    EXPECT_NE(r.path.rfind("/auto-run/queue/", 0), 0u) << "sent without a token: " << r.path;
    reports += is_report(r);
  }
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(dialogs_->snapshot().empty());
}

}  // namespace
}  // namespace corvane
