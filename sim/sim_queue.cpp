/*
 * Keeps a first-come line for each lower-cased subdomain and answers requests with the caller's
 * place in it. act() takes the mutex and drops stale entries, then either adds the caller through
 * enter() or looks its queue ID up across the subdomains. The private helpers take no lock
 * themselves and rely on act() or instances() holding it. A position is only an index into the
 * deque, so removing an entry moves up the ones behind it.
 */
#include "sim_queue.hpp"

#include <algorithm>
#include <cstdio>

#include "sim_util.hpp"

namespace corvane::sim::detail {
namespace {

using nlohmann::json;

// A member as text: text as it is, a whole number written out; else empty.
std::string text_field(const json& body, const char* key) {
  // Must come before the lookup, since operator[] on a const json is undefined for an absent key.
  // It is also false when the body is not an object.
  if (!body.contains(key)) return {};
  const auto& v = body[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return {};
}

}  // namespace

bool AutoRunQueue::is_action(const std::string& action) {
  return action == "enter" || action == "status" || action == "heartbeat" || action == "leave";
}

json AutoRunQueue::answer(const Queue& q, std::size_t index, const std::string& sub) const {
  return {{"queue_id", q[index].queue_id},
          {"status", index == 0 ? "ready" : "waiting"},
          {"position", index + 1},
          {"total", q.size()},
          {"retry_after", opt_.queue_retry_after},
          {"heartbeat_after", opt_.queue_heartbeat_after},
          {"subdomain", sub}};
}

void AutoRunQueue::expire() {
  const auto at = now();
  const auto ttl = std::chrono::duration<double>(opt_.queue_entry_ttl_seconds);
  for (auto& [sub, q] : queues_) {
    // An entry aged exactly the TTL stays. remove_if keeps the order of the rest, so nobody loses
    // their turn.
    q.erase(std::remove_if(q.begin(), q.end(), [&](const Entry& e) { return at - e.last_seen > ttl; }), q.end());
  }
}

std::optional<std::pair<std::string, std::size_t>> AutoRunQueue::find(const std::string& queue_id) const {
  for (const auto& [sub, q] : queues_) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i].queue_id == queue_id) return std::make_pair(sub, i);
    }
  }
  return std::nullopt;
}

json AutoRunQueue::enter(const json& body, std::chrono::steady_clock::time_point at) {
  const std::string sub = lower(text_field(body, "subdomain"));
  const std::string instance = text_field(body, "instance_id");
  if (sub.empty() || instance.empty()) throw BadRequest("'subdomain' and 'instance_id' are required");
  auto& q = queues_[sub];
  // Entering again keeps the instance's place and queue ID; only its last-seen time changes.
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i].instance_id == instance) {
      q[i].last_seen = at;
      return answer(q, i, sub);
    }
  }
  Entry e;
  char id[48];
  const std::uint64_t serial = ++serial_;
  // The serial alone makes the ID unique. At most 31 characters plus the terminator are written,
  // which fits the buffer.
  std::snprintf(id, sizeof id, "q-%llu-%08llx", static_cast<unsigned long long>(serial),
                static_cast<unsigned long long>(hash3(id_key_, serial) & 0xffffffffULL));
  e.queue_id = id;
  e.instance_id = instance;
  e.machine_id = text_field(body, "machine_id");
  e.app_version = text_field(body, "app_version");
  e.last_seen = at;
  q.push_back(std::move(e));
  return answer(q, q.size() - 1, sub);
}

json AutoRunQueue::act(const std::string& action, const json& body) {
  std::lock_guard lock(mu_);
  expire();
  const auto at = now();
  // Handled before the queue ID check, because a newcomer has no ID yet.
  if (action == "enter") return enter(body, at);
  const std::string queue_id = text_field(body, "queue_id");
  if (queue_id.empty()) throw BadRequest("'queue_id' is required");
  const auto found = find(queue_id);
  if (!found) return json{{"queue_id", queue_id}, {"status", "missing"}};
  auto& q = queues_[found->first];
  if (action == "leave") {
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(found->second));
    return json{{"queue_id", queue_id}, {"status", "left"}};
  }
  // Asking for the status keeps an entry alive just as a heartbeat does.
  q[found->second].last_seen = at;
  return answer(q, found->second, found->first);
}

std::vector<std::string> AutoRunQueue::instances(const std::string& subdomain) {
  std::lock_guard lock(mu_);
  expire();
  std::vector<std::string> out;
  const auto it = queues_.find(lower(subdomain));
  if (it != queues_.end()) {
    for (const auto& e : it->second) out.push_back(e.instance_id);
  }
  return out;
}

void AutoRunQueue::advance_clock(double seconds) {
  std::lock_guard lock(mu_);
  // Offsets add up: two calls with 30 age the existing entries by 60 seconds.
  clock_offset_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace corvane::sim::detail
