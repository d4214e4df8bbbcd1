/*
 * Loads the leasing reports on a worker thread and turns them into the table, chart and sheet
 * values of three pages. A run builds its pages' content in full, then posts a closure for the
 * interface thread to apply; a cancelled run posts nothing. The lease page has its own run, while
 * one timeline run fills both timeline pages, which differ by their TimelineFacts. The tab holds
 * the last timeline records, so a sort choice rebuilds a table without loading again. Sort choices
 * cross threads under a mutex, the export months as atomics.
 */
#include "views/leasing/leasing_feature.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/chart/axis_texts.hpp"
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

// Puts the alpha byte in front of the colour: "#F59E0B" becomes "#CCF59E0B", and CC is 204 of 255,
// or 80 %. The text must start with its "#"; an empty one makes substr throw.
std::string translucent(const std::string& rgb) { return "#CC" + rgb.substr(1); }

// The expiration line with its month ticks turned 45 degrees.
ChartDrawing lease_drawing(LineChart chart) {
  // The plain line drawing is wrapped, not changed: it runs first, its hover specs are passed on
  // as they are, and only the tick angle is added.
  ChartDrawing lines = line_chart_drawing(std::move(chart), _lease_hover_text);
  return [lines](ChartAxes& axes) {
    std::vector<HoverSpec> specs = lines(axes);
    axes.set_xtick_label_style(45, 0);
    return specs;
  };
}

// One point per application, and the 30-day trend line when there is one.
ChartDrawing scatter_drawing(LeasingScatter c) {
  // The closure owns the scatter data and only reads it, so it can run long after the worker has
  // finished, and more than once.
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
    // Without a trend only the scatter's hover spec is returned; with one, the trend's spec
    // follows it and has a tighter tolerance, 18 against 25.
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
    set_axis_texts(axes, c);
    axes.set_x_dates("yyyy-MM-dd");
    axes.set_xtick_label_style(30, 0);
    // The scatter's legend text decides this alone: with an empty one, the trend's "30-Day Avg"
    // label brings up no legend either.
    if (!c.legend.empty()) axes.legend_upper_right();
    return specs;
  };
}

// Rows and sheet are kept whether or not there are points to draw; an empty chart only swaps the
// drawing for a blank title and message.
ViewContent scatter_content(std::vector<TableRow> rows, SheetValues sheet, const LeasingScatter& chart,
                            std::string blank_title) {
  ViewContent content;
  content.rows = std::move(rows);
  content.sheet = std::move(sheet);
  if (chart.empty()) {
    content.blank_title = std::move(blank_title);
    content.blank_message = no_data_text(std::to_string(tunables().clock.current_year()), true);
  } else {
    content.chart = scatter_drawing(chart);
  }
  return content;
}

ViewPage::Options page_options(std::string key, std::string title, StageId stage,
                               std::vector<std::string> columns, std::string blank_title,
                               std::function<std::pair<std::string, std::string>()> names) {
  ViewPage::Options o;
  o.key = std::move(key);
  o.title = std::move(title);
  o.stage = stage;
  o.columns = std::move(columns);
  o.blank_title = std::move(blank_title);
  o.figure_width_in = kLeasingWidthIn;
  o.figure_height_in = kLeasingHeightIn;
  // Kept as a callable, so the export names are worked out when asked for and can follow a window
  // that a later run has changed.
  o.file_names = std::move(names);
  // The timelines plot every application (thousands on a large portfolio):
  // a chart is drawn when its page is shown, not while the tab is hidden.
  o.defer_while_hidden = true;
  // One map serves all three pages: month and expiring are the lease page's columns, the others
  // are for the timelines.
  o.value_kinds = {{"month", ValueKind::Month},          {"expiring", ValueKind::Decimal},
                   {"approved", ValueKind::Date},        {"move_in", ValueKind::Date},
                   {"received", ValueKind::Date},        {"decision", ValueKind::Date},
                   {"days_to_move_in", ValueKind::Decimal}, {"days_to_convert", ValueKind::Decimal}};
  return o;
}

constexpr StageId kTimelineStage = StageId::LeasingTimeline;

// What tells the two timeline pages apart.
struct TimelineFacts {
  const char* key;
  const char* title;
  const std::vector<std::string>& (*columns)();
  std::string (*blank_title)(int year);
  const char* combo_name;
  std::array<const char*, 3> sorts;  // the first is the default
  // The table's rows in a sort order, and their values.
  std::vector<TableRow> (*rows)(const LeasingRecords& records, std::string_view sort, ReportFrame* values);
  // These pointers to members pick one page's parts out of the TimelineView that both share:
  // view.*f.table is move_table for Move-In and conversion_table for Decision.
  std::vector<TableRow> TimelineView::*table;
  ReportFrame TimelineView::*table_values;
  LeasingScatter TimelineView::*chart;
  const char* chart_x;     // the date column the chart's points stand over
  const char* chart_days;  // and the durations they show
  ViewHeadline TimelineView::*headline;
};

// Both tables are made on the first call and live until the program ends, so the references stay
// valid. The worker and the interface thread both call this; the language makes the first
// construction of a local static thread-safe.
const TimelineFacts& facts(TimelineKind kind) {
  // The values are matched to the fields by position. The two pages' member pointers have the same
  // types, so one put in the wrong page's table would still compile and show the other page's
  // data.
  static const TimelineFacts move_in{kLeasingTimeKey,
                                     "Approval \xE2\x86\x92 Move-In",
                                     move_table_columns,
                                     move_blank_title,
                                     "cbo_sort_time",
                                     {kSortMoveInDate, kSortMoveInDesc, kSortMoveInAsc},
                                     _move_table_rows,
                                     &TimelineView::move_table,
                                     &TimelineView::move_values,
                                     &TimelineView::move,
                                     "approved",
                                     "days_to_move_in",
                                     &TimelineView::move_headline};
  static const TimelineFacts decision{kLeasingConversionKey,
                                      "Application \xE2\x86\x92 Decision",
                                      conversion_table_columns,
                                      conversion_blank_title,
                                      "cbo_sort_conv",
                                      {kSortDecisionDate, kSortConvertDesc, kSortConvertAsc},
                                      _conversion_table_rows,
                                      &TimelineView::conversion_table,
                                      &TimelineView::conversion_values,
                                      &TimelineView::conversion,
                                      "decision",
                                      "days_to_convert",
                                      &TimelineView::conversion_headline};
  return kind == TimelineKind::MoveIn ? move_in : decision;
}

ViewPage::Options timeline_options(TimelineKind kind, int year) {
  const TimelineFacts& f = facts(kind);
  // The callback copies the key pointer, which leads to a string literal, and the year, so it
  // needs neither the page nor the facts reference when it is called.
  return page_options(f.key, f.title, kTimelineStage, f.columns(), f.blank_title(tunables().clock.current_year()),
                      [key = f.key, year] {
                        return std::pair<std::string, std::string>{timeline_export_name(key, year, ".csv"),
                                                                   timeline_export_name(key, year, ".png")};
                      });
}

}  // namespace

// ---------------------------------------------------------------- lease expiration

LeaseExpirationPage::LeaseExpirationPage(TabContext& context)
    : ViewSubTab(context,
                 page_options(kLeaseExpirationKey, "Lease Expiration", StageId::LeaseExpirationSummary,
                              {"month", "expiring"}, lease_blank_title(tunables().clock.current_year()),
                              [this] {
                                // The lambda is made before the base class exists, and the two
                                // atomics it reads are made after it. It must not be called until
                                // the base constructor has returned.
                                const int y = var_lease_from_year.load();
                                const auto m = static_cast<unsigned>(var_lease_from_month.load());
                                return std::pair<std::string, std::string>{lease_export_name(y, m, ".csv"),
                                                                           lease_export_name(y, m, ".png")};
                              }),
                 "Lease Expiration") {
  const LeaseWindow w = current_lease_window();
  var_lease_from_year = w.year;
  var_lease_from_month = static_cast<int>(w.month);
}

void LeaseExpirationPage::build(QWidget* parent) {
  page.build(parent);
  // The window is worked out anew, so a tab built after the month has turned does not start with
  // the constructor's month.
  const LeaseWindow w = current_lease_window();
  var_lease_from_year = w.year;
  var_lease_from_month = static_cast<int>(w.month);
  lbl_lease_range = new QLabel(QString::fromStdString(w.range_text), parent);
  lbl_lease_range->setObjectName(QStringLiteral("lbl_lease_range"));
  // The row exists only once page.build has run, and may be null; the label then has a parent but
  // no place in a layout.
  if (QHBoxLayout* row = page.controls()) row->addWidget(lbl_lease_range);
}

// Only the page's content is replaced. The range label and the month in the export names stay
// until the next build or run sets them.
void LeaseExpirationPage::reset_caches() {
  ViewContent empty;
  empty.blank_title = lease_blank_title(tunables().clock.current_year());
  page.show(std::move(empty));
}

// Runs on the worker up to post_result. The closure given there is the one part that touches
// widgets, so new work on the label or the page belongs inside it.
void LeaseExpirationPage::run_lease_summary(const CancelFlagPtr& cancel) {
  run_view([&](const ReportCredentials& credentials) {
    LeaseSummaryOutcome outcome = load_lease_summary(credentials, cancel.get(), run_hooks(app));
    if (outcome.kind == LeaseSummaryOutcome::Kind::Cancelled) return;
    // The drawing is made here; the interface thread only applies it.
    ViewContent content;
    content.rows = std::move(outcome.view.table);
    SheetValues sheet{std::move(outcome.view.values), {}, std::nullopt};
    if (outcome.view.chart) {
      const LineChart& c = *outcome.view.chart;
      // The sheet's chart must be made before the next line, which moves the line chart that c
      // refers to into the drawing.
      sheet.chart = sheet_chart(WorkbookChartKind::Line, c, "month", {"expiring"});
      content.chart = lease_drawing(std::move(*outcome.view.chart));
    } else {
      content.blank_title = lease_blank_title(tunables().clock.current_year());
      content.blank_message = "No lease expirations in the next twelve months.";
    }
    content.sheet = std::move(sheet);
    content.headline = outcome.view.headline;
    const std::string status = outcome.status;
    app.post_result(
        [this, content = std::move(content), window = outcome.window]() mutable {
          // Window, label and content change in the same step, so an export is never named after a
          // month other than the one on show.
          var_lease_from_year = window.year;
          var_lease_from_month = static_cast<int>(window.month);
          if (lbl_lease_range) lbl_lease_range->setText(QString::fromStdString(window.range_text));
          page.show(std::move(content));
        },
        status);
  });
}

// ---------------------------------------------------------------- timeline pages

TimelinePage::TimelinePage(LeasingFeature& tab, TimelineKind kind)
    : PageSubTab(page, facts(kind).title),
      page(tab.app, timeline_options(kind, tab.TIMELINE_YEAR)),
      tab_(tab),
      kind_(kind),
      var_sort_(facts(kind).sorts.front()) {}

// Returns a copy made under the lock, as the interface thread may replace the string while the
// worker is reading it.
std::string TimelinePage::sort() const {
  std::lock_guard lock(sort_mutex_);
  return var_sort_;
}

void TimelinePage::set_sort(const std::string& choice) {
  std::lock_guard lock(sort_mutex_);
  var_sort_ = choice;
}

void TimelinePage::build(QWidget* parent) {
  const TimelineFacts& f = facts(kind_);
  // Puts the stored choice back to the default, to agree with the combo box below, which is new
  // and starts at index 0.
  set_sort(f.sorts.front());
  page.build(parent);
  QHBoxLayout* row = page.controls();
  // Without a control row the page still works, but the label and combo pointers stay null, which
  // is why update_sort_visibility tests them.
  if (row == nullptr) return;

  auto* year = new QLabel(QString::fromStdString("Year: " + std::to_string(tab_.TIMELINE_YEAR)), parent);
  row->addWidget(year);
  row->addSpacing(12);
  auto* sort_label = new QLabel(QStringLiteral("Sort by:"), parent);
  row->addWidget(sort_label);
  row->addSpacing(4);
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(f.combo_name));
  combo->setEditable(false);
  combo->setMinimumContentsLength(18);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  for (const char* c : f.sorts) combo->addItem(QString::fromUtf8(c));
  combo->setCurrentIndex(0);
  row->addWidget(combo);
  row->addSpacing(12);
  // Sort controls keep their place while hidden.
  for (QWidget* w : {static_cast<QWidget*>(sort_label), static_cast<QWidget*>(combo)}) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
  }
  lbl_year = year;
  lbl_sort = sort_label;
  cbo_sort = combo;

  // Connected only after the combo box is filled: adding the first item already changes the
  // current text and would start a needless refresh. The parent is the context object, so the
  // connection ends with it.
  QObject::connect(combo, &QComboBox::currentTextChanged, parent, [this](const QString& text) {
    set_sort(text.toStdString());
    refresh_table();
  });
  // After the page's own toggle handler has switched the view.
  if (QPushButton* toggle = page.toggle_button())
    QObject::connect(toggle, &QPushButton::clicked, parent, [this] { update_sort_visibility(); });
  update_sort_visibility();
}

void TimelinePage::reset_caches() { show_blank(std::nullopt, std::nullopt); }

void TimelinePage::show_no_records() {
  // An empty SheetValues is not the same as the nullopt that reset_caches passes: here the page
  // gets a sheet without rows, there it gets none.
  show_blank(SheetValues{}, no_data_text(std::to_string(tunables().clock.current_year()), true));
}

// This goes past show(), so sheet_chart_ keeps its old value. Nothing reads it then, because the
// tab drops _detail_df before it blanks the pages and refresh_table returns early without records.
void TimelinePage::show_blank(std::optional<SheetValues> sheet, std::optional<std::string> message) {
  ViewContent empty;
  empty.blank_title = facts(kind_).blank_title(tunables().clock.current_year());
  empty.blank_message = std::move(message);
  empty.sheet = std::move(sheet);
  page.show(std::move(empty));
}

void TimelinePage::update_sort_visibility() {
  // The state is optional: a page with none compares unequal to "table" and hides its sort
  // controls, just as one showing its chart does.
  const bool table = tab_.app.exporter().get_view_state(page.key()) == std::optional<std::string>("table");
  if (lbl_sort) lbl_sort->setVisible(table);
  if (cbo_sort) cbo_sort->setVisible(table);
}

// Moves this page's table, values and headline out of the view, so call it once per page and run.
// The two pages use different members, so one call leaves the other page's parts whole. The chart
// is only read, and the drawing keeps a copy.
ViewContent TimelinePage::take_content(TimelineView& view) const {
  const TimelineFacts& f = facts(kind_);
  // The durations over their dates.
  SheetChart chart = sheet_chart(WorkbookChartKind::Scatter, view.*f.chart, f.chart_x, {f.chart_days});
  ViewContent content = scatter_content(std::move(view.*f.table), {std::move(view.*f.table_values), {}, std::move(chart)},
                                        view.*f.chart, f.blank_title(tunables().clock.current_year()));
  content.headline = std::move(view.*f.headline);
  return content;
}

void TimelinePage::show(ViewContent content) {
  // Must come before the move below, which empties the content. Content without a sheet clears the
  // kept chart.
  sheet_chart_ = content.sheet ? content.sheet->chart : std::nullopt;
  page.show(std::move(content));
}

void TimelinePage::refresh_table() {
  const TimelineFacts& f = facts(kind_);
  // Without records the table is empty already.
  if (!tab_._detail_df) return;
  ReportFrame values;
  std::vector<TableRow> rows = f.rows(*tab_._detail_df, sort(), &values);
  // Only rows and sheet values are replaced. The drawn chart stays, and the sheet gets the kept
  // chart again, since a new row order does not move the points.
  page.show_rows(std::move(rows), {std::move(values), {}, sheet_chart_});
}

// ---------------------------------------------------------------- tab

LeasingFeature::LeasingFeature(TabContext& context)
    : NotebookTab(context, {.title = "Leasing", .notebook_name = "nb_leasing"}),
      TIMELINE_YEAR(tunables().clock.current_year()) {
  // The timeline pages' constructors read TIMELINE_YEAR and app through the tab, so both must be
  // set before this body runs. add_sub_tab takes ownership; the three pointers only borrow.
  lease_ = &add_sub_tab(std::make_unique<LeaseExpirationPage>(context));
  move_in_ = &add_sub_tab(std::make_unique<TimelinePage>(*this, TimelineKind::MoveIn));
  decision_ = &add_sub_tab(std::make_unique<TimelinePage>(*this, TimelineKind::Decision));
}

std::vector<AutoRunStage> LeasingFeature::auto_run_stages() {
  // This stage is added by the tab because it fills two pages at once and so belongs to neither of
  // them.
  std::vector<AutoRunStage> stages = {{kTimelineStage, [this](const CancelFlagPtr& f) { run_timeline(f); }}};
  for (AutoRunStage& s : NotebookTab::auto_run_stages()) stages.push_back(std::move(s));
  return stages;
}

void LeasingFeature::reset_caches() {
  // With the records gone, a sort chosen after the reset finds nothing to show and leaves the
  // blank table alone.
  _detail_df.reset();
  NotebookTab::reset_caches();
}

void LeasingFeature::clear_timeline() {
  _detail_df.reset();
  move_in_->show_no_records();
  decision_->show_no_records();
}

void LeasingFeature::update_sort_visibility() {
  move_in_->update_sort_visibility();
  decision_->update_sort_visibility();
}

void LeasingFeature::run_timeline(const CancelFlagPtr& cancel) {
  run_guarded(app, std::string(stage_title(kTimelineStage)), &move_in_->page, [&](const ReportCredentials& credentials) {
    // Each sort is read once, before the load, and travels with the result, so that apply_timeline
    // can tell whether the user has changed it since.
    const std::string move_sort = move_in_->sort();
    const std::string conv_sort = decision_->sort();
    TimelineOutcome outcome =
        load_timeline(TIMELINE_YEAR, move_sort, conv_sort, credentials, cancel.get(), run_hooks(app));
    if (outcome.kind == TimelineOutcome::Kind::Cancelled) return;
    // The pages' contents are made here; the interface thread only applies them.
    std::optional<TimelineContents> shown;
    // A run that ends without records leaves this empty; the closure is still posted with its
    // status and clears both pages instead of leaving old figures there.
    if (outcome.kind == TimelineOutcome::Kind::Shown && outcome.view.records)
      shown = TimelineContents{outcome.view.records, move_in_->take_content(outcome.view),
                               decision_->take_content(outcome.view), move_sort, conv_sort};
    app.post_result([this, shown = std::move(shown)]() mutable { apply_timeline(std::move(shown)); },
                    outcome.status);
  });
}

void LeasingFeature::apply_timeline(std::optional<TimelineContents> shown) {
  if (!shown) {
    clear_timeline();
    return;
  }
  // The records must be in place before the refreshes below, which build their rows from them.
  _detail_df = std::move(shown->records);
  move_in_->show(std::move(shown->move_in));
  decision_->show(std::move(shown->decision));
  // A sort chosen while the run was under way.
  if (move_in_->sort() != shown->move_sort) _refresh_move_table();
  // Say the run began with kSortDecisionDate and the user picked kSortConvertDesc during the load:
  // the new table arrives in date order, the two strings differ, and the table is rebuilt in the
  // order the combo box shows.
  if (decision_->sort() != shown->conv_sort) _refresh_conversion_table();
}

}  // namespace corvane
