#pragma once
// A running simulator that the process trusts and talks to: its CA through
// REQUESTS_CA_BUNDLE, its host as the AppFolio service domain and the backend
// base URL, no pacing. Everything is put back when it goes out of scope.
#include <cstdlib>
#include <optional>
#include <string>

#include "config/tunables.hpp"
#include "simulator.hpp"

namespace corvane::testing {

class SimEnv {
 public:
  explicit SimEnv(sim::SimOptions options = {}) : sim(std::move(options)) {
    sim.start();
    if (const char* old = std::getenv("REQUESTS_CA_BUNDLE")) saved_ca_ = old;
    ::setenv("REQUESTS_CA_BUNDLE", sim.ca_file().c_str(), 1);
    Tunables t = tunables();
    t.settings.appfolio_domain = sim.service_domain();
    t.settings.backend_base_url = sim.backend_url();
    t.pace_seconds = 0;
    t.cancel_poll_seconds = 0.01;
    tunables_.emplace(std::move(t));
  }
  ~SimEnv() {
    tunables_.reset();
    if (saved_ca_) {
      ::setenv("REQUESTS_CA_BUNDLE", saved_ca_->c_str(), 1);
    } else {
      ::unsetenv("REQUESTS_CA_BUNDLE");
    }
  }
  SimEnv(const SimEnv&) = delete;
  SimEnv& operator=(const SimEnv&) = delete;

  sim::Simulator sim;

 private:
  std::optional<std::string> saved_ca_;
  std::optional<ScopedTunables> tunables_;
};

}  // namespace corvane::testing
