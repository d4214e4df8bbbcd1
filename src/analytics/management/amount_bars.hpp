#pragma once
// The bar chart the Collections and Delinquency pages share: money owed per
// property (or account, or tenant), largest first, at most 30 bars. Also the
// helpers both pages use to pick their amount column and label the bars.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_frame.hpp"

namespace corvane {

inline constexpr std::size_t kAmountChartBars = 30;
inline constexpr const char* kAmountBarColor = "#4C72B0";

// One bar per label at x = 0, 1, ... in the order given.
struct AmountBarChart {
  std::string title;
  std::string x_label;
  std::string y_label = "Amount ($)";
  std::vector<std::string> tick_labels;   // under each bar (addresses on two lines)
  std::vector<std::string> hover_labels;  // the read-out's first line
  std::vector<double> values;
  std::string color = kAmountBarColor;
};

// The read-out of a bar: the label and, on a second line, the amount as
// currency; only the amount when the label is empty.
std::string amount_hover_text(const std::string& label, double value);

// A cell read as a plain number: numbers as they are, text that reads fully
// as a decimal or scientific number; money text, booleans and anything else
// NaN.
double plain_number(const Cell& cell);

// Among the columns not listed in `excluded` that hold at least one plain
// number, the one whose plain numbers have the largest absolute sum (on
// equal sums the greater column name); absent when there is none.
std::optional<std::string> largest_numeric_column(const ReportFrame& frame,
                                                  const std::vector<std::string>& excluded);

// The first of `names` that is a column of the frame.
std::optional<std::string> first_present_column(const ReportFrame& frame, const std::vector<std::string>& names);

// True when some cell of the column has a text form that is not blank.
bool column_has_text(const Column& column);

// Sums the amounts per label (NaN amounts skipped by the caller), ranks the
// labels from the largest sum to the smallest (equal sums keep the order in
// which their labels first appear) and keeps the first `limit`.
struct LabelSum {
  std::string label;
  double sum = 0;
};
std::vector<LabelSum> ranked_label_sums(const std::vector<std::string>& labels, const std::vector<double>& amounts,
                                        std::size_t limit = kAmountChartBars);

}  // namespace corvane
