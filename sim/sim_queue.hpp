#pragma once
// The service backend's auto-run queue: one first-come queue per account
// subdomain, whose head may run; an entry not seen for a while leaves it.
// Thread-safe.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator.hpp"

namespace corvane::sim::detail {

class AutoRunQueue {
 public:
  // Queue IDs are drawn from `id_key`.
  AutoRunQueue(const SimOptions& options, std::uint64_t id_key) : opt_(options), id_key_(id_key) {}

  static bool is_action(const std::string& action);
  // The answer to "enter", "status", "heartbeat" or "leave" with a request
  // body. Throws BadRequest when the body lacks what the action needs.
  nlohmann::json act(const std::string& action, const nlohmann::json& body);
  // Instance IDs queued for a subdomain, the head first.
  std::vector<std::string> instances(const std::string& subdomain);
  // Entries expire as if that much more time had passed.
  void advance_clock(double seconds);

 private:
  struct Entry {
    std::string queue_id;
    std::string instance_id;
    std::string machine_id;
    std::string app_version;
    std::chrono::steady_clock::time_point last_seen;
  };
  using Queue = std::deque<Entry>;

  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now() + clock_offset_; }
  void expire();
  nlohmann::json answer(const Queue& q, std::size_t index, const std::string& sub) const;
  // (subdomain, index) of the entry with that ID.
  std::optional<std::pair<std::string, std::size_t>> find(const std::string& queue_id) const;
  nlohmann::json enter(const nlohmann::json& body, std::chrono::steady_clock::time_point at);

  const SimOptions& opt_;
  const std::uint64_t id_key_;
  std::mutex mu_;
  std::map<std::string, Queue> queues_;
  std::uint64_t serial_ = 0;
  std::chrono::steady_clock::duration clock_offset_{};
};

}  // namespace corvane::sim::detail
