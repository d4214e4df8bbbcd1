// A device pixel ratio of 2 (QT_SCALE_FACTOR=2): the window is laid out as
// at 1 and drawn with twice the pixels, every one of them drawn rather than
// an enlarged one of a smaller picture; an exported chart is the same PNG as
// at 1 (the same pixels, whatever the screen). The program draws the window
// in two child processes of itself, at 1 and at 2.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <cmath>
#include <string>

#include "analytics/chart_data.hpp"
#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/line_chart.hpp"
#include "app/page_flow.hpp"
#include "support/app_fixture.hpp"

namespace corvane {
namespace {

using testing::AppHarness;
using testing::drain_events;

// Set for the child: where it writes what it drew.
constexpr const char* kChildDirVariable = "CORVANE_HIDPI_CHILD_DIR";

// The signed-in window at 1366 x 768 on its weekly occupancy page, with a
// year's line and its median drawn; what both processes draw.
struct WeeklyWindow {
  WeeklyWindow() {
    h.app->pages()._open_main_page();
    App& window = *h.app;
    window.show();
    window.setWindowState(Qt::WindowNoState);  // the main page opens maximised
    window.resize(1366, 768);
    drain_events();
    QTabWidget* top = window.pages().nb_top();
    for (int i = 0; i < top->count(); ++i)
      if (top->tabText(i) == QStringLiteral("Occupancy")) top->setCurrentIndex(i);
    auto* inner = top->currentWidget()->findChild<QTabWidget*>();
    for (int i = 0; inner != nullptr && i < inner->count(); ++i)
      if (inner->tabText(i) == QStringLiteral("Weekly")) inner->setCurrentIndex(i);
    for (const ViewExportTarget& t : window.export_targets())
      if (t.key == "weekly") canvas = t.canvas;
    LineChart chart;
    chart.title = "Weekly Occupancy - 2026";
    chart.x_label = "Week #";
    chart.y_label = "Occupancy (%)";
    chart.y_percent = true;
    chart.annotation = "Median: 95.1%";
    LineSeries line;
    line.color = "#9467bd";
    for (int w = 1; w <= 50; ++w) {
      line.x.push_back(w);
      line.y.push_back(94.0 + 2.0 * std::sin(w / 5.0));
    }
    chart.lines.push_back(line);
    if (canvas) {
      draw_line_chart(canvas->figure()->axes(), chart);
      canvas->figure()->tight_layout();
      canvas->draw();
    }
    drain_events();
  }

  // Where the parts of the window are, in the window's own units.
  std::string layout() const {
    std::string out;
    QWidget* window = h.app.get();
    for (const char* name : {"canvas_weekly", "btn_weekly_export", "btn_weekly_view", "spin_weekly", "lbl_footer"}) {
      auto* w = window->findChild<QWidget*>(QString::fromUtf8(name));
      if (w == nullptr) continue;
      const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
      out += std::string(name) + " " + std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
             std::to_string(r.width()) + " " + std::to_string(r.height()) + "\n";
    }
    if (canvas) {
      const QRectF plot = canvas->figure()->axes().plot_rect_display();
      out += "plot " + std::to_string(std::lround(plot.x())) + " " + std::to_string(std::lround(plot.y())) + " " +
             std::to_string(std::lround(plot.width())) + " " + std::to_string(std::lround(plot.height())) + "\n";
    }
    return out;
  }

  // The canvas's place in the window.
  QRect canvas_rect() const { return QRect(canvas->mapTo(h.app.get(), QPoint(0, 0)), canvas->size()); }

  AppHarness h;
  QPointer<ChartCanvas> canvas;
};

void write_text(const QString& path, const std::string& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.data(), static_cast<qint64>(text.size()));
}

std::string read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// How much of a picture's ink is drawn at its own pixel size: among the
// aligned 2 x 2 blocks that hold ink, the share whose four pixels differ
// strongly. A picture enlarged two times has next to none.
double fine_detail(const QImage& img) {
  long inked = 0, detailed = 0;
  for (int y = 0; y + 1 < img.height(); y += 2)
    for (int x = 0; x + 1 < img.width(); x += 2) {
      int lo = 255, hi = 0;
      for (const QPoint p : {QPoint(x, y), QPoint(x + 1, y), QPoint(x, y + 1), QPoint(x + 1, y + 1)}) {
        const int g = qGray(img.pixel(p));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
      }
      if (lo > 200) continue;
      ++inked;
      detailed += hi - lo > 120;
    }
  return inked == 0 ? 0.0 : static_cast<double>(detailed) / static_cast<double>(inked);
}

// The child's part: draws the window at the ratio it was started with and
// writes what it drew. Skipped unless started by the test below.
TEST(HiDpiChild, WritesTheWindowAsDrawn) {
  const QString dir = qEnvironmentVariable(kChildDirVariable);
  if (dir.isEmpty()) GTEST_SKIP() << "run by HiDpi.TheWindowAndItsChartsAtTwiceThePixels";
  WeeklyWindow w;
  ASSERT_TRUE(w.canvas);
  write_text(dir + "/ratio.txt", std::to_string(w.h.app->devicePixelRatioF()));
  write_text(dir + "/layout.txt", w.layout());
  ASSERT_TRUE(w.h.app->grab().save(dir + "/window.png", "PNG"));
  w.canvas->figure()->savefig((dir + "/export.png").toStdString(), "png");
}

// Draws the window in a child process at the given ratio, on a screen
// large enough for the window at either ratio; its files go into dir.
void draw_in_child(const QString& dir, const char* ratio) {
  const QString config = dir + "/screen.json";
  write_text(config, R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 3200, "height": 2000,
                                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromUtf8(ratio));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
  env.insert(QString::fromUtf8(kChildDirVariable), dir);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HiDpiChild.*")});
  ASSERT_TRUE(child.waitForFinished(120000)) << "the child at " << ratio << " did not finish";
  ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  ASSERT_EQ(read_text(dir + "/ratio.txt").substr(0, 1), ratio) << child.readAll().toStdString();
}

// "canvas_weekly x y w h" of a layout.
QRect canvas_in(const std::string& layout) {
  int x = 0, y = 0, w = 0, h = 0;
  const auto at = layout.find("canvas_weekly ");
  if (at != std::string::npos) std::sscanf(layout.c_str() + at, "canvas_weekly %d %d %d %d", &x, &y, &w, &h);
  return QRect(x, y, w, h);
}

TEST(HiDpi, TheWindowAndItsChartsAtTwiceThePixels) {
  testing::qt_app();
  QTemporaryDir one, two;
  ASSERT_TRUE(one.isValid() && two.isValid());
  draw_in_child(one.path(), "1");
  draw_in_child(two.path(), "2");

  // Laid out as at 1.
  const std::string layout = read_text(one.filePath(QStringLiteral("layout.txt")));
  const QRect canvas = canvas_in(layout);
  ASSERT_GT(canvas.width(), 1000) << layout;
  EXPECT_EQ(read_text(two.filePath(QStringLiteral("layout.txt"))), layout);

  // Twice the pixels, each drawn: a chart drawn at 2 holds far more fine
  // detail than the same chart drawn at 1 and enlarged.
  const QImage at_one(one.filePath(QStringLiteral("window.png")));
  const QImage at_two(two.filePath(QStringLiteral("window.png")));
  ASSERT_EQ(at_two.size(), at_one.size() * 2);
  const QImage chart_one = at_one.copy(canvas).convertToFormat(QImage::Format_RGB32);
  const QImage chart_two =
      at_two.copy(QRect(canvas.topLeft() * 2, canvas.size() * 2)).convertToFormat(QImage::Format_RGB32);
  const double drawn = fine_detail(chart_two);
  for (const Qt::TransformationMode mode : {Qt::FastTransformation, Qt::SmoothTransformation}) {
    const double enlarged = fine_detail(chart_one.scaled(chart_one.size() * 2, Qt::IgnoreAspectRatio, mode));
    EXPECT_GT(drawn, 2 * enlarged + 0.05) << "drawn " << drawn << ", enlarged " << enlarged;
  }

  // The exported chart: the PNG of the chart at 1, the same pixels (a text
  // may sit a pixel or two apart where the fonts round differently).
  const QImage mine(one.filePath(QStringLiteral("export.png")));
  const QImage theirs(two.filePath(QStringLiteral("export.png")));
  ASSERT_FALSE(mine.isNull());
  ASSERT_FALSE(theirs.isNull());
  EXPECT_EQ(theirs.width(), mine.width());
  EXPECT_LE(std::abs(theirs.height() - mine.height()), 2);
  EXPECT_LE(mine.width(), canvas.width()) << "the chart is exported at its size in the window";
  EXPECT_GT(mine.width(), canvas.width() - 40);
  // A pixel matches when the other picture has a like one at most a pixel
  // across and two up or down.
  const int w = std::min(mine.width(), theirs.width()), h = std::min(mine.height(), theirs.height());
  const auto like_nearby = [&](int x, int y) {
    const int want = qGray(mine.pixel(x, y));
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int tx = x + dx, ty = y + dy;
        if (tx >= 0 && ty >= 0 && tx < w && ty < h && std::abs(qGray(theirs.pixel(tx, ty)) - want) < 48) return true;
      }
    return false;
  };
  long differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) differing += !like_nearby(x, y);
  EXPECT_LT(differing, static_cast<long>(w) * h / 1000) << differing << " of " << w * h << " pixels differ";
}

}  // namespace
}  // namespace corvane
