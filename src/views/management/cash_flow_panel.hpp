#pragma once
// The "Cash Flow" page of the Management Office tab: twelve months of the
// cash flow report by account with a total column, and the line of the month
// totals, for the last twelve completed months or the current year.
//
// A run resolves its window when it starts, normalises what it fetched
// against exactly those months and keeps them with the rows, so a range
// switched while the request is out never relabels the rows. Switching the
// range re-windows the kept rows without a request when they cover the new
// window.
#include <QPointer>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/management/cash_flow.hpp"
#include "services/cancel.hpp"
#include "tabdata/management_data.hpp"
#include "views/shared/view_sub_tab.hpp"

class QComboBox;

namespace corvane {

class TabContext;

class CashFlowPanel final : public ViewSubTab {
 public:
  explicit CashFlowPanel(TabContext& app);

  void build(QWidget* page) override;
  void reset_caches() override;

  // The run operation (worker thread).
  void run_cash_flow(const CancelFlagPtr& cancel);

  // The "Time:" choice; read by the worker when a run starts.
  std::string cash_range() const;
  // The export files' names without extension: the months the table shows,
  // or the chosen window when it shows no rows (interface thread).
  std::string file_stem() const;
  // Chooses a range as the combo box does (interface thread).
  void choose_cash_range(const std::string& choice);
  // Handler of the "Time:" choice (interface thread).
  void _on_cash_range_change();
  // Shows the kept rows in the window of the last range resolution; true
  // when a chart was drawn (interface thread).
  bool _render_cached_cash_flow();

  QPointer<QComboBox> cbo_cash_range;
  const std::string var_cash_visibility = "active";

  // Interface thread only: the rows of the last completed fetch, the months
  // they were normalised against and the visibility they were fetched with;
  // the window of the last range resolution.
  std::vector<CashFlowRow> _cash_cached_rows;
  std::vector<YearMonth> _cash_cached_months;
  std::optional<std::string> _cash_cached_visibility;
  std::vector<YearMonth> _cash_range_months;
  std::string _cash_range_selection = kCashRangeRolling;

 private:
  void run(const CancelFlagPtr& cancel) override { run_cash_flow(cancel); }
  void apply(const CashFlowOutcome& result);
  // Shows the view of the rows in the window of months (its first twelve).
  void show(const std::vector<YearMonth>& months, const CashFlowView& view);
  void set_headings(const std::vector<std::string>& headings);

  // The months of the rows the table shows; empty while it shows none.
  std::vector<YearMonth> shown_months_;
  mutable std::mutex range_mutex_;
  std::string var_cash_range_ = kCashRangeRolling;
};

}  // namespace corvane
