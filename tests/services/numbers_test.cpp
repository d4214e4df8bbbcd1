// Number text that does not change with the process locale: the helpers and
// the reply parser, under the C locale and under a comma-decimal one.
#include "services/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/report_frame.hpp"
#include "support/comma_locale.hpp"

namespace corvane {
namespace {

using testing_support::CommaLocale;

// Both locale tests call this, so each expected text must hold unchanged under either locale.
void expect_locale_free_forms() {
  // Rounding follows the exact binary value: 12.25 is a true tie and goes to the even digit,
  // "12.2", while 0.05 is stored slightly above its decimal value and gives "0.1". A negative
  // value that rounds to zero keeps its sign.
  const struct {
    double value;
    int decimals;
    const char* text;
  } fixed[] = {{12.25, 1, "12.2"},  {8.3333, 1, "8.3"},   {0.05, 1, "0.1"},     {97.5, 0, "98"},
               {-0.004, 2, "-0.00"}, {1234567.891, 2, "1234567.89"}, {3.14159, 2, "3.14"}, {2, 0, "2"},
               {std::nan(""), 1, "nan"}, {-std::numeric_limits<double>::infinity(), 1, "-inf"}};
  for (const auto& c : fixed) EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;

  // Six significant digits without trailing zeros, as printf's %g writes them; 1234567 needs an
  // exponent and loses its last digit to rounding.
  EXPECT_EQ(format_general(2.5), "2.5");
  EXPECT_EQ(format_general(60), "60");
  EXPECT_EQ(format_general(0.01), "0.01");
  EXPECT_EQ(format_general(1e-7), "1e-07");
  EXPECT_EQ(format_general(1234567), "1.23457e+06");

  // The whole text must be a plain decimal number, with blanks around it and one sign allowed. A
  // number out of range is still accepted: it becomes zero or infinity, while refused text gives
  // no value.
  const struct {
    const char* text;
    std::optional<double> value;
  } parsed[] = {{"12.0", 12.0},   {" -3.5 ", -3.5}, {"+0.25", 0.25}, {".5", 0.5},       {"1e3", 1000.0},
                {"7", 7.0},       {"12,0", {}},     {"1,234", {}},   {"", {}},          {"  ", {}},
                {"abc", {}},      {"1.5x", {}},     {"0x1A", {}},    {"inf", {}},       {"nan", {}},
                {"--1", {}},      {"+-1", {}},      {"-", {}},       {"1e-400", 0.0},   {"0.000001e-400", 0.0},
                {"-1.5e400", -std::numeric_limits<double>::infinity()}};
  for (const auto& c : parsed) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(LocaleFreeNumbers, FormsUnderTheCLocale) { expect_locale_free_forms(); }

TEST(LocaleFreeNumbers, FormsUnderACommaLocale) {
  CommaLocale comma;
  // Skipping shows in the results that the comma rules went untested on a machine without such a
  // locale.
  if (!comma.active()) GTEST_SKIP() << CommaLocale::kMissing;
  expect_locale_free_forms();
}

// A reply's numbers read the same whatever the locale, also the ones a
// double cannot hold.
TEST(LocaleFreeNumbers, ReplyPagesUnderACommaLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << CommaLocale::kMissing;
  FrameBuilder b;
  b.add_page_text(R"({"results": [{"rate": 97.25, "units": "12.0", "huge": 1.5e400, "tiny": -2.5e-400}]})");
  ReportFrame f = b.finish();
  EXPECT_EQ(f.col("rate").number(0), 97.25);
  // "units" came as text, so it goes through to_number, which must read the point as decimal here
  // too.
  EXPECT_EQ(to_number(f.at(0, "units")), 12.0);
  EXPECT_EQ(f.col("huge").number(0), std::numeric_limits<double>::infinity());
  // Too small for a double, so it becomes zero; the comparison accepts a negative zero as well.
  EXPECT_EQ(f.col("tiny").number(0), 0.0);
}

}  // namespace
}  // namespace corvane
