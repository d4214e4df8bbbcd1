#include "simulator.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>

#include <httplib.h>

#include "sim_backend.hpp"
#include "sim_faults.hpp"
#include "sim_hosts.hpp"
#include "sim_portfolio.hpp"
#include "sim_reporting_api.hpp"
#include "sim_reports.hpp"
#include "sim_request_log.hpp"
#include "sim_server.hpp"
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
  detail::HttpsServer server;
  detail::FaultTable faults;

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
        server(opt, hosts, [this](const httplib::Request& req, const std::string& body, httplib::Response& res) {
          handle(req, body, res);
        }),
        faults(server.stopping()) {}

  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    std::string sub;
    const detail::HostKind kind = hosts.classify(req.get_header_value("Host"), sub);
    const bool authorized = kind == detail::HostKind::Backend ? backend.token_ok(req) : reports.basic_auth_ok(req);
    log.record(req, body, authorized, server.connection_of(req));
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

  std::string base_url(const std::string& host) const { return "https://" + host + ":" + std::to_string(server.port()); }
};

Simulator::Simulator(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Destructors are noexcept, so an exception leaving stop() would end the process.
Simulator::~Simulator() {
  try {
    stop();
  } catch (...) {
  }
}

void Simulator::start() {
  if (impl_->server.running()) return;
  impl_->server.open();
  impl_->backend.publish_default_manifest(backend_url());
  impl_->server.serve();
}

void Simulator::stop() { impl_->server.stop(); }

int Simulator::port() const { return impl_->server.port(); }
std::filesystem::path Simulator::ca_file() const { return impl_->server.ca_file(); }
std::filesystem::path Simulator::update_public_key_file() const { return impl_->server.update_key_file(); }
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
  return impl_->shapes.of(detail::known_endpoint(endpoint));
}

std::vector<LoggedRequest> Simulator::requests() const { return impl_->log.entries(); }
void Simulator::clear_requests() { impl_->log.clear(); }
std::size_t Simulator::close_connections() { return impl_->server.close_connections(); }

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
