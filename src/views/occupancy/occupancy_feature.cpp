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

#include "app/chart/chart.hpp"
#include "app/chart/hover.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "services/errors.hpp"
#include "views/shared/tab_runs.hpp"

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

constexpr double kOccupancyWidthIn = 9.0;
constexpr double kOccupancyHeightIn = 3.6;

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

ViewPage::Options page_options(const std::string& key, const std::string& title, OccupancyKind kind,
                               bool five_year, std::string blank_title,
                               std::function<std::pair<std::string, std::string>()> names) {
  ViewPage::Options o;
  o.key = key;
  o.title = title;
  o.stage = title;  // each view is filled by the stage of its name
  o.columns = occupancy_view_columns(kind, five_year);
  o.blank_title = std::move(blank_title);
  o.figure_width_in = kOccupancyWidthIn;
  o.figure_height_in = kOccupancyHeightIn;
  o.file_names = std::move(names);
  return o;
}

std::function<std::pair<std::string, std::string>()> names(std::string stem, const std::atomic<int>& year) {
  return [stem = std::move(stem), &year] {
    const std::string base = stem + std::to_string(year.load());
    return std::pair<std::string, std::string>{base + ".csv", base + ".png"};
  };
}

// The single-year view of a year; nothing when the series is empty. `found`
// tells whether the year has rows.
std::optional<ViewContent> single_year_content(const ReportFrame& data, int year, OccupancyKind kind, bool& found) {
  found = false;
  if (data.empty()) return std::nullopt;
  SingleYearOccupancyView view = kind == OccupancyKind::Weekly ? weekly_single_year_view(data, year)
                                                               : monthly_single_year_view(data, year);
  ViewContent content;
  if (!view.has_rows) {
    content.blank_title = view.title;
    return content;
  }
  found = true;
  content.rows = std::move(view.table);
  content.chart = line_chart_drawing(std::move(view.chart), occupancy_hover());
  return content;
}

std::optional<ViewContent> five_year_content(const ReportFrame& data, const std::vector<int>& years,
                                             OccupancyKind kind, int current_year) {
  if (data.empty()) return std::nullopt;
  FiveYearOccupancyView view =
      kind == OccupancyKind::Weekly ? weekly5_view(data, years) : monthly5_view(data, years, current_year);
  ViewContent content;
  content.rows = std::move(view.table);
  content.chart = line_chart_drawing(std::move(view.chart), occupancy_hover());
  return content;
}

}  // namespace

OccupancyFeature::OccupancyFeature(TabContext& context)
    : app(context),
      page_weekly(context, page_options("weekly", "Weekly Occupancy", OccupancyKind::Weekly, false,
                                        weekly_title(current_year()), names("weekly_", var_year_weekly))),
      page_weekly5(context, page_options("weekly5", "5-Year Weekly Occupancy", OccupancyKind::Weekly, true,
                                         kWeekly5Title, names("weekly_5year_end_", var_year_weekly5))),
      page_monthly(context, page_options("monthly", "Monthly Occupancy", OccupancyKind::Monthly, false,
                                         monthly_title(current_year()), names("monthly_", var_year_monthly))),
      page_5y(context, page_options("five_year", "5-Year Monthly Occupancy", OccupancyKind::Monthly, true,
                                    kMonthly5BlankTitle, names("occupancy_5year_", var_year_5y))) {
  int y = current_year();
  var_year_monthly = y;
  var_year_weekly = y;
  var_year_weekly5 = y;
  var_year_5y = y;
}

int OccupancyFeature::current_year() const { return static_cast<int>(tunables().clock.today().year()); }

void OccupancyFeature::reset_caches() { caches.reset(); }

void OccupancyFeature::handle_resize() {
  for (ViewPage* p : {&page_weekly, &page_weekly5, &page_monthly, &page_5y}) p->request_resize();
}

std::vector<AutoRunStage> OccupancyFeature::auto_run_stages() {
  return {
      {"Weekly Occupancy", [this](const CancelFlagPtr& f) { run_weekly(f); }},
      {"5-Year Weekly Occupancy", [this](const CancelFlagPtr& f) { run_weekly5(f); }},
      {"Monthly Occupancy", [this](const CancelFlagPtr& f) { run_monthly(f); }},
      {"5-Year Monthly Occupancy", [this](const CancelFlagPtr& f) { run_5y(f); }},
  };
}

std::vector<ViewExportTarget> OccupancyFeature::export_targets() const {
  return {page_weekly.export_target(), page_weekly5.export_target(), page_monthly.export_target(),
          page_5y.export_target()};
}

void OccupancyFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* outer = qobject_cast<QVBoxLayout*>(parent->layout());
  if (outer == nullptr && parent->layout() == nullptr) outer = new QVBoxLayout(parent);
  if (outer) outer->setContentsMargins(6, 6, 6, 6);

  nb_occ = new QTabWidget(parent);
  nb_occ->setObjectName(QStringLiteral("nb_occ"));
  app.apply_notebook_style(nb_occ);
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
  page_weekly5.build(tab_weekly_5y);
  page_5y.build(tab_5y);
}

void OccupancyFeature::build_single_year_page(QWidget* page, bool weekly) {
  ViewPage& view = weekly ? page_weekly : page_monthly;
  std::atomic<int>& year_var = weekly ? var_year_weekly : var_year_monthly;
  // The blank chart names the year the spin box shows.
  view.build(page);
  view.blank(weekly ? weekly_title(year_var.load()) : monthly_title(year_var.load()));

  QHBoxLayout* row = view.controls();
  row->addWidget(new QLabel(QStringLiteral("Year:"), page));
  auto* spin = new YearSpinBox(page);
  spin->setObjectName(QString::fromStdString("spin_" + view.key()));
  spin->set_years({year_var.load()});
  {
    QSignalBlocker block(spin);
    spin->setValue(year_var.load());
  }
  spin->setFixedWidth(QFontMetrics(spin->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 28);
  row->addWidget(spin);
  row->addSpacing(16);
  (weekly ? spin_weekly : spin_monthly) = spin;
  (weekly ? shown_year_weekly_ : shown_year_monthly_) = year_var.load();

  // A burst of steps starts one run, 400 ms after the last.
  const std::string key = view.key();
  auto start_run = [this, weekly, key] {
    app.debounce(key, [this, weekly] { weekly ? run_weekly_threaded() : run_monthly_threaded(); });
  };
  QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), page, [&year_var, start_run](int v) {
    year_var = v;
    start_run();
  });
  QObject::connect(spin, &QAbstractSpinBox::editingFinished, page, [spin, start_run] {
    if (spin->hasFocus()) start_run();
  });
}

void OccupancyFeature::run_weekly_threaded() {
  if (!app.manual_refresh("Weekly Occupancy", [this](const CancelFlagPtr& flag) { run_weekly(flag); }))
    restore_shown_year(true);
}

void OccupancyFeature::run_monthly_threaded() {
  if (!app.manual_refresh("Monthly Occupancy", [this](const CancelFlagPtr& flag) { run_monthly(flag); }))
    restore_shown_year(false);
}

// A refused year change (the initial load holds the lock) puts the year
// back, so the spin box, the view and the Export file names agree.
void OccupancyFeature::restore_shown_year(bool weekly) {
  const int shown = weekly ? shown_year_weekly_ : shown_year_monthly_;
  (weekly ? var_year_weekly : var_year_monthly) = shown;
  if (YearSpinBox* spin = weekly ? spin_weekly.data() : spin_monthly.data()) {
    QSignalBlocker block(spin);
    spin->setValue(shown);
  }
}

// ---------------------------------------------------------------- helpers

OccupancySeries OccupancyFeature::series() {
  return OccupancySeries(caches, OccupancyRunHooks{run_hooks(app)});
}

std::optional<int> OccupancyFeature::_require_int_var(const std::atomic<int>* value, const std::string& label) {
  if (value == nullptr) {
    app.set_status(label + " control is not ready yet.");
    return std::nullopt;
  }
  int v = value->load();
  if (v <= 0) {
    app.set_status(label + " value is invalid.");
    return std::nullopt;
  }
  return v;
}

void OccupancyFeature::apply(OccupancyKind kind, const OccupancyRunResult& result) {
  const bool weekly = kind == OccupancyKind::Weekly;
  if (result.single) (weekly ? page_weekly : page_monthly).show(*result.single);
  if (result.five) (weekly ? page_weekly5 : page_5y).show(*result.five);
  if (result.five_end_year) (weekly ? var_year_weekly5 : var_year_5y) = *result.five_end_year;

  std::atomic<int>& value = weekly ? var_year_weekly : var_year_monthly;
  if (result.single) (weekly ? shown_year_weekly_ : shown_year_monthly_) = value.load();
  YearSpinBox* spin = weekly ? spin_weekly.data() : spin_monthly.data();
  if (!result.single_years || spin == nullptr) return;
  std::set<int> unique(result.single_years->years.begin(), result.single_years->years.end());
  if (unique.empty()) return;
  const std::vector<int> sorted(unique.begin(), unique.end());
  const std::optional<int> preferred = result.single_years->preferred;
  QSignalBlocker block(spin);  // setting the choices never starts a run
  spin->set_years(sorted);
  int current = value.load();
  if (std::find(sorted.begin(), sorted.end(), current) == sorted.end()) {
    const bool pref_ok = preferred && std::find(sorted.begin(), sorted.end(), *preferred) != sorted.end();
    current = pref_ok ? *preferred : sorted.back();
    value = current;
  }
  spin->setValue(current);
  if (result.single) (weekly ? shown_year_weekly_ : shown_year_monthly_) = current;
}

// ---------------------------------------------------------------- runs

void OccupancyFeature::run_weekly(const CancelFlagPtr& cancel) { run_single_year(cancel, OccupancyKind::Weekly); }
void OccupancyFeature::run_monthly(const CancelFlagPtr& cancel) { run_single_year(cancel, OccupancyKind::Monthly); }
void OccupancyFeature::run_weekly5(const CancelFlagPtr& cancel) { run_five_year(cancel, OccupancyKind::Weekly); }
void OccupancyFeature::run_5y(const CancelFlagPtr& cancel) { run_five_year(cancel, OccupancyKind::Monthly); }

void OccupancyFeature::run_single_year(const CancelFlagPtr& cancel, OccupancyKind kind) {
  const bool weekly = kind == OccupancyKind::Weekly;
  const std::string which = weekly ? "Weekly" : "Monthly";
  try {
    ReportCredentials credentials = app.inputs();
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
      app.set_status("Using cached 5-year " + std::string(weekly ? "weekly" : "monthly") + " occupancy ending " +
                     std::to_string(source_end) + " for " + (weekly ? "weekly" : "monthly") + " view.");
    } else {
      // Nothing cached covers the year, or the bundle that does is out of
      // date: assemble it (again) from the per-date cache.
      if (cached) source_end = *cached->rebuild_year;
      data = weekly ? s._fetch_weekly5_data(source_end, credentials, cancel.get())
                    : s._fetch_monthly5_data(source_end, credentials, cancel.get());
      if (!data) return;
    }

    OccupancyRunResult result;
    bool found = false;
    result.single = single_year_content(data->data, *year, kind, found);
    std::vector<int> render_years = data->valid_years.empty() ? years_around(source_end) : data->valid_years;
    result.single_years = OccupancyRunResult::YearChoices{render_years, *year};
    result.five = five_year_content(data->data, render_years, kind, current_year());
    result.five_end_year = source_end;

    std::string status;
    if (weekly)
      status = found ? "Weekly done." : "No weekly data for that year.";
    else
      status = found ? "Monthly done." : "No completed months for that year.";
    app.post_result([this, kind, result = std::move(result)] { apply(kind, result); }, status);
  } catch (const std::exception& e) {
    app.handle_failure(e, which, weekly ? &page_weekly : &page_monthly);
  }
}

void OccupancyFeature::run_five_year(const CancelFlagPtr& cancel, OccupancyKind kind) {
  const bool weekly = kind == OccupancyKind::Weekly;
  const std::string which = weekly ? "5-Year Weekly" : "5-Year Monthly";
  try {
    ReportCredentials credentials = app.inputs();
    std::optional<int> end_year = _require_int_var(weekly ? &var_year_weekly5 : &var_year_5y,
                                                   weekly ? "5-Year weekly end year" : "5-Year monthly end year");
    if (!end_year) return;
    OccupancySeries s = series();
    // A bundle that has gone stale is assembled again for the year it
    // moves on to (after New Year, the five years ending this year).
    std::optional<CachedOccupancyBundle> cached =
        weekly ? s._get_cached_weekly5_bundle_for_year(*end_year) : s._get_cached_monthly5_bundle_for_year(*end_year);
    if (cached && cached->end_year == *end_year && cached->rebuild_year) end_year = *cached->rebuild_year;
    std::optional<OccupancySeriesData> data = weekly ? s._fetch_weekly5_data(*end_year, credentials, cancel.get())
                                                     : s._fetch_monthly5_data(*end_year, credentials, cancel.get());
    if (!data) return;
    std::vector<int> years = data->valid_years.empty() ? years_around(*end_year) : data->valid_years;

    OccupancyRunResult result;
    result.five = five_year_content(data->data, years, kind, current_year());
    result.five_end_year = *end_year;
    result.single_years = OccupancyRunResult::YearChoices{years, std::nullopt};
    if (!weekly) {
      // The monthly view follows when its year is not among the five.
      const int monthly_year = var_year_monthly.load();
      if (std::find(data->valid_years.begin(), data->valid_years.end(), monthly_year) == data->valid_years.end()) {
        bool found = false;
        result.single = single_year_content(data->data, *end_year, kind, found);
      }
    }
    app.post_result([this, kind, result = std::move(result)] { apply(kind, result); },
                    weekly ? "5-Year Weekly done." : "5-Year Monthly done.");
  } catch (const std::exception& e) {
    app.handle_failure(e, which, weekly ? &page_weekly5 : &page_5y);
  }
}

}  // namespace corvane
