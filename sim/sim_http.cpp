/*
 * Fills in JSON bodies and error answers under one content type; set_json leaves the status alone,
 * so a caller wanting another sets it separately.
 */
#include "sim_http.hpp"

#include <nlohmann/json.hpp>

namespace corvane::sim::detail {

void set_json(httplib::Response& res, std::string body) {
  // Taking the body by value lets a freshly dumped string be moved in.
  res.body = std::move(body);
  res.set_header("Content-Type", kJsonType);
}

void answer_error(httplib::Response& res, int status, const std::string& error, const std::string& message) {
  res.status = status;
  set_json(res, nlohmann::json{{"error", error}, {"message", message}}.dump());
}

std::string content_type_of(const httplib::Response& res) {
  const std::string type = res.get_header_value("Content-Type");
  return type.empty() ? std::string(kJsonType) : type;
}

}  // namespace corvane::sim::detail
