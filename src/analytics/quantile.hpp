#pragma once
// Quantiles for the top and bottom quarter filters.

#include <cmath>
#include <cstddef>
#include <vector>

namespace corvane {

// Quantile q (0..1) of ascending, non-empty values, with linear interpolation
// between neighbours.
inline double quantile_sorted(const std::vector<double>& x, double q) {
  const double h = static_cast<double>(x.size() - 1) * q;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  if (lo + 1 >= x.size()) return x.back();
  return x[lo] + (h - static_cast<double>(lo)) * (x[lo + 1] - x[lo]);
}

}  // namespace corvane
