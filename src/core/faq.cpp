/*
 * Loads the FAQ document, flattens it to a list of entries, and searches and lays out that list.
 * fetch_faq sends the request, parse_faq_reply turns the body into JSON, and normalize_faq_payload
 * walks it with extract before trimming and removing repeats. search_faq and render_faq then work
 * on the entries alone, without the backend. Parsing problems come out as FaqUnreadableError,
 * while errors of the request itself pass through fetch_faq unchanged.
 */
#include "core/faq.hpp"

#include <QString>
#include <set>
#include <tuple>

#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "services/reply_checks.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// Present and non-empty: not absent, null, an empty text, array or object,
// zero or false.
bool present(const nlohmann::json* v) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<long long>() != 0;
  if (v->is_number_unsigned()) return v->get<unsigned long long>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0.0;
  return true;
}

// The result points into obj, so it must not outlive it. A member holding JSON null gives a
// non-null pointer; nullptr means there is no such member.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The order of the keys is their priority, and an empty value does not stop the search:
// {"question": "", "q": "Why?"} yields "Why?".
const nlohmann::json* first_present(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const nlohmann::json* v = member(obj, k);
    if (present(v)) return v;
  }
  return nullptr;
}

// Goes through QString because lower-casing byte by byte would miss letters outside ASCII, such as
// "É".
std::string lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// The walk is bounded by the nesting limit checked at parse time; the depth
// guard keeps a document built in memory from going deeper.
void extract(const nlohmann::json& node, const std::string& inherited, std::vector<FaqEntry>& out, int depth) {
  if (depth > kFaqMaxNesting) throw FaqUnreadableError("The FAQ reply is nested too deeply to read.");
  if (node.is_array()) {
    for (const auto& e : node) extract(e, inherited, out, depth + 1);
    return;
  }
  if (!node.is_object()) return;
  std::string section;
  // A node with no label of its own takes the one handed down from the node around it.
  if (const nlohmann::json* s = first_present(node, {"title", "section", "category"})) {
    section = faq_value_text(s);
  } else {
    section = inherited;
  }
  // "title" is the last resort for the question, so {"title": "Refunds", "answer": "Ask us"}
  // becomes an entry whose section and question are both "Refunds".
  const std::string question = faq_value_text(first_present(node, {"question", "q", "prompt", "title"}));
  const std::string answer = faq_value_text(first_present(node, {"answer", "a", "response", "body", "content"}));
  // There is no return after this: a node can be an entry itself and also hold further entries
  // below.
  if (!question.empty() && !answer.empty()) out.push_back({section, question, answer});
  const std::string title = faq_value_text(member(node, "title"));
  const std::string child_section = title.empty() ? section : title;
  // Only these four members are descended into, and only when they hold arrays; other nested
  // values are passed over.
  for (const char* key : {"entries", "items", "questions", "faqs"}) {
    const nlohmann::json* children = member(node, key);
    if (children != nullptr && children->is_array()) {
      // Two levels down, because the array and the element in it each count as one: an object at
      // depth 1 has its array at 2 and the elements at 3.
      for (const auto& c : *children) extract(c, child_section, out, depth + 2);
    }
  }
}

}  // namespace

int json_nesting_depth(std::string_view text) { return static_cast<int>(reply_nesting_depth(text)); }

nlohmann::json parse_faq_reply(std::string_view body) {
  try {
    return parse_reply(body, "FAQ reply", kFaqMaxNesting);
  } catch (const UnreadableReplyError& e) {
    // Uses the same words as the depth guard in extract, so the user sees one message wherever the
    // limit is hit.
    if (e.problem() == ReplyProblem::TooDeep) throw FaqUnreadableError("The FAQ reply is nested too deeply to read.");
    throw FaqUnreadableError(e.what());
  } catch (const DecodeError& e) {
    throw FaqUnreadableError(e.what());
  }
}

std::string faq_value_text(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return trim_copy(value->get_ref<const std::string&>());
  if (value->is_array()) {
    std::string out;
    for (const auto& e : *value) {
      // Nested arrays flatten into the same run of lines: [" a", "", ["b", "c"]] gives "a", "b"
      // and "c" on three lines.
      std::string t = faq_value_text(&e);
      if (t.empty()) continue;
      if (!out.empty()) out.push_back('\n');
      out += t;
    }
    return out;
  }
  return trim_copy(value->dump());
}

FaqDocument normalize_faq_payload(const nlohmann::json& document) {
  std::vector<FaqEntry> raw;
  extract(document, "", raw, 1);
  FaqDocument out;
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (FaqEntry& e : raw) {
    e.section = trim_copy(e.section);
    e.question = trim_copy(e.question);
    e.answer = trim_copy(e.answer);
    if (e.question.empty() || e.answer.empty()) continue;
    // Comes after the trimming, so entries that differ only in outer blanks count as repeats and
    // the first one stays. The set holds its own copies of the texts, which is why e can be moved
    // from afterwards.
    if (!seen.emplace(e.section, e.question, e.answer).second) continue;
    out.entries.push_back(std::move(e));
  }
  if (document.is_object()) {
    const nlohmann::json* updated = member(document, "updated_at");
    // The fallback applies when "updated_at" is missing or empty. If it holds something else that
    // is not a text, such as a number, last_updated stays unset.
    if (!present(updated)) updated = member(document, "last_updated");
    if (updated != nullptr && updated->is_string()) {
      std::string text = trim_copy(updated->get_ref<const std::string&>());
      if (!text.empty()) out.last_updated = std::move(text);
    }
  }
  return out;
}

FaqDocument fetch_faq(const std::string& base_url) {
  BackendCall call;
  call.method = HttpMethod::Get;
  call.path = "/faq";
  call.timeout_seconds = tunables().faq_timeout_seconds;
  call.accept_json = true;
  const HttpResponse response = backend_request(base_url, call, std::nullopt);
  return normalize_faq_payload(parse_faq_reply(response.body));
}

std::vector<FaqEntry> search_faq(const std::vector<FaqEntry>& entries, std::string_view search) {
  const std::string needle = lower(trim_copy(search));
  if (needle.empty()) return entries;
  std::vector<FaqEntry> shown;
  for (const FaqEntry& e : entries) {
    // The three texts are searched as one, so a search may run across their borders: "refunds how"
    // finds section "Refunds" with question "How long?".
    if (lower(e.section + " " + e.question + " " + e.answer).find(needle) != std::string::npos) shown.push_back(e);
  }
  return shown;
}

std::vector<FaqTextPiece> render_faq(const std::vector<FaqEntry>& shown) {
  std::vector<FaqTextPiece> pieces;
  if (shown.empty()) {
    pieces.push_back({"No FAQ entries match your search.", "empty"});
    return pieces;
  }
  std::optional<std::string> last_section;
  for (const FaqEntry& e : shown) {
    // A heading appears only when the section changes. An entry without a section gets none and
    // leaves last_section alone, so sections A, "", A produce a single heading A.
    if (!e.section.empty() && e.section != last_section) {
      if (!pieces.empty()) pieces.push_back({"\n", ""});
      pieces.push_back({e.section + "\n", "section"});
      last_section = e.section;
    }
    pieces.push_back({e.question + "\n", "question"});
    pieces.push_back({e.answer + "\n\n", "answer"});
  }
  return pieces;
}

}  // namespace corvane
