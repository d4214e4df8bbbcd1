#pragma once
// What the analytics hand to the views: table rows and chart series as plain
// data. The views turn them into tree tables and charts.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One table row: column name -> cell text. A missing key shows empty.
using TableRow = std::map<std::string, std::string>;

// The headline figure of a view, as a printed report's summary lists it: a
// short label and the figure as text ("Median weekly occupancy, 2026",
// "95.6%").
struct ViewHeadline {
  std::string label;
  std::string value;
  bool operator==(const ViewHeadline&) const = default;
};

// The figure of a headline while the view has nothing to compute it from.
inline constexpr const char* kNoFigureYet = "No data yet";

struct LineSeries {
  std::string legend;                    // empty: no legend entry
  std::vector<double> x;
  std::vector<double> y;                 // NaN leaves a gap
  std::vector<std::string> point_labels; // per point, for hover read-outs
  std::string color;                     // "#rrggbb"; empty: the default sequence
  double width = 2.0;
};

// The words of a chart with nothing to draw: "No data for 2027 yet." while
// the period shown is still running, "No data for 2025." once it has ended.
inline std::string no_data_text(const std::string& period, bool running) {
  return "No data for " + period + (running ? " yet." : ".");
}

struct AxisTick {
  double value = 0;
  std::string label;
};

struct LineChart {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<LineSeries> lines;
  std::vector<AxisTick> x_ticks;         // empty: automatic
  bool y_percent = false;                // y tick labels read "95%" / "97.5%"
  bool legend_outside = false;           // legend to the right of the plot
  std::string annotation;                // text block at the lower right (medians)
};

// One series of bars. Heights below 0 draw below the axis.
struct BarSeries {
  std::string legend;                    // empty: no legend entry
  std::vector<double> x;                 // bar centres
  std::vector<double> heights;
  double width = 0.8;
  std::string color;                     // "#rrggbb"; empty: the default bar colour
  std::vector<std::string> hover_texts;  // per bar; empty: no hover read-out
  double hover_tolerance = 18.0;         // pixels
};

struct BarChart {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<BarSeries> series;
  std::vector<AxisTick> x_ticks;         // fixed ticks at the bars (labels may be empty)
  double x_tick_rotation = 0;            // degrees, counter-clockwise
  bool x_tick_right_aligned = false;     // rotated labels end at their tick
  double x_tick_font_size = 0;           // 0: the chart's default size
  bool y_currency = false;               // y tick labels through _fmt_currency
  bool y_grid = false;                   // dotted horizontal grid lines, 0.5 wide
  bool legend = false;                   // legend in the upper right corner
  // Non-empty: nothing is drawn but the title and this message in the
  // middle (a blank chart).
  std::string blank_message;
  // No series and no message: the axes are drawn empty with their labels.
};

}  // namespace corvane
