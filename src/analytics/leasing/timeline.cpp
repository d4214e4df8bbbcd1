/*
 * Reads application rows once into records holding two durations, then builds both pages' tables,
 * charts, headlines and a status line from those records. A NaN duration means "not known", and
 * the sorts, averages and charts each test for it before using the number. The move-in and
 * decision pages share their ordering helpers, which are told through member pointers which
 * duration and which time to use. timeline_view ties it together: it takes the derived records,
 * runs every builder on the same set and hands that set on with the results.
 */
#include "analytics/leasing/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "analytics/leasing/leasing_text.hpp"
#include "analytics/table_values.hpp"
#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Reads the first of the named columns that gives a value, row by row.
class Picker {
 public:
  // Looks the names up once, in priority order, and skips columns the frame lacks. The pointers
  // refer into the frame, so the frame must outlive the picker.
  Picker(const ReportFrame& frame, std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (const Column* c = frame.find(n)) cols_.push_back(c);
  }
  // First non-empty text, trimmed.
  std::string text(std::size_t row) const {
    for (const Column* c : cols_) {
      if (c->is_missing(row)) continue;
      // Trimming comes before the empty test, so a cell of blanks falls through to the next
      // column.
      std::string t = trim_copy(c->text_of(row));
      if (!t.empty()) return t;
    }
    return {};
  }
  // First readable timestamp.
  std::optional<Timestamp> timestamp(std::size_t row) const {
    // A cell that cannot be read as a time does not end the search; the next column gets its turn.
    for (const Column* c : cols_)
      if (auto t = coerce_timestamp(c->cell(row))) return t;
    return std::nullopt;
  }

 private:
  std::vector<const Column*> cols_;
};

double days_between(const std::optional<Timestamp>& from, const std::optional<Timestamp>& to) {
  if (!from || !to) return kNaN;
  // The time of day counts: 36 hours are 129600 seconds, or 1.5 days.
  const double d = static_cast<double>(to->seconds - from->seconds) / kSecondsPerDay;
  // An end before its start counts as unknown and not as a negative duration; 0 is kept.
  return std::isfinite(d) && d >= 0 ? d : kNaN;
}

std::string date_text(const std::optional<Timestamp>& t) { return t ? t->to_date_string() : std::string(); }

// Points and trend both go through this conversion, so they share one x axis.
double chart_x(const Timestamp& t) { return static_cast<double>(t.seconds) / kSecondsPerDay; }

std::string days_text(double v) { return fixed_text(v, 1); }

// Order of the table rows: by duration, or by a time, latest first.
std::vector<std::size_t> table_order(const LeasingRecords& records, std::string_view sort, std::string_view desc,
                                     std::string_view asc, double LeasingRecord::*days,
                                     std::optional<Timestamp> LeasingRecord::*when) {
  // Sorts indexes and leaves the records in report order, since other builders read the same
  // records.
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (sort == desc || sort == asc) {
    const bool largest_first = sort == desc;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const double x = records[a].*days, y = records[b].*days;
      // Comparing NaN with < or > would give std::stable_sort an inconsistent order. Known
      // durations come first in both directions, and two unknown ones count as equal, keeping
      // report order.
      if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
      return largest_first ? x > y : x < y;
    });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const auto& x = records[a].*when;
      const auto& y = records[b].*when;
      // The same rule for absent times: they go last, although the latest time comes first.
      if (!x || !y) return x.has_value() && !y.has_value();
      return *x > *y;
    });
  }
  return order;
}

// The records that have the duration, in order of the time (earliest first).
std::vector<const LeasingRecord*> chart_records(const LeasingRecords& records, double LeasingRecord::*days,
                                                std::optional<Timestamp> LeasingRecord::*when) {
  // Holds pointers into the caller's records, valid only while that vector is not changed.
  std::vector<const LeasingRecord*> out;
  for (const auto& r : records)
    if (!std::isnan(r.*days)) out.push_back(&r);
  std::stable_sort(out.begin(), out.end(), [&](const LeasingRecord* a, const LeasingRecord* b) {
    const auto& x = a->*when;
    const auto& y = b->*when;
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x < *y;
  });
  return out;
}

}  // namespace

LeasingRecords _derive_records(const ReportFrame& applications) {
  LeasingRecords out;
  const Picker property(applications, {"property_name", "unit_address", "unit_title"});
  const Picker unit(applications, {"unit_name", "unit_title", "unit_id"});
  const Picker received(applications, {"received", "created_at"});
  // Approval and decision read the same three columns in a different order. With approved_at on
  // March 3 and decision_made_at on March 5, approved_ts is the 3rd and decision_ts the 5th.
  // Approval alone falls back to the receipt date, in which case the move-in duration runs from
  // receipt.
  const Picker approved(applications, {"approved_at", "decision_made_at", "screened_on", "received"});
  const Picker move_in(applications, {"move_in_date", "lease_start_date", "desired_move_in"});
  const Picker decision(applications, {"decision_made_at", "approved_at", "screened_on"});
  const Picker status(applications, {"status", "application_status"});
  for (std::size_t row = 0; row < applications.rows(); ++row) {
    LeasingRecord r;
    r.received_ts = received.timestamp(row);
    r.approved_ts = approved.timestamp(row);
    r.move_in_ts = move_in.timestamp(row);
    r.decision_ts = decision.timestamp(row);
    r.days_to_move_in = days_between(r.approved_ts, r.move_in_ts);
    r.days_to_convert = days_between(r.received_ts, r.decision_ts);
    // One known duration is enough to keep a row; the other stays NaN and is left out where it is
    // needed. Because rows are dropped here, a record's index is not its report row.
    if (std::isnan(r.days_to_move_in) && std::isnan(r.days_to_convert)) continue;
    r.property = property.text(row);
    if (r.property.empty()) r.property = "Unknown";
    r.unit = unit.text(row);
    r.status = status.text(row);
    // The texts are formatted once here and reused by the tables and tooltips.
    r.received = date_text(r.received_ts);
    r.approved = date_text(r.approved_ts);
    r.move_in = date_text(r.move_in_ts);
    r.decision = date_text(r.decision_ts);
    out.push_back(std::move(r));
  }
  return out;
}

const std::vector<std::string>& move_table_columns() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // cells given to add_row in _move_table_rows follow this order.
  static const std::vector<std::string> cols{"property", "unit", "approved", "move_in", "days_to_move_in"};
  return cols;
}

const std::vector<std::string>& conversion_table_columns() {
  // The order here must match the cells that _conversion_table_rows adds, status last.
  static const std::vector<std::string> cols{"property", "unit", "received", "decision", "days_to_convert", "status"};
  return cols;
}

std::vector<TableRow> _move_table_rows(const LeasingRecords& records, std::string_view sort, ReportFrame* values) {
  std::vector<TableRow> rows;
  TableValues cells(move_table_columns());
  for (std::size_t i : table_order(records, sort, kSortMoveInDesc, kSortMoveInAsc, &LeasingRecord::days_to_move_in,
                                   &LeasingRecord::move_in_ts)) {
    const LeasingRecord& r = records[i];
    rows.push_back({{"property", r.property},
                    {"unit", r.unit},
                    {"approved", r.approved},
                    {"move_in", r.move_in},
                    {"days_to_move_in", days_text(r.days_to_move_in)}});
    // Values are added in the same pass as the texts, so row k of the one is row k of the other.
    // The text has one decimal while the value keeps the full duration.
    if (values)
      cells.add_row({text_value(r.property), text_value(r.unit), date_value(r.approved_ts), date_value(r.move_in_ts),
                     number_value(r.days_to_move_in)});
  }
  if (values) *values = cells.finish();
  return rows;
}

std::vector<TableRow> _conversion_table_rows(const LeasingRecords& records, std::string_view sort,
                                             ReportFrame* values) {
  std::vector<TableRow> rows;
  TableValues cells(conversion_table_columns());
  for (std::size_t i : table_order(records, sort, kSortConvertDesc, kSortConvertAsc, &LeasingRecord::days_to_convert,
                                   &LeasingRecord::decision_ts)) {
    const LeasingRecord& r = records[i];
    rows.push_back({{"property", r.property},
                    {"unit", r.unit},
                    {"received", r.received},
                    {"decision", r.decision},
                    {"days_to_convert", days_text(r.days_to_convert)},
                    {"status", r.status}});
    if (values)
      cells.add_row({text_value(r.property), text_value(r.unit), date_value(r.received_ts), date_value(r.decision_ts),
                     number_value(r.days_to_convert), text_value(r.status)});
  }
  // The output frame is replaced even when there are no records, so nothing from an earlier run
  // stays in it.
  if (values) *values = cells.finish();
  return rows;
}

std::vector<TrendPoint> conversion_trend(const LeasingRecords& records) {
  // Mean duration per decision day, days ascending.
  std::map<std::int64_t, std::pair<double, int>> per_day;  // day number -> (sum, count)
  for (const auto& r : records) {
    // An application without a decision time or a usable duration has no place in the trend.
    if (!r.decision_ts || std::isnan(r.days_to_convert)) continue;
    const std::int64_t s = r.decision_ts->seconds;
    // Rounds down for times before 1970 too: second -1 gives (-1 - 86399) / 86400 = -1, the day
    // before day 0, where plain division would give day 0.
    const std::int64_t day = (s >= 0 ? s : s - 86399) / 86400;
    // A day seen for the first time starts at sum 0 and count 0.
    auto& [sum, n] = per_day[day];
    sum += r.days_to_convert;
    ++n;
  }
  std::vector<std::pair<std::int64_t, double>> daily;
  // The map yields its days in ascending order, which the window below relies on. Each entry has a
  // count of at least 1, so the division is sound.
  for (const auto& [day, acc] : per_day) daily.emplace_back(day, acc.first / acc.second);

  // The mean of the daily means over (day - 30, day]. Each window is summed
  // afresh (it holds at most 30 days): a running sum that adds and takes away
  // drifts, and after a stretch of 0-day decisions reads a little below 0.
  std::vector<TrendPoint> out;
  // Index of the oldest day still in the window. It only moves forward, since days ascend: at day
  // 100, day 70 is dropped and day 71 stays. It cannot pass i, because a day is never 30 days
  // before itself.
  std::size_t first = 0;
  for (std::size_t i = 0; i < daily.size(); ++i) {
    while (daily[first].first <= daily[i].first - 30) ++first;
    double window_sum = 0;
    for (std::size_t k = first; k <= i; ++k) window_sum += daily[k].second;
    // Divides by the number of days that have decisions, not by 30: daily means of 4 on day 10 and
    // 8 on day 12 give 6 for day 12. Every such day weighs the same, however many decisions it
    // had. The point is placed at the start of its day.
    out.push_back({Timestamp{daily[i].first * 86400}, window_sum / static_cast<double>(i - first + 1)});
  }
  return out;
}

LeasingScatter move_chart(const LeasingRecords& records) {
  LeasingScatter c;
  c.x_label = "Approval Date";
  c.y_label = "Days to Move-In";
  c.color = "#55A868";
  std::vector<std::optional<Timestamp>> when;
  for (const LeasingRecord* r : chart_records(records, &LeasingRecord::days_to_move_in, &LeasingRecord::approved_ts)) {
    // Without an approval time there is no move-in duration, so approved_ts is set.
    c.x.push_back(chart_x(*r->approved_ts));
    c.y.push_back(r->days_to_move_in);
    c.tooltips.push_back("Property: " + r->property + "\nUnit: " + r->unit + "\nApproved: " + r->approved +
                         "\nMove-in: " + r->move_in + "\nDays: " + days_text(r->days_to_move_in));
    // Collects the times of the plotted points only, so the title's span leaves out records
    // without a move-in duration.
    when.push_back(r->approved_ts);
  }
  c.title = "Days from Approval to Move-In - " + _format_date_range(when);
  return c;
}

LeasingScatter conversion_chart(const LeasingRecords& records) {
  LeasingScatter c;
  c.x_label = "Decision Date";
  c.y_label = "Days to Convert";
  c.color = "#4C72B0";
  c.legend = "Decisions";
  std::vector<std::optional<Timestamp>> when;
  for (const LeasingRecord* r : chart_records(records, &LeasingRecord::days_to_convert, &LeasingRecord::decision_ts)) {
    // Dereferencing is allowed because a known conversion duration requires a decision time.
    c.x.push_back(chart_x(*r->decision_ts));
    c.y.push_back(r->days_to_convert);
    c.tooltips.push_back("Property: " + r->property + "\nUnit: " + r->unit + "\nReceived: " + r->received +
                         "\nDecision: " + r->decision + "\nDays: " + days_text(r->days_to_convert) +
                         "\nStatus: " + r->status);
    when.push_back(r->decision_ts);
  }
  c.title = "Days from Application to Decision - " + _format_date_range(when);
  // The trend is computed from the records and not from the points above. Its x values fall on
  // whole days while the points keep their time of day, so a decision at noon sits half a day to
  // the right of its trend point.
  for (const TrendPoint& p : conversion_trend(records)) {
    if (std::isnan(p.value)) continue;
    c.trend_x.push_back(chart_x(p.day));
    c.trend_y.push_back(p.value);
    c.trend_labels.push_back(format_timestamp(p.day, "%b %d, %Y") + "\n30-day avg: " + days_text(p.value) + " days");
  }
  return c;
}

std::string move_blank_title(int year) { return "Days from Approval to Move-In - " + std::to_string(year); }
std::string conversion_blank_title(int year) {
  return "Days from Application to Decision - " + std::to_string(year);
}

std::string timeline_export_name(std::string_view key, int year, const std::string& extension) {
  return std::string(key) + "_" + std::to_string(year) + extension;
}

std::string timeline_status(const LeasingRecords& records) {
  // The count covers all records but the average only those with a move-in duration: durations 4,
  // 6 and NaN read "Applications: 3, average 5.0 days".
  std::string s = "Leasing timeline ready. Applications: " + std::to_string(records.size());
  double sum = 0;
  int n = 0;
  for (const auto& r : records)
    if (!std::isnan(r.days_to_move_in)) sum += r.days_to_move_in, ++n;
  // Without a known duration the average is left out, which also avoids dividing by zero.
  if (n > 0) s += ", average " + days_text(sum / n) + " days";
  return s;
}

std::string _scatter_hover_text(double, double y, const std::optional<std::string>& label) {
  // The label already holds the full tooltip built with the chart, so the number is used only when
  // the label is absent or empty.
  if (label && !label->empty()) return *label;
  return days_text(y) + " days";
}

std::string _trend_hover_text(double, double y, const std::optional<std::string>& label) {
  if (label && !label->empty()) return *label;
  return "30-day avg: " + days_text(y) + " days";
}

// The year only goes into the title; the records are not filtered by it, so the caller must pass
// that year's records. Each record weighs the same here, unlike in the trend, where each day does.
ViewHeadline timeline_headline(const LeasingRecords& records, bool move_in, int year) {
  double sum = 0;
  int n = 0;
  for (const auto& r : records) {
    const double d = move_in ? r.days_to_move_in : r.days_to_convert;
    if (!std::isnan(d)) sum += d, ++n;
  }
  return {std::string(move_in ? "Average days from approval to move-in, " : "Average days from application to decision, ") +
              std::to_string(year),
          n > 0 ? days_text(sum / n) + " days" : std::string(kNoFigureYet)};
}

TimelineView timeline_view(LeasingRecords records, std::string_view move_sort, std::string_view conversion_sort,
                           int year) {
  TimelineView v;
  // Moves the records into shared, read-only storage, so the view can hand them on without a copy.
  auto held = std::make_shared<const LeasingRecords>(std::move(records));
  v.move_table = _move_table_rows(*held, move_sort, &v.move_values);
  v.conversion_table = _conversion_table_rows(*held, conversion_sort, &v.conversion_values);
  v.move = move_chart(*held);
  v.conversion = conversion_chart(*held);
  v.status = timeline_status(*held);
  v.move_headline = timeline_headline(*held, true, year);
  v.conversion_headline = timeline_headline(*held, false, year);
  // Must stay after the last use of *held, because the move leaves held empty.
  v.records = std::move(held);
  return v;
}

}  // namespace corvane
