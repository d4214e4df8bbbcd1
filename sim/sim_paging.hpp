#pragma once
// Paging of the report replies: how many rows a page holds, and the signed
// cursor a next_page_url carries (the report, its payload and where the
// next page starts), so that later pages need no body.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "sim_reports.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

// Rows per page of an endpoint; 0: it answers in one reply.
int page_size_for(const SimOptions& options, const EndpointInfo& e);

struct Cursor {
  std::string endpoint;
  nlohmann::json payload;
  std::uint64_t pos = 0;
  int page = 1;
};

// Cursors as tokens signed with a key of the run. A payload too long to
// carry stays here, and the token names it. Thread-safe.
class PageCursors {
 public:
  explicit PageCursors(std::uint64_t key) : key_(key) {}

  std::string encode(const Cursor& c);
  // Throws BadRequest for a token this run did not sign.
  Cursor decode(const std::string& token) const;

 private:
  std::string signature(const std::string& data) const;

  const std::uint64_t key_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, nlohmann::json> stored_;
  std::uint64_t next_stored_ = 1;
};

}  // namespace corvane::sim::detail
