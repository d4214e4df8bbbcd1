/*
 * Guards reply text on its way to the JSON library and tidies text for display. A parse request
 * first passes the size, UTF-8 and nesting checks, and only text that clears all three is parsed.
 * Those checks read the text in place, without copying or changing it. The UTF-8 test and the
 * UTF-8 repair share one sequence decoder, so they agree on what is well formed.
 */
#include "services/reply_checks.hpp"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "config/tunables.hpp"
#include "services/errors.hpp"

namespace corvane {

// Counts brackets outside strings in one pass without recursion, so deep input costs no stack. It
// does not match bracket kinds; that is left to the parser. Example: [{"a":"]"}] gives 2, because
// the quoted bracket is skipped.
std::size_t reply_nesting_depth(std::string_view text, std::size_t stop_above) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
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
        if (++depth > deepest) {
          deepest = depth;
          // An early return yields stop_above + 1, not the true depth, which is enough for a
          // caller that compares with >.
          if (deepest > stop_above) return deepest;
        }
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned depth to a huge value.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

void check_reply_text(std::string_view text, std::string_view what, std::size_t max_depth) {
  auto refuse = [&](ReplyProblem problem, const std::string& why) {
    std::string name(what);
    throw UnreadableReplyError(problem, "The " + name + " is not readable: " + why + ".");
  };
  const std::uint64_t limit = tunables().max_reply_bytes;
  // The size test comes first because it costs nothing, while the next two walk the text. A text
  // of exactly the limit passes.
  if (text.size() > limit)
    refuse(ReplyProblem::TooLarge, "it is larger than the " + byte_size_text(limit) + " limit");
  if (!is_utf8(text)) refuse(ReplyProblem::NotUtf8, "it is not UTF-8 text");
  if (reply_nesting_depth(text, max_depth) > max_depth)
    refuse(ReplyProblem::TooDeep, "its values are nested more than " + std::to_string(max_depth) + " levels deep");
}

namespace {

template <class J>
J parse_checked(std::string_view text, std::string_view what, std::size_t max_depth) {
  check_reply_text(text, what, max_depth);
  // With exceptions off, malformed text comes back as a discarded value, which becomes a
  // DecodeError below.
  J doc = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) throw DecodeError("The " + std::string(what) + " is not valid JSON.");
  return doc;
}

}  // namespace

nlohmann::json parse_reply(std::string_view text, std::string_view what, std::size_t max_depth) {
  return parse_checked<nlohmann::json>(text, what, max_depth);
}

nlohmann::ordered_json parse_reply_ordered(std::string_view text, std::string_view what, std::size_t max_depth) {
  return parse_checked<nlohmann::ordered_json>(text, what, max_depth);
}

namespace {

// Length of the well-formed UTF-8 sequence at s[0..n), or 0 when it is not
// one (the ranges of the Unicode standard's table of well-formed sequences).
std::size_t utf8_sequence(const unsigned char* s, std::size_t n) {
  const unsigned char b0 = s[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // fails without reading past it.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  // A second byte below 0xA0 would be an overlong form of a code point that fits in two bytes.
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // The cap of 0x8F keeps the result at or below U+10FFFF.
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Length of the well-formed UTF-8 that `text` begins with.
std::size_t utf8_prefix_length(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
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
  return i;
}

}  // namespace

bool is_utf8(std::string_view text) { return utf8_prefix_length(text) == text.size(); }

// Returns true only when the text was changed. Example: bytes 61 E2 82 62 become "a", one U+FFFD,
// "b".
bool repair_utf8(std::string& text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Fast path: replies are almost always plain ASCII or well-formed.
  std::size_t i = utf8_prefix_length(text);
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
  // The loop reads through a pointer into text, so text may be replaced only once the loop is
  // done.
  text = std::move(out);
  return true;
}

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  std::uint64_t unit = 1024;
  std::size_t u = 0;
  // Stops at the last unit, so larger sizes stay in TB.
  while (u + 1 < std::size(kUnits) && bytes >= unit * 1024) {
    unit *= 1024;
    ++u;
  }
  // Tenths of the unit, rounded; whole units from ten up.
  const std::uint64_t tenths = bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
  // Example: 1536 bytes give 10 + 5 = 15 tenths, "1.5 kB"; 10240 give 100 tenths, "10 kB".
  if (tenths >= 100) return std::to_string((tenths + 5) / 10) + " " + kUnits[u];
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) out += "." + std::to_string(tenths % 10);
  return out + " " + kUnits[u];
}

}  // namespace corvane
