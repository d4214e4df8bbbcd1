/*
 * Runs the weekly and monthly occupancy pages: year choice, loading, drawing and export names. A
 * run reads its year from an atomic in OccupancyViews and loads on the worker. It then turns the
 * data into finished view contents and posts them to the interface thread, where apply() shows
 * them and refreshes the year choices. A change in the year box takes the same path after a
 * debounce, and a refused start puts the shown year back. The year box, the atomic year and
 * shown_year must agree once a result is applied, so code that sets the box itself blocks its
 * signals.
 */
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
#include "views/shared/tab_runs.hpp"
#include "views/shared/view_sub_tab.hpp"

namespace corvane {

// ---------------------------------------------------------------- YearSpinBox

YearSpinBox::YearSpinBox(QWidget* parent) : QSpinBox(parent) {
  // QSpinBox stops at 99 by default, which would clamp a four-digit year, so a wide range holds
  // until set_years() narrows it.
  setRange(0, 9999);
  lineEdit()->setReadOnly(true);
}

// The list must be sorted ascending without duplicates: its ends become the range, and stepBy()
// searches it by bisection. An empty list leaves the earlier range in place but turns stepping
// off. Narrowing the range can clamp the value and emit valueChanged, so a caller that wants no
// run blocks signals first.
void YearSpinBox::set_years(const std::vector<int>& years) {
  years_ = years;
  if (!years_.empty()) setRange(years_.front(), years_.back());
}

// Moves by list position, not by number, so gaps in the years are skipped. With 2019, 2021 and
// 2023, one step up from 2021 gives 2023, and larger steps stop at the last entry.
void YearSpinBox::stepBy(int steps) {
  if (years_.empty()) return;
  auto it = std::lower_bound(years_.begin(), years_.end(), value());
  long idx = it - years_.begin();
  // A value between two entries finds the next higher one. From 2020 in 2019, 2021, 2023 the index
  // is 1: a step up first drops it to 0 and lands on 2021, a step down goes straight to 2019.
  // Without the correction the step up would skip 2021.
  if (it == years_.end() || *it != value()) idx = steps > 0 ? idx - 1 : idx;
  idx = std::clamp<long>(idx + steps, 0, static_cast<long>(years_.size()) - 1);
  setValue(years_[static_cast<std::size_t>(idx)]);
}

// The arrows follow the ends of the list rather than the range, so with one year in the list and
// that year shown both are off.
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

// The names of one kind's two views.
struct KindNames {
  // The single-year view: notebook text (also the name of its failures),
  // view key, the stage that fills it (its title names the view and its
  // manual refreshes), file stem, the year's label in status texts, and its
  // blank chart's title.
  const char* single_page;
  const char* single_key;
  StageId single_stage;
  const char* single_stem;
  const char* year_label;
  std::string (*blank_title)(int year);
  // The five-year view, likewise.
  const char* five_page;
  const char* five_key;
  StageId five_stage;
  const char* five_stem;
  const char* end_year_label;
  const char* five_blank_title;
};

// Both records are function statics, so the returned reference and the text pointers in it stay
// valid for the whole program, also inside running jobs.
const KindNames& names(OccupancyKind kind) {
  static const KindNames weekly{"Weekly",        "weekly",  StageId::WeeklyOccupancy,        "weekly_",
                                "Weekly year",   weekly_title,
                                "5-Year Weekly", "weekly5", StageId::WeeklyOccupancy5Year, "weekly_5year_end_",
                                "5-Year weekly end year", kWeekly5Title};
  static const KindNames monthly{"Monthly",        "monthly",   StageId::MonthlyOccupancy,        "monthly_",
                                 "Monthly year",   monthly_title,
                                 "5-Year Monthly", "five_year", StageId::MonthlyOccupancy5Year, "occupancy_5year_",
                                 "5-Year monthly end year", kMonthly5BlankTitle};
  return kind == OccupancyKind::Weekly ? weekly : monthly;
}

HoverFormatter occupancy_hover() {
  return [](double x, double y, const std::optional<std::string>& label) {
    return _occupancy_hover_formatter(x, y, label.value_or(""));
  };
}

// The year comes in by reference because the file names must follow later changes. The atomic
// therefore has to outlive the page that holds these options.
ViewPage::Options page_options(const std::string& key, StageId stage, OccupancyKind kind,
                               bool five_year, std::string blank_title, std::string stem,
                               const std::atomic<int>& year) {
  ViewPage::Options o;
  o.key = key;
  o.title = std::string(stage_title(stage));  // each view is named after the stage that fills it
  o.stage = stage;
  o.columns = occupancy_view_columns(kind, five_year);
  o.blank_title = std::move(blank_title);
  o.figure_width_in = kOccupancyWidthIn;
  o.figure_height_in = kOccupancyHeightIn;
  o.value_kinds = {{"year", ValueKind::Count},
                   {"week_idx", ValueKind::Count},
                   {"month", ValueKind::Count},
                   {"date", ValueKind::Date},
                   {"occupancy_pct", ValueKind::Percent}};
  // The name is put together at each call: the stem "weekly_" with 2024 loaded gives
  // "weekly_2024".
  o.file_names = csv_png_names([stem = std::move(stem), &year] { return stem + std::to_string(year.load()); });
  return o;
}

// The sheet's line of the percentages over `category`, one per year with `split`.
SheetValues occupancy_sheet(ReportFrame values, const LineChart& chart, std::string category,
                            std::optional<std::string> split = std::nullopt) {
  // The chart is only read here, so the caller can still move it into the drawing afterwards.
  SheetChart line = sheet_chart(WorkbookChartKind::Line, chart, std::move(category), {"occupancy_pct"});
  line.split = std::move(split);
  return {std::move(values), {}, std::move(line)};
}

// What a view shows of a run's data.
ViewContent single_year_content(SingleYearOccupancyView view, OccupancyKind kind) {
  // A year without rows yields a blank chart with its own title and message and an empty sheet,
  // and returns before a drawing is set.
  ViewContent content;
  content.headline = std::move(view.headline);
  if (!view.has_rows) {
    content.blank_title = view.title;
    content.blank_message = view.empty_text;
    content.sheet = SheetValues{};
    return content;
  }
  content.rows = std::move(view.table);
  // The sheet has to be built before the chart is moved into the drawing on the next statement.
  // Weekly data runs along the week index, monthly data along the date.
  content.sheet = occupancy_sheet(std::move(view.values), view.chart,
                                  kind == OccupancyKind::Weekly ? "week_idx" : "date");
  content.chart = line_chart_drawing(std::move(view.chart), occupancy_hover());
  return content;
}

// Unlike the single-year content there is no branch for missing rows. Splitting on "year" gives
// one line per year, and the monthly category is "month" rather than "date" so that the years
// share one axis.
ViewContent five_year_content(FiveYearOccupancyView view, OccupancyKind kind) {
  ViewContent content;
  content.headline = std::move(view.headline);
  content.rows = std::move(view.table);
  content.sheet = occupancy_sheet(std::move(view.values), view.chart,
                                  kind == OccupancyKind::Weekly ? "week_idx" : "month", "year");
  content.chart = line_chart_drawing(std::move(view.chart), occupancy_hover());
  return content;
}

}  // namespace

// Members are initialised in the order of their declaration, so both atomics hold the current year
// before the two pages take references to them. Moving a page above its atomic in the struct would
// break that order.
OccupancyViews::OccupancyViews(TabContext& app, OccupancyKind k)
    : kind(k),
      year(tunables().clock.current_year()),
      five_end_year(tunables().clock.current_year()),
      single(app, page_options(names(k).single_key, names(k).single_stage, k, false,
                               names(k).blank_title(tunables().clock.current_year()), names(k).single_stem, year)),
      five(app, page_options(names(k).five_key, names(k).five_stage, k, true, names(k).five_blank_title,
                             names(k).five_stem, five_end_year)) {}

// One page of the inner notebook: a kind's single-year or five-year view.
class OccupancyFeature::Page final : public PageSubTab {
 public:
  // The run callback captures the constructor's parameters, not the members, because the base
  // class is built before tab_ and views_ exist.
  Page(OccupancyFeature& tab, OccupancyViews& views, bool five)
      : PageSubTab(five ? views.five : views.single, five ? names(views.kind).five_page : names(views.kind).single_page,
                   [&tab, &views, five](const CancelFlagPtr& flag) {
                     five ? tab.run_five_year(flag, views) : tab.run_single_year(flag, views);
                   }),
        tab_(tab),
        views_(views),
        five_(five) {}

  void build(QWidget* page) override {
    if (five_) {
      views_.five.build(page);
    } else {
      tab_.build_single_year_page(views_, page);
    }
  }

 private:
  OccupancyFeature& tab_;
  OccupancyViews& views_;
  const bool five_;
};

// The numbers in build_order are positions in the order of the add_sub_tab() calls: 0 weekly, 1
// five-year weekly, 2 monthly, 3 five-year monthly. Reordering those calls means renumbering the
// list.
OccupancyFeature::OccupancyFeature(TabContext& context)
    : NotebookTab(context, {.title = "Occupancy",
                            .notebook_name = "nb_occ",
                            // The monthly page first, then the weekly one, then the five-year pages.
                            .build_order = {2, 0, 1, 3}}),
      weekly_(context, OccupancyKind::Weekly),
      monthly_(context, OccupancyKind::Monthly) {
  add_sub_tab(std::make_unique<Page>(*this, weekly_, false));
  add_sub_tab(std::make_unique<Page>(*this, weekly_, true));
  add_sub_tab(std::make_unique<Page>(*this, monthly_, false));
  add_sub_tab(std::make_unique<Page>(*this, monthly_, true));
}

OccupancyFeature::~OccupancyFeature() = default;

void OccupancyFeature::reset_caches() { caches.reset(); }
// The caches hold rates and series only; the pages keep what they show.
void OccupancyFeature::forget_fetched_reports() {
  NotebookTab::forget_fetched_reports();
  caches.reset();
}

void OccupancyFeature::build_single_year_page(OccupancyViews& views, QWidget* page) {
  ViewPage& view = views.single;
  // The blank chart names the year the spin box shows.
  view.build(page);
  // Replaces the title given at construction, which may be out of date if the year has changed
  // before the page is built.
  view.blank(names(views.kind).blank_title(views.year.load()));

  QHBoxLayout* row = view.controls();
  row->addWidget(new QLabel(QStringLiteral("Year:"), page));
  auto* spin = new YearSpinBox(page);
  spin->setObjectName(QString::fromStdString("spin_" + view.key()));
  // With a single choice both arrows stay off until apply() brings the years found by a run.
  spin->set_years({views.year.load()});
  {
    QSignalBlocker block(spin);
    spin->setValue(views.year.load());
  }
  // Eight digit widths plus 28 pixels: a 7-pixel digit gives 7 * 8 + 28 = 84.
  spin->setFixedWidth(QFontMetrics(spin->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 28);
  row->addWidget(spin);
  row->addSpacing(16);
  views.spin = spin;
  views.shown_year = views.year.load();

  // A burst of steps starts one run, 400 ms after the last.
  const std::string key = view.key();
  // The view's key names the debounce, so weekly and monthly steps do not cancel each other. The
  // key is captured by value because the handlers outlive this method.
  auto start_run = [this, &views, key] { app._debounce(key, [this, &views] { run_threaded(views); }); };
  // The year is stored at once and only the run waits, so whichever run starts next reads the
  // latest choice. With the page as context object, Qt drops the connection when the page is
  // destroyed.
  QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), page, [&views, start_run](int v) {
    views.year = v;
    start_run();
  });
  // Qt emits editingFinished on Return and also when the focus leaves. The focus check keeps the
  // first case, so Return reloads the year even if it is unchanged, while clicking elsewhere
  // starts nothing.
  QObject::connect(spin, &QAbstractSpinBox::editingFinished, page, [spin, start_run] {
    if (spin->hasFocus()) start_run();
  });
}

void OccupancyFeature::run_weekly_threaded() { run_threaded(weekly_); }
void OccupancyFeature::run_monthly_threaded() { run_threaded(monthly_); }

void OccupancyFeature::run_threaded(OccupancyViews& views) {
  if (!app._manual_refresh(std::string(stage_title(names(views.kind).single_stage)),
                          [this, &views](const CancelFlagPtr& flag) { run_single_year(flag, views); }))
    restore_shown_year(views);
}

// A refused year change (the initial load holds the lock) puts the year
// back, so the spin box, the view and the Export file names agree.
void OccupancyFeature::restore_shown_year(OccupancyViews& views) {
  views.year = views.shown_year;
  // The QPointer turns null when the page's widgets are destroyed; the stored year is put back
  // even then.
  if (YearSpinBox* spin = views.spin.data()) {
    // Without the blocker, setValue() would emit valueChanged and schedule another run for the
    // year just put back.
    QSignalBlocker block(spin);
    spin->setValue(views.shown_year);
  }
}

// ---------------------------------------------------------------- helpers

OccupancySeries OccupancyFeature::series() { return OccupancySeries(caches, OccupancyRunHooks{run_hooks(app)}); }

// An empty result tells the run to end quietly, since the reason is already in the status line.
// Zero and negative years are refused.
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

// Moving out of an optional's value leaves the optional engaged, so the later tests of
// result.single still tell whether this run drew the single-year view.
void OccupancyFeature::apply(OccupancyViews& views, OccupancyRunResult result) {
  if (result.single) views.single.show(std::move(*result.single));
  if (result.five) views.five.show(std::move(*result.five));
  if (result.five_end_year) views.five_end_year = *result.five_end_year;

  // Set before the early returns below, because a run may bring a view without any year choices.
  if (result.single) views.shown_year = views.year.load();
  YearSpinBox* spin = views.spin.data();
  if (!result.single_years || spin == nullptr) return;
  // The set sorts and removes duplicates, as set_years() needs: 2023, 2021, 2023 becomes 2021,
  // 2023.
  std::set<int> unique(result.single_years->years.begin(), result.single_years->years.end());
  if (unique.empty()) return;
  const std::vector<int> sorted(unique.begin(), unique.end());
  const std::optional<int> preferred = result.single_years->preferred;
  QSignalBlocker block(spin);  // setting the choices never starts a run
  spin->set_years(sorted);
  int current = views.year.load();
  // A selected year that is not among the choices is replaced by the preferred one if that is
  // listed, otherwise by the latest. With 2025 selected and the choices 2022 to 2024, a preferred
  // 2023 gives 2023, while none, or 2019, gives 2024.
  if (std::find(sorted.begin(), sorted.end(), current) == sorted.end()) {
    const bool pref_ok = preferred && std::find(sorted.begin(), sorted.end(), *preferred) != sorted.end();
    current = pref_ok ? *preferred : sorted.back();
    views.year = current;
  }
  // Comes after set_years(), since the old range could clamp the new value.
  spin->setValue(current);
  // Repeated because the fallback above may have changed the year.
  if (result.single) views.shown_year = current;
}

// ---------------------------------------------------------------- runs

void OccupancyFeature::run_weekly(const CancelFlagPtr& cancel) { run_single_year(cancel, weekly_); }
void OccupancyFeature::run_monthly(const CancelFlagPtr& cancel) { run_single_year(cancel, monthly_); }
void OccupancyFeature::run_weekly5(const CancelFlagPtr& cancel) { run_five_year(cancel, weekly_); }
void OccupancyFeature::run_5y(const CancelFlagPtr& cancel) { run_five_year(cancel, monthly_); }

// Runs on the worker. A missing year or an empty load result ends the run without posting, so the
// page keeps what it shows.
void OccupancyFeature::run_single_year(const CancelFlagPtr& cancel, OccupancyViews& views) {
  const KindNames& n = names(views.kind);
  run_guarded(app, n.single_page, &views.single, [&](const ReportCredentials& credentials) {
    std::optional<int> year = _require_int_var(&views.year, n.year_label);
    if (!year) return;
    OccupancySeries s = series();
    std::optional<OccupancyRunData> data = load_single_year_occupancy(s, views.kind, *year, credentials, cancel.get());
    if (data) post(views, std::move(*data));
  });
}

// The end year is read once at the start, but the single-year selection goes in as a function, so
// the loader sees the year as it stands when it asks. The result can hold both views, and post()
// handles either.
void OccupancyFeature::run_five_year(const CancelFlagPtr& cancel, OccupancyViews& views) {
  const KindNames& n = names(views.kind);
  run_guarded(app, n.five_page, &views.five, [&](const ReportCredentials& credentials) {
    std::optional<int> end_year = _require_int_var(&views.five_end_year, n.end_year_label);
    if (!end_year) return;
    OccupancySeries s = series();
    std::optional<OccupancyRunData> data = load_five_year_occupancy(
        s, views.kind, *end_year, [&views] { return views.year.load(); }, credentials, cancel.get());
    if (data) post(views, std::move(*data));
  });
}

// The drawings are made here, on the worker; the interface thread only
// applies them.
void OccupancyFeature::post(OccupancyViews& views, OccupancyRunData data) {
  OccupancyRunResult result;
  if (data.single) result.single = single_year_content(std::move(*data.single), views.kind);
  if (data.five) result.five = five_year_content(std::move(*data.five), views.kind);
  result.single_years = std::move(data.single_years);
  result.five_end_year = data.five_end_year;
  // The lambda is mutable so that it can move the contents on into apply(). The status is still
  // intact here, as only other fields of the data were moved from.
  app.post_result([this, &views, result = std::move(result)]() mutable { apply(views, std::move(result)); },
                  data.status);
}

}  // namespace corvane
