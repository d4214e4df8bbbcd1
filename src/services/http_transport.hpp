#pragma once
// The HTTPS transport: a small interface over libcurl. Blocking calls, safe
// to use from any thread (one curl handle per call).
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  // data. Never a limit on the whole transfer.
  double timeout_seconds = 500.0;
  bool follow_redirects = true;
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
  // is no answer and UnsafeRequestError when it refuses to send.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The libcurl transport. Certificates are verified against the bundle named
// by REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE, else the shipped bundle.
std::shared_ptr<HttpTransport> make_curl_transport();

// The transport the reporting client uses; tests may install their own.
std::shared_ptr<HttpTransport> default_transport();
void set_default_transport(std::shared_ptr<HttpTransport> transport);

// Call once from main() before any other thread starts.
void http_global_init();

}  // namespace corvane
