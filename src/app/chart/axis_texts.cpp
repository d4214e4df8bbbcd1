#include "app/chart/axis_texts.hpp"

#include <string>
#include <utility>

namespace corvane {

void set_x_ticks(ChartAxes& axes, const std::vector<AxisTick>& ticks, bool labelled_only) {
  if (ticks.empty()) return;
  std::vector<double> at;
  std::vector<std::string> labels;
  at.reserve(ticks.size());
  labels.reserve(ticks.size());
  for (const AxisTick& t : ticks) {
    at.push_back(t.value);
    labels.push_back(t.label);
  }
  if (labelled_only) {
    axes.set_labelled_xticks(at, labels);
  } else {
    axes.set_xticks(std::move(at), std::move(labels));
  }
}

}  // namespace corvane
