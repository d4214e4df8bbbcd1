// Canonical request texts: equal requests give equal texts whatever their
// member order, and different requests never share one.
#include "services/canonical_json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane {
namespace {

TEST(CanonicalJsonText, OneTextPerValue) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Member names sort by their bytes: "B" (0x42), "_" (0x5F), "a" (0x61), then "é", whose first
  // UTF-8 byte is 0xC3. Arrays keep their order, so the IDs stay 3, 1, 2. 1e3 parses as a float
  // and is written 1000.0.
  const Case cases[] = {
      {R"({"as_of_to": "2024-01-31"})", R"({"as_of_to":"2024-01-31"})"},
      {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {R"({ "properties" : { "portfolios_ids" : [ ], "properties_ids" : [ "3", "1", "2" ] }, "a" : null })",
       R"({"a":null,"properties":{"portfolios_ids":[],"properties_ids":["3","1","2"]}})"},
      {R"({"a": "x", "B": "y", "\u00e9": "z", "_": "w"})", "{\"B\":\"y\",\"_\":\"w\",\"a\":\"x\",\"\xc3\xa9\":\"z\"}"},
      {R"({"text": "say \"hi\"\\\n\u0001 \u20ac /"})", "{\"text\":\"say \\\"hi\\\"\\\\\\n\\u0001 \xe2\x82\xac /\"}"},
      {R"([{"y": true, "x": false}, 1, 1.0, -0.5, 1e3])", R"([{"x":false,"y":true},1,1.0,-0.5,1000.0])"},
      {"\"2024\"", "\"2024\""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_json_text(Json::parse(c.json)), c.expected) << c.json;
}

TEST(CanonicalJsonText, EqualRequestsMeetAndOthersStayApart) {
  Json first = {{"posted_on_from", "2020-01-01"}, {"posted_on_to", "2024-12-31"}, {"gl_account_ids", {"1", "2"}}};
  Json reordered = {{"gl_account_ids", {"1", "2"}}, {"posted_on_to", "2024-12-31"}, {"posted_on_from", "2020-01-01"}};
  EXPECT_EQ(canonical_json_text(first), canonical_json_text(reordered));
  // Each variant changes only the account list: reordered, shortened, absent, or one string in
  // place of the array.
  for (Json other : {Json{{"posted_on_from", "2020-01-01"}, {"posted_on_to", "2024-12-31"}, {"gl_account_ids", {"2", "1"}}},
                     Json{{"posted_on_from", "2020-01-01"}, {"posted_on_to", "2024-12-31"}, {"gl_account_ids", {"1"}}},
                     Json{{"posted_on_from", "2020-01-01"}, {"posted_on_to", "2024-12-31"}},
                     Json{{"posted_on_from", "2020-01-01"}, {"posted_on_to", "2024-12-31"}, {"gl_account_ids", "1,2"}}}) {
    EXPECT_NE(canonical_json_text(other), canonical_json_text(first)) << other.dump();
  }
  // Json's own == holds 1 and 1.0 equal, so the texts must draw a finer line than it does.
  EXPECT_NE(canonical_json_text(Json::parse("1")), canonical_json_text(Json::parse("1.0")));
}

TEST(CanonicalJsonText, TextThatIsNotUtf8IsRefused) {
  // Building a Json value does not check its text, so a bad byte is first met when the value is
  // written out.
  EXPECT_THROW(canonical_json_text(Json{{"a", "\xff"}}), std::invalid_argument);
  // 0xC3 opens a two-byte sequence that is never completed; member names need the check as much as
  // values do.
  EXPECT_THROW(canonical_json_text(Json{{"\xc3", "a"}}), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
