#pragma once
// The failure policy's texts and the error-report document, as pure functions.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// What an HTTP failure of a report request shows. For 5xx the caller first
// tries a retry of the auto-run stage; `dialog` is the text when none was
// scheduled.
struct HttpFailureTexts {
  std::string dialog;
  std::string status_line;
};
HttpFailureTexts http_failure_texts(int status, const std::string& which,
                                    const std::string& excerpt);

// "which temporarily unavailable (HTTP 503)." plus the retry announcement or
// " Please retry shortly.".
std::string server_error_status_text(const std::string& which, int status, bool scheduled,
                                     double delay_seconds);

// ISO 8601 in UTC with microseconds (left out when zero) and "+00:00".
std::string format_occurred_at(std::chrono::system_clock::time_point when);

struct ErrorReportFields {
  std::string component;
  std::string message;  // trimmed
  std::string severity;
  std::string title;    // trimmed; left out when empty
  std::optional<std::string> subdomain;
  std::optional<std::string> machine_id;
  std::optional<nlohmann::ordered_json> details;
  std::chrono::system_clock::time_point occurred_at;
};
// The report object, keys in the documented order.
nlohmann::ordered_json build_error_report(const ErrorReportFields& fields);

// True when a failure text reads like a lost connection (such failures give
// the connection note rather than a dialog).
bool looks_like_connection_issue(std::string_view message);

// "info", "error" or "warning"; anything else becomes "error".
std::string normalise_severity(std::string_view severity);

}  // namespace corvane
