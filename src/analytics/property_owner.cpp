/*
 * Adds up income and expenses per unit, joins them into one NOI row per unit with labels from the
 * unit directory, and picks and orders those rows for a table and a chart. perdoor_noi_frame
 * builds the joined frame from two calls of register_sums_per_unit, and perdoor_noi_view then
 * works on row numbers of that frame. The property selection is applied before the NOI view, so
 * the quartiles are those of the selected properties. The public filter and sort functions use the
 * same row helpers but return new frames. Units and properties are matched by whole-number ids,
 * and missing NOI values are carried as NaN.
 */
#include "analytics/property_owner.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "analytics/table_values.hpp"
#include "services/text.hpp"
#include "analytics/quantile.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

// Three bytes in UTF-8, so code that strips it has to remove size() bytes, not a single character.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// A whole-number id: Int cells as they are, integral numbers, text that
// reads as an integral number. Fractions, words, booleans and missing
// cells are unreadable.
std::optional<std::int64_t> read_whole_id(const Column& column, std::size_t i) {
  // Stays NaN for a mixed cell that is neither number nor text, and the final check then rejects
  // it.
  double d = kNaN;
  switch (column.type()) {
    case ColumnType::Int:
      if (!column.valid_data()[i]) return std::nullopt;
      return column.int_data()[i];
    case ColumnType::Number: d = column.number_data()[i]; break;
    case ColumnType::Text:
      if (!column.valid_data()[i]) return std::nullopt;
      d = parse_number_text(column.text(i));
      break;
    case ColumnType::Mixed: {
      const Cell c = column.cell(i);
      if (c.is_number() || c.is_text()) d = to_number(c);
      break;
    }
    case ColumnType::Bool:
    case ColumnType::Date: return std::nullopt;
  }
  // The limit lies just below the largest 64-bit integer, because converting a larger double is
  // undefined. A parsed 12.0 gives 12, while 12.5 fails the floor test.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Numeric columns are read directly; text and mixed cells go through the amount parser. Missing
// text gives NaN, which the callers leave out of their sums.
double amount_at(const Column& column, std::size_t i) {
  switch (column.type()) {
    case ColumnType::Number:
    case ColumnType::Int: return column.number(i);
    case ColumnType::Text: return column.valid_data()[i] ? _parse_amount(column.text(i)) : kNaN;
    default: return _parse_amount(column.cell(i));
  }
}

// The cell's text form, absent when missing.
std::optional<std::string> text_or_missing(const Column* column, std::size_t i) {
  if (column == nullptr || column->is_missing(i)) return std::nullopt;
  return column->text_of(i);
}

// Here a missing cell and a blank one both give empty text; text_or_missing keeps them apart.
std::string trimmed_text(const Column* column, std::size_t i) {
  if (column == nullptr || column->is_missing(i)) return {};
  return trim_copy(column->text_of(i));
}

std::vector<double> numbers_of(const ReportFrame& frame, std::string_view name) {
  // Always one entry per row, so row numbers can index the result even when the column is absent
  // and every entry is NaN.
  std::vector<double> out(frame.rows(), kNaN);
  if (const Column* c = frame.find(name))
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = c->number(i);
  return out;
}

// Stable order of the rows by a number, descending or ascending; missing
// numbers last.
void sort_by_number(std::vector<std::size_t>& order, const std::vector<double>& v, bool descending) {
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = v[a], y = v[b];
    // Puts a present number before a missing one in both directions and treats two missing ones as
    // equal. Comparing NaN directly would break the ordering that stable_sort requires.
    if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
    return descending ? x > y : x < y;
  });
}

bool is_option(std::string_view value, const auto& options) {
  // Comparing a string_view with the option compares the characters, not the pointers.
  return std::any_of(options.begin(), options.end(), [&](const char* o) { return value == o; });
}

std::string year_text(int year) { return std::to_string(year); }

}  // namespace

std::optional<std::string> register_amount_column(const ReportFrame& reg, const std::vector<std::string>& preferred) {
  // The first preferred name that exists wins, even when its amounts are all zero or unreadable;
  // sums are only compared when none of the names is present.
  for (const std::string& name : preferred)
    if (reg.has(name)) return name;
  std::optional<std::string> best;
  double best_sum = -1.0;
  for (const std::string& name : reg.columns()) {
    // Ids are numbers too, and their total could easily outweigh the real amounts.
    if (name == "unit_id") continue;
    const Column& column = reg.col(name);
    double sum = 0.0;
    for (std::size_t i = 0; i < reg.rows(); ++i) {
      const double v = amount_at(column, i);
      if (!std::isnan(v)) sum += v;
    }
    // The sign is dropped so that negative bookings compete on equal terms: totals of -500 and 300
    // choose the column with -500.
    double magnitude = std::fabs(sum);
    // Infinities of opposite sign add up to NaN, which would never compare as larger or equal;
    // such a column counts as zero.
    if (std::isnan(magnitude)) magnitude = 0.0;
    // On equal totals the name that sorts last wins, so the result does not depend on column
    // order: "amount" and "total", both at 1000, give "total".
    if (!best || magnitude > best_sum || (magnitude == best_sum && name > *best)) {
      best = name;
      best_sum = magnitude;
    }
  }
  return best;
}

ReportFrame register_sums_per_unit(const ReportFrame& reg, const std::vector<std::string>& preferred,
                                   const std::string& value_name) {
  std::vector<std::int64_t> ids;
  std::vector<double> sums;
  // An empty register, or one without unit ids, skips the sums but still returns both columns with
  // no rows, so perdoor_noi_frame can read them without a check.
  if (!reg.empty() && reg.has("unit_id")) {
    const Column& unit = reg.col("unit_id");
    const std::optional<std::string> amount_name = register_amount_column(reg, preferred);
    const Column* amount = amount_name ? reg.find(*amount_name) : nullptr;
    std::unordered_map<std::int64_t, double> per_unit;
    for (std::size_t i = 0; i < reg.rows(); ++i) {
      const auto id = read_whole_id(unit, i);
      // A row whose unit id cannot be read belongs to no unit, so its amount is in none of the
      // sums.
      if (!id) continue;
      // The entry is created before the amount is looked at, so a unit with nothing but unreadable
      // amounts still appears, with a sum of 0.
      double& total = per_unit[*id];
      const double v = amount ? amount_at(*amount, i) : 0.0;
      if (!std::isnan(v)) total += v;
    }
    ids.reserve(per_unit.size());
    for (const auto& entry : per_unit) ids.push_back(entry.first);
    // The hash map has no useful order, and the join in perdoor_noi_frame depends on ascending ids
    // without repeats.
    std::sort(ids.begin(), ids.end());
    sums.reserve(ids.size());
    for (std::int64_t id : ids) sums.push_back(per_unit[id]);
  }
  ReportFrame out;
  out.set("unit_id", Column::ints(ids, std::vector<std::uint8_t>(ids.size(), 1)));
  out.set(value_name, Column::numbers(std::move(sums)));
  return out;
}

std::string perdoor_unit_label(std::string_view property, std::string_view unit) {
  std::string label = std::string(trim_view(property)) + " " + std::string(kEmDash) + " " + std::string(trim_view(unit));
  std::string_view v = label;
  // Spaces and dashes can alternate, so the loop runs until a pass removes nothing. A blank
  // property with unit "2B" starts as " — 2B" and ends as "2B"; two blank names end as empty text.
  for (bool changed = true; changed;) {
    changed = false;
    if (!v.empty() && v.front() == ' ') v.remove_prefix(1), changed = true;
    if (v.starts_with(kEmDash)) v.remove_prefix(kEmDash.size()), changed = true;
  }
  for (bool changed = true; changed;) {
    changed = false;
    if (!v.empty() && v.back() == ' ') v.remove_suffix(1), changed = true;
    if (v.ends_with(kEmDash)) v.remove_suffix(kEmDash.size()), changed = true;
  }
  // The view points into the local label, so the remaining text is copied before it goes out of
  // scope.
  return std::string(v);
}

ReportFrame perdoor_noi_frame(const ReportFrame& unit_directory, const ReportFrame& income_register,
                              const ReportFrame& expense_register) {
  // Only units found in a register get a row; a unit known to the directory alone does not appear.
  const ReportFrame income = register_sums_per_unit(income_register, kIncomeAmountColumns, "income");
  const ReportFrame expenses = register_sums_per_unit(expense_register, kExpenseAmountColumns, "expenses");

  // Outer join of two id-ascending lists.
  const auto& inc_ids = income.col("unit_id").int_data();
  const auto& inc_val = income.col("income").number_data();
  const auto& exp_ids = expenses.col("unit_id").int_data();
  const auto& exp_val = expenses.col("expenses").number_data();
  std::vector<std::int64_t> ids;
  std::vector<double> inc, exp;
  std::size_t a = 0, b = 0;
  while (a < inc_ids.size() || b < exp_ids.size()) {
    // The end checks come first, so neither list is read past its end. Income ids 1, 3 and expense
    // ids 2, 3 give rows 1, 2, 3, with expenses of 0 for unit 1 and income of 0 for unit 2.
    if (b == exp_ids.size() || (a < inc_ids.size() && inc_ids[a] < exp_ids[b])) {
      ids.push_back(inc_ids[a]);
      inc.push_back(inc_val[a++]);
      exp.push_back(0.0);
    } else if (a == inc_ids.size() || exp_ids[b] < inc_ids[a]) {
      ids.push_back(exp_ids[b]);
      inc.push_back(0.0);
      exp.push_back(exp_val[b++]);
    } else {
      // Both ids are equal here, so one row takes both sums and both positions move on.
      ids.push_back(inc_ids[a]);
      inc.push_back(inc_val[a++]);
      exp.push_back(exp_val[b++]);
    }
  }
  const std::size_t n = ids.size();
  std::vector<double> noi(n);
  // A unit with expenses but no income gets a negative NOI, because the join filled its income
  // with 0.
  for (std::size_t i = 0; i < n; ++i) noi[i] = inc[i] - exp[i];

  // The directory's labels, the first row of each unit.
  struct UnitInfo {
    std::optional<std::int64_t> property_id;
    std::optional<std::string> unit;
    std::optional<std::string> property;
  };
  std::unordered_map<std::int64_t, UnitInfo> directory;
  const Column* dir_unit_id = unit_directory.find("unit_id");
  if (!unit_directory.empty() && dir_unit_id != nullptr) {
    const Column* pid = unit_directory.find("property_id");
    const Column* unit = unit_directory.find("unit");
    // When property_name exists, property is not consulted, not even for rows where the name is
    // missing.
    const Column* prop =
        unit_directory.has("property_name") ? unit_directory.find("property_name") : unit_directory.find("property");
    for (std::size_t i = 0; i < unit_directory.rows(); ++i) {
      const auto id = read_whole_id(*dir_unit_id, i);
      // Later rows of the same unit are ignored, so conflicting labels are settled by the
      // directory's row order.
      if (!id || directory.contains(*id)) continue;
      UnitInfo info;
      if (pid) info.property_id = read_whole_id(*pid, i);
      info.unit = text_or_missing(unit, i);
      info.property = text_or_missing(prop, i);
      directory.emplace(*id, std::move(info));
    }
  }
  // Decides what an unlabelled unit looks like: without any directory entries the label is the
  // unit id, while with some an unknown unit gets an empty label.
  const bool has_labels = !directory.empty();

  std::vector<std::optional<std::int64_t>> property_id(n);
  std::vector<std::optional<std::string>> unit(n), property(n);
  std::vector<std::string> unit_label(n), property_name(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_labels) {
      unit_label[i] = std::to_string(ids[i]);
      continue;
    }
    auto it = directory.find(ids[i]);
    if (it == directory.end()) continue;  // not in the directory: no names, empty label
    property_id[i] = it->second.property_id;
    unit[i] = it->second.unit;
    property[i] = it->second.property;
    unit_label[i] = perdoor_unit_label(property[i].value_or(""), unit[i].value_or(""));
    // property keeps the directory's text as it stands, and property_name holds the trimmed form
    // that name matching relies on.
    property_name[i] = property[i] ? trim_copy(*property[i]) : std::string();
  }

  ReportFrame out;
  out.set("unit_id", Column::ints(ids, std::vector<std::uint8_t>(n, 1)));
  out.set("income", Column::numbers(std::move(inc)));
  out.set("expenses", Column::numbers(std::move(exp)));
  out.set("noi", Column::numbers(std::move(noi)));
  // Built from optionals, so units without a known property keep missing cells here, whereas the
  // label columns hold empty text.
  out.set("property_id", Column::ints(property_id));
  out.set("unit", Column::texts(unit));
  out.set("property", Column::texts(property));
  out.set("unit_label", Column::texts(unit_label));
  out.set("property_name", Column::texts(property_name));
  out.set("property_label", Column::texts(property_name));
  return out;
}

std::optional<ReportFrame> _owner_property_selector_source(const ReportFrame* unit_directory) {
  // An absent or empty directory gives no frame at all, which callers can tell apart from a list
  // of properties.
  if (unit_directory == nullptr || unit_directory->empty()) return std::nullopt;
  const ReportFrame& dir = *unit_directory;
  const Column* pid = dir.find("property_id");
  const Column* name = dir.has("property_name") ? dir.find("property_name") : dir.find("property");
  // The pair of id and trimmed name is the key. An id that appears with two names gives two
  // entries, and rows without a readable id are still reduced to one per name.
  std::set<std::pair<std::optional<std::int64_t>, std::string>> seen;
  std::vector<std::optional<std::int64_t>> ids;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < dir.rows(); ++i) {
    std::optional<std::int64_t> id = pid ? read_whole_id(*pid, i) : std::nullopt;
    std::string text = trimmed_text(name, i);
    // The set gets its own copy of the text, so moving the text into the list below leaves the key
    // intact.
    if (!seen.emplace(id, text).second) continue;
    ids.push_back(id);
    names.push_back(std::move(text));
  }
  ReportFrame out;
  out.set("property_id", Column::ints(ids));
  out.set("property_name", Column::texts(names));
  out.set("property_label", Column::texts(names));
  return out;
}

namespace {

// Every row of the frame, in frame order.
std::vector<std::size_t> all_rows(const ReportFrame& frame) {
  std::vector<std::size_t> out(frame.rows());
  std::iota(out.begin(), out.end(), std::size_t{0});
  return out;
}

// The frame's rows that the selection keeps, in frame order.
std::vector<std::size_t> rows_selected(const ReportFrame& frame, const PropertySelectionState& selection) {
  if (selection.is_all_selected) return all_rows(frame);
  std::vector<std::size_t> out;
  const Column* pid = frame.find("property_id");
  const Column* text_columns[] = {frame.find("property"), frame.find("property_name"), frame.find("property_label")};
  for (std::size_t i = 0; i < frame.rows(); ++i) {
    if (pid) {
      // The id is tried first, and a match skips the name check, so a row cannot be added twice.
      const auto id = read_whole_id(*pid, i);
      if (id && selection.selected_ids.contains(*id)) {
        out.push_back(i);
        continue;
      }
    }
    // With neither ids nor names selected, no row is kept.
    if (selection.selected_names.empty()) continue;
    for (const Column* c : text_columns) {
      if (c == nullptr || c->is_missing(i)) continue;
      // Names are a second chance for rows whose id is missing or not selected. The frame's text
      // is trimmed first; upper and lower case must match.
      if (selection.selected_names.contains(trim_copy(c->text_of(i)))) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

// Of `rows`, those the view keeps, in their order; nullopt when the view
// keeps every row. `noi` holds the NOI of every row of the frame.
std::optional<std::vector<std::size_t>> rows_in_view(const std::vector<double>& noi,
                                                     const std::vector<std::size_t>& rows, std::string_view view) {
  std::vector<double> known;
  known.reserve(rows.size());
  for (std::size_t i : rows)
    if (!std::isnan(noi[i])) known.push_back(noi[i]);
  // False when every known NOI is zero and also when none is known. The quartile views then keep
  // all rows, and quantile_sorted is never given an empty list.
  const bool some_nonzero = std::any_of(known.begin(), known.end(), [](double v) { return v != 0.0; });
  std::vector<std::size_t> out;
  // Missing values drop out here without a check of their own, because NaN < 0.0 is false.
  if (view == "Negative NOI") {
    for (std::size_t i : rows)
      if (noi[i] < 0.0) out.push_back(i);
  } else if ((view == "Top 25% NOI" || view == "Bottom 25% NOI") && some_nonzero) {
    std::sort(known.begin(), known.end());
    const bool top = view == "Top 25% NOI";
    // The bound comes only from the rows passed in and is inclusive, so ties at the bound all
    // stay. If every unit has an NOI of 500, the bound is 500 and both quartile views keep them
    // all.
    const double bound = quantile_sorted(known, top ? 0.75 : 0.25);
    for (std::size_t i : rows)
      if (top ? noi[i] >= bound : noi[i] <= bound) out.push_back(i);
  } else {
    // Also reached for a view name that is not known, which therefore filters nothing.
    return std::nullopt;
  }
  return out;
}

// `order` (rows of the frame) in the table's order for a sort choice. `noi`
// holds the NOI of every row of the frame.
std::vector<std::size_t> owner_noi_order(const ReportFrame& frame, const std::vector<double>& noi,
                                         std::vector<std::size_t> order, std::string_view choice) {
  // Secondary key first: the stable primary sort keeps its order on ties.
  if (const Column* label = frame.find("unit_label")) {
    // Sized for the whole frame because row numbers index it, though only the rows in the order
    // are filled.
    std::vector<std::string> labels(frame.rows());
    std::vector<std::uint8_t> present(frame.rows());
    for (std::size_t i : order) {
      present[i] = !label->is_missing(i);
      if (present[i]) labels[i] = label->text_of(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      // Missing labels go last; two missing ones count as equal and keep their order.
      if (!present[a] || !present[b]) return present[a] && !present[b];
      return labels[a] < labels[b];
    });
  }
  if (choice == "Property") {
    std::vector<std::string> keys(frame.rows());
    // Property names are compared without regard to ASCII case. A missing name becomes empty text
    // and so sorts first, unlike a missing label or NOI.
    if (const Column* name = frame.find("property_name"))
      for (std::size_t i : order) keys[i] = name->is_missing(i) ? std::string() : ascii_lower(name->text_of(i));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  } else {
    // Any choice other than the two named ones sorts from highest to lowest NOI. Units with equal
    // NOI stay in label order from the sort above.
    sort_by_number(order, noi, choice != "NOI (Ascending)");
  }
  return order;
}

// A mask only says which rows stay, so the order of the row list is lost and filtered frames keep
// their frame order.
Mask mask_of(std::size_t n, const std::vector<std::size_t>& rows) {
  Mask keep(n, 0);
  for (std::size_t i : rows) keep[i] = 1;
  return keep;
}

}  // namespace

ReportFrame _apply_owner_noi_sort(const ReportFrame& frame, std::string_view choice) {
  return frame.take(owner_noi_order(frame, numbers_of(frame, "noi"), all_rows(frame), choice));
}

ReportFrame filter_perdoor_by_selection(const ReportFrame& frame, const PropertySelectionState& selection) {
  if (selection.is_all_selected) return frame;
  return frame.filter(mask_of(frame.rows(), rows_selected(frame, selection)));
}

ReportFrame filter_perdoor_by_view(const ReportFrame& frame, std::string_view view) {
  // Without an noi column every value reads as NaN: the negative view keeps no rows, while the
  // quartile views return the frame unchanged.
  const std::optional<std::vector<std::size_t>> kept = rows_in_view(numbers_of(frame, "noi"), all_rows(frame), view);
  if (!kept) return frame;
  return frame.filter(mask_of(frame.rows(), *kept));
}

std::string owner_selection_status(const PropertySelectionState& selection) {
  // Tested first because an empty property list also has a selected count of zero and would
  // otherwise be reported as nothing selected.
  if (selection.total == 0) return "No properties available for selection.";
  if (selection.selected_count == 0) return "No properties selected.";
  if (selection.is_all_selected) return "Showing all properties.";
  return "Showing " + std::to_string(selection.selected_count) + " of " + std::to_string(selection.total) +
         " properties.";
}

std::vector<std::string> thinned_tick_labels(const std::vector<std::string>& labels, std::size_t max_shown) {
  std::vector<std::string> out = labels;
  // Leaves before the division below when the limit is zero, and when all labels fit.
  if (max_shown == 0 || labels.size() <= max_shown) return out;
  // Every k-th label stays and the others become empty rather than being removed, so positions
  // still match the bars. With 120 labels and a limit of 40, k is 3 and labels 0, 3, 6 and so on
  // remain.
  const std::size_t k = labels.size() / max_shown;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i % k != 0) out[i].clear();
  return out;
}

std::string perdoor_hover_text(const std::string& label, double noi) {
  std::string amount = _fmt_currency(noi);
  // Without a label the amount stands alone, with no empty line above it.
  if (label.empty()) return amount;
  return label + "\n" + amount;
}

std::string perdoor_chart_title(int year) { return "NOI per Door - " + year_text(year); }
std::string perdoor_csv_name(int year) { return "perdoor_noi_" + year_text(year) + ".csv"; }
std::string perdoor_png_name(int year) { return "perdoor_noi_" + year_text(year) + ".png"; }

ViewHeadline perdoor_noi_headline(const std::vector<double>& noi, int year) {
  double sum = 0;
  std::size_t n = 0;
  for (double v : noi)
    if (!std::isnan(v)) sum += v, ++n;
  return {"Average NOI per door, " + std::to_string(year), n > 0 ? _fmt_currency(sum / static_cast<double>(n))
                                                                 : std::string(kNoFigureYet)};
}

PerDoorNoiView perdoor_noi_view(const ReportFrame& perdoor, int year, const PropertySelectionState& selection,
                                std::string_view view, std::string_view sort, bool table_mode) {
  // The rows shown, as row numbers of the frame: no copy of the frame is
  // made for a filter or a sort.
  const std::vector<double> noi = numbers_of(perdoor, "noi");
  // The view works on the rows left by the selection, so "Top 25% NOI" means the top quarter of
  // the selected properties. When it returns nullopt, these rows stay as they are.
  std::vector<std::size_t> rows = rows_selected(perdoor, selection);
  if (std::optional<std::vector<std::size_t>> kept = rows_in_view(noi, rows, view)) rows = std::move(*kept);
  PerDoorNoiView out;

  // Outside table mode, or with an unknown sort name, the table falls back to the default order.
  const std::string_view table_sort = table_mode && is_option(sort, OWNER_SORT_OPTIONS) ? sort : kOwnerDefaultSort;
  const std::vector<std::size_t> table = owner_noi_order(perdoor, noi, rows, table_sort);
  out.table.reserve(table.size());
  const Column* label = perdoor.find("unit_label");
  // The order has to follow kPerDoorNoiColumns, where position 0 is the unit label; that is why
  // entry k fills column k + 1 below.
  const Column* money[] = {perdoor.find("income"), perdoor.find("expenses"), perdoor.find("noi")};
  TableValues values(kPerDoorNoiColumns);
  for (std::size_t i : table) {
    TableRow row;
    row.emplace("unit_label", label ? label->text_of(i) : std::string());
    for (std::size_t k = 0; k < 3; ++k)
      row.emplace(kPerDoorNoiColumns[k + 1], money[k] ? _fmt_currency(money[k]->number(i)) : std::string());
    const auto amount = [&](std::size_t k) { return money[k] ? number_value(money[k]->number(i)) : Cell(); };
    // Carries the same row as typed cells beside the formatted text, so amounts stay numbers. An
    // absent column gives an empty cell.
    values.add_row({text_value(row.at("unit_label")), amount(0), amount(1), amount(2)});
    out.table.push_back(std::move(row));
  }
  out.values = values.finish();

  PerDoorNoiChart& chart = out.chart;
  std::vector<double> shown_noi;
  shown_noi.reserve(rows.size());
  // The headline averages the rows that passed both filters, not the whole frame.
  for (std::size_t i : rows) shown_noi.push_back(noi[i]);
  out.headline = perdoor_noi_headline(shown_noi, year);
  // With nothing to draw, the view still has its headline and an explanatory chart title; the
  // table and the chart's lists stay empty.
  if (rows.empty()) {
    chart.title = perdoor_chart_title(year) + " (no matching units)";
    return out;
  }
  chart.title = perdoor_chart_title(year);
  chart.x_label = "Door (Property \xE2\x80\x94 Unit)";
  chart.y_label = "NOI ($)";
  // The table and the headline are finished with the row list, so it can be handed over instead of
  // copied.
  std::vector<std::size_t> order = std::move(rows);
  // Bars run from highest to lowest NOI whatever the table's sort. Ties keep frame order here,
  // whereas the table orders them by label.
  sort_by_number(order, noi, true);
  chart.noi.reserve(order.size());
  chart.labels.reserve(order.size());
  for (std::size_t i : order) {
    chart.noi.push_back(noi[i]);
    chart.labels.push_back(label ? label->text_of(i) : std::string());
  }
  // Only the tick texts are thinned; chart.labels keeps a full label for each bar.
  chart.tick_labels = thinned_tick_labels(chart.labels);
  return out;
}

}  // namespace corvane
