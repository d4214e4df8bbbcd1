// libcurl transport: blocking calls on easy handles that a transport keeps
// between calls, so that one thread's requests travel one kept-alive
// connection and resume its TLS session; the certificates a process trusts
// are read into one store, once.
#include "services/http_transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85.0 or later is needed (protocol lists by name for the https-only redirect rules)"
#endif

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/tunables.hpp"
#include "services/curl_handles.hpp"
#include "services/errors.hpp"
#include "services/numbers.hpp"
#include "services/reply_checks.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// Scheme and "host:port" of a URL, for error texts. Never includes the path,
// the query or any user information.
struct UrlParts {
  std::string scheme;
  std::string host_port;
  bool valid = false;
};

UrlParts url_parts(const std::string& url) {
  UrlParts out;
  CurlUrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return out;
  auto get = [&](CURLUPart part, unsigned flags) -> std::string {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, flags) != CURLUE_OK || !v) return {};
    std::string s(v);
    curl_free(v);
    return s;
  };
  out.scheme = get(CURLUPART_SCHEME, 0);
  std::string host = get(CURLUPART_HOST, 0);
  std::string port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.host_port = port.empty() ? host : host + ":" + port;
  out.valid = !host.empty();
  return out;
}

// Where a request went, in error texts: "host:port", or "the server" when
// the URL cannot be read.
std::string where_of(const std::string& url) {
  const UrlParts parts = url_parts(url);
  return parts.valid ? parts.host_port : std::string("the server");
}

// The trust store in words, for error texts.
std::string describe_trust() {
  const std::string path = trust_settings().ca_file;
  return path.empty() ? std::string("the HTTPS client's default store") : path;
}

// Scheme and host:port of a URL, lower-cased, as in "https://host:443";
// empty when the URL cannot be read.
std::string origin_text(const std::string& url) {
  const UrlParts p = url_parts(url);
  if (!p.valid) return {};
  return ascii_lower(p.scheme) + "://" + ascii_lower(p.host_port);
}

// The origin a Location header leads to from `current`, or "" when it
// cannot be read.
std::string redirect_origin(const std::string& current, const std::string& location) {
  CurlUrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK) return {};
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* v = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &v, 0) != CURLUE_OK || !v) return {};
  std::string resolved(v);
  curl_free(v);
  return origin_text(resolved);
}

// ---- Trust ------------------------------------------------------------------

// What the libcurl in use was built with: its own default store (the
// bundle and folder used where no bundle is named), and whether its TLS
// contexts are OpenSSL's, to which the one store can be given (with another
// TLS library libcurl reads the bundle itself).
struct LibcurlTls {
  std::string ca_file;
  std::string ca_path;
  bool openssl_contexts = false;
};

const LibcurlTls& libcurl_tls() {
  static const LibcurlTls tls = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    LibcurlTls t;
    if (!info) return t;
    if (info->age >= CURLVERSION_SEVENTH) {
      if (info->cainfo) t.ca_file = info->cainfo;
      if (info->capath) t.ca_path = info->capath;
    }
    t.openssl_contexts = info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/");
    return t;
  }();
  return tls;
}

// When a file or folder last changed, as far as a store built from it can
// tell: a bundle rewritten in place has another size or time.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.changed_ns = std::max(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
  return s;
}

// What the requests made now trust, down to the files' stamps. Handles,
// their connections and TLS sessions, and the store serve only requests of
// the trust they were made for.
struct TrustKey {
  std::string ca_file;  // bundle read whole; "" none
  std::string ca_path;  // folder of hashed certificates looked up as needed; "" none
  FileStamp file;
  FileStamp folder;
  bool operator==(const TrustKey&) const = default;
};

TrustKey current_trust() {
  const TrustSettings t = trust_settings();
  TrustKey key;
  const LibcurlTls& fallback = libcurl_tls();
  key.ca_file = t.ca_file.empty() ? fallback.ca_file : t.ca_file;
  key.ca_path = t.ca_file_only ? std::string() : fallback.ca_path;
  key.file = stamp_of(key.ca_file);
  key.folder = stamp_of(key.ca_path);
  return key;
}

// The process's one certificate store: built from the bundle the first
// time a TLS connection needs it, and again only when the trust changes
// (another bundle, or the bundle rewritten). OpenSSL stores are safe to
// share between connections on any thread.
class TrustStore {
 public:
  // The store for `key` with a reference for the caller, or null when the
  // bundle cannot be read.
  X509_STORE* acquire(const TrustKey& key) {
    std::lock_guard lock(mutex_);
    if (!store_ || !(key_ == key)) {
      X509_STORE* fresh = build(key);
      if (!fresh) return nullptr;
      if (store_) X509_STORE_free(store_);
      store_ = fresh;
      key_ = key;
    }
    return X509_STORE_up_ref(store_) == 1 ? store_ : nullptr;
  }
  std::uint64_t loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

 private:
  X509_STORE* build(const TrustKey& key) {
    ++loads_;
    X509_STORE* store = X509_STORE_new();
    bool ok = store != nullptr;
    if (ok && !key.ca_file.empty()) ok = X509_STORE_load_file(store, key.ca_file.c_str()) == 1;
    if (ok && !key.ca_path.empty()) ok = X509_STORE_load_path(store, key.ca_path.c_str()) == 1;
    // As libcurl sets up the stores it builds: issuers from the trusted
    // store first, and an intermediate in the bundle is an anchor.
    if (ok) ok = X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
    ERR_clear_error();  // nothing of this may show in a later failure's text
    if (!ok && store) {
      X509_STORE_free(store);
      store = nullptr;
    }
    return store;
  }

  mutable std::mutex mutex_;
  TrustKey key_;
  X509_STORE* store_ = nullptr;
  std::uint64_t loads_ = 0;
};

// Never destroyed: detached threads may still open connections while the
// process ends.
TrustStore& trust_store() {
  static TrustStore* store = new TrustStore();
  return *store;
}

// TLS-context callback: every new connection verifies against the shared
// store instead of reading the bundle again.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* key = static_cast<const TrustKey*>(user);
  X509_STORE* store = trust_store().acquire(*key);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);  // the context takes the reference
  return CURLE_OK;
}

struct Transfer {
  HttpResponse response;
  CURL* handle = nullptr;
  // The connection stands: one made for the request has finished its
  // handshake, or one kept from an earlier request is used again.
  bool connected = false;
  // Inactivity watch: the time of the last byte moved in either direction.
  double timeout_seconds = REQUEST_TIMEOUT;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_total = -1;
  bool read_timed_out = false;
  // Header state of the response being read.
  int current_status = 0;
  bool in_headers = false;  // a status line came, the blank line after the headers not yet
  // Redirects that must stay on the origin; a refused one is noted here.
  bool same_origin_only = false;
  std::string origin;
  std::string refused_redirect;
  // Size limit of the body; a reply found larger is noted here (with the
  // size it announced, 0 when it grew past the limit unannounced).
  bool reads_body = true;  // false for HEAD: its Content-Length is not a body
  std::uint64_t max_body = 0;
  bool too_large = false;
  std::uint64_t announced = 0;
  // The bound on the whole request (0: none).
  double whole_seconds = 0;
};

// Called once the connection stands, new or kept, before the request goes
// out on it.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// Progress callback: ends the transfer when no byte has moved for the
// time-out once the connection stands. curl calls it at least about once a
// second, also while nothing arrives. The connection attempt itself is
// bounded by CURLOPT_CONNECTTIMEOUT.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t total = dlnow + ulnow;
  if (!t->connected || total != t->last_total) {
    t->last_total = total;
    t->last_activity = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - t->last_activity).count() >= t->timeout_seconds) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * nmemb;
  if (t->response.body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer before the body grows any further
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * nmemb);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): keep only
    // the headers of the final one.
    t->response.headers.clear();
    t->response.body.clear();
    t->in_headers = true;
    t->current_status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4)
      std::from_chars(line.data() + space + 1, line.data() + space + 4, t->current_status);
    return size * nmemb;
  }
  if (trim_view(line).empty()) {
    // The end of one response's headers: a redirect is judged before it is
    // followed.
    t->in_headers = false;
    const auto location = t->response.headers.find("location");
    if (t->same_origin_only && t->current_status >= 300 && t->current_status < 400 &&
        location != t->response.headers.end() && !location->second.empty()) {
      char* current = nullptr;
      curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
      const std::string from = current ? origin_text(current) : std::string();
      const std::string to = redirect_origin(current ? current : "", location->second);
      if (to.empty() || to != from) {
        t->origin = from;
        t->refused_redirect = to.empty() ? std::string("an address that cannot be read") : to;
        return 0;  // ends the transfer; nothing goes to the new address
      }
    }
    return size * nmemb;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = ascii_lower(trim_copy(line.substr(0, colon)));
    std::string value = trim_copy(line.substr(colon + 1));
    if (!name.empty()) {
      if (name == "content-length") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        const bool read = end && end != value.c_str() && *end == '\0';
        // A body announced larger than the limit is refused before any of
        // it is read (also one too large to count at all).
        if (t->reads_body && t->current_status >= 200 && (errno == ERANGE || (read && n > t->max_body))) {
          t->too_large = true;
          t->announced = errno == ERANGE ? UINT64_MAX : n;
          return 0;
        }
        // Reserve the body once instead of growing it page by page.
        if (read && n > 0 && n <= (64ull << 20)) t->response.body.reserve(n);
      }
      t->response.headers[name] = value;
    }
  }
  return size * nmemb;
}

bool contains_ci(std::string_view hay, std::string_view needle) {
  return ascii_lower(hay).find(ascii_lower(needle)) != std::string::npos;
}

// The failure for a reply larger than the request allows.
[[noreturn]] void raise_too_large(const std::string& url, const Transfer& transfer) {
  const std::string where = where_of(url);
  const std::string limit = byte_size_text(transfer.max_body);
  throw UnreadableReplyError(
      ReplyProblem::TooLarge,
      "The reply from " + where + " is too large to read: " +
          (transfer.announced > 0 ? "it announces " + byte_size_text(transfer.announced) + ", more than the " +
                                        limit + " limit."
                                  : "it grew past the " + limit + " limit before it ended."));
}

// Builds the failure for a transfer that got no HTTP answer. Each carries
// the kind of failure, which is what callers decide on; the texts keep the
// usual wording of such failures (refused, reset, timed out, name
// resolution) for logs and for dialogs that show them.
[[noreturn]] void raise_failure(CURLcode code, const char* errbuf, CURL* h, const std::string& url,
                                double timeout_seconds, const Transfer& transfer) {
  const bool read_timed_out = transfer.read_timed_out;
  using K = TransportFailure;
  const std::string where = where_of(url);
  std::string detail = (errbuf && *errbuf) ? trim_copy(errbuf) : std::string(curl_easy_strerror(code));
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);

  const std::string secs = format_general(timeout_seconds);
  if (code == CURLE_ABORTED_BY_CALLBACK && read_timed_out)
    throw TransportError("Read timed out: no data from " + where + " for " + secs + " seconds", K::Timeout);

  // A reply whose header is larger than the HTTP client accepts: the server
  // answered, but not with anything we can read. libcurl reports a header
  // line past its limit as "out of memory", with no text of its own.
  const bool cut_off_in_headers = code == CURLE_OUT_OF_MEMORY && transfer.in_headers;
  if (cut_off_in_headers ||
      ((code == CURLE_OUT_OF_MEMORY || code == CURLE_RECV_ERROR || code == CURLE_WEIRD_SERVER_REPLY) &&
       contains_ci(detail, "header") &&
       (contains_ci(detail, "too large") || contains_ci(detail, "rejected") || contains_ci(detail, "max"))))
    throw TransportError("The reply from " + where + " has a response header too large to read" +
                             (cut_off_in_headers ? std::string() : " (" + detail + ")"),
                         K::Other);

  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw TransportError("Failed to establish a new connection to " + where +
                               ": name or service not known (" + detail + ")",
                           K::NameLookup);
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      std::string why;
      K kind = K::Refused;
      switch (os_errno) {
        case ECONNREFUSED: why = "connection refused"; break;
        case ENETUNREACH: why = "network is unreachable"; break;
        case EHOSTUNREACH: why = "no route to host"; break;
        case ETIMEDOUT: why = "connection timed out"; kind = K::Timeout; break;
        default: why = detail; break;
      }
      throw TransportError("Failed to establish a new connection to " + where + ": " + why, kind);
    }
    case CURLE_OPERATION_TIMEDOUT: {
      const double connect_bound =
          transfer.whole_seconds > 0 ? std::min(timeout_seconds, transfer.whole_seconds) : timeout_seconds;
      if (!transfer.connected)
        throw TransportError("Failed to establish a new connection to " + where + ": connection timed out after " +
                                 format_general(connect_bound) + " seconds",
                             K::Timeout);
      // Once connected, only the bound on the whole request is left to run
      // out here: a quiet connection ends through the progress callback.
      if (transfer.whole_seconds > 0)
        throw TransportError("Read timed out: the reply from " + where + " did not end within " +
                                 format_general(transfer.whole_seconds) + " seconds",
                             K::Timeout);
      throw TransportError("Read timed out: no data from " + where + " for " + secs + " seconds", K::Timeout);
    }
    case CURLE_GOT_NOTHING:
      throw TransportError("Connection aborted: remote disconnected without a response (" + where + ")", K::Reset);
    case CURLE_PARTIAL_FILE:
      throw TransportError(
          "Connection broken: " + where + " closed the connection before the whole reply arrived", K::Reset);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (contains_ci(detail, "reset")) throw TransportError("Connection reset by peer (" + where + ")", K::Reset);
      throw TransportError("Connection broken while talking to " + where + " (" + detail + ")", K::Reset);
    case CURLE_SSL_CONNECT_ERROR:
      // A peer that vanishes in the middle of the handshake is a lost
      // connection; anything else is a TLS failure.
      if (contains_ci(detail, "SSL_ERROR_SYSCALL") || contains_ci(detail, "reset") ||
          contains_ci(detail, "unexpected eof"))
        throw TransportError("Connection reset by peer during the TLS handshake with " + where, K::Reset);
      if (contains_ci(detail, "certificate"))
        throw TransportError("TLS certificate of " + where + " could not be verified: " + detail, K::Certificate);
      throw TransportError("TLS handshake with " + where + " failed: " + detail, K::Tls);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      throw TransportError("TLS certificate of " + where + " could not be verified: " + detail, K::Certificate);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      throw TransportError("The CA certificate bundle could not be read (" + describe_trust() +
                               "), so the certificate of " + where + " could not be verified",
                           K::Certificate);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      throw TransportError("TLS error with " + where + ": " + detail, K::Tls);
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (redirects > 0)
        throw UnsafeRequestError("Refused to follow a redirect from " + where +
                                 " that leaves https; nothing was sent to the new address");
      throw UnsafeRequestError("Refused to send a request to a URL whose scheme is not http or https");
    case CURLE_TOO_MANY_REDIRECTS:
      throw TransportError("Too many redirects from " + where, K::Other);
    case CURLE_URL_MALFORMAT:
      throw TransportError("Malformed URL; the request was not sent", K::Other);
    default:
      throw TransportError("Request to " + where + " failed: " + detail, K::Other);
  }
}

// An easy handle kept between requests: its connections stay open, its TLS
// sessions resumable. It serves only requests of the trust it was made for.
struct KeptHandle {
  TrustKey trust;
  CurlEasyHandle handle;
};

class CurlTransport final : public HttpTransport {
 public:
  HttpResponse send(const HttpRequest& request) override {
    http_global_init();
    const UrlParts parts = url_parts(request.url);
    if (!parts.valid) throw TransportError("Malformed URL; the request was not sent");
    if (parts.scheme != "https" && parts.scheme != "http")
      throw UnsafeRequestError("Refused to send a request to a URL whose scheme is not http or https");

    Lease lease(*this, current_trust());
    CURL* c = lease.handle();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    // Every option is checked: one that does not take (an old libcurl, a
    // value it refuses) would otherwise drop a protection or the
    // credentials without a word.
    auto set = [c](CURLoption option, const char* name, auto value) {
      const CURLcode code = curl_easy_setopt(c, option, value);
      if (code != CURLE_OK)
        throw TransportError("The HTTPS client refused its " + std::string(name) + " setting (" +
                                 curl_easy_strerror(code) + "); the request was not sent",
                             TransportFailure::Other);
    };

    set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errbuf);
    set(CURLOPT_URL, "CURLOPT_URL", request.url.c_str());
    set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
    set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "http,https");
    set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", ("CorvaneAnalytics/" + std::string(APP_VERSION)).c_str());
    set(CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING", "");

    // Time-outs: the connection attempt (TLS handshake included), each
    // wait for data, and, when asked, the whole request.
    const double timeout = request.timeout_seconds > 0 ? request.timeout_seconds : REQUEST_TIMEOUT;
    set(CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", static_cast<long>(std::ceil(timeout * 1000.0)));
    if (request.whole_request_seconds > 0) {
      transfer.whole_seconds = request.whole_request_seconds;
      set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS",
          static_cast<long>(std::ceil(std::min(request.whole_request_seconds, 1e9) * 1000.0)));
    }
    // The size limit of the reply.
    transfer.max_body = request.max_body_bytes.value_or(tunables().max_reply_bytes);
    transfer.reads_body = request.method != HttpMethod::Head;
    transfer.handle = c;
    transfer.timeout_seconds = timeout;
    set(CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", 0L);
    set(CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", on_progress);
    set(CURLOPT_XFERINFODATA, "CURLOPT_XFERINFODATA", &transfer);
    set(CURLOPT_PREREQFUNCTION, "CURLOPT_PREREQFUNCTION", on_connected);
    set(CURLOPT_PREREQDATA, "CURLOPT_PREREQDATA", &transfer);

    // Certificates. A new connection verifies against the process's one
    // store, which holds what trust_settings() names; libcurl reads no
    // bundle of its own.
    set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    if (libcurl_tls().openssl_contexts) {
      set(CURLOPT_CAINFO, "CURLOPT_CAINFO", static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<const char*>(nullptr));
      set(CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", on_ssl_context);
      set(CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA", const_cast<TrustKey*>(&lease.trust()));
    } else {
      const TrustSettings trust = trust_settings();
      if (!trust.ca_file.empty()) set(CURLOPT_CAINFO, "CURLOPT_CAINFO", trust.ca_file.c_str());
      if (trust.ca_file_only) set(CURLOPT_CAPATH, "CURLOPT_CAPATH", static_cast<const char*>(nullptr));
    }

    // Redirects: credentials stay with the original scheme, host and port,
    // and https never falls back to http.
    set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", request.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 30L);
    set(CURLOPT_UNRESTRICTED_AUTH, "CURLOPT_UNRESTRICTED_AUTH", 0L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", parts.scheme == "https" ? "https" : "http,https");
    transfer.same_origin_only = request.same_origin_redirects_only && request.follow_redirects;

    if (request.auth) {
      set(CURLOPT_HTTPAUTH, "CURLOPT_HTTPAUTH", static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_USERNAME, "CURLOPT_USERNAME", request.auth->user.c_str());
      set(CURLOPT_PASSWORD, "CURLOPT_PASSWORD", request.auth->password.c_str());
    }

    std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) throw TransportError("Could not start an HTTPS request (out of resources)");
      (void)headers.release();
      headers.reset(next);
    };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    // No "Expect: 100-continue" round trip before large bodies.
    add_header("Expect:");
    set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers.get());

    switch (request.method) {
      case HttpMethod::Get:
        set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
        break;
      case HttpMethod::Head:
        set(CURLOPT_NOBODY, "CURLOPT_NOBODY", 1L);
        break;
      case HttpMethod::Post:
        set(CURLOPT_POST, "CURLOPT_POST", 1L);
        if (request.body) {
          set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", static_cast<curl_off_t>(request.body->size()));
          set(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", request.body->data());
        } else {
          set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", static_cast<curl_off_t>(0));
          set(CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", "");
        }
        break;
    }

    set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_body);
    set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &transfer);
    set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", on_header);
    set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &transfer);

    const CURLcode rc = curl_easy_perform(c);
    if (transfer.too_large) raise_too_large(request.url, transfer);
    if (!transfer.refused_redirect.empty())
      throw UnsafeRequestError("AppFolio redirected the request elsewhere, to " + transfer.refused_redirect +
                               "; requests are only sent to " + transfer.origin +
                               ", so the redirect was not followed and nothing was sent there");
    if (rc != CURLE_OK) raise_failure(rc, errbuf, c, request.url, timeout, transfer);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    transfer.response.status = static_cast<int>(status);
    transfer.response.effective_url = effective ? effective : request.url;
    return std::move(transfer.response);
  }

 private:
  // A handle lent to one request. When the request ends, however it ends,
  // every option is cleared (curl_easy_reset keeps the connections and TLS
  // sessions, nothing of the request: no credentials, body, headers or
  // redirect rules) and the handle is kept for the next request.
  class Lease {
   public:
    Lease(CurlTransport& owner, TrustKey trust) : owner_(owner), kept_(owner.take(std::move(trust))) {}
    ~Lease() {
      curl_easy_reset(kept_.handle.get());
      owner_.give_back(std::move(kept_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* handle() const { return kept_.handle.get(); }
    const TrustKey& trust() const { return kept_.trust; }

   private:
    CurlTransport& owner_;
    KeptHandle kept_;
  };

  // Handles kept idle beyond this many are closed: one per thread that
  // sends at the same time is all that is ever reused.
  static constexpr std::size_t kMaxIdleHandles = 4;

  // A kept handle of this trust, else a new one. Kept handles of another
  // trust are closed with their connections: what they verified no longer
  // holds.
  KeptHandle take(TrustKey trust) {
    std::vector<KeptHandle> stale;
    {
      std::lock_guard lock(mutex_);
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->trust == trust) {
          ++it;
          continue;
        }
        stale.push_back(std::move(*it));
        it = idle_.erase(it);
      }
      if (!idle_.empty()) {
        KeptHandle kept = std::move(idle_.back());
        idle_.pop_back();
        return kept;
      }
    }
    CurlEasyHandle fresh(curl_easy_init());
    if (!fresh) throw TransportError("Could not start an HTTPS request (out of resources)");
    return KeptHandle{std::move(trust), std::move(fresh)};
  }

  void give_back(KeptHandle kept) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(kept));
  }

  std::mutex mutex_;
  std::vector<KeptHandle> idle_;
};

std::mutex& transport_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: the transport in it keeps connections, which must not be
// closed after the TLS library has been cleaned up at exit.
std::shared_ptr<HttpTransport>& transport_slot() {
  static auto* slot = new std::shared_ptr<HttpTransport>();
  return *slot;
}

}  // namespace

TrustSettings trust_settings() {
  for (const char* var : {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
    const char* v = std::getenv(var);
    if (v && *v) return TrustSettings{v, true};
  }
  const std::string& shipped = tunables().settings.shipped_ca_bundle;
  std::error_code ec;
  if (!shipped.empty() && std::filesystem::is_regular_file(shipped, ec)) return TrustSettings{shipped, false};
  return TrustSettings{};
}

std::string libcurl_version_problem(unsigned version_num, std::string_view version_text) {
  if (version_num >= MIN_LIBCURL_VERSION) return {};
  return "libcurl " + std::string(version_text) +
         " is too old: it cannot keep redirects on https, so secure connections would not be safe. "
         "Install libcurl 7.85.0 or later.";
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string problem = info ? libcurl_version_problem(info->version_num, info->version ? info->version : "")
                                     : std::string("libcurl does not say its version");
    if (!problem.empty()) throw TransportError(problem);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw TransportError("Could not initialise the HTTPS client");
  });
}

std::uint64_t trust_store_loads() { return trust_store().loads(); }

std::shared_ptr<HttpTransport> make_curl_transport() {
  http_global_init();
  return std::make_shared<CurlTransport>();
}

std::shared_ptr<HttpTransport> default_transport() {
  std::lock_guard lock(transport_mutex());
  auto& slot = transport_slot();
  if (!slot) slot = make_curl_transport();
  return slot;
}

void set_default_transport(std::shared_ptr<HttpTransport> transport) {
  std::lock_guard lock(transport_mutex());
  transport_slot() = std::move(transport);
}

}  // namespace corvane
