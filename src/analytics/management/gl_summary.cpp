/*
 * Builds the table rows, their typed values and the chart bars for one GL summary in a single pass
 * over the accounts in sorted order, so all three list accounts in the same sequence. The total is
 * summed before that pass because each row's share depends on it.
 */
#include "analytics/management/gl_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "analytics/table_values.hpp"
#include "config/tunables.hpp"
#include "services/numbers.hpp"
#include "services/value_helpers.hpp"

namespace corvane {

std::string perdoor_mgmt_gl_account_label(std::string_view code, std::string_view description) {
  if (description.empty() || description == "(Unknown)") return std::string(code);
  std::string out(code);
  out += '\n';
  out += description;
  return out;
}

GlSummaryView perdoor_mgmt_gl_summary_view(const std::optional<ReportFrame>& summary, bool ascending) {
  GlSummaryView view;
  if (!summary || summary->empty()) return view;
  const ReportFrame& f = *summary;
  const std::size_t n = f.rows();
  std::vector<double> amount(n, 0.0);
  if (const Column* a = f.find("amount")) {
    // Amounts may arrive as text, so they are converted first. A cell that gives no number counts
    // as 0; a single NaN would otherwise spread to the total and every share.
    Column num = a->to_numeric();
    for (std::size_t i = 0; i < n; ++i) amount[i] = std::isnan(num.number_data()[i]) ? 0.0 : num.number_data()[i];
  }
  for (double v : amount) view.total += v;
  const bool share_known = !_is_zeroish(view.total);

  // Row indices are sorted instead of the amounts, so code and description can still be looked up
  // by original row. Equal amounts keep the frame's order.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ascending ? amount[a] < amount[b] : amount[a] > amount[b];
  });
  const Column* code = f.find("account_code");
  const Column* desc = f.find("description");
  view.rows.reserve(n);
  TableValues values({"account", "amount", "share"});
  for (auto i : order) {
    std::string c = code && !code->is_missing(i) ? code->text_of(i) : std::string();
    std::string d = desc && !desc->is_missing(i) ? desc->text_of(i) : std::string();
    std::string label = perdoor_mgmt_gl_account_label(c, d);
    MgmtTreeRow row;
    row["account"] = label;
    row["amount"] = _fmt_currency(amount[i]);
    // 250 of a total of 1000 gives 25, shown as "25.0%", while the values frame keeps the
    // unrounded number. A total near zero gives NaN here and an empty text in the row.
    const double share = share_known ? amount[i] / view.total * 100.0 : kNaN;
    if (share_known) {
      row["share"] = format_fixed(share, 1) + "%";
    } else {
      row["share"] = "";
    }
    values.add_row({text_value(label), Cell(amount[i]), number_value(share)});
    view.rows.push_back(std::move(row));
    // The rows are already sorted, so the first ones are the bars. The label is moved from here,
    // which is why this step follows its last other use.
    if (view.bar_labels.size() < kGlChartBars) {
      view.bar_labels.push_back(std::move(label));
      view.bar_values.push_back(amount[i]);
      if (!_is_zeroish(amount[i])) view.has_bars = true;
    }
  }
  view.values = values.finish();
  return view;
}

std::string perdoor_mgmt_gl_title(std::string_view prefix, std::string_view period_label) {
  std::string label(period_label);
  if (label.empty() || label == "—") label = std::to_string(static_cast<int>(tunables().clock.today().year()));
  std::string out(prefix);
  out += " - ";
  out += label;
  return out;
}

}  // namespace corvane
