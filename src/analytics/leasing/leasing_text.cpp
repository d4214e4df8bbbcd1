/*
 * Produces the date and number texts for the leasing tables, titles and hover read-outs. Dates go
 * through format_timestamp, which _format_date_range applies to the earliest and latest of a list.
 * Numbers are built from std::to_chars or format_fixed, and values that have no sensible text,
 * such as NaN, become empty strings.
 */
#include "analytics/leasing/leasing_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "config/tunables.hpp"
#include "services/numbers.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

// The sign is written before the padding and does not count toward the width: 7 at width 2 gives
// "07", -5 at width 4 gives "-0005".
void append_padded(std::string& out, long long value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  std::string digits(buf, ec == std::errc() ? end : buf);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

}  // namespace

std::string format_timestamp(Timestamp t, std::string_view format) {
  const auto ymd = t.date();
  const int sod = t.seconds_of_day();
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone '%' at the end has no specifier to read and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    switch (format[++i]) {
      case 'Y': append_padded(out, static_cast<int>(ymd.year()), 4); break;
      case 'm': append_padded(out, static_cast<unsigned>(ymd.month()), 2); break;
      case 'd': append_padded(out, static_cast<unsigned>(ymd.day()), 2); break;
      // Adding 11 modulo 12 maps January to 0 and December to 11, and keeps the index inside the
      // table for other values too.
      case 'b': out += kMonthAbbrev[(static_cast<unsigned>(ymd.month()) + 11) % 12]; break;
      case 'H': append_padded(out, sod / 3600, 2); break;
      case 'M': append_padded(out, sod / 60 % 60, 2); break;
      case 'S': append_padded(out, sod % 60, 2); break;
      case '%': out += '%'; break;
      default:
        // An unknown specifier is kept with its '%', so it stays visible in the result.
        out += '%';
        out += format[i];
    }
  }
  return out;
}

std::string _format_date_range(const std::vector<std::optional<Timestamp>>& dates, std::string_view format,
                               const std::optional<std::string>& empty_label) {
  std::optional<Timestamp> lo, hi;
  for (const auto& d : dates) {
    if (!d) continue;
    if (!lo || *d < *lo) lo = d;
    if (!hi || *d > *hi) hi = d;
  }
  // lo and hi are set by the same first present date, so testing lo covers both.
  if (!lo) {
    if (empty_label) return *empty_label;
    return std::to_string(static_cast<int>(tunables().clock.today().year()));
  }
  std::string a = format_timestamp(*lo, format);
  std::string b = format_timestamp(*hi, format);
  // The texts are compared, not the times: two moments on one day collapse to a single label under
  // a format without hours.
  return a == b ? a : a + " to " + b;
}

std::string _format_date_range(const std::vector<Cell>& values, std::string_view format,
                               const std::optional<std::string>& empty_label) {
  std::vector<std::optional<Timestamp>> dates;
  dates.reserve(values.size());
  // Unreadable cells become empty entries, which the overload above skips.
  for (const Cell& v : values) dates.push_back(coerce_timestamp(v));
  return _format_date_range(dates, format, empty_label);
}

std::string real_text(double value) {
  if (std::isnan(value)) return "";
  // Infinity is handled before to_chars because its text has neither '.' nor 'e' and would gain a
  // ".0" below.
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, ec == std::errc() ? end : buf);
  // to_chars writes the shortest text that reads back as the same value, so 12.0 comes out as "12"
  // and needs the ".0". A text with an exponent, such as "1e+30", is left alone.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string fixed_text(double value, int decimals) {
  if (std::isnan(value) || std::isinf(value)) return "";
  return format_fixed(value, decimals);
}

std::string grouped_whole_text(double value) {
  std::string digits = fixed_text(value, 0);
  if (digits.empty()) return digits;
  std::string sign;
  // The sign is set aside so that only digits are counted; otherwise "-123" would become "-,123".
  if (digits.front() == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in where the number of digits left is a multiple of three: "1234567" gets one
    // before the 2 and one before the 5.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out;
}

}  // namespace corvane
