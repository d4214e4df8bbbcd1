#pragma once
// Hover read-outs: which point the pointer picks, and where the read-out box
// goes. Pure functions in display pixels (y grows upwards) and points.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/chart/chart.hpp"

namespace corvane {

using HoverFormatter =
    std::function<std::string(double x, double y, const std::optional<std::string>& label)>;

// One hoverable series as a chart describes it. The first usable source of
// line, points, collection, bars decides the points.
struct HoverSpec {
  const ChartLine* line = nullptr;
  std::optional<std::vector<std::vector<double>>> points;  // rows of (x, y, ...)
  const ChartScatter* collection = nullptr;
  std::optional<std::vector<const ChartBar*>> bars;  // null entries are skipped
  std::optional<std::vector<std::string>> labels;
  HoverFormatter formatter;      // empty: the default formatter
  double tolerance = 18.0;       // pixels
};

// A hover entry with its points read out.
struct PreparedHover {
  HoverSpec spec;
  std::vector<QPointF> points;        // data coordinates; NaN points are never picked
  std::vector<ChartBar> rectangles;   // for bars: in the order given, nulls dropped
  bool is_bars = false;
};

// Reads the points of each hover entry; unusable ones are left out.
std::vector<PreparedHover> prepare_hover_specs(const std::vector<HoverSpec>& specs);

struct HoverPick {
  std::size_t entry = 0;
  std::size_t index = 0;
  double x = 0;
  double y = 0;
};

// data -> display pixels; nothing when the point cannot be converted.
using ToDisplay = std::function<std::optional<QPointF>(double x, double y)>;

// The best point for a pointer at `pointer` (display pixels). A bar that
// contains the pointer wins at once (when the pointer has data coordinates);
// otherwise the nearest point within its entry's tolerance, strictly nearer
// than the best so far, so earlier entries win ties.
std::optional<HoverPick> pick_hover_point(const std::vector<PreparedHover>& entries,
                                          QPointF pointer, bool pointer_has_data,
                                          const ToDisplay& to_display);

// "label" or "x=3.14", a line break, then y with two decimals.
std::string default_hover_text(double x, double y, const std::optional<std::string>& label);

// The read-out text of a pick; a failing formatter gives the default text.
std::string hover_text(const PreparedHover& entry, const HoverPick& pick);

struct HoverPlacement {
  double ox = 12;  // points
  double oy = 12;
  TextAlign h = TextAlign::Left;
  VerticalAlign v = VerticalAlign::Bottom;
  bool operator==(const HoverPlacement&) const = default;
};

// Where the box of size `box` (pixels) goes for an anchor at `anchor`
// (display pixels) on a canvas of `canvas` pixels, with scale = dpi / 72.
// The first of nine candidates that fits, then nudged 4 pixels inside.
HoverPlacement place_hover_box(QPointF anchor, QSizeF box, QSizeF canvas, double scale);

// The box of a placement in display pixels.
QRectF hover_box_rect(QPointF anchor, QSizeF box, double ox_px, double oy_px, TextAlign h,
                      VerticalAlign v);

// State kept on a canvas that shows a hover read-out.
struct HoverState {
  int cid = 0;                              // motion handler connection
  ChartAnnotation* annotation = nullptr;    // owned by the axes
  ChartAxes* axes = nullptr;
  std::vector<PreparedHover> specs;
};

}  // namespace corvane
