/*
 * Splits ticks, or numbers category labels from 0, into the parallel positions and labels that
 * ChartAxes takes; an empty list returns early and leaves the axes untouched.
 */
#include "app/chart/axis_texts.hpp"

#include <string>
#include <utility>

namespace corvane {

namespace {

void place_x_ticks(ChartAxes& axes, std::vector<double> at, std::vector<std::string> labels, bool labelled_only) {
  if (labelled_only) {
    axes.set_labelled_xticks(at, labels);
  } else {
    axes.set_xticks(std::move(at), std::move(labels));
  }
}

}  // namespace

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
  place_x_ticks(axes, std::move(at), std::move(labels), labelled_only);
}

void set_category_ticks(ChartAxes& axes, const std::vector<std::string>& labels, bool labelled_only) {
  if (labels.empty()) return;
  std::vector<double> at(labels.size());
  // Numbered before empty labels are dropped: with labelled_only, "A", "" and "C" give ticks at 0
  // and 2, still under their bars.
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = static_cast<double>(i);
  place_x_ticks(axes, std::move(at), labels, labelled_only);
}

}  // namespace corvane
