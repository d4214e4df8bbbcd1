#pragma once
// What every chart adapter sets the same way: the title and axis labels of
// an analytics chart description, and its fixed x ticks.
#include <string>
#include <vector>

#include "analytics/chart_data.hpp"
#include "app/chart/chart.hpp"

namespace corvane {

// Title, x label and y label of any chart description that has them.
template <typename Chart>
void set_axis_texts(ChartAxes& axes, const Chart& chart) {
  axes.set_title(chart.title);
  axes.set_xlabel(chart.x_label);
  axes.set_ylabel(chart.y_label);
}

// Fixed x ticks; none leaves the automatic ones. labelled_only: only the
// ticks with a label are placed (see ChartAxes::set_labelled_xticks).
void set_x_ticks(ChartAxes& axes, const std::vector<AxisTick>& ticks, bool labelled_only = false);

// The ticks of a chart of categories: labels[i] under x = i (bar i); none
// leaves the automatic ones. labelled_only as for set_x_ticks.
void set_category_ticks(ChartAxes& axes, const std::vector<std::string>& labels, bool labelled_only = false);

}  // namespace corvane
