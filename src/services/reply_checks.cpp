#include "services/reply_checks.hpp"

#include <cstdint>
#include <cstring>

#include "services/errors.hpp"

namespace corvane {

void check_reply_nesting(std::string_view text, std::string_view what) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > MAX_REPLY_NESTING)
          throw DecodeError("The " + std::string(what) + " reply is not readable: its values are nested more than " +
                            std::to_string(MAX_REPLY_NESTING) + " levels deep.");
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
}

namespace {

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not
// one (the ranges of the Unicode standard's table of well-formed sequences).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
  const unsigned char b0 = s[0];
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

bool repair_utf8(std::string& text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Fast path: replies are almost always plain ASCII or well-formed.
  std::size_t i = 0;
  while (i < n) {
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence(data + i, n - i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return false;

  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(n + 16);
  out.append(text, 0, i);
  while (i < n) {
    const std::size_t len = utf8_sequence(data + i, n - i);
    if (len == 0) {
      out.append(kReplacement, 3);
      ++i;
      // The continuation bytes of the broken sequence go with it.
      while (i < n && (data[i] & 0xC0) == 0x80) ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  text = std::move(out);
  return true;
}

}  // namespace corvane
