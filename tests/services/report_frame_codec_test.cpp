// ReportFrame records: every storage type survives the round trip bit for
// bit, and any record that is not one whole frame is refused.
#include "services/report_frame_codec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "services/byte_codec.hpp"
#include "services/errors.hpp"

namespace corvane {
namespace {

Cell nested(const char* json) { return Cell(std::make_shared<const Json>(Json::parse(json))); }

double nan_with_payload() {
  std::uint64_t bits = 0x7ff8000000000123ULL;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A frame with every storage type, missing cells in each, and values that a
// careless record would change: NaN payloads, the sign of zero, the extreme
// whole numbers, text with NUL bytes or bytes that are not UTF-8, dates
// before 1970, nested values whose member order and number kinds matter.
ReportFrame every_kind() {
  ReportFrame f;
  f.set("number", Column::numbers({1.5, kNaN, -0.0, 1e308, -std::numeric_limits<double>::infinity(),
                                   nan_with_payload()}));
  f.set("int", Column::ints({std::int64_t{1}, std::nullopt, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), std::int64_t{0}, std::int64_t{-7}}));
  f.set("bool", Column::bools({true, std::nullopt, false, true, std::nullopt, false}));
  f.set("text", Column::texts(std::vector<std::optional<std::string>>{
                    "plain", std::nullopt, "", std::string("nul\0inside", 10), "\xff\xfe not UTF-8",
                    "Zo\xc3\xab \xe2\x82\xac"}));
  f.set("date", Column::dates({Timestamp::from_parts(2021, 1, 4, 9, 12, 0), std::nullopt,
                               Timestamp::from_parts(1969, 7, 20, 20, 17, 40), Timestamp{0},
                               Timestamp::from_parts(2024, 2, 29), std::nullopt}));
  f.set("mixed", Column::cells({Cell(1.0), Cell("x"), Cell(true), Cell(), Cell(Timestamp{86399}),
                                nested(R"({"z": 1, "a": [1.0, 2, -3, 18446744073709551615, "\u00e9", null,
                                           {"k": false}]})")}));
  f.set("Zo\xc3\xab's column", Column::missing_numbers(6));
  return f;
}

// Texts that repeat, as report columns do (a dictionary of them is kept),
// with a missing row that still holds bytes (kept too).
ReportFrame repeated_texts() {
  const std::vector<std::string> names = {"Rent - Jan 2024", "", "Late fee", "Zo\xc3\xab"};
  std::string chars;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint8_t> valid;
  for (std::size_t i = 0; i < 1000; ++i) {
    chars += names[i % names.size()];
    offsets.push_back(chars.size());
    valid.push_back(i % 7 == 3 ? 0 : 1);
  }
  ReportFrame f;
  f.set("description", Column::text_parts(chars, offsets, valid));
  f.set("n", Column::numbers(std::vector<double>(1000, 2.5)));
  return f;
}

// Same names in the same order and, column by column, the same storage type
// and the same stored bits.
void expect_same_frame(const ReportFrame& want, const ReportFrame& got) {
  ASSERT_EQ(got.columns(), want.columns());
  ASSERT_EQ(got.rows(), want.rows());
  for (const std::string& name : want.columns()) {
    const Column& a = want.col(name);
    const Column& b = got.col(name);
    SCOPED_TRACE(name);
    ASSERT_EQ(b.type(), a.type());
    ASSERT_EQ(b.size(), a.size());
    switch (a.type()) {
      case ColumnType::Number:
        for (std::size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(std::memcmp(&a.number_data()[i], &b.number_data()[i], sizeof(double)), 0) << "row " << i;
        }
        break;
      case ColumnType::Text:
        EXPECT_EQ(b.char_data(), a.char_data());
        EXPECT_EQ(b.offset_data(), a.offset_data());
        EXPECT_EQ(b.valid_data(), a.valid_data());
        break;
      case ColumnType::Mixed:
        for (std::size_t i = 0; i < a.size(); ++i) {
          Cell x = a.cell(i), y = b.cell(i);
          ASSERT_EQ(y.kind(), x.kind()) << "row " << i;
          if (x.is_json()) {
            EXPECT_EQ(y.as_json().dump(), x.as_json().dump()) << "row " << i;  // number kinds and order
          } else {
            EXPECT_EQ(y, x) << "row " << i;
          }
        }
        break;
      default:  // Int, Bool, Date
        for (std::size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(b.is_missing(i), a.is_missing(i)) << "row " << i;
          EXPECT_EQ(b.cell(i), a.cell(i)) << "row " << i;
        }
        if (a.type() != ColumnType::Bool) {
          EXPECT_EQ(b.int_data(), a.int_data());
        }
    }
  }
}

TEST(ReportFrameCodec, EveryFrameComesBackAsItWas) {
  ReportFrame no_rows;
  no_rows.set("a", Column::numbers({}));
  no_rows.set("b", Column::texts(std::vector<std::string>{}));
  ReportFrame cash_flow;  // a reply that is not a table, kept as one nested cell
  cash_flow.set("value", Column::cells({nested(R"([{"account_name": "Rent", "months": [1.5, 2]}])")}));
  struct Case {
    const char* name;
    ReportFrame frame;
  };
  const Case cases[] = {
      {"no columns", ReportFrame()},
      {"columns without rows", no_rows},
      {"every kind", every_kind()},
      {"repeated texts", repeated_texts()},
      {"reply rows", ReportFrame::from_json_rows(Json::parse(
                         R"([{"gl_account_id": "4010", "amount": "1,234.50", "posted_on": "2024-05-01", "n": 3},
                             {"gl_account_id": 4020, "amount": null, "extra": {"a": 1}}])"))},
      {"nested reply value", cash_flow},
      {"all missing booleans", [] {
         ReportFrame f;
         f.set("b", Column::bools({std::nullopt, std::nullopt}));
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_frame(c.frame, decode_report_frame(encode_report_frame(c.frame)));
  }
  // Repeated texts take about four bytes a row, not their length and an offset.
  EXPECT_LT(encode_report_frame(repeated_texts()).size(), 1000u * (1 + 4 + 8) + 200);
}

TEST(ReportFrameCodec, RecordsThatAreNotOneWholeFrameAreRefused) {
  const std::string whole = encode_report_frame(every_kind());
  // Every cut: no prefix of a record reads as a frame.
  for (const std::string& record : {whole, encode_report_frame(repeated_texts())}) {
    for (std::size_t n = 0; n < record.size(); ++n) {
      EXPECT_THROW(decode_report_frame(std::string_view(record).substr(0, n)), DecodeError) << "cut at " << n;
    }
  }

  auto crafted = [](auto&& body) {
    ByteWriter w;
    w.bytes().append("CRF\x01", 4);
    body(w);
    return w.take();
  };
  auto number_column = [](ByteWriter& w, const char* name, double v) {
    w.put_text(name);
    w.put(static_cast<std::uint8_t>(ColumnType::Number));
    w.put(v);
  };
  // A frame of one text column "t" of `rows` rows, up to its layout byte.
  auto text_column = [](ByteWriter& w, std::uint64_t rows, std::uint8_t layout) {
    w.put<std::uint64_t>(rows);
    w.put<std::uint64_t>(1);
    w.put_text("t");
    w.put(static_cast<std::uint8_t>(ColumnType::Text));
    w.put(layout);
  };
  // The column "t" of two rows as a dictionary of the texts "a" and "b"
  // (offsets over "ab"), the rows naming `index`.
  auto dictionary_column = [text_column](ByteWriter& w, std::vector<std::uint64_t> offsets,
                                         std::vector<std::uint32_t> index) {
    text_column(w, index.size(), 1);
    w.put_array(std::vector<std::uint8_t>(index.size(), 1));
    w.put<std::uint64_t>(offsets.size() - 1);
    w.put<std::uint64_t>(2);
    w.put_array(offsets);
    w.bytes().append("ab");
    w.put_array(index);
  };
  std::string other_version = whole;
  other_version[3] = '\x02';
  std::string unknown_type = whole;
  // Tag, rows, columns, the first name's length and bytes ("number"), then its type.
  unknown_type[4 + 8 + 8 + 8 + 6] = '\x09';
  struct Case {
    const char* name;
    std::string record;
  };
  const Case cases[] = {
      {"trailing byte", whole + '\0'},
      {"another format version", other_version},
      {"unknown column type", unknown_type},
      {"a column named twice", crafted([&](ByteWriter& w) {
         w.put<std::uint64_t>(1);
         w.put<std::uint64_t>(2);
         number_column(w, "a", 1);
         number_column(w, "a", 2);
       })},
      {"text offsets going backwards", crafted([&](ByteWriter& w) {
         text_column(w, 2, 0);
         w.put_array(std::vector<std::uint8_t>{1, 1});
         w.put<std::uint64_t>(2);
         w.put_array(std::vector<std::uint64_t>{0, 2, 1});
         w.bytes().append("ab");
       })},
      {"a text number past the dictionary", crafted([&](ByteWriter& w) {
         dictionary_column(w, {0, 1, 2}, {0, 2});
       })},
      {"dictionary offsets going backwards", crafted([&](ByteWriter& w) {
         dictionary_column(w, {0, 2, 1}, {0, 1});
       })},
      {"an unknown text layout", crafted([&](ByteWriter& w) { text_column(w, 1, 7); })},
      {"rows without columns", crafted([](ByteWriter& w) {
         w.put<std::uint64_t>(3);
         w.put<std::uint64_t>(0);
       })},
      {"a huge row count", crafted([](ByteWriter& w) {
         w.put<std::uint64_t>(std::uint64_t{1} << 60);
         w.put<std::uint64_t>(1);
         w.put_text("a");
         w.put(static_cast<std::uint8_t>(ColumnType::Number));
       })},
      {"a huge column count", crafted([](ByteWriter& w) {
         w.put<std::uint64_t>(1);
         w.put<std::uint64_t>(std::uint64_t{1} << 62);
       })},
      {"a nested value that is not CBOR", crafted([](ByteWriter& w) {
         w.put<std::uint64_t>(1);
         w.put<std::uint64_t>(1);
         w.put_text("m");
         w.put(static_cast<std::uint8_t>(ColumnType::Mixed));
         w.put(static_cast<std::uint8_t>(CellKind::Json));
         w.put_text("\xff\xff");
       })},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(decode_report_frame(c.record), DecodeError) << c.name;
  }
  // The crafted records are right apart from their fault.
  EXPECT_NO_THROW(decode_report_frame(crafted([&](ByteWriter& w) {
    w.put<std::uint64_t>(1);
    w.put<std::uint64_t>(2);
    number_column(w, "a", 1);
    number_column(w, "b", 2);
  })));
  ReportFrame ab = decode_report_frame(crafted([&](ByteWriter& w) { dictionary_column(w, {0, 1, 2}, {1, 0}); }));
  EXPECT_EQ(ab.col("t").char_data(), "ba");
}

}  // namespace
}  // namespace corvane
