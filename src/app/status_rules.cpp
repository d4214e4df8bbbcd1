// Status-line rules: which messages stay out of the status line, and the
// loading percentage text.
#include <algorithm>
#include <array>
#include <cstdio>

#include "app/status_line.hpp"
#include "services/numbers.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// ASCII only: bytes of accented or other UTF-8 letters count as separators.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when exactly one side of pos is a word character; both ends of the text count as non-word.
// In "english" neither side of "gl" is a boundary, so it is not taken for the word.
bool boundary_at(std::string_view s, std::size_t pos) {
  const bool before = pos > 0 && is_word_char(s[pos - 1]);
  const bool after = pos < s.size() && is_word_char(s[pos]);
  return before != after;
}

// Whole-word match of `word`, optionally followed by one `optional_suffix`.
bool has_word(std::string_view s, std::string_view word, char optional_suffix = '\0') {
  for (std::size_t pos = s.find(word); pos != std::string_view::npos;
       pos = s.find(word, pos + 1)) {
    if (!boundary_at(s, pos)) continue;
    const std::size_t end = pos + word.size();
    // Accepts the suffix only if the word ends right after it: "gls" matches, "glsx" does not.
    if (optional_suffix != '\0' && end < s.size() && s[end] == optional_suffix &&
        boundary_at(s, end + 1)) {
      return true;
    }
    if (boundary_at(s, end)) return true;
  }
  return false;
}

// Written in lower case because they are compared with the normalised text.
constexpr std::array<std::string_view, 17> kLedgerPhrases = {
    "per door mgmt",  "per-door mgmt",       "perdoor mgmt",   "per door 5-year",
    "per-door 5-year", "per-door noi",       "per door noi",   "perdoor noi",
    "property management", "management noi", "gl selections",  "gl data",
    "gl accounts",    "gl code",             "general ledger", "income register",
    "expense register"};

// Searched for anywhere in the text, so "fail" also covers "failure" and "connect" covers
// "disconnected".
constexpr std::array<std::string_view, 12> kCriticalWords = {
    "error", "fail",    "failed",    "queue",      "queued", "connect",
    "reconnect", "connection", "cancel", "cancelled", "retry", "waiting"};

}  // namespace

bool StatusLine::_should_suppress_status(std::string_view message) {
  const std::string text = normalise_space_lower(message);
  if (text.empty()) return false;
  bool ledger = has_word(text, "gl", 's') || has_word(text, "noi") || has_word(text, "ledger");
  if (!ledger) {
    ledger = std::any_of(kLedgerPhrases.begin(), kLedgerPhrases.end(),
                         [&](std::string_view p) { return contains(text, p); });
  }
  if (!ledger) return false;
  if (contains(text, "%")) return false;
  return std::none_of(kCriticalWords.begin(), kCriticalWords.end(),
                      [&](std::string_view w) { return contains(text, w); });
}

std::string StatusLine::_format_loading_percent(double percent) {
  if (!(percent >= 0.0)) percent = 0.0;  // also NaN
  percent = std::min(percent, 99.9);
  std::string text = format_fixed(percent, 1);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return "Loading: " + text + "%";
}

}  // namespace corvane
