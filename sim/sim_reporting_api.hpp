#pragma once
// The account hosts (<subdomain>.localhost): the Reporting API v2 over
// HTTP. Routes /api/v2/reports/<endpoint>, checks the Basic credentials,
// reads the payload or the page cursor, and writes each page of rows in the
// endpoint's reply shape.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim_paging.hpp"
#include "sim_reports.hpp"
#include "sim_shapes.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

class ReportingApi {
 public:
  static constexpr std::string_view kReportsPath = "/api/v2/reports/";

  // Cursors are signed with `cursor_key`.
  ReportingApi(const SimOptions& options, Day today, const ReportEngine& engine, const ReplyShapes& shapes,
               std::uint64_t cursor_key);

  // The endpoint a report path names ("general_ledger.json"), else the
  // path itself.
  static std::string endpoint_of(const std::string& path);
  // The request carries the configured client ID and secret.
  bool basic_auth_ok(const httplib::Request& req) const;
  // An account host's answer. `forced_next` (when not empty) is the
  // next_page_url a report reply carries.
  void handle(const httplib::Request& req, const std::string& body, httplib::Response& res,
              const std::string& subdomain, bool authorized, const std::string& forced_next);

  bool endpoint_on(const EndpointInfo& e) const;
  void set_endpoint_enabled(const std::string& endpoint, bool enabled);

  // A report's whole reply (every row, no paging, the plain shape) as of a
  // day. Throws std::invalid_argument for what the API would answer 400.
  std::string whole_report(const std::string& endpoint, const std::string& payload_json, Day as_of) const;
  // Every report's whole reply as the window asks for it on a date
  // (YYYY-MM-DD), by the report's first endpoint name.
  std::map<std::string, std::string> dump(const std::string& as_of) const;

 private:
  void handle_report(const EndpointInfo& e, const httplib::Request& req, const std::string& body,
                     httplib::Response& res, bool authorized, const std::string& forced_next);
  // One page of a report's reply.
  std::string reply(const EndpointInfo& e, const nlohmann::json& payload, const Cursor* cursor,
                    const std::string& host_header, const std::string& forced_next);

  const SimOptions& opt_;
  const Day today_;
  const ReportEngine& engine_;
  const ReplyShapes& shapes_;
  PageCursors cursors_;
  mutable std::mutex mu_;
  std::map<std::string, bool> enabled_;
};

}  // namespace corvane::sim::detail
