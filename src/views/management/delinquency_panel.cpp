/*
 * Loads one month's delinquency report on a worker thread and shows it as a table, bars, a
 * headline and a sheet. A run computes the range, posts it to the label at once, then posts the
 * loaded result to apply, which draws the page in one step. No rows are kept, so new content comes
 * only from another run. The range is shared by the label and the export file name and is written
 * on the interface thread.
 */
#include "views/management/delinquency_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "tabdata/management_data.hpp"
#include "views/management/amount_bar_drawing.hpp"
#include "views/shared/tab_runs.hpp"

namespace corvane {

namespace {

constexpr const char* kDelinquencyWhich = "Delinquency";


ViewPage::Options page_options(DelinquencyPanel* panel) {
  ViewPage::Options o;
  o.key = "mgmt_delinquency";
  o.title = "Delinquency";
  o.stage = StageId::DelinquencySummary;
  o.columns = delinquency_columns();
  o.blank_title = delinquency_blank_title(tunables().clock.current_year());
  o.figure_width_in = 9.0;
  o.figure_height_in = 3.2;
  o.value_kinds = {{"amount_owed", ValueKind::Money}};
  o.file_names = csv_png_names([panel] { return delinquency_file_stem(panel->range()); });
  return o;
}

}  // namespace

// The options are made before range_ is initialised, so page_options may capture the panel but
// must not read its range.
DelinquencyPanel::DelinquencyPanel(TabContext& context)
    : ViewSubTab(context, page_options(this), kDelinquencyWhich),
      range_(_compute_delinquency_range(tunables().clock.today())) {}

void DelinquencyPanel::build(QWidget* parent) {
  page.build(parent);
  if (parent == nullptr) return;
  // The label names the month of the build date until a run refreshes it.
  range_ = _compute_delinquency_range(tunables().clock.today());
  lbl_del_range = new QLabel(parent);
  lbl_del_range->setObjectName(QStringLiteral("lbl_del_range"));
  page.controls()->addWidget(lbl_del_range);
  show_range();
}

void DelinquencyPanel::show_range() {
  if (lbl_del_range) lbl_del_range->setText(QString::fromStdString("Range: " + range_.label));
}

void DelinquencyPanel::reset_caches() {
  page.show_rows({});
  page.blank(delinquency_blank_title(tunables().clock.current_year()));
}

void DelinquencyPanel::run_delinquency(const CancelFlagPtr& cancel) {
  run_view(2, [&](const ReportCredentials& credentials) {
    // Computed once and copied along, so that label, request and result mean the same month even
    // if it turns during the load.
    const DelinquencyRange range = _compute_delinquency_range(tunables().clock.today());
    // The page names the month asked for from the start, whatever the request gives.
    app._ui([this, range] {
      range_ = range;
      show_range();
    });
    DelinquencyOutcome result = load_delinquency(range, var_del_visibility, credentials, cancel.get(), run_hooks(app));
    if (result.cancelled) return;
    // Copied first because the call below moves the result into the lambda, and the order in which
    // arguments are evaluated is not fixed.
    const std::string status = result.status;
    app.post_result([this, range, result = std::move(result)]() mutable { apply(range, std::move(result)); },
                    status);
  });
}

void DelinquencyPanel::apply(const DelinquencyRange& range, DelinquencyOutcome result) {
  range_ = range;
  show_range();
  ViewContent content;
  content.blank_title = delinquency_blank_title(tunables().clock.current_year());
  content.blank_message = "No delinquent amounts this month.";
  // An empty result still sets a sheet, so values of an earlier run do not remain behind a blank
  // page.
  content.sheet = SheetValues{};
  if (!result.empty) {
    content.rows = std::move(result.view.table);
    content.sheet = SheetValues{std::move(result.view.values), {}, std::nullopt};
    if (const std::optional<AmountBarChart>& c = result.view.chart) {
      // The sheet draws a bar per row of the amounts the chart sums.
      content.sheet->chart = amount_bar_sheet_chart(*c, "amount_owed");
      content.chart = amount_bar_drawing(*c);
    }
    // Moved last; table, values and chart are separate members, so the moves above leave the
    // headline intact.
    content.headline = std::move(result.view.headline);
  }
  page.show(std::move(content));
}

}  // namespace corvane
