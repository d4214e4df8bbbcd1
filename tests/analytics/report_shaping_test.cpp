// Report shaping: weighted occupancy, the prepared ledger, lease months and
// the work-order series, with their neutral answers on absent or empty input.
#include "analytics/report_shaping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/frame_checks.hpp"

namespace corvane {
namespace {

using testing_support::expect_same_number;
using testing_support::frame_of;
using testing_support::ints_of;
using testing_support::texts_of;

// Each pass of the loop gives the helpers one form of "no data", a missing frame or a frame with
// neither rows nor columns, and the answers have to agree. Types are checked beside sizes because
// an empty column still carries its type.
TEST(FrameHelpers, AbsentOrEmptyFramesGiveNeutralResults) {
  const std::optional<ReportFrame> absent;
  const ReportFrame empty;
  for (const auto& f : {absent, std::optional<ReportFrame>(empty)}) {
    // NaN never equals itself, so the answer is tested with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(occupancy_rate_weighted(f)));
    ReportFrame gl = prepare_gl_dataframe(f);
    EXPECT_EQ(gl.rows(), 0u);
    EXPECT_EQ(gl.cols(), 0u);
    EXPECT_EQ(_flatten_lease_exp_summary(f).rows(), 0u);
    EXPECT_EQ(perdoor_mgmt_column(f, "x").size(), 0u);
    Column buckets = work_order_bucket_series(f, "created_at", "By Week");
    EXPECT_EQ(buckets.size(), 0u);
    EXPECT_EQ(buckets.type(), ColumnType::Text);
    Column names = pick_string_series(f, {"name"}, "n/a");
    EXPECT_EQ(names.size(), 0u);
    EXPECT_EQ(names.type(), ColumnType::Text);
    Column totals = work_order_amount_total(f, {"amount"});
    EXPECT_EQ(totals.size(), 0u);
    EXPECT_EQ(totals.type(), ColumnType::Number);
  }
  // A frame with columns but no rows is empty too.
  ReportFrame no_rows;
  // This frame has one column and no rows, so it differs from the default frame above. The result
  // drops even the debit column, and no derived columns are added.
  no_rows.set("debit", Column::texts(std::vector<std::string>{}));
  EXPECT_EQ(prepare_gl_dataframe(no_rows).cols(), 0u);
}

// The IDs a request names for the properties of a directory: property_id
// where the directory has it, else id; rows without one are left out, the
// others kept in directory order.
TEST(DirectoryPropertyIds, FromTheDirectoryInOrder) {
  // IDs are compared as text, so the number 105 and the text "101" come out in the same form. In
  // the first case the first row also has an id of 1, which is passed over because property_id
  // exists. A directory with neither column gives an empty list.
  struct Case {
    const char* rows;
    std::vector<std::string> ids;
  } cases[] = {
      {R"J([{"property_id": 105, "id": 1}, {"property_id": null}, {"property_id": "101"}])J", {"105", "101"}},
      {R"J([{"property_id": 12, "id": 1}, {"property_id": null}, {"property_id": "7"}])J", {"12", "7"}},
      {R"J([{"id": 7}, {"id": 9}])J", {"7", "9"}},
      {R"J([{"id": 3}])J", {"3"}},
      {R"J([{"name": "x"}])J", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(directory_property_ids(frame_of(c.rows)), c.ids) << c.rows;
  EXPECT_TRUE(directory_property_ids(ReportFrame()).empty());
}

// The rate is the sum of occupied divided by the sum of units, not a mean of the row rates. In the
// second case the null occupied counts as 0 but its 5 units still count, so the answer is 9 / 15 =
// 0.6. A unit total of 0 gives NaN, also when it comes from 5 and -5 cancelling out. A missing
// occupied column only makes the numerator 0.
TEST(OccupancyRateWeighted, WeightsByUnits) {
  struct Case {
    const char* rows;
    double want;
  };
  const Case cases[] = {
      {R"J([{"occupied": 9, "number_of_units": 10}, {"occupied": 0, "number_of_units": 0}])J", 0.9},
      {R"J([{"occupied": "9", "number_of_units": "10"}, {"occupied": null, "number_of_units": 5}])J", 0.6},
      {R"J([{"occupied": 9}])J", kNaN},
      {R"J([{"number_of_units": 10}])J", 0.0},
      {R"J([{"occupied": 3, "number_of_units": 0}])J", kNaN},
      {R"J([{"occupied": 3, "number_of_units": "n/a"}])J", kNaN},
      {R"J([{"occupied": 2, "number_of_units": 5}, {"occupied": 1, "number_of_units": -5}])J", kNaN},
  };
  // Some wanted values are NaN, which a plain equality check would reject even when the result is
  // right.
  for (const auto& c : cases) expect_same_number(c.want, occupancy_rate_weighted(frame_of(c.rows)), c.rows);
}

// A small ledger exercising every derived column: property and vendor
// parties, codes from the account name, money text, IDs as text, numbers
// and blanks, and values that need trimming.
constexpr const char* kLedger = R"J([
  {"account_number": " 4100-10 ", "account_name": "Rent", "debit": "1,234.56", "credit": null,
   "party_id": 77, "party_name": " Oak Court ", "party_type": "Property", "property_id": 12,
   "property_name": "Elm Plaza", "property_code": "ELM"},
  {"account_number": "", "account_name": "6100 - Repairs - Plumbing", "debit": "", "credit": "(12.50)",
   "party_id": "88", "party_name": "Ace Plumbing", "party_type": "Vendor", "property_id": "12",
   "property_name": " Elm Plaza ", "resident_name": " Jo Tenant "},
  {"account_number": null, "account_name": null, "debit": "n/a", "credit": "$1,000",
   "party_id": null, "party_name": "", "party_type": "PROPERTY ", "property_id": 13,
   "property_name": "Birch Row"},
  {"account_number": "5200", "debit": 10.5, "credit": "0", "party_id": 5.5, "party_name": null,
   "party_type": null, "property_id": null, "property_name": null}
])J";

TEST(PrepareGlDataframe, AddsDerivedColumnsInOrder) {
  const ReportFrame in = frame_of(kLedger);
  const ReportFrame gl = prepare_gl_dataframe(in);

  // The source columns come first in their own order, and the derived ones are appended in exactly
  // this sequence. A new derived column has to be added here and in the count of 13 further down.
  std::vector<std::string> want_cols = in.columns();
  for (const char* c : {"account_code", "debit_val", "credit_val", "party_id_int", "party_name_str", "party_type_str",
                        "property_id_int", "property_code_str", "property_name_str", "resident_name_str",
                        "property_name_norm", "property_real_id", "property_real_name"})
    want_cols.push_back(c);
  EXPECT_EQ(gl.columns(), want_cols);
  // Trimming and parsing go into the derived columns only. For example, account_number keeps "
  // 4100-10 " with its spaces while account_code holds the trimmed text.
  for (const auto& name : in.columns()) EXPECT_TRUE(gl.col(name) == in.col(name)) << name << " changed";

  using V = std::vector<std::string>;
  using I = std::vector<std::optional<std::int64_t>>;
  // The second row has a blank number, so its code is the part of "6100 - Repairs - Plumbing"
  // before the first " - ". The hyphen in "4100-10" does not split, since it comes from the number
  // column and has no spaces round it.
  EXPECT_EQ(texts_of(gl.col("account_code")), (V{"4100-10", "6100", "", "5200"}));
  EXPECT_EQ(texts_of(gl.col("party_name_str")), (V{"Oak Court", "Ace Plumbing", "", ""}));
  // Trimming leaves the letter case alone, so "PROPERTY " becomes "PROPERTY" and not "Property".
  EXPECT_EQ(texts_of(gl.col("party_type_str")), (V{"Property", "Vendor", "PROPERTY", ""}));
  EXPECT_EQ(texts_of(gl.col("property_code_str")), (V{"ELM", "", "", ""}));
  EXPECT_EQ(texts_of(gl.col("property_name_str")), (V{"Elm Plaza", "Elm Plaza", "Birch Row", ""}));
  EXPECT_EQ(texts_of(gl.col("resident_name_str")), (V{"", "Jo Tenant", "", ""}));
  EXPECT_TRUE(gl.col("property_name_norm") == gl.col("property_name_str"));
  // The first row is a property party with an ID, so the party's name replaces Elm Plaza. The
  // vendor row and the row with a blank party fall back to the name of their property.
  EXPECT_EQ(texts_of(gl.col("property_real_name")), (V{"Oak Court", "Elm Plaza", "Birch Row", ""}));

  // The type has to stay Int although some cells are missing, so gaps do not turn the IDs into
  // floating-point numbers.
  for (const char* c : {"party_id_int", "property_id_int", "property_real_id"})
    EXPECT_EQ(gl.col(c).type(), ColumnType::Int) << c;
  // The text "88" is read as a number, while 5.5 is not a whole number and becomes missing instead
  // of being rounded to some other party's ID.
  EXPECT_EQ(ints_of(gl.col("party_id_int")), (I{77, 88, std::nullopt, std::nullopt}));
  EXPECT_EQ(ints_of(gl.col("property_id_int")), (I{12, 12, 13, std::nullopt}));
  // Property party with an ID -> the party; vendor -> the property; property
  // party without an ID -> the property.
  EXPECT_EQ(ints_of(gl.col("property_real_id")), (I{77, 12, 13, std::nullopt}));

  // Parentheses mean a negative amount, so "(12.50)" is -12.5, and the currency sign and thousands
  // commas are dropped. Null, blank and unreadable text such as "n/a" count as 0, not as missing.
  const double debit[] = {1234.56, 0, 0, 10.5}, credit[] = {0, -12.5, 1000, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(gl.col("debit_val").number(i), debit[i]) << i;
    EXPECT_EQ(gl.col("credit_val").number(i), credit[i]) << i;
  }
  // The input is not changed.
  EXPECT_EQ(in.cols() + 13, gl.cols());
  EXPECT_FALSE(in.has("account_code"));
}

// Derived columns are added even when none of their sources exist, so code that reads the result
// need not look for the source first. Text falls back to "" and amounts to 0.
TEST(PrepareGlDataframe, LedgerWithoutSourceColumns) {
  const ReportFrame gl = prepare_gl_dataframe(frame_of(R"J([{"x": 1}, {"x": 2}])J"));
  ASSERT_EQ(gl.rows(), 2u);
  for (const char* c : {"account_code", "party_name_str", "party_type_str", "property_code_str",
                        "property_name_str", "resident_name_str", "property_name_norm", "property_real_name"}) {
    EXPECT_EQ(gl.col(c).type(), ColumnType::Text) << c;
    EXPECT_EQ(texts_of(gl.col(c)), (std::vector<std::string>{"", ""})) << c;
  }
  for (const char* c : {"debit_val", "credit_val"}) EXPECT_EQ(gl.col(c).number(1), 0.0) << c;
  // IDs are left missing instead of 0, which keeps "no ID" apart from a real number.
  for (const char* c : {"party_id_int", "property_id_int", "property_real_id"}) {
    EXPECT_EQ(gl.col(c).type(), ColumnType::Int) << c;
    EXPECT_TRUE(gl.col(c).is_missing(0)) << c;
  }
}

// The account number wins whenever it is not blank after trimming, so "  " falls through to the
// name. A name without " - " is used whole, as with "Misc income". Numeric cells are turned into
// text first, so 4100 gives "4100".
TEST(PrepareGlDataframe, AccountCodeFallsBackToTheName) {
  struct Case {
    const char* row;
    std::string code;
  };
  const Case cases[] = {
      {R"({"account_number": "", "account_name": "6100 - Repairs"})", "6100"},
      {R"({"account_number": "", "account_name": null})", ""},
      {R"({"account_number": "  ", "account_name": " Misc income "})", "Misc income"},
      {R"({"account_name": "7000 - Fees"})", "7000"},
      {R"({"account_number": 4100, "account_name": "6100 - Repairs"})", "4100"},
      {R"({"account_number": null, "account_name": 12})", "12"},
  };
  for (const auto& c : cases) {
    // frame_of reads a JSON array of rows, so the single row is wrapped in brackets.
    std::string rows = std::string("[") + c.row + "]";
    EXPECT_EQ(prepare_gl_dataframe(frame_of(rows.c_str())).col("account_code").text_of(0), c.code) << c.row;
  }
}

// Elements from different rows that name the same month are added together. Here "2025-03-01" and
// "2025/03" both become "2025-03", and 2 plus "1,200" gives 1202.
TEST(FlattenLeaseExpSummary, OneRowPerMonth) {
  const ReportFrame two_rows = frame_of(R"J([
    {"months": [{"id": "2025-03-01", "value": 2}]},
    {"months": [{"month": "2025/03", "count": "1,200"}]}
  ])J");
  ReportFrame out = _flatten_lease_exp_summary(two_rows);
  ASSERT_EQ(out.columns(), (std::vector<std::string>{"month", "expiring"}));
  ASSERT_EQ(out.rows(), 1u);
  EXPECT_EQ(out.col("month").text(0), "2025-03");
  EXPECT_EQ(out.col("expiring").number(0), 1202);

  // Label and value members, skipped elements and sums.
  const ReportFrame mixed = frame_of(R"J([
    {"months": [
      {"id": 0, "month": "", "key": "FY 2025-04 total", "value": null, "units": "3"},
      {"name": "April 2025", "value": 9},
      {"label": "2025-05", "value": null, "total": null, "val": 4},
      {"label": "2025-05", "value": true},
      {"label": "2025-06", "value": "lots"},
      {"label": "2025-06", "value": " 2.5 "},
      {"label": "2025-07", "count": [1]},
      "not an object", 7
    ]},
    {"months": "2025-08"},
    {"months": null},
    {"other": 1}
  ])J");
  out = _flatten_lease_exp_summary(mixed);
  // The first element's id of 0 and empty month are passed over, and its month is found inside the
  // longer key text. "April 2025" adds nothing, or 2025-04 would be more than 3. Elements that are
  // not objects, and rows whose months is text, null or absent, are skipped, so 2025-08 does not
  // appear.
  EXPECT_EQ(texts_of(out.col("month")), (std::vector<std::string>{"2025-04", "2025-05", "2025-06", "2025-07"}));
  // For 2025-04 the null value gives way to units, "3". For 2025-05 the 4 under val is not
  // counted, while true counts as 1. Unreadable amounts add 0, yet their month is still listed, as
  // 2025-07 shows.
  const double want[] = {3, 1, 2.5, 0};
  for (std::size_t i = 0; i < out.rows(); ++i) EXPECT_EQ(out.col("expiring").number(i), want[i]) << i;

  // Range and limit.
  Json months = Json::array();
  // Adding 2 makes the series start in March. With m = 0 the label is 2025-03, with m = 10 it is
  // 12 / 12 = 1 year on and month 1, so 2026-01, and m = 13 ends it at 2026-04.
  for (int m = 0; m < 14; ++m) {
    char id[16];
    std::snprintf(id, sizeof id, "%04d-%02d", 2025 + (m + 2) / 12, (m + 2) % 12 + 1);
    months.push_back({{"id", id}, {"value", m}});
  }
  Json row = Json::object();
  row["months"] = months;
  Json rows = Json::array();
  rows.push_back(row);
  const ReportFrame fourteen = ReportFrame::from_json_rows(rows);
  // Both bounds are inclusive, and a limit of 0 means no limit. The limit is applied after the
  // range and keeps the earliest months: starting at 2025-06 leaves 11 rows up to 2026-04, whereas
  // cutting to 12 first would have ended at 2026-02 and left 9.
  struct Case {
    std::optional<std::string> start, end;
    std::size_t limit;
    std::size_t rows;
    std::string first, last;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 12, 12, "2025-03", "2026-02"},
      {std::nullopt, std::nullopt, 0, 14, "2025-03", "2026-04"},
      {"2025-06", std::nullopt, 12, 11, "2025-06", "2026-04"},
      {"2025-06", "2025-08", 12, 3, "2025-06", "2025-08"},
      {std::nullopt, "2025-04", 1, 1, "2025-03", "2025-03"},
      {"2027-01", std::nullopt, 12, 0, "", ""},
  };
  for (const auto& c : cases) {
    out = _flatten_lease_exp_summary(fourteen, c.start, c.end, c.limit);
    ASSERT_EQ(out.rows(), c.rows) << c.start.value_or("-") << ".." << c.end.value_or("-");
    // An empty result has no first month to read, and c.rows - 1 would wrap round to the largest
    // std::size_t.
    if (c.rows == 0) continue;
    EXPECT_EQ(out.col("month").text(0), c.first);
    EXPECT_EQ(out.col("month").text(c.rows - 1), c.last);
  }

  EXPECT_EQ(_flatten_lease_exp_summary(frame_of(R"J([{"id": 1}])J")).rows(), 0u);
}

// An existing column comes back as it is, text and missing cells included. An absent one is
// replaced by a number column of the same length whose cells are missing, so it still lines up
// with the frame's rows.
TEST(PerdoorMgmtColumn, ColumnOrMissingNumbers) {
  const ReportFrame f = frame_of(R"J([{"a": "x"}, {"a": "y"}, {"a": null}])J");
  EXPECT_TRUE(perdoor_mgmt_column(f, "a") == f.col("a"));
  Column missing = perdoor_mgmt_column(f, "b");
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing.type(), ColumnType::Number);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(missing.is_missing(i));
}

TEST(WorkOrderBucketSeries, WeeksMonthsAndUnknown) {
  const ReportFrame f = frame_of(R"J([
    {"created_at": "2025-01-01"}, {"created_at": "2024-12-30T08:00:00"}, {"created_at": "2021-01-03"},
    {"created_at": "2020-12-31T23:30:00-05:00"}, {"created_at": "garbage"}, {"created_at": null},
    {"created_at": "6/15/2025"}
  ])J");
  using V = std::vector<std::string>;
  // Weeks follow ISO 8601, where the week's year can differ from the calendar year. Monday
  // 2024-12-30 opens 2025-W01, and Sunday 2021-01-03 still belongs to 2020-W53.
  EXPECT_EQ(texts_of(work_order_bucket_series(f, "created_at", "By Week")),
            (V{"2025-W01", "2025-W01", "2020-W53", "2020-W53", "Unknown", "Unknown", "2025-W24"}));
  // The offset is applied before the month is taken: 23:30 at -05:00 on 31 December is 04:30 UTC
  // on 1 January, hence 2021-01. Slashed dates are read month first.
  EXPECT_EQ(texts_of(work_order_bucket_series(f, "created_at", "By Month")),
            (V{"2025-01", "2024-12", "2021-01", "2021-01", "Unknown", "Unknown", "2025-06"}));
  // An absent column still gives one label per row, so the result can be grouped alongside the
  // frame.
  EXPECT_EQ(texts_of(work_order_bucket_series(f, "no_such_column", "By Week")),
            (V(7, "Unknown")));
}

// The column is chosen once for the whole frame, by whether it exists and not by what a row holds.
// With vendor chosen, the second row's null gives "" and does not fall through to its id of 7.5.
TEST(PickStringSeries, FirstExistingCandidateAsText) {
  const ReportFrame f = frame_of(R"J([{"id": 7, "vendor": "Ace"}, {"id": 7.5, "vendor": null}, {"id": null}])J");
  using V = std::vector<std::string>;
  EXPECT_EQ(texts_of(pick_string_series(f, {"vendor_name", "vendor", "id"})), (V{"Ace", "", ""}));
  EXPECT_EQ(texts_of(pick_string_series(f, {"id"})), (V{"7", "7.5", ""}));
  // The fallback text is used when none of the candidates exists, and without one the cells are
  // empty text.
  EXPECT_EQ(texts_of(pick_string_series(f, {"nope"}, "Unassigned")), (V{"Unassigned", "Unassigned", "Unassigned"}));
  EXPECT_EQ(texts_of(pick_string_series(f, {})), (V{"", "", ""}));
  // Missing cells come back as empty text, not as missing.
  EXPECT_FALSE(pick_string_series(f, {"vendor"}).is_missing(1));
}

// The first row is 1200.50 + 10 - 5 = 1205.5. Unreadable, null and absent cells add 0, and so does
// a named column the frame lacks, so a row is never lost to one bad amount.
TEST(WorkOrderAmountTotal, SumsReadableAmounts) {
  const ReportFrame f = frame_of(R"J([
    {"labor": "$1,200.50", "parts": 10, "tax": "(5)"},
    {"labor": "n/a", "parts": null, "tax": "2"},
    {"labor": null}
  ])J");
  Column total = work_order_amount_total(f, {"labor", "parts", "tax", "missing_column"});
  ASSERT_EQ(total.size(), 3u);
  EXPECT_DOUBLE_EQ(total.number(0), 1205.5);
  EXPECT_DOUBLE_EQ(total.number(1), 2);
  EXPECT_DOUBLE_EQ(total.number(2), 0);
  EXPECT_EQ(work_order_amount_total(f, {}).number(0), 0.0);
}

}  // namespace
}  // namespace corvane
