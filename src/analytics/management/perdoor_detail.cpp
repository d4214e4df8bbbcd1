/*
 * Holds the shared steps that turn a ledger, a unit list and an owner directory into per-door
 * tables. posting_days gives one day number per ledger row, and months_active and
 * latest_property_names take that vector alongside the same ledger. build_property_table then
 * joins months, doors and owners to the income and expense sums by property id. Ids go through
 * read_id or read_ids, so the joins match whether a source delivers them as integers, decimals or
 * text.
 */
#include "analytics/management/perdoor_detail.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "analytics/management/perdoor_mgmt.hpp"
#include "services/value_helpers.hpp"

namespace corvane::mgmt_detail {

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The limits sit just inside the 64-bit range, because casting a double beyond it is undefined.
// NaN and infinities give no id; 12.9 gives 12.
std::optional<std::int64_t> id_from_double(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  if (d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);  // truncates like an integer cast of a read number
}

// Expects m from 1 to 12, since it indexes the table directly. February 2000 has 29 days
// (divisible by 400), February 1900 has 28.
unsigned days_in_month(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// Days since 1970-01-01, so 1970-01-02 is 1 and earlier dates are negative.
std::int32_t day_of(std::chrono::year_month_day d) {
  return static_cast<std::int32_t>(std::chrono::sys_days(d).time_since_epoch().count());
}

// "YYYY-MM-DD" at the start of the text, alone or followed by a time ("T" or
// a blank): the common shape of a delivered posting date. The date part is
// taken as written; any time and offset after it are not looked at.
std::optional<std::int32_t> fast_iso_day(std::string_view s) {
  // The length test comes first so that the fixed positions read below exist.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s.size() > 10 && s[10] != 'T' && s[10] != ' ') return std::nullopt;
  for (int k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(s[k])) return std::nullopt;
  int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  unsigned m = unsigned((s[5] - '0') * 10 + (s[6] - '0'));
  unsigned d = unsigned((s[8] - '0') * 10 + (s[9] - '0'));
  // The month is checked before days_in_month uses it as an index. "2025-02-29" is refused here,
  // as that February has 28 days.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return day_of(std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}});
}

// Trimming first lets a padded ISO date still take the quick path; only other shapes reach the
// general parser.
std::optional<std::int32_t> slow_day(std::string_view s) {
  s = trim_view(s);
  if (auto d = fast_iso_day(s)) return d;
  auto ts = coerce_timestamp(s);
  if (!ts) return std::nullopt;
  return day_of(ts->date());
}

}  // namespace

std::string lower_trim(std::string_view s) { return lower(trim_view(s)); }

// Int and Text columns flag missing cells in valid_data, while a Number column marks them with
// NaN, which id_from_double refuses. Booleans are turned away explicitly, so that true cannot pass
// for property 1.
std::optional<std::int64_t> read_id(const Column& column, std::size_t i) {
  switch (column.type()) {
    case ColumnType::Int:
      if (!column.valid_data()[i]) return std::nullopt;
      return column.int_data()[i];
    case ColumnType::Number: return id_from_double(column.number_data()[i]);
    case ColumnType::Text: {
      if (!column.valid_data()[i]) return std::nullopt;
      return id_from_double(parse_number_text(column.text(i)));
    }
    case ColumnType::Bool:
    case ColumnType::Date: return std::nullopt;
    case ColumnType::Mixed: {
      Cell c = column.cell(i);
      if (c.is_bool()) return std::nullopt;
      return id_from_double(to_number(c));
    }
  }
  return std::nullopt;
}

// Returns values and flags side by side. A value of 0 can be a real id, so callers must test ok
// and not the value. A null column yields no usable id in any row.
IdColumn read_ids(const Column* column, std::size_t rows) {
  IdColumn out;
  out.value.assign(rows, 0);
  out.ok.assign(rows, 0);
  if (!column) return out;
  // An integer column already has this layout, so both arrays are copied whole instead of cell by
  // cell.
  if (column->type() == ColumnType::Int) {
    out.value = column->int_data();
    out.ok = column->valid_data();
    return out;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    auto v = read_id(*column, i);
    if (v) {
      out.value[i] = *v;
      out.ok[i] = 1;
    }
  }
  return out;
}

// For a Text column the view points into the column and scratch is untouched. For other types it
// points into scratch, so it is valid only until scratch is next written.
std::string_view cell_text(const Column& column, std::size_t i, std::string& scratch) {
  if (column.type() == ColumnType::Text) return column.text(i);
  scratch = column.text_of(i);
  return scratch;
}

// The result has one entry per row and no NaN, so callers can add the numbers without checks. A
// Number column is read directly, which spares the conversion.
std::vector<double> numbers_or_zero(const Column* column, std::size_t rows) {
  std::vector<double> out(rows, 0.0);
  if (!column) return out;
  if (column->type() == ColumnType::Number) {
    const auto& d = column->number_data();
    for (std::size_t i = 0; i < rows; ++i) out[i] = std::isnan(d[i]) ? 0.0 : d[i];
    return out;
  }
  Column num = column->to_numeric();
  const auto& d = num.number_data();
  for (std::size_t i = 0; i < rows; ++i) out[i] = std::isnan(d[i]) ? 0.0 : d[i];
  return out;
}

ReportFrame managed_property_lines(ReportFrame ledger) {
  const std::size_t n = ledger.rows();
  if (n == 0) return ledger;
  const Column* type = ledger.find("party_type_str");
  const IdColumn party = read_ids(ledger.find("party_id_int"), n);
  Mask keep(n, 0);
  std::size_t kept = 0;
  // A row is kept when its party id is readable and its type is "property", ignoring case and
  // outer blanks. Without a type column nothing is kept.
  if (type != nullptr) {
    std::string scratch;
    for (std::size_t i = 0; i < n; ++i) {
      if (!party.has(i)) continue;
      const std::string_view t = trim_view(cell_text(*type, i, scratch));
      // The length is tested before lower, so other types cost no lowercase copy.
      keep[i] = t.size() == 8 && lower(t) == "property";
      kept += keep[i];
    }
  }
  // When every row qualifies the ledger is handed back as it is, without building a filtered one.
  if (kept == n) return ledger;
  return ledger.filter(keep);
}

// ---------------------------------------------------------------- StringIds

StringIds::StringIds(std::size_t expected) {
  // The slot count is a power of two, so that masking a hash gives a valid slot, and at least
  // twice the expected strings. For 100 expected strings it doubles from 16 up to 256, as 128 is
  // less than 200.
  std::size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  slots_.assign(cap, 0);
  hashes_.reserve(expected);
  strings_.reserve(expected);
  mask_ = cap - 1;
}

// Re-places every string by its stored hash, so no text is hashed again. Ids are positions in
// strings_, which is not touched, so ids already handed out stay valid.
void StringIds::grow() {
  std::size_t cap = slots_.size() * 2;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  for (std::uint32_t id = 0; id < strings_.size(); ++id) {
    std::size_t pos = hashes_[id] & mask_;
    while (slots_[pos]) pos = (pos + 1) & mask_;
    slots_[pos] = id + 1;
  }
}

// Returns the existing id of a string or gives it the next one, counting from 0 in order of first
// appearance. Collisions move on to the next slot and wrap round at the end.
std::uint32_t StringIds::id(std::string_view s) {
  std::uint64_t h = std::hash<std::string_view>{}(s);
  std::size_t pos = h & mask_;
  // Slots hold id + 1, so that 0 can mean free. The loop ends because the table is never left more
  // than half full.
  while (std::uint32_t slot = slots_[pos]) {
    if (hashes_[slot - 1] == h && strings_[slot - 1] == s) return slot - 1;
    pos = (pos + 1) & mask_;
  }
  auto id = static_cast<std::uint32_t>(strings_.size());
  slots_[pos] = id + 1;
  hashes_.push_back(h);
  strings_.push_back(s);
  // With 16 slots the ninth string makes 18 > 16 and doubles the table to 32.
  if (strings_.size() * 2 > slots_.size()) grow();
  return id;
}

// ---------------------------------------------------------------- months

std::int32_t month_of_day(std::int32_t day) {
  std::chrono::year_month_day d{std::chrono::sys_days{std::chrono::days{day}}};
  // Numbers months consecutively across years: December 2025 is 2025 * 12 + 11 = 24311 and January
  // 2026 is 24312, so differences count months.
  return static_cast<std::int32_t>(static_cast<int>(d.year()) * 12 + static_cast<int>(unsigned(d.month())) - 1);
}

std::optional<std::int32_t> posting_day(const Column& column, std::size_t i) {
  if (column.is_missing(i)) return std::nullopt;
  switch (column.type()) {
    case ColumnType::Text: {
      auto s = column.text(i);
      if (auto d = fast_iso_day(s)) return d;
      return slow_day(s);
    }
    // Date cells hold a timestamp as an integer, so the time of day is dropped by going through
    // its date.
    case ColumnType::Date: return day_of(Timestamp{column.int_data()[i]}.date());
    case ColumnType::Mixed: {
      Cell c = column.cell(i);
      if (c.is_text()) return slow_day(c.as_text());
      auto ts = coerce_timestamp(c);
      if (!ts) return std::nullopt;
      return day_of(ts->date());
    }
    default: return std::nullopt;  // numbers and booleans are not dates
  }
}

std::vector<std::int32_t> posting_days(const ReportFrame& ledger) {
  const Column* posted = ledger.find("posted_on");
  // Without the column the result is empty, not a list of kNoDay. The functions that take the days
  // compare their size with the row count to notice this.
  if (!posted) return {};
  const std::size_t n = ledger.rows();
  std::vector<std::int32_t> out(n, kNoDay);
  if (posted->type() != ColumnType::Text) {
    for (std::size_t i = 0; i < n; ++i)
      if (auto d = posting_day(*posted, i)) out[i] = *d;
    return out;
  }
  // Caches the outcome per distinct text, failures included, so a repeated odd or unreadable date
  // goes through the slow parser once.
  std::unordered_map<std::string, std::optional<std::int32_t>> slow_cache;
  for (std::size_t i = 0; i < n; ++i) {
    if (!posted->valid_data()[i]) continue;
    auto s = posted->text(i);
    std::optional<std::int32_t> d = fast_iso_day(s);
    if (!d) {
      auto it = slow_cache.find(std::string(s));
      if (it == slow_cache.end()) it = slow_cache.emplace(std::string(s), slow_day(s)).first;
      d = it->second;
    }
    if (d) out[i] = *d;
  }
  return out;
}

// Counts the distinct calendar months in which each property has dated rows. has_posted_on is set
// before the other checks, so it reports only that the column exists; a property missing from
// per_property has no usable dated row.
MonthsActive months_active(const ReportFrame& ledger, const std::vector<std::int32_t>& days) {
  MonthsActive out;
  if (!ledger.has("posted_on")) return out;
  out.has_posted_on = true;
  const std::size_t n = ledger.rows();
  const Column* pid_col = ledger.find("property_real_id");
  if (!pid_col || n == 0 || days.size() != n) return out;
  IdColumn ids = read_ids(pid_col, n);

  // Dense index per property and the month of every row.
  std::unordered_map<std::int64_t, std::uint32_t> dense;
  std::vector<std::int64_t> dense_ids;
  std::vector<std::uint32_t> row_prop(n, 0);
  // The smallest integer marks rows without a usable id or date, and both counting branches below
  // skip it.
  std::vector<std::int32_t> row_month(n, std::numeric_limits<std::int32_t>::min());
  std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = std::numeric_limits<std::int32_t>::min();
  bool have_last = false;
  std::int64_t last_id = 0;
  std::uint32_t last_dense = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ids.ok[i] || days[i] == kNoDay) continue;
    const std::int32_t m = month_of_day(days[i]);
    std::int64_t id = ids.value[i];
    // A run of rows for the same property reuses the last index and skips the hash lookup.
    if (!have_last || id != last_id) {
      auto [it, inserted] = dense.emplace(id, static_cast<std::uint32_t>(dense_ids.size()));
      if (inserted) dense_ids.push_back(id);
      last_id = id;
      last_dense = it->second;
      have_last = true;
    }
    row_prop[i] = last_dense;
    row_month[i] = m;
    lo = std::min(lo, m);
    hi = std::max(hi, m);
  }
  if (dense_ids.empty()) return out;

  std::vector<int> counts(dense_ids.size(), 0);
  // Widened to 64 bits before subtracting so the difference cannot overflow. Months 24300 to 24311
  // give a range of 12.
  const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
  // Up to 2^26 one-byte cells, a full property-by-month grid is used. 500 properties over 12
  // months need 6000 cells, but one stray date in year 1 stretches the range to about 24,300
  // months, and with 5000 properties that exceeds the limit and goes to sorting instead.
  if (range * dense_ids.size() <= (std::uint64_t{1} << 26)) {
    std::vector<std::uint8_t> seen(range * dense_ids.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (row_month[i] == std::numeric_limits<std::int32_t>::min()) continue;
      // One block of range cells per property: property 2 in the fourth month of a 12-month range
      // is cell 2 * 12 + 3 = 27. Only the first visit to a cell raises the count.
      auto& cell = seen[row_prop[i] * range + static_cast<std::uint64_t>(row_month[i] - lo)];
      if (!cell) {
        cell = 1;
        ++counts[row_prop[i]];
      }
    }
  } else {
    std::vector<std::uint64_t> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (row_month[i] == std::numeric_limits<std::int32_t>::min()) continue;
      // Property index in the upper half, month in the lower. The cast to 32 bits stops a negative
      // month from spreading its sign bits into the property half.
      keys.push_back((std::uint64_t{row_prop[i]} << 32) | static_cast<std::uint32_t>(row_month[i]));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // After sorting and removing repeats, each remaining key is one distinct month of one
    // property.
    for (auto k : keys) ++counts[k >> 32];
  }
  out.per_property.reserve(dense_ids.size());
  for (std::size_t d = 0; d < dense_ids.size(); ++d) out.per_property.emplace(dense_ids[d], counts[d]);
  return out;
}

std::unordered_map<std::int64_t, std::string> latest_property_names(const ReportFrame& ledger,
                                                                    const std::vector<std::int32_t>& days) {
  // Picks one name per property, the one on its latest row with a non-blank name, so a renamed
  // property shows its current name.
  std::unordered_map<std::int64_t, std::string> out;
  const std::size_t n = ledger.rows();
  const Column* pid_col = ledger.find("property_real_id");
  const Column* name_col = ledger.find("property_real_name");
  if (!pid_col || !name_col || n == 0) return out;
  IdColumn ids = read_ids(pid_col, n);
  struct Best {
    std::int32_t day;
    std::size_t row;
  };
  std::unordered_map<std::int64_t, Best> best;
  std::string scratch;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ids.ok[i]) continue;
    if (trim_view(cell_text(*name_col, i, scratch)).empty()) continue;
    // If the days do not fit this ledger, every row counts as equally old and the last named row
    // wins.
    const std::int32_t day = days.size() == n ? days[i] : kNoDay;
    auto [it, inserted] = best.try_emplace(ids.value[i], Best{day, i});
    // The comparison includes equality, so of two rows on the same day the later one in the ledger
    // supplies the name.
    if (!inserted && day >= it->second.day) it->second = {day, i};
  }
  out.reserve(best.size());
  for (const auto& [id, b] : best) out.emplace(id, trim(cell_text(*name_col, b.row, scratch)));
  return out;
}

// ---------------------------------------------------------------- doors

UnitDoors unit_doors(const std::optional<ReportFrame>& units) {
  // Each distinct pair of property and unit label counts as one door, so a unit listed twice is
  // not counted twice. The labels frame gets one row per counted door.
  UnitDoors out;
  std::vector<std::optional<std::int64_t>> pids;
  std::vector<std::string> labels;
  if (units && !units->empty() && units->has("property_id")) {
    const std::size_t n = units->rows();
    IdColumn ids = read_ids(units->find("property_id"), n);
    const Column* label_col = nullptr;
    for (const char* name : {"unit", "unit_name", "unit_number", "unit_code", "unit_label"})
      if ((label_col = units->find(name))) break;
    const Column* unit_id = units->find("unit_id");
    if (!label_col) label_col = unit_id;
    std::unordered_set<std::string> seen;
    std::string scratch;
    for (std::size_t i = 0; i < n; ++i) {
      if (!ids.ok[i]) continue;
      std::string label = label_col ? trim(cell_text(*label_col, i, scratch)) : std::string();
      if (label.empty() && unit_id) label = trim(cell_text(*unit_id, i, scratch));
      // The last fallback is built from the property id, so all rows of a property with neither
      // label nor unit id share one label and count as a single door.
      if (label.empty()) label = "Unit " + std::to_string(ids.value[i]);
      std::string key = std::to_string(ids.value[i]);
      // The separator keeps id and label apart: property 1 with unit "23" and property 12 with
      // unit "3" would otherwise both read "123".
      key.push_back('\x1f');
      key += label;
      if (!seen.insert(std::move(key)).second) continue;
      pids.emplace_back(ids.value[i]);
      out.doors[ids.value[i]] += 1.0;
      labels.push_back(std::move(label));
    }
  }
  // Both columns are set even when no unit was read, so the frame has the same columns in every
  // case.
  out.unit_labels.set("property_id", Column::ints(pids));
  out.unit_labels.set("unit_label", Column::texts(labels));
  return out;
}

// ---------------------------------------------------------------- owners

OwnersByProperty owners_by_property(const std::optional<ReportFrame>& directory) {
  // Lists the distinct owners of each property in directory order. An entry counts as a repeat
  // only when it equals an earlier one for that property.
  OwnersByProperty out;
  if (!directory || directory->empty() || !directory->has("property_id")) return out;
  const std::size_t n = directory->rows();
  IdColumn ids = read_ids(directory->find("property_id"), n);
  const Column* id_col = directory->find("owner_i_ds");
  if (!id_col) id_col = directory->find("owner_id");
  const Column* name_col = directory->find("owners");
  if (!name_col) name_col = directory->find("owner_name");
  for (std::size_t i = 0; i < n; ++i) {
    if (!ids.ok[i]) continue;
    OwnerEntry e;
    if (id_col) e.id = _parse_owner_id(id_col->cell(i));
    if (name_col) e.name = _parse_owner_name(name_col->cell(i));
    auto& list = out[ids.value[i]];
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(std::move(e));
  }
  return out;
}

// ---------------------------------------------------------------- property table

ReportFrame build_property_table(std::vector<PropertySum> groups, const MonthsActive& months, double months_in_period,
                                 const UnitDoors& doors, const OwnersByProperty& owners) {
  // Groups with an id come first, in id order, and groups without one follow by name. This makes
  // the table's row order independent of how the sums were gathered, apart from full ties.
  std::stable_sort(groups.begin(), groups.end(), [](const PropertySum& a, const PropertySum& b) {
    if (a.id.has_value() != b.id.has_value()) return a.id.has_value();
    if (a.id && *a.id != *b.id) return *a.id < *b.id;
    return a.name < b.name;
  });

  std::vector<std::optional<std::int64_t>> pid;
  std::vector<std::string> pname, plabel, oname, olabel, okey;
  std::vector<std::optional<std::string>> oid;
  std::vector<double> income, expenses, units, mact, noi, ipd, epd, npd;
  const OwnerEntry kNoOwner{};
  for (const auto& g : groups) {
    double u = 0;
    if (g.id) {
      auto it = doors.doors.find(*g.id);
      if (it != doors.doors.end()) u = it->second;
    }
    // Written as a negated test so that NaN is caught along with zero. Treating such a property as
    // one door keeps the divisions below defined.
    if (!(u > 0)) u = 1;
    double m = months_in_period;
    // A property's own count of active months takes precedence over the length of the period.
    // Income of 8000 over 4 active months is 2000 a month even in a 12-month period, and with 10
    // doors 200 per door.
    if (months.has_posted_on && g.id) {
      auto it = months.per_property.find(*g.id);
      if (it != months.per_property.end() && it->second > 0) m = it->second;
    }
    if (!(m >= 1)) m = 1;
    const double inc = g.income / m, exp = g.expenses / m, net = inc - exp;
    std::string name = trim(g.name);
    std::string label = !name.empty() ? name : (g.id ? "Property " + std::to_string(*g.id) : std::string());

    const std::vector<OwnerEntry>* list = nullptr;
    if (g.id) {
      auto it = owners.find(*g.id);
      if (it != owners.end() && !it->second.empty()) list = &it->second;
    }
    // A property gets one row per owner, or a single row without an owner. The amounts are
    // repeated in full and not split, so adding up the rows of a property with two owners counts
    // it twice.
    const std::size_t count = list ? list->size() : 1;
    for (std::size_t k = 0; k < count; ++k) {
      const OwnerEntry& o = list ? (*list)[k] : kNoOwner;
      pid.push_back(g.id);
      pname.push_back(name);
      income.push_back(inc);
      expenses.push_back(exp);
      units.push_back(u);
      mact.push_back(m);
      noi.push_back(net);
      ipd.push_back(inc / u);
      epd.push_back(exp / u);
      npd.push_back(net / u);
      plabel.push_back(label);
      std::optional<std::string> owner_id = o.id ? _parse_owner_id(Cell(*o.id)) : std::nullopt;
      std::string owner_name = trim(o.name);
      std::string owner_label = !owner_name.empty() ? owner_name
                                : owner_id        ? "Owner " + *owner_id
                                                  : std::string(kUnassignedOwner);
      // Grouping prefers the id over the label, which keeps two owners with the same name but
      // different ids apart.
      std::string owner_key = owner_id && !owner_id->empty() ? *owner_id
                              : !owner_label.empty()         ? owner_label
                                                             : std::string(kUnassignedOwner);
      // The moves come last because the label and the key are both derived from these values.
      oid.push_back(std::move(owner_id));
      oname.push_back(std::move(owner_name));
      olabel.push_back(std::move(owner_label));
      okey.push_back(std::move(owner_key));
    }
  }
  ReportFrame f;
  f.set("property_id", Column::ints(pid));
  f.set("property_name", Column::texts(pname));
  f.set("income", Column::numbers(std::move(income)));
  f.set("expenses", Column::numbers(std::move(expenses)));
  f.set("property_units", Column::numbers(std::move(units)));
  f.set("property_months_active", Column::numbers(std::move(mact)));
  f.set("noi", Column::numbers(std::move(noi)));
  f.set("income_per_door", Column::numbers(std::move(ipd)));
  f.set("expenses_per_door", Column::numbers(std::move(epd)));
  f.set("noi_per_door", Column::numbers(std::move(npd)));
  f.set("property_label", Column::texts(plabel));
  f.set("owner_id", Column::texts(oid));
  f.set("owner_name", Column::texts(oname));
  f.set("owner_label", Column::texts(olabel));
  f.set("owner_key", Column::texts(okey));
  return f;
}

// ---------------------------------------------------------------- GL summary

ReportFrame finish_gl_summary(std::vector<AccountSum> accounts, bool ascending) {
  // Besides hiding accounts that net to nothing, this removes NaN, which has no consistent order
  // and would break the sorts below.
  std::erase_if(accounts, [](const AccountSum& a) { return std::isnan(a.amount) || _is_zeroish(a.amount); });
  // Sorting by code first and then stably by amount leaves equal amounts in code order, whatever
  // order the accounts arrived in.
  std::sort(accounts.begin(), accounts.end(), [](const AccountSum& a, const AccountSum& b) { return a.code < b.code; });
  std::stable_sort(accounts.begin(), accounts.end(), [ascending](const AccountSum& a, const AccountSum& b) {
    return ascending ? a.amount < b.amount : a.amount > b.amount;
  });
  std::vector<std::string> codes, descs;
  std::vector<double> amounts;
  codes.reserve(accounts.size());
  for (auto& a : accounts) {
    codes.push_back(std::move(a.code));
    descs.push_back(std::move(a.description));
    amounts.push_back(a.amount);
  }
  ReportFrame f;
  f.set("account_code", Column::texts(codes));
  f.set("description", Column::texts(descs));
  f.set("amount", Column::numbers(std::move(amounts)));
  return f;
}

// Adds the distinct non-empty codes to the message, at most ten, as a hint to what the ledger
// holds. They sort as text, so "10" comes before "9".
std::string no_match_status(const std::vector<std::string>& codes_seen) {
  std::string status(kNoGlRowsMatched);
  std::vector<std::string> seen;
  for (const auto& c : codes_seen)
    if (!c.empty()) seen.push_back(c);
  if (seen.empty()) return status;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  if (seen.size() > 10) seen.resize(10);
  status += " Accounts seen: ";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i) status += ", ";
    status += seen[i];
  }
  return status;
}

// Collects both ids and names so that rows can be matched by either. Names are stored trimmed and
// in lower case, so a name looked up here must go through lower_trim as well.
CaptureKeys capture_keys(const ReportFrame& capture) {
  CaptureKeys keys;
  const std::size_t n = capture.rows();
  if (const Column* c = capture.find("property_id")) {
    for (std::size_t i = 0; i < n; ++i)
      if (auto id = read_id(*c, i)) keys.ids.insert(*id);
  }
  std::string scratch;
  for (const char* name : {"property_name", "property_label"}) {
    const Column* c = capture.find(name);
    if (!c) continue;
    for (std::size_t i = 0; i < n; ++i) {
      std::string v = lower_trim(cell_text(*c, i, scratch));
      if (!v.empty()) keys.names.insert(std::move(v));
    }
  }
  return keys;
}

}  // namespace corvane::mgmt_detail
