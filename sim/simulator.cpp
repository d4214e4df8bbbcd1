#include "simulator.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "sim_backend.hpp"
#include "sim_faults.hpp"
#include "sim_hosts.hpp"
#include "sim_http.hpp"
#include "sim_portfolio.hpp"
#include "sim_reports.hpp"
#include "sim_request_log.hpp"
#include "sim_tls.hpp"
#include "sim_util.hpp"

namespace corvane::sim {

using detail::BadRequest;
using detail::Day;
using detail::EndpointInfo;
using detail::HostKind;
using detail::ReportKind;
using detail::answer_error;
using detail::content_type_of;
using detail::kJsonType;
using detail::set_json;
using detail::iequals;
using detail::lower;
using detail::same_secret;
using nlohmann::json;

namespace {

// The paging state carried by next_page_url.
struct Cursor {
  std::string endpoint;
  json payload;
  std::uint64_t pos = 0;
  int page = 1;
};

}  // namespace

struct Simulator::Impl {
  SimOptions opt;
  Day today = 0;
  std::unique_ptr<detail::Portfolio> portfolio;
  std::unique_ptr<detail::ReportEngine> engine;
  std::uint64_t cursor_key = 0;

  detail::HostNames hosts{opt};
  std::unique_ptr<detail::ServerCertificates> certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  int port = 0;
  std::filesystem::path state_dir;
  bool own_state_dir = false;
  std::filesystem::path ca_path;
  std::filesystem::path key_path;

  std::unique_ptr<detail::ServiceBackend> backend;
  detail::RequestLog log;
  detail::FaultTable faults{stopping};

  mutable std::mutex mu;  // everything below
  std::map<std::string, bool> enabled_override;
  std::map<std::uint64_t, json> stored_payloads;  // long cursors
  std::map<std::string, ReplyShape> shape_override;
  std::uint64_t next_stored = 1;

  explicit Impl(SimOptions o) : opt(std::move(o)), log(opt.request_log_limit) {
    for (auto& sub : opt.subdomains) sub = lower(sub);
    if (opt.today.empty()) {
      today = detail::local_today();
    } else {
      const auto day = detail::parse_iso_date(opt.today);
      if (!day) throw std::invalid_argument("corvane-sim: today must be YYYY-MM-DD, got '" + opt.today + "'");
      today = *day;
    }
    if (opt.page_size <= 0) opt.page_size = 500;
    for (const auto& [name, shape] : opt.reply_shapes) check_shape(name, shape);
    portfolio = std::make_unique<detail::Portfolio>(opt, today);
    engine = std::make_unique<detail::ReportEngine>(*portfolio, opt.ledger_rows);
    std::random_device rd;
    cursor_key = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ opt.seed;
    backend = std::make_unique<detail::ServiceBackend>(opt, today, cursor_key);
  }

  // Column-wise replies exist only for the occupancy summary.
  static void check_shape(const std::string& endpoint, const ReplyShape& shape) {
    const EndpointInfo* e = detail::find_endpoint(endpoint);
    if (e == nullptr) throw std::invalid_argument("corvane-sim: unknown report endpoint '" + endpoint + "'");
    if (shape.envelope == ReplyShape::Envelope::Columns && e->kind != ReportKind::OccupancySummary) {
      throw std::invalid_argument("corvane-sim: only the occupancy summary answers column-wise, not '" + endpoint + "'");
    }
  }

  bool basic_auth_ok(const httplib::Request& req) const {
    const std::string value = req.get_header_value("Authorization");
    if (value.size() < 6 || !iequals(value.substr(0, 6), "basic ")) return false;
    const auto decoded = detail::base64_decode(std::string_view(value).substr(6));
    if (!decoded) return false;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    const bool user_ok = same_secret(decoded->substr(0, colon), opt.client_id);
    const bool pass_ok = same_secret(decoded->substr(colon + 1), opt.client_secret);
    return user_ok && pass_ok;
  }

  // ---- Reports ----------------------------------------------------------------

  bool endpoint_on(const EndpointInfo& e) const {
    std::lock_guard lock(mu);
    const auto it = enabled_override.find(e.name);
    if (it != enabled_override.end()) return it->second;
    return e.fallback_rank == 0 || opt.serve_all_fallback_names;
  }

  int page_size_for(const EndpointInfo& e) const {
    const auto it = opt.report_page_sizes.find(e.name);
    if (it != opt.report_page_sizes.end() && it->second > 0) return it->second;
    return e.paged ? opt.page_size : 0;
  }

  std::string encode_cursor(const Cursor& c) {
    json j = {{"e", c.endpoint}, {"p", c.pos}, {"n", c.page}};
    std::string payload_text = c.payload.dump();
    if (payload_text.size() > 3000) {
      std::lock_guard lock(mu);
      const std::uint64_t id = next_stored++;
      stored_payloads[id] = c.payload;
      j["s"] = id;
    } else {
      j["q"] = c.payload;
    }
    const std::string data = detail::base64_encode(j.dump(), true);
    char sig[24];
    std::snprintf(sig, sizeof sig, "%016llx", static_cast<unsigned long long>(detail::fnv1a(data, cursor_key)));
    return data + "." + sig;
  }

  Cursor decode_cursor(const std::string& token) {
    const auto dot = token.rfind('.');
    if (dot == std::string::npos) throw BadRequest("Invalid page cursor");
    const std::string data = token.substr(0, dot);
    char sig[24];
    std::snprintf(sig, sizeof sig, "%016llx", static_cast<unsigned long long>(detail::fnv1a(data, cursor_key)));
    if (token.substr(dot + 1) != sig) throw BadRequest("Invalid page cursor");
    const auto raw = detail::base64_decode(data);
    if (!raw) throw BadRequest("Invalid page cursor");
    const json j = json::parse(*raw, nullptr, false);
    if (!j.is_object()) throw BadRequest("Invalid page cursor");
    Cursor c;
    c.endpoint = j.value("e", "");
    c.pos = j.value("p", std::uint64_t{0});
    c.page = j.value("n", 1);
    if (j.contains("s")) {
      std::lock_guard lock(mu);
      const auto it = stored_payloads.find(j["s"].get<std::uint64_t>());
      if (it == stored_payloads.end()) throw BadRequest("Expired page cursor");
      c.payload = it->second;
    } else {
      c.payload = j.value("q", json::object());
    }
    return c;
  }

  std::string next_url(const EndpointInfo& e, const Cursor& c, const std::string& host_header, bool absolute) {
    std::string url = "/api/v2/reports/" + e.name + "?page=" + std::to_string(c.page) + "&cursor=" + encode_cursor(c);
    if (absolute || opt.absolute_next_page_urls) url = "https://" + host_header + url;
    return url;
  }

  // ---- Reply shapes -------------------------------------------------------------

  static const std::string& first_name(const EndpointInfo& e) {
    for (const auto& other : detail::endpoint_catalogue()) {
      if (other.kind == e.kind && other.fallback_rank == 0) return other.name;
    }
    return e.name;
  }

  static ReplyShape drawn_shape(std::uint64_t seed, const EndpointInfo& e) {
    using S = ReplyShape;
    const std::uint64_t h = detail::hash3(seed, 0x5E, detail::fnv1a(first_name(e)));
    S shape;
    const std::uint64_t envelopes = e.kind == ReportKind::OccupancySummary ? 6 : 5;
    shape.envelope = static_cast<S::Envelope>(h % envelopes);
    shape.absolute_links = ((h >> 8) & 1u) != 0;
    shape.numbers = static_cast<S::Numbers>((h >> 12) % 3);
    shape.money = static_cast<S::Money>((h >> 16) % 4);
    shape.lease_months = static_cast<S::LeaseMonths>((h >> 20) % 8);
    return shape;
  }

  ReplyShape shape_for(const EndpointInfo& e) const {
    const std::string& first = first_name(e);
    {
      std::lock_guard lock(mu);
      for (const std::string* key : {&e.name, &first}) {
        const auto it = shape_override.find(*key);
        if (it != shape_override.end()) return it->second;
      }
    }
    for (const std::string* key : {&e.name, &first}) {
      const auto it = opt.reply_shapes.find(*key);
      if (it != opt.reply_shapes.end()) return it->second;
    }
    if (opt.shape_seed != 0) return drawn_shape(opt.shape_seed, e);
    ReplyShape plain;
    const bool listed_bare = std::find(opt.bare_array_endpoints.begin(), opt.bare_array_endpoints.end(), e.name) !=
                             opt.bare_array_endpoints.end();
    if (listed_bare && page_size_for(e) <= 0) plain.envelope = ReplyShape::Envelope::BareArray;
    return plain;
  }

  // Rows (a JSON array's text) as one object of column arrays, columns in
  // the order they first appear, absent members as null.
  static std::string column_object(const std::string& array_text) {
    using ojson = nlohmann::ordered_json;
    const ojson rows = ojson::parse(array_text);
    ojson columns = ojson::object();
    std::size_t n = 0;
    for (const auto& row : rows) {
      for (const auto& [key, value] : row.items()) {
        if (!columns.contains(key)) columns[key] = ojson::array();
        ojson& column = columns[key];
        while (column.size() < n) column.push_back(nullptr);
        column.push_back(value);
      }
      ++n;
    }
    for (auto& [key, column] : columns.items()) {
      while (column.size() < n) column.push_back(nullptr);
    }
    return columns.dump();
  }

  // The reply body of one report request (one page of it).
  std::string report_reply(const EndpointInfo& e, const json& payload, const std::optional<Cursor>& cursor,
                           const std::string& host_header, const std::string& forced_next) {
    using Env = ReplyShape::Envelope;
    const ReplyShape shape = shape_for(e);
    const bool one_reply = shape.envelope == Env::BareArray || shape.envelope == Env::Columns;
    const int page_size = one_reply ? 0 : page_size_for(e);
    const std::uint64_t start = cursor ? cursor->pos : 0;
    const int page = cursor ? cursor->page : 1;
    static constexpr std::string_view kOpen = "{\"results\":[";
    std::string body(kOpen);
    std::optional<Cursor> next;
    if (e.kind == ReportKind::GeneralLedger) {
      const auto q = engine->ledger_query(payload, today);
      const std::uint64_t pos = cursor ? start : engine->ledger_begin(q);
      std::size_t count = 0;
      const std::size_t limit = page_size > 0 ? static_cast<std::size_t>(page_size) : std::numeric_limits<std::size_t>::max();
      const std::uint64_t after = engine->ledger_page(q, pos, limit, body, count, &shape);
      if (after != detail::kNoMorePages) next = Cursor{e.name, payload, after, page + 1};
    } else {
      auto rows = engine->rows(e.kind, payload, today, &shape);
      const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(start, rows.size()));
      const std::size_t to = page_size > 0 ? std::min(rows.size(), from + static_cast<std::size_t>(page_size)) : rows.size();
      std::size_t bytes = 0;
      for (std::size_t i = from; i < to; ++i) bytes += rows[i].size() + 1;
      body.reserve(body.size() + bytes + 64);
      for (std::size_t i = from; i < to; ++i) {
        if (i > from) body.push_back(',');
        body += rows[i];
        std::string().swap(rows[i]);  // keep the peak near one copy of the reply
      }
      if (to < rows.size()) next = Cursor{e.name, payload, to, page + 1};
    }
    body += "]";
    if (!forced_next.empty() || next) {
      body += ",\"next_page_url\":";
      detail::append_json_string(body, forced_next.empty() ? next_url(e, *next, host_header, shape.absolute_links)
                                                           : forced_next);
      return body + "}";
    }
    switch (shape.envelope) {
      case Env::Results:
        return body + ",\"next_page_url\":null}";
      case Env::ResultsWithoutLink:
        return body + "}";
      case Env::ResultsEmptyLink:
        return body + ",\"next_page_url\":\"\"}";
      case Env::BareArray:
      case Env::BareLastPage:
        body.erase(0, kOpen.size() - 1);  // keeps the "["
        return body;
      case Env::Columns:
        return column_object(body.substr(kOpen.size() - 1));
    }
    return body;
  }

  void handle_report(const EndpointInfo& e, const httplib::Request& req, const std::string& body,
                     httplib::Response& res, bool authorized, const std::string& forced_next) {
    if (req.method != "POST") {
      res.set_header("Allow", "POST");
      answer_error(res, 405, "Method Not Allowed", "Reports are requested with POST.");
      return;
    }
    const std::string accept = lower(req.get_header_value("Accept"));
    if (!accept.empty() && accept.find("json") == std::string::npos && accept.find("*/*") == std::string::npos) {
      answer_error(res, 406, "Not Acceptable", "This endpoint answers application/json.");
      return;
    }
    if (!authorized) {
      res.set_header("WWW-Authenticate", "Basic realm=\"AppFolio Reporting API\"");
      answer_error(res, 401, "Unauthorized", "Invalid API client ID or secret.");
      return;
    }
    try {
      std::optional<Cursor> cursor;
      json payload = json::object();
      if (req.has_param("cursor")) {
        cursor = decode_cursor(req.get_param_value("cursor"));
        if (cursor->endpoint != e.name) throw BadRequest("The page cursor belongs to another report");
        payload = cursor->payload;
      } else if (!body.empty()) {
        payload = json::parse(body, nullptr, false);
        if (payload.is_discarded()) throw BadRequest("The request body is not valid JSON");
        if (!payload.is_object()) throw BadRequest("The request body must be a JSON object");
      }
      res.status = 200;
      set_json(res, report_reply(e, payload, cursor, req.get_header_value("Host"), forced_next));
    } catch (const BadRequest& ex) {
      answer_error(res, 400, "Bad Request", ex.what());
    }
  }

  // The whole reply of a report (every row, no paging) as of a day.
  std::string whole_report(const std::string& endpoint, const std::string& payload_json, Day as_of) const {
    const EndpointInfo* e = detail::find_endpoint(endpoint);
    if (e == nullptr) throw std::invalid_argument("corvane-sim: unknown report endpoint '" + endpoint + "'");
    const json payload = payload_json.empty() ? json::object() : json::parse(payload_json, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
      throw std::invalid_argument("corvane-sim: the payload must be a JSON object");
    }
    try {
      std::string body = "{\"results\":[";
      if (e->kind == ReportKind::GeneralLedger) {
        const auto q = engine->ledger_query(payload, as_of);
        std::size_t count = 0;
        engine->ledger_page(q, engine->ledger_begin(q), std::numeric_limits<std::size_t>::max(), body, count);
      } else {
        auto rows = engine->rows(e->kind, payload, as_of);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (i > 0) body.push_back(',');
          body += rows[i];
          std::string().swap(rows[i]);
        }
      }
      return body + "],\"next_page_url\":null}";
    } catch (const BadRequest& ex) {
      throw std::invalid_argument(std::string("corvane-sim: ") + ex.what());
    }
  }

  std::string backend_base() const { return "https://localhost:" + std::to_string(port); }

  // ---- Dispatch -----------------------------------------------------------------

  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    std::string sub;
    const HostKind kind = hosts.classify(req.get_header_value("Host"), sub);
    const bool authorized = kind == HostKind::Backend ? backend->token_ok(req) : basic_auth_ok(req);
    log.record(req, body, authorized);
    if (kind == HostKind::Unknown) {
      res.status = 404;
      return;
    }

    const std::string reports_prefix = "/api/v2/reports/";
    std::string endpoint_key;
    if (kind == HostKind::Account && req.path.rfind(reports_prefix, 0) == 0) {
      endpoint_key = req.path.substr(reports_prefix.size());
    } else {
      endpoint_key = req.path;
    }
    const std::optional<Fault> fault = faults.take(req, endpoint_key);
    if (fault && faults.apply_early(*fault, req, res)) return;
    const std::string forced_next = fault ? fault->next_page_url : std::string();

    if (kind == HostKind::Backend) {
      backend->handle(req, body, res, authorized);
    } else if (req.path == "/") {
      if (req.method == "GET" || req.method == "HEAD") {
        res.set_content("<html><body>" + sub + "</body></html>", "text/html; charset=utf-8");
      } else {
        res.status = 405;
      }
    } else if (req.path.rfind(reports_prefix, 0) == 0) {
      const EndpointInfo* e = detail::find_endpoint(endpoint_key);
      if (e == nullptr || !endpoint_on(*e)) {
        res.status = 404;  // empty body, like a report the plan lacks
      } else {
        handle_report(*e, req, body, res, authorized, forced_next);
      }
    } else {
      answer_error(res, 404, "Not Found", "No such endpoint.");
    }
    if (fault) faults.apply_late(*fault, res);
  }
};

// ============================================================================

Simulator::Simulator(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() {
  try {
    stop();
  } catch (...) {
  }
}

void Simulator::start() {
  Impl& s = *impl_;
  if (s.running) return;
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection must not end the process
  s.stopping = false;

  // Folder for the CA and the public key.
  if (s.opt.state_dir.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "corvane-sim-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("corvane-sim: cannot create a temporary folder");
    s.state_dir = templ;
    s.own_state_dir = true;
  } else {
    s.state_dir = s.opt.state_dir;
    std::filesystem::create_directories(s.state_dir);
  }

  s.certs = std::make_unique<detail::ServerCertificates>(
      s.hosts.certificate_names(), [&hosts = s.hosts](const std::string& name) { return hosts.below_ours(name); });
  const detail::TlsMaterial& tls = s.certs->material();
  s.ca_path = s.state_dir / "ca.pem";
  s.key_path = s.state_dir / "update_public.pem";
  {
    std::ofstream(s.ca_path) << tls.ca_pem;
    std::ofstream(s.state_dir / "server.pem") << tls.leaf_pem;
    std::ofstream(s.key_path) << detail::update_public_key_pem();
  }

  s.server = std::make_unique<httplib::SSLServer>(tls.leaf_cert.get(), tls.leaf_key.get());
  if (!s.server->is_valid()) throw std::runtime_error("corvane-sim: TLS server setup failed");
  s.certs->attach(s.server->ssl_context());
  const int threads = std::max(4, s.opt.threads);
  s.server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // Replies go out as a header write and a body write. With Nagle's
  // algorithm on, the body waits for the client's delayed ACK of the
  // headers: 40 ms on every request.
  s.server->set_tcp_nodelay(true);
  s.server->set_keep_alive_timeout(5);
  s.server->set_read_timeout(30);
  s.server->set_write_timeout(30);
  s.server->set_payload_max_length(64u * 1024u * 1024u);
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, req.body, res);
  };
  // A request without Content-Length or Transfer-Encoding has no body
  // (general-ledger pages are POSTed that way); read one only when announced.
  const auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    std::string body;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      reader([&body](const char* data, std::size_t len) {
        body.append(data, len);
        return true;
      });
    }
    impl_->handle(req, body, res);
  };
  s.server->Get(".*", handler);
  s.server->Post(".*", with_body);
  s.server->Put(".*", with_body);
  s.server->Delete(".*", with_body);
  s.server->Patch(".*", with_body);
  s.server->Options(".*", handler);
  s.server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    answer_error(res, 500, "Internal Server Error", what);
  });

  if (s.opt.port == 0) {
    s.port = s.server->bind_to_any_port(s.opt.bind_address);
  } else {
    s.port = s.server->bind_to_port(s.opt.bind_address, s.opt.port) ? s.opt.port : -1;
  }
  if (s.port <= 0) {
    s.server.reset();
    throw std::runtime_error("corvane-sim: cannot listen on " + s.opt.bind_address + ":" + std::to_string(s.opt.port));
  }
  s.backend->publish_default_manifest(s.backend_base());
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  s.running = true;
}

void Simulator::stop() {
  Impl& s = *impl_;
  if (!s.server) return;
  s.stopping = true;
  s.server->stop();
  if (s.thread.joinable()) s.thread.join();
  s.server.reset();
  s.running = false;
  if (s.own_state_dir && !s.state_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s.state_dir, ec);
    s.state_dir.clear();
    s.own_state_dir = false;
  }
}

int Simulator::port() const { return impl_->port; }
std::filesystem::path Simulator::ca_file() const { return impl_->ca_path; }
std::filesystem::path Simulator::update_public_key_file() const { return impl_->key_path; }
std::string Simulator::service_domain() const { return "localhost:" + std::to_string(impl_->port); }
std::string Simulator::backend_url() const { return impl_->backend_base(); }
const SimOptions& Simulator::options() const { return impl_->opt; }

std::string Simulator::account_url(const std::string& subdomain) const {
  std::string sub = subdomain;
  if (sub.empty() && !impl_->opt.subdomains.empty()) sub = impl_->opt.subdomains.front();
  return "https://" + sub + ".localhost:" + std::to_string(impl_->port);
}

void Simulator::set_fault(const std::string& endpoint, Fault fault) { impl_->faults.set(endpoint, std::move(fault)); }
void Simulator::clear_fault(const std::string& endpoint) { impl_->faults.clear(endpoint); }
void Simulator::clear_faults() { impl_->faults.clear(); }

void Simulator::set_endpoint_enabled(const std::string& endpoint, bool enabled) {
  std::lock_guard lock(impl_->mu);
  impl_->enabled_override[endpoint] = enabled;
}

bool Simulator::endpoint_enabled(const std::string& endpoint) const {
  const EndpointInfo* e = detail::find_endpoint(endpoint);
  return e != nullptr && impl_->endpoint_on(*e);
}

std::vector<std::string> Simulator::report_endpoint_names() {
  std::vector<std::string> out;
  for (const auto& e : detail::endpoint_catalogue()) out.push_back(e.name);
  return out;
}

void Simulator::set_reply_shape(const std::string& endpoint, const ReplyShape& shape) {
  Impl::check_shape(endpoint, shape);
  std::lock_guard lock(impl_->mu);
  impl_->shape_override[endpoint] = shape;
}

void Simulator::clear_reply_shapes() {
  std::lock_guard lock(impl_->mu);
  impl_->shape_override.clear();
}

ReplyShape Simulator::reply_shape(const std::string& endpoint) const {
  const EndpointInfo* e = detail::find_endpoint(endpoint);
  if (e == nullptr) throw std::invalid_argument("corvane-sim: unknown report endpoint '" + endpoint + "'");
  return impl_->shape_for(*e);
}

namespace {

// Names of each field's forms, indexed by the enum's value; the first
// (the plain form) is never written.
constexpr std::array<const char*, 6> kEnvelopeNames = {"results",        "results-without-link", "results-empty-link",
                                                       "bare-array",     "bare-last-page",       "columns"};
constexpr std::array<const char*, 3> kNumberNames = {"numbers-json", "numbers-text", "counts-decimal"};
constexpr std::array<const char*, 4> kMoneyNames = {"money-grouped", "money-dollar", "money-dollar-parens",
                                                    "money-ungrouped"};
constexpr std::array<const char*, 8> kMonthNames = {
    "months-mixed",    "months-id-value",  "months-month-count",      "months-key-label-units",
    "months-name-total", "months-label-val", "months-null-value-count", "months-all-forms"};
constexpr std::array<const char*, 3> kDateNames = {"dates-iso", "dates-month-name", "dates-omitted"};

template <class E, std::size_t N>
bool read_form(const std::array<const char*, N>& names, const std::string& word, E& field) {
  for (std::size_t i = 0; i < N; ++i) {
    if (word == names[i]) {
      field = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string to_string(const ReplyShape& shape) {
  std::vector<const char*> parts;
  if (shape.envelope != ReplyShape::Envelope::Results) parts.push_back(kEnvelopeNames[static_cast<std::size_t>(shape.envelope)]);
  if (shape.absolute_links) parts.push_back("absolute-links");
  if (shape.numbers != ReplyShape::Numbers::Json) parts.push_back(kNumberNames[static_cast<std::size_t>(shape.numbers)]);
  if (shape.money != ReplyShape::Money::Grouped) parts.push_back(kMoneyNames[static_cast<std::size_t>(shape.money)]);
  if (shape.lease_months != ReplyShape::LeaseMonths::Mixed) {
    parts.push_back(kMonthNames[static_cast<std::size_t>(shape.lease_months)]);
  }
  if (shape.dates != ReplyShape::Dates::Iso) parts.push_back(kDateNames[static_cast<std::size_t>(shape.dates)]);
  if (parts.empty()) return "plain";
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += ",";
    out += p;
  }
  return out;
}

ReplyShape parse_reply_shape(const std::string& text) {
  ReplyShape shape;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    std::string word = text.substr(pos, comma - pos);
    pos = comma + 1;
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    if (word.empty() || word == "plain") continue;
    if (word == "absolute-links") {
      shape.absolute_links = true;
      continue;
    }
    if (read_form(kEnvelopeNames, word, shape.envelope) || read_form(kNumberNames, word, shape.numbers) ||
        read_form(kMoneyNames, word, shape.money) || read_form(kMonthNames, word, shape.lease_months) ||
        read_form(kDateNames, word, shape.dates)) {
      continue;
    }
    throw std::invalid_argument("corvane-sim: unknown reply shape '" + word + "'");
  }
  return shape;
}

std::vector<LoggedRequest> Simulator::requests() const { return impl_->log.entries(); }

void Simulator::clear_requests() { impl_->log.clear(); }

std::string Simulator::report_json(const std::string& endpoint, const std::string& payload_json) const {
  return impl_->whole_report(endpoint, payload_json, impl_->today);
}

std::map<std::string, std::string> Simulator::dump_reports(const std::string& as_of) const {
  const auto day = detail::parse_iso_date(as_of);
  if (!day) throw std::invalid_argument("corvane-sim: as-of date must be YYYY-MM-DD, got '" + as_of + "'");
  const Day d = *day;
  const detail::Ymd ymd = detail::civil_from_days(d);
  const std::string year_start = detail::iso_date(detail::days_from_civil(ymd.y, 1, 1));
  const std::string year_end = detail::iso_date(detail::days_from_civil(ymd.y, 12, 31));
  const std::string this_month = detail::iso_month(d);
  const std::string last_month = detail::iso_month(detail::add_months(detail::first_of_month(d), -1));
  const std::string year_ago = detail::iso_month(detail::add_months(detail::first_of_month(d), -12));
  const std::string in_eleven = detail::iso_month(detail::add_months(detail::first_of_month(d), 11));
  const json no_props = {{"properties_ids", json::array()},
                         {"property_groups_ids", json::array()},
                         {"portfolios_ids", json::array()},
                         {"owners_ids", json::array()}};
  const std::map<std::string, json> payloads = {
      {"occupancy_summary.json", {{"as_of_to", as_of}}},
      {"unit_directory.json", {{"properties", no_props}, {"unit_visibility", "active"}}},
      {"income_register.json",
       {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_only"},
        {"properties", no_props}, {"receipt_date_from", year_start}, {"receipt_date_to", as_of}}},
      {"expense_register.json",
       {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_only"},
        {"properties", no_props}, {"payment_status", "All"}, {"occurred_on_from", year_start}, {"occurred_on_to", as_of}}},
      {"general_ledger.json",
       {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_and_corporate_entities"},
        {"properties", no_props}, {"posted_on_from", year_start}, {"posted_on_to", as_of}}},
      {"tenant_unpaid_charges_summary.json",
       {{"property_visibility", "all"}, {"properties", no_props}, {"tenant_statuses", {"0", "4"}}, {"occurred_on_to", as_of}}},
      {"property_directory.json", {{"property_visibility", "all"}, {"properties", no_props}}},
      {"rent_roll.json", {{"property_visibility", "active"}, {"unit_visibility", "active"}}},
      {"delinquency.json",
       {{"property_visibility", "all"}, {"properties", no_props}, {"delinquency_note_range", "this month"},
        {"tenant_statuses", {"0", "4"}}, {"include_future_dated_charges", "0"}}},
      {"lease_expiration_summary.json", {{"property_visibility", "active"}, {"ends_on_from", this_month}}},
      {"work_order.json",
       {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_only"},
        {"status_date_range_from", year_start}, {"status_date_range_to", as_of}, {"status_date", "all"},
        {"work_order_types", {"unit_turn", "tenant_requested", "internal"}}}},
      {"rental_applications.json",
       {{"property_visibility", "active"}, {"received_on_from", year_start}, {"received_on_to", year_end},
        {"rental_applications_filter_date_range_by", "Decision Made Date"},
        {"rental_application_statuses", {"Approved", "Converted"}}}},
      {"lease_expirations_detail.json",
       {{"unit_visibility", "active"}, {"filter_lease_date_range_by", "Lease Expiration Date"},
        {"exclude_occupancies_with_move_out", "1"}, {"exclude_month_to_month", "0"}, {"ends_on_from", this_month},
        {"ends_on_to", in_eleven}}},
      {"twelve_month_cash_flow.json",
       {{"property_visibility", "active"}, {"property_corporate_entity_combination", "properties_only"},
        {"posted_on_from", year_ago}, {"posted_on_to", last_month}, {"level_of_detail", "detail_view"},
        {"include_zero_balance_gl_accounts", "0"}, {"exclude_suppressed_fees", "0"}}},
  };
  // Reports are computed as of the given day (never after the portfolio's today).
  std::map<std::string, std::string> out;
  for (const auto& [name, payload] : payloads) out[name] = impl_->whole_report(name, payload.dump(), std::min(d, impl_->today));
  return out;
}

int Simulator::property_count() const { return static_cast<int>(impl_->portfolio->properties.size()); }
int Simulator::unit_count() const { return static_cast<int>(impl_->portfolio->units.size()); }

int Simulator::occupied_units(const std::string& as_of) const {
  const auto day = detail::parse_iso_date(as_of);
  if (!day) throw std::invalid_argument("corvane-sim: date must be YYYY-MM-DD");
  int n = 0;
  for (std::size_t u = 0; u < impl_->portfolio->units.size(); ++u) {
    n += impl_->portfolio->tenancy_on(static_cast<int>(u), *day) != nullptr ? 1 : 0;
  }
  return n;
}

std::string Simulator::today() const { return detail::iso_date(impl_->today); }

std::vector<std::string> Simulator::error_reports() const { return impl_->backend->error_reports(); }
void Simulator::clear_error_reports() { impl_->backend->clear_error_reports(); }

std::vector<std::string> Simulator::queue_instances(const std::string& subdomain) const {
  return impl_->backend->queue().instances(subdomain);
}

void Simulator::advance_queue_clock(double seconds) { impl_->backend->queue().advance_clock(seconds); }

void Simulator::set_update_manifest(const std::string& json_object, bool sign) {
  impl_->backend->set_manifest(json_object, sign);
}

void Simulator::set_updates_available(bool available) { impl_->backend->set_updates_available(available); }
std::string Simulator::update_public_key_pem() const { return detail::update_public_key_pem(); }
void Simulator::set_faq_document(const std::string& json_text) { impl_->backend->set_faq(json_text); }

}  // namespace corvane::sim
