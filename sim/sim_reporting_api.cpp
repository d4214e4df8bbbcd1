/*
 * Serves the reports over HTTP and also produces them directly as text. A request passes from
 * handle() to handle_report(), which checks it and obtains the payload, and then to reply(), which
 * has the engine write one page of rows and wraps it in the endpoint's envelope. Paging keeps no
 * state here: the next link carries a cursor holding the endpoint, payload, position and page
 * number, and a follow-up request is answered from that. whole_report() and dump() skip the HTTP
 * checks and the envelopes. The mutex guards the endpoint switches, which can change between
 * requests.
 */
#include "sim_reporting_api.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "sim_http.hpp"
#include "sim_util.hpp"

namespace corvane::sim::detail {
namespace {

using nlohmann::json;

constexpr std::string_view kResultsOpen = "{\"results\":[";

// Rows (a JSON array's text) as one object of column arrays, columns in
// the order they first appear, absent members as null.
std::string column_object(const std::string& array_text) {
  using ojson = nlohmann::ordered_json;
  const ojson rows = ojson::parse(array_text);
  ojson columns = ojson::object();
  // Counts the rows already finished, which is the length a column must have before the current
  // row adds to it. The rows {"a":1} and {"b":2} give {"a":[1,null],"b":[null,2]}: b is padded
  // when it first appears in the second row, and a by the final loop.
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
  // Fills columns whose last rows lacked the member, so that they all end with n values.
  for (auto& [key, column] : columns.items()) {
    while (column.size() < n) column.push_back(nullptr);
  }
  return columns.dump();
}

}  // namespace

ReportingApi::ReportingApi(const SimOptions& options, Day today, const ReportEngine& engine, const ReplyShapes& shapes,
                           std::uint64_t cursor_key)
    : opt_(options), today_(today), engine_(engine), shapes_(shapes), cursors_(cursor_key) {}

// A path without the reports prefix comes back unchanged.
std::string ReportingApi::endpoint_of(const std::string& path) {
  return path.rfind(kReportsPath, 0) == 0 ? path.substr(kReportsPath.size()) : path;
}

bool ReportingApi::basic_auth_ok(const httplib::Request& req) const {
  const std::string value = req.get_header_value("Authorization");
  // The scheme name is matched without regard to case. The size check covers the six characters of
  // "basic ", including the space.
  if (value.size() < 6 || !iequals(value.substr(0, 6), "basic ")) return false;
  const auto decoded = base64_decode(std::string_view(value).substr(6));
  if (!decoded) return false;
  // The first colon separates the two parts, so the secret may contain colons but the client ID
  // may not.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  // Both comparisons run before they are combined. Joining the calls with && would skip the second
  // after a wrong ID and let the response time tell which part failed.
  const bool user_ok = same_secret(decoded->substr(0, colon), opt_.client_id);
  const bool pass_ok = same_secret(decoded->substr(colon + 1), opt_.client_secret);
  return user_ok && pass_ok;
}

bool ReportingApi::endpoint_on(const EndpointInfo& e) const {
  std::lock_guard lock(mu_);
  // An explicit switch wins in both directions. Without one, an endpoint is on when its fallback
  // rank is 0, and the other ranks need the serve-all option.
  const auto it = enabled_.find(e.name);
  if (it != enabled_.end()) return it->second;
  return e.fallback_rank == 0 || opt_.serve_all_fallback_names;
}

void ReportingApi::set_endpoint_enabled(const std::string& endpoint, bool enabled) {
  std::lock_guard lock(mu_);
  enabled_[endpoint] = enabled;
}

void ReportingApi::handle(const httplib::Request& req, const std::string& body, httplib::Response& res,
                          const std::string& subdomain, bool authorized, const std::string& forced_next) {
  if (req.path == "/") {
    if (req.method == "GET" || req.method == "HEAD") {
      res.set_content("<html><body>" + subdomain + "</body></html>", "text/html; charset=utf-8");
    } else {
      res.status = 405;
    }
  } else if (req.path.rfind(kReportsPath, 0) == 0) {
    const EndpointInfo* e = find_endpoint(endpoint_of(req.path));
    if (e == nullptr || !endpoint_on(*e)) {
      res.status = 404;  // empty body, like a report the plan lacks
    } else {
      handle_report(*e, req, body, res, authorized, forced_next);
    }
  } else {
    answer_error(res, 404, "Not Found", "No such endpoint.");
  }
}

void ReportingApi::handle_report(const EndpointInfo& e, const httplib::Request& req, const std::string& body,
                                 httplib::Response& res, bool authorized, const std::string& forced_next) {
  // The checks run in a fixed order: method, Accept, credentials, then cursor or body. A GET
  // without credentials therefore gets 405 rather than 401, and a malformed body is reported only
  // to an authorized caller.
  if (req.method != "POST") {
    res.set_header("Allow", "POST");
    answer_error(res, 405, "Method Not Allowed", "Reports are requested with POST.");
    return;
  }
  const std::string accept = lower(req.get_header_value("Accept"));
  // A missing Accept header counts as accepting anything. Otherwise a plain substring test
  // decides, so any media type containing "json" passes and quality values are ignored.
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
    // With a cursor the request body is not read: the filters come from the payload stored in the
    // cursor, so later pages continue the same query as the first.
    if (req.has_param("cursor")) {
      cursor = cursors_.decode(req.get_param_value("cursor"));
      // A position only has meaning within the report that issued it, so a cursor is refused on
      // any other endpoint.
      if (cursor->endpoint != e.name) throw BadRequest("The page cursor belongs to another report");
      payload = cursor->payload;
    } else if (!body.empty()) {
      // With exceptions turned off, the parser returns a discarded value for bad JSON, which is
      // turned into a 400 below. An empty body skips this and leaves the payload as an empty
      // object.
      payload = json::parse(body, nullptr, false);
      if (payload.is_discarded()) throw BadRequest("The request body is not valid JSON");
      if (!payload.is_object()) throw BadRequest("The request body must be a JSON object");
    }
    res.status = 200;
    // A BadRequest thrown while the page is being built also reaches the catch below and becomes a
    // 400.
    set_json(res, reply(e, payload, cursor ? &*cursor : nullptr, req.get_header_value("Host"), forced_next));
  } catch (const BadRequest& ex) {
    answer_error(res, 400, "Bad Request", ex.what());
  }
}

std::string ReportingApi::reply(const EndpointInfo& e, const json& payload, const Cursor* cursor,
                                const std::string& host_header, const std::string& forced_next) {
  using Env = ReplyShape::Envelope;
  const ReplyShape shape = shapes_.of(e);
  // These two envelopes have no place for a next link, so the report must go out in one piece.
  // Page size 0 stands for no limit, as does any size that is not positive.
  const bool one_reply = shape.envelope == Env::BareArray || shape.envelope == Env::Columns;
  const int page_size = one_reply ? 0 : page_size_for(opt_, e);
  const std::size_t limit = page_size > 0 ? static_cast<std::size_t>(page_size) : std::numeric_limits<std::size_t>::max();
  std::string body(kResultsOpen);
  // The rows are added after the opening text already in body, and the return value is the
  // position where the next page starts, or kNoMorePages.
  const std::uint64_t next = engine_.page(e.kind, payload, today_, cursor ? cursor->pos : 0, limit, body, &shape);
  body += "]";
  // A forced link is sent even when no rows remain, and goes out exactly as given, without the
  // host prefix.
  if (!forced_next.empty() || next != kNoMorePages) {
    std::string link = forced_next;
    if (link.empty()) {
      // A request without a cursor is page 1, so its link says page=2; the cursor then holds 2 and
      // the following link says page=3. The position comes from the cursor, and the page number is
      // carried along for the link.
      const Cursor after{e.name, payload, next, (cursor ? cursor->page : 1) + 1};
      link = std::string(kReportsPath) + e.name + "?page=" + std::to_string(after.page) + "&cursor=" + cursors_.encode(after);
      if (shape.absolute_links || opt_.absolute_next_page_urls) link = "https://" + host_header + link;
    }
    body += ",\"next_page_url\":";
    append_json_string(body, link);
    // A page with a link uses the results object whatever the envelope. The cases below apply only
    // when there is no link to send.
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
      // Drops all of the opening text but its last character: {"results":[1,2] becomes [1,2].
      body.erase(0, kResultsOpen.size() - 1);  // keeps the "["
      return body;
    case Env::Columns:
      return column_object(body.substr(kResultsOpen.size() - 1));
  }
  return body;
}

// Runs without a row limit or a reply shape, so the result is a single page in the plain results
// form. Callers here are not HTTP clients, so a BadRequest is rethrown as invalid_argument. An
// empty payload text means no filters.
std::string ReportingApi::whole_report(const std::string& endpoint, const std::string& payload_json, Day as_of) const {
  const EndpointInfo& e = known_endpoint(endpoint);
  const json payload = payload_json.empty() ? json::object() : json::parse(payload_json, nullptr, false);
  if (payload.is_discarded() || !payload.is_object()) {
    throw std::invalid_argument("corvane-sim: the payload must be a JSON object");
  }
  try {
    std::string body(kResultsOpen);
    engine_.page(e.kind, payload, as_of, 0, std::numeric_limits<std::size_t>::max(), body);
    return body + "],\"next_page_url\":null}";
  } catch (const BadRequest& ex) {
    throw std::invalid_argument(std::string("corvane-sim: ") + ex.what());
  }
}

std::map<std::string, std::string> ReportingApi::dump(const std::string& as_of) const {
  const auto day = parse_iso_date(as_of);
  if (!day) throw std::invalid_argument("corvane-sim: as-of date must be YYYY-MM-DD, got '" + as_of + "'");
  const Day d = *day;
  const Ymd ymd = civil_from_days(d);
  const std::string year_start = iso_date(days_from_civil(ymd.y, 1, 1));
  const std::string year_end = iso_date(days_from_civil(ymd.y, 12, 31));
  const std::string this_month = iso_month(d);
  // Months are counted from the first of the month, so that a day such as the 31st cannot matter
  // in a shorter month. For 15 March 2024 this gives February 2024, year_ago is March 2023 and
  // in_eleven is February 2025. Both year_ago to last_month and this_month to in_eleven thus span
  // twelve months, ends included.
  const std::string last_month = iso_month(add_months(first_of_month(d), -1));
  const std::string year_ago = iso_month(add_months(first_of_month(d), -12));
  const std::string in_eleven = iso_month(add_months(first_of_month(d), 11));
  const json no_props = {{"properties_ids", json::array()},
                         {"property_groups_ids", json::array()},
                         {"portfolios_ids", json::array()},
                         {"owners_ids", json::array()}};
  // The filters follow from as_of alone, so the same date gives the same requests. The tenant
  // statuses "0" and "4" are the numbers of TenantStatus::Current and TenantStatus::Notice, sent
  // as text.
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
  // Only the computation day is capped; the dates inside the payloads keep the requested as_of. If
  // one report throws, the exception leaves dump() and no partial map is returned.
  for (const auto& [name, payload] : payloads) out[name] = whole_report(name, payload.dump(), std::min(d, today_));
  return out;
}

}  // namespace corvane::sim::detail
