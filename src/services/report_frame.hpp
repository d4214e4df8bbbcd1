#pragma once
// ReportFrame: an ordered table of rows with named columns, the currency of
// every report fetch and every computation.
//
// Storage is columnar. Columns are immutable once built and shared between
// frames, so copying a frame is cheap and a copy can never change the frame
// it came from: every "change" builds a new column and swaps it in.
//
// Cells are missing, booleans, numbers, text, timestamps or nested JSON
// values. A number column treats NaN as missing.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

using Json = nlohmann::ordered_json;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A date-time without zone: seconds since 1970-01-01T00:00:00.
struct Timestamp {
  std::int64_t seconds = 0;

  static Timestamp from_date(std::chrono::year_month_day d);
  static Timestamp from_parts(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0);
  std::chrono::year_month_day date() const;
  // Seconds into the day, 0..86399.
  int seconds_of_day() const;
  // "YYYY-MM-DD" when the time is midnight, else "YYYY-MM-DD HH:MM:SS".
  std::string to_string() const;
  std::string to_date_string() const;  // "YYYY-MM-DD"

  auto operator<=>(const Timestamp&) const = default;
};

std::string format_iso_date(std::chrono::year_month_day d);  // "YYYY-MM-DD"

enum class CellKind : std::uint8_t { Missing, Bool, Number, Text, Date, Json };

// One cell value, used for single-cell access, keys and mixed columns.
class Cell {
 public:
  Cell() = default;
  Cell(std::nullopt_t) {}
  Cell(bool b) : v_(b) {}
  Cell(double d) : v_(d) {}
  Cell(int i) : v_(static_cast<double>(i)) {}
  Cell(long i) : v_(static_cast<double>(i)) {}
  Cell(long long i) : v_(static_cast<double>(i)) {}
  Cell(std::string s) : v_(std::move(s)) {}
  Cell(std::string_view s) : v_(std::string(s)) {}
  Cell(const char* s) : v_(std::string(s)) {}
  Cell(Timestamp t) : v_(t) {}
  explicit Cell(std::shared_ptr<const Json> j) : v_(std::move(j)) {}
  static Cell from_json(const Json& j);  // null -> missing; scalars by type; arrays/objects nested

  CellKind kind() const;
  // A NaN number counts as missing.
  bool is_missing() const;
  bool is_bool() const { return kind() == CellKind::Bool; }
  bool is_number() const { return kind() == CellKind::Number; }
  bool is_text() const { return kind() == CellKind::Text; }
  bool is_date() const { return kind() == CellKind::Date; }
  bool is_json() const { return kind() == CellKind::Json; }

  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  Timestamp as_date() const { return std::get<Timestamp>(v_); }
  const Json& as_json() const { return *std::get<std::shared_ptr<const Json>>(v_); }

  // Booleans and numbers as a number; anything else NaN.
  double number_or_nan() const;
  // Text form: "" for missing, "True"/"False", integral numbers without a
  // fraction ("12"), others in shortest round-trip form, dates via
  // Timestamp::to_string, nested values as compact JSON.
  std::string to_text() const;
  Json to_json() const;

  // Equality of values; missing equals missing. Numbers compare numerically.
  bool operator==(const Cell& o) const;
  // Total order for sorting and grouping: by kind (missing last), then value.
  static int compare(const Cell& a, const Cell& b);

 private:
  std::variant<std::monostate, bool, double, std::string, Timestamp, std::shared_ptr<const Json>> v_;
};

// A column of one storage type.
enum class ColumnType : std::uint8_t {
  Number,  // doubles, NaN = missing
  Int,     // whole numbers with a separate missing marker
  Bool,    // true/false/missing
  Text,    // strings with a missing marker
  Date,    // timestamps with a missing marker
  Mixed,   // any Cell per row (JSON values of several kinds, nested values)
};

class Column {
 public:
  Column() = default;

  static Column numbers(std::vector<double> values);
  static Column ints(std::vector<std::int64_t> values, std::vector<std::uint8_t> valid);
  static Column ints(const std::vector<std::optional<std::int64_t>>& values);
  static Column bools(const std::vector<std::optional<bool>>& values);
  static Column texts(const std::vector<std::string>& values);
  static Column texts(const std::vector<std::optional<std::string>>& values);
  // A text column from its parts: row i is chars[offsets[i], offsets[i+1])
  // and present when valid[i] (missing rows have equal offsets). Throws
  // std::invalid_argument when the parts do not fit together.
  static Column text_parts(std::string chars, std::vector<std::uint64_t> offsets, std::vector<std::uint8_t> valid);
  static Column dates(const std::vector<std::optional<Timestamp>>& values);
  static Column cells(std::vector<Cell> values);
  // Picks the narrowest storage that holds every cell (all missing: Number).
  static Column from_cells(const std::vector<Cell>& values);
  static Column constant(const Cell& value, std::size_t rows);
  static Column missing_numbers(std::size_t rows) { return numbers(std::vector<double>(rows, kNaN)); }

  ColumnType type() const { return type_; }
  std::size_t size() const { return size_; }

  bool is_missing(std::size_t i) const;
  Cell cell(std::size_t i) const;
  // Number/Int/Bool as a number, missing as NaN; Mixed cells that are
  // numbers or booleans likewise; text and everything else NaN.
  double number(std::size_t i) const;
  // Int storage (or integral numbers) as a whole number; absent otherwise.
  std::optional<std::int64_t> integer(std::size_t i) const;
  // Text storage: the text ("" when missing). Other types: use text_of.
  std::string_view text(std::size_t i) const;
  // Any cell's text form (Cell::to_text), missing as "".
  std::string text_of(std::size_t i) const;
  std::optional<Timestamp> date(std::size_t i) const;
  bool truthy(std::size_t i) const;  // Bool true, non-zero number, non-empty text

  // Raw access for hot loops.
  const std::vector<double>& number_data() const { return nums_; }        // Number
  const std::vector<std::int64_t>& int_data() const { return ints_; }      // Int, Date (seconds)
  const std::vector<std::uint8_t>& valid_data() const { return valid_; }   // Int, Bool, Text, Date
  const std::vector<std::uint64_t>& offset_data() const { return offsets_; }  // Text: size()+1 offsets
  const std::string& char_data() const { return chars_; }                      // Text

  Column take(const std::vector<std::size_t>& rows) const;
  Column filter(const std::vector<std::uint8_t>& mask) const;
  // Reads every cell as a number (see to_number): unreadable -> missing.
  Column to_numeric() const;
  // Text form of every cell; missing stays missing unless fill is given.
  Column to_text(std::optional<std::string> fill_missing = std::nullopt) const;
  std::vector<Cell> to_cells() const;

 private:
  friend class ColumnBuilder;
  ColumnType type_ = ColumnType::Number;
  std::size_t size_ = 0;
  std::vector<double> nums_;
  std::vector<std::int64_t> ints_;
  std::vector<std::uint8_t> valid_;   // 1 = present (Int, Bool, Text, Date)
  std::vector<std::uint64_t> offsets_;  // Text: size_+1 offsets into chars_
  std::string chars_;
  std::vector<Cell> cells_;             // Mixed
};

// Direct read access to a Text column's storage for hot loops. Missing rows
// read as "".
class TextView {
 public:
  explicit TextView(const Column& c)
      : chars_(c.char_data().data()), offsets_(c.offset_data().data()), valid_(c.valid_data().data()) {}
  std::string_view operator[](std::size_t i) const {
    return {chars_ + offsets_[i], static_cast<std::size_t>(offsets_[i + 1] - offsets_[i])};
  }
  bool present(std::size_t i) const { return valid_[i] != 0; }

 private:
  const char* chars_;
  const std::uint64_t* offsets_;
  const std::uint8_t* valid_;
};

// Builds a column cell by cell, picking the storage type from the values
// (numbers, text, bools, dates; anything else or a mix becomes Mixed).
class ColumnBuilder {
 public:
  void reserve(std::size_t n);
  void push_missing();
  void push_number(double v);
  void push_bool(bool v);
  void push_text(std::string_view v);
  void push_date(Timestamp t);
  void push_json(const Json& nested);  // arrays/objects as nested cells
  // Any JSON value: null as missing, a scalar as its kind, arrays and
  // objects as nested cells.
  void push_value(const Json& v);
  void push(const Cell& c);
  void push_missing_n(std::size_t n);
  // Drops cells from the end so that n remain (n <= size()).
  void truncate(std::size_t n);
  std::size_t size() const { return size_; }
  Column finish();

 private:
  enum class Mode : std::uint8_t { Empty, Number, Bool, Text, Date, Mixed };
  void to_mixed();
  template <typename Value, typename Start, typename Append>
  void push_typed(Mode mode, ColumnType type, const Value& value, Start start, Append append);
  // Bool and Date storage: integers with presence flags.
  void start_flagged_ints(std::size_t n);
  void push_cell(Cell c);
  Mode mode_ = Mode::Empty;
  std::size_t size_ = 0;
  std::size_t leading_missing_ = 0;  // missing cells seen while still Empty
  Column col_;
};

// Reads one value as a number: numbers stay, booleans are 1/0, text that
// reads fully as a decimal or scientific number (surrounding blanks allowed)
// becomes that number; everything else NaN.
double to_number(const Cell& c);
double parse_number_text(std::string_view s);  // NaN when not a plain number

using Mask = std::vector<std::uint8_t>;

enum class Agg { Sum, Mean, Min, Max, Count, Size, First, Last, NUnique };
enum class JoinHow { Inner, Left, Outer };

struct SortKey {
  std::string column;
  bool ascending = true;
};

struct AggSpec {
  std::string column;   // source column (ignored for Size)
  Agg agg = Agg::Sum;
  std::string output;   // result column name (empty: same as column, or "size")
};

class ReportFrame {
 public:
  ReportFrame() = default;

  // One row per JSON object; columns are the union of member names in order
  // of first appearance; null and absent members are missing; nested values
  // stay as cells.
  static ReportFrame from_json_rows(const Json& rows);
  // Column-wise JSON object: each member an array of one column's values.
  // Throws DecodeError when the members are not equally long arrays.
  static ReportFrame from_json_columns(const Json& object);
  // The same from columns already read, in order; an absent column is a
  // member that was not an array. Throws as from_json_columns does, for the
  // first member in order that is not an array or not as long as the ones
  // before it.
  static ReportFrame from_columns(std::vector<std::pair<std::string, std::optional<Column>>> columns);
  // Stacks frames in order; columns are the union in order of first appearance.
  static ReportFrame concat(const std::vector<ReportFrame>& frames);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return names_.size(); }
  bool empty() const { return rows_ == 0; }
  const std::vector<std::string>& columns() const { return names_; }
  bool has(std::string_view name) const;

  // Throws std::out_of_range for an unknown column.
  const Column& col(std::string_view name) const;
  const Column* find(std::string_view name) const;
  std::shared_ptr<const Column> shared_col(std::string_view name) const;
  Cell at(std::size_t row, std::string_view column) const;

  // Adds a column at the end or replaces one in place. The column must have
  // rows() cells (any length when the frame has no columns yet).
  void set(const std::string& name, Column column);
  void set(const std::string& name, std::shared_ptr<const Column> column);
  void drop(std::string_view name);
  void rename(std::string_view from, const std::string& to);

  ReportFrame select(const std::vector<std::string>& names) const;  // unknown names skipped
  ReportFrame filter(const Mask& mask) const;
  ReportFrame take(const std::vector<std::size_t>& rows) const;
  ReportFrame head(std::size_t n) const;

  // Stable sort on several keys; missing values sort last in either direction.
  std::vector<std::size_t> sort_order(const std::vector<SortKey>& keys) const;
  ReportFrame sort_by(const std::vector<SortKey>& keys) const;

  // Groups rows on the key columns (rows with a missing key are dropped) and
  // aggregates. Sum skips missing (all missing gives 0), Mean skips missing
  // (none gives NaN), Count counts present cells, Size counts rows. Groups
  // come out sorted by key when sort_keys, else in order of first appearance.
  ReportFrame group_by(const std::vector<std::string>& keys, const std::vector<AggSpec>& aggs,
                       bool sort_keys = true) const;

  // Joins on equal key columns (missing keys never match). Other columns
  // that exist on both sides get the suffixes "_x" and "_y". Rows keep the
  // left order, then right order; outer joins append unmatched right rows.
  ReportFrame join(const ReportFrame& right, const std::vector<std::string>& on, JoinHow how) const;

  // Pivot: one row per distinct index value, one column per distinct value
  // of `columns` (text form, sorted), cells aggregated from `values`.
  ReportFrame pivot(const std::string& index, const std::string& columns, const std::string& values,
                    Agg agg = Agg::Sum, double fill = kNaN) const;

  // Distinct present values of a column in order of first appearance.
  std::vector<Cell> unique(std::string_view column) const;

  Json to_json_rows() const;  // array of objects (missing cells omitted)

 private:
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<const Column>> cols_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t rows_ = 0;
};

// Same column names in the same order, same number of rows and equal cells
// (Cell equality: missing equals missing, numbers compare by value whatever
// the storage type).
bool operator==(const Column& a, const Column& b);
bool operator==(const ReportFrame& a, const ReportFrame& b);

// What a reply page looked like, as far as paging and row extraction care.
struct PageShape {
  bool is_array = false;          // the body is a JSON array: its elements were appended as rows
  bool is_object = false;         // the body is a JSON object
  bool has_results = false;       // ... with a "results" member
  bool results_is_array = false;  // ... holding an array: its elements were appended as rows
  Json results_other;             // the "results" member when it is not an array (else null)
  Json next_page_url;             // the object's "next_page_url" member (null when absent)
  // With PageReading::RowsOrColumns, the object's other members in order
  // (the first of a repeated name): each an array's values as one column, or
  // absent when the member is not an array.
  std::vector<std::pair<std::string, std::optional<Column>>> columns;
};

// How add_page_text reads a reply.
enum class PageReading {
  // The rows of a bare array or of the object's "results" array; the
  // object's other members are skipped.
  Rows,
  // Also every other member of a reply object as a column (the occupancy
  // summary's column-wise reply), and as strictly as the general JSON
  // library reads: a leading byte-order mark is skipped, and a number too
  // large for a double makes the reply invalid.
  RowsOrColumns,
};

// Builds a ReportFrame from row objects that arrive page by page, so a large
// report never holds more than one page of JSON at a time.
class FrameBuilder {
 public:
  // Parses one reply body straight into columns: a JSON array of rows, or an
  // object whose "results" array holds them. Other shapes append nothing and
  // are described in the result. Throws DecodeError when the body is not
  // valid JSON; the rows of that page are then not kept.
  PageShape add_page_text(std::string_view body, PageReading reading = PageReading::Rows);

  // Appends one row. An object gives its members as cells; any other value
  // becomes a row whose only cell is that value, in the column "value".
  void add_object(const Json& object);
  // Appends the elements of a JSON array of row objects.
  void add_rows(const Json& rows);
  // Parses JSON text of an array of row objects and appends its rows.
  // Throws DecodeError on malformed JSON.
  void add_rows_text(std::string_view json_array_text);
  std::size_t rows() const { return rows_; }
  ReportFrame finish();

 private:
  ColumnBuilder& column_for(std::string_view name);
  std::vector<std::string> names_;
  std::vector<ColumnBuilder> builders_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> member_hint_;  // column of the k-th member in the last row
  std::size_t rows_ = 0;
};

}  // namespace corvane
