#pragma once
// corvane-sim: a local AppFolio Reporting API v2 and service-backend
// simulator over real HTTPS. Tests start it in-process on an ephemeral port;
// the demo runs the corvane-sim program.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {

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
};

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

  // Every report's reply for an as-of date, as JSON text per endpoint name.
  std::map<std::string, std::string> dump_reports(const std::string& as_of) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::sim
