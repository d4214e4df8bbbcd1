// Frame operations: columns by name, selection and filters, sorting,
// grouping, joins and pivots, concatenation, JSON in and out, equality.
#include "services/report_frame.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "services/errors.hpp"

namespace corvane {

using namespace std::chrono;

// ---------------------------------------------------------------- ReportFrame

bool ReportFrame::has(std::string_view name) const { return index_.count(std::string(name)) != 0; }

// Returns nullptr for an unknown name where col() throws. The pointer is borrowed: it stays valid
// only while some frame or shared_ptr still holds the column, so replacing or dropping the column
// can end it.
const Column* ReportFrame::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : cols_[it->second].get();
}

const Column& ReportFrame::col(std::string_view name) const {
  const Column* c = find(name);
  if (!c) throw std::out_of_range("no column named '" + std::string(name) + "'");
  return *c;
}

// Shares ownership, so the caller can keep the column after this frame replaces or drops it, or
// put it into another frame with set() without copying cells.
std::shared_ptr<const Column> ReportFrame::shared_col(std::string_view name) const {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) throw std::out_of_range("no column named '" + std::string(name) + "'");
  return cols_[it->second];
}

Cell ReportFrame::at(std::size_t row, std::string_view column) const { return col(column).cell(row); }

void ReportFrame::set(const std::string& name, Column column) {
  set(name, std::make_shared<const Column>(std::move(column)));
}

// The first column fixes the row count and later ones must match it, which lets the row loops here
// index every column by the same i. The length check runs before anything is changed, so a refused
// column leaves the frame as it was.
void ReportFrame::set(const std::string& name, std::shared_ptr<const Column> column) {
  if (!names_.empty() && column->size() != rows_)
    throw std::invalid_argument("column '" + name + "' has " + std::to_string(column->size()) +
                                " cells, the frame has " + std::to_string(rows_) + " rows");
  if (names_.empty()) rows_ = column->size();
  auto it = index_.find(name);
  if (it != index_.end()) {
    // Replacing keeps the column's position. Other frames sharing the old column still hold it,
    // since only this frame's pointer is swapped.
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
  // Erasing moves later columns one place left, so their stored positions are stale and the index
  // is rebuilt from names_. Dropping "a" from a, b, c turns b's position from 1 into 0.
  index_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
  // Without columns the row count returns to 0, so the next set() may bring any length.
  if (names_.empty()) rows_ = 0;
}

// The renamed column keeps its place among the others, and a different column already called `to`
// is removed. The from == to test matters because the drop below would otherwise delete the very
// column being renamed.
void ReportFrame::rename(std::string_view from, const std::string& to) {
  auto it = index_.find(std::string(from));
  if (it == index_.end() || from == to) return;
  std::size_t pos = it->second;
  drop(to);
  // The drop may have shifted the column, so its position is looked up again. Renaming c to a in
  // a, b, c starts at position 2, but once a is gone c sits at 1.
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
    // A name listed twice is taken once. Columns come out in the order of `names`, not in this
    // frame's order, and share their storage with this frame.
    if (it == index_.end() || out.index_.count(n)) continue;
    out.index_.emplace(n, out.names_.size());
    out.names_.push_back(n);
    out.cols_.push_back(cols_[it->second]);
  }
  if (out.names_.empty()) out.rows_ = 0;
  return out;
}

// Row numbers may repeat and come in any order, which is how sorting, filtering and grouping build
// their results. Each column is gathered anew, while names and positions carry over unchanged.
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
  // When no row is dropped, the copy shares all columns and the cost of gathering them is saved.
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
  // Missing cells are settled first, so the typed branches below compare only present values. That
  // also keeps NaN out of the double comparison, where it would test as neither smaller nor larger
  // than any number and so look like a tie.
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

// Returns row numbers rather than a frame, so group_by can use the same ordering on group codes.
// Sorting the cells 3, missing, 5 in descending order gives 2, 0, 1. An unknown key column throws
// through col().
std::vector<std::size_t> ReportFrame::sort_order(const std::vector<SortKey>& keys) const {
  std::vector<std::size_t> order(rows_);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::pair<const Column*, bool>> cols;
  for (auto& k : keys) cols.emplace_back(&col(k.column), k.ascending);
  // Later keys are consulted only when earlier ones tie. Rows that tie on every key keep their
  // original order because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (auto& [c, asc] : cols) {
      bool am = c->is_missing(a), bm = c->is_missing(b);
      if (am || bm) {
        // Two missing cells tie on this key, so the next key decides.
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
  // This shortcut comes before any column lookup, so an unknown key goes unreported when the frame
  // has fewer than two rows.
  if (keys.empty() || rows_ < 2) return *this;
  return take(sort_order(keys));
}

namespace {

// Distinct values of a column as dense codes. Missing cells get kMissingCode.
constexpr std::uint32_t kMissingCode = std::numeric_limits<std::uint32_t>::max();

// Codes count up from 0 in order of first appearance, so first_row is ascending and has one entry
// per code. The texts "b", "a", missing, "b" give codes 0, 1, kMissingCode, 0 and first_row 0, 1.
struct Factorized {
  std::vector<std::uint32_t> codes;
  std::vector<std::size_t> first_row;  // first row of each code
};

// Byte string that is equal for cells counting as the same key. The leading kind byte keeps the
// text "1" apart from the number 1, while booleans are filed as numbers, so true and 1 share a
// key. Callers leave out missing cells beforehand.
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

// Uses a map keyed on the column's own storage type, so only Mixed columns pay for building a key
// string per cell.
Factorized factorize(const Column& c) {
  Factorized f;
  std::size_t n = c.size();
  f.codes.resize(n);
  // The next free code is the current length of first_row, so appending the row on insertion keeps
  // first_row[code] pointing at that code's first row.
  auto assign = [&](auto& map, std::size_t i, auto key) {
    auto [it, inserted] = map.try_emplace(key, static_cast<std::uint32_t>(f.first_row.size()));
    if (inserted) f.first_row.push_back(i);
    f.codes[i] = it->second;
  };
  switch (c.type()) {
    case ColumnType::Text: {
      // The keys are views into the column's characters, which is sound because the map does not
      // outlive this call.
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
        // NaN is unequal to itself, so as a map key each one would open a new group. It gets the
        // missing code instead.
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
  // With one key, the column's own codes already are the group codes.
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
      // Each code adds the same number of bytes, so joined codes cannot run into each other: the
      // pairs (1, 2) and (2, 1) give different keys, and no separator is needed.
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

// Every row is reduced to a group code once, then each aggregate makes its own pass over the rows,
// adding into the slot position[code]. Codes follow first appearance and output rows follow
// `order`, so the two must not be mixed up.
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
    // Row g of this small frame holds the key of group code g, so the row numbers that sort_order
    // returns are themselves group codes.
    ReportFrame firsts = select(keys).take(f.first_row);
    std::vector<SortKey> sk;
    for (auto& k : keys) sk.push_back({k, true});
    auto o = firsts.sort_order(sk);
    for (std::size_t i = 0; i < groups; ++i) order[i] = static_cast<std::uint32_t>(o[i]);
  }
  std::vector<std::size_t> first_rows_ordered(groups);
  for (std::size_t g = 0; g < groups; ++g) first_rows_ordered[g] = f.first_row[order[g]];
  // The inverse of `order`: from group code to output row. If the keys first appear as b, c, a,
  // the sorted order is 2, 0, 1 and position is 1, 2, 0, so rows of b (code 0) land in output row
  // 1.
  std::vector<std::uint32_t> position(groups);
  for (std::size_t g = 0; g < groups; ++g) position[order[g]] = static_cast<std::uint32_t>(g);

  ReportFrame out = select(keys).take(first_rows_ordered);
  out.rows_ = groups;

  for (auto& a : aggs) {
    // With no output name given, two aggregates of the same column would share a name and the
    // later would replace the earlier, so such pairs need explicit names.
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
      // SIZE_MAX marks a group with no present value yet. First keeps the earliest row found and
      // Last overwrites it with each later one. Both pass over missing cells, and a group without
      // any present value yields a missing cell.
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
        // Values are compared by cell_key, so true and 1 count as one distinct value.
        seen[position[f.codes[i]]].insert(cell_key(src.cell(i)));
      }
      std::vector<double> v(groups);
      for (std::size_t g = 0; g < groups; ++g) v[g] = static_cast<double>(seen[g].size());
      out.set(name, Column::numbers(std::move(v)));
      continue;
    }
    std::vector<double> acc(groups, 0), cnt(groups, 0);
    // Starting from infinity lets the first real value win without a special case. The infinity
    // does not reach the result, because a group whose count is 0 gives NaN below.
    if (a.agg == Agg::Min) std::fill(acc.begin(), acc.end(), std::numeric_limits<double>::infinity());
    if (a.agg == Agg::Max) std::fill(acc.begin(), acc.end(), -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < rows_; ++i) {
      if (f.codes[i] == kMissingCode) continue;
      // Count tests for presence instead of reading a number, so text and date cells count too.
      // The other aggregates here skip whatever Column::number reads as NaN.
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
        // For the values 4, missing, 8 the sum is 12 and the count 2, so the mean is 6.
        case Agg::Max: v[g] = cnt[g] > 0 ? (a.agg == Agg::Mean ? acc[g] / cnt[g] : acc[g]) : kNaN; break;
        case Agg::Count: v[g] = cnt[g]; break;
        default: break;
      }
    }
    out.set(name, Column::numbers(std::move(v)));
  }
  return out;
}

// Hashes the right rows by key, then looks up each left row. The result is first described as two
// parallel row lists, lrows and rrows, and cells are copied only afterwards. Left keys A, B
// against right keys A, A, C in an outer join give lrows 0, 0, 1, none and rrows 0, 1, none, 2.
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
  // Right rows enter in ascending order, so the matches of one left row come out in right order. A
  // row with a missing key is not entered and cannot be matched.
  for (std::size_t j = 0; j < right.rows(); ++j)
    if (row_key(right, rcols, j, key)) rindex[key].push_back(j);

  const std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> lrows, rrows;
  std::vector<std::uint8_t> rmatched(right.rows(), 0);
  for (std::size_t i = 0; i < rows_; ++i) {
    // A left row with a missing key takes the same path as one without a partner: Inner drops it,
    // Left and Outer keep it with the right side missing.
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

  // kNone is no real row number and must not reach Column::take. When it occurs, the column is
  // rebuilt from cells, leaving those rows missing, and from_cells chooses the storage type
  // afresh.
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
    // No output row has kNone on both sides, so when the left row is absent the right one exists.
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
  // Grouping leaves at most one row per index and column pair and sorts by index first. The index
  // values therefore first appear in sorted order, and a code in `fi` is also the output row
  // number.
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
    // The fill value stands only where a pair has no source rows. A pair that exists but
    // aggregates to NaN, such as a mean over missing cells, overwrites it with NaN.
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
  // Missing cells get no entry in first_row, so they do not appear in the result.
  for (auto r : f.first_row) out.push_back(col(column).cell(r));
  return out;
}

Json ReportFrame::to_json_rows() const {
  Json rows = Json::array();
  for (std::size_t i = 0; i < rows_; ++i) {
    Json row = Json::object();
    // A row whose cells are all missing still yields an empty object, which keeps the row count.
    // Members follow column order because Json is the ordered variant.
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
  std::vector<std::pair<std::string, std::optional<Column>>> columns;
  for (auto& [name, values] : object.items()) {
    if (!values.is_array()) {
      // The bad member is recorded, not thrown on, so that from_columns reports the first problem
      // in member order. In {"a": [1, 2], "b": [1], "c": 5} the error is about b's length, not
      // about c.
      columns.emplace_back(name, std::nullopt);
      continue;
    }
    ColumnBuilder b;
    for (auto& v : values) b.push_value(v);
    columns.emplace_back(name, b.finish());
  }
  return from_columns(std::move(columns));
}

ReportFrame ReportFrame::from_columns(std::vector<std::pair<std::string, std::optional<Column>>> columns) {
  ReportFrame out;
  std::optional<std::size_t> length;
  for (auto& [name, values] : columns) {
    if (!values) throw DecodeError("column '" + name + "' is not an array of values");
    // Checked here so that unequal lengths surface as DecodeError; set() would throw
    // std::invalid_argument.
    if (length && *length != values->size()) throw DecodeError("columns of different lengths");
    length = values->size();
    out.set(name, std::move(*values));
  }
  return out;
}

// Names are collected over all frames first, then each output column is built by walking the
// frames in order. Every frame contributes exactly its row count to every column, as cells or as
// missing ones, so all columns reach the same length, as set() requires.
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
      // Cells are pushed one by one because the same column may have different storage types in
      // different frames; the builder picks a type that fits them together.
      for (std::size_t i = 0; i < c->size(); ++i) b.push(c->cell(i));
    }
    out.set(n, b.finish());
  }
  return out;
}

// ---------------------------------------------------------------- equality

bool operator==(const Column& a, const Column& b) {
  // Frames that share columns compare quickly: a shared column is equal to itself without reading
  // a cell.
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
          // The stored integer counts only for present cells; whatever lies under a missing one is
          // ignored.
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
  // Reached for Mixed columns and for differing storage types, where values decide: whole numbers
  // 1, 2 equal doubles 1.0, 2.0.
  for (std::size_t i = 0; i < n; ++i)
    if (!(a.cell(i) == b.cell(i))) return false;
  return true;
}

bool operator==(const ReportFrame& a, const ReportFrame& b) {
  // Column names are compared as ordered lists, so the same columns in another order make the
  // frames unequal. Once they match, the lookups by name below cannot throw.
  if (a.rows() != b.rows() || a.columns() != b.columns()) return false;
  for (const auto& name : a.columns())
    if (!(a.col(name) == b.col(name))) return false;
  return true;
}

}  // namespace corvane
