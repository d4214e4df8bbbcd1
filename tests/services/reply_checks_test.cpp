// The checks every reply from outside passes before it is parsed: size,
// UTF-8 and nesting, and the words the refusals use.
#include "services/reply_checks.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "config/tunables.hpp"
#include "services/errors.hpp"

namespace corvane {
namespace {

// Containers in `inner` add their own levels: nested(300, {"a":{}}) is 302 deep.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReplyChecks, RefuseOnlyWhatCannotBeReadSafely) {
  Tunables t = tunables();
  t.max_reply_bytes = 4096;
  // The object needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before any case runs.
  ScopedTunables scoped(t);
  struct Case {
    const char* what;
    std::string text;
    std::optional<ReplyProblem> problem;  // absent: parses
    // Read only when the text passes the checks; a refused case never reaches the parser's
    // verdict.
    bool json = true;                     // parses to JSON when not refused
  };
  // Sizes include the quotes: 4094 + 2 is exactly 4096, 4095 + 2 is one over. If the four stray
  // closers were allowed to lower the count below zero, the 513 openers after them would reach
  // only 509 and pass. The escaped quote keeps its string open, so the braces behind it are still
  // text.
  const Case cases[] = {
      {"plain object", R"({"a":[1,2,{"b":"c"}]})", std::nullopt},
      {"as deep as allowed", nested(512), std::nullopt},
      {"one level deeper", nested(513), ReplyProblem::TooDeep},
      {"objects count like arrays", std::string(300, '[') + nested(300, R"({"a":{}})") + std::string(300, ']'),
       ReplyProblem::TooDeep},
      {"brackets inside strings do not count", "[\"" + std::string(2000, '[') + "\\\"" + std::string(1000, '{') + "\"]",
       std::nullopt},
      {"stray closers do not hide depth", "]]]]" + nested(513), ReplyProblem::TooDeep, false},
      {"exactly the size limit", "\"" + std::string(4094, 'x') + "\"", std::nullopt},
      {"a byte over the limit", "\"" + std::string(4095, 'x') + "\"", ReplyProblem::TooLarge},
      {"well-formed UTF-8", "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\xa0\"]", std::nullopt},
      {"a Latin-1 byte", "[\"caf\xe9\"]", ReplyProblem::NotUtf8},
      {"a cut-off sequence", "[\"\xe2\x82\"]", ReplyProblem::NotUtf8},
      {"an encoded surrogate", "[\"\xed\xa0\x80\"]", ReplyProblem::NotUtf8},
      {"not JSON at all", "<html>busy</html>", std::nullopt, false},
  };
  for (const Case& c : cases) {
    try {
      const nlohmann::json doc = parse_reply(c.text, "test reply");
      EXPECT_FALSE(c.problem) << c.what;
      EXPECT_TRUE(c.json) << c.what;
      EXPECT_FALSE(doc.is_discarded()) << c.what;
    } catch (const UnreadableReplyError& e) {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(c.problem) << c.what << ": " << e.what();
      EXPECT_EQ(e.problem(), *c.problem) << c.what;
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("The test reply is not readable: ", 0), 0u) << e.what();
    } catch (const DecodeError& e) {
      // Text that passes the checks but does not parse ends here, as the HTML page does.
      EXPECT_FALSE(c.problem) << c.what;
      EXPECT_FALSE(c.json) << c.what;
      EXPECT_STREQ(e.what(), "The test reply is not valid JSON.");
    }
  }
  // The words of each refusal.
  auto refusal = [](const std::string& text, std::size_t depth = MAX_REPLY_NESTING) {
    try {
      check_reply_text(text, "FAQ reply", depth);
    } catch (const UnreadableReplyError& e) {
      return std::string(e.what());
    }
    // An empty string means the text was accepted, which the last check below relies on.
    return std::string();
  };
  EXPECT_EQ(refusal(std::string(5000, ' ')), "The FAQ reply is not readable: it is larger than the 4 kB limit.");
  EXPECT_EQ(refusal("\"\xff\""), "The FAQ reply is not readable: it is not UTF-8 text.");
  EXPECT_EQ(refusal(nested(65), 64), "The FAQ reply is not readable: its values are nested more than 64 levels deep.");
  EXPECT_EQ(refusal(nested(64), 64), "");
}

// Units step by 1024 and stop at TB, so the largest 64-bit value rounds up to 2^24 TB. Small
// values keep one decimal (1.5 kB), dropped when it is zero; 15 GB + 1.5 GB = 16.5 GB shows as a
// whole number, rounded up to 17.
TEST(ReplyChecks, ByteSizesInWords) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 kB"},
      {1536, "1.5 kB"},
      {64 * 1024, "64 kB"},
      {1u << 20, "1 MB"},
      {(1u << 20) * 3 / 2, "1.5 MB"},
      {512ull << 20, "512 MB"},
      {(12ull << 30) / 10, "1.2 GB"},
      {(15ull << 30) + (3ull << 29), "17 GB"},
      {~0ull, "16777216 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace corvane
