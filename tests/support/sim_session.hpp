#pragma once
// The simulator fixture of every test that talks to AppFolio or the service
// backend: an in-process simulator that the process trusts through
// REQUESTS_CA_BUNDLE, with tunables that point the account host (and, for
// SimEnv, the backend) at it and take the waiting out of pacing. SimTest
// keeps one per test suite; SimEnv one per scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "simulator.hpp"

namespace corvane::testing_support {

// A simulator fault that answers with this status and body.
inline sim::Fault fault_reply(int status, std::string body) {
  sim::Fault f;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// Sets (or unsets, with nullopt) an environment variable and restores the
// previous value at scope end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The phrases by which the application recognises a lost connection in an
// error text (the error handling's connection-issue test).
inline bool looks_like_connection_issue(std::string_view message) {
  static constexpr std::array<std::string_view, 15> phrases = {
      "connection reset",      "connection aborted",
      "connection broken",     "failed to establish a new connection",
      "max retries exceeded",  "remote disconnected",
      "read timed out",        "timed out",
      "temporarily unreachable", "network is unreachable",
      "https error none",      "temporary failure in name resolution",
      "name or service not known", "getaddrinfo failed",
      "internet disconnected"};
  std::string lower(message);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

inline const char* header_value(const sim::LoggedRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() != name.size()) continue;
    if (std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v.c_str();
  }
  return nullptr;
}

inline std::string sim_host(const sim::Simulator& s, std::string_view sub) {
  return std::string(sub) + ".localhost:" + std::to_string(s.port());
}

// A transport that passes every request on to the real one and keeps a copy
// of it, so tests can look at time-outs and bodies as the client chose them.
// An optional hook runs after each answer (to set a cancel flag mid-report).
class RecordingTransport : public HttpTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
  HttpResponse send(const HttpRequest& request) override {
    std::size_t count = 0;
    {
      std::lock_guard lock(mu_);
      sent_.push_back(request);
      count = sent_.size();
    }
    HttpResponse r = inner_->send(request);
    if (after_answer) after_answer(count, r);
    return r;
  }
  std::vector<HttpRequest> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::function<void(std::size_t, const HttpResponse&)> after_answer;

 private:
  std::shared_ptr<HttpTransport> inner_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> sent_;
};

// A started simulator, trusted (its CA in REQUESTS_CA_BUNDLE) while it
// lives.
class SimHost {
 public:
  explicit SimHost(const sim::SimOptions& options) : sim_(options) {
    sim_.start();
    ca_env_.emplace("REQUESTS_CA_BUNDLE", sim_.ca_file().string());
  }
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;
  ~SimHost() { ca_env_.reset(); }

  sim::Simulator& sim() { return sim_; }
  const sim::Simulator& sim() const { return sim_; }

 private:
  sim::Simulator sim_;
  std::optional<ScopedEnv> ca_env_;
};

// A simulator for one scope: the current tunables with its host as the
// AppFolio service domain and the backend base URL, and no pacing.
// Everything is put back when it goes out of scope.
class SimEnv {
 public:
  explicit SimEnv(const sim::SimOptions& options = {}) : host_(options), sim(host_.sim()) {
    Tunables t = tunables();
    t.settings.appfolio_domain = sim.service_domain();
    t.settings.backend_base_url = sim.backend_url();
    t.pace_seconds = 0;
    t.cancel_poll_seconds = 0.01;
    tunables_.emplace(std::move(t));
  }
  ~SimEnv() { tunables_.reset(); }
  SimEnv(const SimEnv&) = delete;
  SimEnv& operator=(const SimEnv&) = delete;

 private:
  SimHost host_;

 public:
  sim::Simulator& sim;

 private:
  std::optional<ScopedTunables> tunables_;
};

// Suite-wide simulator; each test gets fresh faults, an empty request log,
// its own tunables and the default transport back.
class SimTest : public ::testing::Test {
 public:
  static sim::SimOptions default_options() {
    sim::SimOptions o;
    o.seed = 7;
    o.properties = 4;
    o.today = "2024-05-15";
    o.page_size = 10;
    return o;
  }
  // A fixture that needs other simulator options declares its own
  // SetUpTestSuite calling this.
  static void start_sim(const sim::SimOptions& o) {
    host_ = new SimHost(o);
    sim_ = &host_->sim();
  }
  static void SetUpTestSuite() { start_sim(default_options()); }
  static void TearDownTestSuite() {
    sim_ = nullptr;
    delete host_;
    host_ = nullptr;
  }

  void SetUp() override {
    sim_->clear_faults();
    sim_->clear_requests();
    for (const auto& name : sim::Simulator::report_endpoint_names()) sim_->set_endpoint_enabled(name, true);
    tunables_.emplace(test_tunables());
    set_default_transport(nullptr);
  }
  void TearDown() override {
    set_default_transport(nullptr);
    tunables_.reset();
  }

  static Tunables test_tunables() {
    Tunables t;
    t.settings.appfolio_domain = sim_->service_domain();
    t.pace_seconds = 0;
    t.cancel_poll_seconds = 0.005;
    t.rental_retry_sleep_first = 0.01;
    t.rental_retry_sleep_second = 0.02;
    t.request_timeout = 30;
    t.occupancy_timeout = 30;
    t.unit_directory_page_timeout = 20;
    t.subdomain_check_timeout = 10;
    return t;
  }
  // test_tunables with the automatic run's waits cut to 1 ms: a plan runs
  // its stages back to back.
  static Tunables plan_tunables() {
    Tunables t = test_tunables();
    t.auto_run_first_start_ms = 1;
    t.auto_run_stage_gap_ms = 1;
    t.pending_run_cooldown_ms = 1;
    t.pending_run_watch_ms = 1;
    return t;
  }
  // plan_tunables on the fixed morning the expected exports were made.
  static Tunables fixed_day_plan_tunables() {
    Tunables t = plan_tunables();
    t.clock = Clock::fixed({2026, 12, 15, 9, 0, 0, 0});
    return t;
  }
  // Starts the suite's simulator on its `today` with a portfolio of that
  // many properties.
  static void start_sim_on(const std::string& today, int properties) {
    sim::SimOptions o = default_options();
    o.today = today;
    o.properties = properties;
    start_sim(o);
  }
  // This test runs whole plans of a window on the morning of `day`, with the
  // service backend (the queue, the update check) answered locally too.
  void use_window_plan_tunables(const LocalDateTime& day) {
    Tunables t = plan_tunables();
    t.clock = Clock::fixed(day);
    t.settings.backend_base_url = sim_->backend_url();
    use_tunables(t);
  }
  // Replaces this test's tunables.
  void use_tunables(const Tunables& t) {
    tunables_.reset();
    tunables_.emplace(t);
  }
  // test_tunables on the morning (09:00) of a fixed day.
  void set_today(int y, unsigned m, unsigned d) {
    Tunables t = test_tunables();
    t.clock = Clock::fixed({y, m, d, 9, 0, 0, 0});
    use_tunables(t);
  }

  sim::Simulator& sim() const { return *sim_; }
  std::string host(std::string_view sub = "acme") const { return sim_host(*sim_, sub); }
  std::string account_url(std::string_view sub = "acme") const { return "https://" + host(sub); }

  // Requests the simulator saw since the test began.
  std::vector<sim::LoggedRequest> log() const { return sim_->requests(); }

 protected:
  static inline SimHost* host_ = nullptr;
  static inline sim::Simulator* sim_ = nullptr;
  std::optional<ScopedTunables> tunables_;
};

}  // namespace corvane::testing_support
