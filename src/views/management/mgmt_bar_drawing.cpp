/*
 * Turns chart data into a drawing function for a view page, or into a blank chart when the data
 * carries a message.
 */
#include "views/management/mgmt_bar_drawing.hpp"

#include "app/chart/axis_texts.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"

namespace corvane {

// The returned function owns the chart and only reads it, so it can be called again for a redraw.
// It clears the axes first, so bars do not pile up.
ChartDrawing mgmt_bar_chart_drawing(BarChart chart) {
  return [chart = std::move(chart)](ChartAxes& axes) {
    axes.clear();
    std::vector<HoverSpec> specs;
    for (const BarSeries& s : chart.series) {
      SeriesStyle style;
      style.label = s.legend;
      style.color = s.color;
      std::vector<ChartBar*> bars = axes.bar(s.x, s.heights, s.width, style);
      // The bars are drawn by now; a series without texts merely gets no hover read-out.
      if (s.hover_texts.empty()) continue;
      HoverSpec spec;
      spec.bars = std::vector<const ChartBar*>(bars.begin(), bars.end());
      spec.labels = s.hover_texts;
      spec.tolerance = s.hover_tolerance;
      // The texts are complete read-outs.
      spec.formatter = [](double, double, const std::optional<std::string>& label) { return label.value_or(""); };
      specs.push_back(std::move(spec));
    }
    set_axis_texts(axes, chart);
    set_x_ticks(axes, chart.x_ticks, /*labelled_only=*/true);
    if (chart.x_tick_rotation != 0 || chart.x_tick_font_size > 0)
      axes.set_xtick_label_style(chart.x_tick_rotation, chart.x_tick_font_size);
    if (chart.y_currency) axes.set_y_formatter(currency_formatter());
    // Horizontal grid lines only, when asked for.
    axes.set_grid(false, chart.y_grid);
    if (chart.legend) axes.legend(true);
    return specs;
  };
}

ViewContent mgmt_bar_content(std::vector<TreeRow> rows, BarChart chart) {
  ViewContent c;
  c.rows = std::move(rows);
  if (!chart.blank_message.empty()) {
    // The title is copied, since the chart is moved only in the other branch.
    c.blank_title = chart.title;
    c.blank_message = chart.blank_message;
  } else {
    c.chart = mgmt_bar_chart_drawing(std::move(chart));
  }
  return c;
}

}  // namespace corvane
