/*
 * Turns failures into texts for the user and into a JSON report, working from the arguments alone.
 * HTTP status codes select the wording, a phrase search recognises lost connections, and the
 * report builder combines the normalised severity and the UTC time with whichever optional fields
 * are present.
 */
#include "app/error_policy.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "config/constants.hpp"
#include "services/numbers.hpp"
#include "services/text.hpp"

namespace corvane {

// `which` appears only in the 5xx texts and `excerpt` only in the fallback at the end; the codes
// named in the switch have fixed texts.
HttpFailureTexts http_failure_texts(int status, const std::string& which,
                                    const std::string& excerpt) {
  const std::string code = std::to_string(status);
  switch (status) {
    case 401:
      return {"Unauthorized (401). Re-enter Client ID / Secret / Subdomain.",
              "Authorization required."};
    case 429:
      return {"Too many requests (429). Close other copies and retry later.",
              "Rate limited by AppFolio."};
    case 404:
      return {"Endpoint not found (404). Check your AppFolio plan / endpoint.",
              "AppFolio endpoint not found."};
    case 406:
      return {"Not acceptable (406). Check headers/payload.", "AppFolio rejected the request."};
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    std::string text = which + " temporarily unavailable (HTTP " + code + "). Please retry shortly.";
    return {text, text};
  }
  return {"HTTPS error " + code + ". " + excerpt, "Error."};
}

namespace {
std::string format_seconds(double seconds) {
  // 30.0 gives "30", while 2.5 goes to format_general. The finite test comes first because
  // infinity equals its own floor and cannot be converted to an integer.
  if (std::isfinite(seconds) && seconds == std::floor(seconds)) {
    return std::to_string(static_cast<long long>(seconds));
  }
  return format_general(seconds);
}
}  // namespace

std::string server_error_status_text(const std::string& which, int status, bool scheduled,
                                     double delay_seconds) {
  std::string text = which + " temporarily unavailable (HTTP " + std::to_string(status) + ").";
  if (scheduled) {
    text += " Retrying in " + format_seconds(delay_seconds) + " seconds…";
  } else {
    text += " Please retry shortly.";
  }
  return text;
}

std::string format_occurred_at(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // UTC calendar fields straight from the clock, the same on every platform.
  const auto micros = floor<microseconds>(when);
  // Rounding down, not towards zero, keeps times before 1970 right: one microsecond before the
  // epoch falls on 1969-12-31 at 23:59:59.999999 instead of giving a negative time of day.
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{micros - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out(buf);
  const long long frac = time.subseconds().count();
  // The fraction is padded to six digits, so 2500 microseconds become ".002500".
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", frac);
    out += buf;
  }
  return out + "+00:00";
}

std::string normalise_severity(std::string_view severity) {
  if (severity == "info" || severity == "error" || severity == "warning") {
    return std::string(severity);
  }
  return "error";
}

nlohmann::ordered_json build_error_report(const ErrorReportFields& f) {
  // The ordered type keeps keys in the order of insertion, so moving an assignment below changes
  // the order in the output.
  nlohmann::ordered_json report;
  report["app_version"] = std::string(APP_VERSION);
  report["component"] = f.component;
  report["error_message"] = f.message;
  report["severity"] = normalise_severity(f.severity);
  report["occurred_at"] = format_occurred_at(f.occurred_at);
  // From here on, absent values leave their key out instead of writing null.
  if (!f.title.empty()) report["error_title"] = f.title;
  if (f.subdomain) report["subdomain"] = *f.subdomain;
  if (f.machine_id) report["machine_id"] = *f.machine_id;
  if (f.details) {
    const nlohmann::ordered_json& d = *f.details;
    // Numbers, booleans and null are stored as their JSON text: 42 becomes the string "42" and
    // null the string "null".
    if (d.is_object() || d.is_array() || d.is_string()) {
      report["error_details"] = d;
    } else {
      report["error_details"] = d.dump();
    }
  }
  return report;
}

namespace {

// Compared with the lower-cased message, so an entry containing a capital would never match. An
// entry may match anywhere in the text: "timed out" also finds "Request timed out after 30 s".
constexpr std::array<std::string_view, 15> kConnectionPhrases = {
    "connection reset",
    "connection aborted",
    "connection broken",
    "failed to establish a new connection",
    "max retries exceeded",
    "remote disconnected",
    "read timed out",
    "timed out",
    "temporarily unreachable",
    "network is unreachable",
    "https error none",
    "temporary failure in name resolution",
    "name or service not known",
    "getaddrinfo failed",
    "internet disconnected"};

}  // namespace

bool looks_like_connection_issue(std::string_view message) {
  const std::string text = ascii_lower(message);
  return std::any_of(kConnectionPhrases.begin(), kConnectionPhrases.end(),
                     [&](std::string_view p) { return contains(text, p); });
}

}  // namespace corvane
