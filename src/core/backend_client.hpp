#pragma once
// Requests to the maker's service backend (auto-run queue, FAQ, update
// manifest, error log). Blocking; safe on any thread; never on the interface
// thread, since a call waits for the network.
//
// The backend access token comes from the environment variable
// CORVANE_BACKEND_TOKEN (absent by default, never built in). It travels only
// in the X-Corvane-Token header, only over https, only to the host of the
// configured base URL (redirects are not followed while a token is attached),
// and it never appears in a log line, an error text or a URL.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/errors.hpp"
#include "services/http_transport.hpp"

namespace corvane {

inline constexpr const char* BACKEND_TOKEN_ENV = "CORVANE_BACKEND_TOKEN";
inline constexpr const char* BACKEND_TOKEN_HEADER = "X-Corvane-Token";

// The token from CORVANE_BACKEND_TOKEN, trimmed; absent when unset or blank.
std::optional<std::string> backend_token_from_environment();

// A caller required the token and none is held: nothing was sent.
class BackendTokenMissingError : public UnsafeRequestError {
 public:
  BackendTokenMissingError()
      : UnsafeRequestError("The service backend needs an access token (set CORVANE_BACKEND_TOKEN); none is set.") {}
};

// ---- URLs ---------------------------------------------------------------------

// The parts of a URL in the manner of a standard "urlparse": scheme (lower
// case, empty when missing), netloc (user part, host and port as written),
// path, parameters (after ";" in the last path segment), query, fragment.
struct UrlParts {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string params;
  std::string query;
  std::string fragment;
  // Host name without user part and port, lower case; empty when none.
  std::string hostname() const;
};
UrlParts split_url(std::string_view url);

// The normalised backend base URL: trimmed (empty: `fallback`), "https://"
// put in front when there is no "://", https only, a host name required, no
// parameters, query or fragment, no trailing "/". Throws
// std::invalid_argument with a text for the user otherwise.
std::string normalize_backend_url(std::string_view value, std::string_view fallback);

// ---- Requests -----------------------------------------------------------------

struct BackendCall {
  HttpMethod method = HttpMethod::Post;
  std::string path;                               // "/auto-run/queue/enter"; must start with "/"
  std::optional<nlohmann::ordered_json> body;     // JSON body (POST), absent: none
  double timeout_seconds = 15.0;                  // bounds the whole request
  bool require_token = false;                     // fail at once, sending nothing, without a token
  bool accept_json = true;                        // send "Accept: application/json"
};

// Sends one service-backend request: Accept (when asked), Content-Type with a
// JSON body, the token header when a token is given. Returns the answer when
// its status is below 400. Throws HttpStatusError (status and body) for 400
// and above, TransportError without an answer (also when the whole request
// took longer than its time-out), UnreadableReplyError for an answer larger
// than the reply limit, BackendTokenMissingError and
// UnsafeRequestError (a base URL that is not https or has no host, a path that
// is not a plain absolute path) without sending anything.
HttpResponse backend_request(std::string_view base_url, const BackendCall& call,
                             const std::optional<std::string>& token);

// The same through an explicit transport (tests).
HttpResponse backend_request(HttpTransport& transport, std::string_view base_url, const BackendCall& call,
                             const std::optional<std::string>& token);

}  // namespace corvane
