#include "simulator.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>

#include <httplib.h>

#include "sim_backend.hpp"
#include "sim_faults.hpp"
#include "sim_hosts.hpp"
#include "sim_http.hpp"
#include "sim_portfolio.hpp"
#include "sim_reporting_api.hpp"
#include "sim_reports.hpp"
#include "sim_request_log.hpp"
#include "sim_shapes.hpp"
#include "sim_tls.hpp"
#include "sim_util.hpp"

namespace corvane::sim {
namespace {

// The options as every part reads them.
SimOptions normalized(SimOptions o) {
  for (auto& sub : o.subdomains) sub = detail::lower(sub);
  if (o.page_size <= 0) o.page_size = 500;
  return o;
}

detail::Day today_of(const SimOptions& o) {
  if (o.today.empty()) return detail::local_today();
  const auto day = detail::parse_iso_date(o.today);
  if (!day) throw std::invalid_argument("corvane-sim: today must be YYYY-MM-DD, got '" + o.today + "'");
  return *day;
}

// A key of this run: it signs page cursors and draws queue IDs.
std::uint64_t run_key(std::uint64_t seed) {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ seed;
}

}  // namespace

// The parts, and how a request goes through them: its host decides the
// service and what authorizes it; it is logged; a fault may answer in its
// place or bend the answer.
struct Simulator::Impl {
  SimOptions opt;
  detail::Day today;
  detail::ReplyShapes shapes;  // checks the options' shapes before the portfolio is made
  detail::Portfolio portfolio;
  detail::ReportEngine engine;
  std::uint64_t key;
  detail::HostNames hosts;
  detail::ReportingApi reports;
  detail::ServiceBackend backend;
  detail::RequestLog log;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  detail::FaultTable faults;

  std::unique_ptr<detail::ServerCertificates> certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::filesystem::path state_dir;
  bool own_state_dir = false;
  std::filesystem::path ca_path;
  std::filesystem::path key_path;

  explicit Impl(SimOptions o)
      : opt(normalized(std::move(o))),
        today(today_of(opt)),
        shapes(opt),
        portfolio(opt, today),
        engine(portfolio, opt.ledger_rows),
        key(run_key(opt.seed)),
        hosts(opt),
        reports(opt, today, engine, shapes, key),
        backend(opt, today, key),
        log(opt.request_log_limit),
        faults(stopping) {}

  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    std::string sub;
    const detail::HostKind kind = hosts.classify(req.get_header_value("Host"), sub);
    const bool authorized = kind == detail::HostKind::Backend ? backend.token_ok(req) : reports.basic_auth_ok(req);
    log.record(req, body, authorized);
    if (kind == detail::HostKind::Unknown) {
      res.status = 404;
      return;
    }
    const std::string endpoint = kind == detail::HostKind::Account ? detail::ReportingApi::endpoint_of(req.path) : req.path;
    const std::optional<Fault> fault = faults.take(req, endpoint);
    if (fault && faults.apply_early(*fault, req, res)) return;
    if (kind == detail::HostKind::Backend) {
      backend.handle(req, body, res, authorized);
    } else {
      reports.handle(req, body, res, sub, authorized, fault ? fault->next_page_url : std::string());
    }
    if (fault) faults.apply_late(*fault, res);
  }

  std::string base_url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port); }
};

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
    detail::answer_error(res, 500, "Internal Server Error", what);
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
  s.backend.publish_default_manifest(backend_url());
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
std::string Simulator::service_domain() const { return "localhost:" + std::to_string(port()); }
std::string Simulator::backend_url() const { return impl_->base_url("localhost"); }
const SimOptions& Simulator::options() const { return impl_->opt; }

std::string Simulator::account_url(const std::string& subdomain) const {
  std::string sub = subdomain;
  if (sub.empty() && !impl_->opt.subdomains.empty()) sub = impl_->opt.subdomains.front();
  return impl_->base_url(sub + ".localhost");
}

void Simulator::set_fault(const std::string& endpoint, Fault fault) { impl_->faults.set(endpoint, std::move(fault)); }
void Simulator::clear_fault(const std::string& endpoint) { impl_->faults.clear(endpoint); }
void Simulator::clear_faults() { impl_->faults.clear(); }

void Simulator::set_endpoint_enabled(const std::string& endpoint, bool enabled) {
  impl_->reports.set_endpoint_enabled(endpoint, enabled);
}

bool Simulator::endpoint_enabled(const std::string& endpoint) const {
  const detail::EndpointInfo* e = detail::find_endpoint(endpoint);
  return e != nullptr && impl_->reports.endpoint_on(*e);
}

std::vector<std::string> Simulator::report_endpoint_names() {
  std::vector<std::string> out;
  for (const auto& e : detail::endpoint_catalogue()) out.push_back(e.name);
  return out;
}

void Simulator::set_reply_shape(const std::string& endpoint, const ReplyShape& shape) {
  impl_->shapes.set(endpoint, shape);
}

void Simulator::clear_reply_shapes() { impl_->shapes.clear(); }

ReplyShape Simulator::reply_shape(const std::string& endpoint) const {
  const detail::EndpointInfo* e = detail::find_endpoint(endpoint);
  if (e == nullptr) throw std::invalid_argument("corvane-sim: unknown report endpoint '" + endpoint + "'");
  return impl_->shapes.of(*e);
}

std::vector<LoggedRequest> Simulator::requests() const { return impl_->log.entries(); }
void Simulator::clear_requests() { impl_->log.clear(); }

std::string Simulator::report_json(const std::string& endpoint, const std::string& payload_json) const {
  return impl_->reports.whole_report(endpoint, payload_json, impl_->today);
}

std::map<std::string, std::string> Simulator::dump_reports(const std::string& as_of) const {
  return impl_->reports.dump(as_of);
}

int Simulator::property_count() const { return static_cast<int>(impl_->portfolio.properties.size()); }
int Simulator::unit_count() const { return static_cast<int>(impl_->portfolio.units.size()); }

int Simulator::occupied_units(const std::string& as_of) const {
  const auto day = detail::parse_iso_date(as_of);
  if (!day) throw std::invalid_argument("corvane-sim: date must be YYYY-MM-DD");
  int n = 0;
  for (std::size_t u = 0; u < impl_->portfolio.units.size(); ++u) {
    n += impl_->portfolio.tenancy_on(static_cast<int>(u), *day) != nullptr ? 1 : 0;
  }
  return n;
}

std::string Simulator::today() const { return detail::iso_date(impl_->today); }

std::vector<std::string> Simulator::error_reports() const { return impl_->backend.error_reports(); }
void Simulator::clear_error_reports() { impl_->backend.clear_error_reports(); }

std::vector<std::string> Simulator::queue_instances(const std::string& subdomain) const {
  return impl_->backend.queue().instances(subdomain);
}

void Simulator::advance_queue_clock(double seconds) { impl_->backend.queue().advance_clock(seconds); }

void Simulator::set_update_manifest(const std::string& json_object, bool sign) {
  impl_->backend.set_manifest(json_object, sign);
}

void Simulator::set_updates_available(bool available) { impl_->backend.set_updates_available(available); }
std::string Simulator::update_public_key_pem() const { return detail::update_public_key_pem(); }
void Simulator::set_faq_document(const std::string& json_text) { impl_->backend.set_faq(json_text); }

}  // namespace corvane::sim
