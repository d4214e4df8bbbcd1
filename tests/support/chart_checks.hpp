#pragma once
// What a chart shows, read off its drawing as a user sees it: the x tick
// labels in the scene under the plot area, and pixels of a rendered image.
#include <QColor>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/chart/chart.hpp"

namespace corvane::testing_support {

// The x tick labels, left to right, as plain text with their lines joined
// by "\n" (the axis title x_title is left out).
inline std::vector<std::string> x_tick_texts(ChartFigure& figure, const std::string& x_title) {
  ChartAxes& axes = figure.axes();
  axes.ensure_current();
  auto* view = figure.canvas()->findChild<QGraphicsView*>();
  if (view == nullptr) return {};
  // Display y grows upwards: the plot's lower edge is its top().
  const double plot_bottom_scene = axes.display_height() - axes.plot_rect_display().top();
  std::vector<std::pair<double, std::string>> found;
  for (QGraphicsItem* item : view->scene()->items()) {
    auto* text = dynamic_cast<QGraphicsTextItem*>(item);
    if (text == nullptr || !text->isVisible()) continue;
    QString plain = text->toPlainText();
    plain.replace(QChar(0x2028), QLatin1Char('\n')).remove(QChar(0x200B));
    if (plain.isEmpty() || plain.toStdString() == x_title) continue;
    const QRectF r = text->sceneBoundingRect();
    if (r.center().y() < plot_bottom_scene) continue;
    found.emplace_back(r.center().x(), plain.toStdString());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// How many pixels of img inside area (the whole image when empty) are
// within tolerance of colour in each channel.
inline long pixels_like(const QImage& img, const QColor& colour, int tolerance, QRect area = {}) {
  if (area.isEmpty()) area = img.rect();
  area = area.intersected(img.rect());
  long n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      n += std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
           std::abs(c.blue() - colour.blue()) <= tolerance;
    }
  return n;
}

}  // namespace corvane::testing_support
