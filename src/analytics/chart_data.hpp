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

struct LineSeries {
  std::string legend;                    // empty: no legend entry
  std::vector<double> x;
  std::vector<double> y;                 // NaN leaves a gap
  std::vector<std::string> point_labels; // per point, for hover read-outs
  std::string color;                     // "#rrggbb"; empty: the default sequence
  double width = 2.0;
};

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

}  // namespace corvane
