// The management GL catalogue: sizes, order, twins, labels, groups.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "analytics/management/gl_catalogue.hpp"

namespace corvane {
namespace {

// Expected figures for one catalogue, beside the functions that supply it. These are function
// pointers, so the catalogues are fetched when a test calls them and not while the static table
// below is set up.
struct CatalogueCase {
  const char* name;
  const GlCatalogue& (*primary)();
  const GlCatalogue& (*shipped)();
  const GlDict& (*dict)();
  // A twin is a two-digit sub-code whose code also exists with a zero added, such as "4300-05" and
  // "4300-050". The counts must add up to entries as 2 * twins + two_digit_alone +
  // three_digit_alone: 2 * 138 + 13 + 54 = 343 for income and 2 * 198 + 9 + 80 = 485 for expense.
  // A change to the catalogue has to keep that sum.
  std::size_t entries, series, twins, two_digit_alone, three_digit_alone, twins_with_other_label;
  const char* first_group;
  const char* last_group;
};

// The values are matched to the fields by position, and six neighbouring fields share one type, so
// two swapped counts would still compile.
const CatalogueCase kCatalogues[] = {
    {"income", _primary_income_gls, MGMT_INCOME_GLS, _income_dict, 343, 22, 138, 13, 54, 1, "4000 series",
     "4900 series"},
    {"expense", _primary_expense_gls, MGMT_EXPENSE_GLS, _expense_dict, 485, 39, 198, 9, 80, 8, "5000 series",
     "9660 series"},
};

class CatalogueTest : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(CatalogueTest, SizesTwinsAndGroups) {
  const auto& c = GetParam();
  const GlCatalogue& list = c.primary();
  ASSERT_EQ(list.size(), c.entries);
  EXPECT_EQ(c.shipped(), list);  // no code repeats, so the maps give the lists back
  EXPECT_EQ(c.dict().size(), c.entries);

  std::set<std::string> codes;
  for (const auto& e : list) {
    // A code is four digits, a dash and two or three more, hence 7 or 8 characters. This stops the
    // test on a bad length before the fixed positions 4 and 5 are read.
    ASSERT_EQ(e.code.size() == 7 || e.code.size() == 8, true) << e.code;
    EXPECT_EQ(e.code[4], '-') << e.code;
    EXPECT_FALSE(e.label.empty()) << e.code;
    codes.insert(e.code);
  }
  // A set as large as the list proves that no code repeats. It also has to be complete before the
  // next loop, which looks up twins in it.
  ASSERT_EQ(codes.size(), c.entries);
  std::size_t twins = 0, two_alone = 0, three_alone = 0, other_label = 0;
  for (const auto& e : list) {
    const std::string sub = e.code.substr(5);
    if (sub.size() == 2) {
      // Pairs are counted from the two-digit side only, so "4300-05" with "4300-050" adds one and
      // not two.
      if (codes.count(e.code + "0")) {
        ++twins;
        // The comparison adds 1 when the labels differ, as for "4200-30" and "4200-300", whose
        // spacing around the dash is not the same.
        other_label += *c.dict().find(e.code) != *c.dict().find(e.code + "0");
      } else {
        ++two_alone;
      }
    } else if (sub.back() != '0' || !codes.count(e.code.substr(0, 7))) {
      // A three-digit code stands alone when it does not end in zero or when its first seven
      // characters are not a code. One that has a twin was already counted with its two-digit
      // partner.
      ++three_alone;
    }
  }
  EXPECT_EQ(twins, c.twins);
  EXPECT_EQ(two_alone, c.two_digit_alone);
  EXPECT_EQ(three_alone, c.three_digit_alone);
  EXPECT_EQ(other_label, c.twins_with_other_label);

  auto groups = mgmt_gl_groups(list);
  ASSERT_EQ(groups.size(), c.series);
  EXPECT_EQ(groups.front().label, c.first_group);
  EXPECT_EQ(groups.back().label, c.last_group);
  std::size_t grouped = 0;
  for (const auto& g : groups) {
    // Key and label share the series number: "4000 series" goes with "4000_series".
    EXPECT_EQ(g.key, g.label.substr(0, 4) + "_series");
    for (const auto& a : g.accounts) EXPECT_EQ(a.code.substr(0, 4), g.label.substr(0, 4));
    grouped += g.accounts.size();
  }
  // The group sizes must sum to the whole list, which shows up an account lost or placed twice by
  // the grouping.
  EXPECT_EQ(grouped, c.entries);
}

// Series ascending, then sub-code value, then text ("050" < "50", "00" < "000").
TEST_P(CatalogueTest, OrderRule) {
  const GlCatalogue& list = GetParam().primary();
  // The text settles ties between equal numbers: "4300-050" gives (4300, 50, "050") and "4300-50"
  // gives (4300, 50, "50"), and "0" sorts before "5".
  auto key = [](const std::string& code) {
    return std::make_tuple(std::stoi(code.substr(0, 4)), std::stoi(code.substr(5)), code.substr(5));
  };
  // Comparing neighbours is enough, since the order carries over from pair to pair. The comparison
  // is strict, so an equal neighbour fails as well.
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_LT(key(list[i - 1].code), key(list[i].code)) << list[i - 1].code << " / " << list[i].code;
}

// The name becomes part of the test's name, so it has to be unique and made of characters the test
// framework accepts.
INSTANTIATE_TEST_SUITE_P(Lists, CatalogueTest, ::testing::ValuesIn(kCatalogues),
                         [](const auto& info) { return std::string(info.param.name); });

// Index of a code, or the list's size when it is absent. Callers have to rule out that value
// before comparing two positions.
std::size_t position(const GlCatalogue& list, const std::string& code) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].code == code) return i;
  return list.size();
}

// Fixed pairs are looked up in the lists themselves, so this check does not lean on the sort key
// used in the order test.
TEST(CatalogueOrder, TwinsWithEqualValuesOrderAsText) {
  const struct {
    const GlCatalogue& list;
    const char* before;
    const char* after;
  } cases[] = {
      {_primary_income_gls(), "4300-05", "4300-050"},  {_primary_income_gls(), "4300-050", "4300-50"},
      {_primary_income_gls(), "4300-060", "4300-60"},  {_primary_income_gls(), "4300-070", "4300-70"},
      {_primary_income_gls(), "4300-080", "4300-80"},  {_primary_expense_gls(), "7100-00", "7100-000"},
      {_primary_expense_gls(), "7100-000", "7100-10"}, {_primary_expense_gls(), "6500-10", "6500-100"},
  };
  for (const auto& c : cases) {
    auto a = position(c.list, c.before), b = position(c.list, c.after);
    ASSERT_LT(a, c.list.size()) << c.before;
    ASSERT_LT(b, c.list.size()) << c.after;
    EXPECT_LT(a, b) << c.before << " before " << c.after;
  }
  EXPECT_EQ(_primary_income_gls().front().code, "4000-20");
  EXPECT_EQ(_primary_expense_gls().back().code, "9660-000");
}

// Labels are compared character for character, so shortened endings and uneven spacing are part of
// what is expected. Twins may differ: "6500-10" ends in "Leas" and "6500-100" in "Lease".
TEST(CatalogueLabels, StoredExactly) {
  const struct {
    const GlDict& dict;
    const char* code;
    const char* label;
  } cases[] = {
      {_expense_dict(), "6500-10", "Office Expense - Rent or Leas"},
      {_expense_dict(), "6500-100", "Office Expense - Rent or Lease"},
      {_expense_dict(), "6500-38", "Office Expense - Bad Deb"},
      {_expense_dict(), "6500-220", "Office Expense - Utilities: Ga"},
      {_expense_dict(), "5800-40", "Cost of Svs- Lock Out Service Fee"},
      {_expense_dict(), "9550-000", "REVENUE ERROR"},
      {_income_dict(), "4200-30", "Service Fee - Owner"},
      {_income_dict(), "4200-300", "Service Fee -Owner"},
      {_income_dict(), "4450-18", "Door Revenue- In House"},
      {_income_dict(), "4300-05", "Evaluation Fee Revenue"},
      {_income_dict(), "4300-050", "Evaluation Fee Revenue"},
  };
  for (const auto& c : cases) {
    // A code that is not found gives a null pointer, so that is checked before the label is read.
    const std::string* label = c.dict.find(c.code);
    ASSERT_NE(label, nullptr) << c.code;
    EXPECT_EQ(*label, c.label) << c.code;
  }
  // Neither a bare sub-code nor a bare series is a catalogue code.
  for (const char* code : {"4300-5", "4300", "4300-0050"}) EXPECT_EQ(_income_dict().find(code), nullptr) << code;
}

// The third entry repeats the first code. It keeps position 0 but replaces the label "A" with "C",
// and the size stays 2. A list without repeats therefore comes back from the dictionary unchanged.
TEST(CatalogueDict, RepeatedCodeKeepsFirstPositionAndLastLabel) {
  GlDict dict(GlCatalogue{{"4000-20", "A"}, {"4000-25", "B"}, {"4000-20", "C"}});
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict.entries()[0], (GlAccount{"4000-20", "C"}));
  EXPECT_EQ(dict.entries()[1], (GlAccount{"4000-25", "B"}));
}

// The choices are checked by index, so reordering them fails here even if the texts stay the same.
TEST(CatalogueOptions, ViewAndFilterChoices) {
  EXPECT_EQ(MGMT_VIEW_OPTIONS[0], "By Property");
  EXPECT_EQ(MGMT_VIEW_OPTIONS[1], "By Property Owner");
  ASSERT_EQ(MGMT_FILTER_OPTIONS.size(), 5u);
  EXPECT_EQ(MGMT_FILTER_OPTIONS[0], "All");
  EXPECT_EQ(MGMT_FILTER_OPTIONS[4], "Custom NOI (Above Threshold)");
}

}  // namespace
}  // namespace corvane
