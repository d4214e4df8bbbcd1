#pragma once
// Tunables: every delay, time-out, host and clock that tests or the demo
// change. Production uses the defaults; nothing here is read from the
// environment. One process-wide instance is read through tunables().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/constants.hpp"

namespace corvane {

// A civil date-time without zone, as read off the local clock.
struct LocalDateTime {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  std::chrono::year_month_day date() const {
    return std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  }
  auto operator<=>(const LocalDateTime&) const = default;
};

// Where "now" comes from. The default reads the system clock in local time;
// tests install a fixed or stepping clock.
struct Clock {
  std::function<LocalDateTime()> now_local;

  std::chrono::year_month_day today() const { return now_local().date(); }
  int current_year() const { return now_local().year; }
  static Clock system();
  static Clock fixed(LocalDateTime at);
};

// User-visible settings of a run (command-line options may override them).
struct Settings {
  // AppFolio service domain; the account host is https://SUBDOMAIN.<domain>.
  std::string appfolio_domain = "appfolio.com";
  // Base URL of the maker's service backend (queue, FAQ, updates, error log).
  std::string backend_base_url = "https://backend.corvane-analytics.com";
  std::string product_notice =
      "Corvane Analytics reads your AppFolio reports with the API credentials you enter. Figures are "
      "computed on this computer; it keeps only your exports and, when you ask for it, your credentials "
      "in the system keychain and your reports, encrypted.";
  std::string support_email = "support@corvane-analytics.com";
  std::string support_phone = "+1 (555) 010-0199";
  // CA bundle that ships with the application, used when no CA variable names one.
  std::string shipped_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
  // PEM public key (RSA) that update manifests must be signed with; absent:
  // none configured, and no manifest is trusted. main() reads it once at
  // start-up (core/update_check.hpp: load_update_public_key_text).
  std::optional<std::string> update_public_key;
};

struct Tunables {
  Settings settings;
  Clock clock = Clock::system();

  // Report requests.
  double pace_seconds = PACE_SECONDS;          // wait before each report request
  double cancel_poll_seconds = 0.1;            // pacing wait's check of the cancel flag
  double request_timeout = REQUEST_TIMEOUT;    // most reports
  double occupancy_timeout = 60.0;             // occupancy summary
  double unit_directory_page_timeout = 60.0;   // unit directory pages after the first
  double subdomain_check_timeout = 10.0;       // HEAD on the account host
  double rental_retry_sleep_first = 1.5;       // after the first 502/503/504
  double rental_retry_sleep_second = 3.0;      // after the second
  // Most pages one report may run to; a reply whose links never end is
  // stopped here (a link back to a page already fetched stops sooner).
  int max_report_pages = 10000;
  // A report request ends after this many times its time-out, however
  // steadily its reply keeps trickling in (the time-out alone bounds each
  // wait for data).
  double report_whole_request_factor = 3.0;

  // Largest reply read from outside (AppFolio, the service backend, the
  // keychain), and largest total of one report's pages together. Anything
  // larger is refused before it is read whole. The five-year general ledger
  // of 4,000 properties comes to about 750 MB in 3,500 pages.
  std::uint64_t max_reply_bytes = 512ull << 20;
  std::uint64_t max_report_bytes = 4ull << 30;

  // Main window and job runner, in milliseconds.
  int pending_run_cooldown_ms = 2500;   // pause before a queued job starts
  int pending_run_watch_ms = 100;       // how often the pending queue is looked at
  int canvas_resize_batch_ms = 80;      // chart size changes are applied together
  int debounce_default_ms = 400;        // default quiet time of _debounce
  int window_resize_debounce_ms = 220;  // window drags end in one resize pass

  // Error handling.
  double server_error_retry_delay_seconds = 60.0;  // re-run of a stage after a 5xx
  double error_report_timeout_seconds = 6.0;       // POST to the error log

  // Update check and FAQ.
  double update_check_timeout_seconds = 10.0;  // GET /updates
  double faq_timeout_seconds = 15.0;           // GET /faq

  // Sign-in and keychain.
  int auto_login_delay_ms = 250;             // automatic sign-in after the page appears
  double keychain_timeout_seconds = 120.0;   // longest wait for one keychain call (unlock prompts)
  // The keychain item of the remembered credentials (tests and the demo use their own).
  std::string keychain_service = std::string(KEYCHAIN_SERVICE_NAME);
  std::string keychain_account = std::string(KEYCHAIN_ACCOUNT_NAME);
  // Longest wait of a kept-reports write for another process's write to end.
  int kept_reports_busy_ms = 10000;
  // Longest wait of a sign-in for its kept reports to be read (a keychain
  // that asks to be unlocked): past it the views wait for the run.
  int kept_reports_read_wait_ms = 5000;
  // Where kept reports live when not in the user's own place (the demo and
  // tests): a folder, and the keychain service of their key. Empty: the
  // desktop's cache folder, and keychain_service.
  std::string kept_reports_folder;
  std::string kept_reports_keychain_service;

  // Automatic run, in milliseconds.
  int auto_run_first_start_ms = 300;     // plan start to the first stage
  // After sign-in the pages not in front are built one part at a time, this
  // far apart, so that painting and input go on in between.
  int tab_build_step_ms = 10;
  int auto_run_stage_gap_ms = 250;       // end of a stage to the next start
  int auto_run_resume_ms = 500;          // queue turn regained to the next start
  int auto_run_reconnect_first_ms = 4000;  // pause to the first reconnect probe
  int auto_run_reconnect_retry_ms = 8000;  // between failed probes
  int auto_run_refresh_restart_ms = 1000;  // a refresh that came due during a plan

  // A run without a window tries a stage that lost its connection again
  // after each of these waits.
  std::vector<int> export_connection_retry_ms = {5000, 15000};

  // Auto-run queue (service backend), in seconds.
  double queue_request_timeout_seconds = 15.0;  // enter, status, heartbeat, leave
  long long queue_min_retry_seconds = 1;        // shortest wait between status polls
  long long queue_min_heartbeat_seconds = 5;    // shortest wait between heartbeats
};

// The process-wide tunables. set_tunables() is meant for start-up and tests,
// before background threads read them.
const Tunables& tunables();
void set_tunables(Tunables t);

// Restores the previous tunables when it goes out of scope (tests).
class ScopedTunables {
 public:
  explicit ScopedTunables(Tunables t);
  ~ScopedTunables();
  ScopedTunables(const ScopedTunables&) = delete;
  ScopedTunables& operator=(const ScopedTunables&) = delete;

 private:
  Tunables saved_;
};

}  // namespace corvane
