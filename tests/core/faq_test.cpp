/*
 * Checks the path of an FAQ reply from JSON text to display pieces. Text is parsed, then
 * normalized into a flat list of section, question and answer entries with an optional
 * last-updated text; search filters that list and rendering turns the result into tagged pieces of
 * text. The first half feeds whole replies through both parsing steps, including ones that must be
 * refused. The second half builds entries by hand, so search and rendering are tested without any
 * JSON.
 */
#include "core/faq.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Runs both steps at once, so a test sees the same exception type whichever of them refuses the
// text.
FaqDocument read(const std::string& text) { return normalize_faq_payload(parse_faq_reply(text)); }

TEST(FaqDocument, EveryShapeTheBackendMaySendGivesItsEntries) {
  struct Case {
    const char* what;
    const char* json;
    // Each expected entry is written as section, question, answer; an empty section means that
    // neither the entry nor a parent gave one.
    std::vector<FaqEntry> entries;
    std::optional<std::string> updated;
  } cases[] = {
      {"plain array of q/a", R"([{"q":"Q1","a":"A1"},{"q":" Q2 ","a":"A2 "}])",
       {{"", "Q1", "A1"}, {"", "Q2", "A2"}}, std::nullopt},
      {"sections from titles of parents",
       R"({"updated_at":"2026-11-15","faqs":[{"title":"Getting started","items":[{"question":"Q","answer":"A"}]}]})",
       {{"Getting started", "Q", "A"}}, std::string("2026-11-15")},
      {"answer as an array of texts, empty ones dropped",
       R"({"entries":[{"q":"Q","a":["one","",["two"],"  three "]}]})", {{"", "Q", "one\ntwo\nthree"}}, std::nullopt},
      {"title and answer only: section and question both the title",
       R"([{"title":"Billing","answer":"Monthly."}])", {{"Billing", "Billing", "Monthly."}}, std::nullopt},
      {"own section, category, inherited; depth first, own entry before children",
       R"({"section":"S","question":"Parent?","answer":"P","questions":[{"category":"C","prompt":"P1","response":"R1"},{"q":"P2","body":"B2"}]})",
       {{"S", "Parent?", "P"}, {"C", "P1", "R1"}, {"S", "P2", "B2"}}, std::nullopt},
      {"repeated triples kept once; a different section is another entry",
       R"([{"q":"Q","a":"A"},{"q":"Q","a":"A"},{"section":"X","q":"Q","a":"A"}])",
       {{"", "Q", "A"}, {"X", "Q", "A"}}, std::nullopt},
      {"keys read in order entries, items, questions, faqs",
       R"({"faqs":[{"q":"4","a":"d"}],"questions":[{"q":"3","a":"c"}],"items":[{"q":"2","a":"b"}],"entries":[{"q":"1","a":"a"}]})",
       {{"", "1", "a"}, {"", "2", "b"}, {"", "3", "c"}, {"", "4", "d"}}, std::nullopt},
      {"empty, zero and false values count as absent; numbers as text",
       R"([{"question":"","q":"Real?","answer":0,"a":false,"content":42}])", {{"", "Real?", "42"}}, std::nullopt},
      {"last_updated when updated_at is empty; blank is none",
       R"({"updated_at":"","last_updated":"yesterday","items":[]})", {}, std::string("yesterday")},
      {"blank last-updated text", R"({"updated_at":"   ","items":[]})", {}, std::nullopt},
      {"texts and numbers outside the keys are ignored", R"(["text",5,{"other":[{"q":"Q","a":"A"}]}])", {},
       std::nullopt},
  };
  // The lists are compared as a whole, so order and the dropping of repeats are checked together
  // with the texts.
  for (const Case& c : cases) {
    const FaqDocument doc = read(c.json);
    EXPECT_EQ(doc.entries, c.entries) << c.what;
    EXPECT_EQ(doc.last_updated, c.updated) << c.what;
  }
}

TEST(FaqDocument, ADeeplyNestedReplyIsRefusedAsUnreadable) {
  // Builds valid JSON with one real entry at the bottom, so that depth is the sole reason a reply
  // can be refused.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"items\":[";
    s += "{\"q\":\"Q\",\"a\":\"A\"}";
    for (int i = 0; i < depth; ++i) s += "]}";
    return s;
  };
  // Each level is an object and an array: 31 levels plus the entry are 63 deep.
  EXPECT_EQ(read(nested(31)).entries.size(), 1u);
  // One more level gives 32 * 2 + 1 = 65 deep, which is over the limit.
  EXPECT_THROW(read(nested(32)), FaqUnreadableError);
  // Unclosed brackets in this number must end in the same exception and not exhaust the stack.
  EXPECT_THROW(read(std::string(200000, '[')), FaqUnreadableError);
  // Brackets inside texts do not count.
  EXPECT_EQ(json_nesting_depth(R"({"a":"[[[[\"{{{{"})"), 1);
  EXPECT_THROW(read("<html>not json</html>"), FaqUnreadableError);
}

TEST(FaqSearch, MatchesAnyFieldIgnoringCaseAndRendersSectionsOnce) {
  const std::vector<FaqEntry> entries = {
      {"Getting started", "Which credentials?", "Subdomain, ID and secret."},
      {"Getting started", "Why slow?", "Paced requests."},
      {"", "Where are credentials kept?", "In the keychain."},
      {"Getting started", "Again?", "Same section after an entry without one."},
      {"\xc3\x89tats", "Unicode?", "Yes."},
  };
  // A query of nothing but spaces counts as no query and keeps the full list.
  EXPECT_EQ(search_faq(entries, "  ").size(), entries.size());
  // The word stands only in the section name of entries 0, 1 and 3, so this shows that sections
  // are searched too.
  const auto started = search_faq(entries, "STARTED");
  EXPECT_EQ(started.size(), 3u);
  // Entry 0 also has "credentials", but without "kept" it does not match.
  EXPECT_EQ(search_faq(entries, "credentials kept").size(), 1u);
  EXPECT_EQ(search_faq(entries, "\xc3\xa9tats").size(), 1u);  // case folding beyond ASCII
  EXPECT_EQ(render_faq(search_faq(entries, "no such words")),
            (std::vector<FaqTextPiece>{{"No FAQ entries match your search.", "empty"}}));

  // A heading is written when the section differs from the last one shown. The entry without a
  // section leaves that memory alone, so the fourth entry gets no second heading.
  const std::vector<FaqTextPiece> pieces = render_faq({entries[0], entries[1], entries[2], entries[3]});
  const std::vector<FaqTextPiece> expected = {
      {"Getting started\n", "section"},
      {"Which credentials?\n", "question"},
      {"Subdomain, ID and secret.\n\n", "answer"},
      {"Why slow?\n", "question"},
      {"Paced requests.\n\n", "answer"},
      {"Where are credentials kept?\n", "question"},  // no heading, the section stays
      {"In the keychain.\n\n", "answer"},
      {"Again?\n", "question"},
      {"Same section after an entry without one.\n\n", "answer"},
  };
  EXPECT_EQ(pieces, expected);
  // Pieces 0 and 1 are the question and answer of the entry without a section, which puts the
  // break at 2 and the first heading at 3.
  const std::vector<FaqTextPiece> two_sections = render_faq({entries[2], entries[0], entries[4]});
  EXPECT_EQ(two_sections[0], (FaqTextPiece{"Where are credentials kept?\n", "question"}));
  EXPECT_EQ(two_sections[2], (FaqTextPiece{"\n", ""}));  // a break before a heading, not at the top
  EXPECT_EQ(two_sections[3], (FaqTextPiece{"Getting started\n", "section"}));
}

}  // namespace
}  // namespace corvane
