/*
 * Reads cells as plain numbers, uses them to pick the column worth charting, and adds amounts up
 * per label into a ranked list cut to a limit. Column picking goes through plain_number, so money
 * text does not count towards a column's sum until it has been parsed into numbers. The ranking
 * takes labels and amounts as parallel vectors.
 */
#include "analytics/management/amount_bars.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "services/text.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

std::string amount_hover_text(const std::string& label, double value) {
  std::string amount = _fmt_currency(value);
  if (label.empty()) return amount;
  return label + "\n" + amount;
}

double plain_number(const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::Number: return cell.as_number();
    case CellKind::Text: return parse_number_text(cell.as_text());
    default: return kNaN;
  }
}

std::optional<std::string> largest_numeric_column(const ReportFrame& frame,
                                                  const std::vector<std::string>& excluded) {
  std::optional<std::string> best;
  double best_sum = 0;
  for (const auto& name : frame.columns()) {
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    const Column& col = frame.col(name);
    bool any = false;
    double sum = 0;
    for (std::size_t i = 0; i < col.size(); ++i) {
      const double v = plain_number(col.cell(i));
      if (std::isnan(v)) continue;
      any = true;
      sum += v;
    }
    if (!any) continue;
    const double magnitude = std::fabs(sum);
    // Testing !best first lets a column that sums to 0 be chosen and guards the *best read. The
    // name tie-break makes the result independent of column order: "a" at 100 and "b" at -100 both
    // have magnitude 100, and "b" wins.
    if (!best || magnitude > best_sum || (magnitude == best_sum && name > *best)) {
      best = name;
      best_sum = magnitude;
    }
  }
  return best;
}

std::optional<std::string> first_present_column(const ReportFrame& frame, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (frame.has(n)) return n;
  return std::nullopt;
}

bool column_has_text(const Column& column) {
  for (std::size_t i = 0; i < column.size(); ++i)
    if (!trim_view(column.text_of(i)).empty()) return true;
  return false;
}

std::vector<LabelSum> ranked_label_sums(const std::vector<std::string>& labels, const std::vector<double>& amounts,
                                        std::size_t limit) {
  std::vector<LabelSum> sums;
  std::unordered_map<std::string, std::size_t> index;
  const std::size_t n = std::min(labels.size(), amounts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The index stores positions in sums, which hold until the sort below. Labels A, B, A with
    // amounts 1, 5, 3 give A = 4 and B = 5, returned as B, A.
    auto [it, added] = index.try_emplace(labels[i], sums.size());
    if (added) sums.push_back({labels[i], 0.0});
    sums[it->second].sum += amounts[i];
  }
  std::stable_sort(sums.begin(), sums.end(), [](const LabelSum& a, const LabelSum& b) { return a.sum > b.sum; });
  if (sums.size() > limit) sums.resize(limit);
  return sums;
}

}  // namespace corvane
