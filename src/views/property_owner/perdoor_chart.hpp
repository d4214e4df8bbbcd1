#pragma once
// Draws the NOI per Door bar chart and describes its hover read-out.
#include <vector>

#include "analytics/property_owner.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"

namespace corvane {

// Clears the axes and draws the chart: one bar per door at x = 0, 1, ...,
// currency y ticks, the shown tick labels turned upwards in 8-point type,
// horizontal grid lines only. Without doors only the title. Returns the
// drawn bars, in door order.
std::vector<ChartBar*> draw_perdoor_chart(ChartAxes& axes, const PerDoorNoiChart& chart);

// The read-out over the bars: the door's label and its NOI.
HoverSpec perdoor_hover_spec(const std::vector<ChartBar*>& bars, const PerDoorNoiChart& chart);

}  // namespace corvane
