// The chart layer over Qt Charts. Views see only chart.hpp.
#include "app/chart/chart.hpp"

#include <QSet>
#include <QApplication>
#include <QDate>
#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsItemGroup>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QImageWriter>
#include <QLocale>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "services/numbers.hpp"

namespace corvane {

// ---- Formatters --------------------------------------------------------------

namespace {

// Formats the magnitude only: -1234.5 with two decimals gives "1,234.50". The callers put the sign
// in front themselves, which lets the currency form place it before the dollar sign.
std::string group_thousands(double value, int decimals) {
  static const QLocale grouped(QLocale::English, QLocale::UnitedStates);
  return grouped.toString(std::fabs(value), 'f', decimals).toStdString();
}

// Tests the value as it will be shown, so that a rounded zero gets no minus sign. With two
// decimals, -0.004 scales to -0.4 and rounds to zero, while -0.006 rounds to -1 and is negative.
bool is_negative_nonzero(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) < 0;
}

}  // namespace

TickFormatter plain_formatter(int decimals) {
  return [decimals](double v) {
    const std::string body = group_thousands(v, decimals);
    return is_negative_nonzero(v, decimals) ? "-" + body : body;
  };
}

// The minus sign stands before the dollar sign: -1234.56 with two decimals reads "-$1,234.56".
TickFormatter currency_formatter(int decimals) {
  return [decimals](double v) {
    std::string out = is_negative_nonzero(v, decimals) ? "-$" : "$";
    out += group_thousands(v, decimals);
    return out;
  };
}

// The value is taken as percent already and is not multiplied by 100: 12.5 stands for 12.5%, not
// for 1250%.
TickFormatter percent_formatter(int decimals) {
  return [decimals](double v) {
    return format_fixed(v, decimals) + "%";
  };
}

// Narrower spans get more decimals, so that neighbouring ticks don't read the same. A span of 50
// gives 2 - log10(100) = 0 decimals, 5 gives 1 and 0.5 gives 2. The result stays within 0 to 5,
// and an empty or non-finite span gives 0.
int percent_decimals_for_span(double span) {
  if (!std::isfinite(span) || span <= 0) return 0;
  const double decimals = std::ceil(2.0 - std::log10(2.0 * span));
  return static_cast<int>(std::clamp(decimals, 0.0, 5.0));
}

// The value counts days from the start of 1970, as date_to_num() produces it. The fraction is
// floored away, so 1.9 is still day 1, and the C locale keeps month names in English on every
// system.
TickFormatter date_formatter(const std::string& pattern) {
  return [pattern](double v) {
    const QDate d = QDate(1970, 1, 1).addDays(static_cast<qint64>(std::floor(v)));
    return QLocale::c().toString(d, QString::fromStdString(pattern)).toStdString();
  };
}

double date_to_num(int year, unsigned month, unsigned day) {
  return static_cast<double>(
      QDate(1970, 1, 1).daysTo(QDate(year, static_cast<int>(month), static_cast<int>(day))));
}

// ---- Internals ---------------------------------------------------------------

namespace {

// The dot of a lone point: three line widths across, 7 pixels at least.
constexpr double kLonePointMinPx = 7.0;
constexpr double kLonePointPerWidth = 3.0;

const char* const kColorCycle[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                   "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// "Nice" tick positions covering [lo, hi], about `target` of them. With a
// whole-number min_step (days, weeks) the step is a whole number of at least
// that many units.
std::vector<double> nice_ticks(double lo, double hi, int target = 6, double min_step = 0.0) {
  std::vector<double> ticks;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
  const double raw = (hi - lo) / std::max(1, target);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  if (min_step >= 1.0) step = std::max(min_step, std::ceil(step - 1e-9));
  const double first = std::ceil(lo / step - 1e-9) * step;
  for (double t = first; t <= hi + step * 1e-9; t += step) {
    ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    if (ticks.size() > 200) break;
  }
  return ticks;
}

QColor to_qcolor(const std::string& text, const QColor& fallback) {
  if (text.empty()) return fallback;
  QColor c(QString::fromStdString(text));
  return c.isValid() ? c : fallback;
}

// The rounded read-out box.
class AnnotationItem final : public QGraphicsItem, public ChartAnnotation {
 public:
  // The parent item owns this one, while axes_ is only borrowed and is used at each placement, so
  // the axes must still exist then. The box starts hidden and lies above the texts and the frame.
  AnnotationItem(ChartAxes* axes, QGraphicsItem* parent) : QGraphicsItem(parent), axes_(axes) {
    font_ = QApplication::font();
    font_.setPointSizeF(9.0);
    setZValue(1000);
    setOpacity(0.9);
    QGraphicsItem::setVisible(false);
  }

  // One pixel wider on each side than the box, because the outline is drawn half outside the
  // rectangle and smoothing spreads it a little further.
  QRectF boundingRect() const override { return QRectF(QPointF(0, 0), box_size()).adjusted(-1, -1, 1, 1); }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    const QSizeF size = box_size();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor("#333333"), 1.0));
    painter->setBrush(QColor("#fffff0"));
    painter->drawRoundedRect(QRectF(QPointF(0, 0), size), 4, 4);
    painter->setFont(font_);
    painter->setPen(Qt::black);
    painter->drawText(QRectF(QPointF(kPad, kPad), size - QSizeF(2 * kPad, 2 * kPad)),
                      Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text_));
  }

  void set_text(const std::string& text) override {
    // The bounding rectangle is computed from text_, so the scene must be told before the text
    // changes. Otherwise it would go on using the old area and could leave traces of a larger box.
    prepareGeometryChange();
    text_ = text;
    reposition();
  }
  std::string text() const override { return text_; }
  void set_anchor(double x, double y) override {
    anchor_ = QPointF(x, y);
    reposition();
  }
  QPointF anchor() const override { return anchor_; }
  void set_offset(double ox, double oy, TextAlign h, VerticalAlign v) override {
    offset_ = QPointF(ox, oy);
    halign_ = h;
    valign_ = v;
    reposition();
  }
  QPointF offset() const override { return offset_; }
  TextAlign horizontal_alignment() const override { return halign_; }
  VerticalAlign vertical_alignment() const override { return valign_; }
  // The very large rectangle keeps lines from wrapping, so the box follows the text's own line
  // breaks. A text measuring 50 by 14 gives a box of 58 by 22 with the padding of 4 on each side.
  QSizeF box_size() const override {
    const QFontMetricsF fm(font_);
    const QRectF r = fm.boundingRect(QRectF(0, 0, 10000, 10000), Qt::AlignLeft,
                                     QString::fromStdString(text_));
    return QSizeF(r.width() + 2 * kPad, r.height() + 2 * kPad);
  }
  void set_visible(bool visible) override {
    QGraphicsItem::setVisible(visible);
    if (visible) reposition();
  }
  bool visible() const override { return isVisible(); }

  // Places the box from anchor, offset and alignment (display y grows up).
  void reposition() {
    // An anchor without a display position, such as a NaN or an empty plot area, leaves the box
    // where it was.
    const auto anchor_px = axes_->to_display(anchor_.x(), anchor_.y());
    if (!anchor_px) return;
    // The offset is given in points and scaled to pixels: at 144 dpi an offset of 12 moves the box
    // by 24 pixels.
    const double scale = axes_->figure().dpi() > 0 ? axes_->figure().dpi() / 72.0 : 1.0;
    const QSizeF size = box_size();
    const double rx = anchor_px->x() + offset_.x() * scale;
    const double ry = anchor_px->y() + offset_.y() * scale;
    double left = rx;
    // The alignment names the side of the box that touches the offset point. Right puts the right
    // edge there, so the box extends to the left, and Top puts the upper edge there, so it hangs
    // below.
    if (halign_ == TextAlign::Right) left = rx - size.width();
    if (halign_ == TextAlign::Center) left = rx - size.width() / 2;
    double bottom = ry;
    if (valign_ == VerticalAlign::Top) bottom = ry - size.height();
    if (valign_ == VerticalAlign::Center) bottom = ry - size.height() / 2;
    // Turns the bottom edge, measured upwards, into the top edge that the scene measures
    // downwards. With a display height of 400, a bottom of 100 and a box 22 high, the top is at
    // 400 - 122 = 278.
    const double top_down = axes_->display_height() - (bottom + size.height());
    // The view shows the scene 1:1 from its origin; the parent is the chart.
    if (QGraphicsItem* parent = parentItem()) {
      setPos(parent->mapFromScene(QPointF(left, top_down)));
    } else {
      setPos(QPointF(left, top_down));
    }
  }

 private:
  static constexpr double kPad = 4.0;
  ChartAxes* axes_;
  QFont font_;
  std::string text_;
  QPointF anchor_{0, 0};
  QPointF offset_{12, 12};
  TextAlign halign_ = TextAlign::Left;
  VerticalAlign valign_ = VerticalAlign::Bottom;
};

// Every bar of the axes, painted by one item: a series per bar would cost
// thousands of scene items, and a zig-zag area of four points per bar is
// slow to fill. Bars narrower than two pixels are merged per pixel column
// (each bar reaches from zero to its height, so their union in a column is
// one span).
class BarsItem final : public QGraphicsItem {
 public:
  explicit BarsItem(QGraphicsItem* parent) : QGraphicsItem(parent) {
    // Above the grid and the axes, below lines drawn over the bars.
    setZValue(4.5);
  }

  struct Group {
    QColor color;
    std::vector<double> left, width, height;
  };

  // The whole plot area, whatever bars there are: paint() clips to it, so nothing is drawn outside
  // and adding bars does not change the geometry.
  QRectF boundingRect() const override { return plot_; }

  void clear() {
    groups_.clear();
    update();
  }
  // The reference points into groups_ and holds only until the next add_group() or clear(), as the
  // vector may move its elements. Fill one group before asking for another.
  Group& add_group(const QColor& color) {
    groups_.push_back(Group{color, {}, {}, {}});
    update();
    return groups_.back();
  }
  void set_layout(const QRectF& plot, std::pair<double, double> xlim, std::pair<double, double> ylim) {
    // Only a new plot area changes the bounding rectangle, and the scene must hear of that
    // beforehand. New limits alone need just the repaint.
    if (plot != plot_) prepareGeometryChange();
    plot_ = plot;
    xlim_ = xlim;
    ylim_ = ylim;
    update();
  }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    // Plain locals, not structured bindings: the lambdas below capture them.
    const double x0 = xlim_.first, x1 = xlim_.second;
    const double y0 = ylim_.first, y1 = ylim_.second;
    // Limits without a span would divide by zero in the scales below.
    if (groups_.empty() || plot_.isEmpty() || x1 == x0 || y1 == y0) return;
    const double sx = plot_.width() / (x1 - x0);
    const double sy = plot_.height() / (y1 - y0);
    auto px = [&](double x) { return plot_.left() + (x - x0) * sx; };
    auto py = [&](double y) { return plot_.bottom() - (y - y0) * sy; };
    painter->save();
    painter->setClipRect(plot_);
    painter->setPen(Qt::NoPen);
    const double base = py(0.0);
    for (const Group& g : groups_) {
      painter->setBrush(g.color);
      const std::size_t n = g.left.size();
      std::vector<QRectF> rects;
      // The first bar decides for the whole group, which works because ChartAxes::bar() gives each
      // bar of a group the same width.
      const bool narrow = n > 0 && std::fabs(g.width.front() * sx) < 2.0;
      if (!narrow) {
        rects.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double a = px(g.left[i]), b = px(g.left[i] + g.width[i]);
          const double top = py(g.height[i]);
          if (std::max(a, b) < plot_.left() || std::min(a, b) > plot_.right()) continue;
          // The corners are sorted, since a negative height puts the bar's end below the base line
          // and a negative width swaps left and right.
          rects.emplace_back(QPointF(std::min(a, b), std::min(top, base)), QPointF(std::max(a, b), std::max(top, base)));
        }
      } else {
        const int first = static_cast<int>(std::floor(plot_.left()));
        const int columns = static_cast<int>(std::ceil(plot_.right())) - first + 1;
        // Infinities the wrong way round mark a column that no bar has touched: lo < hi is then
        // false and the column is skipped when the rectangles are made.
        std::vector<double> lo(columns, std::numeric_limits<double>::infinity());
        std::vector<double> hi(columns, -std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < n; ++i) {
          const double a = px(g.left[i]), b = px(g.left[i] + g.width[i]);
          const double top = std::min(py(g.height[i]), base), bottom = std::max(py(g.height[i]), base);
          // With first at 50, a bar from 100.2 to 101.3 covers pixels 100 and 101: c0 is 100 - 50
          // = 50 and c1 is 102 - 50 - 1 = 51.
          const int c0 = std::max(0, static_cast<int>(std::floor(std::min(a, b))) - first);
          const int c1 = std::min(columns - 1, static_cast<int>(std::ceil(std::max(a, b))) - first - 1);
          // Taking the larger of c0 and c1 gives a bar without width on a whole pixel one column:
          // at exactly 100, c0 is 50 but c1 only 49.
          for (int c = c0; c <= std::max(c0, c1) && c < columns; ++c) {
            lo[c] = std::min(lo[c], top);
            hi[c] = std::max(hi[c], bottom);
          }
        }
        // Each touched column becomes one rectangle one pixel wide. Bars spanning 120 to 300 and
        // 150 to 300 in the same column merge into a single one from 120 to 300.
        for (int c = 0; c < columns; ++c)
          if (lo[c] < hi[c]) rects.emplace_back(first + c, lo[c], 1.0, hi[c] - lo[c]);
      }
      if (!rects.empty()) painter->drawRects(rects.data(), static_cast<int>(rects.size()));
    }
    painter->restore();
  }

 private:
  std::vector<Group> groups_;
  QRectF plot_;
  std::pair<double, double> xlim_{0, 1}, ylim_{0, 1};
};

// ax and ay are fractions of the plot area counted from its lower left corner, unless data_coords
// is set, when they are data values. Both items are children of the chart, and ChartAxes::clear()
// deletes them with the entry.
struct TextEntry {
  bool data_coords = false;
  double ax = 0.5;
  double ay = 0.5;
  TextAlign align = TextAlign::Center;
  QGraphicsSimpleTextItem* item = nullptr;
  std::string text;
  VerticalAlign valign = VerticalAlign::Center;
  QGraphicsRectItem* box = nullptr;  // white backing of a boxed text
};

class CanvasView final : public QChartView {
 public:
  CanvasView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRenderHint(QPainter::Antialiasing);
    // Mouse moves are reported without a pressed button, which the canvas needs for hovering. The
    // viewport is set as well, because it is the widget that receives them.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
  }
};

}  // namespace

struct ChartAxes::Impl {
  QChart* chart = nullptr;
  QCategoryAxis* ax_x = nullptr;
  QCategoryAxis* ax_y = nullptr;
  std::vector<std::unique_ptr<ChartLine>> lines;
  std::vector<std::unique_ptr<ChartScatter>> scatters;
  std::vector<std::unique_ptr<ChartBar>> bars;
  BarsItem* bars_item = nullptr;
  std::vector<QAbstractSeries*> series;
  std::vector<TextEntry> texts;
  std::vector<AnnotationItem*> annotations;
  std::optional<std::pair<double, double>> xlim, ylim;
  TickFormatter xfmt, yfmt;
  bool y_percent = false;  // yfmt follows the visible span
  // The x axis shows dates (days since 1970-01-01): its own ticks fall on
  // whole days and it spans a few days at least.
  bool x_dates = false;
  std::optional<std::vector<double>> xticks, yticks;
  std::vector<std::string> xtick_labels, ytick_labels;
  bool ticks_hidden = false;
  bool grid_x = true, grid_y = true;
  double xtick_angle = 0.0;
  double xtick_font_size = 0.0;
  bool frame_visible = true;
  // The four frame lines, drawn over the grid (whose outermost lines would
  // otherwise cover the top and right edges) and over the series.
  QGraphicsRectItem* frame = nullptr;
  bool legend_visible = false;
  // The legend sits inside the plot area at its upper right corner.
  bool legend_inside = false;
  int color_index = 0;
  // Set by every change; the drawing catches up in refresh().
  bool stale = true;
  QMetaObject::Connection resized;
  // Data extent of everything drawn (NaN-free).
  double dx0 = std::numeric_limits<double>::infinity(), dx1 = -dx0, dy0 = dx0, dy1 = -dx0;
  // Every x drawn is a whole number (week and month numbers, positions).
  bool x_whole = true;

  QColor next_color(const std::string& requested) {
    const QColor fallback(kColorCycle[color_index % 10]);
    if (requested.empty()) ++color_index;
    return to_qcolor(requested, fallback);
  }
  void extend(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x_whole = x_whole && x == std::floor(x);
    dx0 = std::min(dx0, x);
    dx1 = std::max(dx1, x);
    dy0 = std::min(dy0, y);
    dy1 = std::max(dy1, y);
  }
  void add_series(QAbstractSeries* s, bool in_legend) {
    chart->addSeries(s);
    s->attachAxis(ax_x);
    s->attachAxis(ax_y);
    series.push_back(s);
    for (QLegendMarker* m : chart->legend()->markers(s)) m->setVisible(in_legend);
  }
};

namespace {

// Limits around the data [lo, hi] with a 5 % margin; data narrower than
// min_span is shown over min_span around its middle, so that a single point
// of a whole-number axis sits between the neighbouring half units, and one
// date among a few days.
std::pair<double, double> auto_limits(double lo, double hi, double min_span = 0.0) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
  if (hi - lo < min_span) {
    const double middle = lo + (hi - lo) / 2.0;
    return {middle - min_span / 2.0, middle + min_span / 2.0};
  }
  if (hi == lo) {
    const double pad = lo == 0 ? 0.5 : std::fabs(lo) * 0.05;
    return {lo - pad, hi + pad};
  }
  const double margin = (hi - lo) * 0.05;
  return {lo - margin, hi + margin};
}

// The chart library gives the x axis (its labels and title together) at most
// this share of the height left after the chart's margins and title, and
// squeezes it over its title beyond that; the labels also keep some padding.
constexpr double kAxisShareOfHeight = 0.4;
constexpr double kAxisPadding = 24.0;

// The library draws tick labels as rich text. A label's lines (an address
// or a GL account over two lines) are kept, each cut with "…" to max_width
// on its own when one is given (turned labels). The lines of a turned label
// all end at its tick; those of an upright one are centred under it.
QString tick_label_markup(const std::string& text, const QFontMetricsF& metrics, double max_width) {
  QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (max_width > 0.0) line = metrics.elidedText(line, Qt::ElideRight, max_width);
    line = line.toHtmlEscaped();
  }
  if (lines.size() == 1) return lines.front();
  return QStringLiteral("<div align=\"%1\">%2</div>")
      .arg(max_width > 0.0 ? QStringLiteral("right") : QStringLiteral("center"), lines.join(QStringLiteral("<br>")));
}

// Fixed ticks keep their labels, repeats included; ticks of the axis's own
// choosing never repeat a label (dates of one day, rounded numbers): a tick
// that would read as an earlier one is left out. min_step: see nice_ticks.
void fill_axis(QCategoryAxis* axis, double lo, double hi, const std::optional<std::vector<double>>& fixed,
               const std::vector<std::string>& fixed_labels, const TickFormatter& fmt, bool hidden,
               bool frame, bool grid, double max_label_width = 0.0, double min_step = 0.0,
               std::size_t label_stride = 1) {
  const QFontMetricsF metrics(axis->labelsFont());
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  axis->setRange(lo, hi);
  axis->setStartValue(lo - (hi - lo) * 1e-9);
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis->setLabelsVisible(!hidden);
  axis->setGridLineVisible(!hidden && grid);
  // Without ticks the plot area's own border is the frame.
  axis->setLineVisible(!hidden && frame);
  if (hidden) return;
  const std::vector<double> ticks = fixed ? *fixed : nice_ticks(lo, hi, 6, min_step);
  const int plain_decimals = min_step >= 1.0 || std::fabs(hi - lo) >= 10 ? 0 : 2;
  double last = lo - (hi - lo);
  QSet<QString> used;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const double t = ticks[i];
    if (t < lo - (hi - lo) * 1e-9 || t > hi + (hi - lo) * 1e-9 || t <= last) continue;
    std::string text;
    if (label_stride > 1 && i % label_stride != 0) {
      // Shows nothing (an empty label would not hold its place): it would
      // stand on its neighbours.
      text = "\u200B";
    } else if (fixed && i < fixed_labels.size()) {
      text = fixed_labels[i];
    } else if (fmt) {
      text = fmt(t);
    } else {
      text = plain_formatter(plain_decimals)(t);
    }
    QString label = tick_label_markup(text, metrics, max_label_width);
    if (!fixed && used.contains(label)) continue;
    // Category labels must be unique; an invisible suffix keeps repeats.
    while (used.contains(label)) label += QChar(0x200B);
    used.insert(label);
    axis->append(label, t);
    last = t;
  }
}

// Every how many ticks a turned label is shown so that neighbours stand
// clear of each other: a label of n lines is n line heights thick, and
// turned by `angle` degrees its neighbours must be thickness / sin(angle)
// apart along the axis. 1 when they are, or when the axis cannot tell.
std::size_t turned_label_stride(const std::vector<double>& ticks, const std::vector<std::string>& labels, double lo,
                                double hi, double plot_width, const QFont& font, double angle) {
  const double sine = std::fabs(std::sin(angle * M_PI / 180.0));
  if (ticks.size() < 2 || !(hi > lo) || !(plot_width > 0) || sine < 0.1) return 1;
  std::size_t lines = 1;
  for (const std::string& l : labels) lines = std::max<std::size_t>(lines, 1 + std::count(l.begin(), l.end(), '\n'));
  const double needed = QFontMetricsF(font).height() * static_cast<double>(lines) / sine;
  double closest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    const double gap = (ticks[i] - ticks[i - 1]) / (hi - lo) * plot_width;
    if (gap > 0) closest = std::min(closest, gap);
  }
  if (!std::isfinite(closest) || closest >= needed) return 1;
  return static_cast<std::size_t>(std::ceil(needed / closest));
}

// A legend detached from the chart lays its entries out one under the other
// inside the rectangle it is given, and starts a new column where the next
// entry would pass the bottom margin counted twice; its size hint covers a
// single entry. Laid out over the whole plot first, the entries show the
// room they need (the group that holds them keeps a stale bounding box, so
// they are measured one by one); the legend then gets that room, a few
// pixels inside the plot's upper right corner.
void place_legend_upper_right(QLegend* legend, const QRectF& plot) {
  constexpr double kInset = 6.0;
  legend->setGeometry(plot);
  QRectF entries;
  const std::function<void(QGraphicsItem*)> measure = [&](QGraphicsItem* parent) {
    for (QGraphicsItem* child : parent->childItems()) {
      if (!child->isVisible()) continue;
      if (child->type() == QGraphicsItemGroup::Type)
        measure(child);
      else
        entries |= legend->mapRectFromItem(child, child->boundingRect());
    }
  };
  measure(legend);
  qreal left = 0, top = 0, right = 0, bottom = 0;
  if (QGraphicsLayout* layout = legend->layout()) layout->getContentsMargins(&left, &top, &right, &bottom);
  // The column check counts the bottom margin twice; a pixel more for rounding.
  const double slack = std::max(0.0, double(bottom - top)) + 1.0;
  const QSizeF size(entries.width() + left + right, entries.height() + top + bottom + slack);
  legend->setGeometry(QRectF(QPointF(plot.right() - kInset - size.width(), plot.top() + kInset), size));
}

}  // namespace

// ---- ChartAxes ---------------------------------------------------------------

ChartAxes::ChartAxes(ChartFigure* figure) : figure_(figure), impl_(std::make_unique<Impl>()) {
  // Everything created below becomes part of this chart, the items as its children and the axes
  // through addAxis(). The chart in turn goes to the view in ChartFigure::create().
  auto* chart = new QChart();
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(6, 6, 6, 6));
  chart->legend()->setVisible(false);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setPlotAreaBackgroundVisible(true);
  chart->setPlotAreaBackgroundBrush(Qt::white);
  chart->setPlotAreaBackgroundPen(Qt::NoPen);
  impl_->chart = chart;
  impl_->frame = new QGraphicsRectItem(chart);
  impl_->frame->setPen(QPen(Qt::black, 1.0));
  impl_->frame->setBrush(Qt::NoBrush);
  // Above the series, but below text boxes at 49, texts at 50 and annotations at 1000.
  impl_->frame->setZValue(48);
  impl_->bars_item = new BarsItem(chart);
  impl_->ax_x = new QCategoryAxis();
  impl_->ax_y = new QCategoryAxis();
  for (QCategoryAxis* a : {impl_->ax_x, impl_->ax_y}) {
    // Dotted grid lines, half a point wide.
    a->setGridLinePen(QPen(QColor("#b0b0b0"), 0.5, Qt::DotLine));
    a->setLinePen(QPen(Qt::black, 1.0));
  }
  chart->addAxis(impl_->ax_x, Qt::AlignBottom);
  chart->addAxis(impl_->ax_y, Qt::AlignLeft);
  // A new size moves the plot area, and with it every placed text.
  impl_->resized = QObject::connect(chart, &QGraphicsWidget::geometryChanged, chart, [this] { invalidate(); });
}

// The chart belongs to the view and may outlive these axes.
ChartAxes::~ChartAxes() { QObject::disconnect(impl_->resized); }

void ChartAxes::clear() {
  Impl& d = *impl_;
  for (QAbstractSeries* s : d.series) {
    d.chart->removeSeries(s);
    delete s;
  }
  d.series.clear();
  d.lines.clear();
  d.scatters.clear();
  d.bars.clear();
  d.bars_item->clear();
  for (TextEntry& t : d.texts) {
    delete t.item;
    delete t.box;
  }
  d.texts.clear();
  d.xlim.reset();
  d.ylim.reset();
  d.xticks.reset();
  d.yticks.reset();
  d.xtick_labels.clear();
  d.ytick_labels.clear();
  d.xfmt = nullptr;
  d.yfmt = nullptr;
  d.y_percent = false;
  d.x_dates = false;
  d.x_whole = true;
  d.ticks_hidden = false;
  d.grid_x = d.grid_y = true;
  d.xtick_angle = 0.0;
  d.xtick_font_size = 0.0;
  d.frame_visible = true;
  d.color_index = 0;
  d.dx0 = d.dy0 = std::numeric_limits<double>::infinity();
  d.dx1 = d.dy1 = -std::numeric_limits<double>::infinity();
  d.chart->setTitle(QString());
  d.ax_x->setTitleText(QString());
  d.ax_y->setTitleText(QString());
  d.chart->setVisible(true);
  legend(false);
  set_frame_visible(true);
  invalidate();
}

void ChartAxes::set_title(const std::string& title) {
  QFont f = impl_->chart->titleFont();
  f.setPointSizeF(12.0);
  impl_->chart->setTitleFont(f);
  impl_->chart->setTitle(QString::fromStdString(title));
}
std::string ChartAxes::title() const { return impl_->chart->title().toStdString(); }
void ChartAxes::set_xlabel(const std::string& text) {
  impl_->ax_x->setTitleText(QString::fromStdString(text));
}
void ChartAxes::set_ylabel(const std::string& text) {
  impl_->ax_y->setTitleText(QString::fromStdString(text));
}

ChartLine* ChartAxes::plot(std::vector<double> xs, std::vector<double> ys, const SeriesStyle& style) {
  Impl& d = *impl_;
  const std::size_t n = std::min(xs.size(), ys.size());
  xs.resize(n);
  ys.resize(n);
  const QColor color = d.next_color(style.color);
  QPen pen(color, style.line_width);
  if (style.dashed) pen.setStyle(Qt::DashLine);
  // One library series per run of valid points: NaN makes a gap.
  // A run of one point has no line to draw: its point is drawn as a dot.
  bool first = true;
  QLineSeries* current = nullptr;
  for (std::size_t i = 0; i <= n; ++i) {
    const bool valid = i < n && std::isfinite(xs[i]) && std::isfinite(ys[i]);
    if (valid) {
      if (current == nullptr) {
        current = new QLineSeries();
        current->setName(QString::fromStdString(style.label));
        current->setPen(pen);
        current->setPointsVisible(style.markers);
      }
      current->append(xs[i], ys[i]);
      d.extend(xs[i], ys[i]);
    } else if (current != nullptr) {
      if (current->count() == 1) {
        current->setPointsVisible(true);
        current->setMarkerSize(std::max(kLonePointMinPx, style.line_width * kLonePointPerWidth));
      }
      d.add_series(current, first && !style.label.empty());
      first = false;
      current = nullptr;
    }
  }
  auto line = std::make_unique<ChartLine>();
  line->xs_ = std::move(xs);
  line->ys_ = std::move(ys);
  line->label_ = style.label;
  d.lines.push_back(std::move(line));
  invalidate();
  return d.lines.back().get();
}

ChartScatter* ChartAxes::scatter(std::vector<double> xs, std::vector<double> ys,
                                 const SeriesStyle& style) {
  Impl& d = *impl_;
  const std::size_t n = std::min(xs.size(), ys.size());
  xs.resize(n);
  ys.resize(n);
  auto* s = new QScatterSeries();
  s->setName(QString::fromStdString(style.label));
  const QColor color = d.next_color(style.color);
  s->setColor(color);
  s->setBorderColor(color);
  s->setMarkerSize(style.marker_size);
  // Points that are not finite are left out of the drawing and the extent, but remain in the
  // stored arrays, so indices still match the input.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
      s->append(xs[i], ys[i]);
      d.extend(xs[i], ys[i]);
    }
  }
  d.add_series(s, !style.label.empty());
  auto sc = std::make_unique<ChartScatter>();
  sc->xs_ = std::move(xs);
  sc->ys_ = std::move(ys);
  d.scatters.push_back(std::move(sc));
  invalidate();
  return d.scatters.back().get();
}

// Returns one entry for each pair of inputs, with null where a value is not finite, so callers can
// use the input index but must check for null.
std::vector<ChartBar*> ChartAxes::bar(const std::vector<double>& xs, const std::vector<double>& heights,
                                      double width, const SeriesStyle& style) {
  Impl& d = *impl_;
  std::vector<ChartBar*> out;
  const std::size_t n = std::min(xs.size(), heights.size());
  out.reserve(n);
  const QColor color = d.next_color(style.color);
  BarsItem::Group& group = d.bars_item->add_group(color);
  group.left.reserve(n);
  group.width.reserve(n);
  group.height.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(heights[i])) {
      out.push_back(nullptr);
      continue;
    }
    // x is the middle of the bar: x = 5 with a width of 0.8 covers 4.6 to 5.4.
    const double l = xs[i] - width / 2.0;
    // Extending by height 0 brings the base line into the data range: bars of 50 to 100 give a
    // range from 0 to 100, and negative bars reach up to 0.
    d.extend(l, 0);
    d.extend(l + width, heights[i]);
    auto b = std::make_unique<ChartBar>();
    b->left = l;
    b->width = width;
    b->bottom = 0;
    b->height = heights[i];
    group.left.push_back(l);
    group.width.push_back(width);
    group.height.push_back(heights[i]);
    out.push_back(b.get());
    d.bars.push_back(std::move(b));
  }
  // The bars are painted by the bars item; a series without points only
  // carries the legend entry.
  if (!style.label.empty()) {
    auto* area = new QAreaSeries(new QLineSeries());
    area->setName(QString::fromStdString(style.label));
    area->setBrush(color);
    area->setPen(Qt::NoPen);
    d.add_series(area, true);
  }
  invalidate();
  return out;
}

void ChartAxes::axhline(double y, const SeriesStyle& style) {
  Impl& d = *impl_;
  const auto [x0, x1] = xlim();
  auto* s = new QLineSeries();
  QPen pen(to_qcolor(style.color, QColor("#666666")), style.line_width);
  if (style.dashed) pen.setStyle(Qt::DashLine);
  s->setPen(pen);
  s->setName(QString::fromStdString(style.label));
  // Far beyond any limit; the plot clips it.
  const double span = std::max(1.0, std::fabs(x1 - x0)) * 1e6;
  s->append(x0 - span, y);
  s->append(x1 + span, y);
  d.add_series(s, !style.label.empty());
  // Only the y extent grows. Passing the far end points to extend() would stretch the x limits a
  // million times over.
  if (std::isfinite(y)) {
    d.dy0 = std::min(d.dy0, y);
    d.dy1 = std::max(d.dy1, y);
  }
  invalidate();
}

// Fixed limits take precedence over the data and over fixed ticks, and hold until clear(). Ticks
// outside them are not drawn.
void ChartAxes::set_xlim(double lo, double hi) {
  impl_->xlim = std::make_pair(lo, hi);
  invalidate();
}
void ChartAxes::set_ylim(double lo, double hi) {
  impl_->ylim = std::make_pair(lo, hi);
  invalidate();
}

namespace {

// A date axis shows at least this many days, so that one day's points sit
// among their neighbours' dates.
constexpr double kMinDateSpanDays = 6.0;

// Limits that follow the data also take in every fixed tick, so that a
// year's chart keeps its December tick while the data stops in November.
std::pair<double, double> limits_with_ticks(std::pair<double, double> lim,
                                            const std::optional<std::vector<double>>& ticks) {
  if (!ticks) return lim;
  for (double t : *ticks) {
    if (!std::isfinite(t)) continue;
    lim.first = std::min(lim.first, t);
    lim.second = std::max(lim.second, t);
  }
  return lim;
}

}  // namespace

std::pair<double, double> ChartAxes::xlim() const {
  if (impl_->xlim) return *impl_->xlim;
  const double min_span = impl_->x_dates ? kMinDateSpanDays : (impl_->x_whole ? 1.0 : 0.0);
  return limits_with_ticks(auto_limits(impl_->dx0, impl_->dx1, min_span), impl_->xticks);
}
std::pair<double, double> ChartAxes::ylim() const {
  if (impl_->ylim) return *impl_->ylim;
  return limits_with_ticks(auto_limits(impl_->dy0, impl_->dy1), impl_->yticks);
}

void ChartAxes::set_x_formatter(TickFormatter f) {
  impl_->xfmt = std::move(f);
  impl_->x_dates = false;
  invalidate();
}
void ChartAxes::set_x_dates(const std::string& pattern) {
  impl_->xfmt = date_formatter(pattern);
  impl_->x_dates = true;
  invalidate();
}
void ChartAxes::set_y_formatter(TickFormatter f) {
  impl_->yfmt = std::move(f);
  impl_->y_percent = false;
  invalidate();
}
void ChartAxes::set_y_percent() {
  impl_->y_percent = true;
  invalidate();
}
void ChartAxes::set_xticks(std::vector<double> positions, std::vector<std::string> labels) {
  impl_->xticks = std::move(positions);
  impl_->xtick_labels = std::move(labels);
  invalidate();
}
void ChartAxes::set_labelled_xticks(const std::vector<double>& positions, const std::vector<std::string>& labels) {
  std::vector<double> at;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < positions.size() && i < labels.size(); ++i) {
    if (labels[i].empty()) continue;
    at.push_back(positions[i]);
    shown.push_back(labels[i]);
  }
  set_xticks(std::move(at), std::move(shown));
}
void ChartAxes::set_yticks(std::vector<double> positions, std::vector<std::string> labels) {
  impl_->yticks = std::move(positions);
  impl_->ytick_labels = std::move(labels);
  invalidate();
}
void ChartAxes::hide_ticks() {
  impl_->ticks_hidden = true;
  invalidate();
}
void ChartAxes::set_grid(bool x_lines, bool y_lines) {
  impl_->grid_x = x_lines;
  impl_->grid_y = y_lines;
  invalidate();
}
void ChartAxes::set_xtick_label_style(double angle, double font_size) {
  impl_->xtick_angle = angle;
  impl_->xtick_font_size = font_size;
  invalidate();
}

void ChartAxes::set_frame_visible(bool visible) {
  impl_->frame_visible = visible;
  impl_->frame->setVisible(visible);
  invalidate();
}

void ChartAxes::legend(bool show, bool outside_right) {
  QLegend* legend = impl_->chart->legend();
  if (impl_->legend_inside) {
    impl_->legend_inside = false;
    legend->setBackgroundVisible(false);
    legend->attachToChart();
  }
  impl_->legend_visible = show;
  legend->setAlignment(outside_right ? Qt::AlignRight : Qt::AlignBottom);
  legend->setVisible(show);
  invalidate();
}

void ChartAxes::legend_upper_right() {
  QLegend* legend = impl_->chart->legend();
  impl_->legend_visible = true;
  impl_->legend_inside = true;
  legend->detachFromChart();
  legend->setAlignment(Qt::AlignLeft);  // entries one under the other, left-aligned
  legend->setBackgroundVisible(true);
  legend->setBrush(QColor(255, 255, 255, 204));
  legend->setPen(QPen(QColor("#cccccc"), 1.0));
  legend->setVisible(true);
  invalidate();
}

bool ChartAxes::legend_visible() const { return impl_->legend_visible; }

bool ChartAxes::legend_at_right() const {
  return !impl_->legend_inside && impl_->chart->legend()->alignment() == Qt::AlignRight;
}

bool ChartAxes::legend_upper_right_inside() const { return impl_->legend_inside; }

QRectF ChartAxes::legend_rect_display() const {
  const_cast<ChartAxes*>(this)->ensure_current();
  if (!impl_->legend_visible) return {};
  const QLegend* legend = impl_->chart->legend();
  const QRectF r = legend->mapRectToScene(QRectF(QPointF(), legend->size()));  // its box, as drawn
  const double h = display_height();
  return QRectF(QPointF(r.left(), h - r.bottom()), r.size());
}

// Records the text and creates its item, but does not place it: the position depends on the plot
// area and is worked out in refresh().
void ChartAxes::text(double ax, double ay, const std::string& text, const std::string& color,
                     double font_size, TextAlign align) {
  auto* item = new QGraphicsSimpleTextItem(QString::fromStdString(text), impl_->chart);
  QFont f = item->font();
  f.setPointSizeF(font_size);
  item->setFont(f);
  item->setBrush(to_qcolor(color, Qt::black));
  item->setZValue(50);
  impl_->texts.push_back(TextEntry{false, ax, ay, align, item, text});
  invalidate();
}

void ChartAxes::boxed_text(double ax, double ay, const std::string& text, TextAlign align, VerticalAlign valign,
                           double font_size, double box_opacity) {
  // Adds the entry first and then completes it through back(), so nothing may be added to texts
  // between these steps. The backing lies one level below the text.
  this->text(ax, ay, text, "#000000", font_size, align);
  TextEntry& t = impl_->texts.back();
  t.valign = valign;
  t.box = new QGraphicsRectItem(impl_->chart);
  QColor white(Qt::white);
  white.setAlphaF(box_opacity);
  t.box->setBrush(white);
  t.box->setPen(Qt::NoPen);
  t.box->setZValue(49);
  invalidate();
}

void ChartAxes::text_data(double x, double y, const std::string& text, const std::string& color,
                          double font_size, TextAlign align) {
  this->text(x, y, text, color, font_size, align);
  impl_->texts.back().data_coords = true;
  invalidate();
}

std::vector<std::string> ChartAxes::texts() const {
  std::vector<std::string> out;
  for (const TextEntry& t : impl_->texts) out.push_back(t.text);
  return out;
}

std::size_t ChartAxes::series_count() const {
  // All bars together count as one series, in keeping with the single item that paints them.
  // Reference lines from axhline() are not counted.
  return impl_->lines.size() + impl_->scatters.size() + (impl_->bars.empty() ? 0 : 1);
}

void ChartAxes::set_visible(bool visible) { impl_->chart->setVisible(visible); }

ChartAnnotation* ChartAxes::add_annotation() {
  auto* item = new AnnotationItem(this, impl_->chart);
  impl_->annotations.push_back(item);
  return item;
}

void ChartAxes::remove_annotation(ChartAnnotation* annotation) {
  auto& list = impl_->annotations;
  // The item has two base classes, so its address as a ChartAnnotation can differ from its address
  // as an item. Both sides are compared as ChartAnnotation. A pointer that is not in the list is
  // ignored.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](AnnotationItem* a) { return static_cast<ChartAnnotation*>(a) == annotation; });
  if (it == list.end()) return;
  AnnotationItem* item = *it;
  list.erase(it);
  delete item;
}

// Only marks the drawing as out of date, so a series of changes costs one layout, at the next
// refresh or the next read of a position.
void ChartAxes::invalidate() { impl_->stale = true; }

void ChartAxes::ensure_current() {
  if (impl_->stale) refresh();
}

void ChartAxes::refresh() {
  Impl& d = *impl_;
  d.stale = false;
  const auto [x0, x1] = xlim();
  const auto [y0, y1] = ylim();
  // Qt turns labels clockwise; a label reading upwards is at -90 degrees.
  d.ax_x->setLabelsAngle(static_cast<int>(-d.xtick_angle));
  // Turned labels stand beside each other however close the ticks are.
  d.ax_x->setTruncateLabels(d.xtick_angle == 0.0);
  QFont xtick_font = d.ax_y->labelsFont();
  if (d.xtick_font_size > 0) xtick_font.setPointSizeF(d.xtick_font_size);
  d.ax_x->setLabelsFont(xtick_font);
  // Turned labels are cut with "…" where they would need more height than the
  // chart gives its x axis, so that long names (addresses, GL accounts) stay
  // inside a short chart and clear of the axis title.
  double turned_label_width = 0.0;
  if (d.xtick_angle != 0.0) {
    const auto line_height = [](const QString& text, const QFont& font) {
      return text.isEmpty() ? 0.0 : QFontMetricsF(font).height();
    };
    const QMargins margins = d.chart->margins();
    const double inner_height = d.chart->size().height() - margins.top() - margins.bottom() -
                                line_height(d.chart->title(), d.chart->titleFont());
    turned_label_width =
        std::max(40.0, inner_height * kAxisShareOfHeight - line_height(d.ax_x->titleText(), d.ax_x->titleFont()) -
                           kAxisPadding);
  }
  fill_axis(d.ax_x, x0, x1, d.xticks, d.xtick_labels, d.xfmt, d.ticks_hidden, d.frame_visible, d.grid_x,
            turned_label_width, d.x_dates || d.x_whole ? 1.0 : 0.0);
  const TickFormatter yfmt = d.y_percent ? percent_formatter(percent_decimals_for_span(y1 - y0)) : d.yfmt;
  fill_axis(d.ax_y, y0, y1, d.yticks, d.ytick_labels, yfmt, d.ticks_hidden, d.frame_visible, d.grid_y);
  if (QGraphicsLayout* layout = d.chart->layout()) layout->activate();
  // Turned labels too close for the width laid out show at every few ticks.
  if (d.xtick_angle != 0.0 && d.xticks && !d.ticks_hidden) {
    const std::size_t stride = turned_label_stride(*d.xticks, d.xtick_labels, x0, x1, d.chart->plotArea().width(),
                                                   xtick_font, d.xtick_angle);
    if (stride > 1) {
      fill_axis(d.ax_x, x0, x1, d.xticks, d.xtick_labels, d.xfmt, d.ticks_hidden, d.frame_visible, d.grid_x,
                turned_label_width, d.x_dates || d.x_whole ? 1.0 : 0.0, stride);
      if (QGraphicsLayout* layout = d.chart->layout()) layout->activate();
    }
  }
  const QRectF plot = d.chart->plotArea();
  d.frame->setRect(plot);
  if (d.legend_inside) place_legend_upper_right(d.chart->legend(), plot);
  d.bars_item->set_layout(plot, xlim(), ylim());
  const auto [lx0, lx1] = xlim();
  const auto [ly0, ly1] = ylim();
  for (TextEntry& t : d.texts) {
    const QRectF br = t.item->boundingRect();
    double fx = t.ax;
    double fy = t.ay;
    if (t.data_coords) {
      fx = lx1 != lx0 ? (t.ax - lx0) / (lx1 - lx0) : 0.5;
      fy = ly1 != ly0 ? (t.ay - ly0) / (ly1 - ly0) : 0.5;
    }
    double x = plot.left() + fx * plot.width();
    double y = plot.bottom() - fy * plot.height() - br.height() / 2;
    if (t.valign == VerticalAlign::Bottom) y -= br.height() / 2;
    if (t.valign == VerticalAlign::Top) y += br.height() / 2;
    if (t.align == TextAlign::Center) x -= br.width() / 2;
    if (t.align == TextAlign::Right) x -= br.width();
    t.item->setPos(x, y);
    if (t.box) t.box->setRect(x - 3, y - 2, br.width() + 6, br.height() + 4);
  }
  for (AnnotationItem* a : d.annotations) a->reposition();
}

std::optional<QPointF> ChartAxes::DisplayMap::operator()(double x, double y) const {
  if (!usable || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return QPointF(plot.left() + (x - x0) / (x1 - x0) * plot.width(),
                 plot.top() + (y - y0) / (y1 - y0) * plot.height());
}

// Takes the plot area and limits once, so that many points can be converted without asking for
// them each time. A later change of size, data or limits makes the copy outdated.
ChartAxes::DisplayMap ChartAxes::display_map() const {
  DisplayMap m;
  m.plot = plot_rect_display();
  std::tie(m.x0, m.x1) = xlim();
  std::tie(m.y0, m.y1) = ylim();
  // The map divides by both limit spans, so it is usable only when neither is zero and the plot
  // area has a size. Otherwise it gives no position.
  m.usable = m.plot.width() > 0 && m.plot.height() > 0 && m.x1 != m.x0 && m.y1 != m.y0;
  return m;
}

std::optional<QPointF> ChartAxes::to_display(double x, double y) const { return display_map()(x, y); }

// The inverse of to_display(). It does not clip: a position outside the plot area gives values
// beyond the limits, so callers that mind use contains_display() first.
std::optional<QPointF> ChartAxes::to_data(QPointF display) const {
  const QRectF plot = plot_rect_display();
  if (plot.width() <= 0 || plot.height() <= 0) return std::nullopt;
  const auto [x0, x1] = xlim();
  const auto [y0, y1] = ylim();
  return QPointF(x0 + (display.x() - plot.left()) / plot.width() * (x1 - x0),
                 y0 + (display.y() - plot.top()) / plot.height() * (y1 - y0));
}

QRectF ChartAxes::plot_rect_display() const {
  // Reading a position brings the drawing up to date first, so callers need no draw() after a
  // change. The cast is there because this read may have to lay out the chart.
  const_cast<ChartAxes*>(this)->ensure_current();
  // Here "top" is the lower edge: display y grows upwards, so the rectangle
  // runs from (left, bottom edge) with positive width and height.
  // The view shows the chart 1:1 from the scene origin, so the chart's
  // height is the canvas's (and the image's while rendering a file).
  const QRectF plot = impl_->chart->plotArea();
  const QPointF tl = impl_->chart->mapToScene(plot.topLeft());
  const QPointF br = impl_->chart->mapToScene(plot.bottomRight());
  const double h = display_height();
  // With a height of 400 and a plot from 50 to 350 in the scene, the lower edge is at 400 - 350 =
  // 50 in display coordinates, and the height is 300.
  return QRectF(QPointF(tl.x(), h - br.y()), QSizeF(br.x() - tl.x(), br.y() - tl.y()));
}

double ChartAxes::display_height() const {
  const_cast<ChartAxes*>(this)->ensure_current();
  return impl_->chart->mapToScene(QPointF(0, impl_->chart->size().height())).y();
}

// Positions on the edges count as inside. A plot area without width or height contains nothing.
bool ChartAxes::contains_display(QPointF display) const {
  const QRectF r = plot_rect_display();
  return r.width() > 0 && r.height() > 0 && display.x() >= r.left() && display.x() <= r.right() &&
         display.y() >= r.top() && display.y() <= r.bottom();
}

// ---- ChartCanvas -------------------------------------------------------------

ChartCanvas::ChartCanvas(QWidget* parent) : QWidget(parent) {
  setMinimumSize(40, 40);
  setMouseTracking(true);
}

ChartCanvas::~ChartCanvas() {
  // The order counts: hover is released while the figure still exists.
  hover.reset();
  owned_figure_.reset();
}

// A hidden canvas waits: its figure catches up when it is shown (or read,
// or rendered to a file), so pages nobody looks at cost no layout.
void ChartCanvas::draw() {
  if (!isVisible()) return;
  if (figure_ != nullptr) figure_->axes().refresh();
  // repaint() paints before returning, while draw_idle() uses update(), which waits for the event
  // loop and merges several requests into one paint.
  if (view_ != nullptr) view_->repaint();
  repaint();
}

void ChartCanvas::draw_idle() {
  if (!isVisible()) return;
  if (figure_ != nullptr) figure_->axes().refresh();
  if (view_ != nullptr) view_->update();
  update();
}

// Keeps one piece of work at most: a later call replaces work that has not run yet. It runs when
// the canvas is shown, rendered or given a simulated motion.
void ChartCanvas::defer_drawing(std::function<void()> work) { deferred_ = std::move(work); }

void ChartCanvas::draw_deferred() {
  if (!deferred_) return;
  // Taken out and cleared before it runs, so work that leads back here does not run twice, and new
  // work it defers is not wiped out afterwards.
  std::function<void()> work = std::move(deferred_);
  deferred_ = nullptr;
  work();
}

// The view fills the canvas. It is placed here rather than by a layout: a
// layout would pass every change of the chart's own layout (new tick labels,
// a new size) up through the page's layouts, which lay the page out and paint
// it again.
void ChartCanvas::resizeEvent(QResizeEvent* event) {
  if (view_ != nullptr) view_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

QSize ChartCanvas::sizeHint() const { return view_ != nullptr ? view_->sizeHint() : QWidget::sizeHint(); }

void ChartCanvas::showEvent(QShowEvent* event) {
  // The deferred work comes first, since it may fill the figure. The layout that follows then
  // includes what it added.
  draw_deferred();
  if (figure_ != nullptr) figure_->axes().ensure_current();
  QWidget::showEvent(event);
}

// The returned number is the key for mpl_disconnect(). Numbers count up and are not reused, so an
// old one cannot remove a newer handler.
int ChartCanvas::mpl_connect_motion(MotionHandler handler) {
  const int cid = next_cid_++;
  motion_handlers_.emplace_back(cid, std::move(handler));
  return cid;
}

void ChartCanvas::mpl_disconnect(int cid) {
  motion_handlers_.erase(std::remove_if(motion_handlers_.begin(), motion_handlers_.end(),
                                        [cid](const auto& h) { return h.first == cid; }),
                         motion_handlers_.end());
}

void ChartCanvas::simulate_motion(QPointF display) {
  draw_deferred();
  dispatch_motion(display);
}
// A leave is passed on as a motion to a point far outside the plot area, so handlers that test
// contains_display() treat it as pointing at nothing.
void ChartCanvas::simulate_leave() { dispatch_motion(QPointF(-1e6, -1e6)); }

void ChartCanvas::dispatch_motion(QPointF display) {
  // Copy: a handler may disconnect itself.
  const auto handlers = motion_handlers_;
  for (const auto& [cid, handler] : handlers) {
    (void)cid;
    if (handler) handler(display);
  }
}

bool ChartCanvas::eventFilter(QObject* watched, QEvent* event) {
  if (view_ != nullptr && (watched == view_ || watched == static_cast<QChartView*>(view_)->viewport())) {
    // Catches changes that were made without a draw(): the layout is brought up to date just
    // before the view paints. The event then continues to the view as usual.
    if (event->type() == QEvent::Paint && figure_ != nullptr) {
      figure_->axes().ensure_current();
    } else if (event->type() == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(event);
      // The position is first brought into canvas coordinates and then turned over, since display
      // y grows upwards: 30 pixels below the top of a canvas 400 high becomes 370.
      const QPointF p = static_cast<QWidget*>(watched)->mapTo(this, me->position().toPoint());
      dispatch_motion(QPointF(p.x(), height() - p.y()));
    } else if (event->type() == QEvent::Leave) {
      simulate_leave();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- ChartFigure -------------------------------------------------------------

ChartFigure::ChartFigure(double width_in, double height_in, double dpi)
    : dpi_(dpi), width_in_(width_in), height_in_(height_in) {}

ChartFigure::~ChartFigure() = default;

// The canvas owns the figure, and the parent widget owns the canvas. The returned pointer
// therefore stays valid as long as the canvas does and must not be deleted by the caller.
ChartFigure* ChartFigure::create(QWidget* parent, double width_in, double height_in, double dpi) {
  auto* canvas = new ChartCanvas(parent);
  std::unique_ptr<ChartFigure> fig(new ChartFigure(width_in, height_in, dpi));
  fig->canvas_ = canvas;
  fig->axes_.reset(new ChartAxes(fig.get()));
  auto* view = new CanvasView(fig->axes_->impl().chart, canvas);
  canvas->view_ = view;
  view->installEventFilter(canvas);
  // Mouse and paint events of the view arrive at its viewport, so the filter is needed there as
  // well as on the view itself.
  view->viewport()->installEventFilter(canvas);
  canvas->figure_ = fig.get();
  // fig is empty after this move, which is why the plain pointer was stored on the canvas first
  // and is the one returned.
  canvas->owned_figure_ = std::move(fig);
  canvas->resize(static_cast<int>(width_in * dpi), static_cast<int>(height_in * dpi));
  return canvas->figure_;
}

// Changes the size used for rendered output. The canvas on screen keeps the size its surroundings
// give it.
void ChartFigure::set_size_inches(double width_in, double height_in) {
  width_in_ = width_in;
  height_in_ = height_in;
}

void ChartFigure::tight_layout() { axes_->refresh(); }

namespace {

// Crops to the drawn pixels plus 0.1 inch.
QRect tight_box(const QImage& img, double dpi) {
  // The top left pixel stands for the background, so anything of another colour counts as drawn.
  const QRgb bg = img.pixel(0, 0);
  int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < img.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if (row[x] != bg) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  }
  // An image of one colour has nothing to crop to and is kept whole.
  if (x1 < 0) return img.rect();
  // At 100 dpi the margin is 10 pixels. The intersection keeps it inside the image when the
  // drawing reaches close to an edge.
  const int pad = static_cast<int>(std::lround(0.1 * dpi));
  return QRect(QPoint(x0 - pad, y0 - pad), QPoint(x1 + pad, y1 + pad)).intersected(img.rect());
}

}  // namespace

void ChartFigure::render_laid_out(QPainter& painter, const QRectF& target, const QSizeF& px,
                                  const QRectF& source) const {
  QChart* chart = axes_->impl().chart;
  const QSizeF old_size = chart->size();
  const QPointF old_pos = chart->pos();
  chart->setGeometry(QRectF(old_pos, px));
  axes_->refresh();
  chart->scene()->render(&painter, target, source.translated(chart->mapToScene(QPointF(0, 0))));
  chart->setGeometry(QRectF(old_pos, old_size));
  // Laid out at its own size again when it is next painted or read: a
  // hidden chart written to a file costs one layout, not two.
  axes_->invalidate();
}

void ChartFigure::render_laid_out(QPainter& painter, const QRectF& target, const QSizeF& px) const {
  render_laid_out(painter, target, px, QRectF(QPointF(0, 0), px));
}

QImage ChartFigure::render_image(std::optional<double> dpi_override, bool tight) const {
  if (canvas_ != nullptr) canvas_->draw_deferred();
  const double dpi = dpi_override && *dpi_override > 0 ? *dpi_override : (dpi_ > 0 ? dpi_ : 100.0);
  const QSize px(std::max(1, static_cast<int>(std::lround(width_in_ * dpi))),
                 std::max(1, static_cast<int>(std::lround(height_in_ * dpi))));
  QImage img(px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  {
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    render_laid_out(painter, QRectF(QPointF(0, 0), QSizeF(px)), QSizeF(px));
  }
  if (!tight) return img;
  return img.copy(tight_box(img, dpi));
}

void ChartFigure::render_at_points(QPainter& painter, const QRectF& target) const {
  if (canvas_ != nullptr) canvas_->draw_deferred();
  // The scene lays point sizes out at the screen's logical resolution.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double px_per_point = (screen != nullptr && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY()
                                                                                       : 96.0) /
                              72.0;
  render_laid_out(painter, target,
                  QSizeF(std::max(1.0, std::round(target.width() * px_per_point)),
                         std::max(1.0, std::round(target.height() * px_per_point))));
}

void ChartFigure::savefig(const std::string& path, const std::string& format,
                          std::optional<double> dpi_override, bool tight) const {
  if (canvas_ != nullptr) canvas_->draw_deferred();
  const double dpi = dpi_override && *dpi_override > 0 ? *dpi_override : (dpi_ > 0 ? dpi_ : 100.0);
  const QString qpath = QString::fromStdString(path);
  std::string fmt;
  for (char c : format) fmt.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (fmt == "pdf") {
    const QImage raster = render_image(dpi, false);
    const QRect crop = tight ? tight_box(raster, dpi) : raster.rect();
    QSaveFile file(qpath);
    if (!file.open(QIODevice::WriteOnly)) {
      throw std::runtime_error("Cannot write PDF file: " + path + ": " + file.errorString().toStdString());
    }
    QPdfWriter writer(&file);
    writer.setResolution(static_cast<int>(std::lround(dpi)));
    writer.setPageSize(QPageSize(QSizeF(crop.width() * 72.0 / dpi, crop.height() * 72.0 / dpi),
                                 QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    {
      QPainter painter;
      if (!painter.begin(&writer)) throw std::runtime_error("Cannot write PDF file: " + path);
      painter.setRenderHint(QPainter::Antialiasing);
      render_laid_out(painter, QRectF(0, 0, crop.width(), crop.height()), QSizeF(raster.size()),
                      QRectF(crop));
    }
    if (!file.commit()) {
      throw std::runtime_error("Cannot write PDF file: " + path + ": " + file.errorString().toStdString());
    }
    return;
  }
  const QImage img = render_image(dpi, tight);
  const QByteArray qfmt = QByteArray::fromStdString(fmt);
  if (!QImageWriter::supportedImageFormats().contains(qfmt)) {
    throw std::runtime_error("Unsupported image format '" + format + "'.");
  }
  // Written beside the target and renamed over it when complete: an
  // interrupted write never leaves a truncated file or loses the old one.
  QSaveFile file(qpath);
  if (!file.open(QIODevice::WriteOnly)) {
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
  }
  QImageWriter writer(&file, qfmt);
  if (!writer.write(img)) {
    file.cancelWriting();
    throw std::runtime_error("Cannot write " + path + ": " + writer.errorString().toStdString());
  }
  if (!file.commit()) {
    throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
  }
}

bool chart_pdf_available() { return true; }

}  // namespace corvane
