/*
 * Turns report frames into the columns and small tables that later views read: ledger lines with
 * cleaned fields, lease expirations by month, a weighted occupancy rate, and work order buckets
 * and totals. Helpers in the unnamed namespace each read one source column and give back a column
 * with one cell per row, so results line up with the frame they came from. Where a source column
 * already has the needed form it is shared through a pointer instead of rebuilt. The public
 * functions take a frame that may be null or empty and answer with an empty result or NaN, while
 * an absent column becomes empty text, zeros or missing cells.
 */
#include "analytics/report_shaping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

using namespace std::chrono;

namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- columns

// Builds a text column of `rows` present cells, one push per row. The
// character hint only reserves address space; untouched pages cost nothing.
class TextOut {
 public:
  // Cell i runs from offsets_[i] to offsets_[i + 1], so the list starts with 0 and ends with rows
  // + 1 entries. Pushing "ab" and then "" gives 0, 2, 2.
  TextOut(std::size_t rows, std::size_t chars_hint) : rows_(rows) {
    offsets_.reserve(rows + 1);
    offsets_.push_back(0);
    chars_.reserve(chars_hint);
  }
  void push(std::string_view s) {
    chars_.append(s);
    offsets_.push_back(chars_.size());
  }
  // Marks all rows as present, so push must have run exactly `rows` times before this or the
  // offsets and the validity flags disagree in length. The buffers are moved out, so a builder
  // finishes once.
  Column finish() {
    return Column::text_parts(std::move(chars_), std::move(offsets_), std::vector<std::uint8_t>(rows_, 1));
  }

 private:
  std::size_t rows_;
  std::string chars_;
  std::vector<std::uint64_t> offsets_;
};

// A column of empty texts, made once per call and shared by every derived
// text column whose source the report lacks.
class EmptyTexts {
 public:
  explicit EmptyTexts(std::size_t rows) : rows_(rows) {}
  // Built on first request, so a report that has all its text columns never pays for it. All rows
  // + 1 offsets are 0, which makes each cell a present, empty text.
  const std::shared_ptr<const Column>& get() {
    if (!col_)
      col_ = std::make_shared<const Column>(Column::text_parts(
          std::string(), std::vector<std::uint64_t>(rows_ + 1, 0), std::vector<std::uint8_t>(rows_, 1)));
    return col_;
  }

 private:
  std::size_t rows_;
  std::shared_ptr<const Column> col_;
};

// The column as trimmed text with missing cells as "". A text column that is
// already in that form is shared, not copied.
std::shared_ptr<const Column> trimmed_texts(const ReportFrame& frame, std::string_view name, EmptyTexts& empty) {
  const Column* c = frame.find(name);
  if (!c) return empty.get();
  const std::size_t n = frame.rows();
  if (c->type() == ColumnType::Text) {
    TextView v(*c);
    bool clean = true;
    // Stops at the first cell that is missing or has a blank at either end; one such cell is
    // enough to force a rebuild. An empty text passes, and testing for it first keeps front() and
    // back() off an empty view.
    for (std::size_t i = 0; i < n && clean; ++i) {
      std::string_view t = v[i];
      clean = v.present(i) && (t.empty() || (!is_ascii_space(t.front()) && !is_ascii_space(t.back())));
    }
    if (clean) return frame.shared_col(name);
    TextOut out(n, c->char_data().size());
    for (std::size_t i = 0; i < n; ++i) out.push(trim_view(v[i]));
    return std::make_shared<const Column>(out.finish());
  }
  // Other column types are rendered to text cell by cell. There is no character data to size the
  // buffer from, so the hint is 0.
  TextOut out(n, 0);
  for (std::size_t i = 0; i < n; ++i) out.push(c->is_missing(i) ? std::string_view() : trim_view(c->text_of(i)));
  return std::make_shared<const Column>(out.finish());
}

// Reads a whole number from trimmed text: plain digits with an optional sign
// directly, anything else through the general number reading.
std::optional<std::int64_t> integer_of_text(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    i = 1;
  }
  // At most 18 digits are read directly: the largest, 999999999999999999, is below the 64-bit
  // limit of about 9.22e18, so the loop cannot overflow. "-007" gives -7. An empty text or a lone
  // sign has no digits and goes on to the general reading.
  if (i < s.size() && s.size() - i <= 18) {
    std::int64_t v = 0;
    bool plain = true;
    for (std::size_t k = i; k < s.size() && plain; ++k) {
      if (is_digit(s[k]))
        v = v * 10 + (s[k] - '0');
      else
        plain = false;
    }
    if (plain) return negative ? -v : v;
  }
  double d = parse_number_text(s);
  // Fractions are refused, not rounded. The bound sits just under 2^63 so that the cast below is
  // defined, and it also stops infinity, which equals its own truncation and would pass the second
  // test.
  if (std::isnan(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The same rule for a value that is already a double: 12.0 gives 12, while 12.5, NaN and infinity
// give nothing.
std::optional<std::int64_t> integer_of_number(double d) {
  if (std::isnan(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The column read as whole numbers (Int storage); cells that are not whole
// numbers are missing.
std::shared_ptr<const Column> whole_numbers(const ReportFrame& frame, std::string_view name) {
  const std::size_t n = frame.rows();
  const Column* c = frame.find(name);
  if (c && c->type() == ColumnType::Int) return frame.shared_col(name);
  std::vector<std::int64_t> values(n, 0);
  std::vector<std::uint8_t> valid(n, 0);
  // A cell that is not a whole number keeps value 0 with its valid flag at 0. The 0 is only a
  // filler, so readers must check the flag before using the value.
  auto put = [&](std::size_t i, std::optional<std::int64_t> v) {
    if (v) {
      values[i] = *v;
      valid[i] = 1;
    }
  };
  if (c) {
    switch (c->type()) {
      case ColumnType::Number: {
        const auto& d = c->number_data();
        for (std::size_t i = 0; i < n; ++i) put(i, integer_of_number(d[i]));
        break;
      }
      case ColumnType::Text: {
        TextView text(*c);
        for (std::size_t i = 0; i < n; ++i)
          if (text.present(i)) put(i, integer_of_text(trim_view(text[i])));
        break;
      }
      default:
        for (std::size_t i = 0; i < n; ++i) put(i, integer_of_number(to_number(c->cell(i))));
        break;
    }
  }
  return std::make_shared<const Column>(Column::ints(std::move(values), std::move(valid)));
}

// The accumulator starts at 0.0 in each row and add_amounts adds the column into it, so a report
// without the column yields zeros and later sums need no special case.
std::shared_ptr<const Column> amounts(const ReportFrame& frame, std::string_view name) {
  std::vector<double> acc(frame.rows(), 0.0);
  if (const Column* c = frame.find(name)) add_amounts(*c, acc);
  return std::make_shared<const Column>(Column::numbers(std::move(acc)));
}

// account_number as trimmed text; where that is empty, the part of
// account_name before the first " - ".
std::shared_ptr<const Column> account_codes(const ReportFrame& frame, EmptyTexts& empty) {
  const std::size_t n = frame.rows();
  const Column* name = frame.find("account_name");
  auto from_number = trimmed_texts(frame, "account_number", empty);
  if (!name) return from_number;
  TextView code(*from_number);
  bool any_empty = false;
  // Looks for one empty code. Without any, the account names are not needed and the column from
  // account_number is returned as it is.
  for (std::size_t i = 0; i < n && !any_empty; ++i) any_empty = code[i].empty();
  if (!any_empty) return from_number;

  // "1000 - Cash - Petty" gives "1000", since the first separator counts. A name without " - " is
  // used whole, so "Cash" stays "Cash".
  auto name_part = [](std::string_view t) {
    std::size_t pos = t.find(" - ");
    return trim_view(pos == std::string_view::npos ? t : t.substr(0, pos));
  };
  const bool name_is_text = name->type() == ColumnType::Text;
  TextOut out(n, from_number->char_data().size() + (name_is_text ? name->char_data().size() : 0));
  std::optional<TextView> name_text;
  if (name_is_text) name_text.emplace(*name);
  // Owns the rendered text of a name that is not stored as text. name_part returns a view into it,
  // so it must stay unchanged until push has copied the characters.
  std::string tmp;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view c = code[i];
    if (!c.empty()) {
      out.push(c);
    } else if (name_text) {
      out.push(name_part((*name_text)[i]));
    } else {
      tmp = name->is_missing(i) ? std::string() : name->text_of(i);
      out.push(name_part(tmp));
    }
  }
  return std::make_shared<const Column>(out.finish());
}

// ---------------------------------------------------------------- lease months

bool json_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

// "YYYY-MM" from the first "dddd-dd" or "dddd/dd" in the text.
std::optional<std::string> normalise_month(std::string_view s) {
  // The test is written as i + 7 <= size because subtracting 7 from a shorter text's unsigned size
  // would wrap around. "Due 2026/03/15" gives "2026-03". Only digits are checked, not that the
  // month lies in 01 to 12.
  for (std::size_t i = 0; i + 7 <= s.size(); ++i) {
    if (is_digit(s[i]) && is_digit(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3]) &&
        (s[i + 4] == '-' || s[i + 4] == '/') && is_digit(s[i + 5]) && is_digit(s[i + 6])) {
      std::string out(s.substr(i, 7));
      out[4] = '-';
      return out;
    }
  }
  return std::nullopt;
}

// Reads a count leniently so that one bad entry adds nothing instead of spoiling the month's
// total. The text "1,250" loses its comma and gives 1250; unreadable or infinite text, null,
// arrays and objects give 0.
double month_value(const Json* v) {
  if (!v) return 0.0;
  switch (v->type()) {
    case Json::value_t::boolean: return v->get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return static_cast<double>(v->get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(v->get<std::uint64_t>());
    case Json::value_t::number_float: return v->get<double>();
    case Json::value_t::string: {
      std::string s;
      for (char c : v->get_ref<const std::string&>())
        if (c != ',') s.push_back(c);
      double d = parse_number_text(trim_view(s));
      return std::isfinite(d) ? d : 0.0;
    }
    default: return 0.0;
  }
}

}  // namespace

// Falls back to `id` only when `property_id` does not exist, not when its cells are missing. Row
// order and duplicates are kept.
std::vector<std::string> directory_property_ids(const ReportFrame& directory) {
  std::vector<std::string> ids;
  const Column* col = directory.find("property_id");
  if (!col) col = directory.find("id");
  if (!col) return ids;
  for (std::size_t i = 0; i < col->size(); ++i)
    if (!col->is_missing(i)) ids.push_back(col->text_of(i));
  return ids;
}

// Divides the sum of occupied units by the sum of units, so large properties weigh more. With 8 of
// 10 and 30 of 40 occupied the result is 38 / 50 = 0.76, where the mean of the two rates would be
// 0.775. Without an `occupied` column the numerator stays 0.
double occupancy_rate_weighted(const ReportFrame* frame) {
  if (!frame || frame->empty()) return kNaN;
  const std::size_t n = frame->rows();
  double occupied = 0.0;
  if (const Column* c = frame->find("occupied")) {
    // Held in a named variable because the loop walks a reference into it; a temporary could be
    // gone before the first step.
    Column v = c->to_numeric();
    for (double x : v.number_data())
      if (!std::isnan(x)) occupied += x;
  }
  const Column* u = frame->find("number_of_units");
  if (!u) return kNaN;
  Column units = u->to_numeric();
  double denominator = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    double x = units.number_data()[i];
    if (std::isnan(x) || x == 0.0) continue;
    denominator += x;
    any = true;
  }
  // The sum is tested as well as `any`, since units of opposite sign can cancel to 0 and
  // infinities can add up to NaN. Either would make the division meaningless.
  if (!any || denominator == 0.0 || std::isnan(denominator)) return kNaN;
  return occupied / denominator;
}

// Returns the input frame with derived columns added under their own names. The property_real
// columns start from the line's own property and are overridden by the party where the party is
// itself a property.
ReportFrame prepare_gl_dataframe(const ReportFrame* frame) {
  if (!frame || frame->empty()) return ReportFrame();
  const ReportFrame& in = *frame;
  const std::size_t n = in.rows();
  ReportFrame out = in;

  EmptyTexts all_empty(n);
  auto account_code = account_codes(in, all_empty);
  auto debit = amounts(in, "debit");
  auto credit = amounts(in, "credit");
  auto party_id = whole_numbers(in, "party_id");
  auto party_name = trimmed_texts(in, "party_name", all_empty);
  auto party_type = trimmed_texts(in, "party_type", all_empty);
  auto property_id = whole_numbers(in, "property_id");
  auto property_code = trimmed_texts(in, "property_code", all_empty);
  auto property_name = trimmed_texts(in, "property_name", all_empty);
  auto resident_name = trimmed_texts(in, "resident_name", all_empty);

  // Lines whose party is a property belong to that property.
  const TextView type_text(*party_type), party_text(*party_name), property_text(*property_name);
  std::vector<std::uint8_t> party_is_property(n, 0);
  bool any_property_party = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view t = type_text[i];
    // "property" has 8 letters, so the length test rejects most other types before the
    // case-insensitive comparison. "Property" and "PROPERTY" match as well.
    if (t.size() == 8 && iequals(t, "property")) {
      party_is_property[i] = 1;
      any_property_party = true;
    }
  }

  // Both start as the plain property columns and are replaced only if some line needs it, so a
  // ledger without property parties copies nothing.
  std::shared_ptr<const Column> real_id = property_id;
  std::shared_ptr<const Column> real_name = property_name;
  if (any_property_party) {
    const auto& pid = party_id->int_data();
    const auto& pid_ok = party_id->valid_data();
    std::vector<std::int64_t> ids = property_id->int_data();
    std::vector<std::uint8_t> ok = property_id->valid_data();
    bool any_name = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!party_is_property[i]) continue;
      // Id and name are overridden independently. A property line with party id 7 and property id
      // 3 gets 7; if its party id is missing it keeps 3, and likewise an empty party name leaves
      // the property name in place.
      if (pid_ok[i]) {
        ids[i] = pid[i];
        ok[i] = 1;
      }
      any_name = any_name || !party_text[i].empty();
    }
    real_id = std::make_shared<const Column>(Column::ints(std::move(ids), std::move(ok)));
    if (any_name) {
      TextOut b(n, party_name->char_data().size() + property_name->char_data().size());
      for (std::size_t i = 0; i < n; ++i) {
        std::string_view pn = party_text[i];
        b.push(party_is_property[i] && !pn.empty() ? pn : property_text[i]);
      }
      real_name = std::make_shared<const Column>(b.finish());
    }
  }

  out.set("account_code", account_code);
  out.set("debit_val", debit);
  out.set("credit_val", credit);
  out.set("party_id_int", party_id);
  out.set("party_name_str", party_name);
  out.set("party_type_str", party_type);
  out.set("property_id_int", property_id);
  out.set("property_code_str", property_code);
  out.set("property_name_str", property_name);
  out.set("resident_name_str", resident_name);
  // The same column as property_name_str under a second name; both entries share one set of data.
  out.set("property_name_norm", property_name);
  out.set("property_real_id", real_id);
  out.set("property_real_name", real_name);
  return out;
}

// Adds up the entries of the JSON arrays in `months` by calendar month, over all rows, then lists
// the months in ascending order. Anything thrown on the way gives an empty frame without columns,
// whereas valid input with no matching month gives `month` and `expiring` with no rows.
ReportFrame _flatten_lease_exp_summary(const ReportFrame* frame, const std::optional<std::string>& start_month,
                                       const std::optional<std::string>& end_month, std::size_t limit_months) {
  try {
    if (!frame || frame->empty()) return ReportFrame();
    const Column* months_col = frame->find("months");
    if (!months_col) return ReportFrame();

    static constexpr std::array<const char*, 5> kLabelKeys = {"id", "month", "key", "name", "label"};
    static constexpr std::array<const char*, 4> kValueKeys = {"count", "units", "total", "val"};
    // Keys have the form "YYYY-MM", so the map's text order is also time order, which the range
    // and limit tests further down depend on.
    std::map<std::string, double> totals;
    for (std::size_t r = 0; r < frame->rows(); ++r) {
      Cell cell = months_col->cell(r);
      if (!cell.is_json() || !cell.as_json().is_array()) continue;
      for (const Json& m : cell.as_json()) {
        if (!m.is_object()) continue;
        std::optional<std::string> label;
        // The first key with a usable value settles the label, even if no month can be read from
        // it. {"id": 0, "month": "2026/03"} passes over id and gives "2026-03", but with "id": 7
        // the whole entry is skipped.
        for (const char* k : kLabelKeys) {
          auto it = m.find(k);
          if (it == m.end() || !json_truthy(*it)) continue;
          label = it->is_string() ? normalise_month(it->get_ref<const std::string&>()) : normalise_month(it->dump());
          break;
        }
        if (!label) continue;
        const Json* value = nullptr;
        // A `value` that is not null wins, including 0. Otherwise the first of the other keys that
        // exists is taken, and month_value turns a null there, or no key at all, into 0.
        if (auto it = m.find("value"); it != m.end() && !it->is_null()) {
          value = &*it;
        } else {
          for (const char* k : kValueKeys) {
            if (auto kt = m.find(k); kt != m.end()) {
              value = &*kt;
              break;
            }
          }
        }
        // Repeated months add up: 4 in one row and 3 in another give 7. A count of 0 still creates
        // the month, so it appears in the result.
        totals[*label] += month_value(value);
      }
    }

    std::vector<std::string> months;
    std::vector<double> expiring;
    for (const auto& [month, total] : totals) {
      // Both bounds are inclusive and compared as text, so they must be "YYYY-MM" too: a start of
      // "2026-03-01" sorts after "2026-03" and would drop that month.
      if (start_month && month < *start_month) continue;
      if (end_month && month > *end_month) continue;
      // The limit counts only months inside the bounds, so it keeps the earliest ones of the
      // range; 0 means no limit.
      if (limit_months != 0 && months.size() == limit_months) break;
      months.push_back(month);
      expiring.push_back(total);
    }
    ReportFrame out;
    out.set("month", Column::texts(months));
    out.set("expiring", Column::numbers(std::move(expiring)));
    return out;
  } catch (...) {
    return ReportFrame();
  }
}

// Returns a copy of the column. If it is absent, the result has one missing number per row, so
// callers can still pair it with the frame's other columns.
Column perdoor_mgmt_column(const ReportFrame* frame, std::string_view column) {
  if (!frame) return Column::missing_numbers(0);
  if (const Column* c = frame->find(column)) return *c;
  return Column::missing_numbers(frame->rows());
}

// One bucket label per row, in row order. Weeks are used only for the exact text "By Week"; any
// other mode groups by month.
Column work_order_bucket_series(const ReportFrame* frame, std::string_view column, std::string_view mode) {
  if (!frame || frame->empty()) return Column::texts(std::vector<std::string>{});
  const std::size_t n = frame->rows();
  const Column* c = frame->find(column);
  const bool by_week = mode == "By Week";
  TextOut b(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<Timestamp> ts;
    if (c && !c->is_missing(i)) {
      if (c->type() == ColumnType::Text)
        ts = coerce_timestamp(c->text(i));
      else if (c->type() == ColumnType::Date)
        ts = c->date(i);
      else
        ts = coerce_timestamp(c->cell(i));
    }
    // An absent column, a missing cell and an unreadable date all end here, so undated orders stay
    // countable under their own label.
    if (!ts)
      b.push("Unknown");
    else
      b.push(by_week ? iso_week_label(*ts) : month_label(*ts));
  }
  return b.finish();
}

Column pick_string_series(const ReportFrame* frame, const std::vector<std::string>& candidates,
                          std::string_view fallback) {
  if (!frame || frame->empty()) return Column::texts(std::vector<std::string>{});
  const std::size_t n = frame->rows();
  // The first candidate that exists supplies the whole column, even if its cells are blank; there
  // is no fallback row by row. Texts are passed on untrimmed.
  for (const auto& name : candidates) {
    const Column* c = frame->find(name);
    if (!c) continue;
    TextOut b(n, c->type() == ColumnType::Text ? c->char_data().size() : 0);
    if (c->type() == ColumnType::Text) {
      TextView text(*c);
      for (std::size_t i = 0; i < n; ++i) b.push(text[i]);
    } else {
      for (std::size_t i = 0; i < n; ++i) b.push(c->is_missing(i) ? std::string() : c->text_of(i));
    }
    return b.finish();
  }
  // Reached only when none of the candidates exists; each row then carries the fallback.
  TextOut b(n, 0);
  for (std::size_t i = 0; i < n; ++i) b.push(fallback);
  return b.finish();
}

// Adds the listed columns into one running total per row, so amounts of 100 and 25 give 125.
// Absent columns are passed over, and a name listed twice counts twice.
Column work_order_amount_total(const ReportFrame* frame, const std::vector<std::string>& columns) {
  if (!frame || frame->empty()) return Column::numbers({});
  std::vector<double> total(frame->rows(), 0.0);
  for (const auto& name : columns)
    if (const Column* c = frame->find(name)) add_amounts(*c, total);
  return Column::numbers(std::move(total));
}

}  // namespace corvane
