/*
 * Runs the cash flow page: a worker loads the rows for the chosen window and posts the outcome to
 * the interface thread, where it is kept and shown. A later change of range first tries to show
 * the kept rows in the new window and starts another run when that yields no chart. The chosen
 * range is the one piece of changing state both threads use, so it has its own mutex; the kept
 * rows and shown months belong to the interface thread.
 */
#include "views/management/cash_flow_panel.hpp"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <algorithm>

#include "app/chart/chart.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "services/text.hpp"
#include "views/shared/tab_runs.hpp"

namespace corvane {

namespace {

constexpr const char* kCashFlowWhich = "Cash Flow";
constexpr double kCashFlowWidthIn = 9.0;
constexpr double kCashFlowHeightIn = 3.2;

// The constructor calls this while the panel's base is still being set up, so the pointer may only
// be stored here; the panel's members do not exist yet.
ViewPage::Options page_options(CashFlowPanel* panel) {
  ViewPage::Options o;
  o.key = "mgmt_cash";
  o.title = "Cash Flow";
  o.stage = StageId::CashFlow;
  o.columns = cash_flow_columns();
  o.blank_title = cash_flow_blank_title(tunables().clock.current_year());
  o.figure_width_in = kCashFlowWidthIn;
  o.figure_height_in = kCashFlowHeightIn;
  // Starts at 1 because column 0 holds the account name, not an amount.
  for (std::size_t i = 1; i < o.columns.size(); ++i) o.value_kinds[o.columns[i]] = ValueKind::Money;
  // "Export" names the files after the months the rows show.
  o.file_names = csv_png_names([panel] { return panel->file_stem(); });
  return o;
}

// The months shown (the first twelve) hold today's.
bool shows_this_month(const std::vector<YearMonth>& months) {
  const std::chrono::year_month_day today = tunables().clock.today();
  const YearMonth now{static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month()))};
  // Capping at the vector's size keeps the end iterator valid when there are fewer than twelve
  // months.
  const auto end = months.begin() + static_cast<long>(std::min<std::size_t>(months.size(), 12));
  return std::find(months.begin(), end, now) != end;
}

HoverFormatter cash_hover() {
  return [](double, double y, const std::optional<std::string>& label) {
    return cash_flow_hover_text(label.value_or(""), y);
  };
}

ChartDrawing cash_line_drawing(const CashFlowView& view) {
  ChartDrawing line = line_chart_drawing(view.chart, cash_hover());
  // Copies the rotate flag rather than referring to the view, which may be gone when the drawing
  // runs. The label style is set after the line is drawn, so it has the last word.
  return [line = std::move(line), rotate = view.rotate_ticks](ChartAxes& axes) {
    std::vector<HoverSpec> specs = line(axes);
    if (rotate) axes.set_xtick_label_style(45.0, 0.0);
    return specs;
  };
}

}  // namespace

CashFlowPanel::CashFlowPanel(TabContext& context) : ViewSubTab(context, page_options(this), kCashFlowWhich) {}

std::string CashFlowPanel::file_stem() const {
  // Rows can stand in another window than the one chosen (a range switched
  // while their request was out): the shown months name them. Without rows
  // the choice does.
  if (!shown_months_.empty()) return CashFlowRange{"", shown_months_}.file_stem();
  return _resolve_cash_flow_range(cash_range()).file_stem();
}

std::string CashFlowPanel::cash_range() const {
  std::lock_guard lock(range_mutex_);
  return var_cash_range_;
}

void CashFlowPanel::build(QWidget* parent) {
  page.build(parent);
  // Without a parent no controls are created and cbo_cash_range stays null, which
  // choose_cash_range allows for.
  if (parent == nullptr) return;
  QHBoxLayout* row = page.controls();
  row->addWidget(new QLabel(QStringLiteral("Time:"), parent));
  row->addSpacing(4);
  cbo_cash_range = new QComboBox(parent);
  cbo_cash_range->setObjectName(QStringLiteral("cbo_cash_range"));
  cbo_cash_range->addItems({QString::fromUtf8(kCashRangeRolling), QString::fromUtf8(kCashRangeCurrentYear)});
  cbo_cash_range->setCurrentText(QString::fromStdString(cash_range()));
  cbo_cash_range->setMinimumWidth(QFontMetrics(cbo_cash_range->font()).horizontalAdvance(QLatin1Char('0')) * 22);
  row->addWidget(cbo_cash_range);
  row->addSpacing(12);
  // textActivated reports only choices made by the user, so setting the text from code does not
  // start a run through this connection.
  QObject::connect(cbo_cash_range, &QComboBox::textActivated, parent,
                   [this](const QString& text) { choose_cash_range(text.toStdString()); });

  if (TreeTable* tree = page.tree()) {
    tree->set_heading(0, QStringLiteral("Account"));
    tree->set_heading_alignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    tree->set_column_alignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    tree->setColumnWidth(0, 220);
    // Columns 1 to 12 are the months, whose headings set_headings fills in; column 13 is the total
    // and keeps its fixed heading.
    for (int i = 1; i <= 12; ++i) tree->setColumnWidth(i, 120);
    tree->set_heading(13, QStringLiteral("Total"));
    tree->setColumnWidth(13, 130);
    for (int i = 1; i < tree->column_count(); ++i) tree->set_column_alignment(i, Qt::AlignRight | Qt::AlignVCenter);
  }
}

// Dropping the rows makes the next range change fetch again. The chosen range itself is kept.
void CashFlowPanel::reset_caches() {
  _cash_cached_rows.clear();
  _cash_cached_months.clear();
  _cash_cached_visibility.reset();
  std::vector<std::string> headings;
  // Neutral headings M1 to M12 stand in until a view brings real months.
  for (int i = 1; i <= 12; ++i) headings.push_back(std::string(1, 'M').append(std::to_string(i)));
  set_headings(headings);
  shown_months_.clear();
  page.show_rows({});
  page.blank(cash_flow_blank_title(tunables().clock.current_year()));
}

void CashFlowPanel::run_cash_flow(const CancelFlagPtr& cancel) {
  run_view(1, [&](const ReportCredentials& credentials) {
    // The run's own window: whatever the range says later, these rows
    // belong to these months.
    CashFlowOutcome result = load_cash_flow(cash_range(), var_cash_visibility, credentials, cancel.get(), run_hooks(app));
    // A cancelled run posts nothing, so the rows kept from an earlier run stay in place.
    if (result.cancelled) return;
    // Copied before the result is moved into the callback; reading it in the same call could find
    // it already moved from, as argument order is unspecified.
    const std::string status = result.status;
    app.post_result([this, result = std::move(result)] { apply(result); }, status);
  });
}

void CashFlowPanel::apply(const CashFlowOutcome& result) {
  _cash_cached_rows = result.rows;
  _cash_cached_months = result.rows.empty() ? std::vector<YearMonth>{} : result.range.months;
  _cash_cached_visibility = result.visibility;

  // A range switched while the request was out: show the new rows in the
  // window chosen now when they cover it, else in their own.
  const CashFlowRange now = _resolve_cash_flow_range(cash_range());
  // For example, a rolling run is out when the user picks the current year: if the rows cover
  // those months they are shown that way, otherwise the rolling window stays on screen although
  // the box shows the other choice.
  if (now.months != result.range.months && cash_rows_cover(result.rows, now.months)) {
    _cash_range_months = now.months;
    _cash_range_selection = now.selection;
    show(now.months, cash_flow_view(now.months, result.rows, now.selection));
    return;
  }
  _cash_range_months = result.range.months;
  _cash_range_selection = result.range.selection;
  show(result.range.months, result.view);
}

void CashFlowPanel::set_headings(const std::vector<std::string>& headings) {
  TreeTable* tree = page.tree();
  if (tree == nullptr) return;
  // Heading 0 goes to column 1, past the account column, and the limit of twelve protects the
  // total in column 13.
  for (std::size_t i = 0; i < headings.size() && i < 12; ++i)
    tree->set_heading(static_cast<int>(i + 1), QString::fromStdString(headings[i]));
}

void CashFlowPanel::show(const std::vector<YearMonth>& months, const CashFlowView& view) {
  // Cleared first, so that a return without rows leaves file_stem to name exports after the chosen
  // range.
  shown_months_.clear();
  if (!view.has_months) {
    page.show_no_rows();
    page.blank(cash_flow_blank_title(tunables().clock.current_year()));
    return;
  }
  set_headings(view.headings);
  if (!view.table.empty()) shown_months_.assign(months.begin(), months.begin() + std::min<std::size_t>(months.size(), 12));
  ViewContent content;
  content.rows = view.table;
  content.sheet = SheetValues{view.values, {}, std::nullopt};
  if (view.has_chart) {
    // The sheet draws a line per account over the twelve months.
    const std::vector<std::string>& columns = cash_flow_columns();
    // The first column labels the lines; leaving out the last keeps the total from being plotted
    // as another month.
    content.sheet->chart =
        sheet_chart(WorkbookChartKind::Line, view.chart, columns.front(), {columns.begin() + 1, columns.end() - 1});
    content.sheet->chart->series_per_row = true;
    content.chart = cash_line_drawing(view);
  }
  content.blank_title = cash_flow_blank_title(tunables().clock.current_year());
  // front() and back() need at least one heading; a view without months has already returned
  // above.
  content.blank_message = no_data_text(view.headings.front() + " \xE2\x80\x93 " + view.headings.back(),
                                       shows_this_month(months));
  content.headline = view.headline;
  page.show(content);
}

void CashFlowPanel::choose_cash_range(const std::string& choice) {
  {
    // The lock must end before _on_cash_range_change runs, because that calls cash_range, which
    // takes the same non-recursive mutex and would deadlock.
    std::lock_guard lock(range_mutex_);
    var_cash_range_ = choice;
  }
  if (cbo_cash_range && cbo_cash_range->currentText().toStdString() != choice) {
    // Brings the box in line when the choice came from code, with its signals held back so
    // listeners do not react a second time.
    QSignalBlocker block(cbo_cash_range.data());
    cbo_cash_range->setCurrentText(QString::fromStdString(choice));
  }
  _on_cash_range_change();
}

// False means there are no kept rows or their view has no chart; in the second case the view has
// still been shown.
bool CashFlowPanel::_render_cached_cash_flow() {
  if (_cash_cached_rows.empty()) return false;
  std::vector<YearMonth> months = _cash_range_months;
  // Falls back from the last resolved window to the months the rows were fetched for, then to the
  // rolling window.
  if (months.empty()) months = _cash_cached_months;
  if (months.empty()) months = _resolve_cash_flow_range(kCashRangeRolling).months;
  const CashFlowView view = cash_flow_view(months, _cash_cached_rows, _cash_range_selection);
  show(months, view);
  return view.has_chart;
}

void CashFlowPanel::_on_cash_range_change() {
  const CashFlowRange range = _resolve_cash_flow_range(cash_range());
  _cash_range_months = range.months;
  _cash_range_selection = range.selection;
  // Kept rows count only if they were fetched with the visibility a new run would use; otherwise a
  // fresh run is needed.
  if (!_cash_cached_rows.empty() && _cash_cached_visibility == visibility_or(var_cash_visibility, "active")) {
    if (_render_cached_cash_flow()) {
      app._set_status("Cash flow updated.");
      return;
    }
    // No chart came from the kept rows, so control goes on to the refresh below instead of
    // returning.
    app._set_status("No data.");
  }
  app._manual_refresh(kCashFlowWhich, [this](const CancelFlagPtr& flag) { run_cash_flow(flag); });
}

}  // namespace corvane
