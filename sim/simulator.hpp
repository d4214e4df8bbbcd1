#pragma once
// corvane-sim: a local AppFolio Reporting API v2 and service-backend
// simulator over real HTTPS. Tests and `corvane --demo` start it in-process
// on an ephemeral port; the corvane-sim program runs it on its own.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

// How one report's replies are written. Every form here is one the
// Reporting API may answer with; the default is the plain shape:
// {"results":[...],"next_page_url":null} (a link on every page but the last),
// IDs and counts as JSON numbers, money as "1,234.56" and "(12.50)".
struct ReplyShape {
  enum class Envelope {
    Results,             // {"results":[...],"next_page_url":null} on the last page
    ResultsWithoutLink,  // the last page has no next_page_url member
    ResultsEmptyLink,    // the last page has "next_page_url":""
    BareArray,           // one bare array with every row (the report is not paged)
    BareLastPage,        // earlier pages as objects with a link, the last page a bare array
    Columns,             // one object of column arrays, {"occupied":[3,5],...} (occupancy summary only)
  };
  // Whole numbers: IDs (members named *id / *_ids) and counts (units,
  // occupied, sqft, ...).
  enum class Numbers {
    Json,           // 101, 12
    Text,           // "101", "12"
    DecimalCounts,  // IDs "101", counts "12.0"
  };
  enum class Money {
    Grouped,       // "1,234.56", "(12.50)"
    Dollar,        // "$1,234.56", "-$12.50"
    DollarParens,  // "$1,234.56", "($12.50)"
    Ungrouped,     // "1234.56", "-12.50"
  };
  // Month entries of the lease expiration summary.
  enum class LeaseMonths {
    Mixed,           // one of the first three forms per row, in turn
    IdValue,         // {"id":"2026-12-01","value":2}
    MonthCount,      // {"month":"2026/12","count":"2"}
    KeyLabelUnits,   // {"key":"2026-12","label":"Dec 2026","units":2}
    NameTotal,       // {"name":"2026-12","total":2}
    LabelVal,        // {"label":"2026-12 (Dec)","val":"2"}
    NullValueCount,  // {"month":"2026-12-01","value":null,"count":2}
    AllForms,        // every form above, in turn per row
  };
  // Posting dates (the general ledger's posted_on).
  enum class Dates {
    Iso,        // "2026-01-31"
    MonthName,  // "Jan 31, 2026"
    Omitted,    // no posted_on member
  };
  Envelope envelope = Envelope::Results;
  bool absolute_links = false;  // next_page_url as https://<Host header>/...
  Numbers numbers = Numbers::Json;
  Money money = Money::Grouped;
  LeaseMonths lease_months = LeaseMonths::Mixed;
  Dates dates = Dates::Iso;

  bool operator==(const ReplyShape&) const = default;
};

// "results", or the forms that differ from the plain shape joined by commas,
// e.g. "bare-array,numbers-text,money-dollar" (the names parse_reply_shape reads).
std::string to_string(const ReplyShape& shape);
// Reads the names to_string writes; "plain" or "" is the plain shape.
// Throws std::invalid_argument on an unknown name.
ReplyShape parse_reply_shape(const std::string& text);

struct SimOptions {
  std::uint64_t seed = 1;
  // Portfolio size.
  int properties = 3;
  int units = 0;                    // 0: a few units per property
  std::size_t ledger_rows = 0;      // 0: what the lease history and a small corporate book produce
  int years_of_history = 6;
  // The simulator's "today" as YYYY-MM-DD (empty: the local date).
  std::string today;
  // Accepted credentials and account subdomains.
  std::string client_id = "sim-client-id";
  std::string client_secret = "sim-client-secret";
  std::vector<std::string> subdomains = {"acme"};
  // Rows per page for paginated reports.
  int page_size = 500;
  // Service backend access token the backend endpoints require (empty: none required).
  std::string backend_token;
  // Listening address and port (0: ephemeral).
  std::string bind_address = "127.0.0.1";
  int port = 0;
  // Folder for the generated CA, leaf certificate and update public key
  // (empty: a fresh temporary folder removed at stop).
  std::filesystem::path state_dir;
  // Extra DNS names for the leaf certificate.
  std::vector<std::string> extra_names;

  // ---- Additions (all optional) ----
  // Rows per page for one endpoint (e.g. {"general_ledger.json", 5000}).
  // Overrides page_size for the paged reports (unit directory, property
  // directory, general ledger, rental applications) and makes any other
  // report page too; without an entry the other reports answer in one reply.
  std::map<std::string, int> report_page_sizes;
  // next_page_url as an absolute https://<host>:PORT/... URL instead of a
  // path beginning with "/".
  bool absolute_next_page_urls = false;
  // By default only the first name of each fallback list answers
  // (lease_expirations_detail.json, twelve_month_cash_flow.json); the other
  // names answer 404 with an empty body so clients exercise the fallback.
  // True serves every name. set_endpoint_enabled() overrides either way.
  bool serve_all_fallback_names = false;
  // Endpoints that answer with a bare JSON array instead of {"results": [...]}
  // (only when the reply is not paged), e.g. {"occupancy_summary.json"}.
  std::vector<std::string> bare_array_endpoints;
  // Reply shapes. 0: every report answers in the plain shape. Any other
  // value draws one shape per report from it (the same seed, the same shapes;
  // fallback names share their report's shape).
  std::uint64_t shape_seed = 0;
  // The shape of one endpoint (or, under a report's first name, of all its
  // fallback names), ahead of shape_seed.
  std::map<std::string, ReplyShape> reply_shapes;
  // Auto-run queue: an entry not seen (enter, status, heartbeat) for this
  // long leaves the queue; the intervals the answers suggest to clients.
  double queue_entry_ttl_seconds = 60;
  int queue_retry_after = 4;
  int queue_heartbeat_after = 20;
  // Update manifest served at /updates (empty version: /updates answers 404).
  std::string update_latest_version = "1.2.0";
  std::string update_download_url;  // empty: <backend_url>/downloads/latest
  std::string update_release_notes = "Faster ledger loading.\nClearer lease expiration charts.";
  // Oldest requests are dropped from the log beyond this many.
  std::size_t request_log_limit = 20000;
  // Server worker threads (stalled and delayed answers each hold one).
  int threads = 32;
  // Requests one connection may carry before the server closes it, and how
  // long an idle connection is kept open.
  int keep_alive_requests = 100;
  int keep_alive_idle_seconds = 5;
};

// Header that carries the service backend access token (also accepted:
// "Authorization: Bearer <token>").
inline constexpr const char* kBackendTokenHeader = "X-Corvane-Token";

// One fault, injected per endpoint (e.g. "general_ledger.json", "HEAD /",
// "/auto-run/queue/enter"). `times` < 0 applies it to every request.
struct Fault {
  int status = 0;                    // answer with this status (and `body`)
  std::string body;
  double delay_seconds = 0;          // wait before answering
  bool stall_body = false;           // send headers, then stall the body
  bool drop_connection = false;      // close the connection without an answer
  bool malformed_json = false;       // answer 200 with a body that is not JSON
  bool truncated_json = false;       // answer 200 with JSON cut short
  std::string next_page_url;         // force this next_page_url into the reply
  std::string redirect_to;           // answer 302 to this URL (307 for POST)
  std::size_t header_bytes = 0;      // add a response header with a value this long
  // The answer's JSON object with these members holding arrays nested this
  // deep ([[[...]]]), in place of members of the same name; an answer that
  // is not an object becomes an object of them alone.
  std::size_t nest_depth = 0;
  std::vector<std::string> nest_members = {"results"};
  // The answer goes out one byte every this many seconds (chunked), and
  // blanks follow its last byte the same way: it never ends.
  double trickle_seconds = 0;
  // The answer padded with blanks to this many bytes and streamed, with
  // that Content-Length, or chunked without one when `padded_unannounced`.
  // It stops as soon as the client stops reading.
  std::uint64_t padded_bytes = 0;
  bool padded_unannounced = false;
  int times = -1;
};

struct LoggedRequest {
  std::string method;
  std::string host;                  // Host header
  std::string path;                  // path without query
  std::string target;                // path with query
  std::map<std::string, std::string> headers;  // Authorization value redacted
  std::string body;
  bool authorized = false;           // Basic auth matched the configured credentials
  // The connection it came on, numbered from 1 in the order connections
  // first carried a request; and whether that connection's TLS handshake
  // resumed an earlier session instead of verifying certificates again.
  std::uint64_t connection = 0;
  bool session_resumed = false;
};

class Simulator {
 public:
  explicit Simulator(SimOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Starts listening; returns once requests are accepted.
  void start();
  void stop();

  int port() const;
  // PEM file of the throwaway CA that signed the leaf certificate.
  std::filesystem::path ca_file() const;
  // PEM file of the public key that verifies /updates manifests.
  std::filesystem::path update_public_key_file() const;
  // "localhost:PORT": use as the AppFolio service domain.
  std::string service_domain() const;
  // "https://localhost:PORT": use as the service backend base URL.
  std::string backend_url() const;
  const SimOptions& options() const;

  void set_fault(const std::string& endpoint, Fault fault);
  void clear_faults();
  // Switches a report endpoint off (404), e.g. one of the fallback names.
  void set_endpoint_enabled(const std::string& endpoint, bool enabled);

  std::vector<LoggedRequest> requests() const;
  void clear_requests();
  // Closes every open connection that has carried a request, without a
  // word, as a server drops idle keep-alive connections: a client learns of
  // it only when it uses one again. Call it between requests. Returns how
  // many it closed.
  std::size_t close_connections();

  // Reply shapes while running (thread-safe); they override the options.
  // Columns is refused (std::invalid_argument) for any report but the
  // occupancy summary.
  void set_reply_shape(const std::string& endpoint, const ReplyShape& shape);
  void clear_reply_shapes();
  // The shape an endpoint answers with now.
  ReplyShape reply_shape(const std::string& endpoint) const;

  // Every report's reply for an as-of date, as JSON text per endpoint name.
  // One entry per report under its first endpoint name; each holds every
  // row (no paging), always in the plain shape:
  // {"results": [...], "next_page_url": null}.
  std::map<std::string, std::string> dump_reports(const std::string& as_of) const;

  // ---- Additions ----
  // "https://<subdomain>.localhost:PORT" (default: the first subdomain).
  std::string account_url(const std::string& subdomain = {}) const;
  // Every report endpoint name, fallback names included.
  static std::vector<std::string> report_endpoint_names();
  bool endpoint_enabled(const std::string& endpoint) const;
  void clear_fault(const std::string& endpoint);

  // The whole reply (all rows, no paging) of a report for a JSON payload,
  // as the simulator's "today" sees it, always in the plain shape. Throws
  // std::invalid_argument for a payload the API would reject with 400.
  std::string report_json(const std::string& endpoint, const std::string& payload_json) const;

  // Portfolio facts for expectations in tests.
  int property_count() const;
  int unit_count() const;
  // Occupied units summed over all properties on a date (YYYY-MM-DD).
  int occupied_units(const std::string& as_of) const;
  // The simulator's "today" as YYYY-MM-DD.
  std::string today() const;

  // Error reports POSTed to /error-log, as received (JSON text), oldest first.
  std::vector<std::string> error_reports() const;
  void clear_error_reports();
  // Instance IDs queued for a subdomain, first (the one whose turn it is) first.
  std::vector<std::string> queue_instances(const std::string& subdomain) const;
  // Moves the queue's clock forward (entries expire as if that much time
  // had passed), so tests need not sleep through queue_entry_ttl_seconds.
  void advance_queue_clock(double seconds);
  // Replaces the manifest /updates serves. With sign = true the JSON object
  // is signed (its canonical form) and "signature" added; otherwise it is
  // served exactly as given.
  void set_update_manifest(const std::string& json_object, bool sign = true);
  // false: /updates answers 404 (nothing to announce).
  void set_updates_available(bool available);
  std::string update_public_key_pem() const;
  // Replaces the document /faq serves.
  void set_faq_document(const std::string& json);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::sim
