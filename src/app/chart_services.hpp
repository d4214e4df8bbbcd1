#pragma once
// ChartServices: what every chart of the window shares. A registry of chart
// canvases whose figures follow their widgets' sizes in batched passes (any
// number of size changes within Tunables::canvas_resize_batch_ms give one
// pass, each canvas resized once, to its latest size), the blank
// placeholder chart, the hover read-out over lines, points and bars, and
// the selector pop-ups' background. Interface thread only.
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QSize>
#include <QTimer>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace corvane {

class ChartAxes;
class ChartCanvas;
struct HoverSpec;

class ChartServices final : public QObject {
 public:
  // window: whose palette gives the selector background (may be null).
  explicit ChartServices(QWidget* window);

  // Keeps the canvas's figure sized to its widget (once per canvas; a
  // destroyed canvas drops out).
  void _register_chart_canvas(ChartCanvas* canvas);
  // Records a size for the next batch pass; 10 pixels or less either way
  // (a widget not laid out yet) is ignored.
  void _queue_canvas_resize(ChartCanvas* canvas, int width, int height);
  // Re-measures one shown canvas, re-lays out its figure and redraws.
  void request_canvas_resize(ChartCanvas* canvas);
  void refresh_registered_canvases();
  // Sign-out: the sizes waiting for a pass are dropped.
  void forget_pending_resizes();

  // The empty placeholder chart: frame, optional title and centred message.
  void _render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                           const std::optional<std::string>& title = std::nullopt,
                           const std::optional<std::string>& message = std::nullopt);
  static std::string _default_hover_formatter(double x, double y, const std::optional<std::string>& label);
  // Installs (or, with an empty list, removes) the canvas's hover read-out.
  void _install_line_hover(ChartAxes* axes, ChartCanvas* canvas, const std::vector<HoverSpec>& specs);
  // Background colour of the selector dialogs ("#rrggbb"), computed once.
  std::string _ensure_selector_styles();

  std::size_t _registered_canvas_count() const;
  bool _chart_resize_pending() const { return !chart_resize_job_.isNull(); }
  std::size_t _pending_chart_resize_count() const { return pending_chart_resize_.size(); }

 private:
  bool _is_registered_canvas(const ChartCanvas* canvas) const;
  void _apply_canvas_resizes();
  void _clear_hover_handlers(ChartCanvas* canvas);
  void on_hover_motion(ChartCanvas* canvas, QPointF display);

  QWidget* window_;
  std::vector<QPointer<ChartCanvas>> registered_canvases_;
  std::map<ChartCanvas*, std::pair<QPointer<ChartCanvas>, QSize>> pending_chart_resize_;
  QPointer<QTimer> chart_resize_job_;
  std::optional<std::string> selector_bg_;
};

}  // namespace corvane
