// The PDF report: layout, pagination, searchable text and vector charts.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <string>

#include "app/chart/chart.hpp"
#include "app/report_pdf.hpp"
#include "app/tree_table.hpp"
#include "support/app_fixture.hpp"
#include "pdf_support.hpp"

namespace corvane {
namespace {

std::string read_bytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// Two views: a chart with a short table, and a table long enough for three
// pages of rows.
struct ReportFixture {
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
    for (int i = 1; i <= 150; ++i) rows.push_back({{"unit", "Unit " + std::to_string(i)}, {"noi", "$1,2" + std::to_string(i % 10) + "0"}});
    long_tree->set_rows(rows);
  }

  std::vector<ViewExportTarget> targets() const {
    std::vector<ViewExportTarget> t(3);
    t[0].title = "Weekly Occupancy";
    t[0].tree = tree;
    t[0].canvas = figure->canvas();
    t[1].title = "Per Door NOI";
    t[1].tree = long_tree;
    t[2].title = "A view not loaded yet";  // neither rows nor chart: left out
    t[2].tree = new TreeTable({"x"}, host.get());
    return t;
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
  EXPECT_EQ(report_page_count(views, a4), pages);
  const std::string bytes = read_bytes(path);
  EXPECT_EQ(testing::pdf_page_count(bytes), pages);

  const std::string text = testing::pdf_text(path);
  for (const char* expected : {"Corvane Analytics", "acme", "As of 2026-12-15 09:00", "1.1.1", "Contents",
                               "Weekly Occupancy", "Per Door NOI", "Per Door NOI (continued)", "92.00",
                               "Weekly occupancy 2026", "Unit 150", "$1,200", "Page 6 of 6"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
  }
  EXPECT_EQ(text.find("A view not loaded yet"), std::string::npos);
  // The headings are repeated on every page of the long table.
  size_t headings = 0;
  for (size_t at = text.find("unit"); at != std::string::npos; at = text.find("unit", at + 1)) ++headings;
  EXPECT_GE(headings, 3u);
}

TEST(ReportPdf, ChartsAreVectorsNotPictures) {
  ReportFixture f;
  const std::string path = f.dir.filePath(QStringLiteral("report.pdf")).toStdString();
  write_report_pdf(path, {"acme", "now", "1.1.1"}, report_views(f.targets()), QPageSize(QPageSize::A4));
  const std::string bytes = read_bytes(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("/Subtype /Image"), std::string::npos) << "a chart was embedded as a bitmap";
  EXPECT_EQ(bytes.find("/Subtype/Image"), std::string::npos) << "a chart was embedded as a bitmap";
}

TEST(ReportPdf, PageSizeFollowsTheLocaleAndAnUnwritablePathIsAnError) {
  EXPECT_EQ(report_page_size(QLocale(QLocale::English, QLocale::UnitedStates)).id(), QPageSize::Letter);
  EXPECT_EQ(report_page_size(QLocale(QLocale::German, QLocale::Germany)).id(), QPageSize::A4);
  EXPECT_EQ(report_page_size(QLocale(QLocale::English, QLocale::UnitedKingdom)).id(), QPageSize::A4);

  ReportFixture f;
  const std::vector<ReportView> views = report_views(f.targets());
  const QPageSize letter(QPageSize::Letter);
  const std::string path = f.dir.filePath(QStringLiteral("letter.pdf")).toStdString();
  EXPECT_EQ(write_report_pdf(path, {"acme", "now", "1.1.1"}, views, letter), report_page_count(views, letter));
  EXPECT_THROW(write_report_pdf(f.dir.filePath(QStringLiteral("no/such/folder/x.pdf")).toStdString(),
                                {"acme", "now", "1.1.1"}, views, letter),
               std::runtime_error);
}

}  // namespace
}  // namespace corvane
