#include "views/leasing/leasing_feature.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "app/export_manager.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "views/shared/tab_runs.hpp"

namespace corvane {

namespace {

constexpr double kLeasingWidthIn = 9.0;
constexpr double kLeasingHeightIn = 3.6;
// Scatter points: 80 % opaque, about 6 points across.
constexpr double kScatterMarkerPx = 9.0;
constexpr const char* kTrendColor = "#F59E0B";

std::string translucent(const std::string& rgb) { return "#CC" + rgb.substr(1); }

int clock_year() { return static_cast<int>(tunables().clock.today().year()); }

// The expiration line with its month ticks turned 45 degrees.
ChartDrawing lease_drawing(LineChart chart) {
  ChartDrawing lines = line_chart_drawing(std::move(chart), _lease_hover_text);
  return [lines](ChartAxes& axes) {
    std::vector<HoverSpec> specs = lines(axes);
    axes.set_xtick_label_style(45, 0);
    return specs;
  };
}

// One point per application, and the 30-day trend line when there is one.
ChartDrawing scatter_drawing(LeasingScatter c) {
  return [c = std::move(c)](ChartAxes& axes) {
    axes.clear();
    std::vector<HoverSpec> specs;
    SeriesStyle points;
    points.label = c.legend;
    points.color = translucent(c.color);
    points.marker_size = kScatterMarkerPx;
    HoverSpec scatter_hover;
    scatter_hover.collection = axes.scatter(c.x, c.y, points);
    scatter_hover.labels = c.tooltips;
    scatter_hover.formatter = _scatter_hover_text;
    scatter_hover.tolerance = 25.0;
    specs.push_back(std::move(scatter_hover));
    if (!c.trend_x.empty()) {
      SeriesStyle trend;
      trend.label = "30-Day Avg";
      trend.color = kTrendColor;
      trend.line_width = 2.0;
      HoverSpec trend_hover;
      trend_hover.line = axes.plot(c.trend_x, c.trend_y, trend);
      trend_hover.labels = c.trend_labels;
      trend_hover.formatter = _trend_hover_text;
      trend_hover.tolerance = 18.0;
      specs.push_back(std::move(trend_hover));
    }
    axes.set_title(c.title);
    axes.set_xlabel(c.x_label);
    axes.set_ylabel(c.y_label);
    axes.set_x_formatter(date_formatter("yyyy-MM-dd"));
    axes.set_xtick_label_style(30, 0);
    if (!c.legend.empty()) axes.legend_upper_right();
    return specs;
  };
}

ViewContent scatter_content(std::vector<TableRow> rows, const LeasingScatter& chart, std::string blank_title) {
  ViewContent content;
  content.rows = std::move(rows);
  if (chart.empty())
    content.blank_title = std::move(blank_title);
  else
    content.chart = scatter_drawing(chart);
  return content;
}

ViewPage::Options page_options(std::string key, std::string title, std::string stage,
                               std::vector<std::string> columns, std::string blank_title,
                               std::function<std::pair<std::string, std::string>()> names) {
  ViewPage::Options o;
  o.key = std::move(key);
  o.title = std::move(title);
  o.stage = std::move(stage);
  o.columns = std::move(columns);
  o.blank_title = std::move(blank_title);
  o.figure_width_in = kLeasingWidthIn;
  o.figure_height_in = kLeasingHeightIn;
  o.file_names = std::move(names);
  return o;
}

std::function<std::pair<std::string, std::string>()> timeline_names(std::string key, int year) {
  return [key = std::move(key), year] {
    return std::pair<std::string, std::string>{timeline_export_name(key, year, ".csv"),
                                               timeline_export_name(key, year, ".png")};
  };
}

}  // namespace

LeasingFeature::LeasingFeature(TabContext& context)
    : app(context),
      TIMELINE_YEAR(clock_year()),
      page_lease(context, page_options(kLeaseExpirationKey, "Lease Expiration", "Lease Expiration Summary",
                                       {"month", "expiring"}, lease_blank_title(clock_year()),
                                       [this] {
                                         const int y = var_lease_from_year.load();
                                         const auto m = static_cast<unsigned>(var_lease_from_month.load());
                                         return std::pair<std::string, std::string>{
                                             lease_export_name(y, m, ".csv"), lease_export_name(y, m, ".png")};
                                       })),
      page_time(context, page_options(kLeasingTimeKey, "Approval \xE2\x86\x92 Move-In", "Leasing Timeline",
                                      move_table_columns(), move_blank_title(clock_year()),
                                      timeline_names(kLeasingTimeKey, TIMELINE_YEAR))),
      page_conversion(context,
                      page_options(kLeasingConversionKey, "Application \xE2\x86\x92 Decision", "Leasing Timeline",
                                   conversion_table_columns(), conversion_blank_title(clock_year()),
                                   timeline_names(kLeasingConversionKey, TIMELINE_YEAR))) {
  const LeaseWindow w = current_lease_window();
  var_lease_from_year = w.year;
  var_lease_from_month = static_cast<int>(w.month);
}

int LeasingFeature::current_year() const { return clock_year(); }

std::vector<AutoRunStage> LeasingFeature::auto_run_stages() {
  return {
      {"Leasing Timeline", [this](const CancelFlagPtr& f) { run_timeline(f); }},
      {"Lease Expiration Summary", [this](const CancelFlagPtr& f) { run_lease_summary(f); }},
  };
}

std::vector<ViewExportTarget> LeasingFeature::export_targets() const {
  return {page_lease.export_target(), page_time.export_target(), page_conversion.export_target()};
}

void LeasingFeature::handle_resize() {
  for (ViewPage* p : {&page_lease, &page_time, &page_conversion}) p->request_resize();
}

void LeasingFeature::reset_caches() {
  _detail_df.reset();
  page_lease.show({{}, {}, lease_blank_title(current_year()), std::nullopt});
  clear_timeline();
}

void LeasingFeature::clear_timeline() {
  _detail_df.reset();
  page_time.show({{}, {}, move_blank_title(current_year()), std::nullopt});
  page_conversion.show({{}, {}, conversion_blank_title(current_year()), std::nullopt});
}

// ---------------------------------------------------------------- build

void LeasingFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* outer = qobject_cast<QVBoxLayout*>(parent->layout());
  if (outer == nullptr && parent->layout() == nullptr) outer = new QVBoxLayout(parent);
  if (outer) outer->setContentsMargins(6, 6, 6, 6);

  nb_leasing = new QTabWidget(parent);
  nb_leasing->setObjectName(QStringLiteral("nb_leasing"));
  app.apply_notebook_style(nb_leasing);
  if (outer) outer->addWidget(nb_leasing, 1);
  tab_lease = new QWidget;
  tab_time = new QWidget;
  tab_conversion = new QWidget;
  nb_leasing->addTab(tab_lease, QStringLiteral("Lease Expiration"));
  nb_leasing->addTab(tab_time, QString::fromUtf8("Approval \xE2\x86\x92 Move-In"));
  nb_leasing->addTab(tab_conversion, QString::fromUtf8("Application \xE2\x86\x92 Decision"));

  set_time_sort(kSortMoveInDate);
  set_conversion_sort(kSortDecisionDate);
  build_lease_page(tab_lease);
  build_timeline_page(tab_time, true);
  build_timeline_page(tab_conversion, false);
  update_sort_visibility();
}

void LeasingFeature::build_lease_page(QWidget* page) {
  page_lease.build(page);
  const LeaseWindow w = current_lease_window();
  var_lease_from_year = w.year;
  var_lease_from_month = static_cast<int>(w.month);
  lbl_lease_range = new QLabel(QString::fromStdString(w.range_text), page);
  lbl_lease_range->setObjectName(QStringLiteral("lbl_lease_range"));
  if (QHBoxLayout* row = page_lease.controls()) row->addWidget(lbl_lease_range);
}

void LeasingFeature::build_timeline_page(QWidget* page, bool move) {
  ViewPage& view = move ? page_time : page_conversion;
  view.build(page);
  QHBoxLayout* row = view.controls();
  if (row == nullptr) return;

  auto* year = new QLabel(QString::fromStdString("Year: " + std::to_string(TIMELINE_YEAR)), page);
  row->addWidget(year);
  row->addSpacing(12);
  auto* sort_label = new QLabel(QStringLiteral("Sort by:"), page);
  row->addWidget(sort_label);
  row->addSpacing(4);
  auto* combo = new QComboBox(page);
  combo->setObjectName(QString::fromStdString(std::string("cbo_sort_") + (move ? "time" : "conv")));
  combo->setEditable(false);
  combo->setMinimumContentsLength(18);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  const std::vector<const char*> choices =
      move ? std::vector<const char*>{kSortMoveInDate, kSortMoveInDesc, kSortMoveInAsc}
           : std::vector<const char*>{kSortDecisionDate, kSortConvertDesc, kSortConvertAsc};
  for (const char* c : choices) combo->addItem(QString::fromUtf8(c));
  combo->setCurrentIndex(0);
  row->addWidget(combo);
  row->addSpacing(12);
  // Sort controls keep their place while hidden.
  for (QWidget* w : {static_cast<QWidget*>(sort_label), static_cast<QWidget*>(combo)}) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
  }

  (move ? lbl_time_year : lbl_conv_year) = year;
  (move ? lbl_sort_time : lbl_sort_conv) = sort_label;
  (move ? cbo_sort_time : cbo_sort_conv) = combo;

  QObject::connect(combo, &QComboBox::currentTextChanged, page, [this, move](const QString& text) {
    if (move) {
      set_time_sort(text.toStdString());
      _refresh_move_table();
    } else {
      set_conversion_sort(text.toStdString());
      _refresh_conversion_table();
    }
  });
  // After the page's own toggle handler has switched the view.
  if (QPushButton* toggle = view.toggle_button())
    QObject::connect(toggle, &QPushButton::clicked, page, [this] { update_sort_visibility(); });
}

void LeasingFeature::update_sort_visibility() {
  const auto table_shown = [this](const ViewPage& view) {
    return app.export_manager().get_view_state(view.key()) == std::optional<std::string>("table");
  };
  const bool time_table = table_shown(page_time);
  const bool conv_table = table_shown(page_conversion);
  if (lbl_sort_time) lbl_sort_time->setVisible(time_table);
  if (cbo_sort_time) cbo_sort_time->setVisible(time_table);
  if (lbl_sort_conv) lbl_sort_conv->setVisible(conv_table);
  if (cbo_sort_conv) cbo_sort_conv->setVisible(conv_table);
}

// ---------------------------------------------------------------- sorting

std::string LeasingFeature::time_sort() const {
  std::lock_guard lock(sort_mutex_);
  return var_time_sort_;
}
std::string LeasingFeature::conversion_sort() const {
  std::lock_guard lock(sort_mutex_);
  return var_conv_sort_;
}
void LeasingFeature::set_time_sort(const std::string& choice) {
  std::lock_guard lock(sort_mutex_);
  var_time_sort_ = choice;
}
void LeasingFeature::set_conversion_sort(const std::string& choice) {
  std::lock_guard lock(sort_mutex_);
  var_conv_sort_ = choice;
}

void LeasingFeature::_refresh_move_table() {
  page_time.show_rows(_detail_df ? _move_table_rows(*_detail_df, time_sort()) : std::vector<TableRow>{});
}

void LeasingFeature::_refresh_conversion_table() {
  page_conversion.show_rows(_detail_df ? _conversion_table_rows(*_detail_df, conversion_sort())
                                       : std::vector<TableRow>{});
}

// ---------------------------------------------------------------- runs

void LeasingFeature::run_lease_summary(const CancelFlagPtr& cancel) {
  try {
    const ReportCredentials credentials = app.inputs();
    LeaseSummaryOutcome outcome = load_lease_summary(credentials, cancel.get(), run_hooks(app));
    if (outcome.kind == LeaseSummaryOutcome::Kind::Cancelled) return;
    // The drawing is made here; the interface thread only applies it.
    ViewContent content;
    content.rows = std::move(outcome.view.table);
    if (outcome.view.chart)
      content.chart = lease_drawing(std::move(*outcome.view.chart));
    else
      content.blank_title = lease_blank_title(current_year());
    const std::string status = outcome.status;
    app.post_result(
        [this, content = std::move(content), window = outcome.window] {
          var_lease_from_year = window.year;
          var_lease_from_month = static_cast<int>(window.month);
          if (lbl_lease_range) lbl_lease_range->setText(QString::fromStdString(window.range_text));
          page_lease.show(content);
        },
        status);
  } catch (const std::exception& e) {
    app.handle_failure(e, "Lease Expiration", &page_lease);
  }
}

void LeasingFeature::run_timeline(const CancelFlagPtr& cancel) {
  try {
    const ReportCredentials credentials = app.inputs();
    const std::string move_sort = time_sort();
    const std::string conv_sort = conversion_sort();
    TimelineOutcome outcome =
        load_timeline(TIMELINE_YEAR, move_sort, conv_sort, credentials, cancel.get(), run_hooks(app));
    if (outcome.kind == TimelineOutcome::Kind::Cancelled) return;
    const std::string status = outcome.status;
    app.post_result(
        [this, outcome = std::move(outcome), move_sort, conv_sort] { apply_timeline(outcome, move_sort, conv_sort); },
        status);
  } catch (const std::exception& e) {
    app.handle_failure(e, "Leasing Timeline", &page_time);
  }
}

void LeasingFeature::apply_timeline(const TimelineOutcome& outcome, const std::string& move_sort,
                                    const std::string& conv_sort) {
  if (outcome.kind != TimelineOutcome::Kind::Shown || !outcome.view.records) {
    clear_timeline();
    return;
  }
  const TimelineView& v = outcome.view;
  _detail_df = v.records;
  page_time.show(scatter_content(v.move_table, v.move, move_blank_title(current_year())));
  page_conversion.show(
      scatter_content(v.conversion_table, v.conversion, conversion_blank_title(current_year())));
  // A sort chosen while the run was under way.
  if (time_sort() != move_sort) _refresh_move_table();
  if (conversion_sort() != conv_sort) _refresh_conversion_table();
}

}  // namespace corvane
