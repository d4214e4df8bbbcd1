/*
 * Byte-level text helpers that change only ASCII letters and blanks, so the bytes of multi-byte
 * UTF-8 characters pass through unaltered.
 */
#include "services/text.hpp"

#include <algorithm>

namespace corvane {

std::string hex_lower(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first, then the low half: byte 0xAF gives "af".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_view(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  // The result points into the caller's text and is valid only as long as that text; trim_copy
  // gives an owned string.
  return text.substr(b, e - b);
}

std::string trim_copy(std::string_view text) { return std::string(trim_view(text)); }

std::string normalise_space_lower(std::string_view text) {
  const std::string lowered = ascii_lower(trim_copy(text));
  std::string out;
  out.reserve(lowered.size());
  bool in_space = false;
  for (char c : lowered) {
    if (is_ascii_space(c)) {
      in_space = true;
      continue;
    }
    // A run of blanks is written only once a further character follows, so "A \t b" becomes "a b".
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (chars == max_chars) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // The lead byte gives the character's length; a stray continuation byte (0x80 to 0xBF) counts
    // as one character.
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    // A character cut short at the end of the text must not push the index past it.
    i = std::min(text.size(), i + len);
    ++chars;
  }
  return std::string(text.substr(0, i));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace corvane
