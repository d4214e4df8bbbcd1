#pragma once
// Draws the analytics' plain line-chart description onto chart axes.
#include <vector>

#include "analytics/chart_data.hpp"
#include "app/chart/chart.hpp"

namespace corvane {

// Clears the axes and draws the chart: lines (in order), title, axis
// labels, fixed x ticks, percent y ticks, legend and the lower-right text
// block. Returns the drawn line of each series, in order.
std::vector<ChartLine*> draw_line_chart(ChartAxes& axes, const LineChart& chart);

}  // namespace corvane
