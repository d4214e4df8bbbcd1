// Chart services: batched canvas resizes, debounce, blank chart, and the
// hover read-out's pick and placement rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QVBoxLayout>
#include <QDate>
#include <cmath>
#include <limits>
#include <set>

#include "app/chart_services.hpp"
#include "app/job_runner.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "app/chart/line_chart.hpp"
#include "support/app_fixture.hpp"
#include "support/chart_checks.hpp"

namespace corvane {
namespace {

HoverSpec line_spec(const ChartLine* line) {
  HoverSpec s;
  s.line = line;
  return s;
}

SeriesStyle labeled(const std::string& label) {
  SeriesStyle s;
  s.label = label;
  return s;
}

using testing::AppHarness;
using testing::drain_events;
using testing::run_until;

// A shown canvas in a window of its own, and the chart services.
struct ChartHarness {
  explicit ChartHarness(Tunables t = AppHarness::fast_tunables()) : scoped(std::move(t)) {
    testing::qt_app();
    host = new QWidget();
    owner.reset(host);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    figure = ChartFigure::create(host);
    layout->addWidget(figure->canvas());
    host->resize(640, 480);
    host->show();
    drain_events();
  }
  ScopedTunables scoped;
  ChartServices charts{nullptr};
  QWidget* host = nullptr;
  std::unique_ptr<QWidget> owner;
  ChartFigure* figure = nullptr;
};

TEST(CanvasRegistry, SmallSizesAreIgnoredAndTheFigureHasAFloor) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  ChartCanvas* canvas = h.figure->canvas();
  h.figure->set_size_inches(3, 3);

  charts._queue_canvas_resize(canvas, 8, 400);
  EXPECT_EQ(charts._pending_chart_resize_count(), 0u);
  EXPECT_FALSE(charts._chart_resize_pending());

  charts._queue_canvas_resize(canvas, 11, 400);
  EXPECT_TRUE(charts._chart_resize_pending());
  ASSERT_TRUE(run_until([&] { return !charts._chart_resize_pending(); }));
  EXPECT_DOUBLE_EQ(h.figure->width_inches(), 0.5);  // 11 / 100 is below the floor
  EXPECT_DOUBLE_EQ(h.figure->height_inches(), 4.0);
}

TEST(CanvasRegistry, SizeEventsWithinABatchGiveOneResizeToTheLastSize) {
  Tunables t = AppHarness::fast_tunables();
  t.canvas_resize_batch_ms = 40;
  ChartHarness h(t);
  ChartServices& charts = h.charts;
  auto* fig = ChartFigure::create(nullptr);
  std::unique_ptr<QWidget> owner(fig->canvas());
  charts._queue_canvas_resize(fig->canvas(), 300, 200);
  charts._queue_canvas_resize(fig->canvas(), 500, 250);
  charts._queue_canvas_resize(fig->canvas(), 700, 350);
  EXPECT_EQ(charts._pending_chart_resize_count(), 1u);
  ASSERT_TRUE(run_until([&] { return !charts._chart_resize_pending(); }));
  EXPECT_DOUBLE_EQ(fig->width_inches(), 7.0);
  EXPECT_DOUBLE_EQ(fig->height_inches(), 3.5);
}

TEST(CanvasRegistry, RegistersOnceAndFollowsTheWidgetSize) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  ChartCanvas* canvas = h.figure->canvas();
  const std::size_t before = charts._registered_canvas_count();
  charts._register_chart_canvas(canvas);
  charts._register_chart_canvas(canvas);
  EXPECT_EQ(charts._registered_canvas_count(), before + 1);

  h.host->resize(820, 410);
  ASSERT_TRUE(run_until([&] { return std::abs(h.figure->width_inches() - 8.2) < 1e-9; }));
  EXPECT_DOUBLE_EQ(h.figure->height_inches(), 4.1);

  // A destroyed canvas is skipped by every later pass.
  h.owner.reset();
  drain_events();
  EXPECT_EQ(charts._registered_canvas_count(), before);
  charts.refresh_registered_canvases();
  drain_events();
}

// A page that was never shown may still be laid out, at the size a widget
// has before it is ever shown: its chart keeps the figure's own size (and is
// exported at it) until the page is shown, and then follows the widget.
TEST(CanvasRegistry, ACanvasNeverShownKeepsItsFiguresSizeUntilShown) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  QWidget window;
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget(&window);
  outer->addWidget(page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  ChartFigure* fig = ChartFigure::create(page, 9.0, 3.6);
  layout->addWidget(fig->canvas());
  charts._register_chart_canvas(fig->canvas());
  fig->axes().bar({1, 2, 3}, {3, 2, 1});
  page->layout()->activate();
  ASSERT_LT(fig->canvas()->width(), 200) << "the hidden page was not laid out small";
  charts.request_canvas_resize(fig->canvas());
  charts.refresh_registered_canvases();
  drain_events();
  ASSERT_TRUE(run_until([&] { return !charts._chart_resize_pending(); }));
  EXPECT_DOUBLE_EQ(fig->width_inches(), 9.0);
  EXPECT_DOUBLE_EQ(fig->height_inches(), 3.6);
  const QImage img = fig->render_image();
  EXPECT_GT(img.width(), 860);
  EXPECT_GT(img.height(), 320);

  window.resize(820, 410);
  window.show();
  ASSERT_TRUE(run_until([&] { return std::abs(fig->width_inches() - 8.2) < 1e-9; }));
  EXPECT_DOUBLE_EQ(fig->height_inches(), 4.1);
}

TEST(Debounce, ManyCallsRunTheLastOperationOnce) {
  testing::RunnerHarness h;
  JobRunner& runner = *h.runner;
  std::vector<int> runs;
  for (int i = 0; i < 5; ++i) runner._debounce("monthly", [&runs, i] { runs.push_back(i); }, 30);
  ASSERT_TRUE(run_until([&] { return !runs.empty(); }));
  drain_events();
  EXPECT_EQ(runs, std::vector<int>{4});

  // Other keys are independent.
  runner._debounce("weekly", [&runs] { runs.push_back(10); }, 1);
  runner._debounce("monthly", [&runs] { runs.push_back(20); }, 1);
  ASSERT_TRUE(run_until([&] { return runs.size() == 3; }));
}

TEST(BlankChart, ShowsFrameTitleAndMessageAndDropsTheHover) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  ChartAxes& ax = h.figure->axes();
  ChartLine* line = ax.plot({1, 2, 3}, {4, 5, 6});
  charts._install_line_hover(&ax, h.figure->canvas(), {line_spec(line)});
  ASSERT_TRUE(h.figure->canvas()->hover);

  charts._render_blank_chart(&ax, h.figure->canvas(), std::string("Monthly Occupancy"),
                          std::string("No data for 2024."));
  EXPECT_EQ(ax.title(), "Monthly Occupancy");
  EXPECT_EQ(ax.texts(), std::vector<std::string>{"No data for 2024."});
  EXPECT_EQ(ax.xlim(), std::make_pair(0.0, 1.0));
  EXPECT_EQ(ax.ylim(), std::make_pair(0.0, 1.0));
  EXPECT_EQ(ax.series_count(), 0u);
  EXPECT_FALSE(h.figure->canvas()->hover);
  EXPECT_EQ(h.figure->canvas()->motion_handler_count(), 0u);

  charts._render_blank_chart(&ax, nullptr, std::string("Only a title"), std::nullopt);
  EXPECT_TRUE(ax.texts().empty());
  charts._render_blank_chart(nullptr, h.figure->canvas());  // nothing to draw into
}

// Pages that are not on screen are drawn without layout work; once shown
// they must look exactly like a chart drawn on screen: ticks, title, lines
// and the lower-right text block in place. Drawn twice, so the second
// picture replaces the first.
TEST(HiddenCanvas, ShowsTheLatestDrawingOnceShown) {
  ChartHarness shown;
  auto chart_for = [](double shift) {
    LineChart c;
    c.title = "Weekly Occupancy - 2026";
    c.x_label = "Week #";
    c.y_label = "Occupancy (%)";
    c.y_percent = true;
    c.x_ticks = {{1, "1"}, {10, "10"}, {20, "20"}};
    LineSeries s;
    s.x = {1, 5, 10, 15, 20};
    s.y = {0.9 + shift, 0.93, std::nan(""), 0.95, 0.97};
    c.lines.push_back(s);
    c.annotation = "Median 2026: 94.0%";
    return c;
  };

  auto on_screen = [&](const LineChart& c) {
    draw_line_chart(shown.figure->axes(), c);
    shown.figure->canvas()->draw();
    drain_events();
    return shown.figure->canvas()->grab().toImage();
  };

  QWidget hidden_host;
  auto* layout = new QVBoxLayout(&hidden_host);
  layout->setContentsMargins(0, 0, 0, 0);
  ChartFigure* hidden = ChartFigure::create(&hidden_host);
  layout->addWidget(hidden->canvas());
  hidden_host.resize(640, 480);
  draw_line_chart(hidden->axes(), chart_for(-0.1));
  hidden->canvas()->draw();
  draw_line_chart(hidden->axes(), chart_for(0.0));
  hidden->canvas()->draw_idle();
  hidden_host.show();
  drain_events();

  const QImage expected = on_screen(chart_for(0.0));
  const QImage got = hidden->canvas()->grab().toImage();
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_FALSE(got == on_screen(chart_for(-0.1)));
}

// Five-year charts keep their plot full height: the legend goes to the
// right; other legends stay under the plot, and a new drawing resets it.
TEST(LineChartLegend, OutsideAtTheRightOnlyWhenAsked) {
  ChartHarness h;
  LineChart c;
  for (int year : {2025, 2026}) {
    LineSeries s;
    s.legend = std::to_string(year);
    s.x = {1, 2};
    s.y = {0.9, 0.95};
    c.lines.push_back(s);
  }
  c.legend_outside = true;
  draw_line_chart(h.figure->axes(), c);
  EXPECT_TRUE(h.figure->axes().legend_visible());
  EXPECT_TRUE(h.figure->axes().legend_at_right());
  c.legend_outside = false;
  draw_line_chart(h.figure->axes(), c);
  EXPECT_TRUE(h.figure->axes().legend_visible());
  EXPECT_FALSE(h.figure->axes().legend_at_right());
}

// A legend in the upper right sits inside the plot against its upper right
// corner, with every entry whole, one under the other; a new drawing puts
// the legend back under the plot.
TEST(LegendUpperRight, InsideThePlotWithEveryEntryWhole) {
  ChartHarness h;
  ChartAxes& ax = h.figure->axes();
  const std::vector<std::string> labels = {"Decisions", "30-Day Average of the Decisions"};
  const QFontMetricsF metrics(QApplication::font());
  const double long_label = metrics.horizontalAdvance(QString::fromStdString(labels[1]));
  for (const QSize size : {QSize(640, 480), QSize(900, 300)}) {
    SCOPED_TRACE(size.height());
    h.host->resize(size);
    drain_events();
    // The legend of one entry, then of two.
    std::vector<QRectF> legends;
    for (std::size_t entries : {1u, 2u}) {
      ax.clear();
      ax.scatter({1, 2, 3}, {4, 2, 5}, labeled(labels[0]));
      ax.plot({1, 2, 3}, {3, 3.5, 4}, labeled(entries == 2 ? labels[1] : std::string()));
      ax.legend_upper_right();
      ax.refresh();
      ASSERT_TRUE(ax.legend_upper_right_inside());
      const QRectF plot = ax.plot_rect_display();  // y up: bottom() is the upper edge
      const QRectF legend = ax.legend_rect_display();
      EXPECT_TRUE(plot.contains(legend));
      EXPECT_LT(plot.right() - legend.right(), 12.0);
      EXPECT_LT(plot.bottom() - legend.bottom(), 12.0);
      EXPECT_LT(legend.height(), 0.6 * plot.height());
      legends.push_back(legend);
    }
    // The second entry adds a line below the first, and its label fits.
    EXPECT_GE(legends[1].height() - legends[0].height(), metrics.height());
    EXPECT_GT(legends[1].width(), long_label);
    EXPECT_LT(legends[1].width(), 2 * long_label);
  }
  ax.clear();
  ax.plot({1, 2}, {1, 2}, labeled("2026"));
  ax.legend(true);
  EXPECT_FALSE(ax.legend_upper_right_inside());
  EXPECT_FALSE(ax.legend_at_right());
  EXPECT_FALSE(ax.plot_rect_display().contains(ax.legend_rect_display()));
}

// ---- Pick rules (display pixels = data units here) ----------------------------

std::optional<QPointF> identity(double x, double y) { return QPointF(x, y); }

HoverSpec points_spec(std::vector<std::vector<double>> pts, double tolerance = 18.0) {
  HoverSpec s;
  s.points = std::move(pts);
  s.tolerance = tolerance;
  return s;
}

TEST(HoverPick, ABarUnderThePointerWinsOverANearbyLinePoint) {
  ChartBar bar{90, 20, 0, 50};
  HoverSpec near_line = points_spec({{100, 52}});
  HoverSpec bar_spec;
  bar_spec.bars = std::vector<const ChartBar*>{nullptr, &bar};
  const auto prepared = prepare_hover_specs({near_line, bar_spec});
  ASSERT_EQ(prepared.size(), 2u);
  const auto pick = pick_hover_point(prepared, QPointF(95, 40), true, identity);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entry, 1u);
  EXPECT_EQ(pick->index, 0u);  // the null bar was dropped
  EXPECT_DOUBLE_EQ(pick->x, 100.0);
  EXPECT_DOUBLE_EQ(pick->y, 50.0);
}

TEST(HoverPick, EqualDistancesGoToTheEarlierEntry) {
  const auto prepared = prepare_hover_specs({points_spec({{10, 0}}), points_spec({{-10, 0}})});
  const auto pick = pick_hover_point(prepared, QPointF(0, 0), true, identity);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->entry, 0u);
}

TEST(HoverPick, ToleranceDecides) {
  const double d = 18.5;
  auto at = [&](double tol) {
    return pick_hover_point(prepare_hover_specs({points_spec({{d, 0}}, tol)}), QPointF(0, 0), true,
                            identity);
  };
  EXPECT_FALSE(at(18.0));
  EXPECT_TRUE(at(24.0));
}

TEST(HoverPick, GapsAreNeverPickedAndBadSpecsAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HoverSpec bad = points_spec({{1.0}});  // one column only
  HoverSpec empty_bars;
  empty_bars.bars = std::vector<const ChartBar*>{nullptr};
  HoverSpec gaps = points_spec({{0, nan}, {nan, 0}, {30, 0}}, 100);
  const auto prepared = prepare_hover_specs({bad, empty_bars, gaps});
  ASSERT_EQ(prepared.size(), 1u);
  const auto pick = pick_hover_point(prepared, QPointF(0, 0), true, identity);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->index, 2u);
}

// A year's monthly chart keeps all twelve ticks while the data stops
// early; fixed limits stay as set.
TEST(FixedTicks, WidenLimitsThatFollowTheData) {
  ChartHarness h;
  ChartAxes& ax = h.figure->axes();
  ax.plot({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100});
  const auto data_only = ax.xlim();
  EXPECT_DOUBLE_EQ(data_only.first, 0.5);
  EXPECT_DOUBLE_EQ(data_only.second, 11.5);
  ax.set_xticks({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(ax.xlim(), std::make_pair(0.5, 12.0));
  EXPECT_TRUE(ax.to_display(12, 95).has_value());
  ax.set_xlim(1, 6);
  EXPECT_EQ(ax.xlim(), std::make_pair(1.0, 6.0));
  ax.clear();
  EXPECT_EQ(ax.xlim(), std::make_pair(0.0, 1.0));
}

// Turned tick labels (addresses, GL names) are cut with "…" where a short
// chart has no room for them, so that they stay inside the chart and above
// the axis title; a tall chart shows them whole. Labels that read the same
// once cut are all kept.
TEST(TurnedTickLabels, StayInsideTheChartAndAboveTheAxisTitle) {
  ChartHarness h;
  ChartAxes& ax = h.figure->axes();
  const std::vector<std::string> names = {
      "4400-30 Cleaning Revenue - Indoor",
      "4400-30 Cleaning Revenue - Outdoor",
      "4000-30 Leasing Fee",
  };
  ax.bar({0, 1, 2}, {5, 3, 2});
  ax.set_xticks({0, 1, 2}, names);
  ax.set_xtick_label_style(90.0, 8.0);
  ax.set_xlabel("GL Account");
  ax.set_title("Mgmt Income by GL - 2026");
  auto* view = h.figure->canvas()->findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);

  struct Case {
    int height;
    bool all_whole;
  };
  // An exported chart, the chart of the smallest window, a tall chart.
  for (const Case c : {Case{260, false}, Case{470, false}, Case{760, true}}) {
    h.host->resize(640, c.height);
    drain_events();
    ax.refresh();
    std::vector<QGraphicsTextItem*> labels;
    QGraphicsTextItem* title = nullptr;
    for (QGraphicsItem* item : view->scene()->items()) {
      auto* text = dynamic_cast<QGraphicsTextItem*>(item);
      if (text == nullptr || !text->isVisible() || text->toPlainText().isEmpty()) continue;
      const QString plain = text->toPlainText();
      if (plain == QStringLiteral("GL Account")) {
        title = text;
      } else if (text->rotation() != 0.0) {  // the turned x labels (this chart has no y title)
        labels.push_back(text);
      }
    }
    ASSERT_NE(title, nullptr) << c.height;
    ASSERT_EQ(labels.size(), names.size()) << c.height;
    const QRectF scene_rect = view->sceneRect();
    bool whole = true;
    for (QGraphicsTextItem* label : labels) {
      const QRectF r = label->sceneBoundingRect();
      EXPECT_LE(r.bottom(), title->sceneBoundingRect().top() + 1.0) << c.height << " " << label->toPlainText().toStdString();
      EXPECT_LE(r.bottom(), scene_rect.bottom()) << c.height;
      whole = whole && !label->toPlainText().contains(QChar(0x2026));
    }
    EXPECT_EQ(whole, c.all_whole) << c.height;
  }
}

// Two-line tick labels (an address, a GL account's code over its name) keep
// both lines, and each line is cut with "…" on its own: accounts whose names
// begin alike still read apart by their codes. They stay inside the chart
// and above the axis title; text that looks like markup is shown as it is.
TEST(TurnedTickLabels, KeepTheirTwoLinesEachCutOnItsOwn) {
  ChartHarness h;
  ChartAxes& ax = h.figure->axes();
  const std::vector<std::string> names = {
      "4900-10\nRenewal Fee - Tenant Portion",
      "4200-10\nRenewal Fee - Owner Portion",
      "1741 Meadowbrook Lane,\nAustin, TX 78701",
      "Smith & Sons <Ltd>",
  };
  ax.bar({0, 1, 2, 3}, {5, 3, 2, 1});
  ax.set_xticks({0, 1, 2, 3}, names);
  ax.set_xlabel("GL Account");
  ax.set_title("Mgmt Income by GL - 2026");
  auto* view = h.figure->canvas()->findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);
  const QString ellipsis(QChar(0x2026));

  // Upright (accounts, addresses) and at 45 degrees (owners).
  const std::vector<std::pair<double, int>> shapes = {{90.0, 260}, {90.0, 470}, {90.0, 760},
                                                      {45.0, 260}, {45.0, 470}, {45.0, 760}};
  for (const auto& [angle, height] : shapes) {
    SCOPED_TRACE(angle);
    ax.set_xtick_label_style(angle, 8.0);
    h.host->resize(640, height);
    drain_events();
    ax.refresh();
    const std::vector<std::string> shown = testing_support::x_tick_texts(*h.figure, "GL Account");
    ASSERT_EQ(shown.size(), names.size()) << height;
    QGraphicsTextItem* title = nullptr;
    std::vector<QGraphicsTextItem*> turned;
    for (QGraphicsItem* item : view->scene()->items()) {
      auto* text = dynamic_cast<QGraphicsTextItem*>(item);
      if (text == nullptr || !text->isVisible() || text->toPlainText().isEmpty()) continue;
      if (text->toPlainText() == QStringLiteral("GL Account")) title = text;
      if (text->rotation() != 0.0) turned.push_back(text);
    }
    ASSERT_NE(title, nullptr);
    for (QGraphicsTextItem* label : turned) {
      const QRectF r = label->sceneBoundingRect();
      EXPECT_LE(r.bottom(), title->sceneBoundingRect().top() + 1.0) << height;
      EXPECT_LE(r.bottom(), view->sceneRect().bottom()) << height;
    }
    bool any_cut = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const QStringList want = QString::fromStdString(names[i]).split('\n');
      const QStringList got = QString::fromStdString(shown[i]).split('\n');
      ASSERT_EQ(got.size(), want.size()) << height << " " << shown[i];
      for (qsizetype k = 0; k < want.size(); ++k) {
        if (got[k] == want[k]) continue;
        any_cut = true;
        ASSERT_TRUE(got[k].endsWith(ellipsis)) << height << " " << got[k].toStdString();
        EXPECT_TRUE(want[k].startsWith(got[k].chopped(1))) << height << " " << got[k].toStdString();
      }
      if (i < 2) {
        EXPECT_EQ(got[0], want[0]) << "an account's code line is short enough to stay whole";
      }
    }
    EXPECT_NE(shown[0], shown[1]) << height;
    EXPECT_EQ(any_cut, height < 760) << height;
  }
}

// A series of one point, or one point between gaps (the first month of a
// year that has just begun), has no line to draw: the point shows as a dot,
// and an axis of whole numbers keeps whole-number ticks around it.
TEST(LonePoints, ShowAsADotOnAnAxisAroundThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct Case {
    const char* name;
    std::vector<double> xs, ys;
    double x, y;
    std::vector<std::string> ticks;  // empty: fixed ticks, not checked
  } cases[] = {
      {"one week", {1}, {93.4}, 1, 93.4, {"1"}},
      {"january of twelve months", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {950, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}, 1, 950, {}},
      {"between gaps", {1, 2, 3, 4, 5}, {nan, 10, nan, 12, 13}, 2, 10, {"2", "3", "4", "5"}},
  };
  const QColor purple("#9467bd");
  for (const Case& c : cases) {
    ChartHarness h;
    ChartAxes& ax = h.figure->axes();
    SeriesStyle style;
    style.color = purple.name().toStdString();
    ax.plot(c.xs, c.ys, style);
    if (c.ticks.empty()) ax.set_xticks({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ax.set_xlabel("Week #");
    const auto [x0, x1] = ax.xlim();
    EXPECT_LT(x0, c.x) << c.name;
    EXPECT_GT(x1, c.x) << c.name;
    EXPECT_GE(x1 - x0, 1.0) << c.name << ": a whole unit at least";
    if (!c.ticks.empty()) {
      EXPECT_EQ(testing_support::x_tick_texts(*h.figure, "Week #"), c.ticks) << c.name;
    }

    const QImage img = h.figure->render_image(std::nullopt, false);
    ASSERT_EQ(img.size(), h.figure->canvas()->size()) << c.name;
    const auto at = ax.to_display(c.x, c.y);
    ASSERT_TRUE(at) << c.name;
    const QPoint centre(static_cast<int>(at->x()), static_cast<int>(ax.display_height() - at->y()));
    const QRect around(centre - QPoint(6, 6), QSize(13, 13));
    EXPECT_GE(testing_support::pixels_like(img, purple, 40, around), 20) << c.name << ": the point is not drawn";
  }
}

// Ticks of a date axis fall on whole days and never read the same twice,
// however few days the points cover; a single day's points are shown among
// the days around them.
TEST(DateAxes, NeverRepeatATickLabel) {
  const double day = date_to_num(2027, 1, 2);
  const struct Case {
    const char* name;
    std::vector<double> xs;
    const char* pattern;
  } cases[] = {
      {"one approval", {day + 0.6}, "yyyy-MM-dd"},
      {"a decision and its day's average", {day, day + 0.6}, "yyyy-MM-dd"},
      {"two days", {day, day + 1.9}, "yyyy-MM-dd"},
      {"three weeks", {day - 20, day}, "yyyy-MM-dd"},
      {"a year", {day - 300, day}, "yyyy-MM-dd"},
      {"six weeks by month", {day - 42, day}, "MMM yyyy"},
  };
  for (const Case& c : cases) {
    ChartHarness h;
    ChartAxes& ax = h.figure->axes();
    ax.scatter(c.xs, std::vector<double>(c.xs.size(), 5.0));
    ax.set_x_dates(c.pattern);
    ax.set_xtick_label_style(30, 0);
    ax.set_xlabel("Approval Date");
    const std::vector<std::string> ticks = testing_support::x_tick_texts(*h.figure, "Approval Date");
    ASSERT_GE(ticks.size(), 2u) << c.name;
    std::set<std::string> unique(ticks.begin(), ticks.end());
    EXPECT_EQ(unique.size(), ticks.size()) << c.name << ": " << ::testing::PrintToString(ticks);
    for (const std::string& t : ticks)
      EXPECT_TRUE(QDate::fromString(QString::fromStdString(t), QString::fromUtf8(c.pattern)).isValid())
          << c.name << ": " << t;
    const auto [x0, x1] = ax.xlim();
    EXPECT_LT(x0, *std::min_element(c.xs.begin(), c.xs.end())) << c.name;
    EXPECT_GT(x1, *std::max_element(c.xs.begin(), c.xs.end())) << c.name;
    EXPECT_GE(x1 - x0, 6.0) << c.name << ": a few days at least";
  }
}

// Percent ticks carry as many decimals as the visible span needs, so that
// ticks 2.5 points apart never read "98%" for 97.5.
TEST(PercentTicks, DecimalsFollowTheVisibleSpan) {
  const struct {
    double span;
    int decimals;
  } cases[] = {{100, 0}, {50, 0}, {49, 1}, {13.1, 1}, {5, 1}, {4.9, 2}, {0.5, 2}, {0.001, 5},
               {0, 0},   {-3, 0}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0}};
  for (const auto& c : cases) EXPECT_EQ(percent_decimals_for_span(c.span), c.decimals) << c.span;
  EXPECT_EQ(percent_formatter(percent_decimals_for_span(12.5))(97.5), "97.5%");
  EXPECT_EQ(percent_formatter(percent_decimals_for_span(60))(100), "100%");
}

TEST(HoverText, DefaultAndFailingFormatter) {
  EXPECT_EQ(ChartServices::_default_hover_formatter(3.14159, 2.5, std::nullopt), "x=3.14\n2.50");
  EXPECT_EQ(ChartServices::_default_hover_formatter(1, 2, std::string("Jan 2024")), "Jan 2024\n2.00");
  PreparedHover entry;
  entry.spec.labels = std::vector<std::string>{"a"};
  entry.spec.formatter = [](double, double, const std::optional<std::string>&) -> std::string {
    throw std::runtime_error("bad");
  };
  EXPECT_EQ(hover_text(entry, HoverPick{0, 0, 1, 2}), "a\n2.00");
  EXPECT_EQ(hover_text(entry, HoverPick{0, 5, 1, 2}), "x=1.00\n2.00");  // no label that far
}

// ---- Placement -------------------------------------------------------------------

struct PlacementCase {
  const char* name;
  QPointF anchor;
  QSizeF box;
  HoverPlacement expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FirstCandidateThatFitsThenNudged) {
  const auto& c = GetParam();
  // 400 x 300 canvas at 72 dpi: one point is one pixel.
  const HoverPlacement p = place_hover_box(c.anchor, c.box, QSizeF(400, 300), 1.0);
  EXPECT_DOUBLE_EQ(p.ox, c.expected.ox);
  EXPECT_DOUBLE_EQ(p.oy, c.expected.oy);
  EXPECT_EQ(p.h, c.expected.h);
  EXPECT_EQ(p.v, c.expected.v);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    ::testing::Values(
        PlacementCase{"middle", {200, 150}, {80, 30}, {12, 12, TextAlign::Left, VerticalAlign::Bottom}},
        PlacementCase{"right_edge", {350, 150}, {80, 30}, {-12, 12, TextAlign::Right, VerticalAlign::Bottom}},
        PlacementCase{"top_right", {350, 280}, {80, 30}, {-12, -12, TextAlign::Right, VerticalAlign::Top}},
        PlacementCase{"top_left", {20, 280}, {80, 30}, {12, -12, TextAlign::Left, VerticalAlign::Top}},
        // Too wide for every candidate: the first placement, pushed left so
        // that the right edge keeps 4 pixels: 12 - (200 + 12 + 410 - 396).
        PlacementCase{"too_wide", {200, 150}, {410, 30}, {-214, 12, TextAlign::Left, VerticalAlign::Bottom}},
        PlacementCase{"wide_centred", {200, 150}, {390, 30}, {0, 12, TextAlign::Center, VerticalAlign::Bottom}},
        PlacementCase{"no_size", {390, 290}, {0, 0}, {12, 12, TextAlign::Left, VerticalAlign::Bottom}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Placement, OffsetsScaleWithTheFiguresDpi) {
  // At 144 dpi a point is two pixels: 12 points right of x = 350 no longer fits.
  const HoverPlacement p = place_hover_box({350, 150}, {30, 20}, {400, 300}, 2.0);
  EXPECT_EQ(p.h, TextAlign::Right);
  EXPECT_DOUBLE_EQ(p.ox, -12);
}

// ---- The read-out on a real canvas --------------------------------------------------

TEST(HoverReadout, FollowsThePointerOverALineAndHidesOutside) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  ChartAxes& ax = h.figure->axes();
  ChartLine* line = ax.plot({0, 1, 2, 3}, {10, 20, 15, 30}, labeled("Occupancy"));
  HoverSpec spec;
  spec.line = line;
  spec.labels = std::vector<std::string>{"Jan", "Feb", "Mar", "Apr"};
  charts._install_line_hover(&ax, h.figure->canvas(), {spec});
  drain_events();
  ChartCanvas* canvas = h.figure->canvas();
  ASSERT_TRUE(canvas->hover);
  ChartAnnotation* note = canvas->hover->annotation;
  EXPECT_FALSE(note->visible());

  const auto feb = ax.to_display(1, 20);
  ASSERT_TRUE(feb);
  canvas->simulate_motion(*feb + QPointF(3, -2));
  EXPECT_TRUE(note->visible());
  EXPECT_EQ(note->text(), "Feb\n20.00");
  EXPECT_EQ(note->anchor(), QPointF(1, 20));

  // Far from every point but inside the axes: hidden.
  const auto empty_spot = ax.to_display(1.5, 25);
  ASSERT_TRUE(empty_spot);
  ASSERT_TRUE(ax.contains_display(*empty_spot));
  canvas->simulate_motion(*empty_spot);
  EXPECT_FALSE(note->visible());

  canvas->simulate_motion(*feb);
  EXPECT_TRUE(note->visible());
  canvas->simulate_leave();
  EXPECT_FALSE(note->visible());

  // Installing again replaces the read-out; an empty list removes it.
  charts._install_line_hover(&ax, canvas, {spec});
  EXPECT_EQ(canvas->motion_handler_count(), 1u);
  charts._install_line_hover(&ax, canvas, {});
  EXPECT_FALSE(canvas->hover);
  EXPECT_EQ(canvas->motion_handler_count(), 0u);
}

TEST(HoverReadout, NearTheRightEdgeTheBoxFlipsLeft) {
  ChartHarness h;
  ChartServices& charts = h.charts;
  ChartAxes& ax = h.figure->axes();
  ax.set_xlim(0, 10);
  ax.set_ylim(0, 10);
  ChartLine* line = ax.plot({10}, {5});
  charts._install_line_hover(&ax, h.figure->canvas(), {line_spec(line)});
  const auto p = ax.to_display(10, 5);
  ASSERT_TRUE(p);
  h.figure->canvas()->simulate_motion(*p);
  ChartAnnotation* note = h.figure->canvas()->hover->annotation;
  ASSERT_TRUE(note->visible());
  EXPECT_EQ(note->horizontal_alignment(), TextAlign::Right);
}

}  // namespace
}  // namespace corvane
