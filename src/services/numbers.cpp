#include "services/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "services/text.hpp"

namespace corvane {

namespace {

std::optional<std::string> non_finite_text(double value) {
  if (std::isnan(value)) return std::string("nan");
  if (std::isinf(value)) return std::string(value > 0 ? "inf" : "-inf");
  return std::nullopt;
}

// Roughly the power of ten of a well-formed decimal text: positive for
// values far above 1, negative for values far below (only its sign is used,
// for texts that a double cannot hold).
long long decimal_magnitude(std::string_view s) {
  const auto e = s.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > 1000000000) break;
    }
    if (minus) exponent = -exponent;
    s = s.substr(0, e);
  }
  const auto point = s.find('.');
  std::string_view whole = s.substr(0, point);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (!whole.empty()) return static_cast<long long>(whole.size()) + exponent;
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  long long zeros = 0;
  while (zeros < static_cast<long long>(fraction.size()) && fraction[static_cast<std::size_t>(zeros)] == '0') ++zeros;
  return exponent - zeros;
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  if (auto special = non_finite_text(value)) return *special;
  if (decimals < 0) decimals = 0;
  // 309 integer digits, the point and up to the requested decimals.
  std::string buf(static_cast<std::size_t>(320 + decimals), '\0');
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "nan";  // cannot happen with this buffer
  buf.resize(static_cast<std::size_t>(ptr - buf.data()));
  return buf;
}

std::string format_general(double value, int precision) {
  if (auto special = non_finite_text(value)) return *special;
  if (precision <= 0) precision = 1;
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision > 17 ? 17 : precision);
  if (ec != std::errc()) return "nan";
  return std::string(buf, ptr);
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = trim_view(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes neither a sign nor anything but digits, ".", "e" here;
  // it would read "inf"/"nan" and we do not want those.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    v = decimal_magnitude(s) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace corvane
