/*
 * Fetches unpaid charges on a worker thread and shows them on the interface thread as a table, a
 * headline, bars and a sheet. A run fixes its date, loads and prepares the rows, builds a first
 * view for the choices of that moment and posts it all to apply, which keeps the rows. A later
 * change of either combo box is answered from those kept rows. The two choices are strings behind
 * a mutex because the worker reads them; the kept rows and the date belong to the interface
 * thread. The kept rows must be stored before anything is drawn, since the sheet looks up its
 * amount column in them.
 */
#include "views/management/collections_panel.hpp"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/export_manager.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "services/text.hpp"
#include "tabdata/management_data.hpp"
#include "views/management/amount_bar_drawing.hpp"
#include "views/shared/tab_runs.hpp"

namespace corvane {

namespace {

constexpr const char* kCollectionsWhich = "Collections";
constexpr const char* kKey = "mgmt_collections";


// Runs while the panel is still being constructed, so the pointer is only captured here and none
// of its members are read. Passing a lambda instead of a finished string lets the file name follow
// the date shown.
ViewPage::Options page_options(CollectionsPanel* panel) {
  ViewPage::Options o;
  o.key = kKey;
  o.title = "Collections";
  o.stage = StageId::CollectionsSummary;
  o.columns = collections_columns();
  o.blank_title = collections_blank_title(tunables().clock.current_year());
  o.figure_width_in = 9.0;
  o.figure_height_in = 3.0;
  o.value_kinds = {{"amount_receivable", ValueKind::Money}, {"total", ValueKind::Money}};
  o.file_names = csv_png_names([panel] { return panel->file_stem(); });
  return o;
}

// Measures the digit 0 in the widget's own font, so the width follows the font: with digits 7
// pixels wide, 24 characters give 168 pixels.
int char_width(const QWidget* w, int chars) { return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars; }

}  // namespace

CollectionsPanel::CollectionsPanel(TabContext& context)
    : ViewSubTab(context, page_options(this), kCollectionsWhich) {}

// Returns a copy made under the lock, because the interface thread may assign the string while the
// worker reads it.
std::string CollectionsPanel::segment_choice() const {
  std::lock_guard lock(choice_mutex_);
  return var_coll_segment_;
}

std::string CollectionsPanel::sort_choice() const {
  std::lock_guard lock(choice_mutex_);
  return var_coll_sort_;
}

// Before the first run and after reset_caches no date is held, and the default is worked out
// afresh from the clock at each call.
std::chrono::year_month_day CollectionsPanel::shown_as_of() const {
  return _collections_as_of.value_or(_default_collections_as_of(tunables().clock.today()));
}

std::string CollectionsPanel::file_stem() const { return "unpaid_" + format_iso_date(shown_as_of()); }

// With a null parent only the page itself is built and the widget pointers stay null, which is why
// the other methods test them before use.
void CollectionsPanel::build(QWidget* parent) {
  page.build(parent);
  if (parent == nullptr) return;
  // Filled only when empty, so building the page again keeps the date of the rows still held.
  if (!_collections_as_of) _collections_as_of = _default_collections_as_of(tunables().clock.today());
  QHBoxLayout* row = page.controls();
  lbl_coll_asof = new QLabel(parent);
  lbl_coll_asof->setObjectName(QStringLiteral("lbl_coll_asof"));
  row->addWidget(lbl_coll_asof);
  show_as_of();
  row->addSpacing(12);
  row->addWidget(new QLabel(QStringLiteral("Show:"), parent));
  row->addSpacing(4);
  cbo_coll_segment = new QComboBox(parent);
  cbo_coll_segment->setObjectName(QStringLiteral("cbo_coll_segment"));
  for (const auto& c : collections_segment_choices()) cbo_coll_segment->addItem(QString::fromStdString(c));
  // Restores the held choice when the page is rebuilt, since the new box would otherwise start on
  // its first entry.
  cbo_coll_segment->setCurrentText(QString::fromStdString(segment_choice()));
  cbo_coll_segment->setMinimumWidth(char_width(cbo_coll_segment, 24));
  row->addWidget(cbo_coll_segment);
  row->addSpacing(8);

  // Label and combo box share one container, so update_sort_visibility can hide or show both with
  // a single call.
  frm_coll_sort = new QWidget(parent);
  frm_coll_sort->setObjectName(QStringLiteral("frm_coll_sort"));
  auto* sort_row = new QHBoxLayout(frm_coll_sort);
  sort_row->setContentsMargins(12, 0, 0, 0);
  sort_row->addWidget(new QLabel(QStringLiteral("Sort by:"), frm_coll_sort));
  sort_row->addSpacing(4);
  cbo_coll_sort = new QComboBox(frm_coll_sort);
  cbo_coll_sort->setObjectName(QStringLiteral("cbo_coll_sort"));
  for (const auto& c : collections_sort_choices()) cbo_coll_sort->addItem(QString::fromStdString(c));
  cbo_coll_sort->setCurrentText(QString::fromStdString(sort_choice()));
  cbo_coll_sort->setMinimumWidth(char_width(cbo_coll_sort, 18));
  sort_row->addWidget(cbo_coll_sort);
  sort_row->addSpacing(16);
  row->addWidget(frm_coll_sort);

  // textActivated fires only when the user picks an entry, not on setCurrentText. With the parent
  // as context object the connection ends with the page's widgets, though the panel may live on.
  QObject::connect(cbo_coll_segment, &QComboBox::textActivated, parent,
                   [this](const QString& t) { choose_segment(t.toStdString()); });
  QObject::connect(cbo_coll_sort, &QComboBox::textActivated, parent,
                   [this](const QString& t) { choose_sort(t.toStdString()); });
  // After the view's own toggle (connected first) has switched the mode.
  if (QPushButton* toggle = page.toggle_button())
    QObject::connect(toggle, &QPushButton::clicked, parent, [this] { update_sort_visibility(); });
  update_sort_visibility();
}

void CollectionsPanel::show_as_of() {
  if (lbl_coll_asof) lbl_coll_asof->setText(QString::fromStdString("As of: " + format_iso_date(shown_as_of())));
}

// Hidden as well while no view state is recorded for the page, because the optional is then empty.
void CollectionsPanel::update_sort_visibility() {
  if (!frm_coll_sort) return;
  const auto state = app.exporter().get_view_state(kKey);
  frm_coll_sort->setVisible(state && *state == "table");
}

// Drops the rows and the date but leaves the segment and sort choices, so the next run uses the
// same ones.
void CollectionsPanel::reset_caches() {
  _collections_raw = ReportFrame();
  _collections_as_of.reset();
  page.show_rows({});
  page.blank(collections_blank_title(tunables().clock.current_year()));
}

void CollectionsPanel::run_collections(const CancelFlagPtr& cancel) {
  run_view(1, [&](const ReportCredentials& credentials) {
    RunResult result;
    // The date is taken from the clock once, so the label, the request and the result agree even
    // if midnight passes during the load.
    result.as_of = _default_collections_as_of(tunables().clock.today());
    // The page names the date asked for from the start, whatever the request gives.
    app._ui([this, as_of = result.as_of] {
      _collections_as_of = as_of;
      show_as_of();
    });
    CollectionsOutcome loaded = load_collections(result.as_of, var_coll_visibility, credentials, cancel.get(),
                                                 run_hooks(app));
    // A cancelled load posts no result, so the kept rows and the drawing stay as they were.
    if (loaded.cancelled) return;
    result.prepared = std::move(loaded.prepared);
    // The view is built here on the worker to spare the interface thread the work. The choices
    // used travel with it, so apply can tell whether it still fits.
    if (!result.prepared.empty()) {
      result.segment = segment_choice();
      result.sort = sort_choice();
      result.view = collections_view(result.prepared, result.segment, result.sort);
    }
    app.post_result([this, result = std::move(result)]() mutable { apply(std::move(result)); }, loaded.status);
  });
}

// Stores the date and the rows before drawing: the headline and the text for no charges read the
// date, and the sheet reads the rows.
void CollectionsPanel::apply(RunResult result) {
  _collections_as_of = result.as_of;
  show_as_of();
  _collections_raw = std::move(result.prepared);
  if (_collections_raw.empty()) {
    page.show_no_rows();
    show_chart(std::nullopt);
    return;
  }
  // The choices may have changed while the request was out.
  if (result.segment == segment_choice() && result.sort == sort_choice()) {
    show(std::move(result.view));
  } else {
    // Rebuilds from the rows just stored. If the user switched the segment during the load, the
    // view made by the worker shows the old one and is dropped.
    show(collections_view(_collections_raw, segment_choice(), sort_choice()));
  }
}

// The sheet draws a bar per row of the amount the chart sums.
SheetValues CollectionsPanel::sheet(ReportFrame values, const std::optional<AmountBarChart>& chart) const {
  SheetValues sheet{std::move(values), {}, std::nullopt};
  // Looked up in the kept rows, the same frame the refresh methods take the chart's column from,
  // so that sheet and bars name one column. Without a chart or such a column the sheet goes out
  // with its values alone.
  const std::optional<std::string> amount = _get_collections_amount_column(_collections_raw);
  if (chart && amount)
    sheet.chart = amount_bar_sheet_chart(*chart, *amount);
  return sheet;
}

std::string CollectionsPanel::no_charges_text() const {
  return "No unpaid charges as of " + format_iso_date(shown_as_of()) + ".";
}

void CollectionsPanel::show(CollectionsView view) {
  ViewContent content;
  // Made first, while the view is whole: the next two statements move its table and values away.
  // The chart is only read, so it can still be tested below.
  content.headline = headline_of(view);
  content.rows = std::move(view.table);
  content.sheet = sheet(std::move(view.values), view.chart);
  if (view.chart) {
    content.chart = amount_bar_drawing(*view.chart);
  } else {
    content.blank_title = collections_blank_title(tunables().clock.current_year());
    content.blank_message = no_charges_text();
  }
  page.show(content);
}

void CollectionsPanel::show_chart(const std::optional<AmountBarChart>& chart) {
  if (chart) {
    page.draw(amount_bar_drawing(*chart));
  } else {
    page.blank(collections_blank_title(tunables().clock.current_year()), no_charges_text());
  }
}

ViewHeadline CollectionsPanel::headline_of(const CollectionsView& view) const {
  return collections_headline(view, segment_choice(), format_iso_date(shown_as_of()));
}

// The inner block releases the mutex before the redraw. The redraw calls segment_choice, which
// locks the same non-recursive mutex and would otherwise deadlock.
void CollectionsPanel::choose_segment(const std::string& choice) {
  {
    std::lock_guard lock(choice_mutex_);
    var_coll_segment_ = choice;
  }
  // After a pick by the user the box already shows the choice. Only a call from code has to move
  // it, with its signals held back.
  if (cbo_coll_segment && cbo_coll_segment->currentText().toStdString() != choice) {
    QSignalBlocker block(cbo_coll_segment.data());
    cbo_coll_segment->setCurrentText(QString::fromStdString(choice));
  }
  _on_collections_segment_change();
}

void CollectionsPanel::choose_sort(const std::string& choice) {
  {
    std::lock_guard lock(choice_mutex_);
    var_coll_sort_ = choice;
  }
  if (cbo_coll_sort && cbo_coll_sort->currentText().toStdString() != choice) {
    QSignalBlocker block(cbo_coll_sort.data());
    cbo_coll_sort->setCurrentText(QString::fromStdString(choice));
  }
  // The sort order changes the table and its sheet but not the bars, so the chart is left alone.
  _refresh_collections_table();
}

void CollectionsPanel::_on_collections_segment_change() {
  if (_collections_raw.empty()) {
    _refresh_collections_table();
    // With no rows held the table refresh above returns at once, and this call puts up the blank
    // chart.
    _refresh_collections_chart();
    return;
  }
  show(collections_view(_collections_raw, segment_choice(), sort_choice()));
}

void CollectionsPanel::_refresh_collections_table() {
  // Without a result the table is empty already.
  if (_collections_raw.empty()) return;
  const ReportFrame segmented = _apply_collections_segment(_collections_raw, segment_choice());
  if (segmented.empty()) {
    page.show_no_rows();
    return;
  }
  ReportFrame values;
  // Fills the sheet's values along with the sorted table rows, so both come out of one call. It
  // has to run before the values are moved into the sheet below.
  std::vector<TableRow> rows = collections_table_rows(segmented, sort_choice(), &values);
  page.show_rows(std::move(rows),
                 sheet(std::move(values), collections_chart(segmented, collections_segment_label(segment_choice()),
                                                            _get_collections_amount_column(_collections_raw))));
}

void CollectionsPanel::_refresh_collections_chart() {
  // Stays empty both when no rows are held and when the segment leaves none; show_chart turns
  // either case into the blank chart.
  std::optional<AmountBarChart> chart;
  if (!_collections_raw.empty()) {
    const ReportFrame segmented = _apply_collections_segment(_collections_raw, segment_choice());
    if (!segmented.empty())
      chart = collections_chart(segmented, collections_segment_label(segment_choice()),
                                _get_collections_amount_column(_collections_raw));
  }
  show_chart(chart);
}

}  // namespace corvane
