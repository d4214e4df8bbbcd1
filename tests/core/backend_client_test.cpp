// Service backend requests against the simulator's backend over real HTTPS:
// the token goes only where it belongs, and never into a text.
#include "core/backend_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/faq.hpp"
#include "core/update_check.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::SimEnv;

// Shared by the simulator's settings and the calls, so a request that carries it counts as
// authorized; a test of a refused token passes some other value.
constexpr const char* kToken = "tok-5f1c9a2e7b";

sim::SimOptions with_token() {
  sim::SimOptions o;
  o.backend_token = kToken;
  return o;
}

// Matches the whole path exactly and keeps the log's order. The result holds copies, so callers
// can index the headers with operator[], which may insert, without touching the simulator's log.
std::vector<sim::LoggedRequest> requests_to(const sim::Simulator& s, const std::string& path) {
  std::vector<sim::LoggedRequest> out;
  for (auto& r : s.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

TEST(BackendRequest, PostCarriesJsonHeadersBodyAndToken) {
  SimEnv env(with_token());
  BackendCall call;
  call.path = "/error-log";
  call.body = nlohmann::ordered_json{{"app_version", "1.1.1"}, {"component", "login"}};
  call.timeout_seconds = 6;
  // The base ends in a slash and the path starts with one. The exact lookup of "/error-log" below
  // finds the request only if the two were joined with a single slash.
  HttpResponse r = backend_request(env.sim.backend_url() + "/", call, std::string(kToken));
  EXPECT_LT(r.status, 400);

  auto logged = requests_to(env.sim, "/error-log");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].authorized);
  EXPECT_EQ(logged[0].headers["Accept"], "application/json");
  EXPECT_EQ(logged[0].headers["Content-Type"], "application/json");
  // Only the header's presence is counted here; that its value was accepted shows in the
  // authorized flag.
  EXPECT_EQ(logged[0].headers.count(BACKEND_TOKEN_HEADER), 1u);
  ASSERT_EQ(env.sim.error_reports().size(), 1u);
  // Compared as text, so spacing and key order matter: ordered_json writes the keys in the order
  // they were inserted.
  EXPECT_EQ(env.sim.error_reports()[0], R"({"app_version":"1.1.1","component":"login"})");
}

TEST(BackendRequest, RequiredTokenMissingSendsNothing) {
  SimEnv env(with_token());
  BackendCall call;
  call.path = "/auto-run/queue/enter";
  call.body = nlohmann::ordered_json{{"subdomain", "acme"}};
  call.require_token = true;
  // An absent token and an empty one must both count as missing once require_token is set.
  EXPECT_THROW(backend_request(env.sim.backend_url(), call, std::nullopt), BackendTokenMissingError);
  EXPECT_THROW(backend_request(env.sim.backend_url(), call, std::string()), BackendTokenMissingError);
  // The whole log is checked, not one path, so the exception must come before anything is sent.
  EXPECT_TRUE(env.sim.requests().empty());
}

TEST(BackendRequest, StatusOfFourHundredOrMoreFailsWithoutTheTokenInTheText) {
  SimEnv env(with_token());
  BackendCall call;
  call.path = "/auto-run/queue/status";
  call.body = nlohmann::ordered_json{{"queue_id", "q"}};
  try {
    backend_request(env.sim.backend_url(), call, std::string("wrong-token-value"));
    // Reached only when the call returns normally. An exception of another type is not caught here
    // and fails the test through the framework.
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(std::string(e.what()).find("wrong-token-value"), std::string::npos);
  }
}

TEST(BackendRequest, GetWithoutTokenSendsNoTokenHeader) {
  SimEnv env(with_token());
  BackendCall call;
  call.method = HttpMethod::Get;
  call.path = "/faq";
  HttpResponse r = backend_request(env.sim.backend_url(), call, std::nullopt);
  // The simulator is set up with a token, yet this path answers without one. With no body there is
  // no Content-Type to send either, as the last check expects.
  EXPECT_EQ(r.status, 200);
  auto logged = requests_to(env.sim, "/faq");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].headers.count(BACKEND_TOKEN_HEADER), 0u);
  EXPECT_EQ(logged[0].headers.count("Content-Type"), 0u);
}

TEST(BackendRequest, RedirectIsNotFollowedWhileCarryingTheToken) {
  SimEnv env(with_token());
  sim::Fault redirect;
  // The target is another address of the same simulator, so a followed redirect would show up in
  // the same log under /collect.
  redirect.redirect_to = env.sim.account_url() + "/collect";
  env.sim.set_fault("/error-log", redirect);
  BackendCall call;
  call.path = "/error-log";
  call.body = nlohmann::ordered_json{{"component", "app"}};
  // The redirect answer itself has to surface as a status error, rather than be returned as a
  // normal response.
  EXPECT_THROW(backend_request(env.sim.backend_url(), call, std::string(kToken)), HttpStatusError);
  EXPECT_TRUE(requests_to(env.sim, "/collect").empty());
}

// A backend that trickles its answer, a byte at a time and for ever, is cut
// off when the call's time-out has passed: the time-out bounds the whole
// request, not only each wait for data. The readers pass their own
// time-outs (made short here); the failure is a lost connection's.
TEST(BackendRequest, TheTimeOutBoundsTheWholeRequest) {
  SimEnv env(with_token());
  Tunables t = tunables();
  // These two limits serve the update check and the FAQ load at the end; the direct calls in the
  // loop set their own through call.timeout_seconds.
  t.update_check_timeout_seconds = t.faq_timeout_seconds = 0.4;
  ScopedTunables scoped(t);
  sim::Fault trickle;
  // Each gap of 0.05 seconds is far below the 0.4 second limit, so a limit on single reads would
  // never fire. Only one on the whole request ends it, after roughly eight bytes.
  trickle.trickle_seconds = 0.05;
  struct Case {
    const char* path;
    HttpMethod method;
    bool token;
  };
  const Case cases[] = {
      {"/auto-run/queue/enter", HttpMethod::Post, true}, {"/auto-run/queue/status", HttpMethod::Post, true},
      {"/auto-run/queue/heartbeat", HttpMethod::Post, true}, {"/auto-run/queue/leave", HttpMethod::Post, true},
      {"/error-log", HttpMethod::Post, true},           {"/faq", HttpMethod::Get, false},
      {"/updates", HttpMethod::Get, false},
  };
  for (const Case& c : cases) {
    env.sim.set_fault(c.path, trickle);
    BackendCall call;
    call.method = c.method;
    call.path = c.path;
    if (c.method == HttpMethod::Post) call.body = nlohmann::ordered_json{{"queue_id", "q-1"}, {"subdomain", "acme"}};
    call.timeout_seconds = 0.4;
    try {
      backend_request(env.sim.backend_url(), call, c.token ? std::optional<std::string>(kToken) : std::nullopt);
      // Unlike FAIL, this does not leave the test, so the fault is still cleared and the remaining
      // paths are still tried.
      ADD_FAILURE() << c.path << ": answered";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportFailure::Timeout) << c.path;
      EXPECT_NE(std::string(e.what()).find("Read timed out: the reply from localhost:" +
                                           std::to_string(env.sim.port()) + " did not end within 0.4 seconds"),
                std::string::npos)
          << c.path << ": " << e.what();
    }
    env.sim.clear_fault(c.path);
  }
  // The update check and the FAQ load end with their own time-outs.
  env.sim.clear_requests();
  // The log was emptied just before, so the counts of one below cover these two readers alone and
  // also show that neither tries again after a time-out.
  env.sim.set_fault("/updates", trickle);
  env.sim.set_fault("/faq", trickle);
  UpdateKeyCache keys;
  // The two readers report the same failure differently: the update check turns it into the
  // outcome Nothing, while the FAQ load lets the TransportError through.
  EXPECT_EQ(check_for_update(env.sim.backend_url(), env.sim.update_public_key_pem(), keys).outcome,
            UpdateCheckOutcome::Nothing);
  EXPECT_THROW(fetch_faq(env.sim.backend_url()), TransportError);
  EXPECT_EQ(requests_to(env.sim, "/updates").size(), 1u);
  EXPECT_EQ(requests_to(env.sim, "/faq").size(), 1u);
  // Without the fault the same calls are answered.
  env.sim.clear_faults();
  // The key cache is the one used in the timed-out check, so that failure must not have left it in
  // a state that spoils a later check.
  EXPECT_EQ(check_for_update(env.sim.backend_url(), env.sim.update_public_key_pem(), keys).outcome,
            UpdateCheckOutcome::Newer);
  EXPECT_FALSE(fetch_faq(env.sim.backend_url()).entries.empty());
}

TEST(BackendRequest, RefusesBaseUrlsAndPathsThatCouldMoveTheRequest) {
  SimEnv env(with_token());
  struct Case {
    std::string base;
    std::string path;
  };
  const Case cases[] = {
      {"http://" + env.sim.service_domain(), "/faq"},       // not https
      {"https://", "/faq"},                                 // no host
      {"", "/faq"},                                         // nothing
      {env.sim.backend_url(), "faq"},                       // not absolute
      {env.sim.backend_url(), "//evil.example/faq"},        // another host
      {env.sim.backend_url(), "/faq?x=1"},                  // query
      {env.sim.backend_url(), "/../faq"},                   // climbing
      {env.sim.backend_url(), "/faq\r\nX-Injected: 1"},     // header injection
  };
  for (const auto& c : cases) {
    BackendCall call;
    call.method = HttpMethod::Get;
    call.path = c.path;
    // A token is supplied each time, so a missing one cannot be the cause, and the exception type
    // separates a refusal from a failed connection.
    EXPECT_THROW(backend_request(c.base, call, std::string(kToken)), UnsafeRequestError) << c.base << c.path;
  }
  EXPECT_TRUE(env.sim.requests().empty());
}

TEST(BackendToken, ComesFromTheEnvironmentTrimmedAndHeaderSafe) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},     {"", std::nullopt},         {"   ", std::nullopt},
      {" abc123 ", "abc123"},      {"a\r\nX: y", std::nullopt}, {"two words", std::nullopt},
  };
  for (const auto& c : cases) {
    // Unset and set to empty are different states of the environment, and the table covers both;
    // each must give no token. Outer spaces are trimmed, but a space or line break inside the
    // value rejects it whole.
    if (c.value) {
      ::setenv(BACKEND_TOKEN_ENV, c.value, 1);
    } else {
      ::unsetenv(BACKEND_TOKEN_ENV);
    }
    EXPECT_EQ(backend_token_from_environment(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(BACKEND_TOKEN_ENV);
}

TEST(BackendUrl, NormalisationTable) {
  struct Case {
    const char* value;
    const char* expected;  // nullptr: invalid
  };
  const Case cases[] = {
      {"backend.example.com/api/?x=1#frag", "https://backend.example.com/api"},
      {"  https://backend.example.com///  ", "https://backend.example.com"},
      {"HTTPS://User@Backend.Example.com:8443/v1/;p", "https://User@Backend.Example.com:8443/v1"},
      {"https://[::1]:9000/x/", "https://[::1]:9000/x"},
      {"", "https://fallback.example"},
      {"http://backend.example.com", nullptr},
      {"ftp://backend.example.com", nullptr},
      {"https://", nullptr},
      {"https:///path-only", nullptr},
      {"https://user@:443", nullptr},
      {"https://bad host", nullptr},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      // The fallback is normalised too: it is passed with a trailing slash and expected back
      // without. In the table, query, fragment and ;parameters go first and trailing slashes
      // after, so "/v1/;p" becomes "/v1/" and then "/v1". The scheme is lowercased, while user,
      // host spelling and port stay as given.
      EXPECT_EQ(normalize_backend_url(c.value, "https://fallback.example/"), c.expected) << c.value;
    } else {
      // The fallback stands in for an empty value only; a value that is present but invalid
      // throws, even though a usable fallback was passed.
      EXPECT_THROW(normalize_backend_url(c.value, "https://fallback.example/"), std::invalid_argument) << c.value;
    }
  }
}

}  // namespace
}  // namespace corvane
