/*
 * Turns a LineChart description into calls on the axes: clears them, plots each series, then
 * applies texts, ticks, legend and note.
 */
#include "app/chart/line_chart.hpp"

#include "app/chart/axis_texts.hpp"

namespace corvane {

std::vector<ChartLine*> draw_line_chart(ChartAxes& axes, const LineChart& chart) {
  axes.clear();
  std::vector<ChartLine*> lines;
  bool any_legend = false;
  for (const LineSeries& s : chart.lines) {
    SeriesStyle style;
    style.label = s.legend;
    style.color = s.color;
    style.line_width = s.width;
    // One series with a legend text is enough to show the legend; with none, legend() is not
    // called.
    any_legend = any_legend || !s.legend.empty();
    lines.push_back(axes.plot(s.x, s.y, style));
  }
  set_axis_texts(axes, chart);
  set_x_ticks(axes, chart.x_ticks);
  if (chart.y_percent) axes.set_y_percent();
  if (any_legend) axes.legend(true, chart.legend_outside);
  if (!chart.annotation.empty())
    axes.boxed_text(0.98, 0.05, chart.annotation, TextAlign::Right, VerticalAlign::Bottom, 9.0, 0.7);
  return lines;
}

}  // namespace corvane
