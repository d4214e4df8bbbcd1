// Which kept replies stand without asking again, and the status text that
// says when the kept reports were fetched.
#include <chrono>
#include <cstdio>

#include "core/auto_run.hpp"
#include "core/kept_reports.hpp"

namespace corvane {

namespace {

using namespace std::chrono;

constexpr long long kLedgerKeptMs = 7LL * 86400 * 1000;

// "YYYY-MM-DD" exactly, a real calendar day.
std::optional<year_month_day> iso_date(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  if (std::sscanf(s.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  year_month_day date{year{y}, month{m}, day{d}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Json> payload_object(std::string_view payload) {
  Json parsed = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<year_month_day> payload_date(std::string_view payload, const char* member) {
  std::optional<Json> object = payload_object(payload);
  if (!object || !object->contains(member)) return std::nullopt;
  return iso_date((*object)[member]);
}

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool kept_reply_still_current(std::string_view endpoint, std::string_view payload, const LocalDateTime& fetched,
                              const LocalDateTime& now) {
  if (now < fetched) return false;
  if (endpoint == "occupancy_summary.json") {
    // The as-of date was over when the reply came: later days do not change it.
    std::optional<year_month_day> as_of = payload_date(payload, "as_of_to");
    return as_of && *as_of < fetched.date();
  }
  if (endpoint == "general_ledger.json") {
    // Lines of years already closed when fetched, for a week at most and
    // never past the weekly refresh.
    std::optional<year_month_day> to = payload_date(payload, "posted_on_to");
    if (!to || static_cast<int>(to->year()) >= fetched.year) return false;
    const long long age = civil_ms(now) - civil_ms(fetched);
    return age < kLedgerKeptMs && age < weekly_refresh_delay_ms(fetched);
  }
  return false;
}

std::string kept_reports_time_text(const LocalDateTime& when, const LocalDateTime& now) {
  const year_month_day date = when.date();
  if (!date.ok()) return "";
  const unsigned weekday_index = weekday(sys_days(date)).c_encoding();
  char buf[64];
  if (when.year == now.year) {
    std::snprintf(buf, sizeof buf, "%s %u %s, %02d:%02d", kWeekdays[weekday_index], when.day,
                  kMonths[when.month - 1], when.hour, when.minute);
  } else {
    std::snprintf(buf, sizeof buf, "%s %u %s %d, %02d:%02d", kWeekdays[weekday_index], when.day,
                  kMonths[when.month - 1], when.year, when.hour, when.minute);
  }
  return buf;
}

std::string kept_reports_status_text(const LocalDateTime& when, const LocalDateTime& now) {
  return "Showing reports from " + kept_reports_time_text(when, now) + "; refreshing\u2026";
}

}  // namespace corvane
