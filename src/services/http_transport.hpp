#pragma once
// The HTTPS transport: a small interface over libcurl. Blocking calls, safe
// to use from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class HttpMethod { Get, Head, Post };

struct BasicAuth {
  std::string user;
  std::string password;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Body for POST; absent means a POST without any body.
  std::optional<std::string> body;
  std::optional<BasicAuth> auth;
  // Bounds the connection attempt and, separately, each wait for response
  // data.
  double timeout_seconds = 500.0;
  // Bounds the whole request, from its start to the reply's last byte,
  // however steadily data keeps coming; 0: no bound but timeout_seconds.
  // Past it the request fails as a lost connection does (TransportError,
  // TransportFailure::Timeout).
  double whole_request_seconds = 0;
  // Largest reply body read; absent: Tunables::max_reply_bytes. A larger
  // one fails with UnreadableReplyError (ReplyProblem::TooLarge) as soon as
  // its Content-Length announces it or, without one, as soon as that much
  // has arrived: it is never read whole.
  std::optional<std::uint64_t> max_body_bytes;
  bool follow_redirects = true;
  // Follow a redirect only to the same scheme, host and port; a redirect
  // anywhere else fails with UnsafeRequestError before anything is sent
  // there.
  bool same_origin_redirects_only = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // URL of the final response after redirects.
  std::string effective_url;
  // Lower-cased header names of the final response.
  std::map<std::string, std::string> headers;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Returns any HTTP answer (also 4xx/5xx). Throws TransportError when there
  // is no answer, UnsafeRequestError when it refuses to send, and
  // UnreadableReplyError for a reply larger than the request allows.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The libcurl transport. Certificates are verified against the bundle named
// by REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE, else the shipped bundle (see
// trust_settings). Every option it sets is checked; a request whose options
// cannot all be set fails with TransportError and is not sent.
//
// It keeps its libcurl handles between requests (one per thread sending at
// the same time), so a thread's requests travel one kept-alive connection
// and a new connection resumes the TLS session; every option is cleared
// after each request, so nothing of one request (credentials, body,
// headers, redirect rules, time-outs) reaches the next. A kept connection
// the server has closed meanwhile is replaced without a failure. A change of
// trust (another bundle, or the bundle's file changed) closes the kept
// handles with their connections and sessions.
std::shared_ptr<HttpTransport> make_curl_transport();

// How many times this process has read CA certificates into its one trust
// store: once, and again after each change of trust. Every connection of
// every transport verifies against that store.
std::uint64_t trust_store_loads();

// What server certificates are verified against.
struct TrustSettings {
  // Empty: libcurl's own default store.
  std::string ca_file;
  // The bundle is the only trust: libcurl's default CA folder is cleared.
  bool ca_file_only = false;
};
// A bundle named by REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE, is the only
// trust. Otherwise the shipped bundle, when that file exists; otherwise
// libcurl's default store.
TrustSettings trust_settings();

// The oldest libcurl with the https-only redirect protections the transport
// sets (protocol lists by name): 7.85.0.
inline constexpr unsigned MIN_LIBCURL_VERSION = 0x075500;
// Why a libcurl of this version (as in curl_version_info) cannot be used,
// or empty when it can.
std::string libcurl_version_problem(unsigned version_num, std::string_view version_text);

// The transport the reporting client uses; tests may install their own.
std::shared_ptr<HttpTransport> default_transport();
void set_default_transport(std::shared_ptr<HttpTransport> transport);

// Call once from main() before any other thread starts. Throws
// TransportError when libcurl cannot start or is older than
// MIN_LIBCURL_VERSION.
void http_global_init();

}  // namespace corvane
