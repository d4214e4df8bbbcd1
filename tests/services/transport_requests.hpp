#pragma once
// What the transport tests send to the simulator (a report request as the
// reporting client makes it, a plain request for the account's root page)
// and replies padded to a size of the test's choosing; and the system's CA
// bundle, which does not know the simulator.
#include <cstdint>
#include <optional>
#include <string>

#include "services/http_transport.hpp"
#include "support/sim_session.hpp"

namespace corvane::testing_support {

inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

class TransportFixture : public SimTest {
 public:
  // A POST of `body` to the account's report `endpoint`, with the
  // simulator's credentials and a generous time-out.
  HttpRequest report_request(std::string endpoint = "property_directory.json",
                             std::optional<std::string> body = std::string("{}")) const {
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = account_url() + "/api/v2/reports/" + endpoint;
    r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    r.body = std::move(body);
    r.auth = BasicAuth{sim().options().client_id, sim().options().client_secret};
    r.timeout_seconds = 30;
    return r;
  }
  // A request for the account host's root page, without credentials.
  HttpRequest root_request(HttpMethod method = HttpMethod::Get) const {
    HttpRequest r;
    r.method = method;
    r.url = account_url() + "/";
    r.timeout_seconds = 30;
    return r;
  }
};

// A reply of `bytes` bytes, its size announced in Content-Length unless
// `unannounced`.
inline sim::Fault padded_reply(std::uint64_t bytes, bool unannounced = false) {
  sim::Fault f;
  f.padded_bytes = bytes;
  f.padded_unannounced = unannounced;
  return f;
}

}  // namespace corvane::testing_support
