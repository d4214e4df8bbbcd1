/*
 * Chooses page sizes and turns a position in a report into a token and back. encode writes the
 * cursor as base64 JSON, a dot and a keyed hash; decode checks the hash before it reads anything
 * else. Long payloads stay in a map under the mutex, so their tokens work only with the object
 * that issued them.
 */
#include "sim_paging.hpp"

#include <cstdio>

#include "sim_util.hpp"

namespace corvane::sim::detail {

using nlohmann::json;

int page_size_for(const SimOptions& options, const EndpointInfo& e) {
  const auto it = options.report_page_sizes.find(e.name);
  // A positive size set for an endpoint wins even if it isn't normally paged; zero or less falls
  // back to the default.
  if (it != options.report_page_sizes.end() && it->second > 0) return it->second;
  return e.paged ? options.page_size : 0;
}

std::string PageCursors::signature(const std::string& data) const {
  char sig[24];
  std::snprintf(sig, sizeof sig, "%016llx", static_cast<unsigned long long>(fnv1a(data, key_)));
  return sig;
}

std::string PageCursors::encode(const Cursor& c) {
  json j = {{"e", c.endpoint}, {"p", c.pos}, {"n", c.page}};
  // Tokens travel in a URL, so a payload over 3000 characters is replaced by its number in the
  // map.
  if (c.payload.dump().size() > 3000) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_stored_++;
    stored_[id] = c.payload;
    j["s"] = id;
  } else {
    j["q"] = c.payload;
  }
  const std::string data = base64_encode(j.dump(), true);
  return data + "." + signature(data);
}

Cursor PageCursors::decode(const std::string& token) const {
  // The signature is 16 hex digits without a dot, so the last dot is the divider.
  const auto dot = token.rfind('.');
  if (dot == std::string::npos) throw BadRequest("Invalid page cursor");
  const std::string data = token.substr(0, dot);
  if (token.substr(dot + 1) != signature(data)) throw BadRequest("Invalid page cursor");
  const auto raw = base64_decode(data);
  if (!raw) throw BadRequest("Invalid page cursor");
  const json j = json::parse(*raw, nullptr, false);
  // A failed parse gives a discarded value, which is no object either, so this one test covers
  // both.
  if (!j.is_object()) throw BadRequest("Invalid page cursor");
  Cursor c;
  c.endpoint = j.value("e", "");
  c.pos = j.value("p", std::uint64_t{0});
  c.page = j.value("n", 1);
  if (j.contains("s")) {
    std::lock_guard lock(mu_);
    const auto it = stored_.find(j["s"].get<std::uint64_t>());
    if (it == stored_.end()) throw BadRequest("Expired page cursor");
    c.payload = it->second;
  } else {
    c.payload = j.value("q", json::object());
  }
  return c;
}

}  // namespace corvane::sim::detail
