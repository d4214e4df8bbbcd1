#include "services/report_frame.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "services/errors.hpp"

namespace corvane {

using namespace std::chrono;

// ---------------------------------------------------------------- Timestamp

Timestamp Timestamp::from_date(year_month_day d) {
  return Timestamp{static_cast<std::int64_t>(sys_days(d).time_since_epoch().count()) * 86400};
}

Timestamp Timestamp::from_parts(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  Timestamp t = from_date(year{y} / month{m} / day{d});
  t.seconds += hh * 3600 + mm * 60 + ss;
  return t;
}

static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

year_month_day Timestamp::date() const {
  return year_month_day{sys_days{days{floor_div(seconds, 86400)}}};
}

int Timestamp::seconds_of_day() const {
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
  if (sod == 0) return to_date_string();
  char buf[48];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", sod / 3600, (sod / 60) % 60, sod % 60);
  return to_date_string() + buf;
}

// ---------------------------------------------------------------- numbers

static std::string_view trim_view(std::string_view s) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

double parse_number_text(std::string_view s) {
  s = trim_view(s);
  if (s.empty()) return kNaN;
  bool negate = false;
  if (s.front() == '+' || s.front() == '-') {
    negate = s.front() == '-';
    s.remove_prefix(1);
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
    return kNaN;
  }
  return negate ? -v : v;
}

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
  if (v == std::trunc(v) && std::fabs(v) < 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    if (std::strcmp(buf, "-0") == 0) return "0";
    return buf;
  }
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, ptr);
}

// ---------------------------------------------------------------- Cell

Cell Cell::from_json(const Json& j) {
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

CellKind Cell::kind() const { return static_cast<CellKind>(v_.index()); }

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
      if (v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
      return v;
    }
    case CellKind::Text: return as_text();
    case CellKind::Date: return as_date().to_string();
    case CellKind::Json: return as_json();
  }
  return nullptr;
}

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
  if (am || bm) return am == bm ? 0 : (am ? 1 : -1);
  // Booleans and numbers compare as numbers with each other.
  bool an = a.kind() == CellKind::Number || a.kind() == CellKind::Bool;
  bool bn = b.kind() == CellKind::Number || b.kind() == CellKind::Bool;
  if (an && bn) {
    double x = a.number_or_nan(), y = b.number_or_nan();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.kind() != b.kind()) return static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  switch (a.kind()) {
    case CellKind::Text: {
      int c = a.as_text().compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case CellKind::Date: return a.as_date() < b.as_date() ? -1 : (b.as_date() < a.as_date() ? 1 : 0);
    case CellKind::Json: {
      std::string x = a.as_json().dump(), y = b.as_json().dump();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------- Column

Column Column::numbers(std::vector<double> values) {
  Column c;
  c.type_ = ColumnType::Number;
  c.size_ = values.size();
  c.nums_ = std::move(values);
  return c;
}

Column Column::ints(std::vector<std::int64_t> values, std::vector<std::uint8_t> valid) {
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
    v[i] = values[i].value_or(0);
  }
  return ints(std::move(v), std::move(ok));
}

Column Column::bools(const std::vector<std::optional<bool>>& values) {
  ColumnBuilder b;
  b.reserve(values.size());
  for (auto& v : values) v ? b.push_bool(*v) : b.push_missing();
  Column c = b.finish();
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
  c.valid_.assign(values.size(), 1);
  c.offsets_.reserve(values.size() + 1);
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
    c.offsets_.push_back(c.chars_.size());
  }
  return c;
}

Column Column::text_parts(std::string chars, std::vector<std::uint64_t> offsets, std::vector<std::uint8_t> valid) {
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
  switch (type_) {
    case ColumnType::Number: return std::isnan(nums_[i]);
    case ColumnType::Mixed: return cells_[i].is_missing();
    default: return !valid_[i];
  }
}

Cell Column::cell(std::size_t i) const {
  switch (type_) {
    case ColumnType::Number: return std::isnan(nums_[i]) ? Cell() : Cell(nums_[i]);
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
  if (type_ == ColumnType::Int) return valid_[i] ? std::optional<std::int64_t>(ints_[i]) : std::nullopt;
  double v = number(i);
  if (std::isnan(v) || v != std::trunc(v) || std::fabs(v) > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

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
      for (auto r : rows) total += offsets_[r + 1] - offsets_[r];
      c.chars_.reserve(total);
      c.offsets_[0] = 0;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        auto r = rows[k];
        c.valid_[k] = valid_[r];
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
      for (std::size_t i = 0; i < size_; ++i) out[i] = valid_[i] ? parse_number_text(text(i)) : kNaN;
      break;
    case ColumnType::Mixed:
      for (std::size_t i = 0; i < size_; ++i) out[i] = to_number(cells_[i]);
      break;
    default:
      std::fill(out.begin(), out.end(), kNaN);
  }
  return numbers(std::move(out));
}

Column Column::to_text(std::optional<std::string> fill_missing) const {
  std::vector<std::optional<std::string>> out(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    if (is_missing(i)) {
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
    case Mode::Text: col_.offsets_.reserve(n + 1); col_.valid_.reserve(n); break;
    default: break;
  }
}

void ColumnBuilder::to_mixed() {
  if (mode_ == Mode::Mixed) return;
  std::vector<Cell> cells;
  if (mode_ == Mode::Empty) {
    cells.resize(leading_missing_);
  } else {
    col_.size_ = size_;
    cells = col_.to_cells();
  }
  col_ = Column::cells(std::move(cells));
  mode_ = Mode::Mixed;
}

void ColumnBuilder::push_missing() {
  ++size_;
  switch (mode_) {
    case Mode::Empty: ++leading_missing_; break;
    case Mode::Number: col_.nums_.push_back(kNaN); break;
    case Mode::Bool:
    case Mode::Date: col_.ints_.push_back(0); col_.valid_.push_back(0); break;
    case Mode::Text: col_.valid_.push_back(0); col_.offsets_.push_back(col_.chars_.size()); break;
    case Mode::Mixed: col_.cells_.emplace_back(); break;
  }
}

void ColumnBuilder::push_missing_n(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) push_missing();
}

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
      col_.chars_.resize(col_.offsets_[n]);
      break;
    case Mode::Mixed: col_.cells_.resize(n); break;
  }
}

void ColumnBuilder::push_number(double v) {
  if (mode_ == Mode::Empty) {
    mode_ = Mode::Number;
    col_.type_ = ColumnType::Number;
    col_.nums_.assign(leading_missing_, kNaN);
  }
  if (mode_ == Mode::Number) {
    col_.nums_.push_back(v);
    ++size_;
    return;
  }
  to_mixed();
  col_.cells_.emplace_back(v);
  ++size_;
}

void ColumnBuilder::push_bool(bool v) {
  if (mode_ == Mode::Empty) {
    mode_ = Mode::Bool;
    col_.type_ = ColumnType::Bool;
    col_.ints_.assign(leading_missing_, 0);
    col_.valid_.assign(leading_missing_, 0);
  }
  if (mode_ == Mode::Bool) {
    col_.ints_.push_back(v ? 1 : 0);
    col_.valid_.push_back(1);
    ++size_;
    return;
  }
  to_mixed();
  col_.cells_.emplace_back(v);
  ++size_;
}

void ColumnBuilder::push_text(std::string_view v) {
  if (mode_ == Mode::Empty) {
    mode_ = Mode::Text;
    col_.type_ = ColumnType::Text;
    col_.valid_.assign(leading_missing_, 0);
    col_.offsets_.assign(leading_missing_ + 1, 0);
  }
  if (mode_ == Mode::Text) {
    col_.chars_.append(v);
    col_.offsets_.push_back(col_.chars_.size());
    col_.valid_.push_back(1);
    ++size_;
    return;
  }
  to_mixed();
  col_.cells_.emplace_back(v);
  ++size_;
}

void ColumnBuilder::push_date(Timestamp t) {
  if (mode_ == Mode::Empty) {
    mode_ = Mode::Date;
    col_.type_ = ColumnType::Date;
    col_.ints_.assign(leading_missing_, 0);
    col_.valid_.assign(leading_missing_, 0);
  }
  if (mode_ == Mode::Date) {
    col_.ints_.push_back(t.seconds);
    col_.valid_.push_back(1);
    ++size_;
    return;
  }
  to_mixed();
  col_.cells_.emplace_back(t);
  ++size_;
}

void ColumnBuilder::push_json(const Json& nested) {
  to_mixed();
  col_.cells_.push_back(Cell::from_json(nested));
  ++size_;
}

void ColumnBuilder::push(const Cell& c) {
  switch (c.kind()) {
    case CellKind::Missing: push_missing(); break;
    case CellKind::Bool: push_bool(c.as_bool()); break;
    case CellKind::Number: push_number(c.as_number()); break;
    case CellKind::Text: push_text(c.as_text()); break;
    case CellKind::Date: push_date(c.as_date()); break;
    case CellKind::Json:
      to_mixed();
      col_.cells_.push_back(c);
      ++size_;
      break;
  }
}

Column ColumnBuilder::finish() {
  if (mode_ == Mode::Empty) {
    Column c = Column::missing_numbers(leading_missing_);
    *this = ColumnBuilder();
    return c;
  }
  col_.size_ = size_;
  Column out = std::move(col_);
  *this = ColumnBuilder();
  return out;
}

// ---------------------------------------------------------------- ReportFrame

bool ReportFrame::has(std::string_view name) const { return index_.count(std::string(name)) != 0; }

const Column* ReportFrame::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : cols_[it->second].get();
}

const Column& ReportFrame::col(std::string_view name) const {
  const Column* c = find(name);
  if (!c) throw std::out_of_range("no column named '" + std::string(name) + "'");
  return *c;
}

std::shared_ptr<const Column> ReportFrame::shared_col(std::string_view name) const {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) throw std::out_of_range("no column named '" + std::string(name) + "'");
  return cols_[it->second];
}

Cell ReportFrame::at(std::size_t row, std::string_view column) const { return col(column).cell(row); }

void ReportFrame::set(const std::string& name, Column column) {
  set(name, std::make_shared<const Column>(std::move(column)));
}

void ReportFrame::set(const std::string& name, std::shared_ptr<const Column> column) {
  if (!names_.empty() && column->size() != rows_)
    throw std::invalid_argument("column '" + name + "' has " + std::to_string(column->size()) +
                                " cells, the frame has " + std::to_string(rows_) + " rows");
  if (names_.empty()) rows_ = column->size();
  auto it = index_.find(name);
  if (it != index_.end()) {
    cols_[it->second] = std::move(column);
    return;
  }
  index_.emplace(name, names_.size());
  names_.push_back(name);
  cols_.push_back(std::move(column));
}

void ReportFrame::drop(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return;
  std::size_t pos = it->second;
  names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(pos));
  cols_.erase(cols_.begin() + static_cast<std::ptrdiff_t>(pos));
  index_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
  if (names_.empty()) rows_ = 0;
}

void ReportFrame::rename(std::string_view from, const std::string& to) {
  auto it = index_.find(std::string(from));
  if (it == index_.end() || from == to) return;
  std::size_t pos = it->second;
  drop(to);
  pos = index_.at(std::string(from));
  index_.erase(std::string(from));
  names_[pos] = to;
  index_.emplace(to, pos);
}

ReportFrame ReportFrame::select(const std::vector<std::string>& names) const {
  ReportFrame out;
  out.rows_ = rows_;
  for (auto& n : names) {
    auto it = index_.find(n);
    if (it == index_.end() || out.index_.count(n)) continue;
    out.index_.emplace(n, out.names_.size());
    out.names_.push_back(n);
    out.cols_.push_back(cols_[it->second]);
  }
  if (out.names_.empty()) out.rows_ = 0;
  return out;
}

ReportFrame ReportFrame::take(const std::vector<std::size_t>& rows) const {
  ReportFrame out;
  out.names_ = names_;
  out.index_ = index_;
  out.rows_ = names_.empty() ? 0 : rows.size();
  out.cols_.reserve(cols_.size());
  for (auto& c : cols_) out.cols_.push_back(std::make_shared<const Column>(c->take(rows)));
  return out;
}

ReportFrame ReportFrame::filter(const Mask& mask) const {
  if (mask.size() != rows_) throw std::invalid_argument("ReportFrame::filter: mask length differs");
  std::vector<std::size_t> rows;
  rows.reserve(rows_);
  for (std::size_t i = 0; i < rows_; ++i)
    if (mask[i]) rows.push_back(i);
  if (rows.size() == rows_) return *this;
  return take(rows);
}

ReportFrame ReportFrame::head(std::size_t n) const {
  if (n >= rows_) return *this;
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  return take(rows);
}

// Compares two rows of one column: missing last, then natural order.
static int compare_rows(const Column& c, std::size_t a, std::size_t b) {
  bool am = c.is_missing(a), bm = c.is_missing(b);
  if (am || bm) return am == bm ? 0 : (am ? 1 : -1);
  switch (c.type()) {
    case ColumnType::Number: {
      double x = c.number_data()[a], y = c.number_data()[b];
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case ColumnType::Int:
    case ColumnType::Bool:
    case ColumnType::Date: {
      auto x = c.int_data()[a], y = c.int_data()[b];
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case ColumnType::Text: {
      int r = c.text(a).compare(c.text(b));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ColumnType::Mixed: return Cell::compare(c.cell(a), c.cell(b));
  }
  return 0;
}

std::vector<std::size_t> ReportFrame::sort_order(const std::vector<SortKey>& keys) const {
  std::vector<std::size_t> order(rows_);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::pair<const Column*, bool>> cols;
  for (auto& k : keys) cols.emplace_back(&col(k.column), k.ascending);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (auto& [c, asc] : cols) {
      bool am = c->is_missing(a), bm = c->is_missing(b);
      if (am || bm) {
        if (am == bm) continue;
        return bm;  // missing last in either direction
      }
      int r = compare_rows(*c, a, b);
      if (r != 0) return asc ? r < 0 : r > 0;
    }
    return false;
  });
  return order;
}

ReportFrame ReportFrame::sort_by(const std::vector<SortKey>& keys) const {
  if (keys.empty() || rows_ < 2) return *this;
  return take(sort_order(keys));
}

namespace {

// Distinct values of a column as dense codes. Missing cells get kMissingCode.
constexpr std::uint32_t kMissingCode = std::numeric_limits<std::uint32_t>::max();

struct Factorized {
  std::vector<std::uint32_t> codes;
  std::vector<std::size_t> first_row;  // first row of each code
};

std::string cell_key(const Cell& c) {
  std::string k(1, static_cast<char>(c.kind()));
  if (c.is_number() || c.is_bool()) {
    k[0] = static_cast<char>(CellKind::Number);
    double v = c.number_or_nan();
    if (v == 0) v = 0;  // -0 and 0 are one key
    k.append(reinterpret_cast<const char*>(&v), sizeof v);
  } else {
    k += c.to_text();
  }
  return k;
}

Factorized factorize(const Column& c) {
  Factorized f;
  std::size_t n = c.size();
  f.codes.resize(n);
  auto assign = [&](auto& map, std::size_t i, auto key) {
    auto [it, inserted] = map.try_emplace(key, static_cast<std::uint32_t>(f.first_row.size()));
    if (inserted) f.first_row.push_back(i);
    f.codes[i] = it->second;
  };
  switch (c.type()) {
    case ColumnType::Text: {
      std::unordered_map<std::string_view, std::uint32_t> map;
      for (std::size_t i = 0; i < n; ++i) {
        if (c.is_missing(i)) { f.codes[i] = kMissingCode; continue; }
        assign(map, i, c.text(i));
      }
      break;
    }
    case ColumnType::Int:
    case ColumnType::Bool:
    case ColumnType::Date: {
      std::unordered_map<std::int64_t, std::uint32_t> map;
      for (std::size_t i = 0; i < n; ++i) {
        if (c.is_missing(i)) { f.codes[i] = kMissingCode; continue; }
        assign(map, i, c.int_data()[i]);
      }
      break;
    }
    case ColumnType::Number: {
      std::unordered_map<double, std::uint32_t> map;
      for (std::size_t i = 0; i < n; ++i) {
        double v = c.number_data()[i];
        if (std::isnan(v)) { f.codes[i] = kMissingCode; continue; }
        assign(map, i, v == 0 ? 0.0 : v);
      }
      break;
    }
    case ColumnType::Mixed: {
      std::unordered_map<std::string, std::uint32_t> map;
      for (std::size_t i = 0; i < n; ++i) {
        if (c.is_missing(i)) { f.codes[i] = kMissingCode; continue; }
        assign(map, i, cell_key(c.cell(i)));
      }
      break;
    }
  }
  return f;
}

// Row -> group code over several key columns; rows with a missing key get
// kMissingCode. first_row lists each group's first row.
Factorized factorize_keys(const ReportFrame& frame, const std::vector<std::string>& keys) {
  if (keys.size() == 1) return factorize(frame.col(keys[0]));
  std::vector<Factorized> parts;
  for (auto& k : keys) parts.push_back(factorize(frame.col(k)));
  Factorized f;
  std::size_t n = frame.rows();
  f.codes.resize(n);
  std::unordered_map<std::string, std::uint32_t> map;
  std::string key;
  for (std::size_t i = 0; i < n; ++i) {
    key.clear();
    bool missing = false;
    for (auto& p : parts) {
      if (p.codes[i] == kMissingCode) { missing = true; break; }
      key.append(reinterpret_cast<const char*>(&p.codes[i]), sizeof(std::uint32_t));
    }
    if (missing) { f.codes[i] = kMissingCode; continue; }
    auto [it, inserted] = map.try_emplace(key, static_cast<std::uint32_t>(f.first_row.size()));
    if (inserted) f.first_row.push_back(i);
    f.codes[i] = it->second;
  }
  return f;
}

}  // namespace

ReportFrame ReportFrame::group_by(const std::vector<std::string>& keys, const std::vector<AggSpec>& aggs,
                                  bool sort_keys) const {
  if (keys.empty()) throw std::invalid_argument("group_by needs at least one key");
  for (auto& k : keys) col(k);  // unknown key columns throw
  Factorized f = factorize_keys(*this, keys);
  std::size_t groups = f.first_row.size();

  // Output group order.
  std::vector<std::uint32_t> order(groups);
  std::iota(order.begin(), order.end(), 0);
  if (sort_keys && groups > 1) {
    ReportFrame firsts = select(keys).take(f.first_row);
    std::vector<SortKey> sk;
    for (auto& k : keys) sk.push_back({k, true});
    auto o = firsts.sort_order(sk);
    for (std::size_t i = 0; i < groups; ++i) order[i] = static_cast<std::uint32_t>(o[i]);
  }
  std::vector<std::size_t> first_rows_ordered(groups);
  for (std::size_t g = 0; g < groups; ++g) first_rows_ordered[g] = f.first_row[order[g]];
  std::vector<std::uint32_t> position(groups);
  for (std::size_t g = 0; g < groups; ++g) position[order[g]] = static_cast<std::uint32_t>(g);

  ReportFrame out = select(keys).take(first_rows_ordered);
  out.rows_ = groups;

  for (auto& a : aggs) {
    std::string name = a.output.empty() ? (a.agg == Agg::Size ? std::string("size") : a.column) : a.output;
    if (a.agg == Agg::Size) {
      std::vector<double> v(groups, 0);
      for (std::size_t i = 0; i < rows_; ++i)
        if (f.codes[i] != kMissingCode) v[position[f.codes[i]]] += 1;
      out.set(name, Column::numbers(std::move(v)));
      continue;
    }
    const Column& src = col(a.column);
    if (a.agg == Agg::First || a.agg == Agg::Last) {
      std::vector<std::size_t> pick(groups, SIZE_MAX);
      for (std::size_t i = 0; i < rows_; ++i) {
        if (f.codes[i] == kMissingCode || src.is_missing(i)) continue;
        auto& p = pick[position[f.codes[i]]];
        if (a.agg == Agg::Last || p == SIZE_MAX) p = i;
      }
      std::vector<Cell> cells(groups);
      for (std::size_t g = 0; g < groups; ++g)
        if (pick[g] != SIZE_MAX) cells[g] = src.cell(pick[g]);
      out.set(name, Column::from_cells(cells));
      continue;
    }
    if (a.agg == Agg::NUnique) {
      std::vector<std::unordered_set<std::string>> seen(groups);
      for (std::size_t i = 0; i < rows_; ++i) {
        if (f.codes[i] == kMissingCode || src.is_missing(i)) continue;
        seen[position[f.codes[i]]].insert(cell_key(src.cell(i)));
      }
      std::vector<double> v(groups);
      for (std::size_t g = 0; g < groups; ++g) v[g] = static_cast<double>(seen[g].size());
      out.set(name, Column::numbers(std::move(v)));
      continue;
    }
    std::vector<double> acc(groups, 0), cnt(groups, 0);
    if (a.agg == Agg::Min) std::fill(acc.begin(), acc.end(), std::numeric_limits<double>::infinity());
    if (a.agg == Agg::Max) std::fill(acc.begin(), acc.end(), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < rows_; ++i) {
      if (f.codes[i] == kMissingCode) continue;
      if (a.agg == Agg::Count) {
        if (!src.is_missing(i)) cnt[position[f.codes[i]]] += 1;
        continue;
      }
      double v = src.number(i);
      if (std::isnan(v)) continue;
      auto g = position[f.codes[i]];
      cnt[g] += 1;
      switch (a.agg) {
        case Agg::Min: acc[g] = std::min(acc[g], v); break;
        case Agg::Max: acc[g] = std::max(acc[g], v); break;
        default: acc[g] += v; break;
      }
    }
    std::vector<double> v(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      switch (a.agg) {
        case Agg::Sum: v[g] = acc[g]; break;
        case Agg::Mean:
        case Agg::Min:
        case Agg::Max: v[g] = cnt[g] > 0 ? (a.agg == Agg::Mean ? acc[g] / cnt[g] : acc[g]) : kNaN; break;
        case Agg::Count: v[g] = cnt[g]; break;
        default: break;
      }
    }
    out.set(name, Column::numbers(std::move(v)));
  }
  return out;
}

ReportFrame ReportFrame::join(const ReportFrame& right, const std::vector<std::string>& on, JoinHow how) const {
  auto row_key = [](const ReportFrame& f, const std::vector<const Column*>& cols, std::size_t i,
                    std::string& key) {
    key.clear();
    for (auto* c : cols) {
      if (c->is_missing(i)) return false;
      key += cell_key(c->cell(i));
      key.push_back('\x1f');
    }
    (void)f;
    return true;
  };
  std::vector<const Column*> lcols, rcols;
  for (auto& k : on) {
    lcols.push_back(&col(k));
    rcols.push_back(&right.col(k));
  }
  std::unordered_map<std::string, std::vector<std::size_t>> rindex;
  std::string key;
  for (std::size_t j = 0; j < right.rows(); ++j)
    if (row_key(right, rcols, j, key)) rindex[key].push_back(j);

  const std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> lrows, rrows;
  std::vector<std::uint8_t> rmatched(right.rows(), 0);
  for (std::size_t i = 0; i < rows_; ++i) {
    auto it = row_key(*this, lcols, i, key) ? rindex.find(key) : rindex.end();
    if (it != rindex.end()) {
      for (auto j : it->second) {
        lrows.push_back(i);
        rrows.push_back(j);
        rmatched[j] = 1;
      }
    } else if (how != JoinHow::Inner) {
      lrows.push_back(i);
      rrows.push_back(kNone);
    }
  }
  if (how == JoinHow::Outer) {
    for (std::size_t j = 0; j < right.rows(); ++j)
      if (!rmatched[j]) {
        lrows.push_back(kNone);
        rrows.push_back(j);
      }
  }

  auto gather = [kNone](const Column& c, const std::vector<std::size_t>& rows) {
    bool any_none = std::find(rows.begin(), rows.end(), kNone) != rows.end();
    if (!any_none) return c.take(rows);
    std::vector<Cell> cells(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (rows[k] != kNone) cells[k] = c.cell(rows[k]);
    return Column::from_cells(cells);
  };

  ReportFrame out;
  std::unordered_set<std::string> keyset(on.begin(), on.end());
  // Key columns: left value, or right value for right-only rows.
  for (auto& k : on) {
    std::vector<Cell> cells(lrows.size());
    const Column& lc = col(k);
    const Column& rc = right.col(k);
    for (std::size_t r = 0; r < lrows.size(); ++r)
      cells[r] = lrows[r] != kNone ? lc.cell(lrows[r]) : rc.cell(rrows[r]);
    out.set(k, Column::from_cells(cells));
  }
  for (auto& n : names_) {
    if (keyset.count(n)) continue;
    std::string name = right.has(n) ? n + "_x" : n;
    out.set(name, gather(col(n), lrows));
  }
  for (auto& n : right.names_) {
    if (keyset.count(n)) continue;
    std::string name = has(n) ? n + "_y" : n;
    out.set(name, gather(right.col(n), rrows));
  }
  out.rows_ = lrows.size();
  return out;
}

ReportFrame ReportFrame::pivot(const std::string& index, const std::string& columns, const std::string& values,
                               Agg agg, double fill) const {
  ReportFrame grouped = group_by({index, columns}, {{values, agg, values}}, true);
  Factorized fi = factorize(grouped.col(index));
  // Distinct column labels, sorted by their values.
  Factorized fc = factorize(grouped.col(columns));
  std::vector<std::size_t> label_order(fc.first_row.size());
  std::iota(label_order.begin(), label_order.end(), 0);
  const Column& cc = grouped.col(columns);
  std::stable_sort(label_order.begin(), label_order.end(), [&](std::size_t a, std::size_t b) {
    return compare_rows(cc, fc.first_row[a], fc.first_row[b]) < 0;
  });
  ReportFrame out = grouped.select({index}).take(fi.first_row);
  const Column& vc = grouped.col(values);
  for (auto code : label_order) {
    std::vector<double> v(fi.first_row.size(), fill);
    for (std::size_t r = 0; r < grouped.rows(); ++r)
      if (fc.codes[r] == code) v[fi.codes[r]] = vc.number(r);
    out.set(cc.text_of(fc.first_row[code]), Column::numbers(std::move(v)));
  }
  return out;
}

std::vector<Cell> ReportFrame::unique(std::string_view column) const {
  Factorized f = factorize(col(column));
  std::vector<Cell> out;
  out.reserve(f.first_row.size());
  for (auto r : f.first_row) out.push_back(col(column).cell(r));
  return out;
}

Json ReportFrame::to_json_rows() const {
  Json rows = Json::array();
  for (std::size_t i = 0; i < rows_; ++i) {
    Json row = Json::object();
    for (std::size_t c = 0; c < names_.size(); ++c)
      if (!cols_[c]->is_missing(i)) row[names_[c]] = cols_[c]->cell(i).to_json();
    rows.push_back(std::move(row));
  }
  return rows;
}

ReportFrame ReportFrame::from_json_rows(const Json& rows) {
  FrameBuilder b;
  b.add_rows(rows);
  return b.finish();
}

ReportFrame ReportFrame::from_json_columns(const Json& object) {
  if (!object.is_object()) throw DecodeError("column-wise data must be a JSON object");
  ReportFrame out;
  std::optional<std::size_t> length;
  for (auto& [name, values] : object.items()) {
    if (!values.is_array()) throw DecodeError("column '" + name + "' is not an array of values");
    if (length && *length != values.size()) throw DecodeError("columns of different lengths");
    length = values.size();
    ColumnBuilder b;
    for (auto& v : values) {
      switch (v.type()) {
        case Json::value_t::null: b.push_missing(); break;
        case Json::value_t::boolean: b.push_bool(v.get<bool>()); break;
        case Json::value_t::string: b.push_text(v.get_ref<const std::string&>()); break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: b.push_number(v.get<double>()); break;
        default: b.push_json(v); break;
      }
    }
    out.set(name, b.finish());
  }
  return out;
}

ReportFrame ReportFrame::concat(const std::vector<ReportFrame>& frames) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  std::size_t total = 0;
  for (auto& f : frames) {
    total += f.rows();
    for (auto& n : f.columns())
      if (seen.insert(n).second) names.push_back(n);
  }
  ReportFrame out;
  for (auto& n : names) {
    ColumnBuilder b;
    b.reserve(total);
    for (auto& f : frames) {
      const Column* c = f.find(n);
      if (!c) {
        b.push_missing_n(f.rows());
        continue;
      }
      for (std::size_t i = 0; i < c->size(); ++i) b.push(c->cell(i));
    }
    out.set(n, b.finish());
  }
  return out;
}

// ---------------------------------------------------------------- equality

bool operator==(const Column& a, const Column& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  if (a.type() == b.type()) {
    switch (a.type()) {
      case ColumnType::Number: {
        auto& x = a.number_data();
        auto& y = b.number_data();
        for (std::size_t i = 0; i < n; ++i)
          if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
        return true;
      }
      case ColumnType::Int:
      case ColumnType::Bool:
      case ColumnType::Date:
        for (std::size_t i = 0; i < n; ++i) {
          if (a.valid_data()[i] != b.valid_data()[i]) return false;
          if (a.valid_data()[i] && a.int_data()[i] != b.int_data()[i]) return false;
        }
        return true;
      case ColumnType::Text:
        for (std::size_t i = 0; i < n; ++i)
          if (a.valid_data()[i] != b.valid_data()[i] || a.text(i) != b.text(i)) return false;
        return true;
      case ColumnType::Mixed: break;
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!(a.cell(i) == b.cell(i))) return false;
  return true;
}

bool operator==(const ReportFrame& a, const ReportFrame& b) {
  if (a.rows() != b.rows() || a.columns() != b.columns()) return false;
  for (const auto& name : a.columns())
    if (!(a.col(name) == b.col(name))) return false;
  return true;
}

// ---------------------------------------------------------------- FrameBuilder

ColumnBuilder& FrameBuilder::column_for(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it != index_.end()) return builders_[it->second];
  index_.emplace(std::string(name), names_.size());
  names_.emplace_back(name);
  builders_.emplace_back();
  builders_.back().push_missing_n(rows_);
  return builders_.back();
}

static void push_json_value(ColumnBuilder& b, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: b.push_missing(); break;
    case Json::value_t::boolean: b.push_bool(v.get<bool>()); break;
    case Json::value_t::string: b.push_text(v.get_ref<const std::string&>()); break;
    case Json::value_t::number_integer: b.push_number(static_cast<double>(v.get<std::int64_t>())); break;
    case Json::value_t::number_unsigned: b.push_number(static_cast<double>(v.get<std::uint64_t>())); break;
    case Json::value_t::number_float: b.push_number(v.get<double>()); break;
    default: b.push_json(v); break;
  }
}

void FrameBuilder::add_object(const Json& object) {
  if (object.is_object()) {
    for (auto& [key, value] : object.items()) {
      ColumnBuilder& b = column_for(key);
      if (b.size() > rows_) continue;  // duplicate member: the first one wins
      push_json_value(b, value);
    }
  } else {
    push_json_value(column_for("value"), object);
  }
  ++rows_;
  for (auto& b : builders_)
    if (b.size() < rows_) b.push_missing();
}

void FrameBuilder::add_rows(const Json& rows) {
  if (rows.is_null()) return;
  if (!rows.is_array()) {
    add_object(rows);
    return;
  }
  for (auto& r : rows) add_object(r);
}

void FrameBuilder::add_rows_text(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    add_page_text(text);
    return;
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) throw DecodeError("reply is not valid JSON");
  add_rows(value);
}

ReportFrame FrameBuilder::finish() {
  ReportFrame out;
  for (std::size_t i = 0; i < names_.size(); ++i) out.set(names_[i], builders_[i].finish());
  *this = FrameBuilder();
  return out;
}

}  // namespace corvane
