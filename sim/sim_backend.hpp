#pragma once
// The service backend (the bare localhost host): its access token, the
// auto-run queue, the FAQ document, the signed update manifest and the
// error log. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim_queue.hpp"
#include "sim_util.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

class ServiceBackend {
 public:
  // Queue IDs are drawn from `id_key`.
  ServiceBackend(const SimOptions& options, Day today, std::uint64_t id_key);

  // The request carries the configured token (or none is configured).
  bool token_ok(const httplib::Request& req) const;
  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res, bool token_matched);

  // The manifest of the options, its download under `base_url` unless they
  // name one.
  void publish_default_manifest(const std::string& base_url);
  // Throws std::invalid_argument when the text is no JSON object.
  void set_manifest(const std::string& json_object, bool sign);
  void set_updates_available(bool available);
  void set_faq(const std::string& json_text);
  std::vector<std::string> error_reports() const;
  void clear_error_reports();
  AutoRunQueue& queue() { return queue_; }

 private:
  // The queue and the error log: token-guarded JSON objects POSTed.
  void handle_post(const std::string& path, const std::string& raw_body, httplib::Response& res);
  std::string default_faq() const;

  const SimOptions& opt_;
  const Day today_;
  AutoRunQueue queue_;
  mutable std::mutex mu_;
  std::vector<std::string> error_reports_;
  std::string manifest_;
  bool updates_available_ = true;
  std::string faq_;
};

}  // namespace corvane::sim::detail
