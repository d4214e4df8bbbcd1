// The libcurl transport keeps its connections: one thread's requests travel
// one connection, a new connection resumes the TLS session, and the
// certificates are read once. Nothing of one request reaches the next, a
// connection the server closed is replaced without a failure, time-outs hold
// on a kept connection, and a change of trust is never served by what was
// verified before. All against the simulator over real TLS, seen through its
// request log.
#include <functional>
#include <set>
#include <thread>

#include "services/errors.hpp"
#include "services/http_transport.hpp"
#include "support/files.hpp"
#include "support/sim_session.hpp"
#include "transport_requests.hpp"

namespace corvane {
namespace {

using testing_support::file_bytes;
using testing_support::header_value;
using testing_support::kSystemCaBundle;
using testing_support::ScopedEnv;
using testing_support::ScratchFile;

class TransportReuseTest : public testing_support::TransportFixture {
 public:
  // Sends `r`: answered 200 when `answered`, else failed with a transport
  // failure of `kind`.
  static void expect_outcome(HttpTransport& transport, const HttpRequest& r, bool answered, TransportFailure kind) {
    try {
      EXPECT_EQ(transport.send(r).status, 200);
      EXPECT_TRUE(answered);
    } catch (const TransportError& e) {
      EXPECT_FALSE(answered) << e.what();
      EXPECT_EQ(e.kind(), kind) << e.what();
    }
  }
  // "POST /api/v2/reports/rent_roll.json on 2" per line, for failure messages.
  static std::string describe(const std::vector<sim::LoggedRequest>& log) {
    std::string text;
    for (const auto& r : log)
      text += r.method + " " + r.path + " on " + std::to_string(r.connection) + (r.session_resumed ? " (resumed)" : "") +
              "\n";
    return text;
  }
  static std::set<std::uint64_t> connections(const std::vector<sim::LoggedRequest>& log) {
    std::set<std::uint64_t> ids;
    for (const auto& r : log) ids.insert(r.connection);
    return ids;
  }
};

// One thread's requests, whatever their method, travel one connection; a
// new connection resumes the TLS session of the one before.
TEST_F(TransportReuseTest, OneThreadsRequestsTravelOneConnection) {
  auto transport = make_curl_transport();
  EXPECT_EQ(transport->send(report_request()).status, 200);
  EXPECT_EQ(transport->send(root_request(HttpMethod::Get)).status, 200);
  EXPECT_EQ(transport->send(root_request(HttpMethod::Head)).status, 200);
  EXPECT_EQ(transport->send(report_request("occupancy_summary.json")).status, 200);
  auto seen = log();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].connection, 0u);
  EXPECT_EQ(connections(seen).size(), 1u) << "each request came on a connection of its own";
  EXPECT_FALSE(seen[0].session_resumed);

  // The server drops the connection; the next one resumes the session and
  // checks no certificate again.
  EXPECT_EQ(sim().close_connections(), 1u);
  EXPECT_EQ(transport->send(report_request()).status, 200);
  seen = log();
  ASSERT_EQ(seen.size(), 5u) << describe(seen);
  EXPECT_NE(seen[4].connection, seen[0].connection);
  EXPECT_TRUE(seen[4].session_resumed);
}

// The certificates are read once for every request, connection, thread and
// transport while the trust stays the same.
TEST_F(TransportReuseTest, CertificatesAreReadOnceWhileTheTrustStays) {
  ScratchFile bundle("reuse-once.pem");
  bundle.write(file_bytes(kSystemCaBundle) + "\n" + file_bytes(sim().ca_file()));
  ScopedEnv ca("REQUESTS_CA_BUNDLE", bundle.path().string());
  const std::uint64_t before = trust_store_loads();
  auto first = make_curl_transport();
  auto second = make_curl_transport();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      auto& transport = t % 2 == 0 ? first : second;
      for (int i = 0; i < 4; ++i) {
        try {
          if (transport->send(report_request()).status == 200) ++answered;
        } catch (const std::exception&) {
          // counted as not answered
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 12);
  EXPECT_GE(connections(log()).size(), 2u);  // the threads did not all share one connection
  EXPECT_EQ(trust_store_loads() - before, 1u);
}

// Nothing one request asked for reaches the next on the same handle and
// connection: credentials, body, headers, redirect rules, time-outs.
TEST_F(TransportReuseTest, NothingOfOneRequestReachesTheNext) {
  using Build = std::function<HttpRequest(const TransportReuseTest&)>;
  using Tweak = std::function<void(HttpRequest&)>;
  using Check = std::function<void(const HttpResponse&, const sim::LoggedRequest&)>;
  const auto report = [](Tweak tweak = nullptr) -> Build {
    return [tweak](const TransportReuseTest& t) {
      HttpRequest r = t.report_request();
      if (tweak) tweak(r);
      return r;
    };
  };
  const auto root = [](Tweak tweak = nullptr, HttpMethod method = HttpMethod::Get) -> Build {
    return [tweak, method](const TransportReuseTest& t) {
      HttpRequest r = t.root_request(method);
      if (tweak) tweak(r);
      return r;
    };
  };
  const auto once_on = [](std::string key, sim::Fault f) {
    f.times = 1;
    return [key, f](sim::Simulator& s) { s.set_fault(key, f); };
  };
  const auto status_is = [](int status) -> Check {
    return [status](const HttpResponse& resp, const sim::LoggedRequest&) { EXPECT_EQ(resp.status, status); };
  };
  const Tweak no_redirects = [](HttpRequest& r) { r.follow_redirects = false; };
  const Tweak same_origin = [](HttpRequest& r) { r.same_origin_redirects_only = true; };
  sim::Fault redirect_home;  // to the account host's root, on the same origin
  redirect_home.redirect_to = "/";
  sim::Fault redirect_away;  // to another host of the same server
  redirect_away.redirect_to = "https://" + host("elsewhere") + "/";
  sim::Fault slow;
  slow.delay_seconds = 1.5;
  struct Case {
    const char* name;
    Build first, second;
    std::function<void(sim::Simulator&)> arrange_second;  // before the second request
    Check check_second;                                   // none: the second is refused
  };
  const std::vector<Case> cases = {
      {"credentials, then none", report(), report([](HttpRequest& r) { r.auth.reset(); }), nullptr,
       [](const HttpResponse& resp, const sim::LoggedRequest& got) {
         EXPECT_EQ(resp.status, 401);
         EXPECT_EQ(header_value(got, "Authorization"), nullptr);
         EXPECT_FALSE(got.authorized);
       }},
      {"a POST with a body and headers, then a plain GET",
       report([](HttpRequest& r) {
         r.body = R"({"as_of_to":"2024-04-30"})";
         r.headers.emplace_back("X-Trace", "first");
       }),
       root(), nullptr,
       [](const HttpResponse& resp, const sim::LoggedRequest& got) {
         EXPECT_EQ(resp.status, 200);
         EXPECT_EQ(got.method, "GET");
         EXPECT_EQ(got.body, "");
         EXPECT_EQ(header_value(got, "Content-Type"), nullptr);
         EXPECT_EQ(header_value(got, "X-Trace"), nullptr);
         EXPECT_EQ(header_value(got, "Authorization"), nullptr);
         const char* length = header_value(got, "Content-Length");
         if (length) {
           EXPECT_STREQ(length, "0");
         }
       }},
      {"a HEAD, then a GET that reads the page", root(nullptr, HttpMethod::Head), root(), nullptr,
       [](const HttpResponse& resp, const sim::LoggedRequest& got) {
         EXPECT_EQ(got.method, "GET");
         EXPECT_NE(resp.body.find("acme"), std::string::npos);
       }},
      {"redirects not followed, then followed", root(no_redirects), root(), once_on("GET /", redirect_home),
       status_is(200)},
      {"redirects followed, then not", root(), root(no_redirects), once_on("GET /", redirect_home), status_is(302)},
      {"held to its origin, then free to leave it", root(same_origin), root(), once_on("GET /", redirect_away),
       [this](const HttpResponse& resp, const sim::LoggedRequest&) {
         EXPECT_EQ(resp.status, 404);  // the other host answers
         EXPECT_EQ(resp.effective_url, "https://" + host("elsewhere") + "/");
       }},
      {"free to leave its origin, then held to it", root(), root(same_origin), once_on("GET /", redirect_away),
       nullptr},
      {"a bound on the whole request, then none", report([](HttpRequest& r) { r.whole_request_seconds = 1; }),
       report(), once_on("property_directory.json", slow), status_is(200)},
  };
  auto transport = make_curl_transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_faults();
    sim().clear_requests();
    (void)transport->send(c.first(*this));
    if (c.arrange_second) c.arrange_second(sim());
    const HttpRequest second = c.second(*this);
    std::optional<HttpResponse> resp;
    try {
      resp = transport->send(second);
    } catch (const UnsafeRequestError& e) {
      EXPECT_EQ(c.check_second, nullptr) << "refused: " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the second request failed: " << e.what();
      continue;
    }
    const auto seen = log();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection, seen[0].connection) << "the second request came on a new connection";
    if (c.check_second) {
      ASSERT_TRUE(resp.has_value());
      c.check_second(*resp, seen[1]);
    } else {
      EXPECT_FALSE(resp.has_value()) << "the redirect off the origin was followed";
      EXPECT_EQ(seen.size(), 2u) << "a request reached the other host";
    }
  }
  sim().clear_faults();
}

// A kept connection that the server has closed, or closes as the next
// request arrives, is replaced without a failure; only a failure on the
// fresh connection as well is a lost connection.
TEST_F(TransportReuseTest, AClosedKeptConnectionIsReplacedWithoutAFailure) {
  sim::Fault drop_once;
  drop_once.drop_connection = true;
  drop_once.times = 1;
  sim::Fault drop_twice = drop_once;
  drop_twice.times = 2;
  struct Case {
    const char* name;
    bool closed_between;                  // the server drops the idle connection
    std::optional<sim::Fault> on_second;  // on the second request
    bool answered;
    std::size_t second_arrivals;  // how often the second request reached the server
  };
  const std::vector<Case> cases = {
      {"closed while idle", true, std::nullopt, true, 1},
      {"closed as the next request arrives", false, drop_once, true, 2},
      {"closed again on the fresh connection", false, drop_twice, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_faults();
    sim().clear_requests();
    auto transport = make_curl_transport();
    ASSERT_EQ(transport->send(report_request("rent_roll.json")).status, 200);
    if (c.closed_between) {
      EXPECT_GE(sim().close_connections(), 1u);
    }
    if (c.on_second) sim().set_fault("property_directory.json", *c.on_second);
    expect_outcome(*transport, report_request(), c.answered, TransportFailure::Reset);  // a lost connection
    const auto seen = log();
    ASSERT_EQ(seen.size(), 1 + c.second_arrivals) << describe(seen);
    if (!c.closed_between) {
      EXPECT_EQ(seen[1].connection, seen[0].connection) << "the kept connection was not tried";
    }
    EXPECT_NE(seen.back().connection, seen.front().connection) << describe(seen);
  }
  sim().clear_faults();
}

// The time-outs hold on a kept connection as on a new one.
TEST_F(TransportReuseTest, TimeOutsHoldOnAKeptConnection) {
  sim::Fault stall;
  stall.stall_body = true;
  sim::Fault slow;
  slow.delay_seconds = 4;
  sim::Fault trickle;
  trickle.trickle_seconds = 0.05;
  struct Case {
    const char* name;
    sim::Fault fault;
    double whole_seconds;
    std::string phrase;
  };
  const std::vector<Case> cases = {
      {"a stalled body", stall, 0, "Read timed out: no data from"},
      {"an answer later than the time-out", slow, 0, "Read timed out: no data from"},
      {"a reply that trickles for ever", trickle, 1.2, "did not end within 1.2 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_faults();
    sim().clear_requests();
    auto transport = make_curl_transport();
    ASSERT_EQ(transport->send(report_request()).status, 200);
    sim().set_fault("rent_roll.json", c.fault);
    HttpRequest r = report_request("rent_roll.json");
    r.timeout_seconds = 1;
    r.whole_request_seconds = c.whole_seconds;
    try {
      transport->send(r);
      ADD_FAILURE() << "no time-out";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportFailure::Timeout) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
    }
    const auto seen = log();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection, seen[0].connection);
  }
  sim().clear_faults();
}

// A change of trust is never served by a connection, TLS session or store
// verified under the old one: a bundle rewritten in place to one that does
// not know the server fails at once, though a connection to it stood open,
// and a bundle rewritten back is read again.
TEST_F(TransportReuseTest, ARewrittenBundleIsReadAgainAndKeptConnectionsDropped) {
  ScratchFile bundle("reuse-rewritten.pem");
  const std::string trusting = file_bytes(sim().ca_file());
  bundle.write(trusting);
  ScopedEnv ca("REQUESTS_CA_BUNDLE", bundle.path().string());
  auto transport = make_curl_transport();
  ASSERT_EQ(transport->send(report_request()).status, 200);
  const std::uint64_t loads = trust_store_loads();

  struct Step {
    const char* name;
    std::string bundle_text;  // written before the request; empty: unchanged
    bool trusted;
    std::uint64_t new_loads;
  };
  const std::vector<Step> steps = {
      {"unchanged", "", true, 0},
      {"rewritten without the server's CA", file_bytes(kSystemCaBundle), false, 1},
      {"rewritten with it again", file_bytes(kSystemCaBundle) + "\n" + trusting, true, 1},
      {"unchanged again", "", true, 0},
  };
  std::uint64_t before = loads;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (!s.bundle_text.empty()) bundle.write(s.bundle_text);
    expect_outcome(*transport, report_request(), s.trusted, TransportFailure::Certificate);
    EXPECT_EQ(trust_store_loads() - before, s.new_loads);
    before = trust_store_loads();
  }
}

}  // namespace
}  // namespace corvane
