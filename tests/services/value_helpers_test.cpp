// Value helpers: money, codes, dates and labels, with their neutral answers
// on absent or empty input.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/tunables.hpp"
#include "services/records.hpp"
#include "services/value_helpers.hpp"

#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::expect_same_number;
using testing_support::frame_of;

// ---------------------------------------------------------------- money

TEST(ParseAmount, ReadsMoneyTextAndNumbers) {
  struct Case {
    Cell in;
    double want;
  };
  // A minus inside parentheses is negated again, so "(-5)" gives 5, and "(0)" gives negative zero.
  // Spaces, commas and dollar signs are dropped wherever they stand, which turns "1,2,3" into 123,
  // but a tab is not, so "1\t2" is no number. The 23-digit row is beyond any 64-bit integer and
  // must still give the nearest double.
  const Case cases[] = {
      {"$1,234.56", 1234.56},     {"(123.45)", -123.45},   {"($123.45)", -123.45},
      {"-$1,234", -1234},         {"n/a", kNaN},           {"", kNaN},
      {"   ", kNaN},              {"(0)", -0.0},           {"1234.56", 1234.56},
      {"1e3", 1000},              {" 42 ", 42},            {"+7", 7},
      {"$ 5", 5},                 {"1 000", 1000},         {"1,2,3", 123},
      {"(1e3)", -1000},           {"(-5)", 5},             {"$-5", -5},
      {"()", kNaN},               {"12-", kNaN},           {"--5", kNaN},
      {"1.2.3", kNaN},            {"$", kNaN},             {".5", 0.5},
      {"0.1", 0.1},               {"1\t2", kNaN},          {"-0", -0.0},
      {"12345678901234567890123", 12345678901234567890123.0},
      {"0.000000000000000000001", 1e-21},
      {Cell(12.5), 12.5},         {Cell(true), 1},         {Cell(), kNaN},
      {Cell(Timestamp{86400}), kNaN},
  };
  // NaN never equals itself, so EXPECT_EQ could not confirm the rows that expect it.
  for (const auto& c : cases) expect_same_number(c.want, _parse_amount(c.in), "_parse_amount(" + c.in.to_text() + ")");
  EXPECT_DOUBLE_EQ(_parse_amount("(1,000.25)"), -1000.25);       // const char*
  EXPECT_DOUBLE_EQ(_parse_amount(std::string("$2,000")), 2000);   // std::string
  EXPECT_DOUBLE_EQ(_parse_amount(std::string_view("7.5")), 7.5);  // string_view
  EXPECT_DOUBLE_EQ(_parse_amount(3), 3);                          // int
  EXPECT_TRUE(std::isnan(_parse_amount(std::nullopt)));
}

// The allocation-free reader must agree with the plain rule it shortcuts:
// drop parentheses (negative), drop "$", "," and spaces, read the rest.
TEST(ParseAmount, FastPathAgreesWithThePlainRule) {
  // A slow but obvious version of the rule, used as the reference for the random texts below.
  auto plain_rule = [](std::string s) {
    // Text that already reads as a number is returned before anything is dropped from it.
    double direct = parse_number_text(s);
    if (!std::isnan(direct)) return direct;
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) return kNaN;
    // Both parentheses are needed. With only one, as in "(12", the parenthesis stays in the text
    // and the final read decides.
    bool paren = s.size() >= 2 && s.front() == '(' && s.back() == ')';
    if (paren) s = s.substr(1, s.size() - 2);
    std::string kept;
    for (char c : s)
      if (c != '$' && c != ',' && c != ' ') kept.push_back(c);
    double v = parse_number_text(kept);
    // Negating after the read gives "(5)" as -5 and "(-5)" as 5; a NaN stays NaN.
    return paren ? -v : v;
  };
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 rng(20240601);
  // The digits are repeated four times, so 40 of the 49 characters are digits. Evenly weighted
  // characters would mostly give texts that are not numbers and seldom test the reading itself.
  const std::string alphabet = "0123456789012345678901234567890123456789$,. -+()e";
  // The bounds of this distribution are inclusive, hence size() - 1. Lengths run from 0 to 14, so
  // the empty text is tried too.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 14);
  for (int k = 0; k < 20000; ++k) {
    std::string s;
    for (std::size_t n = len(rng); n > 0; --n) s.push_back(alphabet[pick(rng)]);
    expect_same_number(plain_rule(s), _parse_amount(s), "'" + s + "'");
    // Stops at the first mismatch, since one bad rule could otherwise print thousands of failures.
    if (HasFailure()) break;
  }
}

TEST(FmtCurrency, WholeUnitsWithSeparators) {
  struct Case {
    Cell in;
    std::string want;
  };
  // Halves go to the even neighbour: 2.5 gives $2 while 3.5 gives $4. The sign is taken before
  // rounding, so -0.4 becomes "-$0", but negative zero is not below zero and shows "$0". Text must
  // be a plain number, so "1,234" gives an empty result here although _parse_amount would read it.
  const Case cases[] = {
      {1234.5, "$1,234"},   {-98765.6, "-$98,766"},   {-0.4, "-$0"},       {2.5, "$2"},
      {3.5, "$4"},          {0.0, "$0"},              {-0.0, "$0"},        {999.5, "$1,000"},
      {1e6, "$1,000,000"},  {123456789.0, "$123,456,789"},                 {12.0, "$12"},
      {"1234", "$1,234"},   {" -7.6 ", "-$8"},        {"1,234", ""},       {"word", ""},
      {kNaN, ""},           {std::numeric_limits<double>::infinity(), ""}, {Cell(), ""},
      {Cell(true), "$1"},
  };
  for (const auto& c : cases) EXPECT_EQ(_fmt_currency(c.in), c.want) << c.in.to_text();
  EXPECT_EQ(_fmt_currency(-1500), "-$1,500");  // int overload
  EXPECT_EQ(_fmt_currency("42"), "$42");
}

TEST(IsZeroish, TinyMagnitudesOnly) {
  struct Case {
    Cell in;
    bool want;
  };
  // The limit itself is outside: 1e-10 counts as zero and 1e-9 does not. Missing values, NaN and
  // text such as "$0" are not zero either, so a false answer does not mean that there is an
  // amount.
  const Case cases[] = {
      {0.0, true},   {-0.0, true},  {1e-10, true},  {-1e-10, true}, {1e-9, false}, {0.01, false},
      {"0.0", true}, {" 0 ", true}, {"$0", false},  {"abc", false}, {kNaN, false}, {Cell(), false},
      {Cell(false), true},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_zeroish(c.in), c.want) << c.in.to_text();
  EXPECT_TRUE(_is_zeroish(0));
  EXPECT_FALSE(_is_zeroish(""));
}

// ---------------------------------------------------------------- codes

TEST(AccountMatches, PrefixAndExactPatterns) {
  struct Case {
    std::string code;
    std::vector<std::string> patterns;
    bool want;
  };
  // A final star makes the pattern a prefix; without it the whole code must be equal, so "41" does
  // not match "4100". One matching pattern is enough, case counts, and an empty code matches
  // nothing, not even "*".
  const Case cases[] = {
      {"4100", {"41*"}, true},
      {"4100", {"41"}, false},
      {"", {"*"}, false},
      {"4100", {}, false},
      {"4100-10", {"4100-*"}, true},
      {"4100", {"4100-*"}, false},
      {"x", {"*"}, true},
      {"4100", {"5*", "4100"}, true},
      {"abc", {"ABC"}, false},
      {"4*", {"4*"}, true},
      {"4", {"41*"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(account_matches(c.code, c.patterns), c.want) << c.code;
}

TEST(GlGroupKeyLabel, GroupsCodes) {
  struct Case {
    std::string code, desc, key, label;
  };
  // The part before the dash names the series, unless it is empty or 0. Then the digits after the
  // dash count, picked out from between letters: "0-a1b2c3d" gives 1, 2, 3 and so "0-123xx". With
  // no digits the description steps in: its first eight characters are the key and its first word
  // the label. Eight means characters, not bytes, as "Prêt à p" shows. An empty code is "Other"
  // whatever the description says.
  const Case cases[] = {
      {"", "Rent", "Other", "Other"},
      {"4100-10", "", "4100_series", "4100 series"},
      {" 4100 -10", "", "4100_series", "4100 series"},
      {"6100", "Repairs", "6100_series", "6100 series"},
      {"0-1234", "", "0-123xx", "0-123xx"},
      {"-45", "", "-45x", "45x"},
      {"00-7", "", "00-7", "00-7"},
      {"0-a1b2c3d", "", "0-123xx", "0-123xx"},
      {"0-", "Management Fees", "Manageme", "Management"},
      {"-", "Fee", "Fee", "Fee"},
      {"0-x", "", "Other", "Other"},
      {"-", "   ", "Other", "Other"},
      {"-", "Prêt à porter", "Prêt à p", "Prêt"},
  };
  for (const auto& c : cases) {
    auto [key, label] = gl_group_key_label(c.code, c.desc);
    EXPECT_EQ(key, c.key) << c.code << " / " << c.desc;
    EXPECT_EQ(label, c.label) << c.code << " / " << c.desc;
  }
}

// ---------------------------------------------------------------- labels

TEST(PropertyAddressOnly, ReducesLabelsToTheAddress) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  // The last part after a separator is kept, then a leading unit designation is removed if
  // something follows it; "Unit 4B" alone therefore stays. Only one kind of separator is applied:
  // "Oak | Elm: 12 Elm St" is cut at the bar and keeps its colon. "Suite 12 Elm St" loses the 12,
  // which is taken for the suite number. One literal is written in two pieces because the digit 1
  // would otherwise be read as part of the hex escape before it.
  const Case cases[] = {
      {std::nullopt, ""},
      {"   ", ""},
      {"Oak Court \xE2\x80\x94 12 Elm St", "12 Elm St"},
      {"Oak Court \xE2\x80\x93 12 Elm St", "12 Elm St"},
      {"Unit 4B 12 Elm St", "12 Elm St"},
      {"apartment 7 9 Pine Rd", "9 Pine Rd"},
      {"Main Office", "Main Office"},
      {"Oak Court\n\n  Unit 3 - 12 Elm St  \n", "12 Elm St"},
      {"Oak Court\r\nSuite 200 5 Bay Ave", "5 Bay Ave"},
      {"A - B - C", "C"},
      {"Elm St::", "Elm St::"},                 // one non-blank part: no split
      {"Suite: 1 Main::", "1 Main::"},          // "::" gives one part, ": " splits
      {"Oak | Elm: 12 Elm St", "Elm: 12 Elm St"},
      {"Oak:: 1 Main", "1 Main"},
      {"Oak \xE2\x80\xA2 1 Main", "1 Main"},
      {"Oak \xC2\xB7 1 Main", "1 Main"},
      {"Oak\xE2\x80\xBA" "1 Main", "1 Main"},
      {"Oak \xC2\xBB 1 Main", "1 Main"},
      {"Unit 4B", "Unit 4B"},
      {"Units 4 12 Elm", "Units 4 12 Elm"},
      {"Suite 12 Elm St", "Elm St"},
  };
  for (const auto& c : cases) {
    // The view points into the table row, which outlives the call. An absent label is passed on as
    // absent, not as an empty text.
    std::optional<std::string_view> in;
    if (c.in) in = *c.in;
    EXPECT_EQ(_property_address_only(in), c.want) << c.in.value_or("<absent>");
  }
}

TEST(AddressTwoLineWrap, SplitsNearTheMiddle) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  // The break falls on the first gap at or past the middle, not on the nearest one. "123 Main
  // Street Apt 4" has 21 characters and gaps after 3, 8, 15 and 19; the line ends after 15
  // although 8 is closer to the middle. Runs of spaces and tabs shrink to a single space first.
  const Case cases[] = {
      {std::nullopt, ""},
      {"  ", ""},
      {"Headquarters", "Headquarters"},
      {"  Headquarters  ", "Headquarters"},
      {"123 Main Street Apt 4", "123 Main Street\nApt 4"},
      {"A B", "A\nB"},
      {"Supercalifragilistic Rd", "Supercalifragilistic\nRd"},
      {"a bb ccc dddd", "a bb ccc\ndddd"},
      {"12  Elm\tSt", "12 Elm\nSt"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> in;
    if (c.in) in = *c.in;
    EXPECT_EQ(_address_two_line_wrap(in), c.want) << c.in.value_or("<absent>");
  }
}

// ---------------------------------------------------------------- dates

TEST(CoerceTimestamp, ParsesDateFormsToUtc) {
  struct Case {
    Cell in;
    std::optional<std::string> want;  // Timestamp::to_string
  };
  // An offset is subtracted to reach UTC and may change the day: 01:00 at +02:00 is 23:00 the day
  // before, and 22:30 at -03:30 is 02:00 the day after. Fractions of a second are cut off, not
  // rounded. Slashed dates put the month first, so "13/01/2025" is refused. Eight digits are a
  // date only as text; the number 20250307 is not.
  const Case cases[] = {
      {"2025-03-01", "2025-03-01"},
      {"  2025-03-01  ", "2025-03-01"},
      {"2025-03-01T10:15:30", "2025-03-01 10:15:30"},
      {"2025-03-01 10:15", "2025-03-01 10:15:00"},
      {"2025-03-01T10:15:30Z", "2025-03-01 10:15:30"},
      {"2025-03-01T10:15:30.750Z", "2025-03-01 10:15:30"},
      {"2025-03-01T01:00:00+02:00", "2025-02-28 23:00:00"},
      {"2025-03-01T22:30:00-0330", "2025-03-02 02:00:00"},
      {"2025-03-01T10:00:00+05", "2025-03-01 05:00:00"},
      {"3/7/2025", "2025-03-07"},
      {"03/07/2025 4:05 PM", "2025-03-07 16:05:00"},
      {"12/31/2024 12:00 AM", "2024-12-31"},
      {"2025/3/7", "2025-03-07"},
      {"20250307", "2025-03-07"},
      {"2025-03", "2025-03-01"},
      {"2024-02-29", "2024-02-29"},
      {"2025-02-29", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-03-01T24:00:00", std::nullopt},
      {"13/01/2025", std::nullopt},
      {"not a date", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2025", std::nullopt},
      {"2025-03-01 garbage", std::nullopt},
      {Cell(), std::nullopt},
      {Cell(20250307.0), std::nullopt},
      {Cell(Timestamp::from_parts(2025, 3, 1, 8)), "2025-03-01 08:00:00"},
  };
  for (const auto& c : cases) {
    auto got = coerce_timestamp(c.in);
    // Comparing optionals lets a refused date match an expected nullopt in the same check. The
    // text leaves out the time at midnight, which is why date-only rows have none.
    std::optional<std::string> text;
    if (got) text = got->to_string();
    EXPECT_EQ(text, c.want) << "'" << c.in.to_text() << "'";
  }
  EXPECT_EQ(coerce_timestamp("2025-03-01"), Timestamp::from_parts(2025, 3, 1));
  EXPECT_FALSE(coerce_timestamp(std::nullopt).has_value());
}

TEST(WeekEndingSundaysCapped, CapsAtTodayAndSkipsFutureYears) {
  struct Case {
    LocalDateTime now;
    int year;
    std::size_t count;
    std::string first, last;
  };
  // 2023 begins on a Sunday and so has 53 of them, from 1 January to 31 December. For 2025 the
  // list stops at today: 5 January plus 23 weeks is 15 June, which makes 24 dates whether today is
  // that Sunday or the Wednesday after it.
  const Case cases[] = {
      {{2025, 6, 18}, 2023, 53, "2023-01-01", "2023-12-31"},
      {{2025, 6, 18}, 2024, 52, "2024-01-07", "2024-12-29"},
      {{2025, 6, 18}, 2026, 0, "", ""},
      {{2025, 6, 15}, 2025, 24, "2025-01-05", "2025-06-15"},  // today is a Sunday
      {{2025, 6, 18}, 2025, 24, "2025-01-05", "2025-06-15"},  // a Wednesday
      {{2025, 1, 4}, 2025, 0, "", ""},                        // before the first Sunday
  };
  for (const auto& c : cases) {
    Tunables t;
    // The fixed clock makes the cap independent of the day on which the test runs.
    t.clock = Clock::fixed(c.now);
    ScopedTunables scoped(t);
    auto days = week_ending_sundays_capped(c.year);
    // Stops the test on a wrong count. An empty list is then skipped, because front() and back()
    // need at least one date.
    ASSERT_EQ(days.size(), c.count) << c.year;
    if (days.empty()) continue;
    EXPECT_EQ(format_iso_date(days.front()), c.first);
    EXPECT_EQ(format_iso_date(days.back()), c.last);
    for (auto& d : days) EXPECT_EQ(std::chrono::weekday{std::chrono::sys_days{d}}, std::chrono::Sunday);
  }
}

TEST(ToNumSeries, KeepsNumbersAndPlainNumericText) {
  // Spaces around a number are accepted, but currency signs and thousands separators are not: "$5"
  // and "1,000" become missing here, unlike in _parse_amount.
  std::vector<Cell> values = {Cell(3.5), Cell("2"), Cell(" 1e2 "), Cell("$5"), Cell("1,000"), Cell("abc"),
                              Cell(), Cell(true)};
  Column from_cells = _to_num_series(values);
  // The same values go through a Column as well, since both overloads must give the same result
  // for each row.
  Column from_column = _to_num_series(Column::from_cells(values));
  const double want[] = {3.5, 2, 100, kNaN, kNaN, kNaN, kNaN, 1};
  for (std::size_t i = 0; i < values.size(); ++i) {
    expect_same_number(want[i], from_cells.number(i), "cells #" + std::to_string(i));
    expect_same_number(want[i], from_column.number(i), "column #" + std::to_string(i));
  }
}

// ---------------------------------------------------------------- records

TEST(Records, EqualWhenAllFieldsAreEqual) {
  const ReportFrame a = frame_of(R"J([{"property_id": 1, "unit_label": "1 unit"}])J");
  ReportFrame b = frame_of(R"J([{"property_id": 1, "unit_label": "1 unit"}])J");
  const ReportFrame c = frame_of(R"J([{"property_id": 1, "unit_label": "2 units"}])J");
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  // A column holding nothing but a missing value still counts, so frames with different columns
  // are unequal even when no visible value differs.
  b.set("extra", Column::missing_numbers(1));
  EXPECT_FALSE(a == b);

  // The third record differs from the first only in its second frame, so a comparison that stopped
  // after the first would be noticed.
  PerDoorMgmtPropertyData p1{a, a}, p2{a, a}, p3{a, c};
  EXPECT_EQ(p1, p2);
  EXPECT_NE(p1, p3);

  // From here on a record is copied, found equal, and then changed in a single field, which must
  // be enough to make it unequal.
  PerDoorMgmtContext ctx{"id", "secret", "acme", 2025, "2025-01-01", "2025-12-31", {"4*"}, {"6*"}, {"12"}, {12}};
  PerDoorMgmtContext other = ctx;
  EXPECT_EQ(ctx, other);
  other.property_ids = {13};
  EXPECT_NE(ctx, other);

  PerDoorMgmtLedgerData l1{a, a, c, {1}, {0}, {"4100"}, {}};
  PerDoorMgmtLedgerData l2 = l1;
  EXPECT_EQ(l1, l2);
  l2.expense_mask = {1};
  EXPECT_NE(l1, l2);

  PropertySelectionState s1{3, 1, {"k1"}, {1}, {}, false};
  PropertySelectionState s2 = s1;
  EXPECT_EQ(s1, s2);
  s2.is_all_selected = true;
  EXPECT_NE(s1, s2);

  WorkOrderRequestParams w1{"id", "secret", "acme", "2025-01-01", "2025-01-31", "active", std::nullopt};
  WorkOrderRequestParams w2 = w1;
  EXPECT_EQ(w1, w2);
  w2.statuses = std::vector<std::string>{};
  EXPECT_NE(w1, w2);  // an empty list is not the default list
}

// Integer 1 equals the double 1.0, and a missing integer equals NaN, so the comparison cannot rely
// on == for doubles. The text "1" remains different from the number 1.
TEST(ReportFrameEquality, ComparesCellValuesNotStorage) {
  ReportFrame ints, nums;
  ints.set("id", Column::ints({1, std::nullopt}));
  nums.set("id", Column::numbers({1.0, kNaN}));
  EXPECT_TRUE(ints == nums);
  ReportFrame texts;
  texts.set("id", Column::texts(std::vector<std::optional<std::string>>{"1", std::nullopt}));
  EXPECT_FALSE(ints == texts);
  ReportFrame empty_text;
  empty_text.set("id", Column::texts(std::vector<std::optional<std::string>>{"1", ""}));
  EXPECT_FALSE(texts == empty_text);  // "" is not missing
}

}  // namespace
}  // namespace corvane
