/*
 * Supplies the simulator's building blocks: calendar arithmetic, text and money forms, hashing,
 * Base64 and JSON output. Dates travel as day numbers with 1970-01-01 as 0 and become year, month
 * and day only for calendar steps or printing. JsonRow appends one object straight to the caller's
 * string: the constructor opens it, each member call goes through begin(), and finish() closes it.
 * A reply shape passed to the row or to the money functions selects the written form, and a null
 * shape means the plain one.
 */
#include "sim_util.hpp"

#include "config/local_time.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvane::sim::detail {

// Day numbers after the well-known civil calendar algorithms.
Day days_from_civil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0 to 399: y = -1 gives era -1 and
  // yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 gives the days before a month counted from March as 0: April is 1 and
  // yields 31.
  const unsigned doy = (153u * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2u) / 5u +
                       static_cast<unsigned>(d) - 1u;
  const unsigned doe = yoe * 365u + yoe / 4u - yoe / 100u + doy;
  // An era of 400 years has 146097 days, and 719468 moves the zero to 1970-01-01. That date has
  // era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return static_cast<Day>(era * 146097 + static_cast<int>(doe) - 719468);
}

Ymd civil_from_days(Day z0) {
  int z = z0 + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For day 0, doe is 135080: 135080 - 92 + 3 - 0
  // = 134991, and 134991 / 365 = 369, which is year 1969 counted from March.
  const unsigned yoe = (doe - doe / 1460u + doe / 36524u - doe / 146096u) / 365u;
  const int y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365u * yoe + yoe / 4u - yoe / 100u);
  const unsigned mp = (5u * doy + 2u) / 153u;
  const unsigned d = doy - (153u * mp + 2u) / 5u + 1u;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year, undoing the first step of days_from_civil.
  return Ymd{y + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[static_cast<std::size_t>(m - 1)];
}

// Keeps the day of the month, or takes the month's last day where it is too short: 2024-01-31 plus
// one month is 2024-02-29. Going back a month then gives 2024-01-29, so steps do not always undo
// each other.
Day add_months(Day day, int months) {
  const Ymd ymd = civil_from_days(day);
  int total = ymd.y * 12 + (ymd.m - 1) + months;
  // Rounds down below zero as well: total -1 gives year -1 and month 12.
  const int y = total >= 0 ? total / 12 : (total - 11) / 12;
  const int m = total - y * 12 + 1;
  return days_from_civil(y, m, std::min(ymd.d, days_in_month(y, m)));
}

Day first_of_month(Day day) {
  const Ymd ymd = civil_from_days(day);
  return days_from_civil(ymd.y, ymd.m, 1);
}

Day last_of_month(Day day) {
  const Ymd ymd = civil_from_days(day);
  return days_from_civil(ymd.y, ymd.m, days_in_month(ymd.y, ymd.m));
}

int weekday(Day day) {
  // 1970-01-01 was a Thursday.
  const int w = (day + 4) % 7;
  // Sunday is 0. The remainder is negative for early dates: day -5 gives -1, hence 6, a Saturday.
  return w < 0 ? w + 7 : w;
}

namespace {
// Accepts exactly n decimal digits, with no sign or space. On failure value may hold a partial
// number, so callers use it only after true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<Day> parse_iso_date(std::string_view t) {
  int y = 0, m = 0, d = 0;
  // The length is tested first so that the two separator positions exist.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  if (!digits(t, 0, 4, y) || !digits(t, 5, 2, m) || !digits(t, 8, 2, d)) return std::nullopt;
  // The month is checked before days_in_month uses it as an index. "2023-02-29" is turned down
  // here.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, m, d);
}

// Takes "2024-02" or a full date, and gives the first of the month either way. A full date must
// itself be valid, so "2024-02-30" is rejected.
std::optional<Day> parse_iso_month(std::string_view t) {
  if (t.size() == 10) {
    auto day = parse_iso_date(t);
    if (!day) return std::nullopt;
    return first_of_month(*day);
  }
  int y = 0, m = 0;
  if (t.size() != 7 || t[4] != '-') return std::nullopt;
  if (!digits(t, 0, 4, y) || !digits(t, 5, 2, m) || m < 1 || m > 12) return std::nullopt;
  return days_from_civil(y, m, 1);
}

std::string iso_date(Day day) {
  const Ymd ymd = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", ymd.y, ymd.m, ymd.d);
  return buf;
}

std::string iso_month(Day day) {
  const Ymd ymd = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d", ymd.y, ymd.m);
  return buf;
}

std::string us_date(Day day) {
  const Ymd ymd = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", ymd.m, ymd.d, ymd.y);
  return buf;
}

std::string fixed_text(double value, int decimals) {
  // The largest double has 309 digits before the point, which leaves room for the sign and
  // ordinary decimals. to_chars ignores the locale and writes no terminator, hence the end
  // pointer.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

Day local_today() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = corvane::local_calendar_time(now);
  // The C calendar counts years from 1900 and months from 0.
  return days_from_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
  // have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Walks the longer length with no early exit, so the time taken does not tell where the first
// difference lies. Missing characters count as 0, and the size difference in diff keeps "a" and
// "a" plus a zero byte apart.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// The order, XOR and then multiply, is what makes this FNV-1a; changing it would change the shapes
// drawn from a seed. Empty text returns the seed itself.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// For -123456 cents the forms are "(1,234.56)" grouped, "-$1,234.56" dollar, "($1,234.56)" dollar
// with parentheses and "-1234.56" ungrouped.
void append_money(std::string& out, std::int64_t cents, const ReplyShape* shape) {
  using Money = ReplyShape::Money;
  const Money form = shape != nullptr ? shape->money : Money::Grouped;
  const bool negative = cents < 0;
  // Adding 1 before negating avoids overflow for the smallest int64, whose positive value does not
  // fit.
  std::uint64_t v = negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1u : static_cast<std::uint64_t>(cents);
  std::uint64_t whole = v / 100;
  const unsigned frac = static_cast<unsigned>(v % 100);
  char digits_buf[24];
  int n = 0;
  // Digits are collected from the right. The body runs at least once, so 5 cents gives "0.05".
  do {
    digits_buf[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  const bool parens = negative && (form == Money::Grouped || form == Money::DollarParens);
  if (parens) out.push_back('(');
  else if (negative) out.push_back('-');
  if (form == Money::Dollar || form == Money::DollarParens) out.push_back('$');
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits_buf[i]);
    // i digits are still to come, so a comma belongs wherever that is a multiple of 3.
    if (i > 0 && i % 3 == 0 && form != Money::Ungrouped) out.push_back(',');
  }
  out.push_back('.');
  out.push_back(static_cast<char>('0' + frac / 10));
  out.push_back(static_cast<char>('0' + frac % 10));
  if (parens) out.push_back(')');
}

std::string money_text(std::int64_t cents, const ReplyShape* shape) {
  std::string out;
  append_money(out, cents, shape);
  return out;
}

std::string base64_encode(std::string_view data, bool url_safe) {
  static constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = url_safe ? kUrl : kStd;
  std::string out;
  // Rounds up to whole groups of three bytes, each giving four characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One byte left gives two characters and two left give three; only the standard alphabet is
  // padded. "A" becomes "QQ==", or "QQ" in the URL form.
  if (rest > 0) {
    unsigned v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (!url_safe) {
      if (rest == 1) out.push_back('=');
      out.push_back('=');
    }
  }
  return out;
}

// Takes both alphabets, even mixed, and padding is optional and not counted. Nothing but "=" may
// follow the first "=".
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') {
      padding = true;
      continue;
    } else {
      return std::nullopt;
    }
    if (padding) return std::nullopt;
    // Old bits run off the top of acc, which does no harm: only the newest ones are read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Six bits left over mean a lone last character, too little for a byte. Two characters leave 4
  // bits and three leave 2; those are dropped unchecked.
  if (bits >= 6) return std::nullopt;
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Ordinary characters wait to be copied as one run. Bytes from 0x80 up pass unchanged, so the
    // text should already be UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

// Writes four digits for the year, so it must lie within 0 to 9999; month and day must have at
// most two digits.
void append_iso_date(std::string& out, const Ymd& ymd) {
  char buf[10];
  int y = ymd.y;
  buf[3] = static_cast<char>('0' + y % 10);
  y /= 10;
  buf[2] = static_cast<char>('0' + y % 10);
  y /= 10;
  buf[1] = static_cast<char>('0' + y % 10);
  y /= 10;
  buf[0] = static_cast<char>('0' + y % 10);
  buf[4] = '-';
  buf[5] = static_cast<char>('0' + ymd.m / 10);
  buf[6] = static_cast<char>('0' + ymd.m % 10);
  buf[7] = '-';
  buf[8] = static_cast<char>('0' + ymd.d / 10);
  buf[9] = static_cast<char>('0' + ymd.d % 10);
  out.append(buf, 10);
}

JsonRow::JsonRow(std::string& out, const std::vector<std::string>* only) : JsonRow(out, nullptr, only) {}

JsonRow::JsonRow(std::string& out, const ReplyShape* shape, const std::vector<std::string>* only)
    : out_(out), only_(only), shape_(shape) {
  // An empty list means no filter, not an empty object. The row keeps the pointer and the output
  // reference, so both must outlive it.
  if (only_ != nullptr && only_->empty()) only_ = nullptr;
  out_.push_back('{');
}

// Writes the comma, key and colon. After true the caller must append exactly one value; after
// false, nothing, or the JSON breaks. A filtered key leaves first_ alone, so no stray comma
// appears.
bool JsonRow::begin(std::string_view key) {
  if (only_ != nullptr && std::find(only_->begin(), only_->end(), key) == only_->end()) return false;
  if (!first_) out_.push_back(',');
  first_ = false;
  append_json_string(out_, key);
  out_.push_back(':');
  return true;
}

JsonRow& JsonRow::str(std::string_view key, std::string_view value) {
  if (begin(key)) append_json_string(out_, value);
  return *this;
}

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Members that hold IDs rather than counts.
bool is_id_key(std::string_view key) {
  // The underscore matters: "grid" is not taken for an ID.
  return key == "id" || ends_with(key, "_id") || ends_with(key, "_ids") || ends_with(key, "_i_ds");
}

}  // namespace

JsonRow& JsonRow::num(std::string_view key, std::int64_t value) {
  if (!begin(key)) return *this;
  using Numbers = ReplyShape::Numbers;
  const Numbers form = shape_ != nullptr ? shape_->numbers : Numbers::Json;
  if (form == Numbers::Json) {
    out_ += std::to_string(value);
    return *this;
  }
  out_.push_back('"');
  out_ += std::to_string(value);
  // With this form a count of 12 becomes "12.0", while an ID stays "12".
  if (form == Numbers::DecimalCounts && !is_id_key(key)) out_ += ".0";
  out_.push_back('"');
  return *this;
}

JsonRow& JsonRow::real(std::string_view key, double value, int decimals) {
  if (begin(key)) {
    // JSON has no infinity or NaN, so these become null.
    if (!std::isfinite(value)) {
      out_ += "null";
    } else {
      out_ += fixed_text(value, decimals);
    }
  }
  return *this;
}

JsonRow& JsonRow::money(std::string_view key, std::int64_t cents) {
  if (begin(key)) {
    // Quoted because grouping commas, dollar signs and parentheses are not valid in a JSON number.
    out_.push_back('"');
    append_money(out_, cents, shape_);
    out_.push_back('"');
  }
  return *this;
}

JsonRow& JsonRow::date(std::string_view key, const Ymd& ymd) {
  using Dates = ReplyShape::Dates;
  const Dates form = shape_ != nullptr ? shape_->dates : Dates::Iso;
  // The form is tested before begin(), which would already have written the key.
  if (form == Dates::Omitted || !begin(key)) return *this;
  out_.push_back('"');
  if (form == Dates::MonthName) {
    static constexpr std::array<const char*, 12> kAbbr = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[24];
    // The month must be 1 to 12; the day is not padded, as in "Mar 9, 2024".
    const int n = std::snprintf(buf, sizeof buf, "%s %d, %d", kAbbr[static_cast<std::size_t>(ymd.m - 1) % 12],
                                ymd.d, ymd.y);
    out_.append(buf, static_cast<std::size_t>(n));
  } else {
    append_iso_date(out_, ymd);
  }
  out_.push_back('"');
  return *this;
}

JsonRow& JsonRow::null(std::string_view key) {
  if (begin(key)) out_ += "null";
  return *this;
}

JsonRow& JsonRow::boolean(std::string_view key, bool value) {
  if (begin(key)) out_ += value ? "true" : "false";
  return *this;
}

JsonRow& JsonRow::raw(std::string_view key, std::string_view json) {
  // Appended unescaped, so the text must be one complete JSON value.
  if (begin(key)) out_ += json;
  return *this;
}

JsonRow& JsonRow::str_or_null(std::string_view key, std::string_view value) {
  return value.empty() ? null(key) : str(key, value);
}

void JsonRow::finish() {
  // The flag keeps a repeated call from writing a second brace. No member may be added afterwards,
  // as it would land behind the brace.
  if (!done_) out_.push_back('}');
  done_ = true;
}

}  // namespace corvane::sim::detail
