#pragma once
// The chart layer: figures, axes and drawn series that views use, on top of
// the charting library (kept out of this header on purpose: views never see
// it). Everything here runs on the interface thread.
//
// Coordinates: data coordinates are the axes' units (dates as days since
// 1970-01-01, see date_to_num). Display coordinates are canvas pixels with
// the origin at the bottom left and y growing upwards.
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace corvane {

class ChartAxes;
class ChartFigure;
struct HoverState;

// Tick label texts.
using TickFormatter = std::function<std::string(double)>;
TickFormatter plain_formatter(int decimals = 0);
TickFormatter currency_formatter(int decimals = 0);  // $1,234 and -$1,234
TickFormatter percent_formatter(int decimals = 0);   // value 12.5 -> "12.5%"
// Decimals for percent ticks over a visible span of `span` percentage
// points: enough that neighbouring ticks read differently,
// ceil(2 - log10(2 * span)) within 0..5 (0 for an empty span).
int percent_decimals_for_span(double span);
TickFormatter date_formatter(const std::string& pattern = "MMM yyyy");  // Qt date pattern

// Days since 1970-01-01 for a civil date, and back.
double date_to_num(int year, unsigned month, unsigned day);

struct SeriesStyle {
  std::string label;         // legend text; empty: not in the legend
  std::string color;         // "#rrggbb"; empty: next colour of the cycle
  double line_width = 2.0;
  bool markers = false;      // lines: draw a dot at each point
  bool dashed = false;
  double marker_size = 8.0;  // scatter
};

// A drawn line. Points whose x or y is NaN are gaps.
class ChartLine {
 public:
  const std::vector<double>& xs() const { return xs_; }
  const std::vector<double>& ys() const { return ys_; }
  const std::string& label() const { return label_; }

 private:
  friend class ChartAxes;
  std::vector<double> xs_, ys_;
  std::string label_;
};

// A drawn scatter collection; offsets are its points.
class ChartScatter {
 public:
  const std::vector<double>& xs() const { return xs_; }
  const std::vector<double>& ys() const { return ys_; }

 private:
  friend class ChartAxes;
  std::vector<double> xs_, ys_;
};

// One drawn bar rectangle in data coordinates.
struct ChartBar {
  double left = 0;
  double width = 0;
  double bottom = 0;
  double height = 0;
  // The hover point of a bar: its centre on x and its height on y.
  double center_x() const { return left + width / 2.0; }
};

enum class TextAlign { Left, Center, Right };
enum class VerticalAlign { Bottom, Center, Top };

// A text box anchored at a data point and shifted by an offset in points
// (1/72 inch, scaled by the figure's dpi / 72). Drawn with a rounded box.
class ChartAnnotation {
 public:
  virtual ~ChartAnnotation() = default;
  virtual void set_text(const std::string& text) = 0;
  virtual std::string text() const = 0;
  virtual void set_anchor(double x, double y) = 0;
  virtual QPointF anchor() const = 0;
  virtual void set_offset(double ox_points, double oy_points, TextAlign h, VerticalAlign v) = 0;
  virtual QPointF offset() const = 0;
  virtual TextAlign horizontal_alignment() const = 0;
  virtual VerticalAlign vertical_alignment() const = 0;
  // The box's size in pixels as it would be drawn; empty when unknown.
  virtual QSizeF box_size() const = 0;
  virtual void set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
};

class ChartAxes {
 public:
  ~ChartAxes();
  ChartAxes(const ChartAxes&) = delete;
  ChartAxes& operator=(const ChartAxes&) = delete;

  ChartFigure& figure() { return *figure_; }

  // Removes every series, text, limit, tick setting and the title; shows the
  // axes again.
  void clear();
  void set_title(const std::string& title);
  std::string title() const;
  void set_xlabel(const std::string& text);
  void set_ylabel(const std::string& text);

  ChartLine* plot(std::vector<double> xs, std::vector<double> ys, const SeriesStyle& style = {});
  ChartScatter* scatter(std::vector<double> xs, std::vector<double> ys,
                        const SeriesStyle& style = {});
  // Bars centred at xs, `width` data units wide, from 0 to each height.
  std::vector<ChartBar*> bar(const std::vector<double>& xs, const std::vector<double>& heights,
                             double width = 0.8, const SeriesStyle& style = {});
  // A horizontal reference line across the plot.
  void axhline(double y, const SeriesStyle& style = {});

  // Fixed limits; without them the limits follow the data with a 5 % margin
  // and reach out to any fixed ticks.
  void set_xlim(double lo, double hi);
  void set_ylim(double lo, double hi);
  std::pair<double, double> xlim() const;
  std::pair<double, double> ylim() const;
  void set_x_formatter(TickFormatter f);
  // A date x axis (days since 1970-01-01) with labels in the Qt date
  // pattern: its ticks fall on whole days, never two of one day, and it
  // spans a few days at least.
  void set_x_dates(const std::string& pattern = "yyyy-MM-dd");
  void set_y_formatter(TickFormatter f);
  // Percent y tick labels (100 reads "100%") with the decimals the visible
  // span needs, chosen again whenever the limits change.
  void set_y_percent();
  // Fixed ticks with their labels (categories, months). A label's line
  // breaks are drawn; a turned label is cut line by line to the room the
  // chart gives its x axis.
  void set_xticks(std::vector<double> positions, std::vector<std::string> labels = {});
  // Fixed ticks at the positions whose label is not blank. Charts of
  // thousands of bars label a few of them: a blank label shows nothing, and
  // leaving it out spares the axis thousands of entries, each laid out as
  // text on every redraw.
  void set_labelled_xticks(const std::vector<double>& positions, const std::vector<std::string>& labels);
  void set_yticks(std::vector<double> positions, std::vector<std::string> labels = {});
  // No ticks, no tick labels, no grid on either axis.
  void hide_ticks();
  // Grid lines at the ticks of each axis (both on by default).
  void set_grid(bool x_lines, bool y_lines);
  // x tick labels turned by `angle` degrees (90: reading upwards) in a font
  // of `font_size` points; 0 and 0 give the default look.
  void set_xtick_label_style(double angle, double font_size);
  // The four frame lines around the plot area.
  void set_frame_visible(bool visible);
  // outside_right: the legend sits to the right of the plot instead of
  // under it.
  void legend(bool show = true, bool outside_right = false);
  // The legend inside the plot area, in its upper right corner (until the
  // next legend() or clear()).
  void legend_upper_right();
  bool legend_visible() const;
  bool legend_at_right() const;
  bool legend_upper_right_inside() const;
  // Where the legend is drawn, in display pixels (y up); empty when hidden.
  QRectF legend_rect_display() const;
  // Text at axes-relative position (0..1, 0..1 from the bottom left).
  void text(double ax, double ay, const std::string& text, const std::string& color = "#000000",
            double font_size = 10.0, TextAlign align = TextAlign::Center);
  // A text block whose corner (align, valign) sits at an axes-relative
  // position, on a white box of the given opacity (medians, notes).
  void boxed_text(double ax, double ay, const std::string& text, TextAlign align, VerticalAlign valign,
                  double font_size = 9.0, double box_opacity = 0.7);
  // Text centred on a data point (bar values, point labels).
  void text_data(double x, double y, const std::string& text, const std::string& color = "#000000",
                 double font_size = 9.0, TextAlign align = TextAlign::Center);
  std::vector<std::string> texts() const;
  std::size_t series_count() const;

  // The hover read-out box: empty text at (0, 0), offset 12 by 12 points,
  // face "#fffff0", edge "#333333", opacity 0.9, font size 9, hidden.
  ChartAnnotation* add_annotation();
  void remove_annotation(ChartAnnotation* annotation);
  void set_visible(bool visible);

  // Changes are applied to the drawing lazily: refresh() applies them now,
  // ensure_current() only when some are pending. Reading positions (the
  // transforms below) and painting bring the drawing up to date first.
  void refresh();
  void ensure_current();

  // Transforms (after layout). to_display: data -> display pixels.
  std::optional<QPointF> to_display(double x, double y) const;
  // The data -> display mapping of the current layout, cheap to apply to
  // many points (one hover search).
  struct DisplayMap {
    QRectF plot;  // display pixels, y up
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool usable = false;
    std::optional<QPointF> operator()(double x, double y) const;
  };
  DisplayMap display_map() const;
  std::optional<QPointF> to_data(QPointF display) const;
  // The plot area in display pixels (y up) and whether a point is inside.
  QRectF plot_rect_display() const;
  // Height of the drawing in display pixels (the canvas, or the image).
  double display_height() const;
  bool contains_display(QPointF display) const;

  // Library objects, for the chart layer's own code only.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class ChartFigure;
  explicit ChartAxes(ChartFigure* figure);
  void invalidate();
  ChartFigure* figure_;
  std::unique_ptr<Impl> impl_;
};

// The widget a figure is drawn into. Receives the mouse for hover read-outs.
class ChartCanvas : public QWidget {
 public:
  ChartFigure* figure() const { return figure_; }
  // Draws now / at the next idle moment.
  void draw();
  void draw_idle();

  // Drawing work kept while the canvas is hidden: it is done when the canvas
  // is shown, or before its figure is rendered or hovered. A later call
  // replaces it; null drops it.
  void defer_drawing(std::function<void()> work);
  // Does the kept drawing work now, if any.
  void draw_deferred();
  bool has_deferred_drawing() const { return static_cast<bool>(deferred_); }

  // Mouse motion over the canvas: display position (y up).
  using MotionHandler = std::function<void(QPointF display)>;
  int mpl_connect_motion(MotionHandler handler);
  void mpl_disconnect(int cid);
  std::size_t motion_handler_count() const { return motion_handlers_.size(); }
  // Sends a motion event as the mouse would (tests, programmatic hover).
  void simulate_motion(QPointF display);
  void simulate_leave();

  // The hover read-out installed on this canvas (ChartServices::_install_line_hover).
  std::shared_ptr<HoverState> hover;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 public:
  QSize sizeHint() const override;
  ~ChartCanvas() override;

 private:
  friend class ChartFigure;
  explicit ChartCanvas(QWidget* parent);
  void dispatch_motion(QPointF display);
  std::unique_ptr<ChartFigure> owned_figure_;
  ChartFigure* figure_ = nullptr;
  QWidget* view_ = nullptr;
  int next_cid_ = 1;
  std::vector<std::pair<int, MotionHandler>> motion_handlers_;
  std::function<void()> deferred_;
};

// A figure lives inside its canvas widget: it is created with the canvas and
// destroyed with it. Keep the canvas in a QPointer to know when it is gone.
class ChartFigure {
 public:
  // Creates the canvas as a child of parent (not laid out) and returns its
  // figure.
  static ChartFigure* create(QWidget* parent, double width_in = 6.4, double height_in = 4.8,
                             double dpi = 100.0);
  ~ChartFigure();
  ChartFigure(const ChartFigure&) = delete;
  ChartFigure& operator=(const ChartFigure&) = delete;

  ChartCanvas* canvas() const { return canvas_; }
  ChartAxes& axes() { return *axes_; }
  double dpi() const { return dpi_; }
  void set_dpi(double dpi) { dpi_ = dpi; }
  double width_inches() const { return width_in_; }
  double height_inches() const { return height_in_; }
  // The figure's size; the widget keeps its own size.
  void set_size_inches(double width_in, double height_in);
  // Re-fits the plot area to the labels and title.
  void tight_layout();

  // Renders at the figure's size and dpi (or `dpi`), cropped to what is drawn
  // when tight. Formats: "png", "pdf", and what Qt's image writer knows
  // ("jpg", "bmp", ...). Throws std::runtime_error on failure.
  void savefig(const std::string& path, const std::string& format,
               std::optional<double> dpi = std::nullopt, bool tight = true) const;
  // The rendered pixels (PNG path without the file).
  QImage render_image(std::optional<double> dpi = std::nullopt, bool tight = true) const;
  // Draws the figure laid out afresh at the size of target taken in points
  // (1/72 inch), as on a printed page: its texts keep their point sizes
  // whatever the figure's own size (a 9 pt tick label reads 9 pt on the
  // page), and lines and text stay vectors. The figure keeps its size.
  void render_at_points(QPainter& painter, const QRectF& target) const;

 private:
  friend class ChartCanvas;
  ChartFigure(double width_in, double height_in, double dpi);
  // Lays the chart out at px scene pixels, draws its part `source` (in those
  // pixels from its top left corner; all of it when not given) into target,
  // and gives it back its own size.
  void render_laid_out(QPainter& painter, const QRectF& target, const QSizeF& px, const QRectF& source) const;
  void render_laid_out(QPainter& painter, const QRectF& target, const QSizeF& px) const;
  double dpi_;
  double width_in_;
  double height_in_;
  ChartCanvas* canvas_ = nullptr;  // owns this figure
  std::unique_ptr<ChartAxes> axes_;
};

// True when this build can write PDF files.
bool chart_pdf_available();

}  // namespace corvane
