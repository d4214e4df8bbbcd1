#pragma once
// Bar charts of the management panels: a BarChart of the analytics drawn
// onto a view page's axes, with one hover read-out per series whose bars
// carry texts.
#include "analytics/chart_data.hpp"
#include "app/view_page.hpp"

namespace corvane {

// The drawing of a chart without a blank message (a chart with one is shown
// through ViewPage::blank). A chart without series draws its empty axes
// with title and labels.
ChartDrawing mgmt_bar_chart_drawing(BarChart chart);

// What a view page shows for rows and a chart: the blank chart when the
// chart carries a message, else its drawing.
ViewContent mgmt_bar_content(std::vector<TreeRow> rows, BarChart chart);

}  // namespace corvane
