#pragma once
// The simulator's log of the requests it received, with their secrets
// redacted. Thread-safe.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "sim_server.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

class RequestLog {
 public:
  // The oldest entries are dropped beyond `limit` (at least one is kept).
  explicit RequestLog(std::size_t limit) : limit_(limit) {}

  // Authorization shows only its scheme ("Basic <redacted>"), the backend
  // token header only "<redacted>". `connection` names the connection the
  // request came on.
  void record(const httplib::Request& req, const std::string& body, bool authorized, const ConnectionInfo& connection);
  std::vector<LoggedRequest> entries() const;
  void clear();

 private:
  std::size_t limit_;
  mutable std::mutex mu_;
  std::deque<LoggedRequest> log_;
};

}  // namespace corvane::sim::detail
