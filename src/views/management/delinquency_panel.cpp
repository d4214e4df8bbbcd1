#include "views/management/delinquency_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "analytics/report_shaping.hpp"
#include "app/tab.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "services/reports.hpp"
#include "services/text.hpp"
#include "views/management/amount_bar_drawing.hpp"

namespace corvane {

namespace {

constexpr const char* kDelinquencyWhich = "Delinquency";


ViewPage::Options page_options(DelinquencyPanel* panel) {
  ViewPage::Options o;
  o.key = "mgmt_delinquency";
  o.title = "Delinquency";
  o.stage = "Delinquency Summary";
  o.columns = delinquency_columns();
  o.blank_title = delinquency_blank_title(tunables().clock.current_year());
  o.figure_width_in = 9.0;
  o.figure_height_in = 3.2;
  o.file_names = [panel] {
    const std::string stem = delinquency_file_stem(panel->range());
    return std::pair<std::string, std::string>{stem + ".csv", stem + ".png"};
  };
  return o;
}

}  // namespace

DelinquencyPanel::DelinquencyPanel(TabContext& context)
    : app(context), page(context, page_options(this)), range_(_compute_delinquency_range(tunables().clock.today())) {}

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

void DelinquencyPanel::handle_resize() { page.request_resize(); }

std::vector<AutoRunStage> DelinquencyPanel::auto_run_stages() {
  return {{"Delinquency Summary", [this](const CancelFlagPtr& f) { run_delinquency(f); }}};
}

std::vector<ViewExportTarget> DelinquencyPanel::export_targets() const { return {page.export_target()}; }

void DelinquencyPanel::run_delinquency(const CancelFlagPtr& cancel) {
  try {
    app.update_auto_run_stage_progress(0, 2);
    const ReportCredentials credentials = app.inputs();
    RunResult result;
    result.range = _compute_delinquency_range(tunables().clock.today());
    // The page names the month asked for from the start, whatever the request gives.
    app.ui([this, range = result.range] {
      range_ = range;
      show_range();
    });
    std::string visibility = trim_copy(var_del_visibility);
    if (visibility.empty()) visibility = "all";

    app.set_status("Loading properties\xE2\x80\xA6 (" + result.range.label + ")");
    PropertyDirectoryOptions dir_options;
    dir_options.property_visibility = visibility;
    const ReportFrame directory = fetch_property_directory(credentials, cancel.get(), dir_options);
    if (cancel && cancel->is_set()) {
      app.set_status("Cancelled.");
      return;
    }
    app.update_auto_run_stage_progress(1);

    app.set_status("Fetching Delinquency\xE2\x80\xA6 (" + result.range.label + ")");
    DelinquencyOptions options;
    options.property_visibility = visibility;
    options.delinquency_note_range = result.range.value;
    options.properties_ids = directory_property_ids(directory);
    const ReportFrame report = fetch_delinquency(credentials, cancel.get(), options);
    if (cancel && cancel->is_set()) {
      app.set_status("Cancelled.");
      return;
    }
    app.update_auto_run_stage_progress(2);

    result.empty = report.empty();
    if (!result.empty) result.view = delinquency_view(report, result.range.label);
    const std::string status = result.empty ? "No data." : "Delinquency summary ready.";
    app.post_result([this, result = std::move(result)] { apply(result); }, status);
  } catch (const std::exception& e) {
    app.handle_failure(e, kDelinquencyWhich, &page);
  }
}

void DelinquencyPanel::apply(const RunResult& result) {
  range_ = result.range;
  show_range();
  ViewContent content;
  content.blank_title = delinquency_blank_title(tunables().clock.current_year());
  if (!result.empty) {
    content.rows = result.view.table;
    if (result.view.chart) content.chart = amount_bar_drawing(*result.view.chart);
  }
  page.show(content);
}

}  // namespace corvane
