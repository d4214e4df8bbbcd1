// The PDF report: layout, pagination, searchable text and vector charts.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/chart/chart.hpp"
#include "app/report_pdf.hpp"
#include "app/tree_table.hpp"
#include "support/app_fixture.hpp"
#include "pdf_support.hpp"

namespace corvane {
namespace {

// Returns an empty string when the file cannot be opened, so a test that looks for the absence of
// something must first check that the bytes are not empty.
std::string read_bytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// A view as the window hands it to the report.
ViewExportTarget view_target(std::string title, TreeTable* tree, ChartFigure* chart = nullptr,
                             std::optional<ViewHeadline> headline = std::nullopt) {
  ViewExportTarget t;
  t.title = std::move(title);
  t.tree = tree;
  if (chart != nullptr) t.canvas = chart->canvas();
  t.headline = std::move(headline);
  return t;
}

// Two views: a chart with a short table, and a table long enough for three
// pages of rows.
struct ReportFixture {
  // The application object has to exist before the first widget. The tables get the host as their
  // parent, which deletes them with it, so the raw pointers are not freed here.
  ReportFixture() {
    testing::qt_app();
    host = std::make_unique<QWidget>();
    figure = ChartFigure::create(host.get(), 7.0, 3.6);
    figure->axes().set_title("Weekly occupancy 2026");
    figure->axes().plot({1, 2, 3, 4}, {91.5, 92.0, 93.25, 94.0});
    tree = new TreeTable({"week", "occupancy_pct"}, host.get());
    tree->set_rows({{{"week", "2026-01-04"}, {"occupancy_pct", "91.50"}},
                    {{"week", "2026-01-11"}, {"occupancy_pct", "92.00"}}});
    long_tree = new TreeTable({"unit", "noi"}, host.get());
    std::vector<TreeRow> rows;
    // The last digit of the row number varies the amount: row 7 gives "$1,270" and row 150 gives
    // "$1,200".
    for (int i = 1; i <= 150; ++i) rows.push_back({{"unit", "Unit " + std::to_string(i)}, {"noi", "$1,2" + std::to_string(i % 10) + "0"}});
    long_tree->set_rows(rows);
  }

  std::vector<ViewExportTarget> targets() const {
    return {view_target("Weekly Occupancy", tree, figure), view_target("Per Door NOI", long_tree),
            // Neither rows nor chart: left out.
            view_target("A view not loaded yet", new TreeTable({"x"}, host.get()))};
  }

  std::unique_ptr<QWidget> host;
  ChartFigure* figure = nullptr;
  TreeTable* tree = nullptr;
  TreeTable* long_tree = nullptr;
  QTemporaryDir dir;
};

TEST(ReportPdf, TitleContentsAndEveryViewWithItsTablePaginated) {
  ReportFixture f;
  const std::vector<ReportView> views = report_views(f.targets());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0].chart);
  EXPECT_FALSE(views[1].chart);

  const std::string path = f.dir.filePath(QStringLiteral("report.pdf")).toStdString();
  const ReportInfo info{"acme", "2026-12-15 09:00", "1.1.1"};
  const QPageSize a4(QPageSize::A4);
  const int pages = write_report_pdf(path, info, views, a4);
  // Title, contents, the chart view, and the long table over three pages.
  EXPECT_EQ(pages, 6);
  // The count worked out without a file, the writer's result and the page objects in the bytes
  // must all agree.
  EXPECT_EQ(report_page_count(views, a4), pages);
  const std::string bytes = read_bytes(path);
  EXPECT_EQ(testing::pdf_page_count(bytes), pages);

  const std::string text = testing::pdf_text(path);
  // "Weekly occupancy 2026", with a small o, is the chart's own title, so finding it shows that
  // chart text is searchable. "Unit 150" is the last row, so no rows were lost at the end.
  for (const char* expected : {"Corvane Analytics", "acme", "As of 2026-12-15 09:00", "1.1.1", "Contents",
                               "Weekly Occupancy", "Per Door NOI", "Per Door NOI (continued)", "92.00",
                               "Weekly occupancy 2026", "Unit 150", "$1,200", "Page 6 of 6"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
  }
  EXPECT_EQ(text.find("A view not loaded yet"), std::string::npos);
  // The headings are repeated on every page of the long table.
  size_t headings = 0;
  // The search is case-sensitive: the rows say "Unit", so they do not count as the heading "unit".
  for (size_t at = text.find("unit"); at != std::string::npos; at = text.find("unit", at + 1)) ++headings;
  EXPECT_GE(headings, 3u);
}

TEST(ReportPdf, ChartsAreVectorsNotPictures) {
  ReportFixture f;
  const std::string path = f.dir.filePath(QStringLiteral("report.pdf")).toStdString();
  write_report_pdf(path, {"acme", "now", "1.1.1"}, report_views(f.targets()), QPageSize(QPageSize::A4));
  const std::string bytes = read_bytes(path);
  ASSERT_FALSE(bytes.empty());
  // The PDF syntax allows the name with or without a space before it, so both spellings are
  // searched for.
  EXPECT_EQ(bytes.find("/Subtype /Image"), std::string::npos) << "a chart was embedded as a bitmap";
  EXPECT_EQ(bytes.find("/Subtype/Image"), std::string::npos) << "a chart was embedded as a bitmap";
}

TEST(ReportPdf, PageSizeFollowsTheLocaleAndAnUnwritablePathIsAnError) {
  EXPECT_EQ(report_page_size(QLocale(QLocale::English, QLocale::UnitedStates)).id(), QPageSize::Letter);
  EXPECT_EQ(report_page_size(QLocale(QLocale::German, QLocale::Germany)).id(), QPageSize::A4);
  // The same language as the first case but another country, so the country decides the size.
  EXPECT_EQ(report_page_size(QLocale(QLocale::English, QLocale::UnitedKingdom)).id(), QPageSize::A4);

  ReportFixture f;
  const std::vector<ReportView> views = report_views(f.targets());
  const QPageSize letter(QPageSize::Letter);
  const std::string path = f.dir.filePath(QStringLiteral("letter.pdf")).toStdString();
  // The computed count has to follow the page size too, not just fit A4.
  EXPECT_EQ(write_report_pdf(path, {"acme", "now", "1.1.1"}, views, letter), report_page_count(views, letter));
  // The folders in this path do not exist. The writer must not create them or report the failure
  // through its page count: it throws.
  EXPECT_THROW(write_report_pdf(f.dir.filePath(QStringLiteral("no/such/folder/x.pdf")).toStdString(),
                                {"acme", "now", "1.1.1"}, views, letter),
               std::runtime_error);
}

// Views as a window fills them: headings of their own, cells of two lines,
// a table of fourteen money columns, a chart on a canvas as wide as a large
// screen, and the headline figure of each.
struct PaperFixture {
  PaperFixture() {
    testing::qt_app();
    host = std::make_unique<QWidget>();
    // A window maximised on a wide screen makes a canvas of 19 by 4 inches.
    wide_chart = ChartFigure::create(host.get(), 19.0, 4.0);
    ChartAxes& axes = wide_chart->axes();
    axes.set_title("Mgmt Income by GL - 2026");
    axes.set_xlabel("GL Account");
    axes.set_ylabel("Amount ($/mo)");
    axes.bar({0, 1, 2}, {9216, 4829, 3878});
    axes.set_xticks({0, 1, 2}, {"4050-10\nManagement Fee Revenue", "4000-20\nAdmin Fee", "4100-10\nEviction Fee"});
    axes.set_xtick_label_style(90.0, 8.0);
    axes.set_y_formatter(currency_formatter());
    wide_chart->tight_layout();

    gl = new TreeTable({"account", "amount", "share"}, host.get());
    gl->set_headings({QStringLiteral("Account"), QStringLiteral("Amount"), QStringLiteral("Share")});
    gl->set_rows({{{"account", "4050-10\nManagement Fee Revenue"}, {"amount", "$9,216"}, {"share", "34.0%"}},
                  {{"account", "4000-20\nAdmin Fee"}, {"amount", "$4,829"}, {"share", "17.8%"}},
                  {{"account", "4100-10\nEviction Fee"}, {"amount", "$3,878"}, {"share", "14.3%"}}});

    std::vector<std::string> columns = {"account_name"};
    QStringList headings = {QStringLiteral("Account")};
    for (int m = 1; m <= 12; ++m) {
      columns.push_back("m" + std::to_string(m));
      headings << QStringLiteral("%1 2026").arg(QLocale::c().monthName(m, QLocale::ShortFormat));
    }
    columns.push_back("total");
    headings << QStringLiteral("Total");
    cash = new TreeTable(columns, host.get());
    cash->set_headings(headings);
    std::vector<TreeRow> rows;
    for (const char* account : {"4105 - Rent Income", "4120 - Utility Reimbursement", "6510 - Management Fees"}) {
      TreeRow row{{"account_name", account}, {"total", "-$11,937,395"}};
      for (int m = 1; m <= 12; ++m) row["m" + std::to_string(m)] = "-$1,009,845";
      rows.push_back(row);
    }
    cash->set_rows(rows);
  }

  std::vector<ViewExportTarget> targets() const {
    return {view_target("Mgmt Income by GL", gl, wide_chart,
                        ViewHeadline{"Management income per month, 2026", "$17,923"}),
            view_target("Cash Flow", cash, nullptr,
                        ViewHeadline{"Net cash flow, Jan 2026 \xE2\x80\x93 Dec 2026", "-$35,812,185"})};
  }

  std::string write(const std::vector<ViewExportTarget>& t, const QPageSize& page = QPageSize(QPageSize::A4)) {
    const std::string path = dir.filePath(QStringLiteral("paper.pdf")).toStdString();
    write_report_pdf(path, {"acme", "2026-12-15 09:00", "1.1.1"}, report_views(t, page), page);
    return path;
  }

  std::unique_ptr<QWidget> host;
  ChartFigure* wide_chart = nullptr;
  TreeTable* gl = nullptr;
  TreeTable* cash = nullptr;
  QTemporaryDir dir;
};

// The text of the pages of one view (its first page begins with its title).
std::string view_text(const std::vector<std::string>& pages, const std::string& title) {
  std::string out;
  for (const std::string& p : pages)
    if (p.rfind(" " + title + " ", 0) == 0 || p.rfind(" " + title + " (continued) ", 0) == 0) out += p;
  return out;
}

using testing::has_words;

// Every page of the report, charts included, on A4 and Letter: no text
// smaller than 7 points, no word drawn over another.
TEST(ReportPdf, NoTextBelowSevenPointsAndNoWordOverAnother) {
  PaperFixture f;
  ReportFixture more;
  std::vector<ViewExportTarget> targets = f.targets();
  for (const ViewExportTarget& t : more.targets()) targets.push_back(t);
  for (const QPageSize& page : {QPageSize(QPageSize::A4), QPageSize(QPageSize::Letter)}) {
    const std::string path = f.write(targets, page);
    const std::vector<std::vector<double>> sizes = testing::pdf_text_sizes(path);
    const std::vector<std::vector<testing::PdfWord>> words = testing::pdf_word_boxes(path);
    ASSERT_EQ(sizes.size(), words.size());
    ASSERT_GE(sizes.size(), 8u);
    for (std::size_t p = 0; p < sizes.size(); ++p) {
      ASSERT_FALSE(sizes[p].empty()) << "page " << p + 1 << " has no text";
      EXPECT_GE(*std::min_element(sizes[p].begin(), sizes[p].end()), 7.0 - 1e-6)
          << page.name().toStdString() << " page " << p + 1;
      EXPECT_EQ(testing::overlapping_words(words[p]), std::vector<std::string>{})
          << page.name().toStdString() << " page " << p + 1;
    }
  }
}

// Headings read as in the window; a cell of two lines takes two; a table
// wider than the page continues its columns in a second part with the first
// column again, and no cell is cut short.
TEST(ReportPdf, TablesReadAsTheWindowShowsThemWithEveryCellWhole) {
  PaperFixture f;
  const std::string path = f.write(f.targets());
  const std::vector<std::string> pages = testing::pdf_page_words(path);
  const std::string gl = view_text(pages, "Mgmt Income by GL");
  const std::string cash = view_text(pages, "Cash Flow");
  ASSERT_FALSE(gl.empty());
  ASSERT_FALSE(cash.empty());
  // The tables, after the charts' texts.
  const std::string gl_table = gl.substr(std::min(gl.size(), gl.find(" Account Amount Share ")));
  const std::string cash_table = cash.substr(std::min(cash.size(), cash.find(" Account Jan 2026 ")));
  const struct {
    const std::string& text;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {gl_table, {"Account Amount Share", "4050-10 Management Fee Revenue $9,216 34.0%", "4100-10 Eviction Fee $3,878"},
       {"account", "amount", "share"}},
      {cash_table,
       {"Account Jan 2026", "Dec 2026 Total", "4120 - Utility Reimbursement -$1,009,845", "-$11,937,395"},
       {"account_name", "m1", "m12", "total"}},
  };
  for (const auto& c : cases) {
    for (const std::string& w : c.present) EXPECT_TRUE(has_words(c.text, w)) << "missing: " << w << "\n" << c.text;
    for (const std::string& w : c.absent) EXPECT_FALSE(has_words(c.text, w)) << "a raw column name: " << w;
    EXPECT_EQ(c.text.find("\xE2\x80\xA6"), std::string::npos) << "a cell is cut short:\n" << c.text;
  }
  // Each account row is printed once per part: the first column repeats.
  std::size_t parts = 0;
  for (std::size_t at = cash.find(" Account "); at != std::string::npos; at = cash.find(" Account ", at + 1)) ++parts;
  EXPECT_EQ(parts, 2u);
  std::size_t rent = 0;
  for (std::size_t at = cash.find("4105 - Rent Income"); at != std::string::npos; at = cash.find("4105 - Rent Income", at + 1))
    ++rent;
  EXPECT_EQ(rent, 2u);

  // The two lines of a cell stand one above the other, in one row.
  const std::vector<std::string> layout = testing::pdf_page_texts(path);
  const std::string& first = layout.at(3);  // title, contents, summary, then the GL view
  const std::size_t name = first.find("Management Fee Revenue");
  ASSERT_NE(name, std::string::npos);
  const std::size_t code = first.rfind("4050-10", name);
  ASSERT_NE(code, std::string::npos);
  EXPECT_EQ(std::count(first.begin() + static_cast<std::ptrdiff_t>(code), first.begin() + static_cast<std::ptrdiff_t>(name), '\n'),
            1);
}

// After the contents, one page lists each view's headline figure; a view
// without one is left out of it.
TEST(ReportPdf, SummaryPageListsEachViewsHeadline) {
  PaperFixture f;
  std::vector<ViewExportTarget> targets = f.targets();
  ReportFixture more;
  targets.push_back(more.targets()[1]);  // a table without a headline
  const std::string path = f.write(targets);
  const std::vector<std::string> pages = testing::pdf_page_words(path);
  ASSERT_GE(pages.size(), 4u);
  EXPECT_TRUE(has_words(pages[1], "Summary 3")) << pages[1];
  const std::string& summary = pages[2];
  EXPECT_EQ(summary.rfind(" Summary View Figure Value ", 0), 0u) << summary;
  for (const ViewExportTarget& t : f.targets()) {
    EXPECT_TRUE(has_words(summary, t.title + " " + t.headline->label + " " + t.headline->value)) << summary;
  }
  EXPECT_FALSE(has_words(summary, "Per Door NOI")) << summary;
  EXPECT_TRUE(has_words(pages[1], "Per Door NOI")) << "the view itself stays in the report";

  // Without a headline anywhere there is no summary page.
  const std::string plain = f.write(more.targets());
  EXPECT_FALSE(has_words(testing::pdf_page_words(plain).at(1), "Summary"));
}

// A view that prints its table in another form (one row per property) is
// printed in that form; the window's rows stay as they are.
TEST(ReportPdf, APaperFormTakesThePlaceOfTheWindowsRows) {
  PaperFixture f;
  std::vector<ViewExportTarget> targets = f.targets();
  targets[0].paper_table = [] {
    return std::optional<PrintedTable>(PrintedTable{{"Account", "Amount"}, {{"All income", "$17,923"}}});
  };
  targets[1].paper_table = [] { return std::optional<PrintedTable>(); };  // none: as in the window
  const std::vector<std::string> pages = testing::pdf_page_words(f.write(targets));
  const std::string gl = view_text(pages, "Mgmt Income by GL");
  EXPECT_TRUE(has_words(gl, "Account Amount All income $17,923")) << gl;
  EXPECT_FALSE(has_words(gl, "$9,216")) << gl;
  EXPECT_TRUE(has_words(view_text(pages, "Cash Flow"), "4105 - Rent Income -$1,009,845"));
  EXPECT_EQ(f.gl->row_count(), 3);
}

}  // namespace
}  // namespace corvane
