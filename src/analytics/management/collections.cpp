/*
 * Narrows an unpaid charges report to its largest balances and turns the rest into table rows,
 * typed columns, a bar chart and a total. prepare_collections_frame has to run first, because
 * segmenting and charting read cells with plain_number, which does not accept money text.
 * collections_view then chains the steps: segment, table, chart, total. It picks the amount column
 * on the whole prepared frame, so that the segment, the bars and the total all read the same one.
 * Input frames are never modified; each step works on a copy or on row indices.
 */
#include "analytics/management/collections.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

#include "analytics/table_values.hpp"
#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

// Absorbs rounding in the running share, so a sum that lands a hair above 0.5 still counts as one
// half.
constexpr double kShareSlack = 1e-9;

// The returned view points into holder, so the caller must keep holder alive and unchanged while
// using it. A missing cell gives no label at all, which differs from an empty one.
std::optional<std::string_view> cell_label(const Column& col, std::size_t i, std::string& holder) {
  if (col.is_missing(i)) return std::nullopt;
  holder = col.text_of(i);
  return std::string_view(holder);
}

std::string address_of(const Column& col, std::size_t i) {
  std::string holder;
  return _property_address_only(cell_label(col, i, holder));
}

// Each row's amount as a number (NaN when it has none).
std::vector<double> column_amounts(const ReportFrame& frame, const std::string& column) {
  const Column& col = frame.col(column);
  std::vector<double> out(frame.rows());
  for (std::size_t i = 0; i < frame.rows(); ++i) out[i] = plain_number(col.cell(i));
  return out;
}

// Plain ASCII comparisons accept any byte, whereas the <cctype> functions are undefined for
// negative char values such as UTF-8 bytes can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Text in the order a reader expects: a run of digits by its value ("290
// Cedar Blvd" before "1194 Main Rd"), letters regardless of case, other
// bytes as they are. Negative, zero or positive.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t end_a = i;
      std::size_t end_b = j;
      while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
      while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
      // Digit runs are compared as text, so no run is too long to handle. Leading zeros go first,
      // except for a last remaining digit, which makes 007 equal to 7. After that the longer run
      // is the larger number: 290 has three digits against four in 1194 and sorts before it. Runs
      // of equal length compare digit by digit.
      std::string_view da = a.substr(i, end_a - i);
      std::string_view db = b.substr(j, end_b - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (const int r = da.compare(db); r != 0) return r;
      i = end_a;
      j = end_b;
      continue;
    }
    const char ca = lower_ascii(a[i]);
    const char cb = lower_ascii(b[j]);
    // The unsigned casts put non-ASCII bytes after ASCII ones whether or not char is signed on the
    // platform.
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ran out while all before it was equal, so the shorter one comes first: "12 Elm"
  // before "12 Elm St".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Row order by the addresses a property column shows, then by the
// tie-breaking keys; rows without an address last.
std::vector<std::size_t> order_by_shown_address(const ReportFrame& frame, const std::vector<SortKey>& ties) {
  std::vector<std::size_t> order;
  if (ties.empty()) {
    order.resize(frame.rows());
    std::iota(order.begin(), order.end(), std::size_t{0});
  } else {
    // The tie-breaking order is made first; the stable sort by address below then preserves it
    // among rows that show the same address.
    order = frame.sort_order(ties);
  }
  const Column& property = frame.col("property");
  // Addresses are worked out once per row here, because the comparison below runs many times for
  // each row.
  std::vector<std::string> shown(frame.rows());
  for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = address_of(property, i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool none_a = trim_view(shown[a]).empty();
    const bool none_b = trim_view(shown[b]).empty();
    // Two rows without an address compare as equal in both directions, as a sort comparison must,
    // and so keep their tie order at the end.
    if (none_a || none_b) return !none_a && none_b;
    return natural_compare(shown[a], shown[b]) < 0;
  });
  return order;
}

// Matches by prefix, so the wording after the number is free. No value means that the choice does
// not narrow anything.
std::optional<double> segment_share(std::string_view choice) {
  const std::string c = ascii_lower(trim_view(choice));
  if (c.starts_with("top 50")) return 0.5;
  if (c.starts_with("top 25")) return 0.25;
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& collections_segment_choices() {
  static const std::vector<std::string> v = {kCollSegmentAll, kCollSegmentTop50, kCollSegmentTop25};
  return v;
}

const std::vector<std::string>& collections_sort_choices() {
  static const std::vector<std::string> v = {kCollSortProperty, kCollSortName, kCollSortAmount, kCollSortTotal};
  return v;
}

const std::vector<std::string>& collections_columns() {
  static const std::vector<std::string> v = {"property",     "unit",   "name", "tenant_status", "account_name",
                                             "amount_receivable", "total"};
  return v;
}

std::chrono::year_month_day _default_collections_as_of(std::chrono::year_month_day today) {
  using namespace std::chrono;
  // Stepping back one day from the first of the month handles month lengths and the turn of the
  // year: 2025-03-15 gives 2025-02-28, and any day in January gives December 31.
  return year_month_day{sys_days{today.year() / today.month() / day{1}} - days{1}};
}

std::string collections_segment_label(std::string_view choice) {
  std::string label = trim_copy(choice);
  return label.empty() ? std::string(kCollSegmentAll) : label;
}

ReportFrame prepare_collections_frame(const ReportFrame& report) {
  ReportFrame out = report;
  for (const char* name : {"amount_receivable", "total"}) {
    const Column* col = out.find(name);
    if (!col) continue;
    std::vector<double> values(col->size());
    for (std::size_t i = 0; i < col->size(); ++i) values[i] = _parse_amount(col->cell(i));
    // All values have been read by now. col points at the column being replaced and must not be
    // used after this call.
    out.set(name, Column::numbers(std::move(values)));
  }
  return out;
}

// The column's presence decides, not its content: an amount_receivable column full of NaN is still
// chosen over total.
std::optional<std::string> _get_collections_amount_column(const ReportFrame& frame) {
  if (frame.has("amount_receivable")) return std::string("amount_receivable");
  if (frame.has("total")) return std::string("total");
  return largest_numeric_column(frame, {"property", "unit", "name", "tenant_status", "account_name"});
}

ReportFrame _apply_collections_segment(const ReportFrame& frame, std::string_view choice) {
  if (frame.empty()) return frame;
  const auto share = segment_share(choice);
  if (!share) return frame;
  const auto amount_col = _get_collections_amount_column(frame);
  if (!amount_col) return frame;
  std::vector<double> amounts = column_amounts(frame, *amount_col);
  // A NaN would spoil its group's whole total and break the ordering that the sorts below need, so
  // a row without an amount weighs nothing but can still be kept with its group.
  for (double& a : amounts)
    if (std::isnan(a)) a = 0.0;

  const auto group_col = first_present_column(frame, {"property", "account_name", "name"});
  if (group_col) {
    // Groups in order of first appearance; missing keys form one group.
    const Column& keys = frame.col(*group_col);
    // The flag in the key keeps missing cells apart from cells that hold empty text.
    std::map<std::pair<bool, std::string>, std::size_t> index;
    std::vector<double> totals;
    std::vector<std::size_t> group_of(frame.rows());
    for (std::size_t i = 0; i < frame.rows(); ++i) {
      const bool missing = keys.is_missing(i);
      // A new key takes the next free group number, the current size of totals; a known key keeps
      // its number and added is false.
      auto [it, added] = index.try_emplace({missing, missing ? std::string() : keys.text_of(i)}, totals.size());
      if (added) totals.push_back(0.0);
      group_of[i] = it->second;
      totals[it->second] += amounts[i];
    }
    std::vector<std::size_t> ranked(totals.size());
    std::iota(ranked.begin(), ranked.end(), std::size_t{0});
    std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
    // The share counts groups, not money, and rounds up: of five groups, the top 50% keeps 3 (from
    // 2.5) and the top 25% keeps 2 (from 1.25).
    const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(totals.size()) * *share));
    std::vector<std::uint8_t> chosen(totals.size(), 0);
    for (std::size_t k = 0; k < std::max<std::size_t>(1, wanted) && k < ranked.size(); ++k) chosen[ranked[k]] = 1;
    Mask mask(frame.rows(), 0);
    // Filtering by mask keeps the report's row order; the ranking only decides which groups stay.
    for (std::size_t i = 0; i < frame.rows(); ++i) mask[i] = chosen[group_of[i]];
    return frame.filter(mask);
  }

  // Without a group column the share is one of money instead: rows are taken from the largest down
  // until the share is crossed.
  std::vector<std::size_t> order(frame.rows());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return amounts[a] > amounts[b]; });
  const double total = std::accumulate(amounts.begin(), amounts.end(), 0.0);
  // Credits can cancel the charges; dividing by a zero or negative total would give meaningless
  // shares, so all rows stay. Written as a negation, the test also catches NaN.
  if (!(total > 0)) return frame;
  std::vector<std::size_t> kept;
  double running = 0;
  double previous = 0;
  for (std::size_t i : order) {
    running += amounts[i];
    const double cumulative = running / total;
    // The second test admits the row that crosses the share. With 40, 30, 20 and 10 at one half,
    // the shares run 0.4, 0.7, 0.9, 1.0: the 40 fits, the 30 starts from 0.4 and is kept, and the
    // 20 starts from 0.7 and is not.
    if (cumulative <= *share + kShareSlack || previous < *share + kShareSlack) kept.push_back(i);
    previous = cumulative;
  }
  if (kept.empty()) kept.push_back(order.front());
  return frame.take(kept);
}

std::vector<TableRow> collections_table_rows(const ReportFrame& frame, std::string_view sort_choice,
                                             ReportFrame* values) {
  std::vector<SortKey> keys;
  const std::string choice = trim_copy(sort_choice);
  // Sort choices must match exactly, letter case included. "Property" on a frame without that
  // column leaves keys empty and so keeps the frame's order.
  const bool by_property = choice == kCollSortProperty && frame.has("property");
  if (by_property) {
    // The property column shows addresses: the rows follow them, not the
    // raw labels (which start with property names the table does not show).
    for (const char* c : {"unit", "name"})
      if (frame.has(c)) keys.push_back({c, true});
  } else if (choice == kCollSortName) {
    if (frame.has("name")) keys.push_back({"name", true});
  } else if (choice == kCollSortTotal) {
    if (frame.has("total")) keys.push_back({"total", false});
  } else if (choice == kCollSortAmount) {
    if (frame.has("amount_receivable")) keys.push_back({"amount_receivable", false});
  }
  std::vector<std::size_t> order;
  if (by_property) {
    order = order_by_shown_address(frame, keys);
  } else if (keys.empty()) {
    order.resize(frame.rows());
    std::iota(order.begin(), order.end(), std::size_t{0});
  } else {
    order = frame.sort_order(keys);
  }

  std::vector<TableRow> rows;
  rows.reserve(order.size());
  const std::vector<std::string>& columns = collections_columns();
  // Builders are needed only when the caller wants the values; otherwise cells stays empty and
  // must not be indexed.
  std::vector<ColumnBuilder> cells(values ? columns.size() : 0);
  for (std::size_t i : order) {
    TableRow row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& name = columns[c];
      const Column* col = frame.find(name);
      Cell value;
      if (!col) {
        // The text row leaves an absent column out, but the values frame still gets it, filled
        // with missing entries, so that its columns stay equally long.
        if (values) cells[c].push_missing();
        continue;
      }
      if (name == "property") {
        row[name] = address_of(*col, i);
        // The value is the address as shown, not the raw label, so both outputs agree.
        value = text_value(row[name]);
      } else if (name == "amount_receivable" || name == "total") {
        row[name] = _fmt_currency(col->cell(i));
        value = number_value(to_number(col->cell(i)));
      } else {
        row[name] = col->text_of(i);
        value = text_value(row[name]);
      }
      if (values) cells[c].push(value);
    }
    rows.push_back(std::move(row));
  }
  if (values) {
    *values = ReportFrame();
    for (std::size_t c = 0; c < columns.size(); ++c) values->set(columns[c], cells[c].finish());
  }
  return rows;
}

std::optional<AmountBarChart> collections_chart(const ReportFrame& frame, std::string_view segment_label,
                                                const std::optional<std::string>& amount_column) {
  if (frame.empty()) return std::nullopt;
  // A column handed in by the caller may not exist in this frame, hence the check on the next
  // line.
  const auto amount_col = amount_column ? amount_column : _get_collections_amount_column(frame);
  if (!amount_col || !frame.has(*amount_col)) return std::nullopt;
  const std::vector<double> all_amounts = column_amounts(frame, *amount_col);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < frame.rows(); ++i)
    if (!std::isnan(all_amounts[i])) rows.push_back(i);
  if (rows.empty()) return std::nullopt;
  // Rows without an amount go before the label column is chosen, so a column whose only text sits
  // on such rows is not picked.
  const ReportFrame charted = frame.take(rows);
  std::vector<double> amounts;
  for (std::size_t i : rows) amounts.push_back(all_amounts[i]);

  std::optional<std::string> label_col;
  for (const char* c : {"property", "account_name", "name"})
    if (const Column* col = charted.find(c); col && column_has_text(*col)) {
      label_col = c;
      break;
    }

  std::vector<std::string> labels(charted.rows());
  std::string word = "Record";
  if (!label_col) {
    // Numbers count the charted rows, so they can differ from positions in the full report.
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = "Item " + std::to_string(i + 1);
  } else {
    const Column& col = charted.col(*label_col);
    if (*label_col == "property") {
      word = "Property";
      bool any = false;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        labels[i] = address_of(col, i);
        any = any || !trim_view(labels[i]).empty();
      }
      // When not one label yields an address, the raw property text is used instead. If only some
      // do, the others keep their empty label and are summed together.
      if (!any)
        for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = col.text_of(i);
    } else {
      word = *label_col == "account_name" ? "Account" : "Tenant";
      for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = col.text_of(i);
    }
  }

  AmountBarChart chart;
  chart.title = "Unpaid Charges by " + word + " - " + std::string(segment_label);
  chart.x_label = word;
  // Rows with the same label merge into one bar. Addresses are wrapped only afterwards, so line
  // breaks play no part in the grouping.
  for (const auto& [label, sum] : ranked_label_sums(labels, amounts)) {
    std::string tick = word == "Property" ? _address_two_line_wrap(label) : label;
    chart.hover_labels.push_back(tick);
    chart.tick_labels.push_back(std::move(tick));
    chart.values.push_back(sum);
  }
  return chart;
}

std::string collections_blank_title(int year) { return "Unpaid Charges - " + std::to_string(year); }

CollectionsView collections_view(const ReportFrame& prepared, std::string_view segment_choice,
                                 std::string_view sort_choice) {
  CollectionsView v;
  const ReportFrame segmented = _apply_collections_segment(prepared, segment_choice);
  v.has_rows = !segmented.empty();
  // An empty segment returns the defaults: no table rows, no chart and a NaN total.
  if (!v.has_rows) return v;
  v.table = collections_table_rows(segmented, sort_choice, &v.values);
  // Chosen on the whole report because the fallback picks the column with the largest sum, and
  // that could be a different column once rows have been removed.
  const std::optional<std::string> amount = _get_collections_amount_column(prepared);
  v.chart = collections_chart(segmented, collections_segment_label(segment_choice), amount);
  if (const Column* column = amount ? segmented.find(*amount) : nullptr) {
    double sum = 0;
    bool any = false;
    for (std::size_t i = 0; i < segmented.rows(); ++i) {
      const double a = _parse_amount(column->cell(i));
      if (std::isnan(a)) continue;
      sum += a;
      any = true;
    }
    // Without a single readable amount the total stays NaN, which the headline shows as no figure
    // instead of zero.
    if (any) v.total = sum;
  }
  return v;
}

ViewHeadline collections_headline(const CollectionsView& view, std::string_view segment_choice,
                                  std::string_view as_of) {
  // An infinite total is treated like NaN and shows the placeholder.
  ViewHeadline h{"Unpaid charges as of " + std::string(as_of),
                 std::isfinite(view.total) ? _fmt_currency(view.total) : std::string(kNoFigureYet)};
  const std::string segment = collections_segment_label(segment_choice);
  // A blank choice has already become "All" here, so it adds no suffix.
  if (segment != kCollSegmentAll) h.label += " (" + segment + ")";
  return h;
}

}  // namespace corvane
