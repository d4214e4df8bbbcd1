#pragma once
// The one way text from outside (an AppFolio or service-backend reply, the
// keychain's stored item) becomes JSON: its size, its UTF-8 and its nesting
// are checked before the JSON library sees it, so no reader can exhaust the
// stack or the memory on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// Deepest nesting of arrays and objects a reply may have. Report rows are
// two levels deep and their nested cells a few more; nothing real comes near.
// Within it, walking a parsed value recursively (copying, writing it out) is
// safe.
inline constexpr std::size_t MAX_REPLY_NESTING = 512;

// The deepest nesting of arrays and objects in `text`, stopping as soon as it
// passes `stop_above`. Scans without recursion and skips string contents, so
// it is safe on any input; it does not otherwise validate the JSON.
std::size_t reply_nesting_depth(std::string_view text, std::size_t stop_above = SIZE_MAX);

// Throws UnreadableReplyError when `text` is larger than the reply limit
// (Tunables::max_reply_bytes), is not UTF-8, or nests arrays or objects
// deeper than `max_depth`. `what` names the text for the message, as in
// "FAQ reply": "The FAQ reply is not readable: it is not UTF-8 text."
void check_reply_text(std::string_view text, std::string_view what, std::size_t max_depth = MAX_REPLY_NESTING);

// check_reply_text, then the JSON parse. Throws UnreadableReplyError, or
// DecodeError ("The FAQ reply is not valid JSON.") for text that is not JSON.
nlohmann::json parse_reply(std::string_view text, std::string_view what, std::size_t max_depth = MAX_REPLY_NESTING);
nlohmann::ordered_json parse_reply_ordered(std::string_view text, std::string_view what,
                                           std::size_t max_depth = MAX_REPLY_NESTING);

// Replaces every byte sequence that is not well-formed UTF-8 (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF,
// cut-off sequences) with U+FFFD. Returns true when anything was replaced.
bool repair_utf8(std::string& text);

// True when `text` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

// A byte count in words: "900 bytes", "64 kB", "1.5 MB", "512 MB", "1.2 GB"
// (1 kB = 1024 bytes; one decimal below ten, none from ten up).
std::string byte_size_text(std::uint64_t bytes);

}  // namespace corvane
