// The headless export of every view against the simulator, on a fixed
// clock, compared byte for byte with the expected files in tests/golden/.
//
// Each view adds its files to kGoldenFiles. To accept new output after a
// deliberate change, run scripts/update-golden and review the diff.
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "app/chart/chart.hpp"
#include "app/export_all.hpp"
#include "app/report_pdf.hpp"
#include "app/status_line.hpp"
#include "core/kept_runs.hpp"
#include "core/self_child.hpp"
#include "support/app_fixture.hpp"
#include "pdf_support.hpp"
#include "support/sim_session.hpp"
#include "views/tabs.hpp"
#include "support/files.hpp"
#include "core/workbook_writer.hpp"
#include "xlsx/xlsx_reader.hpp"

#ifndef CORVANE_SOURCE_DIR
#define CORVANE_SOURCE_DIR "."
#endif

namespace corvane {
namespace {

using testing_support::file_bytes;

using testing_support::SimTest;

// Every CSV the export writes, in the order it writes them.
const char* const kGoldenFiles[] = {
    "perdoor_mgmt_noi_2026.csv",
    "perdoor_mgmt_noi5_2026.csv",
    "perdoor_mgmt_gl_income_2026.csv",
    "perdoor_mgmt_gl_income5_2026.csv",
    "perdoor_mgmt_gl_expense_2026.csv",
    "perdoor_mgmt_gl_expense5_2026.csv",
    "cash_flow_2025-12_to_2026-11.csv",
    "unpaid_2026-11-30.csv",
    "delinquency_2026-12.csv",
    "weekly_2026.csv",
    "weekly_5year_end_2026.csv",
    "monthly_2026.csv",
    "occupancy_5year_2026.csv",
    "lease_exp_2026-12.csv",
    "leasing_time_2026.csv",
    "leasing_conversion_2026.csv",
    "perdoor_noi_2026.csv",
};

// The size each view makes its chart at, in inches: a chart whose page was
// never shown is written at this size, a shown one at its canvas's.
struct ChartSize {
  const char* key;
  double width_in;
  double height_in;
};
constexpr ChartSize kUsualChartSize{"", 9.0, 3.6};
const ChartSize kOtherChartSizes[] = {
    {"mgmt_cash", 9.0, 3.2},
    {"mgmt_collections", 9.0, 3.0},
    {"mgmt_delinquency", 9.0, 3.2},
};

// The pixels the view's chart is exported at, before the tight crop.
QSize expected_chart_pixels(const ViewExportTarget& t) {
  if (t.canvas->isVisible()) return t.canvas->size();
  ChartSize size = kUsualChartSize;
  for (const ChartSize& other : kOtherChartSizes)
    if (t.key == other.key) size = other;
  const double dpi = t.canvas->figure()->dpi();
  return QSize(static_cast<int>(std::lround(size.width_in * dpi)), static_cast<int>(std::lround(size.height_in * dpi)));
}

// The tight crop keeps 0.1 inch around what is drawn; the chart's own
// margins are white too.
constexpr int kTightCropSlack = 40;

bool is_ink(QRgb c) { return qRed(c) < 235 || qGreen(c) < 235 || qBlue(c) < 235; }

// The bounding box of the drawn (not white) pixels inside area.
QRect ink_box(const QImage& img, const QRect& area) {
  int x0 = area.right() + 1, y0 = area.bottom() + 1, x1 = area.left() - 1, y1 = area.top() - 1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (is_ink(img.pixel(x, y))) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  return x1 < x0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// A chart holds something drawn, and some colour: a series, not only the
// grey frame of the blank chart.
void expect_not_blank(const QImage& img, const std::string& name) {
  long ink = 0;
  bool coloured = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      ink += is_ink(c);
      const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
      coloured = coloured || hi - lo > 60;
    }
  EXPECT_GT(ink, static_cast<long>(img.width()) * img.height() / 50) << name << " is nearly empty";
  EXPECT_TRUE(coloured) << name << " shows no series";
}

std::string first_line(const std::string& page) {
  std::istringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    const auto b = line.find_first_not_of(' ');
    if (b != std::string::npos) return line.substr(b, line.find_last_not_of(' ') - b + 1);
  }
  return {};
}

std::filesystem::path golden_dir() { return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "golden"; }

bool updating() { return !qEnvironmentVariableIsEmpty("CORVANE_UPDATE_GOLDEN"); }

// The (first two) fields of each data line of a CSV file.
std::vector<std::pair<std::string, std::string>> first_two_fields(const std::string& csv) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the heading line
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t comma = line.find(',');
    const std::size_t next = line.find(',', comma + 1);
    if (comma == std::string::npos || next == std::string::npos || line[0] == '"' || line[comma + 1] == '"') continue;
    out.emplace_back(line.substr(0, comma), line.substr(comma + 1, next - comma - 1));
  }
  return out;
}

// The records of an RFC 4180 text (quoted fields may hold commas, quotes and
// line breaks).
std::vector<std::vector<std::string>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::exchange(field, {}));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::exchange(field, {}));
      out.push_back(std::exchange(record, {}));
      ++i;
    } else {
      field += c;
    }
  }
  return out;
}

using testing::has_words;

// The pages (counted from 0) whose first line is the title, or the title
// "(continued)".
std::vector<std::size_t> pages_of(const std::vector<std::string>& layout_pages, const std::string& title) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < layout_pages.size(); ++p) {
    const std::string first = first_line(layout_pages[p]);
    if (first == title || first == title + " (continued)") out.push_back(p);
  }
  return out;
}

// The report as a reader gets it: on every page its number, no type below
// 7 points and no word over another; after the contents a summary with each
// view's headline figure; each table headed as the window heads it; the
// per-door tables with one row per property.
void expect_report_reads_well(const std::string& pdf, const std::vector<ViewExportTarget>& targets,
                              const std::filesystem::path& dir) {
  const std::vector<std::string> layout = testing::pdf_page_texts(pdf);
  const std::vector<std::string> words = testing::pdf_page_words(pdf);
  const std::vector<std::vector<double>> sizes = testing::pdf_text_sizes(pdf);
  const std::vector<std::vector<testing::PdfWord>> boxes = testing::pdf_word_boxes(pdf);
  ASSERT_EQ(words.size(), layout.size());
  ASSERT_EQ(sizes.size(), layout.size());
  ASSERT_EQ(boxes.size(), layout.size());
  for (std::size_t p = 0; p < layout.size(); ++p) {
    EXPECT_TRUE(has_words(words[p], "Page " + std::to_string(p + 1) + " of " + std::to_string(layout.size())))
        << "page " << p + 1;
    ASSERT_FALSE(sizes[p].empty()) << "page " << p + 1;
    EXPECT_GE(*std::min_element(sizes[p].begin(), sizes[p].end()), 7.0 - 1e-6) << "type below 7 pt on page " << p + 1;
    EXPECT_EQ(testing::overlapping_words(boxes[p]), std::vector<std::string>{}) << "page " << p + 1;
  }

  // The page after the contents lists every view's headline figure.
  ASSERT_GE(words.size(), 3u);
  const std::string& summary = words[2];
  EXPECT_EQ(summary.rfind(" Summary View Figure Value ", 0), 0u) << summary;
  for (const ViewExportTarget& t : targets) {
    ASSERT_TRUE(t.headline) << t.title << " gives no headline figure";
    EXPECT_TRUE(has_words(summary, t.title + " " + t.headline->label + " " + t.headline->value))
        << t.title << ": " << t.headline->label << " " << t.headline->value << "\n" << summary;
  }

  for (const ViewExportTarget& t : targets) {
    if (!t.tree || t.tree->cell_texts().empty()) continue;
    const std::vector<std::size_t> pages = pages_of(layout, t.title);
    ASSERT_FALSE(pages.empty()) << "no page begins with " << t.title;
    std::string text;
    for (std::size_t p : pages) text += words[p];
    // The headings the window shows (for a table printed in another form,
    // those of the form, taken from the window's); no raw column name.
    const std::optional<PrintedTable> paper = t.paper_table ? t.paper_table() : std::nullopt;
    std::vector<std::string> headings;
    for (int c = 0; c < t.tree->column_count(); ++c) headings.push_back(t.tree->heading(c).toStdString());
    for (const std::string& h : paper ? paper->headings : headings) {
      EXPECT_FALSE(h.empty()) << t.title;
      EXPECT_NE(std::find(headings.begin(), headings.end(), h), headings.end()) << t.title << ": " << h;
      EXPECT_TRUE(has_words(text, h)) << t.title << " lacks the heading " << h;
    }
    for (const std::string& c : t.tree->columns()) {
      if (c.find('_') != std::string::npos || (c.size() <= 3 && c[0] == 'm')) {
        EXPECT_FALSE(has_words(text, c)) << t.title << " shows the column name " << c;
      }
    }
  }

  // The per-door tables: one row per property, its doors a column.
  for (const char* key : {"perdoor_mgmt", "perdoor_mgmt5"}) {
    const auto t = std::find_if(targets.begin(), targets.end(), [&](const ViewExportTarget& v) { return v.key == key; });
    ASSERT_NE(t, targets.end()) << key;
    const std::vector<std::pair<std::string, std::string>> doors = first_two_fields(file_bytes(dir / t->csv_name));
    const std::set<std::pair<std::string, std::string>> properties(doors.begin(), doors.end());
    ASSERT_GT(doors.size(), properties.size()) << key << ": the fixture should have properties of several doors";
    std::size_t rows = 0;
    for (std::size_t p : pages_of(layout, t->title)) {
      std::istringstream in(layout[p]);
      for (std::string line; std::getline(in, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        for (const auto& [id, name] : properties)
          if (line.compare(start, id.size() + 1, id + " ") == 0 && line.find(name) != std::string::npos) ++rows;
      }
    }
    EXPECT_EQ(rows, properties.size()) << t->title << ": rows of properties in the report";
  }
}

// "B7" for row 7 (1-based) of column 1 (0-based).
std::string cell_ref(std::size_t column, std::size_t row) {
  std::string letters;
  for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// What a CSV cell shows when it shows a number: "$2,440", "-$61,787",
// "94.6%", "27.1", "12".
struct ShownNumber {
  double value = 0;     // in the cell's unit (percentage points for "94.6%")
  int decimals = 0;
  bool money = false;
  bool percent = false;
};

std::optional<ShownNumber> shown_number(std::string text) {
  ShownNumber n;
  std::string digits;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') digits += text[i++];
  if (i < text.size() && text[i] == '$') {
    n.money = true;
    ++i;
  }
  if (!text.empty() && text.back() == '%') {
    n.percent = true;
    text.pop_back();
  }
  bool any = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
      if (point) ++n.decimals;
    } else if (c == ',' && n.money && !point) {
    } else if (c == '.' && !point) {
      digits += c;
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any || (n.money && n.percent)) return std::nullopt;
  n.value = std::stod(digits);
  return n;
}

// A spreadsheet date serial (days since 1899-12-30) as "YYYY-MM-DD".
std::string serial_date(double serial) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1970} / January / 1} + days{std::lround(serial) - 25569}};
  return format_iso_date(d);
}

bool is_iso_date(const std::string& t) {
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '-';
         });
}

// The CSV cell's text, checked against the sheet's cell: numbers as numbers
// in the format that reads the same, dates as dates, texts as texts, empty
// as no cell. `label` columns hold names that may look like numbers ("101").
void expect_same_cell(const std::string& csv, const xlsx::Cell* cell, bool label, const std::string& where) {
  if (csv.empty()) {
    EXPECT_TRUE(cell == nullptr || (cell->is_text() && cell->value.empty())) << where << " is not empty";
    return;
  }
  ASSERT_NE(cell, nullptr) << where << " is missing (the CSV has " << csv << ")";
  const std::optional<ShownNumber> n = label ? std::nullopt : shown_number(csv);
  if (n) {
    ASSERT_TRUE(cell->is_number()) << where << ": " << csv << " is written as text";
    const std::string places = n->decimals > 0 ? "0." + std::string(static_cast<std::size_t>(n->decimals), '0') : "0";
    if (n->money) {
      EXPECT_EQ(cell->number(), n->value) << where;
      EXPECT_EQ(cell->number_format, "\"$\"#,##" + places + ";-\"$\"#,##" + places) << where;
    } else if (n->percent) {
      EXPECT_NEAR(cell->number() * 100.0, n->value, 1e-9) << where;
      EXPECT_EQ(cell->number_format, places + "%") << where;
    } else {
      EXPECT_EQ(cell->number(), n->value) << where;
      EXPECT_EQ(cell->number_format, places) << where;
    }
    return;
  }
  const bool month = csv.size() == 7 && is_iso_date(csv + "-01");
  if (is_iso_date(csv) || month) {
    ASSERT_TRUE(cell->is_number()) << where << ": the date " << csv << " is written as text";
    EXPECT_EQ(serial_date(cell->number()), month ? csv + "-01" : csv) << where;
    EXPECT_EQ(cell->number_format, month ? "yyyy-mm" : "yyyy-mm-dd") << where;
    return;
  }
  EXPECT_TRUE(cell->is_text()) << where << ": " << csv << " is written as a number";
  EXPECT_EQ(cell->value, csv) << where;
}

class GoldenExport : public SimTest {
 public:
  static void SetUpTestSuite() { start_sim_on("2026-12-15", 4); }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    use_window_plan_tunables({2026, 12, 15, 9, 0, 0, 0});  // the queue and the update check stay local
    dir_ = std::filesystem::temp_directory_path() / ("corvane_golden_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SimTest::TearDown();
  }

  std::filesystem::path dir_;
};

// The CSV files written into `dir` against tests/golden/ (names in order).
void expect_golden_tables(const ExportAllResult& result, const std::filesystem::path& dir) {
  std::vector<std::string> written;
  for (const std::string& f : result.files)
    if (f.ends_with(".csv")) written.push_back(std::filesystem::path(f).filename().string());
  EXPECT_EQ(written, std::vector<std::string>(std::begin(kGoldenFiles), std::end(kGoldenFiles)));
  for (const char* name : kGoldenFiles) {
    EXPECT_TRUE(file_bytes(dir / name) == file_bytes(golden_dir() / name)) << name << " differs from tests/golden/";
  }
}

TEST_F(GoldenExport, EveryViewWritesTheExpectedTable) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ExportAllResult result = run.write_files(dir_.string(), {});
  ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);

  std::vector<std::string> written;
  for (const std::string& f : result.files)
    if (f.ends_with(".csv")) written.push_back(std::filesystem::path(f).filename().string());
  EXPECT_EQ(written, std::vector<std::string>(std::begin(kGoldenFiles), std::end(kGoldenFiles)))
      << "a view writes a CSV that the golden table does not list (or no longer writes one)";

  for (const char* name : kGoldenFiles) {
    const std::string got = file_bytes(dir_ / name);
    if (updating()) {
      std::filesystem::create_directories(golden_dir());
      std::ofstream(golden_dir() / name, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_dir() / name)) << name << ": run scripts/update-golden";
    EXPECT_TRUE(got == file_bytes(golden_dir() / name)) << name << " differs from tests/golden/" << name;
  }

  // Every chart at its size, whether or not its page was ever shown.
  for (const ViewExportTarget& t : run.app().export_targets()) {
    ASSERT_NE(t.canvas, nullptr) << t.key;
    const QImage png((dir_ / t.png_name).string().c_str());
    ASSERT_FALSE(png.isNull()) << t.png_name << " was not written";
    const QSize want = expected_chart_pixels(t);
    EXPECT_LE(png.width(), want.width()) << t.png_name;
    EXPECT_LE(png.height(), want.height()) << t.png_name;
    EXPECT_GE(png.width(), want.width() - kTightCropSlack) << t.png_name << " is " << png.width() << " wide";
    EXPECT_GE(png.height(), want.height() - kTightCropSlack) << t.png_name << " is " << png.height() << " high";
    expect_not_blank(png.convertToFormat(QImage::Format_RGB32), t.png_name);
  }

  // The PDF report of the same run holds every view, as searchable text.
  const std::string pdf = (dir_ / "report.pdf").string();
  const std::optional<std::string> problem = run.write_report(pdf);
  ASSERT_FALSE(problem) << *problem;
  const std::string text = testing::pdf_text(pdf);
  for (const ViewExportTarget& t : run.app().export_targets()) {
    EXPECT_NE(text.find(t.title), std::string::npos) << "the report lacks " << t.title;
  }
  // A known cell: the occupancy of the first week (a narrow table: no cell is
  // shortened to fit the page).
  const std::string first = file_bytes(dir_ / "weekly_2026.csv");
  const size_t row = first.find('\n') + 1;
  const std::string line = first.substr(row, first.find_first_of("\r\n", row) - row);
  const std::string cell = line.substr(line.rfind(',') + 1);
  ASSERT_FALSE(cell.empty());
  EXPECT_NE(text.find(cell), std::string::npos) << "the report lacks the cell " << cell;
  EXPECT_EQ(file_bytes(pdf).find("/Subtype /Image"), std::string::npos);

  // Each view's first page holds its chart whole: what is drawn fills the
  // chart's box on the page.
  const std::vector<std::string> pages = testing::pdf_page_texts(pdf);
  const QPageSize page_size = report_page_size(QLocale::system());
  for (const ReportView& v : report_views(run.app().export_targets())) {
    if (!v.chart) continue;
    const auto at = std::find_if(pages.begin(), pages.end(), [&](const std::string& p) { return first_line(p) == v.title; });
    ASSERT_NE(at, pages.end()) << "no page begins with " << v.title;
    const int page = static_cast<int>(at - pages.begin()) + 1;
    const QImage img = testing::pdf_page_image(pdf, page, 72);
    ASSERT_FALSE(img.isNull());
    const QRect box = report_chart_box(v.chart_size, page_size).toAlignedRect().adjusted(1, 1, -1, -1)
                          .intersected(img.rect());
    const QRect drawn = ink_box(img, box);
    EXPECT_GE(drawn.width(), box.width() * 9 / 10)
        << v.title << " (page " << page << "): the chart spans " << drawn.width() << " of " << box.width() << " pt";
    EXPECT_GE(drawn.height(), box.height() * 8 / 10)
        << v.title << " (page " << page << "): the chart is " << drawn.height() << " of " << box.height() << " pt high";
  }

  expect_report_reads_well(pdf, run.app().export_targets(), dir_);
}

// The workbook of a run holds each view's CSV cell for cell, under the
// headings the window shows, as typed cells: money, percentages, counts and
// days as numbers, dates as dates. The blank rows the five-year tables put
// between years stay out of the sheets. A view without rows has its sheet
// with the headings alone and no chart, as its CSV has the heading line
// alone. Returns the number of such views.
std::size_t expect_sheets_hold_the_csvs(ExportAllRun& run, const std::filesystem::path& dir) {
  const std::string path = (dir / "report.xlsx").string();
  const std::optional<std::string> problem = run.write_workbook(path);
  EXPECT_FALSE(problem) << *problem;
  if (problem) return 0;
  const xlsx::Book book = xlsx::read(path);

  const std::vector<ViewExportTarget> targets = run.app().export_targets();
  std::vector<std::string> titles;
  for (const ViewExportTarget& t : targets) titles.push_back(t.title);
  std::vector<std::string> sheets = fit_sheet_names(titles, {std::string(kContentsSheetName)});
  sheets.insert(sheets.begin(), std::string(kContentsSheetName));
  EXPECT_EQ(book.sheet_names(), sheets);
  EXPECT_EQ(targets.size(), std::size(kGoldenFiles));
  if (book.sheets.size() != targets.size() + 1) return 0;

  std::size_t without_rows = 0;
  for (std::size_t v = 0; v < targets.size(); ++v) {
    const ViewExportTarget& t = targets[v];
    const xlsx::Sheet& sheet = book.sheets[v + 1];
    std::vector<std::vector<std::string>> csv = csv_records(file_bytes(dir / t.csv_name));
    EXPECT_FALSE(csv.empty()) << t.csv_name << " has no heading line";
    if (csv.empty()) continue;
    const std::vector<std::string> names = csv.front();
    csv.erase(csv.begin());
    std::erase_if(csv, [](const std::vector<std::string>& r) {
      return std::all_of(r.begin(), r.end(), [](const std::string& c) { return c.empty(); });
    });
    without_rows += csv.empty();
    for (std::size_t c = 0; c < names.size(); ++c) {
      const xlsx::Cell* heading = sheet.cell(cell_ref(c, 1));
      EXPECT_NE(heading, nullptr) << sheet.name << " lacks the heading of " << names[c];
      if (heading == nullptr) continue;
      EXPECT_EQ(heading->value, t.tree->heading(static_cast<int>(c)).toStdString()) << t.title;
      EXPECT_TRUE(heading->bold) << t.title;
    }
    for (std::size_t r = 0; r < csv.size(); ++r) {
      EXPECT_EQ(csv[r].size(), names.size()) << t.csv_name << " row " << r + 2;
      if (csv[r].size() != names.size()) break;
      for (std::size_t c = 0; c < names.size(); ++c) {
        const std::string ref = cell_ref(c, r + 2);
        expect_same_cell(csv[r][c], sheet.cell(ref), names[c] == "unit", sheet.name + "!" + ref + " (" + names[c] + ")");
      }
    }
    for (std::size_t c = 0; c < names.size(); ++c)
      EXPECT_EQ(sheet.cell(cell_ref(c, csv.size() + 2)), nullptr) << sheet.name << " has more rows than " << t.csv_name;
    EXPECT_EQ(sheet.frozen_top_left, "A2") << sheet.name;
    EXPECT_EQ(sheet.autofilter, "A1:" + cell_ref(names.size() - 1, csv.size() + 1)) << sheet.name;
    EXPECT_EQ(sheet.charts.size(), csv.empty() ? 0u : 1u) << sheet.name;
  }
  return without_rows;
}

TEST_F(GoldenExport, TheWorkbookHoldsEveryViewsTableAsTypedCells) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ExportAllResult result = run.write_files(dir_.string(), {});
  ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);
  EXPECT_EQ(expect_sheets_hold_the_csvs(run, dir_), 0u);
}

// In the first days of a year the views of the new year have few rows or
// none (Monthly has no month end yet); every one still has its sheet.
TEST_F(GoldenExport, InTheFirstDaysOfAYearEveryViewHasItsSheet) {
  Tunables t = tunables();
  t.clock = Clock::fixed({2027, 1, 4, 9, 0, 0, 0});
  use_tunables(t);
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ExportAllResult result = run.write_files(dir_.string(), {});
  ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);
  ASSERT_EQ(file_bytes(dir_ / "monthly_2027.csv"), "date,occupancy_pct\r\n");
  EXPECT_GE(expect_sheets_hold_the_csvs(run, dir_), 1u);
}

// ---------------------------------------------------------------- kept reports

bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }
constexpr const char* kNoBusRole = "CORVANE_GOLDEN_NO_KEYCHAIN";

// One report as the simulator saw it asked for: its first page's endpoint and
// body, and how many pages it took (later pages carry a query).
struct AskedReport {
  std::string endpoint;
  std::string body;
  int pages = 0;
  auto operator<=>(const AskedReport&) const = default;
};

std::vector<AskedReport> asked_reports(const std::vector<sim::LoggedRequest>& log) {
  const std::string prefix = "/api/v2/reports/";
  std::vector<AskedReport> out;
  std::map<std::string, std::size_t> paging;  // endpoint -> its report being paged
  for (const auto& r : log) {
    if (!r.path.starts_with(prefix)) continue;
    const std::string endpoint = r.path.substr(prefix.size());
    if (r.target == r.path) {
      out.push_back({endpoint, r.body, 1});
      paging[endpoint] = out.size() - 1;
    } else if (auto it = paging.find(endpoint); it != paging.end()) {
      ++out[it->second].pages;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What a later sign-in need not ask again on the day of the first: the
// occupancy of days already past, and the ledger lines of earlier years.
bool answer_stands(const AskedReport& r) {
  if (r.endpoint == "occupancy_summary.json") return Json::parse(r.body).at("as_of_to").get<std::string>() < "2026-12-15";
  if (r.endpoint == "general_ledger.json") return Json::parse(r.body).at("posted_on_to").get<std::string>() < "2026-01-01";
  return false;
}

// The golden export with kept reports, in a folder and a keychain service
// of the test's own (the real Secret Service of scripts/run-tests).
class GoldenKeptExport : public GoldenExport {
 protected:
  void SetUp() override {
    GoldenExport::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Tunables t = tunables();
    t.kept_reports_folder = (dir_ / "cache" / "corvane").string();
    t.kept_reports_keychain_service = "Corvane Analytics Test " + std::to_string(::getpid()) + " golden";
    use_tunables(t);
    if (std::getenv(kNoBusRole) != nullptr) return;
    try {
      system_keychain_provider(t.kept_reports_keychain_service)();
    } catch (const std::exception& e) {
      if (!in_test_session()) GTEST_SKIP() << "no Secret Service here (scripts/run-tests provides one): " << e.what();
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    if (std::getenv(kNoBusRole) == nullptr) {
      wait_for_kept_reports_lane(60000);
      if (auto place = kept_reports_place()) KeptReportStore::erase(*place, "acme");
    }
    GoldenExport::TearDown();
  }
  ReportCredentials credentials() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
  // One headless sign-in with kept reports, its files written into `out`.
  ExportAllResult kept_run(const std::string& out) {
    ExportAllRun run(credentials(), make_tabs);
    run.set_keep_reports(true);
    EXPECT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
    return run.write_files((dir_ / out).string(), {});
  }
};

// A first sign-in fills the store; a second draws every view from it and
// refreshes them, asking only for what can have changed since. Every file
// of both is the expected one.
TEST_F(GoldenKeptExport, ASecondSignInAsksOnlyForWhatCanHaveChangedAndWritesTheSameFiles) {
  sim().clear_requests();
  ExportAllResult first = kept_run("first");
  ASSERT_EQ(first.exit_code, 0) << ::testing::PrintToString(first.failures);
  expect_golden_tables(first, dir_ / "first");
  const std::vector<AskedReport> first_asked = asked_reports(log());
  const std::optional<std::filesystem::path> file = kept_reports_file(dir_ / "cache" / "corvane", "acme");
  ASSERT_TRUE(std::filesystem::exists(*file)) << "the first run kept nothing";

  sim().clear_requests();
  ExportAllResult second = kept_run("second");
  ASSERT_EQ(second.exit_code, 0) << ::testing::PrintToString(second.failures);
  expect_golden_tables(second, dir_ / "second");

  std::vector<AskedReport> changeable;
  std::copy_if(first_asked.begin(), first_asked.end(), std::back_inserter(changeable),
               [](const AskedReport& r) { return !answer_stands(r); });
  const std::vector<AskedReport> second_asked = asked_reports(log());
  EXPECT_EQ(second_asked, changeable);
  EXPECT_LT(second_asked.size() * 3, first_asked.size()) << "most of a run's reports stand";

  // A third run finds the second's store whole: it asks for the same again.
  sim().clear_requests();
  ExportAllResult third = kept_run("third");
  ASSERT_EQ(third.exit_code, 0);
  EXPECT_EQ(asked_reports(log()), changeable);
}

// A sign-in with kept reports draws every view from them before its first
// request: with an hour's pacing nothing has been asked for when the status
// line says when the reports were fetched, and every table is the expected
// one already.
TEST_F(GoldenKeptExport, EveryViewIsDrawnFromKeptReportsBeforeTheFirstRequest) {
  ASSERT_EQ(kept_run("first").exit_code, 0);

  Tunables slow = tunables();
  slow.pace_seconds = 3600;
  use_tunables(slow);
  sim().clear_requests();
  ExportAllRun run(credentials(), make_tabs);
  run.set_keep_reports(true);
  run.app().show();
  run.app().pages()._open_main_page();
  // Once the refresh's first stage has laid out its requests, the time left
  // follows the caption; the two can land in one pass of the event loop.
  const std::string drawn = "Showing reports from Tue 15 Dec, 09:00; refreshing\u2026";
  ASSERT_TRUE(testing::run_until([&] { return run.app().status_line().var_status().starts_with(drawn); }))
      << run.app().status_line().var_status();
  testing::drain_events();
  EXPECT_TRUE(asked_reports(log()).empty());
  EXPECT_TRUE(run.app().auto_run().initial_load_in_progress()) << "the refresh goes on";
  expect_golden_tables(run.write_files((dir_ / "drawn").string(), {}), dir_ / "drawn");
}

// Without a usable keychain there is no store: the run is the run without
// one, and nothing is written to the cache folder. (A child process of this
// test without a session bus.)
TEST_F(GoldenKeptExport, WithoutAKeychainTheRunKeepsNothingAndWritesTheSameFiles) {
  if (std::getenv(kNoBusRole) == nullptr) {
    const std::filesystem::path child_log =
        dir_.parent_path() / ("corvane_golden_no_bus_" + std::to_string(::getpid()) + ".log");
    testing::SelfChild child(child_log, {std::string(kNoBusRole) + "=1"},
                             {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_TRUE(child.finish());
    std::filesystem::remove(child_log);
    return;
  }
  ExportAllResult result = kept_run("out");
  ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);
  expect_golden_tables(result, dir_ / "out");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cache"));
}

}  // namespace
}  // namespace corvane
