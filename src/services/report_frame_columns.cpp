// Cells and columns of a report frame: timestamps, number text, the
// typed column stores and the column builder.
#include "services/report_frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "services/errors.hpp"
#include "services/text.hpp"

namespace corvane {

using namespace std::chrono;

// ---------------------------------------------------------------- Timestamp

Timestamp Timestamp::from_date(year_month_day d) {
  // The cast to 64 bits comes before the multiplication because seconds outgrow 32 bits long
  // before the year range ends. The count is days since 1970-01-01, so 1970-01-02 gives 1 * 86400
  // = 86400.
  return Timestamp{static_cast<std::int64_t>(sys_days(d).time_since_epoch().count()) * 86400};
}

// The time parts are added to midnight of the date without a range check, so an hour of 24 lands
// on midnight of the next day.
Timestamp Timestamp::from_parts(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  Timestamp t = from_date(year{y} / month{m} / day{d});
  t.seconds += hh * 3600 + mm * 60 + ss;
  return t;
}

// Division that rounds towards negative infinity, where C++ rounds towards zero. Times before 1970
// need it: -1 / 86400 is 0 with a remainder, and the signs differ, so the result becomes -1, the
// day before the epoch. `date` and `seconds_of_day` must both use it to agree on where a day
// begins.
static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

year_month_day Timestamp::date() const {
  return year_month_day{sys_days{days{floor_div(seconds, 86400)}}};
}

int Timestamp::seconds_of_day() const {
  // The floored day keeps the result in 0..86399 for negative times too: -1 gives -1 - (-1 *
  // 86400) = 86399, which prints as 23:59:59 on 1969-12-31.
  return static_cast<int>(seconds - floor_div(seconds, 86400) * 86400);
}

std::string format_iso_date(year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::string Timestamp::to_date_string() const { return format_iso_date(date()); }

std::string Timestamp::to_string() const {
  int sod = seconds_of_day();
  // Midnight prints as a bare date, so a timestamp at 00:00:00 and a plain date give the same
  // text, and a column can hold both forms once turned into text.
  if (sod == 0) return to_date_string();
  char buf[48];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", sod / 3600, (sod / 60) % 60, sod % 60);
  return to_date_string() + buf;
}

// ---------------------------------------------------------------- numbers

double parse_number_text(std::string_view s) {
  // Surrounding blanks are dropped first; text with nothing left is not a number and reads as NaN,
  // which the columns treat as missing.
  s = trim_view(s);
  if (s.empty()) return kNaN;
  bool negate = false;
  // The sign is taken off by hand because from_chars rejects a leading plus.
  if (s.front() == '+' || s.front() == '-') {
    negate = s.front() == '-';
    s.remove_prefix(1);
    // from_chars would accept a minus here, so without this test "+-5" would read as -5. A lone
    // sign is refused as well.
    if (s.empty() || s.front() == '+' || s.front() == '-') return kNaN;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as a float parser would.
    v = (s.find_first_of("eE") != std::string_view::npos && s.find("e-") != std::string_view::npos)
            ? 0.0
            : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    // The whole text has to be consumed: "12" is a number, "12 kg" is NaN and not 12.
    return kNaN;
  }
  return negate ? -v : v;
}

// Unlike `Cell::number_or_nan`, this also parses text, so a cell holding "12" gives 12 here and
// NaN there. Dates, nested values and missing cells give NaN.
double to_number(const Cell& c) {
  switch (c.kind()) {
    case CellKind::Number: return c.as_number();
    case CellKind::Bool: return c.as_bool() ? 1.0 : 0.0;
    case CellKind::Text: return parse_number_text(c.as_text());
    default: return kNaN;
  }
}

static std::string format_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Whole numbers below 1e16 print without a fraction or an exponent: 3.0 gives "3". Larger ones
  // fall through to the shortest form that reads back as the same double.
  if (v == std::trunc(v) && std::fabs(v) < 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    // Negative zero prints as plain zero, so its sign is lost in text.
    if (std::strcmp(buf, "-0") == 0) return "0";
    return buf;
  }
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  // to_chars writes no terminating zero, so the string has to be built from the end pointer it
  // returns.
  return std::string(buf, ptr);
}

// ---------------------------------------------------------------- Cell

Cell Cell::from_json(const Json& j) {
  // JSON integers become doubles, so those beyond 2^53 in size may be rounded. Arrays and objects
  // are copied into a shared constant value, which lets copies of the cell share one document.
  switch (j.type()) {
    case Json::value_t::null: return Cell();
    case Json::value_t::boolean: return Cell(j.get<bool>());
    case Json::value_t::number_integer: return Cell(static_cast<double>(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return Cell(static_cast<double>(j.get<std::uint64_t>()));
    case Json::value_t::number_float: return Cell(j.get<double>());
    case Json::value_t::string: return Cell(j.get_ref<const std::string&>());
    default: return Cell(std::make_shared<const Json>(j));
  }
}

// The variant's index is the kind, so the alternatives of `v_` and the enumerators of CellKind
// must stay in the same order. The record codec writes this number as a byte; renumbering the
// kinds would change how stored records read.
CellKind Cell::kind() const { return static_cast<CellKind>(v_.index()); }

// A cell can be missing in two ways: holding nothing, or holding a NaN number. The second still
// has kind Number, so code that switches on `kind` has to test for NaN itself.
bool Cell::is_missing() const {
  if (v_.index() == 0) return true;
  if (auto* d = std::get_if<double>(&v_)) return std::isnan(*d);
  return false;
}

double Cell::number_or_nan() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  return kNaN;
}

std::string Cell::to_text() const {
  switch (kind()) {
    case CellKind::Missing: return "";
    case CellKind::Bool: return as_bool() ? "True" : "False";
    // NaN counts as missing and gives empty text, so the "nan" of `format_number` does not appear
    // here.
    case CellKind::Number: return std::isnan(as_number()) ? "" : format_number(as_number());
    case CellKind::Text: return as_text();
    case CellKind::Date: return as_date().to_string();
    case CellKind::Json: return as_json().dump();
  }
  return "";
}

Json Cell::to_json() const {
  switch (kind()) {
    case CellKind::Missing: return nullptr;
    case CellKind::Bool: return as_bool();
    case CellKind::Number: {
      double v = as_number();
      if (std::isnan(v)) return nullptr;
      // Whole numbers are written as JSON integers, so 3.0 becomes 3. The bound stays below 2^53,
      // where doubles still hold integers exactly, and keeps the cast within 64 bits; infinities
      // fail it and stay doubles.
      if (v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
      return v;
    }
    case CellKind::Text: return as_text();
    case CellKind::Date: return as_date().to_string();
    case CellKind::Json: return as_json();
  }
  return nullptr;
}

// Missing cells equal each other, NaN included, although NaN differs from itself as a double.
// Otherwise the kinds must match: true and 1 are unequal here, while `compare` returns 0 for them.
bool Cell::operator==(const Cell& o) const {
  bool am = is_missing(), bm = o.is_missing();
  if (am || bm) return am && bm;
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case CellKind::Bool: return as_bool() == o.as_bool();
    case CellKind::Number: return as_number() == o.as_number();
    case CellKind::Text: return as_text() == o.as_text();
    case CellKind::Date: return as_date() == o.as_date();
    case CellKind::Json: return as_json() == o.as_json();
    default: return true;
  }
}

int Cell::compare(const Cell& a, const Cell& b) {
  bool am = a.is_missing(), bm = b.is_missing();
  // Missing cells sort after present ones and tie among themselves. Settling this first also keeps
  // NaN out of the numeric comparison below, where it would tie with any number.
  if (am || bm) return am == bm ? 0 : (am ? 1 : -1);
  // Booleans and numbers compare as numbers with each other.
  bool an = a.kind() == CellKind::Number || a.kind() == CellKind::Bool;
  bool bn = b.kind() == CellKind::Number || b.kind() == CellKind::Bool;
  if (an && bn) {
    double x = a.number_or_nan(), y = b.number_or_nan();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Cells of unlike kinds are ordered by their CellKind number, so the order of the enumerators
  // decides how a mixed column sorts.
  if (a.kind() != b.kind()) return static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  switch (a.kind()) {
    case CellKind::Text: {
      int c = a.as_text().compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case CellKind::Date: return a.as_date() < b.as_date() ? -1 : (b.as_date() < a.as_date() ? 1 : 0);
    case CellKind::Json: {
      // Nested values are ordered by their serialized text, not by content: [10] comes before [9]
      // because '1' is less than '9'. Both sides are serialized again on every call.
      std::string x = a.as_json().dump(), y = b.as_json().dump();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------- Column

Column Column::numbers(std::vector<double> values) {
  // A number column has no validity mask; NaN in `nums_` is its missing marker.
  Column c;
  c.type_ = ColumnType::Number;
  c.size_ = values.size();
  c.nums_ = std::move(values);
  return c;
}

Column Column::ints(std::vector<std::int64_t> values, std::vector<std::uint8_t> valid) {
  // `valid_` is read at the same index as `ints_`, so the two must have equal length.
  if (valid.size() != values.size()) throw std::invalid_argument("Column::ints: mask size differs");
  Column c;
  c.type_ = ColumnType::Int;
  c.size_ = values.size();
  c.ints_ = std::move(values);
  c.valid_ = std::move(valid);
  return c;
}

Column Column::ints(const std::vector<std::optional<std::int64_t>>& values) {
  std::vector<std::int64_t> v(values.size());
  std::vector<std::uint8_t> ok(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ok[i] = values[i].has_value();
    // A missing row holds 0 as a filler to keep the positions aligned; the mask, not the value,
    // tells it apart from a real 0.
    v[i] = values[i].value_or(0);
  }
  return ints(std::move(v), std::move(ok));
}

Column Column::bools(const std::vector<std::optional<bool>>& values) {
  ColumnBuilder b;
  b.reserve(values.size());
  for (auto& v : values) v ? b.push_bool(*v) : b.push_missing();
  Column c = b.finish();
  // A builder that saw no boolean finishes as a number column, its default for missing cells. The
  // column is rebuilt here so that the caller gets Bool storage for empty or all-missing input as
  // well.
  if (values.empty() || c.type_ == ColumnType::Number) {  // all missing
    Column r;
    r.type_ = ColumnType::Bool;
    r.size_ = values.size();
    r.ints_.assign(values.size(), 0);
    r.valid_.assign(values.size(), 0);
    return r;
  }
  return c;
}

Column Column::texts(const std::vector<std::string>& values) {
  Column c;
  c.type_ = ColumnType::Text;
  c.size_ = values.size();
  // All rows are marked present, so an empty string here is a value and not a missing cell.
  c.valid_.assign(values.size(), 1);
  c.offsets_.reserve(values.size() + 1);
  // Row i spans offsets i to i + 1, so there is one offset more than rows, starting at 0. "ab", ""
  // and "c" give the bytes "abc" and the offsets 0, 2, 2, 3.
  c.offsets_.push_back(0);
  std::size_t total = 0;
  for (auto& s : values) total += s.size();
  c.chars_.reserve(total);
  for (auto& s : values) {
    c.chars_ += s;
    c.offsets_.push_back(c.chars_.size());
  }
  return c;
}

Column Column::texts(const std::vector<std::optional<std::string>>& values) {
  Column c;
  c.type_ = ColumnType::Text;
  c.size_ = values.size();
  c.valid_.resize(values.size());
  c.offsets_.reserve(values.size() + 1);
  c.offsets_.push_back(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    c.valid_[i] = values[i].has_value();
    if (values[i]) c.chars_ += *values[i];
    // A missing row still gets an offset, equal to the one before it. Skipping it would shift the
    // text of all later rows.
    c.offsets_.push_back(c.chars_.size());
  }
  return c;
}

Column Column::text_parts(std::string chars, std::vector<std::uint64_t> offsets, std::vector<std::uint8_t> valid) {
  // The size test has to come first: it proves that `offsets` is not empty before front and back
  // are read. With the ends fixed at 0 and the byte count, and the loop below refusing any step
  // backwards, every row's range lies inside `chars`. `decode_report_frame` relies on this check
  // and turns the exception into a decoding failure.
  if (offsets.size() != valid.size() + 1 || offsets.front() != 0 || offsets.back() != chars.size())
    throw std::invalid_argument("Column::text_parts: parts do not fit together");
  for (std::size_t i = 0; i < valid.size(); ++i)
    if (offsets[i + 1] < offsets[i]) throw std::invalid_argument("Column::text_parts: offsets go backwards");
  Column c;
  c.type_ = ColumnType::Text;
  c.size_ = valid.size();
  c.chars_ = std::move(chars);
  c.offsets_ = std::move(offsets);
  c.valid_ = std::move(valid);
  return c;
}

Column Column::dates(const std::vector<std::optional<Timestamp>>& values) {
  Column c;
  c.type_ = ColumnType::Date;
  c.size_ = values.size();
  c.ints_.resize(values.size());
  c.valid_.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    c.valid_[i] = values[i].has_value();
    c.ints_[i] = values[i] ? values[i]->seconds : 0;
  }
  return c;
}

Column Column::cells(std::vector<Cell> values) {
  Column c;
  c.type_ = ColumnType::Mixed;
  c.size_ = values.size();
  c.cells_ = std::move(values);
  return c;
}

// The storage follows from the values: cells of one simple kind give that typed column, differing
// kinds give Mixed, and cells that are all missing give a number column.
Column Column::from_cells(const std::vector<Cell>& values) {
  ColumnBuilder b;
  b.reserve(values.size());
  for (auto& v : values) b.push(v);
  return b.finish();
}

Column Column::constant(const Cell& value, std::size_t rows) {
  ColumnBuilder b;
  b.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) b.push(value);
  return b.finish();
}

bool Column::is_missing(std::size_t i) const {
  // Number and Mixed columns carry the missing marker in the value itself; the other types keep it
  // in `valid_`.
  switch (type_) {
    case ColumnType::Number: return std::isnan(nums_[i]);
    case ColumnType::Mixed: return cells_[i].is_missing();
    default: return !valid_[i];
  }
}

Cell Column::cell(std::size_t i) const {
  switch (type_) {
    case ColumnType::Number: return std::isnan(nums_[i]) ? Cell() : Cell(nums_[i]);
    // Integers leave as doubles because a cell has no integer kind, so values beyond 2^53 may be
    // rounded. `integer` returns them exactly.
    case ColumnType::Int: return valid_[i] ? Cell(static_cast<double>(ints_[i])) : Cell();
    case ColumnType::Bool: return valid_[i] ? Cell(ints_[i] != 0) : Cell();
    case ColumnType::Text: return valid_[i] ? Cell(text(i)) : Cell();
    case ColumnType::Date: return valid_[i] ? Cell(Timestamp{ints_[i]}) : Cell();
    case ColumnType::Mixed: return cells_[i];
  }
  return Cell();
}

double Column::number(std::size_t i) const {
  switch (type_) {
    case ColumnType::Number: return nums_[i];
    case ColumnType::Int:
    case ColumnType::Bool: return valid_[i] ? static_cast<double>(ints_[i]) : kNaN;
    case ColumnType::Mixed: return cells_[i].number_or_nan();
    default: return kNaN;
  }
}

std::optional<std::int64_t> Column::integer(std::size_t i) const {
  // An Int column is answered straight from its store, since going through `number` would round
  // large values.
  if (type_ == ColumnType::Int) return valid_[i] ? std::optional<std::int64_t>(ints_[i]) : std::nullopt;
  double v = number(i);
  // A double counts as an integer only when it is whole: 3.0 gives 3, 3.5 gives nothing. The bound
  // lies just under 2^63, about 9.22e18, so the cast cannot overflow. Text and date columns give
  // NaN in `number` and so end here too.
  if (std::isnan(v) || v != std::trunc(v) || std::fabs(v) > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The view points into this column's own storage and must not outlive it or a change to it.
// Missing rows and non-text cells give an empty view, so callers who must tell missing from empty
// text need `is_missing`.
std::string_view Column::text(std::size_t i) const {
  if (type_ == ColumnType::Text) {
    if (!valid_[i]) return {};
    return std::string_view(chars_.data() + offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  if (type_ == ColumnType::Mixed && cells_[i].is_text()) return cells_[i].as_text();
  return {};
}

std::string Column::text_of(std::size_t i) const {
  if (type_ == ColumnType::Text) return std::string(text(i));
  return cell(i).to_text();
}

std::optional<Timestamp> Column::date(std::size_t i) const {
  if (type_ == ColumnType::Date) return valid_[i] ? std::optional<Timestamp>(Timestamp{ints_[i]}) : std::nullopt;
  if (type_ == ColumnType::Mixed && cells_[i].is_date()) return cells_[i].as_date();
  return std::nullopt;
}

bool Column::truthy(std::size_t i) const {
  switch (type_) {
    case ColumnType::Number: return !std::isnan(nums_[i]) && nums_[i] != 0;
    case ColumnType::Int:
    case ColumnType::Bool: return valid_[i] && ints_[i] != 0;
    case ColumnType::Text: return valid_[i] && offsets_[i + 1] > offsets_[i];
    // Any present date is true, including the epoch itself, whose stored value is 0.
    case ColumnType::Date: return valid_[i];
    case ColumnType::Mixed: {
      const Cell& c = cells_[i];
      if (c.is_missing()) return false;
      if (c.is_text()) return !c.as_text().empty();
      if (c.is_number() || c.is_bool()) return c.number_or_nan() != 0;
      return true;
    }
  }
  return false;
}

// Rows are copied in the order given, so the list may reorder or repeat them. The indices are not
// checked against the column's size; the caller has to keep them below it.
Column Column::take(const std::vector<std::size_t>& rows) const {
  Column c;
  c.type_ = type_;
  c.size_ = rows.size();
  switch (type_) {
    case ColumnType::Number:
      c.nums_.resize(rows.size());
      for (std::size_t k = 0; k < rows.size(); ++k) c.nums_[k] = nums_[rows[k]];
      break;
    case ColumnType::Int:
    case ColumnType::Bool:
    case ColumnType::Date:
      c.ints_.resize(rows.size());
      c.valid_.resize(rows.size());
      for (std::size_t k = 0; k < rows.size(); ++k) {
        c.ints_[k] = ints_[rows[k]];
        c.valid_[k] = valid_[rows[k]];
      }
      break;
    case ColumnType::Text: {
      c.valid_.resize(rows.size());
      c.offsets_.resize(rows.size() + 1);
      std::size_t total = 0;
      // The lengths are summed first so that the bytes fit one allocation. For rows of 2, 0 and 1
      // bytes, taking rows 2, 0, 0 reserves 1 + 2 + 2 = 5.
      for (auto r : rows) total += offsets_[r + 1] - offsets_[r];
      c.chars_.reserve(total);
      c.offsets_[0] = 0;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        auto r = rows[k];
        c.valid_[k] = valid_[r];
        // Bytes are copied by offset and not through `text`, so a missing row that carries bytes
        // keeps them.
        c.chars_.append(chars_, offsets_[r], offsets_[r + 1] - offsets_[r]);
        c.offsets_[k + 1] = c.chars_.size();
      }
      break;
    }
    case ColumnType::Mixed:
      c.cells_.reserve(rows.size());
      for (auto r : rows) c.cells_.push_back(cells_[r]);
      break;
  }
  return c;
}

Column Column::filter(const Mask& mask) const {
  if (mask.size() != size_) throw std::invalid_argument("Column::filter: mask length differs");
  std::vector<std::size_t> rows;
  rows.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i)
    if (mask[i]) rows.push_back(i);
  return take(rows);
}

Column Column::to_numeric() const {
  if (type_ == ColumnType::Number) return *this;
  std::vector<double> out(size_);
  switch (type_) {
    case ColumnType::Int:
    case ColumnType::Bool:
      for (std::size_t i = 0; i < size_; ++i) out[i] = valid_[i] ? static_cast<double>(ints_[i]) : kNaN;
      break;
    case ColumnType::Text:
      // Text that is no number becomes missing instead of failing: "12" gives 12, "n/a" gives NaN.
      for (std::size_t i = 0; i < size_; ++i) out[i] = valid_[i] ? parse_number_text(text(i)) : kNaN;
      break;
    case ColumnType::Mixed:
      for (std::size_t i = 0; i < size_; ++i) out[i] = to_number(cells_[i]);
      break;
    default:
      // Dates have no numeric reading here, so the whole column becomes missing instead of
      // exposing its seconds.
      std::fill(out.begin(), out.end(), kNaN);
  }
  return numbers(std::move(out));
}

Column Column::to_text(std::optional<std::string> fill_missing) const {
  std::vector<std::optional<std::string>> out(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    if (is_missing(i)) {
      // Without a fill text the row stays missing in the result; with one it becomes an ordinary
      // present value.
      if (fill_missing) out[i] = *fill_missing;
    } else {
      out[i] = text_of(i);
    }
  }
  return texts(out);
}

std::vector<Cell> Column::to_cells() const {
  std::vector<Cell> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(cell(i));
  return out;
}

// ---------------------------------------------------------------- ColumnBuilder

void ColumnBuilder::reserve(std::size_t n) {
  switch (mode_) {
    case Mode::Number: col_.nums_.reserve(n); break;
    case Mode::Mixed: col_.cells_.reserve(n); break;
    // Offsets need one slot more than the rows, as the first row's start is stored too.
    case Mode::Text: col_.offsets_.reserve(n + 1); col_.valid_.reserve(n); break;
    default: break;
  }
}

void ColumnBuilder::to_mixed() {
  if (mode_ == Mode::Mixed) return;
  std::vector<Cell> cells;
  if (mode_ == Mode::Empty) {
    // Before the first value no storage exists, just a count of missing cells; default cells stand
    // in for them.
    cells.resize(leading_missing_);
  } else {
    // The column's own size is not kept up to date while building, and `to_cells` reads it, so it
    // has to be set first. Callers raise `size_` after this call, so that it matches the cells
    // already stored.
    col_.size_ = size_;
    cells = col_.to_cells();
  }
  col_ = Column::cells(std::move(cells));
  mode_ = Mode::Mixed;
}

void ColumnBuilder::push_missing() {
  ++size_;
  switch (mode_) {
    // Missing cells do not fix a storage type; they are counted until a value does.
    case Mode::Empty: ++leading_missing_; break;
    case Mode::Number: col_.nums_.push_back(kNaN); break;
    case Mode::Bool:
    case Mode::Date: col_.ints_.push_back(0); col_.valid_.push_back(0); break;
    // The offset repeats the current end of the bytes, giving the row zero width.
    case Mode::Text: col_.valid_.push_back(0); col_.offsets_.push_back(col_.chars_.size()); break;
    case Mode::Mixed: col_.cells_.emplace_back(); break;
  }
}

void ColumnBuilder::push_missing_n(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) push_missing();
}

// Drops the rows from n on. The storage type chosen so far stays, even when no rows are left.
void ColumnBuilder::truncate(std::size_t n) {
  if (n >= size_) return;
  size_ = n;
  switch (mode_) {
    case Mode::Empty: leading_missing_ = n; break;
    case Mode::Number: col_.nums_.resize(n); break;
    case Mode::Bool:
    case Mode::Date: col_.ints_.resize(n); col_.valid_.resize(n); break;
    case Mode::Text:
      col_.valid_.resize(n);
      col_.offsets_.resize(n + 1);
      // The byte length comes from the offset at n, now the last one kept, so the bytes of the
      // dropped rows go with them.
      col_.chars_.resize(col_.offsets_[n]);
      break;
    case Mode::Mixed: col_.cells_.resize(n); break;
  }
}

// Every typed push is one state machine: the first value fixes the column's
// storage (`start` gives the missing cells before it that storage), a value
// of that type is appended to it (`append`), and any other value turns the
// column into cells first.
template <typename Value, typename Start, typename Append>
void ColumnBuilder::push_typed(Mode mode, ColumnType type, const Value& value, Start start, Append append) {
  if (mode_ == Mode::Empty) {
    mode_ = mode;
    col_.type_ = type;
    // For two missing cells, then 5, then "a": 5 starts number storage with two NaN and is
    // appended after them; "a" does not fit, so the three rows become cells and the text is added
    // as the fourth.
    start(leading_missing_);
  }
  if (mode_ == mode) {
    append(value);
  } else {
    to_mixed();
    col_.cells_.emplace_back(value);
  }
  ++size_;
}

void ColumnBuilder::push_number(double v) {
  // A NaN pushed here also fixes the storage as Number, though it reads back as missing;
  // `push_missing` leaves the choice open.
  push_typed(
      Mode::Number, ColumnType::Number, v, [this](std::size_t n) { col_.nums_.assign(n, kNaN); },
      [this](double x) { col_.nums_.push_back(x); });
}

void ColumnBuilder::start_flagged_ints(std::size_t n) {
  col_.ints_.assign(n, 0);
  col_.valid_.assign(n, 0);
}

void ColumnBuilder::push_bool(bool v) {
  push_typed(
      Mode::Bool, ColumnType::Bool, v, [this](std::size_t n) { start_flagged_ints(n); },
      [this](bool b) {
        col_.ints_.push_back(b ? 1 : 0);
        col_.valid_.push_back(1);
      });
}

void ColumnBuilder::push_text(std::string_view v) {
  push_typed(
      Mode::Text, ColumnType::Text, v,
      [this](std::size_t n) {
        col_.valid_.assign(n, 0);
        // n missing rows need n + 1 zero offsets; the append step then adds just the end of its
        // own text.
        col_.offsets_.assign(n + 1, 0);
      },
      [this](std::string_view s) {
        col_.chars_.append(s);
        col_.offsets_.push_back(col_.chars_.size());
        col_.valid_.push_back(1);
      });
}

void ColumnBuilder::push_date(Timestamp t) {
  push_typed(
      Mode::Date, ColumnType::Date, t, [this](std::size_t n) { start_flagged_ints(n); },
      [this](Timestamp d) {
        col_.ints_.push_back(d.seconds);
        col_.valid_.push_back(1);
      });
}

// Forces cell storage whatever the cell holds, unlike `push`, which keeps a typed column where the
// kind allows.
void ColumnBuilder::push_cell(Cell c) {
  to_mixed();
  col_.cells_.push_back(std::move(c));
  ++size_;
}

// A JSON null given here turns the column into cells, while `push_value` records it as a missing
// row and keeps the storage.
void ColumnBuilder::push_json(const Json& nested) { push_cell(Cell::from_json(nested)); }

void ColumnBuilder::push_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: push_missing(); break;
    case Json::value_t::boolean: push_bool(v.get<bool>()); break;
    case Json::value_t::string: push_text(v.get_ref<const std::string&>()); break;
    case Json::value_t::number_integer: push_number(static_cast<double>(v.get<std::int64_t>())); break;
    case Json::value_t::number_unsigned: push_number(static_cast<double>(v.get<std::uint64_t>())); break;
    case Json::value_t::number_float: push_number(v.get<double>()); break;
    default: push_json(v); break;
  }
}

void ColumnBuilder::push(const Cell& c) {
  switch (c.kind()) {
    case CellKind::Missing: push_missing(); break;
    case CellKind::Bool: push_bool(c.as_bool()); break;
    case CellKind::Number: push_number(c.as_number()); break;
    case CellKind::Text: push_text(c.as_text()); break;
    case CellKind::Date: push_date(c.as_date()); break;
    // Nested values have no typed storage, so the first one turns the column into cells.
    case CellKind::Json: push_cell(c); break;
  }
}

// Hands over the column and resets the builder, which can then start a new one from nothing. Rows
// that were all missing come out as a number column.
Column ColumnBuilder::finish() {
  if (mode_ == Mode::Empty) {
    Column c = Column::missing_numbers(leading_missing_);
    *this = ColumnBuilder();
    return c;
  }
  // `size_` has been the running count during building; the column gets its row count here, before
  // it is moved out.
  col_.size_ = size_;
  Column out = std::move(col_);
  *this = ColumnBuilder();
  return out;
}

}  // namespace corvane
