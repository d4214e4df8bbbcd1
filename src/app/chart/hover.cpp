/*
 * Turns a chart's hoverable series into points, finds the one under or nearest the pointer, and
 * works out the text and position of its read-out box. prepare_hover_specs comes first;
 * pick_hover_point searches its result, and the entry and index in the pick lead hover_text back
 * to the same series and label. hover_box_rect gives the pixel box that place_hover_box tests and
 * shifts. No state is kept between calls, so each search is handed the current data-to-pixel
 * mapping.
 */
#include "app/chart/hover.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "services/numbers.hpp"

namespace corvane {

std::vector<PreparedHover> prepare_hover_specs(const std::vector<HoverSpec>& specs) {
  std::vector<PreparedHover> out;
  for (const HoverSpec& spec : specs) {
    PreparedHover p;
    p.spec = spec;
    bool decided = false;
    // An empty line does not count as a source, so the later ones still get their turn. An empty
    // points list or collection does count, and its entry is dropped at the end of the loop.
    if (spec.line != nullptr && !spec.line->xs().empty() && !spec.line->ys().empty()) {
      const auto& xs = spec.line->xs();
      const auto& ys = spec.line->ys();
      // Stops at the shorter vector, so a surplus x or y is ignored.
      for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        p.points.emplace_back(xs[i], ys[i]);
      }
      decided = true;
    }
    if (!decided && spec.points) {
      bool ok = true;
      for (const auto& row : *spec.points) {
        if (row.size() < 2) {
          ok = false;
          break;
        }
        p.points.emplace_back(row[0], row[1]);
      }
      // Drops the entry outright, together with the rows already read; collection and bars are not
      // tried.
      if (!ok) continue;  // not a two-column array: not hoverable
      decided = true;
    }
    if (!decided && spec.collection != nullptr) {
      const auto& xs = spec.collection->xs();
      const auto& ys = spec.collection->ys();
      for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
        p.points.emplace_back(xs[i], ys[i]);
      }
      decided = true;
    }
    if (!decided && spec.bars) {
      for (const ChartBar* bar : *spec.bars) {
        if (bar == nullptr) continue;
        // Rectangle and point are added as a pair, so one index serves both. A skipped null moves
        // later bars down: of bar, null, bar, the last gets index 1.
        p.rectangles.push_back(*bar);
        p.points.emplace_back(bar->center_x(), bar->height);
      }
      if (p.rectangles.empty()) continue;
      p.is_bars = true;
      decided = true;
    }
    if (!decided || p.points.empty()) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<HoverPick> pick_hover_point(const std::vector<PreparedHover>& entries,
                                          QPointF pointer, bool pointer_has_data,
                                          const ToDisplay& to_display) {
  std::optional<HoverPick> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const PreparedHover& entry = entries[e];
    // Being inside a bar ends the search, even if an earlier entry already offered a point within
    // its tolerance. A pointer outside the bars falls through to the nearest-point search, which
    // also covers bar entries.
    if (entry.is_bars && pointer_has_data) {
      for (std::size_t i = 0; i < entry.rectangles.size(); ++i) {
        const ChartBar& r = entry.rectangles[i];
        const auto a = to_display(r.left, r.bottom);
        const auto b = to_display(r.left + r.width, r.bottom + r.height);
        if (!a || !b) continue;
        // The two corners can arrive in either order, for example with a negative height, so they
        // are sorted before the test. Edges count as inside.
        const double x0 = std::min(a->x(), b->x());
        const double x1 = std::max(a->x(), b->x());
        const double y0 = std::min(a->y(), b->y());
        const double y1 = std::max(a->y(), b->y());
        if (pointer.x() >= x0 && pointer.x() <= x1 && pointer.y() >= y0 && pointer.y() <= y1) {
          return HoverPick{e, i, entry.points[i].x(), entry.points[i].y()};
        }
      }
    }
    // Nearest point of this entry; the first on equal distance.
    std::optional<std::size_t> nearest;
    double nearest_distance = std::numeric_limits<double>::infinity();
    bool failed = false;
    for (std::size_t i = 0; i < entry.points.size(); ++i) {
      const QPointF& pt = entry.points[i];
      // Gaps stay in the points and are skipped here, which keeps each index in step with the
      // labels.
      if (!std::isfinite(pt.x()) || !std::isfinite(pt.y())) continue;  // a gap
      const auto d = to_display(pt.x(), pt.y());
      if (!d) {
        // One finite point that cannot be converted rules out the whole entry, even if a near
        // point was already found in it.
        failed = true;
        break;
      }
      const double dist = std::hypot(d->x() - pointer.x(), d->y() - pointer.y());
      if (dist < nearest_distance) {
        nearest_distance = dist;
        nearest = i;
      }
    }
    if (failed || !nearest) continue;
    // The tolerance itself still counts: with the default, a point 18 pixels away can be picked
    // and one at 18.1 cannot.
    if (nearest_distance <= entry.spec.tolerance && nearest_distance < best_distance) {
      best_distance = nearest_distance;
      best = HoverPick{e, *nearest, entry.points[*nearest].x(), entry.points[*nearest].y()};
    }
  }
  return best;
}

std::string default_hover_text(double x, double y, const std::optional<std::string>& label) {
  // An empty label is treated like a missing one and gives the x text.
  const std::string first = label && !label->empty() ? *label : "x=" + format_fixed(x, 2);
  return first + "\n" + format_fixed(y, 2);
}

std::string hover_text(const PreparedHover& entry, const HoverPick& pick) {
  std::optional<std::string> label;
  // With fewer labels than points, the later points have no label, and a formatter must cope with
  // receiving none.
  if (entry.spec.labels && pick.index < entry.spec.labels->size()) {
    label = (*entry.spec.labels)[pick.index];
  }
  if (entry.spec.formatter) {
    try {
      return entry.spec.formatter(pick.x, pick.y, label);
    } catch (...) {
      // A failing formatter falls back to the default text.
    }
  }
  return default_hover_text(pick.x, pick.y, label);
}

// The alignment names the part of the box that sits on the shifted anchor. With y upwards, Top
// hangs the box below it: anchor y 100, offset -12 and height 30 give a lower edge at 58.
QRectF hover_box_rect(QPointF anchor, QSizeF box, double ox_px, double oy_px, TextAlign h,
                      VerticalAlign v) {
  const double rx = anchor.x() + ox_px;
  const double ry = anchor.y() + oy_px;
  double left = rx;
  if (h == TextAlign::Right) left = rx - box.width();
  if (h == TextAlign::Center) left = rx - box.width() / 2;
  double bottom = ry;
  if (v == VerticalAlign::Top) bottom = ry - box.height();
  if (v == VerticalAlign::Center) bottom = ry - box.height() / 2;
  return QRectF(left, bottom, box.width(), box.height());
}

HoverPlacement place_hover_box(QPointF anchor, QSizeF box, QSizeF canvas, double scale) {
  HoverPlacement start;
  // Without a known size there is nothing to fit, so the default placement is returned. The
  // negated test also catches NaN.
  if (!(box.width() > 0) || !(box.height() > 0)) return start;
  if (!(scale > 0)) scale = 1.0;
  constexpr double kMargin = 4.0;
  const HoverPlacement candidates[] = {
      {12, 12, TextAlign::Left, VerticalAlign::Bottom},   {-12, 12, TextAlign::Right, VerticalAlign::Bottom},
      {12, -12, TextAlign::Left, VerticalAlign::Top},     {-12, -12, TextAlign::Right, VerticalAlign::Top},
      {0, 12, TextAlign::Center, VerticalAlign::Bottom},  {0, -12, TextAlign::Center, VerticalAlign::Top},
      {12, 0, TextAlign::Left, VerticalAlign::Center},    {-12, 0, TextAlign::Right, VerticalAlign::Center},
      {0, 0, TextAlign::Center, VerticalAlign::Center}};
  // If no candidate fits, the default up-right placement is kept and goes through the shifts
  // below.
  HoverPlacement chosen = start;
  for (const HoverPlacement& c : candidates) {
    const QRectF r = hover_box_rect(anchor, box, c.ox * scale, c.oy * scale, c.h, c.v);
    // In display coordinates QRectF::top() is the lower edge.
    if (r.left() >= 0 && r.left() + r.width() <= canvas.width() && r.top() >= 0 &&
        r.top() + r.height() <= canvas.height()) {
      chosen = c;
      break;
    }
  }
  double ox = chosen.ox * scale;
  double oy = chosen.oy * scale;
  const QRectF r = hover_box_rect(anchor, box, ox, oy, chosen.h, chosen.v);
  const double left = r.left();
  const double right = r.left() + r.width();
  const double bottom = r.top();
  const double top = r.top() + r.height();
  // A candidate may touch the canvas edge, so it can still need a shift to keep the margin. At
  // scale 1 on a canvas 100 wide, anchor x 56 and box width 30 give edges 68 and 98; 98 passes 96
  // by 2, so ox drops from 12 to 10.
  if (left < kMargin) ox += kMargin - left;
  if (right > canvas.width() - kMargin) ox -= right - (canvas.width() - kMargin);
  if (bottom < kMargin) oy += kMargin - bottom;
  if (top > canvas.height() - kMargin) oy -= top - (canvas.height() - kMargin);
  // The shifts were made in pixels, while a placement holds points, so the scale is divided out
  // again.
  chosen.ox = ox / scale;
  chosen.oy = oy / scale;
  return chosen;
}

}  // namespace corvane
