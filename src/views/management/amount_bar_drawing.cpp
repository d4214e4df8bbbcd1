/*
 * Turns a prepared amount bar chart into a drawing that can be run on a set of axes, and into the
 * chart description for the exported sheet. The drawing owns its copy of the chart, so it does not
 * depend on the caller's object still existing.
 */
#include "views/management/amount_bar_drawing.hpp"

#include "app/chart/axis_texts.hpp"
#include "app/chart/chart.hpp"

namespace corvane {

ChartDrawing amount_bar_drawing(AmountBarChart chart) {
  return [chart = std::move(chart)](ChartAxes& axes) {
    axes.clear();
    std::vector<double> xs;
    // Bars stand at 0, 1, 2 and so on, so the tick label and hover label with the same index
    // belong to the bar.
    for (std::size_t i = 0; i < chart.values.size(); ++i) xs.push_back(static_cast<double>(i));
    SeriesStyle style;
    style.color = chart.color;
    std::vector<ChartBar*> bars = axes.bar(xs, chart.values, 0.8, style);
    set_category_ticks(axes, chart.tick_labels);
    axes.set_xtick_label_style(90.0, 8.0);
    axes.set_grid(false, true);
    axes.set_y_formatter(currency_formatter());
    set_axis_texts(axes, chart);

    HoverSpec spec;
    spec.bars = std::vector<const ChartBar*>(bars.begin(), bars.end());
    spec.labels = chart.hover_labels;
    spec.tolerance = kAmountHoverTolerance;
    spec.formatter = [](double, double y, const std::optional<std::string>& label) {
      return amount_hover_text(label.value_or(""), y);
    };
    return std::vector<HoverSpec>{std::move(spec)};
  };
}

SheetChart amount_bar_sheet_chart(const AmountBarChart& chart, const std::string& amount) {
  // The axis title picks the label column: "Account" gives account_name, "Tenant" gives name, and
  // other titles keep property.
  std::string labels = "property";
  if (chart.x_label == "Account") labels = "account_name";
  if (chart.x_label == "Tenant") labels = "name";
  return sheet_chart(WorkbookChartKind::Bar, chart, std::move(labels), {amount});
}

}  // namespace corvane
