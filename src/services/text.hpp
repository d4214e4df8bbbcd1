#pragma once
// Small text helpers shared by every layer (ASCII case rules, trimming,
// UTF-8 aware cutting). No Qt.
#include <string>
#include <string_view>

namespace corvane {

// ASCII white space: blank, tab, CR, LF, FF, VT.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case hexadecimal digits of bytes, two per byte.
std::string hex_lower(const unsigned char* data, std::size_t size);

std::string ascii_lower(std::string_view text);
// Trims ASCII white space (blank, tab, CR, LF, FF, VT) at both ends.
std::string_view trim_view(std::string_view text);
std::string trim_copy(std::string_view text);
// Trims, lower-cases and collapses every run of white space into one blank.
std::string normalise_space_lower(std::string_view text);
// The first max_chars characters (code points) of a UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace corvane
