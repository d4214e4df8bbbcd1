// The libcurl transport against the simulator over real TLS: methods, Basic
// authentication, the CA-bundle variables, redirects that must not carry
// credentials elsewhere, and real transport failures with their texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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
using testing_support::looks_like_connection_issue;
using testing_support::padded_reply;
using testing_support::ScopedEnv;

using TransportTest = testing_support::TransportFixture;

// A port on which nothing listens: bound once to learn a free number, then closed.
int closed_port() {
  // The socket is bound but never put into listen(), and it is closed before the number is
  // returned, so a connection attempt to that port on loopback is refused rather than left
  // waiting.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialising leaves sin_port at 0, which asks the kernel to choose a free port when
  // bind() runs.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname() reads this as the size of the buffer and writes back the size it filled, so it
  // must be set before the call. The address it returns holds the port that bind() chose.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The address was copied into `a` before the close, so the port can still be read here. It is
  // stored in network byte order and has to be turned into the host's before it goes into a URL.
  return ntohs(a.sin_port);
}

// Sends one request per table row and checks it from both ends: the response that the transport
// hands back, then the simulator's log of what arrived. Checking the log shows that the method,
// body, credentials and headers went out as set, which a good status alone would not prove.
TEST_F(TransportTest, EachMethodReachesTheServerAsSent) {
  struct Case {
    const char* name;
    HttpMethod method;
    std::string path;
    std::optional<std::string> body;
    bool auth;
    int status;
    std::string logged_body;
    // A POST without a body must still announce "0". For GET and HEAD, nullptr accepts either no
    // header or a "0", as the check further down shows.
    const char* content_length;  // expected Content-Length header, or nullptr for none
  };
  // The text is 25 bytes long, which is where the "25" expected for Content-Length in the rows
  // below comes from. Change one and the other must follow.
  const std::string payload = R"({"as_of_to":"2024-04-30"})";
  const std::vector<Case> cases = {
      {"post with body", HttpMethod::Post, "/api/v2/reports/occupancy_summary.json", payload, true, 200, payload,
       "25"},
      {"post without body", HttpMethod::Post, "/api/v2/reports/property_directory.json", std::nullopt, true, 200, "",
       "0"},
      {"post without credentials", HttpMethod::Post, "/api/v2/reports/property_directory.json", payload, false, 401,
       payload, "25"},
      {"get", HttpMethod::Get, "/", std::nullopt, false, 200, "", nullptr},
      {"head", HttpMethod::Head, "/", std::nullopt, false, 200, "", nullptr},
  };
  auto transport = make_curl_transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each row, so that exactly one entry afterwards means this row's
    // request arrived once, with no retry and no redirect.
    sim().clear_requests();
    HttpRequest r;
    r.method = c.method;
    r.url = account_url() + c.path;
    r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    r.body = c.body;
    if (c.auth) r.auth = BasicAuth{sim().options().client_id, sim().options().client_secret};
    HttpResponse resp = transport->send(r);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.effective_url, r.url);
    if (c.method == HttpMethod::Head) {
      EXPECT_TRUE(resp.body.empty());
    }
    if (c.method == HttpMethod::Get) {
      EXPECT_NE(resp.body.find("acme"), std::string::npos);
    }
    if (c.status == 200 && c.method == HttpMethod::Post) {
      // rfind with position 0 is a prefix test: it gives 0 when the value starts with
      // application/json, so a charset parameter after it is accepted.
      EXPECT_EQ(resp.headers["content-type"].rfind("application/json", 0), 0u);  // names are lower-cased
    }

    auto seen = log();
    ASSERT_EQ(seen.size(), 1u);
    const auto& req = seen[0];
    EXPECT_EQ(req.method, c.method == HttpMethod::Post ? "POST" : c.method == HttpMethod::Get ? "GET" : "HEAD");
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.host, host());
    EXPECT_EQ(req.body, c.logged_body);
    EXPECT_EQ(req.authorized, c.auth);
    EXPECT_EQ(header_value(req, "Authorization") != nullptr, c.auth);
    const char* length = header_value(req, "Content-Length");
    // EXPECT_STREQ treats a null pointer as different from any text, so a missing header fails the
    // check instead of crashing it.
    if (c.content_length) {
      EXPECT_STREQ(length, c.content_length);
    } else if (length) {
      EXPECT_STREQ(length, "0");
    }
    EXPECT_STREQ(header_value(req, "Content-Type"), "application/json");
    // libcurl can add "Expect: 100-continue" to a POST of its own accord, which makes a client
    // wait for an interim reply before it sends the body. No row may show that header.
    EXPECT_EQ(header_value(req, "Expect"), nullptr);
  }
}

// Which bundle verifies the server: REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE,
// else the shipped bundle; an empty variable counts as unset.
TEST_F(TransportTest, CertificatesAreCheckedAgainstTheBundleTheVariablesName) {
  const std::string sim_ca = sim().ca_file().string();
  struct Case {
    std::optional<std::string> requests, curl;
    std::string shipped;
    bool trusted;
  };
  // The first variable that is set and not empty decides alone. In the second row
  // REQUESTS_CA_BUNDLE names a bundle that does not know the simulator while the other two places
  // name one that does, and the request must still fail: there is no falling back to a bundle that
  // would have worked.
  const std::vector<Case> cases = {
      {sim_ca, std::nullopt, kSystemCaBundle, true},
      {kSystemCaBundle, sim_ca, sim_ca, false},
      {std::nullopt, sim_ca, kSystemCaBundle, true},
      {std::string(), sim_ca, kSystemCaBundle, true},
      {std::nullopt, kSystemCaBundle, sim_ca, false},
      {std::nullopt, std::nullopt, sim_ca, true},
      {std::nullopt, std::nullopt, kSystemCaBundle, false},
  };
  // One transport serves all the rows, so a change of bundle has to take effect between two
  // requests of the same transport. Case 1 must fail although case 0 has just been answered by the
  // same server.
  auto transport = make_curl_transport();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    ScopedEnv req_env("REQUESTS_CA_BUNDLE", c.requests);
    ScopedEnv curl_env("CURL_CA_BUNDLE", c.curl);
    // Starts from the test's own tunables in each round, so that the shipped bundle is the one
    // setting that differs between rows.
    Tunables t = test_tunables();
    t.settings.shipped_ca_bundle = c.shipped;
    use_tunables(t);
    if (c.trusted) {
      EXPECT_EQ(transport->send(report_request("property_directory.json")).status, 200);
    } else {
      try {
        transport->send(report_request("property_directory.json"));
        ADD_FAILURE() << "an untrusted certificate was accepted";
      } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("could not be verified"), std::string::npos) << e.what();
        // The server was reached and its identity refused, so the text must not be taken for a
        // lost connection.
        EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
      }
    }
  }
}

// Real failures, each with a text that the error handling classifies right:
// unreachable servers look like a lost connection, TLS problems and refused
// redirects do not. No text carries the secret.
TEST_F(TransportTest, FailuresAreReportedWithTextsThatClassifyThem) {
  // Each row builds its request and its circumstances through functions, because both have to
  // happen inside the loop, after the previous row's faults are cleared and the CA variable is set
  // again.
  struct Case {
    const char* name;
    std::function<HttpRequest(TransportTest&)> request;
    std::function<void(TransportTest&)> arrange;
    bool unsafe;            // UnsafeRequestError rather than TransportError
    bool connection_issue;  // text passes the connection-issue test
    const char* phrase;     // lower-case phrase the text contains
    // Compared when a TransportError is caught. The row with the oversized header relies on the
    // default, while the refused redirect ends in UnsafeRequestError, where no kind is checked.
    TransportFailure kind = TransportFailure::Other;
  };
  const auto report = [](TransportTest& t) { return t.report_request("occupancy_summary.json"); };
  // Shortens the fixture's 30 seconds to 1, so that the stalled body and the answer delayed by 4
  // seconds both run into the time-out quickly.
  const auto quick = [](TransportTest& t) {
    HttpRequest r = t.report_request("occupancy_summary.json");
    r.timeout_seconds = 1;
    return r;
  };
  // The fault is captured by value because the returned function runs later, in the loop, when
  // this parameter is gone. It is set on the same endpoint that `report` and `quick` ask for.
  const auto fault = [](sim::Fault f) {
    return [f](TransportTest& t) { t.sim().set_fault("occupancy_summary.json", f); };
  };
  sim::Fault stall;
  stall.stall_body = true;
  sim::Fault slow;
  slow.delay_seconds = 4;
  // Sets no `times`. A drop limited to one time would not do on a kept connection, since the
  // transport replaces that connection and gets its answer, as the reuse tests show.
  sim::Fault drop;
  drop.drop_connection = true;
  // The target has the same host and port as the request and differs in its scheme, so the refusal
  // can be put down to the step from https to http.
  sim::Fault to_http;
  to_http.redirect_to = "http://acme.localhost:" + std::to_string(sim().port()) + "/api/v2/reports/rent_roll.json";
  sim::Fault big_header;
  // That is 204,800 bytes, above the 100 KB that libcurl accepts for a response header.
  big_header.header_bytes = 200 * 1024;

  const std::vector<Case> cases = {
      {"refused",
       [](TransportTest& t) {
         HttpRequest r = t.report_request("occupancy_summary.json");
         // closed_port() runs when the request is built, just before it is sent, which keeps the
         // time short in which something else could take the port.
         r.url = "https://acme.localhost:" + std::to_string(closed_port()) + "/api/v2/reports/occupancy_summary.json";
         return r;
       },
       nullptr, false, true, "failed to establish a new connection", TransportFailure::Refused},
      {"name look-up",
       [](TransportTest& t) {
         HttpRequest r = t.report_request("occupancy_summary.json");
         // The .invalid top-level domain is reserved and has no hosts, so the look-up fails
         // whatever network the test runs on.
         r.url = "https://acme.corvane-test.invalid/api/v2/reports/occupancy_summary.json";
         return r;
       },
       nullptr, false, true, "name or service not known", TransportFailure::NameLookup},
      {"stalled body", quick, fault(stall), false, true, "read timed out", TransportFailure::Timeout},
      {"answer later than the time-out", quick, fault(slow), false, true, "read timed out", TransportFailure::Timeout},
      {"dropped connection", report, fault(drop), false, true, "connection", TransportFailure::Reset},
      {"untrusted certificate", report,
       [](TransportTest& t) {
         // Both changes are needed. The loop has set REQUESTS_CA_BUNDLE to the simulator's CA,
         // which would win over the shipped bundle, so the variable is removed for the system
         // bundle to come into force.
         Tunables tu = t.test_tunables();
         tu.settings.shipped_ca_bundle = kSystemCaBundle;
         t.use_tunables(tu);
         ::unsetenv("REQUESTS_CA_BUNDLE");
       },
       false, false, "certificate", TransportFailure::Certificate},
      {"redirect from https to http", report, fault(to_http), true, false, "redirect"},
      {"response header too large", report, fault(big_header), false, false, "header too large"},
      {"bundle that cannot be read", report,
       [](TransportTest&) { ::setenv("REQUESTS_CA_BUNDLE", "/nonexistent/corvane-bundle.pem", 1); }, false, false,
       "could not be read", TransportFailure::Certificate},
  };

  auto transport = make_curl_transport();
  const std::string secret = sim().options().client_secret;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_faults();
    // Must come before `arrange`, since two rows change this same variable there and their change
    // has to be the later one.
    ScopedEnv ca("REQUESTS_CA_BUNDLE", sim().ca_file().string());
    if (c.arrange) c.arrange(*this);
    try {
      transport->send(c.request(*this));
      ADD_FAILURE() << "no failure";
    } catch (const UnsafeRequestError& e) {
      EXPECT_TRUE(c.unsafe) << e.what();
      EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
    } catch (const TransportError& e) {
      EXPECT_FALSE(c.unsafe) << e.what();
      std::string text = e.what();
      // The phrases in the table are lower case, so the text is lowered before the search. The
      // cast matters because std::tolower is undefined for negative values, which a plain char can
      // hold for bytes above 127.
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(text.find(c.phrase), std::string::npos) << e.what();
      EXPECT_EQ(looks_like_connection_issue(text), c.connection_issue) << e.what();
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      // The kind and the wording have to agree: code that asks the exception and code that reads
      // its text must both reach the same verdict on whether the connection was lost.
      EXPECT_EQ(e.lost_connection(), c.connection_issue) << e.what();
      EXPECT_EQ(text.find(secret), std::string::npos);
      EXPECT_EQ(text.find("out of memory"), std::string::npos) << e.what();
    }
    // The row with the untrusted certificate replaced the tunables, so the test's own are put back
    // before the next row.
    use_tunables(test_tunables());
  }
  sim().clear_faults();
}

// Replies that never end or never stop growing: the whole request and the
// body are bounded, and each bound ends in a clear failure of its own kind.
// The limits are small so that each case takes about a second at most.
TEST_F(TransportTest, WholeRequestAndBodySizeAreBounded) {
  // 1,048,576 bytes, which the failure texts below call 1 MB.
  constexpr std::uint64_t kLimit = 1u << 20;
  struct Case {
    const char* name;
    sim::Fault fault;
    HttpMethod method = HttpMethod::Post;
    double whole_seconds = 0;
    // Without a value the transport applies its own bound, which the row announcing 1.2 GB shows
    // to be 512 MB.
    std::optional<std::uint64_t> max_body = kLimit;
    // The outcome: an answer of this many bytes, or a failure with this text.
    std::size_t body_size = 0;
    std::string failure;  // empty: an answer
    bool lost_connection = false;  // TransportError of the lost-connection kind, else UnreadableReplyError
  };
  sim::Fault trickle;
  trickle.trickle_seconds = 0.05;  // never quiet long enough for the time-out
  // The division drops the fraction and gives 1,288,490,188 bytes, 1.2 times 2^30, so GB is
  // counted in powers of 1024 here. The ull suffix is needed because 12 << 30 does not fit a
  // 32-bit int.
  const std::uint64_t announced = (12ull << 30) / 10;  // 1.2 GB
  // The limit is inclusive: kLimit bytes are read, and kLimit + 1 are refused with a text that
  // rounds both sizes to 1 MB. An announced size is refused by its announcement, an unannounced
  // one once it has grown too far. The HEAD row announces 8 MB yet must succeed, because no body
  // follows a HEAD and the limit concerns the body.
  const std::vector<Case> cases = {
      {"a reply that trickles for ever", trickle, HttpMethod::Post, 1.2, kLimit, 0,
       "read timed out: the reply from acme.localhost:" + std::to_string(sim().port()) + " did not end within 1.2 seconds",
       true},
      {"a reply announcing 1.2 GB", padded_reply(announced), HttpMethod::Post, 0, std::nullopt, 0,
       "is too large to read: it announces 1.2 GB, more than the 512 MB limit."},
      {"a reply announcing a byte more than the limit", padded_reply(kLimit + 1), HttpMethod::Post, 0, kLimit, 0,
       "is too large to read: it announces 1 MB, more than the 1 MB limit."},
      {"a reply growing past the limit unannounced", padded_reply(8 * kLimit, true), HttpMethod::Post, 0, kLimit, 0,
       "is too large to read: it grew past the 1 MB limit before it ended."},
      {"a reply exactly at the limit", padded_reply(kLimit), HttpMethod::Post, 0, kLimit, kLimit, ""},
      {"unannounced and exactly at the limit", padded_reply(kLimit, true), HttpMethod::Post, 0, kLimit, kLimit, ""},
      {"a HEAD whose page would be large", padded_reply(8 * kLimit), HttpMethod::Head, 0, kLimit, 0, ""},
  };
  auto transport = make_curl_transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_faults();
    HttpRequest r = c.method == HttpMethod::Head ? root_request(HttpMethod::Head) : report_request("rent_roll.json");
    // The fault's key must match the request built above: a report is addressed by its endpoint
    // name, the root page by method and path.
    sim().set_fault(c.method == HttpMethod::Head ? "HEAD /" : "rent_roll.json", c.fault);
    // The trickling reply sends something every 0.05 seconds, so this limit on silence is not
    // reached and the 1.2 seconds for the whole request end it.
    r.timeout_seconds = 0.5;
    r.whole_request_seconds = c.whole_seconds;
    r.max_body_bytes = c.max_body;
    try {
      const HttpResponse resp = transport->send(r);
      EXPECT_EQ(c.failure, "") << "answered " << resp.status;
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.body.size(), c.body_size);
    } catch (const TransportError& e) {
      std::string text = e.what();
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Has to stop the test, not just record a failure: an empty expected text is found in any
      // string, so an unexpected failure would pass the search below.
      ASSERT_NE(c.failure, "") << e.what();
      EXPECT_TRUE(c.lost_connection) << e.what();
      EXPECT_NE(text.find(c.failure), std::string::npos) << e.what();
      // The error handling takes it for a lost connection, as for any time-out.
      EXPECT_EQ(e.kind(), TransportFailure::Timeout);
      EXPECT_TRUE(e.lost_connection());
      EXPECT_TRUE(looks_like_connection_issue(e.what()));
    } catch (const UnreadableReplyError& e) {
      ASSERT_NE(c.failure, "") << e.what();
      EXPECT_FALSE(c.lost_connection) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("The reply from acme.localhost:", 0), 0u) << e.what();
      // The server answered and the reply was the problem, so this failure has a type of its own
      // and must not be classified as a lost connection.
      EXPECT_EQ(e.problem(), ReplyProblem::TooLarge);
      EXPECT_FALSE(looks_like_connection_issue(e.what())) << e.what();
    }
  }
  sim().clear_faults();
}

// A redirect keeps the credentials only on the same scheme, host and port.
TEST_F(TransportTest, RedirectsCarryCredentialsOnlyToTheSameOrigin) {
  // A second simulator on another port; the client trusts both CAs.
  sim::SimOptions o = sim().options();
  // The other options are copied, credentials included, so the second simulator would accept them.
  // If they leaked across ports, the request would show up there as authorized. Port 0 keeps it
  // off the first simulator's port.
  o.port = 0;
  // The copied options would otherwise have both simulators work in one state directory.
  o.state_dir.clear();
  sim::Simulator other(o);
  other.start();
  // The process id in the name keeps test processes that run at the same time from writing to each
  // other's bundle.
  const auto bundle = std::filesystem::temp_directory_path() / ("corvane-two-cas-" + std::to_string(::getpid()) + ".pem");
  {
    // The stream lives in a block of its own so that it is closed, and its contents written out,
    // before a request has the bundle read.
    std::ofstream out(bundle);
    // The line break keeps the end marker of one PEM block and the start marker of the next on
    // separate lines even if the first file lacks a final newline.
    out << file_bytes(sim().ca_file()) << "\n" << file_bytes(other.ca_file());
  }
  ScopedEnv ca("REQUESTS_CA_BUNDLE", bundle.string());

  struct Case {
    const char* name;
    std::string target;       // where the first answer redirects
    bool on_other_sim;        // the redirected request lands on the second simulator
    std::string landed_host;  // Host header of the redirected request
    bool keeps_credentials;
  };
  const std::string path = "/api/v2/reports/property_directory.json";
  // Each row after the first changes one part of the origin, the host or the port, so a failure
  // tells which part the transport did not compare.
  const std::vector<Case> cases = {
      {"same origin", account_url() + path, false, host(), true},
      {"another host", "https://" + host("elsewhere") + path, false, host("elsewhere"), false},
      {"another port", "https://" + testing_support::sim_host(other, "acme") + path, true,
       testing_support::sim_host(other, "acme"), false},
  };
  auto transport = make_curl_transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    other.clear_requests();
    sim::Fault f;
    f.redirect_to = c.target;
    f.times = 1;
    sim().set_fault("occupancy_summary.json", f);
    HttpResponse r = transport->send(report_request("occupancy_summary.json"));
    EXPECT_EQ(r.effective_url, c.target);

    auto first = log();
    ASSERT_GE(first.size(), 1u);
    EXPECT_TRUE(first[0].authorized);
    // A redirect within the first simulator leaves two entries in its log, the original request
    // and then the redirected one, so the first is skipped. The size check above must come before
    // this, as begin() + 1 needs at least one entry. On another port the second simulator's log
    // holds just the redirected request.
    auto landed = c.on_other_sim ? other.requests() : std::vector<sim::LoggedRequest>(first.begin() + 1, first.end());
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].host, c.landed_host);
    EXPECT_EQ(landed[0].path, path);
    EXPECT_EQ(landed[0].method, "POST");  // 307 keeps the method and the body
    EXPECT_EQ(landed[0].body, "{}");
    EXPECT_EQ(header_value(landed[0], "Authorization") != nullptr, c.keeps_credentials);
    EXPECT_EQ(landed[0].authorized, c.keeps_credentials);
  }
  std::filesystem::remove(bundle);
}

// A request that must stay on its origin refuses a redirect anywhere else
// before anything is sent there, and says where it was sent.
TEST_F(TransportTest, SameOriginRequestsRefuseRedirectsElsewhere) {
  const std::string port = std::to_string(sim().port());
  const std::string path = "/api/v2/reports/property_directory.json";
  struct Case {
    const char* name;
    std::string target;
    bool followed;
  };
  // The relative target has to be resolved against the request's URL before it is compared, or it
  // would be refused. Port 1 needs no server: the refusal is due before a connection is tried, and
  // a failed attempt would raise TransportError, which this test does not catch.
  const std::vector<Case> cases = {
      {"same origin", account_url() + path, true},
      {"same origin, relative", path, true},
      {"another host", "https://" + host("elsewhere") + path, false},
      {"another port", "https://acme.localhost:1" + path, false},
      {"plain http", "http://" + host() + path, false},
  };
  auto transport = make_curl_transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clear_requests();
    sim::Fault f;
    f.redirect_to = c.target;
    f.times = 1;
    sim().set_fault("occupancy_summary.json", f);
    HttpRequest r = report_request("occupancy_summary.json");
    r.same_origin_redirects_only = true;
    if (c.followed) {
      EXPECT_EQ(transport->send(r).status, 200);
      // The original request and the one that followed the redirect.
      EXPECT_EQ(log().size(), 2u);
      continue;
    }
    try {
      transport->send(r);
      ADD_FAILURE() << "the redirect was followed";
    } catch (const UnsafeRequestError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("AppFolio redirected the request elsewhere"), std::string::npos) << text;
      EXPECT_FALSE(looks_like_connection_issue(text)) << text;
    }
    // The other host is served by the same simulator, so a request that had followed the redirect
    // there would appear as a second entry in this log.
    EXPECT_EQ(log().size(), 1u) << "nothing may be sent after a refused redirect";
  }
  sim().clear_faults();
}

// Trust: a bundle named by a variable is the only trust; the shipped bundle
// only when the file exists; otherwise libcurl's own default store.
TEST_F(TransportTest, TrustComesFromTheNamedBundleAloneOrAnExistingShippedOne) {
  // The flag in `expected` tells a bundle named by a variable, which is the sole trust, from a
  // shipped one. The two also differ when the file is missing: a shipped bundle is passed over,
  // whereas a named one makes the request fail, as the unreadable bundle in the failure test
  // shows.
  struct Case {
    const char* name;
    std::optional<std::string> requests_ca, curl_ca;
    std::string shipped;
    TrustSettings expected;
  };
  const std::string sim_ca = sim().ca_file().string();
  const std::vector<Case> cases = {
      {"REQUESTS_CA_BUNDLE first", sim_ca, kSystemCaBundle, kSystemCaBundle, {sim_ca, true}},
      {"then CURL_CA_BUNDLE", std::nullopt, sim_ca, kSystemCaBundle, {sim_ca, true}},
      {"empty variables count as unset", "", "", kSystemCaBundle, {kSystemCaBundle, false}},
      {"shipped bundle that exists", std::nullopt, std::nullopt, kSystemCaBundle, {kSystemCaBundle, false}},
      {"shipped bundle that is missing", std::nullopt, std::nullopt, "/nonexistent/ca.pem", {"", false}},
      {"no shipped bundle", std::nullopt, std::nullopt, "", {"", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv requests("REQUESTS_CA_BUNDLE", c.requests_ca);
    ScopedEnv curl("CURL_CA_BUNDLE", c.curl_ca);
    Tunables t = test_tunables();
    t.settings.shipped_ca_bundle = c.shipped;
    use_tunables(t);
    // Asks for the decision alone, with no connection, so rows can name files that do not exist.
    const TrustSettings got = trust_settings();
    EXPECT_EQ(got.ca_file, c.expected.ca_file);
    EXPECT_EQ(got.ca_file_only, c.expected.ca_file_only);
  }

  // Over real TLS: the named bundle alone verifies the simulator; with a
  // missing shipped bundle the default store is used (it does not know the
  // simulator's CA) instead of failing to read a file.
  auto transport = make_curl_transport();
  {
    ScopedEnv requests("REQUESTS_CA_BUNDLE", sim_ca);
    EXPECT_EQ(transport->send(report_request("occupancy_summary.json")).status, 200);
  }
  {
    ScopedEnv requests("REQUESTS_CA_BUNDLE", std::nullopt);
    ScopedEnv curl("CURL_CA_BUNDLE", std::nullopt);
    Tunables t = test_tunables();
    t.settings.shipped_ca_bundle = "/nonexistent/ca.pem";
    use_tunables(t);
    try {
      transport->send(report_request("occupancy_summary.json"));
      ADD_FAILURE() << "the simulator's certificate was trusted";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportFailure::Certificate) << e.what();
      // The failure has to come from verifying the certificate against the default store. A text
      // about reading a file would mean that the missing shipped bundle had been used after all.
      EXPECT_EQ(std::string(e.what()).find("could not be read"), std::string::npos) << e.what();
    }
  }
  use_tunables(test_tunables());
}

// Every option is checked: a password libcurl refuses (longer than its input
// limit) stops the request instead of sending it without the password.
TEST_F(TransportTest, AnOptionThatDoesNotTakeStopsTheRequest) {
  HttpRequest r = report_request("occupancy_summary.json");
  // libcurl refuses string options longer than 8,000,000 bytes, so setting this password fails
  // with an error code that the transport has to notice.
  r.auth->password.assign(9'000'000, 's');
  try {
    make_curl_transport()->send(r);
    ADD_FAILURE() << "the request was sent";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("CURLOPT_PASSWORD"), std::string::npos) << e.what();
    // The text may name the option but not quote its value. The password is one letter repeated,
    // so a run of three is enough to detect any longer piece of it.
    EXPECT_EQ(std::string(e.what()).find("sss"), std::string::npos);
  }
  EXPECT_TRUE(log().empty());
}

TEST(LibcurlVersion, OlderThanTheHttpsOnlyRedirectRulesIsRefused) {
  EXPECT_NE(libcurl_version_problem(0x075400, "7.84.0").find("7.84.0"), std::string::npos);
  EXPECT_NE(libcurl_version_problem(0x074c01, "7.76.1"), "");
  EXPECT_EQ(libcurl_version_problem(0x075500, "7.85.0"), "");
  EXPECT_EQ(libcurl_version_problem(0x080500, "8.5.0"), "");
  EXPECT_NO_THROW(http_global_init());  // the libcurl this runs with
}

// Status 299 comes from the canned transport and 200 from the simulator, so the status shows which
// one answered.
TEST_F(TransportTest, DefaultTransportCanBeSwappedAndRestored) {
  struct Canned : HttpTransport {
    HttpResponse send(const HttpRequest&) override { return HttpResponse{299, "canned", "", {}}; }
  };
  auto canned = std::make_shared<Canned>();
  set_default_transport(canned);
  EXPECT_EQ(default_transport()->send(report_request("rent_roll.json")).status, 299);
  // A null pointer brings back the real transport. It also has to happen for the sake of later
  // tests in the process, since the default is shared and would otherwise keep giving the canned
  // reply.
  set_default_transport(nullptr);
  EXPECT_EQ(default_transport()->send(report_request("rent_roll.json")).status, 200);
}

}  // namespace
}  // namespace corvane
