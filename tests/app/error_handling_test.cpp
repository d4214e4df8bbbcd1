// The failure policy: status notes, auto-run retries and pauses, dialogs, and
// error reports with their throttle and JSON shape.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "app/app.hpp"
#include "app/error_policy.hpp"
#include "support/app_fixture.hpp"
#include "services/errors.hpp"
#include "services/reports.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing::AppHarness;
using testing::drain_events;
using testing::run_until;

// Collects the reports the window sends.
struct ReportSink {
  // One poster call, held as copies because the poster receives references that need not outlive
  // the call on the sending thread.
  struct Sent {
    std::string base;
    std::string path;
    std::optional<std::string> token;
    nlohmann::ordered_json body;
    double timeout;
  };
  // Guards `sent`, which the sending threads append to while the test thread counts and reads it.
  // A test that looks into `sent` directly takes this lock as well.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Sent> sent;

  // The returned callable keeps a bare pointer to this sink, so the sink must outlive every
  // sending thread that may still call it.
  ErrorReportPoster poster() {
    return [this](const std::string& base, const std::string& path,
                  const std::optional<std::string>& token, const nlohmann::ordered_json& body,
                  double timeout) {
      std::lock_guard lock(m);
      sent.push_back({base, path, token, body, timeout});
      cv.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return sent.size();
  }
  // Waits for at least n reports, so extra ones do not show here. It gives up with false after 30
  // seconds; the callers ignore that result, and in `reports_after` the exact count check that
  // follows reveals the shortfall.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= n; });
  }
};

// The window with a report sink and a wall clock the test moves.
struct ErrorHarness : AppHarness {
  // Both hooks are in place before a test can cause a report. The clock reads `now` afresh on each
  // call, so a test moves time just by assigning to `now`; both lambdas point into this object, so
  // a harness must stay where it was built.
  ErrorHarness() {
    app->errors().set_error_report_poster(sink.poster());
    app->errors().set_wall_clock([this] { return now; });
  }
  // The sending threads use the sink: let them all finish first.
  ~ErrorHarness() { sink.wait_for(static_cast<std::size_t>(app->errors()._error_reports_started())); }
  // Reports are sent on threads of their own: count the ones the window
  // decided to send, then wait until the sink has seen them.
  std::size_t reports_after(std::size_t expected_at_least) {
    // The decision to send is made at once; the sending thread comes later.
    const auto started = static_cast<std::size_t>(app->errors()._error_reports_started());
    // With nothing started, waiting for an expected report would only use up the full 30 seconds,
    // so the wait is skipped. Taking the larger number gives a missing report its chance to arrive
    // before the comparison fails.
    if (started > 0) sink.wait_for(std::max(started, expected_at_least));
    drain_events();
    // The sink must hold exactly what the window decided to send, neither more nor fewer. The
    // number returned is the total since the harness was built, so callers expect running totals
    // such as 3, 4, 5, not the increase since the last call.
    EXPECT_EQ(sink.count(), started);
    return started;
  }

  // A member of the derived struct is destroyed before the base that holds the app. The wait in
  // the destructor therefore has to come first, or a late sending thread would write to a dead
  // sink.
  ReportSink sink;
  // This moment is 2025-03-04T05:06:07 UTC, which the expected report texts below spell out;
  // changing it means changing those strings too.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'741'064'767));
};

// One row of the HTTP failure table: the failure to raise, how the auto-run answers, and all that
// the window must show, send and ask for afterwards.
struct PolicyCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::optional<int> status;  // absent: no answer at all
  bool in_auto_run_stage;     // the auto-run accepts a retry
  const char* body;
  const char* status_line;
  const char* dialog;  // empty: no dialog
  bool reported;
  int table_rows_after;  // rows left in the view's table
  // The delays in milliseconds the auto-run was asked to retry after, recorded even when it
  // declines: the 502 row is refused and still expects 60000. An entry without a value is a
  // request that names no delay, which differs from an empty list, where no retry was asked for.
  std::vector<std::optional<int>> retries_asked;
};

class FailurePolicy : public ::testing::TestWithParam<PolicyCase> {};

// Raises the failure inside a run, waits for the run to end and for the window's queued events,
// then compares status line, dialogs, reports, table and retry requests with the row.
TEST_P(FailurePolicy, DecidesStatusRetryDialogAndReport) {
  const PolicyCase& c = GetParam();
  ErrorHarness h;
  App& app = *h.app;
  // One flag sets both answers, so the two no-answer rows differ in nothing else: accepted gives
  // "Internet disconnected: autorun paused", declined gives "No internet connection."
  h.auto_run->retry_answer = c.in_auto_run_stage;
  h.auto_run->pause_answer = c.in_auto_run_stage;
  app.pages()._open_main_page();
  TreeTable* tree = app.exporter().make_tree(app.pages().tab_frame("Occupancy"), {"month"});
  // The table starts with one row, so an expected count of 0 proves the handler emptied it rather
  // than that it was never filled.
  app.runner()._fill_tree(tree, {{{"month", "Jan"}}});
  drain_events();

  // Held and passed on as the base type, so the handler has to find out for itself whether it was
  // given a status or a transport failure. It must live until the run has ended, since the lambda
  // below only refers to it.
  std::unique_ptr<std::exception> failure;
  if (c.status) {
    failure = std::make_unique<HttpStatusError>(*c.status, c.body, "HTTP failure");
  } else {
    failure = std::make_unique<TransportError>("Failed to establish a new connection", TransportFailure::Refused);
  }
  app.runner()._cancel_and_start(
      [&](const CancelFlagPtr&) { app.errors()._handle_https_error(*failure, "Cash Flow", tree); });
  // The run has to be over before anything is checked, and draining comes after it so that what
  // the run queued for the window has been carried out.
  ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
  drain_events();

  EXPECT_EQ(app.status_line().var_status(), c.status_line);
  const auto boxes = h.dialogs->snapshot();
  if (std::string(c.dialog).empty()) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Error (Cash Flow)");
    EXPECT_EQ(boxes[0].message, c.dialog);
  }
  EXPECT_EQ(h.reports_after(c.reported ? 1 : 0), c.reported ? 1u : 0u);
  EXPECT_EQ(tree->row_count(), c.table_rows_after);
  // The run records its retry requests from its own side, so the list is read under the auto-run's
  // mutex.
  std::lock_guard lock(h.auto_run->mutex);
  EXPECT_EQ(h.auto_run->retries, c.retries_asked);
}

// The rows to compare are 503 and 502: with the retry accepted there is only a status note, with
// it declined the same trouble brings a dialog and a report. A 401 shows a dialog but is not
// reported, and a 418 with an empty body keeps the blank after "418."
INSTANTIATE_TEST_SUITE_P(
    Table, FailurePolicy,
    ::testing::Values(
        PolicyCase{"unauthorized", 401, false, "", "Authorization required.",
                   "Unauthorized (401). Re-enter Client ID / Secret / Subdomain.", false, 0, {}},
        PolicyCase{"not_found", 404, false, "", "AppFolio endpoint not found.",
                   "Endpoint not found (404). Check your AppFolio plan / endpoint.", true, 0, {}},
        PolicyCase{"not_acceptable", 406, false, "", "AppFolio rejected the request.",
                   "Not acceptable (406). Check headers/payload.", true, 0, {}},
        PolicyCase{"teapot", 418, false, "short and stout", "Error.",
                   "HTTPS error 418. short and stout", true, 0, {}},
        PolicyCase{"teapot_empty_body", 418, false, "", "Error.", "HTTPS error 418. ", true, 0, {}},
        PolicyCase{"rate_limited", 429, false, "", "Rate limited by AppFolio.",
                   "Too many requests (429). Close other copies and retry later.", true, 0, {}},
        PolicyCase{"server_error_in_stage", 503, true, "",
                   "Cash Flow temporarily unavailable (HTTP 503). Retrying in 60 seconds…", "", false, 0,
                   {60000}},
        PolicyCase{"server_error_outside", 502, false, "",
                   "Cash Flow temporarily unavailable (HTTP 502). Please retry shortly.",
                   "Cash Flow temporarily unavailable (HTTP 502). Please retry shortly.", true, 0,
                   {60000}},
        PolicyCase{"no_answer_in_run", std::nullopt, true, "", "Internet disconnected: autorun paused", "",
                   false, 0, {std::nullopt}},
        PolicyCase{"no_answer_outside", std::nullopt, false, "", "No internet connection.", "", false, 0,
                   {std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures other than an HTTP status are decided by their type and kind; a
// text is tested for connection phrases only when nothing else is known.
struct TypedCase {
  const char* name;
  // Makes the exception when the test runs. An exception_ptr keeps the exact type, which a copy
  // held as std::exception would lose, and the type is what these tests are about.
  std::function<std::exception_ptr()> failure;
  const char* status_line;
  // Only the beginning of the message is compared, so the advice that follows the prefix can
  // change without touching the table.
  const char* dialog_starts;  // empty: no dialog
  bool reported;
  // In this table the transport failures empty the view, giving 0, while decode, unsafe-request
  // and text-only failures leave the old row in place, giving 1.
  int table_rows_after;
  int pauses;  // pause_for_disconnect calls
};

class TypedFailurePolicy : public ::testing::TestWithParam<TypedCase> {};

// Runs each typed failure through the same handler as above, but from a catch block, and counts
// the pauses as well.
TEST_P(TypedFailurePolicy, TypeAndKindDecideNotTheWording) {
  const TypedCase& c = GetParam();
  ErrorHarness h;
  App& app = *h.app;
  // Both answers are yes for all rows, so a pause or retry wrongly asked for would be granted and
  // show up in the status line and the pause count.
  h.auto_run->retry_answer = true;
  h.auto_run->pause_answer = true;
  app.pages()._open_main_page();
  TreeTable* tree = app.exporter().make_tree(app.pages().tab_frame("Occupancy"), {"month"});
  app.runner()._fill_tree(tree, {{{"month", "Jan"}}});
  drain_events();

  app.runner()._cancel_and_start([&](const CancelFlagPtr&) {
    try {
      std::rethrow_exception(c.failure());
    } catch (const std::exception& e) {
      app.errors()._handle_https_error(e, "Cash Flow", tree);
    }
  });
  ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
  drain_events();

  EXPECT_EQ(app.status_line().var_status(), c.status_line);
  const auto boxes = h.dialogs->snapshot();
  if (std::string(c.dialog_starts).empty()) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (Cash Flow)");
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(boxes[0].message.rfind(c.dialog_starts, 0), 0u) << boxes[0].message;
  }
  EXPECT_EQ(h.reports_after(c.reported ? 1 : 0), c.reported ? 1u : 0u);
  EXPECT_EQ(tree->row_count(), c.table_rows_after);
  EXPECT_EQ(h.auto_run->pauses.load(), c.pauses);
}

// Only the exception type is named by the caller; the arguments are deduced and copied into the
// lambda, which builds a new exception at each call. String literals arrive as plain pointers,
// which stay valid for the whole program.
template <typename E, typename... Args>
std::function<std::exception_ptr()> raise(Args... args) {
  return [=] { return std::make_exception_ptr(E(args...)); };
}

// Several texts work against their type on purpose: the TLS row says "connection timed out?" and
// the decode row "read timed out?", yet neither may pause. "Max retries exceeded" does pause,
// because a std::runtime_error offers nothing but its text.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedFailurePolicy,
    ::testing::Values(
        // Lost connections pause whatever their text says.
        TypedCase{"refused", raise<TransportError>("connect() said no", TransportFailure::Refused),
                  "Internet disconnected: autorun paused", "", false, 0, 1},
        TypedCase{"reset", raise<TransportError>("peer went away", TransportFailure::Reset),
                  "Internet disconnected: autorun paused", "", false, 0, 1},
        TypedCase{"name_lookup", raise<TransportError>("no such host", TransportFailure::NameLookup),
                  "Internet disconnected: autorun paused", "", false, 0, 1},
        TypedCase{"timeout", raise<TransportError>("nothing for 60 s", TransportFailure::Timeout),
                  "Internet disconnected: autorun paused", "", false, 0, 1},
        // Certificate and TLS failures: a dialog of their own, no pause.
        TypedCase{"certificate",
                  raise<TransportError>("TLS certificate of acme could not be verified",
                                        TransportFailure::Certificate),
                  "Secure connection failed: certificate not trusted.", "Certificate problem:", true, 0, 0},
        TypedCase{"tls",
                  raise<TransportError>("TLS handshake with acme failed: connection timed out?",
                                        TransportFailure::Tls),
                  "Secure connection failed.", "Secure connection problem:", true, 0, 0},
        // A typed failure whose text happens to read like a lost connection
        // is still shown.
        TypedCase{"other_transport",
                  raise<TransportError>("Too many redirects; connection reset", TransportFailure::Other),
                  "Error.", "Too many redirects; connection reset", true, 0, 0},
        TypedCase{"decode", raise<DecodeError>("The reply was empty; read timed out?"), "Error.",
                  "The reply was empty", true, 1, 0},
        TypedCase{"unsafe", raise<UnsafeRequestError>("AppFolio redirected the request elsewhere"), "Error.",
                  "AppFolio redirected", true, 1, 0},
        // Only a failure known by its text alone is read for phrases.
        TypedCase{"text_only_connection", raise<std::runtime_error>("Max retries exceeded"),
                  "Internet disconnected: autorun paused", "", false, 1, 1},
        TypedCase{"text_only_other", raise<std::runtime_error>("Value out of range"), "Error.",
                  "Value out of range", true, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A real certificate failure, from the simulator's certificate that this
// client does not trust, behind the cash flow's endpoint fallbacks: the
// window names the certificate and neither pauses nor probes, whether the
// failure reaches it directly or as a tab's failed run.
TEST(ErrorHandling, UntrustedCertificateBehindAFallbackShowsACertificateMessage) {
  sim::SimOptions o;
  o.seed = 7;
  o.properties = 2;
  // Lies in the last month of the range fetched below, 2023-06 to 2024-05, which is twelve months
  // counting both ends.
  o.today = "2024-05-15";
  sim::Simulator s(o);
  s.start();
  // These variables conventionally name a CA bundle. They are taken out for this test, so that a
  // setting on the machine cannot change which certificates are trusted.
  testing_support::ScopedEnv no_requests_ca("REQUESTS_CA_BUNDLE", std::nullopt);
  testing_support::ScopedEnv no_curl_ca("CURL_CA_BUNDLE", std::nullopt);
  Tunables t = ErrorHarness::fast_tunables();
  t.settings.appfolio_domain = s.service_domain();
  t.settings.shipped_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  t.pace_seconds = 0;
  // Declared outside the loop so that both passes run with the simulator's domain and the chosen
  // CA bundle.
  ScopedTunables scoped(t);

  // Each pass builds its own harness, so the counts of dialogs, pauses and reports start from zero
  // both times.
  for (const bool through_tab : {false, true}) {
    SCOPED_TRACE(through_tab ? "a tab's failed run" : "the window's HTTPS handling");
    ErrorHarness h;
    App& app = *h.app;
    h.auto_run->retry_answer = true;
    h.auto_run->pause_answer = true;
    app.pages()._open_main_page();
    TreeTable* tree = app.exporter().make_tree(app.pages().tab_frame("Occupancy"), {"month"});
    app.runner()._fill_tree(tree, {{{"month", "Jan"}}});
    drain_events();

    // The simulator's own client ID and secret, so that refused credentials are not what makes the
    // fetch fail.
    const ReportCredentials credentials{o.client_id, o.client_secret, "acme"};
    // Set by the run and read once it has ended. If the fetch unexpectedly succeeds, the test
    // stops with that plain cause before it looks at the window.
    bool failed = false;
    app.runner()._cancel_and_start([&](const CancelFlagPtr& cancel) {
      try {
        fetch_cash_flow_12m("2023-06", "2024-05", credentials, cancel.get());
      } catch (const std::exception& e) {
        failed = true;
        // The tab path goes through the `TabContext` base and is given no table, which is why the
        // row count is checked for the direct path alone.
        if (through_tab)
          static_cast<TabContext&>(app).handle_failure(e, "Cash Flow", nullptr);
        else
          app.errors()._handle_https_error(e, "Cash Flow", tree);
      }
    });
    ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
    drain_events();

    ASSERT_TRUE(failed);
    // These are the two texts a lost connection leaves in the status line; ruling them out by name
    // makes a certificate failure mistaken for one easy to recognise.
    EXPECT_NE(app.status_line().var_status(), "No internet connection.");
    EXPECT_NE(app.status_line().var_status(), "Internet disconnected: autorun paused");
    EXPECT_EQ(app.status_line().var_status(), "Secure connection failed: certificate not trusted.");
    const auto boxes = h.dialogs->snapshot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error (Cash Flow)");
    EXPECT_EQ(boxes[0].message.rfind("Certificate problem:", 0), 0u) << boxes[0].message;
    EXPECT_EQ(h.auto_run->pauses.load(), 0);
    {
      std::lock_guard lock(h.auto_run->mutex);
      // Neither a pause nor a retry may even be asked for, although the auto-run would have agreed
      // to both.
      EXPECT_TRUE(h.auto_run->retries.empty());
    }
    EXPECT_EQ(h.reports_after(1), 1u);
    if (!through_tab) {
      EXPECT_EQ(tree->row_count(), 0);
    }
  }
}

// The limit counts characters, not bytes: of 400 two-byte letters, 800 bytes, the dialog and the
// report keep 300 letters, 600 bytes. A cut at 300 bytes would leave only 150 letters.
TEST(ErrorHandling, ExcerptIsTheFirst300CharactersOfTheBody) {
  ErrorHarness h;
  App& app = *h.app;
  std::string body;
  for (int i = 0; i < 400; ++i) body += "é";  // two bytes each
  app.errors()._handle_https_error(HttpStatusError(418, body, "x"), "Monthly", nullptr);
  drain_events();
  const auto boxes = h.dialogs->snapshot();
  ASSERT_EQ(boxes.size(), 1u);
  std::string expected = "HTTPS error 418. ";
  for (int i = 0; i < 300; ++i) expected += "é";
  EXPECT_EQ(boxes[0].message, expected);
  ASSERT_EQ(h.reports_after(1), 1u);
  // Taken only after `reports_after`, which locks the same non-recursive mutex. It is released
  // before the harness goes, because locals are destroyed in reverse order, and the harness's
  // destructor needs the mutex again.
  std::lock_guard lock(h.sink.m);
  const auto& details = h.sink.sent[0].body["error_details"];
  EXPECT_EQ(details["status"], 418);
  EXPECT_EQ(details["response_excerpt"].get<std::string>().size(), 600u);
}

// A popup's text is checked for connection phrases before a dialog is shown. The auto-run's answer
// then picks the status text, and no report is sent in either case.
TEST(ErrorHandling, ConnectionTroubleInAPopupPausesInsteadOfShowing) {
  ErrorHarness h;
  App& app = *h.app;
  app.errors()._error_popup("Error (Monthly)", "HTTPSConnectionPool: Max retries exceeded with url");
  drain_events();
  EXPECT_EQ(h.dialogs->count(), 0u);
  EXPECT_EQ(app.status_line().var_status(), "No internet connection.");
  EXPECT_EQ(h.reports_after(0), 0u);

  h.auto_run->pause_answer = true;
  app.errors()._error_popup("Error (Monthly)", "Read timed out.");
  drain_events();
  EXPECT_EQ(app.status_line().var_status(), "Internet disconnected: autorun paused");
  EXPECT_EQ(h.dialogs->count(), 0u);

  // The same "Read timed out." text as before, but forced: it skips the diversion and gets both
  // its dialog and its report.
  PopupOptions forced;
  forced.force = true;
  app.errors()._error_popup("Error (Monthly)", "Read timed out.", forced);
  drain_events();
  EXPECT_EQ(h.dialogs->count(), 1u);
  EXPECT_EQ(h.reports_after(1), 1u);
}

TEST(ErrorHandling, ReportsAreThrottledToThreePerSignatureIn300Seconds) {
  ErrorHarness h;
  App& app = *h.app;
  using std::chrono::seconds;
  // Kept apart because `now` is moved below and later moments are counted from the start. Reports
  // go out at 0, 1 and 2 seconds; the fourth, at 3 seconds, is held back.
  const auto t0 = h.now;
  for (int i = 0; i < 4; ++i) {
    h.now = t0 + seconds(i);
    app.errors()._error_popup("Error (Monthly)", "Something broke");
  }
  drain_events();
  EXPECT_EQ(h.dialogs->count(), 4u);  // every dialog is shown
  EXPECT_EQ(h.reports_after(3), 3u);

  // Another message or component is its own signature.
  app.errors()._error_popup("Error (Weekly)", "Something broke");
  EXPECT_EQ(h.reports_after(4), 4u);

  // The first of the three is older than 300 s now: one more goes out.
  h.now = t0 + seconds(300) + std::chrono::milliseconds(1);
  // At 300.001 seconds the report from second 0 has expired while those from 1 and 2 still count,
  // which leaves room for one. The padded text must share the signature of the plain one: it fills
  // that last place, and so the plain message right after it is held back.
  app.errors()._error_popup("Error (Monthly)", "  Something broke  ");
  EXPECT_EQ(h.reports_after(5), 5u);
  app.errors()._error_popup("Error (Monthly)", "Something broke");
  EXPECT_EQ(h.reports_after(5), 5u);

  // The signature is at its limit here, so this report gets out only because it is forced.
  ReportOptions forced;
  forced.title = "Error (Monthly)";
  forced.message = "Something broke";
  forced.force = true;
  app.errors()._report_error(forced);
  EXPECT_EQ(h.reports_after(6), 6u);
}

TEST(ErrorHandling, ReportCarriesTheKeysInOrder) {
  ErrorHarness h;
  App& app = *h.app;
  h.now = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'064'767) +
                                                std::chrono::microseconds(123456));
  h.login->backend_token = "tok";
  // Title and message are padded with blanks that must be gone from the body, and the severity
  // "critical" is expected to come out as "error". The component is not given; it is taken from
  // the title.
  ReportOptions o;
  o.title = "  Error (Monthly) ";
  o.message = " Value out of range \n";
  o.severity = "critical";
  o.details = nlohmann::ordered_json{{"status", 418}, {"response_excerpt", "x"}};
  app.errors()._report_error(o);
  ASSERT_EQ(h.reports_after(1), 1u);
  std::lock_guard lock(h.sink.m);
  const auto& sent = h.sink.sent[0];
  EXPECT_EQ(sent.base, "https://backend.test");
  EXPECT_EQ(sent.path, "/error-log");
  // The token is handed to the poster as an argument of its own and does not appear in the body
  // compared below.
  EXPECT_EQ(sent.token, std::optional<std::string>("tok"));
  EXPECT_DOUBLE_EQ(sent.timeout, 6.0);
  // An ordered_json writes keys in the order they were added, so comparing the whole text pins the
  // order as well as the values.
  EXPECT_EQ(sent.body.dump(),
            R"j({"app_version":"1.1.1","component":"Monthly","error_message":"Value out of range",)j"
            R"j("severity":"error","occurred_at":"2025-03-04T05:06:07.123456+00:00",)j"
            R"j("error_title":"Error (Monthly)","subdomain":"acme","machine_id":"host-001122334455",)j"
            R"j("error_details":{"status":418,"response_excerpt":"x"}})j");
}

// The report's time stamp is UTC with microseconds only when there are any;
// moments before 1970 and leap days come out as the calendar has them.
TEST(ErrorHandling, OccurredAtIsTheUtcCalendarTime) {
  using namespace std::chrono;
  struct Case {
    sys_time<microseconds> when;
    const char* expected;
  };
  // The last case lies half a second before the epoch, at -500000 microseconds. Rounding towards
  // zero would turn it into 1970, so the seconds must be rounded down and the fraction stay
  // positive. The 10 microsecond case shows the padding to six digits.
  const Case cases[] = {
      {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00+00:00"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 123456us, "2024-02-29T23:59:59.123456+00:00"},
      {sys_days{2026y / 12 / 15} + 16h + 5min + 7s + 10us, "2026-12-15T16:05:07.000010+00:00"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500000us, "1969-12-31T23:59:59.500000+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_occurred_at(time_point_cast<system_clock::duration>(c.when)), c.expected);
  }
}

// Title, subdomain and machine ID are not set, and their keys must be absent rather than null or
// empty. Details that are not an object, here the number 42, are sent as the text "42".
TEST(ErrorHandling, ReportLeavesOutWhatIsNotKnown) {
  ErrorReportFields f;
  f.component = "app";
  f.message = "m";
  f.severity = "warning";
  f.occurred_at = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'064'767));
  f.details = nlohmann::ordered_json(42);
  EXPECT_EQ(build_error_report(f).dump(),
            R"j({"app_version":"1.1.1","component":"app","error_message":"m","severity":"warning",)j"
            R"j("occurred_at":"2025-03-04T05:06:07+00:00","error_details":"42"})j");
}

// Missing input, a 401 text and a blank message each still get their dialog but cause no report,
// since the user can mend them or there is nothing to tell.
TEST(ErrorHandling, NothingIsSentWithoutABackendOrForUserErrors) {
  ErrorHarness h;
  App& app = *h.app;
  app.errors()._error_popup("Error (Monthly)", "Please enter Client ID, Client Secret, and Subdomain.");
  app.errors()._error_popup("Error (Monthly)", "Unauthorized (401). Re-enter Client ID / Secret / Subdomain.");
  app.errors()._error_popup("Error (Monthly)", "   ");
  drain_events();
  EXPECT_EQ(h.dialogs->count(), 3u);
  EXPECT_EQ(h.reports_after(0), 0u);

  {
    std::lock_guard lock(h.login->mutex);
    // Without a backend address the same ordinary error that is reported elsewhere shows its
    // dialog and no sending thread is started.
    h.login->backend_base.reset();
  }
  app.errors()._error_popup("Error (Monthly)", "Something broke");
  drain_events();
  EXPECT_EQ(h.dialogs->count(), 4u);
  EXPECT_EQ(h.reports_after(0), 0u);
}

TEST(ErrorHandling, ComponentComesFromTheTitle) {
  // Text in the first pair of parentheses wins, so "Update (x) (y)" gives "x". Without parentheses
  // the word "Error" is dropped, and when nothing remains, as for "Error" or "Error ( )", the
  // component is "app".
  const std::pair<const char*, const char*> cases[] = {
      {"Error (Monthly)", "Monthly"}, {"Export Error", "Export"}, {"FAQ", "FAQ"},
      {"Error", "app"},               {"", "app"},                {"Error ( )", "app"},
      {"Update (x) (y)", "x"}};
  for (const auto& [title, component] : cases) {
    EXPECT_EQ(ErrorHandler::_component_from_title(title), component) << title;
  }
}

TEST(ErrorHandling, ConnectionAndUserErrorPhrases) {
  EXPECT_TRUE(ErrorHandler::_looks_like_connection_issue("Temporary failure in name resolution"));
  // The capitals show that the phrases are matched without regard to case.
  EXPECT_TRUE(ErrorHandler::_looks_like_connection_issue("Connection RESET by peer"));
  // "None" in place of a status means no answer came, so it counts as a connection problem; a real
  // status such as 418 does not.
  EXPECT_TRUE(ErrorHandler::_looks_like_connection_issue("HTTPS error None"));
  EXPECT_FALSE(ErrorHandler::_looks_like_connection_issue("HTTPS error 418."));
  EXPECT_FALSE(ErrorHandler::_looks_like_connection_issue("No units found in occupancy data."));
  EXPECT_TRUE(ErrorHandler::_is_obvious_user_error("Error", "Subdomain cannot be empty"));
  // The title is searched too, so a telling title is enough even when the message is empty.
  EXPECT_TRUE(ErrorHandler::_is_obvious_user_error("Invalid credentials", ""));
  EXPECT_FALSE(ErrorHandler::_is_obvious_user_error("Error (Monthly)", "Value out of range"));
}

// Status and popup are both issued from inside a run. The run must reach its end first, and the
// results are looked at only once the window's events have been drained.
TEST(ErrorHandling, PostsFromTheWorkerDoNotWaitForTheUser) {
  ErrorHarness h;
  App& app = *h.app;
  app.runner()._cancel_and_start([&](const CancelFlagPtr&) {
    app.status_line()._set_status("Error.");
    app.errors()._error_popup("Error (Monthly)", "Value out of range");
  });
  ASSERT_TRUE(run_until([&] { return !app.runner()._running(); }));
  drain_events();
  ASSERT_EQ(h.dialogs->count(), 1u);
  EXPECT_EQ(h.dialogs->snapshot()[0].title, "Error (Monthly)");
  EXPECT_EQ(app.status_line().var_status(), "Error.");
}

}  // namespace
}  // namespace corvane
