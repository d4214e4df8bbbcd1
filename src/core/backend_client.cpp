/*
 * Checks a backend base URL, request path and token, then sends one request and turns bad answers
 * into exceptions. Data flows one way: the base is split into parts and rebuilt as plain https
 * with a host, the path is appended, and the token, when there is one, goes into a header. Each
 * check runs before the transport is called, so a refused call sends nothing. No state is kept
 * between calls apart from the logger.
 */
#include "core/backend_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <QString>

#include "core/log.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// Built on first use, so it does not depend on the initialisation order of other translation
// units.
const Logger& backend_log() {
  static const Logger logger("corvane.core.backend_client");
  return logger;
}

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Printable ASCII without blanks: what a header value or host may hold.
bool plain_visible_ascii(std::string_view s) {
  // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are above
  // 0x7F). Empty text passes, so callers test for it separately.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::optional<std::string> backend_token_from_environment() {
  if (!qEnvironmentVariableIsSet(BACKEND_TOKEN_ENV)) return std::nullopt;
  std::string token = trim_copy(qEnvironmentVariable(BACKEND_TOKEN_ENV).toStdString());
  if (token.empty()) return std::nullopt;
  // The warning names the variable and leaves out its value, which keeps the token out of the log.
  if (!plain_visible_ascii(token)) {
    backend_log().warning("%s holds characters that cannot be sent in a header; no backend token is used", BACKEND_TOKEN_ENV);
    return std::nullopt;
  }
  return token;
}

std::string UrlParts::hostname() const {
  std::string_view rest = netloc;
  // The last '@' ends the user part, so "a@b@host" yields "host".
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  // An IPv6 host is bracketed because it contains colons itself: "[::1]:8443" gives "::1", where
  // cutting at the first ':' would leave only "[".
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    host = close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  // Text before the first ':' counts as a scheme only if it starts with a letter and holds scheme
  // characters throughout; otherwise the colon stays in the remainder.
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                    std::isalpha(static_cast<unsigned char>(rest.front())) &&
                                    std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = std::string(rest.substr(0, colon));
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rest = rest.substr(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    auto end = rest.find_first_of("/?#", 2);
    parts.netloc = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // The fragment is cut off before the query because a '?' after '#' belongs to the fragment:
  // "/a?b#c?d" gives query "b" and fragment "c?d".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto last_slash = rest.rfind('/');
  // The search starts at the last slash, so only the final segment loses its parameters:
  // "/a;x/b;y" becomes path "/a;x/b" and params "y".
  auto semi = rest.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semi != std::string_view::npos) {
    parts.params = std::string(rest.substr(semi + 1));
    rest = rest.substr(0, semi);
  }
  parts.path = std::string(rest);
  return parts;
}

std::string normalize_backend_url(std::string_view value, std::string_view fallback) {
  std::string text = trim_copy(value);
  if (text.empty()) text = trim_copy(fallback);
  // This must precede the split: "example.com:8080" on its own would parse as scheme "example.com"
  // and be refused as not https.
  if (text.find("://") == std::string::npos) text = "https://" + text;
  UrlParts parts = split_url(text);
  const std::string scheme = parts.scheme.empty() ? "https" : parts.scheme;
  if (scheme != "https") {
    throw std::invalid_argument("The service backend must use HTTPS. Enter an address that starts with https://.");
  }
  if (parts.hostname().empty()) {
    throw std::invalid_argument("The service backend address has no host name.");
  }
  if (!plain_visible_ascii(parts.netloc)) {
    throw std::invalid_argument("The service backend address has an invalid host name.");
  }
  return rstrip_slashes(scheme + "://" + parts.netloc + rstrip_slashes(parts.path));
}

HttpResponse backend_request(HttpTransport& transport, std::string_view base_url, const BackendCall& call,
                             const std::optional<std::string>& token) {
  // The path is always one of our own constants; refuse anything that could
  // move the request elsewhere.
  const std::string& path = call.path;
  if (path.empty() || path.front() != '/' || path.substr(0, 2) == "//" || !plain_visible_ascii(path) ||
      path.find_first_of("?#@\\") != std::string::npos || path.find("..") != std::string::npos) {
    throw UnsafeRequestError("Refusing a service backend request with an unexpected path.");
  }
  std::string base;
  try {
    // Normalised again here so that the https and host rules hold for whatever the caller passes.
    // The empty fallback means a blank base is refused rather than replaced.
    base = normalize_backend_url(base_url, "");
  } catch (const std::invalid_argument& e) {
    throw UnsafeRequestError(e.what());
  }
  // An empty token counts as none: it satisfies no requirement and adds no header.
  const bool has_token = token.has_value() && !token->empty();
  if (call.require_token && !has_token) throw BackendTokenMissingError();
  if (has_token && !plain_visible_ascii(*token)) {
    throw UnsafeRequestError("The service backend token holds characters that cannot be sent.");
  }

  HttpRequest request;
  request.method = call.method;
  request.url = base + path;
  // The time-out bounds the whole request, not only each wait for data: a
  // backend that trickles its answer is cut off all the same.
  request.timeout_seconds = call.timeout_seconds;
  request.whole_request_seconds = call.timeout_seconds;
  if (call.accept_json) request.headers.emplace_back("Accept", "application/json");
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = call.body->dump();
  }
  if (has_token) {
    request.headers.emplace_back(BACKEND_TOKEN_HEADER, *token);
    // A redirect could carry the token to another host: never follow one.
    request.follow_redirects = false;
  }

  HttpResponse response = transport.send(request);
  // With a token attached, a 3xx answer arrives here unfollowed and becomes an error with an empty
  // body. Without one, redirect handling is left to the transport's default, and a 3xx that still
  // comes back is returned to the caller.
  if (!request.follow_redirects && response.status >= 300 && response.status < 400) {
    throw HttpStatusError(response.status, "",
                          "Service backend redirected " + path + "; not followed while an access token is attached.");
  }
  // The body travels in the exception so the caller can read the server's explanation; the message
  // text names just the status and the path.
  if (response.status >= 400) {
    throw HttpStatusError(response.status, response.body,
                          "Service backend answered HTTP " + std::to_string(response.status) + " for " + path + ".");
  }
  return response;
}

HttpResponse backend_request(std::string_view base_url, const BackendCall& call,
                             const std::optional<std::string>& token) {
  auto transport = default_transport();
  return backend_request(*transport, base_url, call, token);
}

}  // namespace corvane
