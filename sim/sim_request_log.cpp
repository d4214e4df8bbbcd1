/*
 * Copies each request into an entry with its credential headers masked and keeps the newest
 * entries in a queue, which recording, reading and clearing share under one mutex.
 */
#include "sim_request_log.hpp"

#include <algorithm>

#include "sim_util.hpp"

namespace corvane::sim::detail {

void RequestLog::record(const httplib::Request& req, const std::string& body, bool authorized,
                        const ConnectionInfo& connection) {
  LoggedRequest entry;
  entry.method = req.method;
  entry.host = req.get_header_value("Host");
  entry.path = req.path;
  entry.target = req.target;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "Authorization")) {
      // "Basic abc" is kept as "Basic <redacted>"; a value without a space has no scheme to show,
      // so all of it is masked.
      const auto space = value.find(' ');
      entry.headers[name] = space == std::string::npos ? "<redacted>" : value.substr(0, space) + " <redacted>";
    } else if (iequals(name, kBackendTokenHeader)) {
      entry.headers[name] = "<redacted>";
    } else {
      entry.headers[name] = value;
    }
  }
  entry.body = body;
  entry.authorized = authorized;
  entry.connection = connection.number;
  entry.session_resumed = connection.session_resumed;
  // Taken only once the entry is built, so copying a large body holds up no other thread.
  std::lock_guard lock(mu_);
  log_.push_back(std::move(entry));
  while (log_.size() > std::max<std::size_t>(1, limit_)) log_.pop_front();
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mu_);
  // The copy is made before the lock is released, so later records don't change it.
  return {log_.begin(), log_.end()};
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  log_.clear();
}

}  // namespace corvane::sim::detail
