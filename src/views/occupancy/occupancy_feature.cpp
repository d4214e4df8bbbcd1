#include "views/occupancy/occupancy_feature.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/app.hpp"
#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "app/chart/line_chart.hpp"
#include "app/export_manager.hpp"
#include "app/tree_table.hpp"
#include "config/tunables.hpp"
#include "services/errors.hpp"

namespace corvane {

// ---------------------------------------------------------------- YearSpinBox

YearSpinBox::YearSpinBox(QWidget* parent) : QSpinBox(parent) {
  setRange(0, 9999);
  lineEdit()->setReadOnly(true);
}

void YearSpinBox::set_years(const std::vector<int>& years) {
  years_ = years;
  if (!years_.empty()) setRange(years_.front(), years_.back());
}

void YearSpinBox::stepBy(int steps) {
  if (years_.empty()) return;
  auto it = std::lower_bound(years_.begin(), years_.end(), value());
  long idx = it - years_.begin();
  if (it == years_.end() || *it != value()) idx = steps > 0 ? idx - 1 : idx;
  idx = std::clamp<long>(idx + steps, 0, static_cast<long>(years_.size()) - 1);
  setValue(years_[static_cast<std::size_t>(idx)]);
}

QAbstractSpinBox::StepEnabled YearSpinBox::stepEnabled() const {
  if (years_.empty()) return StepNone;
  StepEnabled e = StepNone;
  if (value() > years_.front()) e |= StepDownEnabled;
  if (value() < years_.back()) e |= StepUpEnabled;
  return e;
}

// ---------------------------------------------------------------- feature

namespace {

constexpr double kFigureWidthIn = 9.0;
constexpr double kFigureHeightIn = 3.6;

std::vector<int> years_around(int end_year) {
  std::vector<int> out;
  for (int y = end_year - 4; y <= end_year; ++y) out.push_back(y);
  return out;
}

HoverFormatter occupancy_hover() {
  return [](double x, double y, const std::optional<std::string>& label) {
    return _occupancy_hover_formatter(x, y, label.value_or(""));
  };
}

}  // namespace

OccupancyFeature::OccupancyFeature(App& owner) : app(owner) {
  int y = current_year();
  var_year_monthly = y;
  var_year_weekly = y;
  var_year_weekly5 = y;
  var_year_5y = y;
}

int OccupancyFeature::current_year() const { return static_cast<int>(tunables().clock.today().year()); }

void OccupancyFeature::reset_caches() { caches.reset(); }

void OccupancyFeature::handle_resize() {
  for (auto* c : {canvas_w.data(), canvas_w5.data(), canvas_m.data(), canvas_5.data()})
    if (c) app.request_canvas_resize(c);
}

void OccupancyFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* outer = qobject_cast<QVBoxLayout*>(parent->layout());
  if (outer == nullptr && parent->layout() == nullptr) outer = new QVBoxLayout(parent);
  if (outer) outer->setContentsMargins(6, 6, 6, 6);

  nb_occ = new QTabWidget(parent);
  nb_occ->setObjectName(QStringLiteral("nb_occ"));
  App::_apply_notebook_style(nb_occ);
  if (outer) outer->addWidget(nb_occ, 1);
  tab_weekly = new QWidget;
  tab_weekly_5y = new QWidget;
  tab_monthly = new QWidget;
  tab_5y = new QWidget;
  nb_occ->addTab(tab_weekly, QStringLiteral("Weekly"));
  nb_occ->addTab(tab_weekly_5y, QStringLiteral("5-Year Weekly"));
  nb_occ->addTab(tab_monthly, QStringLiteral("Monthly"));
  nb_occ->addTab(tab_5y, QStringLiteral("5-Year Monthly"));

  build_single_year_page(tab_monthly, false);
  build_single_year_page(tab_weekly, true);
  build_five_year_page(tab_weekly_5y, true);
  build_five_year_page(tab_5y, false);
}

// The part every page shares: "Table View" and "Export" at the right end of
// the control row, a table frame and a chart below, registered as one view.
OccupancyFeature::PageParts OccupancyFeature::build_view(QWidget* page, QHBoxLayout* controls, const std::string& key,
                                                         const std::vector<std::string>& columns,
                                                         const std::string& blank_title) {
  controls->addStretch(1);
  auto* toggle = new QPushButton(QStringLiteral("Table View"), controls->parentWidget());
  auto* export_btn = new QPushButton(QStringLiteral("Export"), controls->parentWidget());
  controls->addWidget(toggle);
  controls->addSpacing(8);
  controls->addWidget(export_btn);

  auto* table_frame = new QWidget(page);
  PageParts parts;
  parts.tree = app.exporter->make_tree(table_frame, columns, "left");
  table_frame->hide();
  parts.figure = ChartFigure::create(page, kFigureWidthIn, kFigureHeightIn);
  parts.canvas = parts.figure->canvas();
  app._register_chart_canvas(parts.canvas);

  app.exporter->register_view(key, {{table_frame, PackOptions{1, {}}}}, {{parts.canvas, PackOptions{1, {}}}},
                              toggle);
  QObject::connect(toggle, &QPushButton::clicked, page, [this, key] { app.exporter->toggle_view(key); });
  QObject::connect(export_btn, &QPushButton::clicked, page, [this, key] {
    for (const ViewExportTarget& t : export_targets())
      if (t.key == key && t.canvas) app.exporter->export_view(key, t.tree, t.figure, t.csv_name, t.png_name);
  });
  app._render_blank_chart(&parts.figure->axes(), parts.canvas, blank_title);
  return parts;
}

static QHBoxLayout* control_row(QWidget* page, QVBoxLayout* layout) {
  auto* controls = new QWidget(page);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(controls);
  return row;
}

void OccupancyFeature::build_single_year_page(QWidget* page, bool weekly) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::string key = weekly ? "weekly" : "monthly";
  std::atomic<int>& year_var = weekly ? var_year_weekly : var_year_monthly;

  QHBoxLayout* row = control_row(page, layout);
  row->addWidget(new QLabel(QStringLiteral("Year:"), row->parentWidget()));
  auto* spin = new YearSpinBox(row->parentWidget());
  spin->setObjectName(QString::fromStdString("spin_" + key));
  spin->set_years({year_var.load()});
  {
    QSignalBlocker block(spin);
    spin->setValue(year_var.load());
  }
  spin->setFixedWidth(QFontMetrics(spin->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 28);
  row->addWidget(spin);
  row->addSpacing(16);

  const int y = year_var.load();
  PageParts parts = build_view(page, row, key,
                               weekly ? std::vector<std::string>{"week_idx", "date", "occupancy_pct"}
                                      : std::vector<std::string>{"date", "occupancy_pct"},
                               weekly ? weekly_title(y) : monthly_title(y));
  (weekly ? spin_weekly : spin_monthly) = spin;
  (weekly ? tree_weekly : tree_monthly) = parts.tree;
  (weekly ? fig_w : fig_m) = parts.figure;
  (weekly ? canvas_w : canvas_m) = parts.canvas;

  // A burst of steps starts one run, 400 ms after the last.
  auto start_run = [this, weekly, key] {
    app._debounce(key, [this, weekly] { weekly ? run_weekly_threaded() : run_monthly_threaded(); });
  };
  QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), page, [&year_var, start_run](int v) {
    year_var = v;
    start_run();
  });
  QObject::connect(spin, &QAbstractSpinBox::editingFinished, page, [spin, start_run] {
    if (spin->hasFocus()) start_run();
  });
}

void OccupancyFeature::build_five_year_page(QWidget* page, bool weekly) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  QHBoxLayout* row = control_row(page, layout);
  PageParts parts = build_view(page, row, weekly ? "weekly5" : "five_year",
                               weekly ? std::vector<std::string>{"year", "week_idx", "date", "occupancy_pct"}
                                      : std::vector<std::string>{"year", "month", "occupancy_pct"},
                               weekly ? kWeekly5Title : kMonthly5BlankTitle);
  (weekly ? tree_weekly5 : tree_5y) = parts.tree;
  (weekly ? fig_w5 : fig_5) = parts.figure;
  (weekly ? canvas_w5 : canvas_5) = parts.canvas;
}

std::vector<ViewExportTarget> OccupancyFeature::export_targets() const {
  auto y = [](const std::atomic<int>& v) { return std::to_string(v.load()); };
  return {
      {"weekly", tree_weekly, fig_w, canvas_w, "weekly_" + y(var_year_weekly) + ".csv",
       "weekly_" + y(var_year_weekly) + ".png"},
      {"weekly5", tree_weekly5, fig_w5, canvas_w5, "weekly_5year_end_" + y(var_year_weekly5) + ".csv",
       "weekly_5year_end_" + y(var_year_weekly5) + ".png"},
      {"monthly", tree_monthly, fig_m, canvas_m, "monthly_" + y(var_year_monthly) + ".csv",
       "monthly_" + y(var_year_monthly) + ".png"},
      {"five_year", tree_5y, fig_5, canvas_5, "occupancy_5year_" + y(var_year_5y) + ".csv",
       "occupancy_5year_" + y(var_year_5y) + ".png"},
  };
}

void OccupancyFeature::run_weekly_threaded() {
  app._manual_refresh("Weekly Occupancy", [this](const CancelFlagPtr& flag) { run_weekly(flag); });
}

void OccupancyFeature::run_monthly_threaded() {
  app._manual_refresh("Monthly Occupancy", [this](const CancelFlagPtr& flag) { run_monthly(flag); });
}

// ---------------------------------------------------------------- helpers

OccupancySeries OccupancyFeature::series() {
  OccupancyRunHooks hooks;
  hooks.set_status = [this](const std::string& s) { app._set_status(s); };
  hooks.stage_progress = [this](double done, std::optional<double> total) {
    app.update_auto_run_stage_progress(done, total);
  };
  return OccupancySeries(caches, std::move(hooks));
}

std::optional<int> OccupancyFeature::_require_int_var(const std::atomic<int>* value, const std::string& label) {
  if (value == nullptr) {
    app._set_status(label + " control is not ready yet.");
    return std::nullopt;
  }
  int v = value->load();
  if (v <= 0) {
    app._set_status(label + " value is invalid.");
    return std::nullopt;
  }
  return v;
}

void OccupancyFeature::_update_spin_values(QPointer<YearSpinBox> spin, std::atomic<int>* value,
                                           const std::vector<int>& years, std::optional<int> preferred) {
  if (!spin || value == nullptr) return;
  std::set<int> unique(years.begin(), years.end());
  if (unique.empty()) return;
  std::vector<int> sorted(unique.begin(), unique.end());
  app._ui([spin, value, sorted, preferred] {
    if (!spin) return;
    QSignalBlocker block(spin.data());  // setting the choices never starts a run
    spin->set_years(sorted);
    int current = value->load();
    if (std::find(sorted.begin(), sorted.end(), current) == sorted.end()) {
      bool pref_ok = preferred && std::find(sorted.begin(), sorted.end(), *preferred) != sorted.end();
      current = pref_ok ? *preferred : sorted.back();
      *value = current;
    }
    spin->setValue(current);
  });
}

void OccupancyFeature::post_blank(QPointer<ChartCanvas> canvas, ChartFigure* figure, std::string title) {
  app._ui([this, canvas, figure, title] {
    if (!canvas) return;
    app._install_line_hover(&figure->axes(), canvas, {});
    app._render_blank_chart(&figure->axes(), canvas, title);
  });
}

void OccupancyFeature::post_chart(QPointer<ChartCanvas> canvas, ChartFigure* figure, LineChart chart,
                                  bool hover_dates) {
  app._ui([this, canvas, figure, chart = std::move(chart), hover_dates] {
    if (!canvas) return;
    std::vector<ChartLine*> lines = draw_line_chart(figure->axes(), chart);
    std::vector<HoverSpec> specs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      HoverSpec spec;
      spec.line = lines[i];
      if (hover_dates) spec.labels = chart.lines[i].point_labels;
      spec.formatter = occupancy_hover();
      specs.push_back(std::move(spec));
    }
    app._install_line_hover(&figure->axes(), canvas, specs);
    figure->tight_layout();
    canvas->draw_idle();
  });
}

bool OccupancyFeature::_render_weekly_from_5y(const ReportFrame& data, int year) {
  if (data.empty() || !tree_weekly || !canvas_w) return false;
  SingleYearOccupancyView view = weekly_single_year_view(data, year);
  if (!view.has_rows) {
    app._fill_tree(tree_weekly, {});
    post_blank(canvas_w, fig_w, view.title);
    return false;
  }
  app._fill_tree(tree_weekly, view.table);
  app._set_status("Weekly done.");
  post_chart(canvas_w, fig_w, view.chart, true);
  return true;
}

bool OccupancyFeature::_render_monthly_from_5y(const ReportFrame& data, int year) {
  if (data.empty() || !tree_monthly || !canvas_m) return false;
  SingleYearOccupancyView view = monthly_single_year_view(data, year);
  if (!view.has_rows) {
    app._fill_tree(tree_monthly, {});
    post_blank(canvas_m, fig_m, view.title);
    return false;
  }
  app._fill_tree(tree_monthly, view.table);
  post_chart(canvas_m, fig_m, view.chart, true);
  return true;
}

bool OccupancyFeature::_render_weekly5_from_data(const ReportFrame& data, const std::vector<int>& years) {
  if (data.empty() || !tree_weekly5 || !canvas_w5) return false;
  FiveYearOccupancyView view = weekly5_view(data, years);
  app._fill_tree(tree_weekly5, view.table);
  post_chart(canvas_w5, fig_w5, view.chart, true);
  return true;
}

bool OccupancyFeature::_render_monthly5_from_data(const ReportFrame& data, const std::vector<int>& years,
                                                  int end_year) {
  (void)end_year;
  if (data.empty() || !tree_5y || !canvas_5) return false;
  FiveYearOccupancyView view = monthly5_view(data, years, current_year());
  app._fill_tree(tree_5y, view.table);
  post_chart(canvas_5, fig_5, view.chart, true);
  return true;
}

void OccupancyFeature::handle_failure(const std::exception& e, const std::string& which, TreeTable* tree) {
  if (dynamic_cast<const HttpStatusError*>(&e) != nullptr) {
    app._handle_https_error(e, which, tree);
    return;
  }
  app._set_status("Error.");
  app._error_popup("Error (" + which + ")", e.what());
}

// ---------------------------------------------------------------- runs

void OccupancyFeature::run_weekly(const CancelFlagPtr& cancel) { run_single_year(cancel, OccupancyKind::Weekly); }
void OccupancyFeature::run_monthly(const CancelFlagPtr& cancel) { run_single_year(cancel, OccupancyKind::Monthly); }
void OccupancyFeature::run_weekly5(const CancelFlagPtr& cancel) { run_five_year(cancel, OccupancyKind::Weekly); }
void OccupancyFeature::run_5y(const CancelFlagPtr& cancel) { run_five_year(cancel, OccupancyKind::Monthly); }

void OccupancyFeature::run_single_year(const CancelFlagPtr& cancel, OccupancyKind kind) {
  const bool weekly = kind == OccupancyKind::Weekly;
  const std::string which = weekly ? "Weekly" : "Monthly";
  TreeTable* tree = weekly ? tree_weekly.data() : tree_monthly.data();
  try {
    ReportCredentials credentials = app._inputs();
    std::atomic<int>* year_var = weekly ? &var_year_weekly : &var_year_monthly;
    std::optional<int> year = _require_int_var(year_var, weekly ? "Weekly year" : "Monthly year");
    if (!year) return;

    OccupancySeries s = series();
    std::optional<CachedOccupancyBundle> cached =
        weekly ? s._get_cached_weekly5_bundle_for_year(*year) : s._get_cached_monthly5_bundle_for_year(*year);
    std::optional<OccupancySeriesData> data;
    int source_end = *year;
    if (cached && !cached->rebuild_year) {
      data = OccupancySeriesData{cached->bundle.data, cached->bundle.valid_years};
      source_end = cached->end_year;
      app._set_status("Using cached 5-year " + std::string(weekly ? "weekly" : "monthly") + " occupancy ending " +
                      std::to_string(source_end) + " for " + (weekly ? "weekly" : "monthly") + " view.");
    } else {
      // Nothing cached covers the year, or the bundle that does is out of
      // date: assemble it (again) from the per-date cache.
      if (cached) source_end = *cached->rebuild_year;
      data = weekly ? s._fetch_weekly5_data(source_end, credentials, cancel.get())
                    : s._fetch_monthly5_data(source_end, credentials, cancel.get());
      if (!data) return;
    }

    bool found = weekly ? _render_weekly_from_5y(data->data, *year) : _render_monthly_from_5y(data->data, *year);
    std::vector<int> render_years = data->valid_years.empty() ? years_around(source_end) : data->valid_years;
    _update_spin_values(weekly ? spin_weekly : spin_monthly, year_var, render_years, *year);

    std::atomic<int>* end_var = weekly ? &var_year_weekly5 : &var_year_5y;
    if (weekly)
      _render_weekly5_from_data(data->data, render_years);
    else
      _render_monthly5_from_data(data->data, render_years, source_end);
    if (end_var->load() != source_end) app._ui([end_var, source_end] { *end_var = source_end; });

    if (weekly)
      app._set_status(found ? "Weekly done." : "No weekly data for that year.");
    else
      app._set_status(found ? "Monthly done." : "No completed months for that year.");
  } catch (const std::exception& e) {
    handle_failure(e, which, tree);
  }
}

void OccupancyFeature::run_five_year(const CancelFlagPtr& cancel, OccupancyKind kind) {
  const bool weekly = kind == OccupancyKind::Weekly;
  const std::string which = weekly ? "5-Year Weekly" : "5-Year Monthly";
  TreeTable* tree = weekly ? tree_weekly5.data() : tree_5y.data();
  try {
    ReportCredentials credentials = app._inputs();
    std::optional<int> end_year = _require_int_var(weekly ? &var_year_weekly5 : &var_year_5y,
                                                   weekly ? "5-Year weekly end year" : "5-Year monthly end year");
    if (!end_year) return;
    OccupancySeries s = series();
    std::optional<OccupancySeriesData> data = weekly ? s._fetch_weekly5_data(*end_year, credentials, cancel.get())
                                                     : s._fetch_monthly5_data(*end_year, credentials, cancel.get());
    if (!data) return;
    std::vector<int> years = data->valid_years.empty() ? years_around(*end_year) : data->valid_years;
    if (weekly) {
      _render_weekly5_from_data(data->data, years);
      _update_spin_values(spin_weekly, &var_year_weekly, years, std::nullopt);
      app._set_status("5-Year Weekly done.");
      return;
    }
    _render_monthly5_from_data(data->data, years, *end_year);
    _update_spin_values(spin_monthly, &var_year_monthly, years, std::nullopt);
    int monthly_year = var_year_monthly.load();
    if (std::find(data->valid_years.begin(), data->valid_years.end(), monthly_year) == data->valid_years.end())
      _render_monthly_from_5y(data->data, *end_year);
    app._set_status("5-Year Monthly done.");
  } catch (const std::exception& e) {
    handle_failure(e, which, tree);
  }
}

}  // namespace corvane
