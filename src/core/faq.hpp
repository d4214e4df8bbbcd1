#pragma once
// The FAQ of the Contact page: loading the document from the service
// backend, reading its entries out of any nesting of objects and arrays, the
// search and the text the dialog shows. No widgets here.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

// Deepest nesting of objects and arrays a FAQ reply may have; a deeper one
// is refused as unreadable rather than walked.
inline constexpr int kFaqMaxNesting = 64;

struct FaqEntry {
  std::string section;   // may be empty
  std::string question;  // never empty
  std::string answer;    // never empty
  bool operator==(const FaqEntry&) const = default;
};

struct FaqDocument {
  std::vector<FaqEntry> entries;
  std::optional<std::string> last_updated;
};

// A FAQ reply that cannot be read; what() is for the user.
class FaqUnreadableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting depth of the JSON text's objects and arrays (strings skipped).
int json_nesting_depth(std::string_view text);

// Parses a reply body; throws FaqUnreadableError for text that is not JSON
// or is nested deeper than kFaqMaxNesting.
nlohmann::json parse_faq_reply(std::string_view body);

// A value as text: absent/null gives "", a text is trimmed, an array gives
// its elements' texts (empty ones dropped) joined by line breaks, anything
// else its JSON text form, trimmed.
std::string faq_value_text(const nlohmann::json* value);

// The entries of a document in document order, depth first, trimmed, those
// without question or answer dropped, repeated (section, question, answer)
// triples kept once; and the last-updated text ("updated_at", else
// "last_updated", of a top-level object).
FaqDocument normalize_faq_payload(const nlohmann::json& document);

// GET base_url/faq (Accept: application/json, 15 s) and the document read
// from it. Throws HttpStatusError, TransportError, FaqUnreadableError.
FaqDocument fetch_faq(const std::string& base_url);

// The entries a search shows: all for a blank search, else those whose
// section, question and answer joined by blanks contain the search, ignoring
// case.
std::vector<FaqEntry> search_faq(const std::vector<FaqEntry>& entries, std::string_view search);

// The dialog's text as styled pieces, in order. Styles: "section",
// "question", "answer", "empty", or "" for plain line breaks.
struct FaqTextPiece {
  std::string text;
  std::string style;
  bool operator==(const FaqTextPiece&) const = default;
};
std::vector<FaqTextPiece> render_faq(const std::vector<FaqEntry>& shown);

}  // namespace corvane
