#pragma once
// Small helpers of the simulator: civil dates as day numbers, a
// deterministic hash, text and money, and a fast JSON row writer.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "simulator.hpp"

namespace corvane::sim::detail {

// ---- Dates --------------------------------------------------------------
// A civil date as the number of days since 1970-01-01.
using Day = std::int32_t;

struct Ymd {
  int y = 1970;
  int m = 1;
  int d = 1;
};

Day days_from_civil(int y, int m, int d);
Ymd civil_from_days(Day z);
int days_in_month(int y, int m);
// Adds whole months, clamping the day to the target month's length.
Day add_months(Day day, int months);
Day first_of_month(Day day);
Day last_of_month(Day day);
// 0 = Sunday ... 6 = Saturday.
int weekday(Day day);

// "YYYY-MM-DD" (exactly) or absent.
std::optional<Day> parse_iso_date(std::string_view text);
// "YYYY-MM" or "YYYY-MM-DD" (giving the month's first day) or absent.
std::optional<Day> parse_iso_month(std::string_view text);
std::string iso_date(Day day);
std::string iso_month(Day day);
// "MM/DD/YYYY".
std::string us_date(Day day);
// The local calendar date of the machine.
Day local_today();

// ---- Hashing ------------------------------------------------------------
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
inline std::uint64_t hash3(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
  return mix64(a ^ mix64(b ^ mix64(c)));
}
// Uniform integer in [lo, hi] from a hash value.
inline std::int64_t pick(std::uint64_t h, std::int64_t lo, std::int64_t hi) {
  return lo + static_cast<std::int64_t>(h % static_cast<std::uint64_t>(hi - lo + 1));
}
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed = 1469598103934665603ULL);

// ---- Text ---------------------------------------------------------------
std::string lower(std::string s);
bool iequals(std::string_view a, std::string_view b);
// Compares two secrets in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// A request the simulated services reject with 400.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- Numbers ------------------------------------------------------------
// 123456 cents -> "1,234.56"; negatives in parentheses: "(12.50)". With a
// shape, in that shape's money form ("$1,234.56", "-$12.50", ...).
std::string money_text(std::int64_t cents, const ReplyShape* shape = nullptr);
void append_money(std::string& out, std::int64_t cents, const ReplyShape* shape = nullptr);
// `value` with `decimals` digits after a "." under every locale ("%.Nf" of the C locale).
std::string fixed_text(double value, int decimals);

// ---- Base64 -------------------------------------------------------------
std::string base64_encode(std::string_view data, bool url_safe = false);
// Standard or URL-safe alphabet; padding optional. Absent on bad input.
std::optional<std::string> base64_decode(std::string_view text);

// ---- JSON writing -------------------------------------------------------
void append_json_string(std::string& out, std::string_view text);
// "YYYY-MM-DD" without quotes.
void append_iso_date(std::string& out, const Ymd& ymd);

// Writes one JSON object member by member. A column list, when given,
// keeps only the named members (in the writer's own order).
// With a reply shape, whole numbers and money take that shape's forms.
class JsonRow {
 public:
  explicit JsonRow(std::string& out, const std::vector<std::string>* only = nullptr);
  JsonRow(std::string& out, const ReplyShape* shape, const std::vector<std::string>* only = nullptr);
  JsonRow(const JsonRow&) = delete;
  JsonRow& operator=(const JsonRow&) = delete;

  JsonRow& str(std::string_view key, std::string_view value);
  JsonRow& num(std::string_view key, std::int64_t value);
  // Fixed number of decimals.
  JsonRow& real(std::string_view key, double value, int decimals = 2);
  JsonRow& money(std::string_view key, std::int64_t cents);
  JsonRow& date(std::string_view key, const Ymd& ymd);
  JsonRow& null(std::string_view key);
  JsonRow& boolean(std::string_view key, bool value);
  // A ready JSON value (array, object, ...).
  JsonRow& raw(std::string_view key, std::string_view json);
  // Text or null when empty.
  JsonRow& str_or_null(std::string_view key, std::string_view value);
  void finish();

 private:
  bool begin(std::string_view key);
  std::string& out_;
  const std::vector<std::string>* only_;
  const ReplyShape* shape_ = nullptr;
  bool first_ = true;
  bool done_ = false;
};

}  // namespace corvane::sim::detail
