/*
 * Turns raw cell and text values into amounts, timestamps, account groups and display labels.
 * Amount text goes first to a quick digit scanner and then, if that declines, to a slower rule
 * that strips currency marks. Date text is walked by one cursor that the date, time and zone
 * parsers hand along by reference, each going on where the last one stopped. The inner parsers
 * report failure as false, NaN or an empty optional, and the public functions choose among them by
 * cell kind. Nothing is kept between calls; the clock is read when Sundays are listed.
 */
#include "services/value_helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "config/tunables.hpp"
#include "services/text.hpp"

namespace corvane {

using namespace std::chrono;

namespace {

// ---------------------------------------------------------------- text bits

constexpr bool is_blank(char c) { return is_ascii_space(c); }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) { return trim_view(s); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view s) {
  // Continuation bytes in UTF-8 have the form 10xxxxxx, so counting the other bytes counts
  // characters: the three bytes of an en dash count once.
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `count` characters (code points) of UTF-8 text.
std::string_view char_prefix(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of the character after the last one wanted, so a
      // multi-byte character is not split. A text with no more than `count` characters runs
      // through the loop and comes back whole.
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Blank-separated words.
std::vector<std::string_view> split_words(std::string_view s) {
  // The words are views into `s`, so the text behind it must outlive the result.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    // Trailing blanks leave `start` at the end of the text; this test keeps an empty word out.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// ---------------------------------------------------------------- amounts

constexpr std::array<double, 20> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                           1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// Reads plain decimals and everyday money text ("1,234.56", "(12.50)",
// "-$1,234", "$ 5") without allocating. It accepts exactly the texts that
// the general rule below reads without an exponent and whose digits fit a
// double exactly; anything else answers false and takes the general path.
// `s` is trimmed.
bool fast_amount(std::string_view s, double& out) {
  bool paren = false;
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    paren = true;
    s = s.substr(1, s.size() - 2);
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  int frac = -1;  // digits after the point; -1 before a point
  bool sign_seen = false, negative = false;
  for (char c : s) {
    if (is_digit(c)) {
      // Nineteen digits, leading zeros included, stay below 2^64, so the mantissa cannot overflow.
      // The limit also keeps `frac` at 19 or less, the last index of kPow10.
      if (digits == 19) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (frac >= 0) ++frac;
    } else if (c == '$' || c == ',' || c == ' ') {
      continue;
    } else if (c == '.') {
      if (frac >= 0) return false;
      frac = 0;
    } else if (c == '-' || c == '+') {
      // A sign must come before the first digit and the point, but a currency mark may come before
      // the sign: "$-5" reads as -5, while "5-" is left to the general rule.
      if (sign_seen || digits > 0 || frac >= 0) return false;
      sign_seen = true;
      negative = c == '-';
    } else {
      return false;
    }
  }
  // Whole numbers up to 2^53 and the powers of ten in the table are exact as doubles, so the one
  // division below is the only rounding: "1,234.56" becomes 123456 / 100. Larger mantissas would
  // be rounded twice.
  if (digits == 0 || mantissa > (std::uint64_t{1} << 53)) return false;
  double v = static_cast<double>(mantissa);
  if (frac > 0) v /= kPow10[static_cast<std::size_t>(frac)];
  if (negative) v = -v;
  // The minus sign and the parentheses each flip the value, so "(-5)" gives 5, as the general rule
  // does too.
  if (paren) v = -v;
  out = v;
  return true;
}

// Tries the scanner, then a direct number reading, then the stripped text. The direct reading
// comes before the stripping so that a plain number in exponent form needs no copy.
double parse_amount_text(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return kNaN;
  double v;
  if (fast_amount(s, v)) return v;
  // Reads directly as a number ("1e3", "inf", ...).
  v = parse_number_text(s);
  if (!std::isnan(v)) return v;
  // General rule: parentheses mean negative; "$", "," and spaces go.
  bool paren = s.size() >= 2 && s.front() == '(' && s.back() == ')';
  if (paren) s = s.substr(1, s.size() - 2);
  // Stripping can only shorten the text, so a buffer as long as `s` is enough. Up to 128 bytes
  // stay on the stack.
  char small[128];
  std::string large;
  char* buf = small;
  if (s.size() > sizeof small) {
    large.resize(s.size());
    buf = large.data();
  }
  std::size_t len = 0;
  for (char c : s)
    if (c != '$' && c != ',' && c != ' ') buf[len++] = c;
  v = parse_number_text(std::string_view(buf, len));
  if (std::isnan(v)) return kNaN;
  return paren ? -v : v;
}

// ---------------------------------------------------------------- dates

// A small cursor over date text.
struct Scan {
  // A view, not a copy: the scanned text must outlive the cursor.
  std::string_view s;
  std::size_t p = 0;

  bool done() const { return p >= s.size(); }
  // The end of the text reads as '\0', which lets callers compare the next character without a
  // bounds check.
  char peek() const { return p < s.size() ? s[p] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p;
    return true;
  }
  void skip_blanks() {
    while (p < s.size() && is_blank(s[p])) ++p;
  }
  // Between min and max digits; absent when fewer than min.
  std::optional<int> number(int min, int max) {
    // Digits stay consumed even when there are too few of them, so a caller that gets no value
    // must give up or put `p` back itself. The callers ask for at most four digits, which keeps
    // `v` far from overflow.
    int v = 0, count = 0;
    while (count < max && p < s.size() && is_digit(s[p])) {
      v = v * 10 + (s[p] - '0');
      ++p;
      ++count;
    }
    if (count < min) return std::nullopt;
    return v;
  }
  // Measures the whole run of digits without moving the cursor, which is how a four-digit year is
  // told from a run of eight.
  std::size_t digits_ahead() const {
    std::size_t k = p;
    while (k < s.size() && is_digit(s[k])) ++k;
    return k - p;
  }
};

// The defaults mean midnight with no offset, which is what a date without a time gets.
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
  int offset_seconds = 0;  // local = UTC + offset
};

// Optional zone after a time or date: "Z", "+HH:MM", "+HHMM", "+HH", "UTC", "GMT".
bool parse_zone(Scan& sc, TimeOfDay& t) {
  // A zone is the last thing a date text may hold, so each branch succeeds only at the end of the
  // text; "Z" followed by more is refused.
  sc.skip_blanks();
  if (sc.done()) return true;
  char c = sc.peek();
  if (c == 'Z' || c == 'z') {
    ++sc.p;
    return sc.done();
  }
  std::string_view rest = sc.s.substr(sc.p);
  if (iequals(rest, "UTC") || iequals(rest, "GMT")) return true;
  if (c != '+' && c != '-') return false;
  ++sc.p;
  auto hh = sc.number(2, 2);
  if (!hh || *hh > 23) return false;
  int mm = 0;
  // After the two hour digits come a colon and minutes, minutes alone, or nothing. In the first
  // two forms exactly two minute digits must follow, so "+05:3" and "+053" both fail.
  if (sc.eat(':')) {
    auto m = sc.number(2, 2);
    if (!m) return false;
    mm = *m;
  } else if (!sc.done()) {
    auto m = sc.number(2, 2);
    if (!m) return false;
    mm = *m;
  }
  if (mm > 59 || !sc.done()) return false;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
  t.offset_seconds = (c == '-' ? -1 : 1) * (*hh * 3600 + mm * 60);
  return true;
}

// "HH[:MM[:SS[.fff]]]" with an optional AM/PM (12-hour clock) and zone.
bool parse_time(Scan& sc, TimeOfDay& t, bool allow_ampm) {
  auto hh = sc.number(1, 2);
  if (!hh) return false;
  t.hour = *hh;
  if (sc.eat(':')) {
    auto mm = sc.number(2, 2);
    if (!mm) return false;
    t.minute = *mm;
    if (sc.eat(':')) {
      auto ss = sc.number(2, 2);
      if (!ss) return false;
      t.second = *ss;
      if (sc.peek() == '.' || sc.peek() == ',') {
        ++sc.p;
        // A point or comma after the seconds needs at least one digit behind it, so "10:15:30." is
        // refused.
        if (sc.digits_ahead() == 0) return false;
        sc.p += sc.digits_ahead();  // fractions of a second are dropped
      }
    }
  }
  if (t.minute > 59 || t.second > 59) return false;
  if (allow_ampm) {
    // The position is kept because the blanks are skipped before it is known whether AM or PM
    // follows. Without a marker the cursor goes back to just after the time and the zone parser
    // starts there.
    std::size_t save = sc.p;
    sc.skip_blanks();
    std::string_view rest = sc.s.substr(sc.p);
    if (rest.size() >= 2 && (lower(rest[0]) == 'a' || lower(rest[0]) == 'p') && lower(rest[1]) == 'm' &&
        (rest.size() == 2 || is_blank(rest[2]))) {
      if (t.hour < 1 || t.hour > 12) return false;
      bool pm = lower(rest[0]) == 'p';
      // The remainder turns 12 into 0 before the afternoon adds 12, so 12 AM is hour 0, 12 PM is
      // 12 and 3 PM is 15.
      t.hour = t.hour % 12 + (pm ? 12 : 0);
      sc.p += 2;
    } else {
      sc.p = save;
    }
  }
  // The 24-hour limit is tested after the AM/PM step, which has already held its own hours to 1 to
  // 12.
  if (t.hour > 23) return false;
  return parse_zone(sc, t);
}

std::optional<Timestamp> make_timestamp(int y, int m, int d, const TimeOfDay& t) {
  // The range test comes first so that the casts to unsigned below get small positive numbers. It
  // passes 30 February, which ymd.ok() then refuses.
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  Timestamp ts = Timestamp::from_date(ymd);
  // Subtracting the offset turns local time into UTC and may move the value to a neighbouring day:
  // 00:30 at +01:00 is 23:30 of the day before.
  ts.seconds += t.hour * 3600 + t.minute * 60 + t.second - t.offset_seconds;
  return ts;
}

// After a date: nothing, a zone, or "T"/blank followed by a time.
bool parse_after_date(Scan& sc, TimeOfDay& t, bool allow_ampm) {
  if (sc.done()) return true;
  // A "T" must be followed by a time, whereas after a blank the next character decides: a digit
  // starts a time, anything else has to be a zone.
  if (sc.peek() == 'T' || sc.peek() == 't') {
    ++sc.p;
    return parse_time(sc, t, allow_ampm);
  }
  if (is_blank(sc.peek())) {
    sc.skip_blanks();
    if (is_digit(sc.peek())) return parse_time(sc, t, allow_ampm);
  }
  return parse_zone(sc, t);
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  Scan sc{trim(text)};
  if (sc.s.empty()) return std::nullopt;
  TimeOfDay t;
  // The length of the leading run of digits picks the form: eight for a compact date, four for
  // year first, one or two for month first. Other lengths are not dates.
  std::size_t lead = sc.digits_ahead();
  if (lead == 8 && sc.s.size() == 8) {  // YYYYMMDD
    // The three declarations are evaluated from left to right, so the cursor yields year, month
    // and day in that order. Each read has a value because eight digits were counted beforehand.
    int y = *sc.number(4, 4), m = *sc.number(2, 2), d = *sc.number(2, 2);
    return make_timestamp(y, m, d, t);
  }
  if (lead == 4) {  // YYYY-MM[-DD][time] or YYYY/MM/DD[time]
    int y = *sc.number(4, 4);
    char sep = sc.peek();
    if (sep != '-' && sep != '/') return std::nullopt;
    ++sc.p;
    auto m = sc.number(1, 2);
    if (!m) return std::nullopt;
    // A year and month alone stand for the first of the month, and only with a dash: "2024-03" is
    // 1 March, while "2024/03" fails at the next separator.
    if (sc.done() && sep == '-') return make_timestamp(y, *m, 1, t);
    // The second separator must repeat the first, so "2024-03/05" is refused.
    if (!sc.eat(sep)) return std::nullopt;
    auto d = sc.number(1, 2);
    if (!d || !parse_after_date(sc, t, false)) return std::nullopt;
    return make_timestamp(y, *m, *d, t);
  }
  if (lead == 1 || lead == 2) {  // M/D/YYYY or M-D-YYYY, optional time
    int m = *sc.number(1, 2);
    char sep = sc.peek();
    if (sep != '/' && sep != '-') return std::nullopt;
    ++sc.p;
    auto d = sc.number(1, 2);
    // The year needs exactly four digits; "3/5/24" is refused rather than assigned to a century.
    if (!d || !sc.eat(sep) || sc.digits_ahead() != 4) return std::nullopt;
    int y = *sc.number(4, 4);
    if (!parse_after_date(sc, t, true)) return std::nullopt;
    return make_timestamp(y, m, *d, t);
  }
  return std::nullopt;
}

}  // namespace

// ================================================================ building blocks

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Adds the amount of every row of `c` to `acc`; unreadable or missing cells
// add nothing.
void add_amounts(const Column& c, std::vector<double>& acc) {
  // `acc` is indexed by row without a bounds check, so it must hold at least `n` entries before
  // the call.
  const std::size_t n = c.size();
  switch (c.type()) {
    case ColumnType::Number: {
      const auto& d = c.number_data();
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(d[i])) acc[i] += d[i];
      break;
    }
    case ColumnType::Text: {
      TextView text(c);
      for (std::size_t i = 0; i < n; ++i) {
        if (!text.present(i)) continue;
        double v = parse_amount_text(text[i]);
        if (!std::isnan(v)) acc[i] += v;
      }
      break;
    }
    // Other column types are read cell by cell: a boolean adds 1 or 0, and a date adds nothing
    // because it reads as NaN.
    default:
      for (std::size_t i = 0; i < n; ++i) {
        double v = _parse_amount(c.cell(i));
        if (!std::isnan(v)) acc[i] += v;
      }
      break;
  }
}

std::string iso_week_label(Timestamp ts) {
  sys_days day_point{ts.date()};
  unsigned iso = weekday{day_point}.iso_encoding();  // Monday 1 .. Sunday 7
  // An ISO week belongs to the year that holds its Thursday, so the year is taken from there and
  // not from the date itself. Monday 30 December 2024 has its Thursday on 2 January 2025 and is
  // labelled 2025-W01.
  sys_days thursday = day_point + days{4 - static_cast<int>(iso)};
  year_month_day ty{thursday};
  sys_days jan1{ty.year() / January / 1};
  int week = static_cast<int>((thursday - jan1).count() / 7) + 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-W%02d", static_cast<int>(ty.year()), week);
  return buf;
}

std::string two_digits(int v) {
  std::string digits = std::to_string(v);
  // A negative number gets no padding: -5 stays "-5".
  return v >= 0 && v < 10 ? std::string(1, '0').append(digits) : digits;
}

std::string month_label(Timestamp ts) {
  year_month_day d = ts.date();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
  return buf;
}

// ================================================================ dates

std::vector<year_month_day> week_ending_sundays_capped(int y) {
  std::vector<year_month_day> out;
  // Today is read once, so the year test and the cut-off use the same day.
  const year_month_day today = tunables().clock.today();
  const int this_year = static_cast<int>(today.year());
  if (y > this_year) return out;
  const sys_days first{year{y} / January / 1};
  const sys_days last = y == this_year ? sys_days{today} : sys_days{year{y} / December / 31};
  // First Sunday on or after 1 January.
  sys_days d = first + (Sunday - weekday{first});
  // Subtracting weekdays wraps to 0 to 6 days, so a Sunday on 1 January is kept. 2025 starts on a
  // Wednesday, which puts the first entry 4 days later, on 5 January. Early in the current year
  // the list may still be empty.
  for (; d <= last; d += days{7}) out.emplace_back(d);
  return out;
}

std::optional<Timestamp> coerce_timestamp(std::string_view text) { return parse_timestamp(text); }

// Numbers are not read as dates: the text "20240131" gives a timestamp, the number 20240131 gives
// none.
std::optional<Timestamp> coerce_timestamp(const Cell& value) {
  switch (value.kind()) {
    case CellKind::Text: return parse_timestamp(value.as_text());
    case CellKind::Date: return value.as_date();
    default: return std::nullopt;
  }
}

// ================================================================ numbers

Column _to_num_series(const Column& values) { return values.to_numeric(); }

Column _to_num_series(const std::vector<Cell>& values) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = to_number(values[i]);
  return Column::numbers(std::move(out));
}

double _parse_amount(std::string_view text) { return parse_amount_text(text); }

double _parse_amount(const Cell& value) {
  switch (value.kind()) {
    case CellKind::Number: return value.as_number();
    case CellKind::Bool: return value.as_bool() ? 1.0 : 0.0;
    case CellKind::Text: return parse_amount_text(value.as_text());
    default: return kNaN;
  }
}

std::string _fmt_currency(double value) {
  if (!std::isfinite(value)) return "";
  // nearbyint rounds halves to the even neighbour in the default mode.
  double whole = std::nearbyint(std::fabs(value));
  // The largest finite double has 309 digits before the point, so the buffer holds any value that
  // gets here.
  char digits[400];
  int len = std::snprintf(digits, sizeof digits, "%.0f", whole);
  if (len <= 0 || static_cast<std::size_t>(len) >= sizeof digits) return "";
  std::string out;
  out.reserve(static_cast<std::size_t>(len) + static_cast<std::size_t>(len) / 3 + 2);
  // The sign is taken from the value before rounding. Negative zero is not below zero and gets no
  // minus.
  if (value < 0) out.push_back('-');
  out.push_back('$');
  for (int i = 0; i < len; ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: with 1234567 that
    // is before the second and the fifth digit, giving 1,234,567.
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string _fmt_currency(const Cell& value) { return _fmt_currency(to_number(value)); }

bool _is_zeroish(double value) { return std::fabs(value) < 1e-9; }

bool _is_zeroish(const Cell& value) { return _is_zeroish(to_number(value)); }

// ================================================================ codes

bool account_matches(std::string_view code, const std::vector<std::string>& patterns) {
  if (code.empty()) return false;
  for (const auto& p : patterns) {
    std::string_view pat = p;
    if (!pat.empty() && pat.back() == '*') {
      // substr stops at the end of a short code, so "41" is compared whole with the "410" of
      // "410*" and does not match. A "*" elsewhere in a pattern is an ordinary character.
      if (code.substr(0, pat.size() - 1) == pat.substr(0, pat.size() - 1)) return true;
    } else if (code == pat) {
      return true;
    }
  }
  return false;
}

std::pair<std::string, std::string> gl_group_key_label(std::string_view code, std::string_view desc) {
  if (code.empty()) return {"Other", "Other"};
  std::size_t dash = code.find('-');
  // Without a dash, find gives npos and the whole code becomes the head.
  std::string_view head = trim(code.substr(0, dash));
  std::string_view tail = dash == std::string_view::npos ? std::string_view() : code.substr(dash + 1);
  // A head that is empty, "0" or "00" does not tell accounts apart, so the group then comes from
  // the digits behind the first dash. Letters there are dropped: "0-A1B2" leaves "12" and gives
  // the key "0-12x".
  if (!head.empty() && head != "0" && head != "00")
    return {std::string(head) + "_series", std::string(head) + " series"};
  std::string digits;
  for (char c : tail)
    if (is_digit(c)) digits.push_back(c);
  if (!digits.empty()) {
    std::string group;
    if (digits.size() >= 3)
      group = digits.substr(0, 3) + "xx";
    else if (digits.size() == 2)
      group = digits + "x";
    else
      group = digits;
    std::string key = std::string(head) + "-" + group;
    return {key, head.empty() ? group : key};
  }
  // A description of blanks only has no first word: treat it as no description.
  std::vector<std::string_view> words = split_words(desc);
  // The key is cut from the description as passed, leading blanks included, while the label is its
  // first word: "Repairs and maintenance" gives "Repairs " with its blank, and "Repairs".
  if (!words.empty()) return {std::string(char_prefix(desc, 8)), std::string(words.front())};
  return {"Other", "Other"};
}

// ================================================================ labels

std::string _property_address_only(std::optional<std::string_view> label) {
  if (!label) return "";
  std::string_view text = trim(*label);
  if (text.empty()) return "";

  // The last non-blank line when there are several.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final line is closed as well; the
  // size test comes first and keeps text[i] in range. The empty piece between CR and LF is
  // dropped.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      std::string_view line = trim(text.substr(start, i - start));
      if (!line.empty()) lines.push_back(line);
      start = i + 1;
    }
  }
  std::string_view candidate = lines.size() >= 2 ? lines.back() : text;

  // The order decides: the first separator that yields two non-empty parts wins, wherever it
  // stands in the text. "Elm Court - 12 Elm St | B" is split at " - " and gives "12 Elm St | B".
  static constexpr std::array<std::string_view, 11> kSeparators = {
      " \xE2\x80\x94 ",  // em dash
      " \xE2\x80\x93 ",  // en dash
      " - ", " | ", " @ ", "::", ": ",
      " \xE2\x80\xA2 ",  // bullet
      " \xC2\xB7 ",      // middle dot
      "\xE2\x80\xBA",    // single right-pointing angle quotation mark
      "\xC2\xBB",        // right-pointing double angle quotation mark
  };
  for (std::string_view sep : kSeparators) {
    if (candidate.find(sep) == std::string_view::npos) continue;
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
      std::size_t at = candidate.find(sep, from);
      std::string_view part = trim(candidate.substr(from, at == std::string_view::npos ? std::string_view::npos
                                                                                         : at - from));
      if (!part.empty()) parts.push_back(part);
      if (at == std::string_view::npos) break;
      from = at + sep.size();
    }
    // A separator with text on one side only does not count as a split, and the next one is tried.
    if (parts.size() >= 2) return std::string(parts.back());
  }

  // "Unit 4B 12 Elm St" -> "12 Elm St".
  static constexpr std::array<std::string_view, 5> kUnitWords = {"unit", "apt", "apartment", "suite", "bldg"};
  for (std::string_view word : kUnitWords) {
    if (candidate.size() <= word.size() || !iequals(candidate.substr(0, word.size()), word)) continue;
    Scan sc{candidate, word.size()};
    // The word must end here, so "United Plaza" is not taken for a unit.
    if (!is_blank(sc.peek())) continue;
    sc.skip_blanks();
    std::size_t token = sc.p;
    while (!sc.done() && !is_blank(sc.peek())) ++sc.p;
    // Something must follow the unit's number, otherwise nothing would be left: "Suite 200" alone
    // is kept whole.
    if (sc.p == token || !is_blank(sc.peek())) continue;
    sc.skip_blanks();
    std::string_view rest = trim(candidate.substr(sc.p));
    if (!rest.empty()) return std::string(rest);
  }
  return std::string(candidate);
}

std::string _address_two_line_wrap(std::optional<std::string_view> label) {
  if (!label) return "";
  std::string_view text = trim(*label);
  if (text.empty()) return "";
  std::vector<std::string_view> words = split_words(text);
  if (words.size() <= 1) return std::string(text);

  const double target = static_cast<double>(char_count(text)) / 2.0;
  std::size_t running = 0;
  std::size_t brk = 0;  // the break falls after words[brk]
  bool reached = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Adds one for the blank between words. "123 Main Street Apt 4" has 21 characters and a target
    // of 10.5; the running lengths 3, 8 and 15 place the break after "Street".
    running += char_count(words[i]) + (i > 0 ? 1 : 0);
    if (static_cast<double>(running) >= target) {
      brk = i;
      reached = true;
      break;
    }
  }
  // Long runs of blanks count towards the target but not towards the running length, so the target
  // may never be reached; the break then follows the first word.
  if (!reached) brk = 0;
  // Keeps a word for the second line when the last one is what reaches the target. At least two
  // words are present here, so the subtraction cannot wrap below zero.
  brk = std::min(brk, words.size() - 2);

  auto join = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) s.push_back(' ');
      s.append(words[i]);
    }
    return s;
  };
  std::string one = join(0, brk + 1);
  std::string two = join(brk + 1, words.size());
  std::string out;
  if (one.empty() || two.empty()) {
    // Cannot happen with two or more words; cut the text in the middle instead.
    std::size_t half = std::max<std::size_t>(1, char_count(text) / 2);
    std::string_view head = char_prefix(text, half);
    out = std::string(trim(head)) + "\n" + std::string(trim(text.substr(head.size())));
  } else {
    out = one + "\n" + two;
  }
  return std::string(trim(out));
}

}  // namespace corvane
