#pragma once
// Checks a reply body passes before anything parses it: nesting that would
// exhaust the stack, and bytes that are not UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Deepest nesting of arrays and objects a reply may have. Report rows are
// two levels deep and their nested cells a few more; nothing real comes near.
inline constexpr std::size_t MAX_REPLY_NESTING = 512;

// Throws DecodeError when `text` nests arrays or objects deeper than
// MAX_REPLY_NESTING. Scans without recursion and skips string contents, so
// it is safe on any input; it does not otherwise validate the JSON.
void check_reply_nesting(std::string_view text, std::string_view what);

// Replaces every byte sequence that is not well-formed UTF-8 (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF,
// cut-off sequences) with U+FFFD. Returns true when anything was replaced.
bool repair_utf8(std::string& text);

}  // namespace corvane
