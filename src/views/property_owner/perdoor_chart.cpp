/*
 * Draws the per-door bars at whole-number positions and builds the hover description from the bars
 * it returned.
 */
#include "views/property_owner/perdoor_chart.hpp"

#include "app/chart/axis_texts.hpp"

namespace corvane {

std::vector<ChartBar*> draw_perdoor_chart(ChartAxes& axes, const PerDoorNoiChart& chart) {
  axes.clear();
  if (!chart.has_bars()) {
    axes.set_title(chart.title);
    // The empty list tells the caller that there is nothing to hover over.
    return {};
  }
  const std::size_t n = chart.noi.size();
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = static_cast<double>(i);
  std::vector<ChartBar*> bars = axes.bar(xs, chart.noi);
  set_axis_texts(axes, chart);
  axes.set_y_formatter(currency_formatter(0));
  set_category_ticks(axes, chart.tick_labels, /*labelled_only=*/true);
  axes.set_xtick_label_style(90.0, 8.0);
  axes.set_grid(false, true);
  return bars;
}

HoverSpec perdoor_hover_spec(const std::vector<ChartBar*>& bars, const PerDoorNoiChart& chart) {
  HoverSpec spec;
  spec.bars = std::vector<const ChartBar*>(bars.begin(), bars.end());
  // The hover uses the full labels, separate from the tick labels on the axis.
  spec.labels = chart.labels;
  spec.tolerance = 24.0;
  // A bar without a label still shows its value, with empty text in the label's place.
  spec.formatter = [](double, double y, const std::optional<std::string>& label) {
    return perdoor_hover_text(label.value_or(""), y);
  };
  return spec;
}

}  // namespace corvane
