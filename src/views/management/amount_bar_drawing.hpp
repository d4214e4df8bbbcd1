#pragma once
// Drawing of the amount bars the Collections and Delinquency pages share:
// one bar per label, currency ticks, tick labels turned upright, horizontal
// grid lines only, and a read-out of the label over the amount.
#include "analytics/management/amount_bars.hpp"
#include "app/view_page.hpp"

namespace corvane {

inline constexpr double kAmountHoverTolerance = 20.0;

ChartDrawing amount_bar_drawing(AmountBarChart chart);

// The sheet's chart of the amount bars: a bar per table row of `amount`
// over the column the chart's bars are labelled from (property, account or
// tenant).
SheetChart amount_bar_sheet_chart(const AmountBarChart& chart, const std::string& amount);

}  // namespace corvane
