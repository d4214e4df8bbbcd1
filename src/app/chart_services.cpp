/*
 * Keeps chart figures at the size of their canvas widgets, draws placeholder charts and runs the
 * hover read-outs. Sizes reported by a registered canvas collect in a map, and one single-shot
 * timer applies them as a batch. Hover state lives on the canvas itself: installing a read-out
 * replaces the previous one, and each mouse motion then moves, fills or hides its annotation.
 */
#include "app/chart_services.hpp"

#include <QEvent>
#include <QPalette>
#include <QResizeEvent>
#include <algorithm>

#include <QWidget>

#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "config/tunables.hpp"
#include "core/timers.hpp"

namespace corvane {

namespace {

// Watches a canvas's size changes, in addition to its own handling. Only a
// shown canvas has a size of its own: a page that was never shown may still
// have been laid out, at whatever size its hidden parent happens to have, and
// a chart sized to that would be exported as a thumbnail. A hidden canvas's
// figure keeps its size until the canvas is shown; then it follows the widget.
class ResizeWatch final : public QObject {
 public:
  // The canvas is the QObject parent, so the watcher is destroyed together with it.
  ResizeWatch(ChartServices* charts, ChartCanvas* canvas) : QObject(canvas), charts_(charts), canvas_(canvas) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != canvas_) return false;
    if (event->type() == QEvent::Resize && canvas_->isVisible()) {
      const auto* re = static_cast<QResizeEvent*>(event);
      charts_->_queue_canvas_resize(canvas_, re->size().width(), re->size().height());
    } else if (event->type() == QEvent::Show) {
      // The size a hidden canvas was given arrives before it is visible.
      charts_->_queue_canvas_resize(canvas_, canvas_->width(), canvas_->height());
    }
    // Returning false lets the event go on to the canvas's own handling.
    return false;
  }

 private:
  ChartServices* charts_;
  ChartCanvas* canvas_;
};

}  // namespace

// ---- Registry and batched resizing -------------------------------------------

ChartServices::ChartServices(QWidget* window) : window_(window) {}

// The null test matters: entries of destroyed canvases read as null, so a null argument would
// otherwise match them.
bool ChartServices::_is_registered_canvas(const ChartCanvas* canvas) const {
  return canvas != nullptr &&
         std::any_of(registered_canvases_.begin(), registered_canvases_.end(),
                     [&](const QPointer<ChartCanvas>& c) { return c.data() == canvas; });
}

// Skips entries whose canvas is gone, since these stay in the list until the next registration.
std::size_t ChartServices::_registered_canvas_count() const {
  return static_cast<std::size_t>(
      std::count_if(registered_canvases_.begin(), registered_canvases_.end(),
                    [](const QPointer<ChartCanvas>& c) { return !c.isNull(); }));
}

void ChartServices::_register_chart_canvas(ChartCanvas* canvas) {
  // Leaving early for a known canvas keeps it to a single ResizeWatch; a second one would queue
  // every size twice.
  if (canvas == nullptr || _is_registered_canvas(canvas)) return;
  // Destroyed canvases drop out of the registry here; QPointer tells which.
  registered_canvases_.erase(
      std::remove_if(registered_canvases_.begin(), registered_canvases_.end(),
                     [](const QPointer<ChartCanvas>& c) { return c.isNull(); }),
      registered_canvases_.end());
  registered_canvases_.emplace_back(canvas);
  canvas->installEventFilter(new ResizeWatch(this, canvas));
  QPointer<ChartCanvas> guard(canvas);
  // A canvas that is already visible may send no further Show event, so its size is queued once
  // from the event loop. The guard covers a canvas destroyed before that runs.
  start_single_shot(this, 0, [this, guard] {
    if (guard && guard->isVisible()) _queue_canvas_resize(guard, guard->width(), guard->height());
  });
}

// Records the latest size of a canvas; a later call before the batch runs overwrites the earlier
// one. Widths or heights of 10 pixels or less are ignored. The timer starts with the first entry
// and is not restarted, so a long drag still gets regular updates.
void ChartServices::_queue_canvas_resize(ChartCanvas* canvas, int width, int height) {
  if (canvas == nullptr || width <= 10 || height <= 10) return;
  // The raw pointer serves only as the key; the QPointer tells later whether the canvas still
  // exists.
  pending_chart_resize_[canvas] = {QPointer<ChartCanvas>(canvas), QSize(width, height)};
  if (chart_resize_job_.isNull()) {
    chart_resize_job_ = start_single_shot(this, tunables().canvas_resize_batch_ms, [this] { _apply_canvas_resizes(); });
  }
}

void ChartServices::_apply_canvas_resizes() {
  // The job is reset and the map emptied before any figure is touched, so a resize queued during
  // the loop starts a new batch and cannot disturb the iteration.
  chart_resize_job_ = nullptr;
  auto pending = std::move(pending_chart_resize_);
  pending_chart_resize_.clear();
  for (auto& [key, entry] : pending) {
    (void)key;
    ChartCanvas* canvas = entry.first.data();
    if (canvas == nullptr) continue;
    try {
      ChartFigure* fig = canvas->figure();
      if (fig == nullptr) continue;
      const double dpi = fig->dpi() > 0 ? fig->dpi() : 100.0;
      // Pixels become inches through the dpi: 800 pixels at 100 dpi give 8 inches, while 30 pixels
      // would give 0.3 and are raised to 0.5.
      fig->set_size_inches(std::max(entry.second.width() / dpi, 0.5),
                           std::max(entry.second.height() / dpi, 0.5));
      canvas->draw_idle();
    } catch (...) {
      // This canvas keeps its old size; the others go on.
    }
  }
}

void ChartServices::request_canvas_resize(ChartCanvas* canvas) {
  // A hidden canvas cannot be measured (see ResizeWatch).
  if (canvas == nullptr || !canvas->isVisible()) return;
  const int w = canvas->width();
  const int h = canvas->height();
  if (w <= 0 || h <= 0) return;
  // Only the new size waits for the batch; the layout and redraw below use the figure's present
  // size. Each has its own try, so a failed layout does not prevent the redraw.
  _queue_canvas_resize(canvas, w, h);
  try {
    if (ChartFigure* fig = canvas->figure()) fig->tight_layout();
  } catch (...) {
  }
  try {
    canvas->draw_idle();
  } catch (...) {
  }
}

void ChartServices::forget_pending_resizes() {
  cancel_single_shot(chart_resize_job_);
  pending_chart_resize_.clear();
}

void ChartServices::refresh_registered_canvases() {
  // Iterates over a copy, so a canvas registered or dropped meanwhile cannot invalidate the loop.
  const std::vector<QPointer<ChartCanvas>> snapshot = registered_canvases_;
  for (const QPointer<ChartCanvas>& c : snapshot) {
    if (c) request_canvas_resize(c);
  }
}

// ---- Blank chart ---------------------------------------------------------------

void ChartServices::_render_blank_chart(ChartAxes* axes, ChartCanvas* canvas,
                              const std::optional<std::string>& title,
                              const std::optional<std::string>& message) {
  if (axes == nullptr) return;
  try {
    axes->clear();
    axes->set_visible(true);
    if (title && !title->empty()) axes->set_title(*title);
    axes->set_xlim(0, 1);
    axes->set_ylim(0, 1);
    axes->hide_ticks();
    axes->set_frame_visible(true);
    if (message && !message->empty()) {
      axes->text(0.5, 0.5, *message, "#666666", 11.0, TextAlign::Center);
    }
  } catch (...) {
    return;
  }
  if (canvas != nullptr) {
    // The old read-out holds points of series that clear() has just removed, so it goes before the
    // blank chart is drawn.
    _clear_hover_handlers(canvas);
    canvas->draw();
  }
}

// ---- Hover read-outs -------------------------------------------------------------

std::string ChartServices::_default_hover_formatter(double x, double y,
                                          const std::optional<std::string>& label) {
  return default_hover_text(x, y, label);
}

void ChartServices::_clear_hover_handlers(ChartCanvas* canvas) {
  if (canvas == nullptr || !canvas->hover) return;
  // The state leaves the canvas first, so the canvas counts as having no read-out even if a step
  // below throws. The two steps are guarded separately for the same reason.
  std::shared_ptr<HoverState> state = std::move(canvas->hover);
  canvas->hover.reset();
  try {
    // Zero means that no motion handler was connected; the canvas numbers its connections from 1.
    if (state->cid != 0) canvas->mpl_disconnect(state->cid);
  } catch (...) {
  }
  try {
    if (state->annotation != nullptr && state->axes != nullptr) {
      state->axes->remove_annotation(state->annotation);
    }
  } catch (...) {
  }
}

void ChartServices::_install_line_hover(ChartAxes* axes, ChartCanvas* canvas,
                              const std::vector<HoverSpec>& specs) {
  if (canvas == nullptr) return;
  if (specs.empty() || axes == nullptr) {
    _clear_hover_handlers(canvas);
    return;
  }
  // Unusable specs drop out here. If none remain, the previous read-out is still removed and the
  // canvas ends up without one.
  std::vector<PreparedHover> prepared = prepare_hover_specs(specs);
  _clear_hover_handlers(canvas);
  if (prepared.empty()) return;
  auto state = std::make_shared<HoverState>();
  state->axes = axes;
  state->specs = std::move(prepared);
  state->annotation = axes->add_annotation();
  state->annotation->set_text("");
  state->annotation->set_anchor(0, 0);
  state->annotation->set_offset(12, 12, TextAlign::Left, VerticalAlign::Bottom);
  state->annotation->set_visible(false);
  QPointer<ChartCanvas> guard(canvas);
  state->cid = canvas->mpl_connect_motion([this, guard](QPointF display) {
    if (guard) on_hover_motion(guard, display);
  });
  canvas->hover = std::move(state);
}

void ChartServices::on_hover_motion(ChartCanvas* canvas, QPointF display) {
  // This shared reference keeps the entries alive during the call, even if a formatter replaces
  // the canvas's read-out.
  std::shared_ptr<HoverState> state = canvas->hover;
  if (!state || state->axes == nullptr || state->annotation == nullptr) return;
  ChartAxes* axes = state->axes;
  ChartAnnotation* note = state->annotation;
  auto hide = [&] {
    // Redraws only when the box was showing, so moving over empty space costs no repaint.
    if (note->visible()) {
      note->set_visible(false);
      canvas->draw_idle();
    }
  };
  if (!axes->contains_display(display)) {
    hide();
    return;
  }
  const bool has_data = axes->to_data(display).has_value();
  // Taken once per motion and applied to every candidate point, instead of asking the axes for
  // each.
  const ChartAxes::DisplayMap map = axes->display_map();
  const auto pick = pick_hover_point(state->specs, display, has_data,
                                     [&map](double x, double y) { return map(x, y); });
  if (!pick) {
    hide();
    return;
  }
  const PreparedHover& entry = state->specs[pick->entry];
  note->set_anchor(pick->x, pick->y);
  // The text must be set before box_size() is read below, because the box is measured from it.
  note->set_text(hover_text(entry, *pick));

  // These defaults, 12 by 12 points up and to the right, stand when the anchor cannot be converted
  // or the box size is unknown.
  HoverPlacement placement;
  const auto anchor = axes->to_display(pick->x, pick->y);
  const QSizeF box = note->box_size();
  if (anchor && box.width() > 0 && box.height() > 0) {
    const double dpi = canvas->figure() != nullptr ? canvas->figure()->dpi() : 0.0;
    // Pixels per point: at 144 dpi the scale is 2, so an offset of 12 points covers 24 pixels.
    const double scale = dpi > 0 ? dpi / 72.0 : 1.0;
    placement = place_hover_box(*anchor, box, QSizeF(canvas->width(), canvas->height()), scale);
  }
  note->set_offset(placement.ox, placement.oy, placement.h, placement.v);
  if (!note->visible()) note->set_visible(true);
  canvas->draw_idle();
}

// ---- Selector styles ------------------------------------------------------------

std::string ChartServices::_ensure_selector_styles() {
  // The colour is worked out once and kept, so a later palette change does not alter it.
  if (selector_bg_) return *selector_bg_;
  std::string color;
  // Without a window this is an invalid QColor, which leads to the dark grey fallback.
  const QColor frame_bg = window_ != nullptr ? window_->palette().color(QPalette::Window) : QColor();
  if (frame_bg.isValid()) color = frame_bg.name().toStdString();
  if (color.empty()) color = "#3a3a3a";
  selector_bg_ = color;
  return color;
}

}  // namespace corvane
