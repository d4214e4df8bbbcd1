// Reply pages straight into columns.
//
// Report replies are arrays of flat row objects, often tens of megabytes in
// total. Building a JSON document per page and then walking it costs more
// than the rest of the pipeline together, so this reads the text once and
// pushes every scalar directly into its column. Nested arrays and objects
// (rare: the lease-expiration summary's months) are handed to the JSON
// library one cell at a time. The occupancy summary may also come as one
// object of column arrays; PageReading::RowsOrColumns reads those too.
#include <charconv>
#include <cmath>
#include <cstring>

#include "services/errors.hpp"
#include "services/numbers.hpp"
#include "services/reply_checks.hpp"
#include "services/report_frame.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

class PageParser {
 public:
  // `strict`: a leading byte-order mark is skipped and numbers must fit a
  // double, as the general JSON library reads.
  PageParser(std::string_view text, bool strict)
      : p_(text.data()), end_(text.data() + text.size()), begin_(p_), strict_(strict) {
    if (strict_ && text.starts_with("\xEF\xBB\xBF")) p_ += 3;
  }

  [[noreturn]] void fail(const char* what) const {
    throw DecodeError(std::string("reply is not valid JSON: ") + what + " at offset " +
                      std::to_string(p_ - begin_));
  }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at_end() const { return p_ >= end_; }
  // Yields '\0' at the end of the text. No token starts with it, so a switch on the result falls
  // through to number(), which fails cleanly instead of reading past the end.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }
  void expect(char c, const char* what) {
    ws();
    if (p_ >= end_ || *p_ != c) fail(what);
    ++p_;
  }
  // Blanks are skipped even when the answer is false, so the cursor then rests on the next token.
  bool consume(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Reads a string token; returns a view into the text when it has no
  // escapes, else into `scratch`.
  std::string_view string(std::string& scratch) {
    // Blanks are not skipped here; the caller must already have the cursor on the opening quote.
    if (p_ >= end_ || *p_ != '"') fail("expected a string");
    ++p_;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
      if (static_cast<unsigned char>(*p_) < 0x20) fail("control character in a string");
      ++p_;
    }
    if (p_ >= end_) fail("unterminated string");
    if (*p_ == '"') {
      std::string_view out(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return out;
    }
    // The first backslash ends the view path: the part read so far is copied and the rest is
    // decoded behind it. The returned view then points into `scratch` and lasts only until that
    // buffer is used again.
    scratch.assign(start, p_);
    while (true) {
      if (p_ >= end_) fail("unterminated string");
      char c = *p_++;
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        scratch.push_back(c);
        continue;
      }
      if (p_ >= end_) fail("unterminated escape");
      char e = *p_++;
      switch (e) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate means nothing alone. Six more characters must follow, a backslash,
            // a 'u' and four hex digits, and the length is tested before any of them is read.
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') fail("lone surrogate");
            p_ += 2;
            std::uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("bad surrogate pair");
            // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone surrogate");
          }
          append_utf8(scratch, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
    return scratch;
  }

  // A number token, validated against the JSON grammar.
  double number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) fail("bad number");
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      fail("bad number");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(start, p_, v);
    if (ec == std::errc::result_out_of_range) {
      v = parse_decimal(std::string_view(start, static_cast<std::size_t>(p_ - start))).value_or(0.0);
      if (strict_ && !std::isfinite(v)) fail("number overflow");
    } else if (ec != std::errc() || ptr != p_) {
      fail("bad number");
    }
    return v;
  }

  void literal(const char* word) {
    std::size_t n = std::strlen(word);
    // The length test comes first so that memcmp never reads beyond the end of the text.
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) fail("unexpected token");
    p_ += n;
  }

  // Skips one complete value and returns its text (for nested values).
  // `enclosing`: how many arrays and objects hold the value; the reply as a
  // whole may nest no deeper than MAX_REPLY_NESTING.
  std::string_view skip_value(std::size_t enclosing) {
    ws();
    const char* start = p_;
    std::string scratch;
    char c = peek();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (p_ < end_) {
        char d = *p_;
        if (d == '"') {
          string(scratch);
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') {
          if (enclosing + static_cast<std::size_t>(++depth) > MAX_REPLY_NESTING) {
            throw DecodeError("reply is not readable: values nested more than " +
                              std::to_string(MAX_REPLY_NESTING) + " levels deep");
          }
        }
        if (d == '}' || d == ']') {
          if (--depth == 0) return std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
      }
      fail("unterminated array or object");
    }
    if (c == '"') {
      string(scratch);
    } else if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else {
      number();
    }
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  Json parse_nested(std::string_view text) const {
    // The last argument turns exceptions off; a failure comes back as a discarded value, which is
    // turned into the same DecodeError type the rest of the parser throws.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) throw DecodeError("reply is not valid JSON: bad nested value");
    return j;
  }

  const char* pos() const { return p_; }

 private:
  std::uint32_t hex4() {
    if (end_ - p_ < 4) fail("bad unicode escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit_value(*p_++);
      if (digit < 0) fail("bad unicode escape");
      v = (v << 4) | static_cast<std::uint32_t>(digit);
    }
    return v;
  }
  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  bool strict_;
};

}  // namespace

PageShape FrameBuilder::add_page_text(std::string_view body, PageReading reading) {
  const bool columns_too = reading == PageReading::RowsOrColumns;
  PageParser in(body, columns_too);
  PageShape shape;
  const std::size_t rows_before = rows_;
  const std::size_t cols_before = names_.size();
  std::string scratch, key_scratch;

  // Reads one value, held by `enclosing` arrays and objects, into a column
  // builder.
  auto push_value = [&](ColumnBuilder& b, std::size_t enclosing) {
    in.ws();
    switch (in.peek()) {
      case '"': b.push_text(in.string(scratch)); break;
      case 't': in.literal("true"); b.push_bool(true); break;
      case 'f': in.literal("false"); b.push_bool(false); break;
      case 'n': in.literal("null"); b.push_missing(); break;
      case '{':
      case '[': b.push_json(in.parse_nested(in.skip_value(enclosing))); break;
      default: b.push_number(in.number()); break;
    }
  };

  // Finds the column of a member, trying the column the same member used
  // in the previous row first (rows almost always repeat their layout).
  auto column_index = [&](std::string_view key, std::size_t member) -> std::size_t {
    if (member < member_hint_.size()) {
      std::size_t h = member_hint_[member];
      if (h < names_.size() && names_[h] == key) return h;
    }
    column_for(key);
    std::size_t idx = index_.find(std::string(key))->second;
    if (member >= member_hint_.size()) member_hint_.resize(member + 1);
    member_hint_[member] = idx;
    return idx;
  };

  // One row, held by `enclosing` arrays and objects.
  auto parse_row = [&](std::size_t enclosing) {
    in.ws();
    if (in.peek() != '{') {
      // Not an object: the value becomes a one-cell row.
      push_value(column_for("value"), enclosing);
    } else {
      in.expect('{', "expected an object");
      std::size_t member = 0;
      if (!in.consume('}')) {
        do {
          in.ws();
          std::string_view key = in.string(key_scratch);
          in.expect(':', "expected ':'");
          std::size_t idx = column_index(key, member++);
          ColumnBuilder& b = builders_[idx];
          if (b.size() > rows_) {
            in.skip_value(enclosing + 1);  // duplicate member: the first one wins
          } else {
            push_value(b, enclosing + 1);
          }
        } while (in.consume(','));
        in.expect('}', "expected '}'");
      }
    }
    ++rows_;
    for (auto& b : builders_)
      if (b.size() < rows_) b.push_missing();
  };

  // An array of rows, itself held by `enclosing` arrays and objects.
  auto parse_rows_array = [&](std::size_t enclosing) {
    in.expect('[', "expected an array");
    if (in.consume(']')) return;
    do {
      parse_row(enclosing + 1);
    } while (in.consume(','));
    in.expect(']', "expected ']'");
  };

  // A member of the reply object read as one column: an array's values, or
  // absent when the value is not an array.
  auto parse_column = [&](std::string key) {
    in.ws();
    for (const auto& [name, values] : shape.columns)
      if (name == key) {
        in.skip_value(1);  // a repeated member: the first one wins
        return;
      }
    if (in.peek() != '[') {
      in.skip_value(1);
      shape.columns.emplace_back(std::move(key), std::nullopt);
      return;
    }
    ColumnBuilder b;
    in.expect('[', "expected an array");
    if (!in.consume(']')) {
      do {
        push_value(b, 2);
      } while (in.consume(','));
      in.expect(']', "expected ']'");
    }
    shape.columns.emplace_back(std::move(key), b.finish());
  };

  try {
    in.ws();
    char c = in.peek();
    if (c == '[') {
      shape.is_array = true;
      parse_rows_array(0);
    } else if (c == '{') {
      shape.is_object = true;
      in.expect('{', "expected an object");
      if (!in.consume('}')) {
        do {
          in.ws();
          std::string key(in.string(key_scratch));
          in.expect(':', "expected ':'");
          in.ws();
          if (key == "results" && !shape.has_results) {
            shape.has_results = true;
            if (in.peek() == '[') {
              shape.results_is_array = true;
              parse_rows_array(1);
            } else {
              shape.results_other = in.parse_nested(in.skip_value(1));
            }
          } else if (key == "next_page_url" && shape.next_page_url.is_null()) {
            shape.next_page_url = in.parse_nested(in.skip_value(1));
          } else if (columns_too && key != "results" && key != "next_page_url") {
            parse_column(std::move(key));
          } else {
            in.skip_value(1);
          }
        } while (in.consume(','));
        in.expect('}', "expected '}'");
      }
    } else {
      in.skip_value(0);
    }
    in.ws();
    if (!in.at_end()) in.fail("unexpected text after the value");
  } catch (...) {
    // Drop what this page added so the builder stays as it was.
    rows_ = rows_before;
    builders_.resize(cols_before);
    for (std::size_t i = cols_before; i < names_.size(); ++i) index_.erase(names_[i]);
    names_.resize(cols_before);
    for (auto& b : builders_) b.truncate(rows_before);
    member_hint_.clear();
    throw;
  }
  return shape;
}

}  // namespace corvane
