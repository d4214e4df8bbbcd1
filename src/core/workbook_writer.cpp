/*
 * Writes typed tables to a spreadsheet file through libxlsxwriter. Both public functions go
 * through write_tables, which checks the tables, settles the sheet names and then fills one sheet
 * per table. That work runs as a callback inside write_workbook, which builds the file under a
 * temporary name in the target folder and renames it at the end. The checks come before the first
 * sheet because the later code indexes columns without testing again. Cell formats belong to the
 * workbook and are shared by its sheets. A std::runtime_error from any step reaches the caller
 * with the target path put in front.
 */
#include "core/workbook_writer.hpp"

#include <xlsxwriter.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "services/numbers.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// What a spreadsheet holds: rows and columns of a sheet, bytes of a text
// cell, UTF-16 units of a sheet name.
constexpr std::size_t kSheetRowLimit = 1048576;
// check_table refuses wider tables, so the narrowing cast in SheetWriter::col keeps each column
// index intact.
constexpr std::size_t kSheetColumnLimit = 16384;
// Counted in bytes, which are never fewer than the characters, so a text cut to this length also
// fits a limit counted in characters.
constexpr std::size_t kCellTextLimit = 32767;
constexpr qsizetype kSheetNameLimit = 31;
// Applied when each row is a series: rows past the 255th keep their cells but get no line in the
// chart.
constexpr std::size_t kChartSeriesLimit = 255;

// Column widths in characters of the default font: the longest cell line
// plus a margin, at least a narrow column and at most a wide one.
constexpr double kWidthMargin = 2.0;
constexpr double kMinColumnWidth = 8.0;
constexpr double kMaxColumnWidth = 60.0;
// Bold letters run wider, so a heading of 20 characters asks for 20 * 1.1 + 2 = 24 characters of
// width.
constexpr double kBoldWidthFactor = 1.1;

// The chart sits right of the table, one column apart, at 1.5 times the
// spreadsheet's default chart size (720 x 432 pixels).
constexpr double kChartScale = 1.5;

// ---------------------------------------------------------------- names

QString case_folded(const QString& name) { return name.toCaseFolded(); }

// Characters a sheet name may not hold become blanks, and simplified() then joins runs of blanks
// and trims the ends: "Q1/Q2: Sales" becomes "Q1 Q2 Sales". A name made only of such characters
// comes out empty, which fit_sheet_names handles.
QString clean_sheet_name(const std::string& wanted) {
  QString name = QString::fromStdString(wanted);
  for (QChar& ch : name) {
    const char16_t u = ch.unicode();
    if (u < 0x20 || u == 0x7F || u == '[' || u == ']' || u == ':' || u == '*' || u == '?' || u == '/' ||
        u == '\\')
      ch = QLatin1Char(' ');
  }
  return name.simplified();
}

// `name` cut to `limit` UTF-16 units (never inside a surrogate pair),
// without blanks or apostrophes at its ends.
QString cut_sheet_name(QString name, qsizetype limit) {
  if (name.size() > limit) {
    qsizetype n = limit;
    // When the last kept unit opens a surrogate pair, its partner lies beyond the cut, so both go.
    // Reading n - 1 needs a limit of at least 1, which 31 less a short number suffix leaves.
    if (name.at(n - 1).isHighSurrogate()) --n;
    name.truncate(n);
  }
  // Removing an apostrophe can bare a blank and the other way round, so passes repeat until one
  // changes nothing. "' Plan '" loses its apostrophes in the first pass and its blanks in the
  // second; the third returns "Plan".
  for (;;) {
    const qsizetype before = name.size();
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('\''))) name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\''))) name.chop(1);
    if (name.size() == before) return name;
  }
}

// ---------------------------------------------------------------- values

int decimals_of(const WorkbookColumn& c) {
  // Rounding, number format and measured text all take their places from here, so they agree with
  // one another even when a larger count is capped at 10.
  if (c.decimals >= 0) return std::min(c.decimals, 10);
  return c.kind == ValueKind::Percent || c.kind == ValueKind::Decimal ? 1 : 0;
}

// The kinds whose numbers are rounded and formatted. A number in a date, month or text column is
// stored as it is, in the general format.
bool is_numeric(ValueKind k) {
  return k == ValueKind::Money || k == ValueKind::Percent || k == ValueKind::Count || k == ValueKind::GroupedCount ||
         k == ValueKind::Decimal;
}

// An empty result means the general format; Formats::get and the chart axes test for it.
std::string number_format(const WorkbookColumn& c) {
  const int d = decimals_of(c);
  // With d = 2 this is "0.00", which the grouped kinds append to "#,##" to make "#,##0.00".
  const std::string places = d > 0 ? "0." + std::string(static_cast<std::size_t>(d), '0') : "0";
  switch (c.kind) {
    case ValueKind::Money:
      // The second section is for negative numbers and puts the minus before the dollar sign; with
      // a single section the sign handling would be left to the spreadsheet.
      return "\"$\"#,##" + places + ";-\"$\"#,##" + places;
    case ValueKind::Percent:
      return places + "%";
    case ValueKind::GroupedCount:
      return "#,##" + places;
    case ValueKind::Count:
    case ValueKind::Decimal:
      return places;
    case ValueKind::Date:
      return "yyyy-mm-dd";
    case ValueKind::Month:
      return "yyyy-mm";
    case ValueKind::Text:
      break;
  }
  return "";
}

// The number as the window shows it, in the column's own unit (percentage
// points for a percentage): rounded as format_fixed rounds the window's
// texts, without a negative zero.
double shown_number(const WorkbookColumn& c, double v) {
  if (!is_numeric(c.kind)) return v;
  // Rounding goes through the text, so the cell holds exactly the number that the text reads as:
  // 94.64 in a percent column becomes 94.6. If the text cannot be read back, the unrounded value
  // stays.
  double r = parse_decimal(format_fixed(v, decimals_of(c))).value_or(v);
  // Negative zero compares equal to zero, so this replaces it with the positive one and no sign is
  // left on a value rounded to nothing.
  if (r == 0) r = 0;
  return r;
}

// What the cell holds of the shown number r: r, a percentage as its
// fraction.
double stored_number(const WorkbookColumn& c, double r) { return c.kind == ValueKind::Percent ? r / 100.0 : r; }

std::string grouped(const std::string& digits) {
  // The end of the whole-number part: the decimal point, or the end of the text when find returns
  // npos.
  const std::size_t point = std::min(digits.find('.'), digits.size());
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the whole digits still to come are a multiple of three: in "1234567.5"
    // the point is at 7, so commas precede positions 1 and 4, giving "1,234,567.5". The text must
    // carry no sign, since a sign would be counted as a digit.
    if (i > 0 && i < point && (point - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// "-1,234", or with unit "$" "-$1,234".
std::string grouped_number(double r, int places, const char* unit = "") {
  // The sign is taken off before grouping and put ahead of the unit. Callers pass an already
  // rounded r, so a small negative amount that shows as zero gets no minus.
  return std::string(r < 0 ? "-" : "") + unit + grouped(format_fixed(std::fabs(r), places));
}

std::string date_text(std::chrono::year_month_day d, ValueKind kind) {
  const std::string iso = format_iso_date(d);
  return kind == ValueKind::Month ? iso.substr(0, 7) : iso;
}

// The text the sheet shows for the shown number r.
std::string number_text(const WorkbookColumn& c, double r) {
  // The counterpart of number_format, used to measure widths and to name series. It expects the
  // result of shown_number in the column's own unit, so a percentage arrives as 94.6 and not as
  // the stored 0.946.
  const int places = decimals_of(c);
  switch (c.kind) {
    case ValueKind::Money:
      return grouped_number(r, places, "$");
    case ValueKind::Percent:
      return format_fixed(r, places) + "%";
    case ValueKind::GroupedCount:
      return grouped_number(r, places);
    case ValueKind::Count:
    case ValueKind::Decimal:
      return format_fixed(r, places);
    default:
      return format_general(r, 15);
  }
}

// The cell's text as the sheet shows it (for widths and series names).
std::string shown_text(const WorkbookColumn& c, const WorkbookCell& cell) {
  // An empty cell gives an empty text, which series_runs compares like any other value.
  if (const std::string* t = cell.as_text()) return *t;
  if (const auto* d = cell.as_date()) return date_text(*d, c.kind);
  const double* n = cell.as_number();
  return n ? number_text(c, shown_number(c, *n)) : "";
}

// Characters of the longest line and the number of lines.
std::pair<std::size_t, int> text_extent(const std::string& text) {
  std::size_t longest = 0, current = 0;
  int lines = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so an accented letter
  // counts once. "ab\nabcd" gives a longest line of 4 and 2 lines.
  for (unsigned char ch : text) {
    if (ch == '\n') {
      longest = std::max(longest, current);
      current = 0;
      ++lines;
    } else if ((ch & 0xC0) != 0x80) {
      ++current;
    }
  }
  // The last line has no line break after it, so it is compared only here.
  return {std::max(longest, current), lines};
}

// At most `limit` bytes, never inside a UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[n] is the first byte dropped. While it continues a character, the cut would split that
  // character, so n steps back to the character's first byte, which is dropped too.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Turns the library's error codes into exceptions, so a refused cell ends the whole workbook and
// write_workbook can clean up.
void require_ok(lxw_error err) {
  if (err != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(err));
}

// ---------------------------------------------------------------- sheets

class Formats {
 public:
  // The workbook owns the formats made here and frees them with itself, so this object only hands
  // out pointers and must not be used after the workbook is closed.
  explicit Formats(lxw_workbook* wb) : wb_(wb) {
    heading_ = workbook_add_format(wb_);
    format_set_bold(heading_);
  }
  lxw_format* heading() const { return heading_; }
  // Nothing for the general format without wrapping.
  lxw_format* get(const std::string& num_format, bool wrap) {
    if (num_format.empty() && !wrap) return nullptr;
    // The first request for a pair inserts a null entry, and the reference lets the new format be
    // stored in that same place. Later requests from any sheet reuse it.
    lxw_format*& f = cache_[{num_format, wrap}];
    if (!f) {
      f = workbook_add_format(wb_);
      if (!num_format.empty()) format_set_num_format(f, num_format.c_str());
      if (wrap) format_set_text_wrap(f);
    }
    return f;
  }

 private:
  lxw_workbook* wb_;
  lxw_format* heading_ = nullptr;
  std::map<std::pair<std::string, bool>, lxw_format*> cache_;
};

// Rows may be shorter than the column list. The shared static cell stands in for what is absent,
// so the returned reference stays valid.
const WorkbookCell& cell_at(const WorkbookCells& cells, std::size_t c) {
  static const WorkbookCell empty;
  return c < cells.size() ? cells[c] : empty;
}

// Fills one sheet: the constructor adds it and write() is called once. The table and the name are
// held by reference and rows_ points into the table, so both must outlive the writer unchanged.
class SheetWriter {
 public:
  SheetWriter(lxw_workbook* wb, Formats& formats, const WorkbookTable& table, const std::string& name)
      : wb_(wb),
        formats_(formats),
        table_(table),
        name_(name),
        widths_(table.columns.size(), kMinColumnWidth),
        number_formats_(table.columns.size(), nullptr) {
    // Sheets appear in the order they are added, which is why the contents sheet is written before
    // the first SheetWriter exists.
    ws_ = workbook_add_worksheet(wb_, name_.c_str());
    if (!ws_) throw std::runtime_error("the sheet \"" + name_ + "\" could not be added");
  }

  void write() {
    const auto& columns = table_.columns;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string heading = cut_text(columns[c].heading, kCellTextLimit);
      require_ok(worksheet_write_string(ws_, 0, col(c), heading.c_str(), formats_.heading()));
      fit(c, heading, kBoldWidthFactor);
    }
    bool grouped_rows = false;
    for (const WorkbookRow& row : table_.rows) {
      // Children are written straight after their row; the outline relies on this, as grouping
      // works on neighbouring rows.
      write_row(row.cells, false, !row.children.empty());
      for (const WorkbookCells& child : row.children) write_row(child, true, false);
      grouped_rows = grouped_rows || !row.children.empty();
    }
    // The headings take sheet row 0, so the number of rows written is also the index of the last
    // one, or 0 for a table without rows.
    const auto last_row = static_cast<lxw_row_t>(rows_.size());
    worksheet_freeze_panes(ws_, 1, 0);
    // Printed: across the page, as wide as one page, headings on each.
    worksheet_set_landscape(ws_);
    worksheet_fit_to_pages(ws_, 1, 0);
    require_ok(worksheet_repeat_rows(ws_, 0, 0));
    // size() - 1 would wrap around for a table without columns; check_table has ruled that out.
    require_ok(worksheet_autofilter(ws_, 0, 0, last_row, col(columns.size() - 1)));
    // Widths are set only now because each heading and cell written above may have widened its
    // column.
    for (std::size_t c = 0; c < columns.size(); ++c)
      require_ok(worksheet_set_column(ws_, col(c), col(c), widths_[c], nullptr));
    // Each row's children follow it, so its outline button sits on it.
    if (grouped_rows) worksheet_outline_settings(ws_, 1, 0, 1, 0);
    // The chart comes last because it reads rows_ and top_rows_. Without rows its ranges would run
    // from row 1 to row 0, so none is drawn.
    if (table_.chart && !rows_.empty()) add_chart(*table_.chart);
  }

 private:
  static lxw_col_t col(std::size_t c) { return static_cast<lxw_col_t>(c); }

  // The number format of a column of numbers, made at its first number.
  lxw_format* number_format_of(std::size_t c) {
    lxw_format*& f = number_formats_[c];
    if (f == nullptr) f = formats_.get(number_format(table_.columns[c]), false);
    return f;
  }

  void fit(std::size_t c, const std::string& text, double factor = 1.0) {
    // Widths only grow, within 8 to 60 characters: "$2,440" needs 6 + 2 = 8, while a line of 70
    // characters stops at 60.
    const double chars = static_cast<double>(text_extent(text).first) * factor + kWidthMargin;
    widths_[c] = std::clamp(std::max(widths_[c], chars), kMinColumnWidth, kMaxColumnWidth);
  }

  void write_row(const WorkbookCells& cells, bool child, bool has_children) {
    // Recorded before r is taken, so the first row gets index 1, just below the headings. Cells
    // beyond the last column are not written.
    rows_.push_back(&cells);
    const auto r = static_cast<lxw_row_t>(rows_.size());
    if (!child) top_rows_.push_back(r);
    int lines = 1;
    for (std::size_t c = 0; c < table_.columns.size(); ++c) {
      const WorkbookCell& cell = cell_at(cells, c);
      if (cell.empty()) continue;
      lines = std::max(lines, write_cell(r, c, cell));
    }
    // Plain rows of one line need no row options and keep the default height.
    if (!child && !has_children && lines == 1) return;
    // Child rows start hidden at outline level 1 and their parent is marked collapsed, so the tree
    // opens folded. The height is the default times the number of lines, so a cell of three lines
    // shows them all.
    lxw_row_col_options options{};
    options.level = child ? 1 : 0;
    options.hidden = child ? 1 : 0;
    options.collapsed = has_children ? 1 : 0;
    require_ok(worksheet_set_row_opt(ws_, r, LXW_DEF_ROW_HEIGHT * lines, nullptr, &options));
  }

  // Writes the cell and widens its column to what it shows; returns the
  // number of text lines the cell shows.
  int write_cell(lxw_row_t r, std::size_t c, const WorkbookCell& cell) {
    const WorkbookColumn& column = table_.columns[c];
    if (const double* n = cell.as_number()) {
      // One rounded value feeds both cell and width: 94.64 percent is shown as 94.6, stored as
      // 0.946 and measured as "94.6%".
      const double shown = shown_number(column, *n);
      lxw_format* format = is_numeric(column.kind) ? number_format_of(c) : nullptr;
      require_ok(worksheet_write_number(ws_, r, col(c), stored_number(column, shown), format));
      fit(c, number_text(column, shown));
      return 1;
    }
    fit(c, shown_text(column, cell));
    if (const auto* d = cell.as_date()) {
      // Outside a month column a date takes the full date format, whatever the column's kind,
      // since the general format would show a bare serial number.
      const ValueKind kind = column.kind == ValueKind::Month ? ValueKind::Month : ValueKind::Date;
      const int year = static_cast<int>(d->year());
      // Years outside 1900 to 9999 have no date value in a spreadsheet, so such a date is written
      // as its text.
      if (year < 1900 || year > 9999) {
        require_ok(worksheet_write_string(ws_, r, col(c), date_text(*d, kind).c_str(), nullptr));
        return 1;
      }
      lxw_datetime when{};
      when.year = year;
      when.month = static_cast<int>(static_cast<unsigned>(d->month()));
      // Dates in one month share one stored value: 30 November 2026 in a month column is held as 1
      // November.
      when.day = kind == ValueKind::Month ? 1 : static_cast<int>(static_cast<unsigned>(d->day()));
      lxw_format* format = formats_.get(number_format(WorkbookColumn{"", kind, -1}), false);
      require_ok(worksheet_write_datetime(ws_, r, col(c), &when, format));
      return 1;
    }
    // write_row skips empty cells, and numbers and dates have returned above, so only a text is
    // left and the pointer is not null.
    const std::string text = cut_text(*cell.as_text(), kCellTextLimit);
    const int lines = text_extent(text).second;
    // Only a text with line breaks gets the wrapping format; otherwise get returns null for the
    // default one.
    require_ok(worksheet_write_string(ws_, r, col(c), text.c_str(), formats_.get("", lines > 1)));
    return lines;
  }

  // Runs of sheet rows [first, last] that make one series each.
  std::vector<std::pair<lxw_row_t, lxw_row_t>> series_runs(const std::optional<std::size_t>& split) const {
    const auto last = static_cast<lxw_row_t>(rows_.size());
    if (!split) return {{1, last}};
    std::vector<std::pair<lxw_row_t, lxw_row_t>> runs;
    std::string previous;
    for (lxw_row_t r = 1; r <= last; ++r) {
      // Keys are compared as shown, so two dates of one month match in a month column. Child rows
      // take part as well. Values 2024, 2024, 2025 in rows 1 to 3 give the runs [1, 2] and [3, 3].
      std::string key = shown_text(table_.columns[*split], cell_at(*rows_[r - 1], *split));
      // The empty() test is needed because a first key that is blank would equal the initial value
      // of previous while no run exists yet.
      if (runs.empty() || key != previous) {
        runs.push_back({r, r});
      } else {
        runs.back().second = r;
      }
      previous = std::move(key);
    }
    return runs;
  }

  void add_chart(const WorkbookChart& spec) {
    // Bar and GroupedBar share one library type; bars stand side by side simply because several
    // series are added.
    static const std::map<WorkbookChartKind, uint8_t> types = {{WorkbookChartKind::Line, LXW_CHART_LINE},
                                                               {WorkbookChartKind::Bar, LXW_CHART_COLUMN},
                                                               {WorkbookChartKind::GroupedBar, LXW_CHART_COLUMN},
                                                               {WorkbookChartKind::Scatter, LXW_CHART_SCATTER}};
    lxw_chart* chart = workbook_add_chart(wb_, types.at(spec.kind));
    if (!chart) throw std::runtime_error("the chart of \"" + name_ + "\" could not be added");
    const char* sheet = name_.c_str();
    const lxw_col_t x = col(spec.category_column);
    int series = 0;
    // A series more; a line has no markers, but a line of one point is
    // drawn as its point, as in the window.
    const auto add_series = [&](std::size_t points) {
      // The ranges are left null here and set by the caller, as they differ between the two
      // layouts below.
      lxw_chart_series* ser = chart_add_series(chart, nullptr, nullptr);
      if (!ser) throw std::runtime_error("the chart of \"" + name_ + "\" could not be added");
      if (spec.kind == WorkbookChartKind::Line)
        chart_series_set_marker_type(ser, points == 1 ? LXW_CHART_MARKER_CIRCLE : LXW_CHART_MARKER_NONE);
      ++series;
      return ser;
    };
    if (spec.series_per_row) {
      // Only the lowest and highest columns matter, so the order of series_columns is free;
      // check_table has compared their span with their count.
      const auto [low, high] = std::minmax_element(spec.series_columns.begin(), spec.series_columns.end());
      for (std::size_t i = 0; i < top_rows_.size() && i < kChartSeriesLimit; ++i) {
        const lxw_row_t r = top_rows_[i];
        lxw_chart_series* ser = add_series(*high - *low + 1);
        // The headings in row 0 are the categories, and each top-level row gives the values.
        // Twelve month columns make series of 12 points.
        chart_series_set_categories(ser, sheet, 0, col(*low), 0, col(*high));
        chart_series_set_values(ser, sheet, r, col(*low), r, col(*high));
        chart_series_set_name_range(ser, sheet, r, x);
      }
    } else {
      // One series is added per run and series column, so three yearly runs of two columns give
      // six.
      for (const auto& [first, last] : series_runs(spec.split_column)) {
        for (std::size_t s : spec.series_columns) {
          lxw_chart_series* ser = add_series(last - first + 1);
          chart_series_set_categories(ser, sheet, first, x, last, x);
          chart_series_set_values(ser, sheet, first, col(s), last, col(s));
          // Names refer to cells where one cell is enough: the column heading, or the split value
          // in the run's first row. With several series columns per run neither would tell the
          // series apart, so a literal text joins both.
          if (!spec.split_column) {
            chart_series_set_name_range(ser, sheet, 0, col(s));
          } else if (spec.series_columns.size() == 1) {
            chart_series_set_name_range(ser, sheet, first, col(*spec.split_column));
          } else {
            const std::string run = shown_text(table_.columns[*spec.split_column],
                                               cell_at(*rows_[first - 1], *spec.split_column));
            chart_series_set_name(ser, (run + " " + table_.columns[s].heading).c_str());
          }
        }
      }
    }
    if (spec.title.empty()) {
      // Without this a spreadsheet may title a chart of one series with that series' name.
      chart_title_off(chart);
    } else {
      chart_title_set_name(chart, spec.title.c_str());
    }
    if (!spec.x_title.empty()) chart_axis_set_name(chart->x_axis, spec.x_title.c_str());
    if (!spec.y_title.empty()) chart_axis_set_name(chart->y_axis, spec.y_title.c_str());
    // Axis labels read as the cells do ("94.6%", "$2,440", "2026-01-31").
    const std::string x_format =
        spec.series_per_row ? std::string() : number_format(table_.columns[spec.category_column]);
    // The value axis has a single format, taken from the first series column.
    const std::string y_format = number_format(table_.columns[spec.series_columns.front()]);
    if (!x_format.empty()) chart_axis_set_num_format(chart->x_axis, x_format.c_str());
    if (!y_format.empty()) chart_axis_set_num_format(chart->y_axis, y_format.c_str());
    // With one series a legend would tell nothing apart.
    if (series == 1) chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
    // Category labels below the plot, clear of bars that go below zero.
    if (spec.kind == WorkbookChartKind::Bar || spec.kind == WorkbookChartKind::GroupedBar)
      chart_axis_set_label_position(chart->x_axis, LXW_CHART_AXIS_LABEL_POSITION_LOW);
    lxw_chart_options options{};
    options.x_scale = kChartScale;
    options.y_scale = kChartScale;
    // With five columns, 0 to 4, column 5 stays blank and the chart starts at column 6, beside the
    // first data row.
    require_ok(worksheet_insert_chart_opt(ws_, 1, col(table_.columns.size() + 1), chart, &options));
  }

  lxw_workbook* wb_;
  Formats& formats_;
  const WorkbookTable& table_;
  const std::string& name_;
  lxw_worksheet* ws_ = nullptr;
  std::vector<double> widths_;
  std::vector<lxw_format*> number_formats_;  // per column, once made
  std::vector<const WorkbookCells*> rows_;  // sheet row r holds rows_[r - 1]
  std::vector<lxw_row_t> top_rows_;         // the sheet rows that are not child rows
};

void write_contents(lxw_workbook* wb, Formats& formats, const std::vector<const WorkbookTable*>& tables,
                    const std::vector<std::string>& sheets) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, std::string(kContentsSheetName).c_str());
  if (!ws) throw std::runtime_error("the contents sheet could not be added");
  require_ok(worksheet_write_string(ws, 0, 0, "View", formats.heading()));
  require_ok(worksheet_write_string(ws, 0, 1, "Rows", formats.heading()));
  lxw_format* count = formats.get(number_format(WorkbookColumn{"", ValueKind::Count, -1}), false);
  // The length of "View", so the heading fits when the names below are shorter.
  std::size_t longest = 4;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto r = static_cast<lxw_row_t>(i + 1);
    std::string quoted;
    // Inside a quoted sheet name an apostrophe is written twice: Year's End is linked as 'Year''s
    // End'!A1.
    for (char ch : sheets[i]) {
      quoted.push_back(ch);
      if (ch == '\'') quoted.push_back('\'');
    }
    const std::string link = "internal:'" + quoted + "'!A1";
    // The label is the view's full name, while the link uses the sheet name, which may have been
    // shortened or numbered.
    const std::string label = cut_text(tables[i]->name.empty() ? sheets[i] : tables[i]->name, kCellTextLimit);
    require_ok(worksheet_write_url_opt(ws, r, 0, link.c_str(), nullptr, label.c_str(), nullptr));
    // Counts top-level rows only; child rows are left out.
    require_ok(worksheet_write_number(ws, r, 1, static_cast<double>(tables[i]->rows.size()), count));
    longest = std::max(longest, text_extent(label).first);
  }
  const double width = std::clamp(static_cast<double>(longest) + kWidthMargin, kMinColumnWidth, kMaxColumnWidth);
  require_ok(worksheet_set_column(ws, 0, 0, width, nullptr));
  require_ok(worksheet_set_column(ws, 1, 1, kMinColumnWidth, nullptr));
  worksheet_freeze_panes(ws, 1, 0);
}

// ---------------------------------------------------------------- checks

void check_table(const WorkbookTable& t) {
  const std::string name = "\"" + t.name + "\"";
  if (t.columns.empty()) throw std::runtime_error("the view " + name + " has no columns");
  if (t.columns.size() > kSheetColumnLimit)
    throw std::runtime_error("the view " + name + " has more columns than a sheet holds (16,384)");
  // Starts at 1 for the heading row, which leaves 1,048,575 rows for data, child rows included.
  std::size_t rows = 1;
  for (const WorkbookRow& r : t.rows) rows += 1 + r.children.size();
  if (rows > kSheetRowLimit)
    throw std::runtime_error("the view " + name + " has more rows than a sheet holds (1,048,575)");
  if (!t.chart) return;
  const WorkbookChart& c = *t.chart;
  const auto outside = [&](std::size_t column) { return column >= t.columns.size(); };
  // Tested first because the span check below and the chart code dereference the first series
  // column.
  if (c.series_columns.empty()) throw std::runtime_error("the chart of " + name + " has no series");
  if (outside(c.category_column) || std::any_of(c.series_columns.begin(), c.series_columns.end(), outside) ||
      (c.split_column && outside(*c.split_column)))
    throw std::runtime_error("the chart of " + name + " names a column the table does not have");
  if (c.series_per_row) {
    const auto [low, high] = std::minmax_element(c.series_columns.begin(), c.series_columns.end());
    // For month columns 2 to 13 the span is 13 - 2 + 1 = 12, equal to the twelve columns named.
    if (*high - *low + 1 != c.series_columns.size())
      throw std::runtime_error("the chart of " + name + " takes its rows from columns that are not side by side");
  }
}

// ---------------------------------------------------------------- files

// Removes the file unless it is kept.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Runs during unwinding too, so it uses the form of remove that reports errors through ec and
  // does not throw.
  ~TempFile() {
    if (keep_) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// The name is made in the target's own folder so that the final rename stays on one file system.
// For report.xlsx it looks like .report.xlsx.1a2b3c4d.tmp.
fs::path unused_temp_path(const fs::path& dir, const fs::path& name) {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix.push_back("0123456789abcdef"[digit(random)]);
    std::string file(".");
    file += name.string();
    file += '.';
    file += suffix;
    file += ".tmp";
    fs::path p = dir / file;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
  throw std::runtime_error("no name for a temporary file is free in the folder");
}

std::string close_failure(lxw_error err, int saved_errno) {
  switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      // For file errors the system's message, such as a full disk, says more than the library's;
      // an errno of 0 falls back to the library's text.
      if (saved_errno != 0) return std::generic_category().message(saved_errno);
      break;
    default:
      break;
  }
  return lxw_strerror(err);
}

// The file's bytes reach the disk before it takes the final name (a full
// disk can refuse them only now).
void sync_to_disk(const fs::path& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error(std::generic_category().message(errno));
  const int synced = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (synced != 0) throw std::runtime_error(std::generic_category().message(saved));
#else
  (void)path;
#endif
}

void write_workbook(const std::string& path, const std::function<void(lxw_workbook*)>& build) {
  try {
    if (path.empty()) throw std::runtime_error("no file name was given");
    const fs::path final_path(path);
    fs::path dir = final_path.parent_path();
    // A bare file name has no parent path and means the current folder.
    if (dir.empty()) dir = ".";
    std::error_code ec;
    const fs::file_status dir_status = fs::status(dir, ec);
    if (!fs::exists(dir_status)) throw std::runtime_error("the folder " + dir.string() + " does not exist");
    if (!fs::is_directory(dir_status)) throw std::runtime_error(dir.string() + " is not a folder");
    // Read before anything is written; the permissions it holds are given to the new file below.
    const fs::file_status old = fs::status(final_path, ec);
    if (fs::is_directory(old)) throw std::runtime_error("a folder has that name");

    // Declared ahead of the workbook work so that any exception from here on removes the temporary
    // file.
    TempFile temp(unused_temp_path(dir, final_path.filename()));
    lxw_workbook* wb = workbook_new(temp.path().c_str());
    if (!wb) throw std::runtime_error("the workbook could not be started");
    try {
      build(wb);
    } catch (...) {
      // workbook_close frees the workbook on the normal path; when build throws, close is not
      // reached and it must be freed here.
      lxw_workbook_free(wb);
      throw;
    }
    // Cleared so that an older error is not reported as the cause of a failed close.
    errno = 0;
    // The library assembles and writes the file here, and frees the workbook even when it fails,
    // so wb must not be touched afterwards.
    const lxw_error err = workbook_close(wb);
    const int saved = errno;
    if (err != LXW_NO_ERROR) throw std::runtime_error(close_failure(err, saved));
    sync_to_disk(temp.path());
    // A failure to copy the permissions does not stop the save, as rename sets ec anew.
    if (fs::exists(old)) fs::permissions(temp.path(), old.permissions(), ec);
    // Until this step an existing file of that name is unchanged, so a failure earlier leaves it
    // as it was.
    fs::rename(temp.path(), final_path, ec);
    if (ec) throw std::runtime_error(ec.message());
    temp.keep();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("Cannot write the workbook " + path + ": " + e.what());
  }
}

// One sheet per table, after a contents sheet when asked for.
void write_tables(const std::string& path, const std::vector<const WorkbookTable*>& tables, bool contents) {
  write_workbook(path, [&](lxw_workbook* wb) {
    std::vector<std::string> wanted;
    for (const WorkbookTable* t : tables) {
      // All tables are checked before any sheet is added, so an unfit last table fails before the
      // others are written.
      check_table(*t);
      wanted.push_back(t->name);
    }
    std::vector<std::string> taken;
    // Reserves the contents sheet's name, so a view of the same name gets a number.
    if (contents) taken.emplace_back(kContentsSheetName);
    const std::vector<std::string> sheets = fit_sheet_names(wanted, taken);
    Formats formats(wb);
    if (contents) write_contents(wb, formats, tables, sheets);
    for (std::size_t i = 0; i < tables.size(); ++i) SheetWriter(wb, formats, *tables[i], sheets[i]).write();
  });
}

}  // namespace

// Returns one name per wanted name, in the same order. Names are compared without regard to case,
// as spreadsheets do: "Sales" and "sales" become "Sales" and "sales (2)".
std::vector<std::string> fit_sheet_names(const std::vector<std::string>& wanted,
                                         const std::vector<std::string>& taken) {
  // Spreadsheets keep "History" for themselves.
  std::vector<QString> used{case_folded(QStringLiteral("History"))};
  for (const std::string& t : taken) used.push_back(case_folded(QString::fromStdString(t)));
  const auto is_used = [&](const QString& name) {
    return std::find(used.begin(), used.end(), case_folded(name)) != used.end();
  };
  std::vector<std::string> out;
  out.reserve(wanted.size());
  for (const std::string& w : wanted) {
    QString base = cut_sheet_name(clean_sheet_name(w), kSheetNameLimit);
    if (base.isEmpty()) base = QStringLiteral("Sheet");
    QString name = base;
    for (int n = 2; is_used(name); ++n) {
      const QString suffix = QStringLiteral(" (%1)").arg(n);
      // Each try starts again from base, so suffixes do not pile up. " (2)" takes 4 units, which
      // leaves 27 for the base and keeps the whole within 31.
      name = cut_sheet_name(base, kSheetNameLimit - suffix.size()) + suffix;
    }
    used.push_back(case_folded(name));
    out.push_back(name.toStdString());
  }
  return out;
}

void write_view_workbook(const std::string& path, const WorkbookTable& table) {
  write_tables(path, {&table}, false);
}

void write_report_workbook(const std::string& path, const std::vector<WorkbookTable>& tables) {
  std::vector<const WorkbookTable*> all;
  all.reserve(tables.size());
  // Only pointers are collected, so the tables are not copied; they stay valid because the
  // caller's vector outlives the call.
  for (const WorkbookTable& t : tables) all.push_back(&t);
  write_tables(path, all, true);
}

}  // namespace corvane
