/*
 * Runs three pages, each with a current-year and a five-year panel, over one set of models,
 * selectors and settings. A run reads the last published inputs on a worker thread, sends them
 * through the pipeline and posts the outcome to apply_outcome, which updates the store and draws.
 * Changes to view, filter, threshold or ticks are published for the next run and drawn from the
 * store without a request. GL changes, and ticks beyond what was processed, process the kept
 * inputs again through recompute_kept. Models, controls and drawing belong to the interface
 * thread; the worker gets copies.
 */
#include "views/management/perdoor_panels.hpp"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <future>
#include <map>
#include <unordered_set>

#include "analytics/management/gl_catalogue.hpp"
#include "app/chart/chart.hpp"
#include "app/dialogs.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "views/management/mgmt_bar_drawing.hpp"
#include "views/shared/tab_runs.hpp"

namespace corvane {

namespace {

constexpr StageId kStageSingle = StageId::ManagementNoiPerDoor;
constexpr StageId kStageFive = StageId::ManagementNoiPerDoor5Year;
// The notebook texts of the three pages, in MgmtSubTab order.
constexpr std::array<const char*, 3> kPerDoorPageTitles = {"Per Door Mgmt NOI", "Mgmt Income", "Mgmt Expenses"};

// Also serves as the mark of the property layout: panel_options and property_table_on_paper
// compare a table's columns with this list. The order is the order on screen.
const std::vector<std::string> kPropertyColumns = {"property_id",       "property",          "unit",
                                                   "property_units",    "income_per_door",   "expenses_per_door",
                                                   "noi_per_door"};
const std::vector<std::string> kOwnerColumns = {"owner_id", "owner",    "properties",   "units",
                                                "income",   "expenses", "noi_per_door", "noi"};
const std::vector<std::string> kGlColumns = {"account", "amount", "share"};

// West columns are left-aligned and can be resized; the others are centred and share the remaining
// width.
struct ColumnLook {
  const char* heading;
  int width;
  bool west;
};

ColumnLook column_look(const std::string& c) {
  static const std::map<std::string, ColumnLook> looks = {
      {"property_id", {"Property ID", 130, false}},   {"property", {"Property", 220, true}},
      {"unit", {"Unit", 130, false}},                 {"property_units", {"Doors", 130, false}},
      {"income_per_door", {"Income/Door", 150, false}}, {"expenses_per_door", {"Expenses/Door", 150, false}},
      {"noi_per_door", {"NOI/Door", 150, false}},     {"owner_id", {"Owner ID", 130, false}},
      {"owner", {"Owner", 220, true}},                {"properties", {"Properties", 110, false}},
      {"units", {"Doors", 110, false}},               {"income", {"Income", 150, false}},
      {"expenses", {"Expenses", 150, false}},         {"noi", {"NOI", 150, false}}};
  auto it = looks.find(c);
  // A key without an entry, such as those of the GL tables, gets an empty heading, 140 pixels and
  // centring.
  return it == looks.end() ? ColumnLook{"", 140, false} : it->second;
}

const Qt::Alignment kWest = Qt::AlignLeft | Qt::AlignVCenter;
const Qt::Alignment kCentre = Qt::AlignCenter;

// The NOI table in the property or the owner layout.
void set_tree_mode(TreeTable* tree, bool owner) {
  if (tree == nullptr) return;
  const std::vector<std::string>& columns = owner ? kOwnerColumns : kPropertyColumns;
  // The columns come first because the headings, widths and alignments below address them by
  // index.
  tree->set_columns(columns);
  // The owner view exports its owner rows only.
  tree->set_child_rows_exported(!owner);
  tree->setRootIsDecorated(owner);
  QStringList headings;
  for (const auto& c : columns) headings << QString::fromUtf8(column_look(c).heading);
  tree->set_headings(headings);
  // The figures share the table's width; a name or an address starts at its
  // column's width and widens to fit its longest cell, as in other tables.
  tree->header()->setSectionResizeMode(QHeaderView::Stretch);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const ColumnLook look = column_look(columns[static_cast<std::size_t>(i)]);
    // Has to follow the call that stretches all sections, which would otherwise undo this
    // exception.
    if (look.west) tree->header()->setSectionResizeMode(i, QHeaderView::Interactive);
    tree->setColumnWidth(i, look.width);
    tree->set_heading_alignment(i, look.west ? kWest : kCentre);
    // The owner rows place their cells as their headings; the property
    // rows are centred.
    if (owner && look.west) tree->set_column_alignment(i, kWest);
  }
}

std::string year_text(const std::atomic<int>& year) { return std::to_string(year.load()); }

// The property table on paper: one row per property (its doors add nothing
// there). The owner table prints as shown.
std::optional<PrintedTable> property_table_on_paper(const TreeTable& tree) {
  // The NOI table changes its columns between the two layouts, so the layout is read from the
  // table when it is printed.
  if (tree.columns() != kPropertyColumns) return std::nullopt;
  std::vector<MgmtTreeRow> doors;
  for (const std::vector<std::string>& cells : tree.cell_texts()) {
    MgmtTreeRow row;
    // Bounded by both lengths: a row with fewer cells leaves the later keys out, and these print
    // as empty text below.
    for (std::size_t c = 0; c < cells.size() && c < kPropertyColumns.size(); ++c) row[kPropertyColumns[c]] = cells[c];
    doors.push_back(std::move(row));
  }
  PrintedTable paper;
  std::vector<std::string> columns;
  for (std::size_t c = 0; c < kPropertyColumns.size(); ++c) {
    if (kPropertyColumns[c] == "unit") continue;
    columns.push_back(kPropertyColumns[c]);
    // The heading is asked for by its position on screen. With the unit column skipped,
    // property_units is column 3 of the table but column 2 on paper.
    paper.headings.push_back(tree.heading(static_cast<int>(c)).toStdString());
  }
  for (const MgmtTreeRow& row : perdoor_mgmt_paper_rows(doors)) {
    std::vector<std::string> cells;
    for (const std::string& c : columns) {
      const auto it = row.find(c);
      cells.push_back(it == row.end() ? std::string() : it->second);
    }
    paper.rows.push_back(std::move(cells));
  }
  return paper;
}

ViewPage::Options panel_options(std::string key, std::string title, bool five, std::vector<std::string> columns,
                                std::string stem, const std::atomic<int>& year) {
  ViewPage::Options o;
  o.key = std::move(key);
  o.title = std::move(title);
  o.stage = five ? kStageFive : kStageSingle;
  o.columns = std::move(columns);
  o.figure_width_in = 9.0;
  o.figure_height_in = 3.6;
  // The year is captured by reference and loaded when the name is made, so exports follow the year
  // last applied, as in "perdoor_mgmt_noi_2025". The atomic must therefore outlive the page; here
  // both belong to the panels object.
  o.file_names = csv_png_names([stem = std::move(stem), &year] { return stem + year_text(year); });
  // Thousands of doors and bars per panel, six panels, one shown at a time.
  o.defer_while_hidden = true;
  // The NOI tables by property and by owner, and the GL tables. The owner
  // table groups its counts' digits ("1,200" doors), the property table
  // does not.
  o.value_kinds = {{"property_id", ValueKind::Count},      {"property_units", ValueKind::Count},
                   {"income_per_door", ValueKind::Money},  {"expenses_per_door", ValueKind::Money},
                   {"noi_per_door", ValueKind::Money},     {"properties", ValueKind::GroupedCount},
                   {"units", ValueKind::GroupedCount},     {"income", ValueKind::Money},
                   {"expenses", ValueKind::Money},         {"noi", ValueKind::Money},
                   {"amount", ValueKind::Money},           {"share", ValueKind::Percent}};
  // Only the NOI pages start with these columns, so the GL pages keep their ordinary print.
  if (o.columns == kPropertyColumns) o.paper_table = property_table_on_paper;
  return o;
}

// The sheet's chart of a panel's bars, over `category`; none for a blank
// chart.
std::optional<SheetChart> bar_sheet_chart(const BarChart& chart, WorkbookChartKind kind, std::string category,
                                          std::vector<std::string> series) {
  if (!chart.blank_message.empty() || chart.series.empty()) return std::nullopt;
  return sheet_chart(kind, chart, std::move(category), std::move(series));
}

// Moves the values out but only reads the chart, so it must be called before the chart itself is
// moved into a drawing.
SheetValues gl_sheet(GlPanelView& gl) {
  return {std::move(gl.values), {}, bar_sheet_chart(gl.chart, WorkbookChartKind::Bar, "account", {"amount"})};
}

// `chars` wide when there is room; a narrow window may take it down to 6,
// or, with whole_text, never below the width of its longest choice.
QComboBox* make_combo(QWidget* parent, int chars, const QStringList& values, bool whole_text = false) {
  auto* combo = new QComboBox(parent);
  combo->addItems(values);
  combo->setEditable(false);
  combo->setMinimumContentsLength(chars);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Room for six digits plus 32 pixels: with digits 8 pixels wide, a minimum of 80.
  combo->setMinimumWidth(QFontMetrics(combo->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 32);
  if (whole_text) {
    combo->setMinimumContentsLength(0);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Read after the policy and the contents length are changed, so that the hint reflects the
    // longest entry and not the earlier character count.
    combo->setMinimumWidth(combo->sizeHint().width());
  }
  return combo;
}

template <std::size_t N>
QStringList qlist(const std::array<std::string_view, N>& values) {
  QStringList out;
  // The length is passed along because a string_view need not end in a zero byte.
  for (auto v : values) out << QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
  return out;
}

// Signals are blocked because the boxes' handlers call sync_controls, which calls this again. A
// text that is not among the entries leaves the box as it is.
void set_combo_text(QComboBox* combo, const std::string& text) {
  if (combo == nullptr) return;
  QSignalBlocker block(combo);
  const QString t = QString::fromStdString(text);
  const int i = combo->findText(t);
  if (i >= 0) combo->setCurrentIndex(i);
}

// Fixes the slot of each period in the two-element arrays: 0 for the single year, 1 for five
// years. period_at is the inverse, and the two must change together.
std::size_t period_index(MgmtPeriodKey p) { return p == MgmtPeriodKey::Single ? 0 : 1; }
MgmtPeriodKey period_at(std::size_t i) { return i == 0 ? MgmtPeriodKey::Single : MgmtPeriodKey::FiveYear; }

// A selector rebuilt by a run replaces the current one. Ticks made while the
// run was under way (`moved`) win over those it started with; with
// `keep_complete`, a complete selection stays complete.
template <typename Model>
void take_over_selector(Model& current, Model rebuilt, bool moved, bool keep_complete) {
  if (moved) {
    // Worked out before the replacement, while the current ticks are still there. With A ticked
    // and B not, the rebuilt model gets A on and B off. With both ticked and keep_complete set, a
    // newly listed C is ticked too. An empty current model ticks everything.
    const bool complete = keep_complete && !current.empty() && current.all_selected();
    for (const auto& o : rebuilt.options())
      rebuilt.set_selected(o.key, complete || current.empty() || current.selected(o.key));
  }
  current = std::move(rebuilt);
}

// The sub-tab face of one of the three pages.
class PerDoorSubTab final : public SubTab {
 public:
  PerDoorSubTab(PerDoorMgmtPanels& panels, MgmtSubTab which) : panels_(panels), which_(which) {}
  std::string title() const override { return kPerDoorPageTitles[static_cast<std::size_t>(which_)]; }
  void build(QWidget* page) override { panels_.build(which_, page); }
  void reset_caches() override {
    // The three faces share one panels object, so duties that concern all of it are done by the
    // NOI face alone; otherwise they would run three times.
    if (which_ == MgmtSubTab::Noi) panels_.reset_caches();
  }
  void forget_fetched_reports() override {
    if (which_ == MgmtSubTab::Noi) panels_.store.forget_five_year_inputs();
  }
  void handle_resize() override {
    if (which_ == MgmtSubTab::Noi) panels_.handle_resize();
  }
  std::vector<AutoRunStage> auto_run_stages() override {
    return which_ == MgmtSubTab::Noi ? panels_.auto_run_stages() : std::vector<AutoRunStage>{};
  }
  std::vector<ViewExportTarget> export_targets() const override {
    return which_ == MgmtSubTab::Noi ? panels_.export_targets() : std::vector<ViewExportTarget>{};
  }

 private:
  PerDoorMgmtPanels& panels_;
  MgmtSubTab which_;
};

}  // namespace

// The pages receive references to the year members, and the selectors receive references to the
// models plus hooks that capture this object. It must therefore stay at one address and outlive
// whatever calls those hooks.
PerDoorMgmtPanels::PerDoorMgmtPanels(TabContext& context)
    : app(context),
      income_gls(MGMT_INCOME_GLS()),
      expense_gls(MGMT_EXPENSE_GLS()),
      page_noi(context, panel_options("perdoor_mgmt", "Per Door Mgmt NOI", false, kPropertyColumns,
                                      "perdoor_mgmt_noi_", var_year_perdoor_mgmt)),
      page_noi5(context, panel_options("perdoor_mgmt5", "Per Door Mgmt NOI 5-Year", true, kPropertyColumns,
                                       "perdoor_mgmt_noi5_", var_year_perdoor_mgmt5)),
      page_income(context, panel_options("perdoor_mgmt_income", "Mgmt Income by GL", false, kGlColumns,
                                         "perdoor_mgmt_gl_income_", var_year_perdoor_mgmt)),
      page_income5(context, panel_options("perdoor_mgmt_income5", "Mgmt Income by GL (5-Year)", true, kGlColumns,
                                          "perdoor_mgmt_gl_income5_", var_year_perdoor_mgmt5)),
      page_expense(context, panel_options("perdoor_mgmt_expense", "Mgmt Expenses by GL", false, kGlColumns,
                                          "perdoor_mgmt_gl_expense_", var_year_perdoor_mgmt)),
      page_expense5(context, panel_options("perdoor_mgmt_expense5", "Mgmt Expenses by GL (5-Year)", true,
                                           kGlColumns, "perdoor_mgmt_gl_expense5_", var_year_perdoor_mgmt5)),
      property_selector(property_model,
                        {[this] { property_selection_changed(); },
                         [this](const std::string& t, const std::string& m) { app.dialogs().info(t, m); },
                         [this] { return app._ensure_selector_styles(); }}),
      owner_selector(owner_model,
                     {[this] { owner_selection_changed(); },
                      [this](const std::string& t, const std::string& m) { app.dialogs().info(t, m); },
                      [this] { return app._ensure_selector_styles(); }}),
      income_selector(income_gls,
                      {[this] { gl_selection_changed(); }, [this] { return app._ensure_selector_styles(); }}),
      expense_selector(expense_gls,
                       {[this] { gl_selection_changed(); }, [this] { return app._ensure_selector_styles(); }}) {
  const int y = tunables().clock.current_year();
  // Both years start at the current one, so titles and file names have a year before any run has
  // landed.
  var_year_perdoor_mgmt = y;
  var_year_perdoor_mgmt5 = y;
  period_texts.fill(std::string(kPeriodCurrentYear));
  // Publishes a first set of inputs, so that a run started before a page is built finds the
  // default GL codes.
  publish_inputs();
}

PerDoorMgmtPanels::~PerDoorMgmtPanels() = default;

// The face holds a reference to this object, so the panels must outlive it.
std::unique_ptr<SubTab> PerDoorMgmtPanels::make_subtab(MgmtSubTab which) {
  return std::make_unique<PerDoorSubTab>(*this, which);
}

ViewPage& PerDoorMgmtPanels::page(MgmtSubTab which, MgmtPeriodKey period) {
  const bool five = period == MgmtPeriodKey::FiveYear;
  switch (which) {
    case MgmtSubTab::Noi: return five ? page_noi5 : page_noi;
    case MgmtSubTab::Income: return five ? page_income5 : page_income;
    // Leaves the switch for the final return, which gives the function a value on every path
    // without a default label.
    case MgmtSubTab::Expense: break;
  }
  return five ? page_expense5 : page_expense;
}

QWidget* PerDoorMgmtPanels::panel_frame(MgmtSubTab which, MgmtPeriodKey period) const {
  return frames_[static_cast<std::size_t>(which)][period_index(period)].data();
}

// ---------------------------------------------------------------- build

void PerDoorMgmtPanels::build(MgmtSubTab which, QWidget* page_widget) {
  if (page_widget == nullptr) return;
  if (which == MgmtSubTab::Noi) {
    // Records of widgets of an earlier main page.
    property_selector.forget_buttons();
    owner_selector.forget_buttons();
    income_selector.forget_buttons();
    expense_selector.forget_buttons();
  }
  // Drops the records of an earlier build of this page, which would otherwise stand beside the new
  // ones.
  std::erase_if(controls_, [which](const PanelControls& c) { return c.which == which; });
  QVBoxLayout* layout = tab_layout(page_widget);
  if (layout) layout->setContentsMargins(0, 0, 0, 0);
  // Both periods get a frame of their own, and switching the time only changes which one is
  // visible.
  for (MgmtPeriodKey period : {MgmtPeriodKey::Single, MgmtPeriodKey::FiveYear}) {
    auto* frame = new QWidget(page_widget);
    frame->setObjectName(QString::fromStdString(page(which, period).key() + "_panel"));
    if (layout) layout->addWidget(frame, 1);
    frames_[static_cast<std::size_t>(which)][period_index(period)] = frame;
    build_panel(which, period, frame);
  }
  // Needs both frames in place, as it shows one and hides the other. It also draws the chosen
  // period from the store, so a page built after a run is not left blank.
  set_period(which, period_texts[static_cast<std::size_t>(which)]);
}

void PerDoorMgmtPanels::build_panel(MgmtSubTab which, MgmtPeriodKey period, QWidget* frame) {
  ViewPage& view = page(which, period);
  const bool five = period == MgmtPeriodKey::FiveYear;
  const int y = tunables().clock.current_year();
  view.build(frame);
  if (which == MgmtSubTab::Noi) {
    // The loading overlay: a label over the table's container, shown while
    // a run processes this period's data.
    QWidget* container = view.tree() != nullptr ? view.tree()->parentWidget() : nullptr;
    if (container != nullptr) {
      auto* overlay = new QLabel(QStringLiteral("Loading..."), container);
      overlay->setObjectName(QString::fromStdString("lbl_" + view.key() + "_loading"));
      overlay->setAlignment(Qt::AlignCenter);
      // Dark text on its own light box, whatever the desktop's palette.
      overlay->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 220); color: #1f2933; padding: 6px 14px;"));
      // Stays hidden until the pipeline reports that processing has started, through
      // set_tree_loading.
      overlay->hide();
      loading_labels_[period_index(period)] = overlay;
    }
    view.blank(perdoor_mgmt_blank_noi_title(period, five ? var_year_perdoor_mgmt5.load() : var_year_perdoor_mgmt.load()));
  } else {
    const MgmtGlSide side = which == MgmtSubTab::Income ? MgmtGlSide::Income : MgmtGlSide::Expense;
    view.blank(perdoor_mgmt_blank_gl_title(period, side, y));
  }

  PanelControls c{which, period, {}, {}, {}, {}};
  QHBoxLayout* top = view.add_control_row();
  QHBoxLayout* bottom = view.controls();
  auto label = [frame](QHBoxLayout* row, const char* text) { row->addWidget(new QLabel(QString::fromUtf8(text), frame)); };
  const std::string key = view.key();

  label(top, "Time:");
  c.time = make_combo(frame, 28, {QString::fromUtf8(kPeriodCurrentYear.data()), QString::fromUtf8(kPeriodFiveYears.data())},
                      true);
  c.time->setObjectName(QString::fromStdString("cbo_" + key + "_time"));
  top->addWidget(c.time);
  label(top, "View:");
  c.view = make_combo(frame, 22, qlist(MGMT_VIEW_OPTIONS));
  c.view->setObjectName(QString::fromStdString("cbo_" + key + "_view"));
  top->addWidget(c.view);
  label(top, "Properties:");
  // Each of the six panels gets its own button on the same selector, so a tick made from one panel
  // holds for all.
  top->addWidget(property_selector.attach_button(frame));
  label(top, "Owners:");
  top->addWidget(owner_selector.attach_button(frame));
  top->addStretch(1);

  label(bottom, "Income GLs:");
  bottom->addWidget(income_selector.attach_button(frame));
  label(bottom, "Expense GLs:");
  bottom->addWidget(expense_selector.attach_button(frame));
  label(bottom, "Filter:");
  c.filter = make_combo(frame, 24, qlist(MGMT_FILTER_OPTIONS), true);
  c.filter->setObjectName(QString::fromStdString("cbo_" + key + "_filter"));
  bottom->addWidget(c.filter);
  label(bottom, "Threshold ($/mo):");
  c.threshold = new QLineEdit(frame);
  c.threshold->setObjectName(QString::fromStdString("ent_" + key + "_threshold"));
  const int digit = QFontMetrics(c.threshold->font()).horizontalAdvance(QLatin1Char('0'));
  // With digits 8 pixels wide the entry may shrink to 60 pixels and grow to 92.
  c.threshold->setMaximumWidth(digit * 10 + 12);
  c.threshold->setMinimumWidth(digit * 6 + 12);
  app._bind_entry_context_menu(c.threshold);
  bottom->addWidget(c.threshold);

  // Connected after the boxes are filled, so that adding the entries does not count as a choice.
  // The time is chosen per page, but view and filter per period, which is why the handlers capture
  // different keys.
  QObject::connect(c.time, &QComboBox::currentTextChanged, frame,
                   [this, which](const QString& t) { set_period(which, t.toStdString()); });
  QObject::connect(c.view, &QComboBox::currentTextChanged, frame,
                   [this, period](const QString& t) { choose_view(period, t.toStdString()); });
  QObject::connect(c.filter, &QComboBox::currentTextChanged, frame,
                   [this, period](const QString& t) { choose_filter(period, t.toStdString()); });
  QLineEdit* entry = c.threshold;
  // The Enter key emits both returnPressed and editingFinished. The comparison lets the first
  // through and drops the second, and leaving the field unchanged does not redraw either.
  auto take_threshold = [this, entry] {
    if (entry != nullptr && entry->text().toStdString() != threshold_text) set_threshold_text(entry->text().toStdString());
  };
  QObject::connect(c.threshold, &QLineEdit::returnPressed, frame, take_threshold);
  QObject::connect(c.threshold, &QLineEdit::editingFinished, frame, take_threshold);
  // Recorded before the sync below, so that the new controls take over the values already shared
  // by the other panels.
  controls_.push_back(c);
  sync_controls();
}

// ---------------------------------------------------------------- tab duties

void PerDoorMgmtPanels::reset_caches() {
  // A recompute still under way belongs to the last session: it never lands.
  gl_recomputes_.supersede();
  // The periods noted for the dropped recompute are forgotten with it.
  recompute_periods_ = {};
  recompute_gl_change_ = false;
  store.reset();
  property_model.clear();
  owner_model.clear();
  // Makes a run that started before the reset count its ticks as outdated. If it still lands, the
  // models are empty, and take_over_selector then ticks every option it brings.
  ++selection_version_;
  update_selector_buttons();
  // Without this the next run would read the models as they were before the reset.
  publish_inputs();
}

void PerDoorMgmtPanels::handle_resize() {
  for (MgmtPeriodKey p : {MgmtPeriodKey::Single, MgmtPeriodKey::FiveYear})
    if (store.period(p).processed) refresh(p);
  for (ViewPage* v : {&page_noi, &page_noi5, &page_income, &page_income5, &page_expense, &page_expense5})
    v->request_resize();
}

std::vector<AutoRunStage> PerDoorMgmtPanels::auto_run_stages() {
  return {{kStageSingle, [this](const CancelFlagPtr& f) { run_perdoor_mgmt(f); }},
          {kStageFive, [this](const CancelFlagPtr& f) { run_perdoor_mgmt5(f); }}};
}

std::vector<ViewExportTarget> PerDoorMgmtPanels::export_targets() const {
  return {page_noi.export_target(),    page_noi5.export_target(),    page_income.export_target(),
          page_income5.export_target(), page_expense.export_target(), page_expense5.export_target()};
}

// ---------------------------------------------------------------- inputs

MgmtViewSettings PerDoorMgmtPanels::settings_for(MgmtPeriodKey period) const {
  // A snapshot by value. show_processed compares it as a whole with the settings a worker drew
  // with, to decide whether that view can be used.
  MgmtViewSettings s;
  s.view = shared.view(period);
  s.filter = shared.filter(period);
  s.threshold = _get_threshold_value(threshold_text);
  s.properties = property_model.state();
  s.owners = owner_model.state();
  return s;
}

// Reads the models and settings directly, so it belongs on the interface thread; a worker takes
// published_inputs instead.
MgmtRunInputs PerDoorMgmtPanels::current_inputs() const {
  MgmtRunInputs in;
  in.income_codes = income_gls.selected_codes();
  in.expense_codes = expense_gls.selected_codes();
  in.property_ids_text = property_model.ids_text();
  in.properties = property_model;
  in.owners = owner_model;
  in.settings = {settings_for(MgmtPeriodKey::Single), settings_for(MgmtPeriodKey::FiveYear)};
  // Lets apply_outcome notice property or owner ticks made after these inputs were taken.
  in.selection_version = selection_version_;
  return in;
}

void PerDoorMgmtPanels::publish_inputs() {
  // Built before the lock is taken, so a worker waiting in published_inputs is held up only for
  // the move. Each change of ticks or settings has to end up here, or the next run works with old
  // choices.
  MgmtRunInputs in = current_inputs();
  std::lock_guard lock(inputs_mutex_);
  published_ = std::move(in);
}

MgmtRunInputs PerDoorMgmtPanels::published_inputs() const {
  std::lock_guard lock(inputs_mutex_);
  return published_;
}

// ---------------------------------------------------------------- runs

void PerDoorMgmtPanels::run_perdoor_mgmt(const CancelFlagPtr& cancel) { run(MgmtPeriodKey::Single, cancel); }
void PerDoorMgmtPanels::run_perdoor_mgmt5(const CancelFlagPtr& cancel) { run(MgmtPeriodKey::FiveYear, cancel); }

void PerDoorMgmtPanels::run(MgmtPeriodKey period, const CancelFlagPtr& cancel) {
  const bool five = period == MgmtPeriodKey::FiveYear;
  const std::string which = five ? "Mgmt NOI 5-Year" : "Per Door Mgmt NOI";
  run_guarded(app, which, five ? &page_noi5 : &page_noi, [&](const ReportCredentials& credentials) {
    // Taken once at the start, so the whole run sees one set of choices; later changes are
    // reconciled when the outcome is applied. Credentials and date are not part of what is
    // published and are filled in here.
    MgmtRunInputs in = published_inputs();
    in.credentials = {credentials.client_id, credentials.client_secret, credentials.database};
    in.today = tunables().clock.today();
    MgmtRunHooks hooks{run_hooks(app)};
    // Called by the pipeline during the run, so the overlay is not touched here but through a post
    // to the interface thread.
    hooks.processing_started = [this, period] { app._ui([this, period] { set_tree_loading(period, true); }); };
    // However the run ends, the overlay goes once what it posted is applied
    // (posts are applied in order).
    struct HideOverlay {
      PerDoorMgmtPanels& panels;
      MgmtPeriodKey period;
      ~HideOverlay() {
        // A destructor is noexcept by default, so an exception leaving this one would end the
        // program. A post that fails is dropped instead.
        try {
          panels.app._ui([p = &panels, k = period] { p->set_tree_loading(k, false); });
        } catch (...) {
        }
      }
    } hide_overlay{*this, period};
    PerDoorMgmtPipeline pipeline(store, std::move(hooks));
    std::optional<MgmtRunOutcome> out =
        five ? pipeline.run_perdoor_mgmt5(in, cancel.get()) : pipeline.run_perdoor_mgmt(in, cancel.get());
    // Without an outcome, or once the job is stale, nothing is posted and the store stays as it
    // is; the overlay is still hidden.
    if (!out || app.stale_job()) return;
    std::optional<std::string> status;
    if (!out->statuses.empty()) status = out->statuses.back();
    // The NOI view's last message takes precedence over the last one of the run, as it speaks of
    // what is about to be shown.
    if (out->view && out->view->noi && !out->view->noi->statuses.empty()) status = out->view->noi->statuses.back();
    app.post_result([this, outcome = std::move(*out)]() mutable { apply_outcome(std::move(outcome)); }, status);
  });
}

void PerDoorMgmtPanels::set_tree_loading(MgmtPeriodKey period, bool on) {
  QLabel* overlay = loading_labels_[period_index(period)].data();
  if (overlay == nullptr) return;
  if (!on) {
    overlay->hide();
    return;
  }
  QWidget* container = overlay->parentWidget();
  // Sized before it is centred. In a container of 600 by 400, a label of 120 by 30 lands at 240,
  // 185. The position is worked out at each showing, as the container may have changed size.
  overlay->adjustSize();
  overlay->move((container->width() - overlay->width()) / 2, (container->height() - overlay->height()) / 2);
  overlay->raise();
  overlay->show();
}

// Lands a run on the interface thread in one of three ways: store the state only, keep the raw
// inputs and process them again, or store and draw. Which one depends on whether the run processed
// anything and whether the GL codes changed meanwhile.
void PerDoorMgmtPanels::apply_outcome(MgmtRunOutcome out) {
  const bool five = out.key == MgmtPeriodKey::FiveYear;
  // A GL change made while the run was out wins: the fetched inputs are
  // kept and processed again for the codes ticked now.
  const bool codes_moved = out.state.raw && (out.state.raw->context.income_patterns != income_gls.selected_codes() ||
                                             out.state.raw->context.expense_patterns != expense_gls.selected_codes());
  if (!out.processed && !codes_moved) {
    store.set_period(out.key, out.state);
    return;  // the panels keep what they show
  }
  (five ? var_year_perdoor_mgmt5 : var_year_perdoor_mgmt) = out.year;
  if (out.processed) {
    // Only freshly fetched inputs enter the five-year store.
    if (five && out.fetched) store.store_five_year(out.state.raw);
    if (out.offered) store.set_offered(out.key, std::move(*out.offered));
    // The ticks changed if the version moved on since the inputs were published.
    // take_over_selector then keeps the present ticks; otherwise the rebuilt models are taken as
    // they come.
    const bool moved = out.selection_version != selection_version_;
    // Only the five-year run passes keep_complete, so there a full selection also covers
    // properties that the rebuilt list adds.
    if (out.properties) take_over_selector(property_model, std::move(*out.properties), moved, five);
    if (out.owners) take_over_selector(owner_model, std::move(*out.owners), moved, five);
    if (out.properties || out.owners) {
      update_selector_buttons();
      // The rebuilt models have to reach the next run as well, not just the buttons.
      publish_inputs();
    }
  }
  std::array<bool, 2> period{};
  period[period_index(out.key)] = true;
  if (codes_moved) {
    // Carries the raw inputs alone: whatever was processed or summed for the old codes must not be
    // drawn.
    MgmtPeriodState kept;
    kept.raw = out.state.raw;
    store.set_period(out.key, std::move(kept));
    recompute_kept(period, true);
    return;
  }
  // Stored before drawing, because refresh and covers_selection both read the period from the
  // store.
  store.set_period(out.key, out.state);
  show_processed(out.key, std::move(out.view), out.drawn_with, out.draw);
  // Ticked while the run was out beyond what it processed.
  if (!covers_selection(out.key)) recompute_kept(period, false);
}

void PerDoorMgmtPanels::show_processed(MgmtPeriodKey period, std::optional<MgmtPeriodView> view,
                                       const MgmtViewSettings& drawn_with, NoiDraw draw) {
  // The view made on the worker is used only if filter, threshold, ticks and view are still those
  // it was drawn with. Otherwise it is dropped and built again from the store.
  if (view && drawn_with == settings_for(period)) {
    apply_view(std::move(*view));
  } else {
    refresh(period, draw);
  }
}

bool PerDoorMgmtPanels::covers_selection(MgmtPeriodKey period) const {
  const auto processed = store.period(period).processed;
  // An empty id list means that processing was not narrowed to certain properties, so no selection
  // can go beyond it.
  if (!processed || processed->context().property_ids.empty()) return true;
  if (property_model.empty()) return false;  // no lookup: every property counts
  const std::vector<std::int64_t>& ids = processed->context().property_ids;
  const std::unordered_set<std::int64_t> have(ids.begin(), ids.end());
  const auto& options = property_model.options();
  const auto& entries = property_model.entries();
  // Options and entries are paired by index, and the loop ends at the shorter list. With 1 and 2
  // processed, ticking 1 and 3 gives false, while ticking 1 alone gives true. An entry without an
  // id is passed over.
  for (std::size_t i = 0; i < options.size() && i < entries.size(); ++i)
    if (entries[i].id && !have.count(*entries[i].id) && property_model.selected(options[i].key)) return false;
  return true;
}

// ---------------------------------------------------------------- drawing

void PerDoorMgmtPanels::show_noi(MgmtPeriodKey period, NoiPanelView noi) {
  ViewPage& view = page(MgmtSubTab::Noi, period);
  TreeTable* tree = view.tree();
  if (noi.mode == NoiPanelView::Mode::Owner) {
    // The layout is switched before the rows go in, since the two layouts differ in number and
    // meaning of columns.
    set_tree_mode(tree, true);
    if (tree) {
      std::vector<TreeRowGroup> groups;
      groups.reserve(noi.owner_rows.size());
      // Takes the cells out of the view. The values, chart and headline used further down are
      // separate members and remain.
      for (OwnerTreeEntry& e : noi.owner_rows) groups.push_back({std::move(e.values), std::move(e.children)});
      tree->set_row_groups(std::move(groups));
    }
    // The owners' property rows are grouped under them in the sheet.
    view.set_sheet(SheetValues{std::move(noi.values), std::move(noi.child_values),
                               bar_sheet_chart(noi.chart, WorkbookChartKind::GroupedBar, "owner",
                                               {"income", "expenses"})});
  } else if (noi.mode == NoiPanelView::Mode::Property) {
    set_tree_mode(tree, false);
    view.show_rows(std::move(noi.property_rows),
                   {std::move(noi.values), {},
                    bar_sheet_chart(noi.chart, WorkbookChartKind::Bar, "property", {"noi_per_door"})});
  } else {
    view.show_no_rows();
  }
  // Passes no rows, as the table was filled above; the helper only decides between a drawing and a
  // blank chart.
  const ViewContent content = mgmt_bar_content({}, noi.chart);
  if (content.chart) {
    view.draw(content.chart);
  } else {
    view.blank(content.blank_title, content.blank_message);
  }
  view.set_headline(std::move(noi.headline));
  view.request_resize();
}

void PerDoorMgmtPanels::apply_view(MgmtPeriodView v) {
  // Stored with the view it came from, because refresh hands the stored capture to the next build
  // of this period.
  store.set_capture(v.key, v.capture);
  // The NOI part may be absent; that page then keeps what it shows and only the two GL pages are
  // redrawn.
  if (v.noi) {
    // Copied before the view is moved into show_noi, and reported after it, so the messages follow
    // the new table.
    const std::vector<std::string> statuses = v.noi->statuses;
    show_noi(v.key, std::move(*v.noi));
    const std::string& view = page(MgmtSubTab::Noi, v.key).key();
    for (const std::string& s : statuses) app._set_view_status(view, s);
  }
  ViewPage& income = page(MgmtSubTab::Income, v.key);
  ViewPage& expense = page(MgmtSubTab::Expense, v.key);
  for (auto [page, gl] : {std::pair{&income, &v.income}, std::pair{&expense, &v.expense}}) {
    // Must come before the next line, which moves the chart that the sheet's chart is made from.
    SheetValues sheet = gl_sheet(*gl);
    ViewContent content = mgmt_bar_content(std::move(gl->rows), std::move(gl->chart));
    if (gl->has_summary) content.sheet = std::move(sheet);
    content.headline = std::move(gl->headline);
    page->show(std::move(content));
  }
  income.request_resize();
  expense.request_resize();
}

void PerDoorMgmtPanels::refresh(MgmtPeriodKey period, NoiDraw draw) {
  // A local copy, so the pointers passed to the builder stay valid while apply_view writes to the
  // store.
  const MgmtPeriodState state = store.period(period);
  apply_view(build_mgmt_period_view(period, state.processed.get(), state.gl_summary ? &*state.gl_summary : nullptr,
                                    settings_for(period), state.capture, draw));
}

// ---------------------------------------------------------------- controls

void PerDoorMgmtPanels::sync_controls() {
  // Controls whose widgets were destroyed with their page have null pointers, and their records
  // are removed before the loop uses them.
  std::erase_if(controls_, [](const PanelControls& c) { return c.time.isNull(); });
  for (const PanelControls& c : controls_) {
    set_combo_text(c.time, period_texts[static_cast<std::size_t>(c.which)]);
    set_combo_text(c.view, shared.view(c.period));
    set_combo_text(c.filter, shared.filter(c.period));
    // Compared first because setText moves the cursor to the end, which would disturb someone
    // typing in the entry.
    if (c.threshold && c.threshold->text().toStdString() != threshold_text) {
      QSignalBlocker block(c.threshold);
      c.threshold->setText(QString::fromStdString(threshold_text));
    }
  }
}

void PerDoorMgmtPanels::update_selector_buttons() {
  property_selector.update_button_texts();
  owner_selector.update_button_texts();
  property_selector.refresh_popup();
  owner_selector.refresh_popup();
}

void PerDoorMgmtPanels::set_period(MgmtSubTab which, std::string_view period_text) {
  const MgmtPeriodKey period = mgmt_period_of(period_text);
  // Stores one of the two fixed texts rather than the argument, so that the combo boxes can find
  // it among their entries.
  period_texts[static_cast<std::size_t>(which)] =
      std::string(period == MgmtPeriodKey::FiveYear ? kPeriodFiveYears : kPeriodCurrentYear);
  for (MgmtPeriodKey p : {MgmtPeriodKey::Single, MgmtPeriodKey::FiveYear})
    if (QWidget* f = panel_frame(which, p)) f->setVisible(p == period);
  // The NOI sub-tab carries the filter over as well; the GL sub-tabs the
  // view only.
  shared.apply_to_period(period, which == MgmtSubTab::Noi);
  // The shared settings are already changed at this point: the sync shows them on the other
  // panels, the publish hands them to the next run and the refresh draws with them.
  sync_controls();
  publish_inputs();
  refresh(period);
}

// Redraws its own period only and keeps the captures, unlike a change of filter or threshold.
void PerDoorMgmtPanels::choose_view(MgmtPeriodKey period, std::string_view value) {
  shared.choose_view(period, value);
  sync_controls();
  publish_inputs();
  refresh(period);
}

// The filter goes with the threshold, so a change drops the captures and redraws both periods.
void PerDoorMgmtPanels::choose_filter(MgmtPeriodKey period, std::string_view value) {
  shared.choose_filter(period, value);
  sync_controls();
  threshold_changed();
}

void PerDoorMgmtPanels::set_threshold_text(std::string_view text) {
  threshold_text = std::string(text);
  sync_controls();
  threshold_changed();
}

void PerDoorMgmtPanels::forget_captures() {
  store.set_capture(MgmtPeriodKey::Single, std::nullopt);
  store.set_capture(MgmtPeriodKey::FiveYear, std::nullopt);
}

void PerDoorMgmtPanels::threshold_changed() {
  // refresh passes the stored capture to the view builder, so it has to be gone before the two
  // redraws below.
  forget_captures();
  publish_inputs();
  refresh(MgmtPeriodKey::Single);
  refresh(MgmtPeriodKey::FiveYear);
}

void PerDoorMgmtPanels::property_selection_changed() {
  // Raised first, because threshold_changed publishes the inputs together with this number.
  ++selection_version_;
  property_selector.update_button_texts();
  threshold_changed();
  // A selection wider than what a period processed: processed again from
  // the kept inputs, which hold every property.
  const std::array<bool, 2> wider = {!covers_selection(MgmtPeriodKey::Single),
                                     !covers_selection(MgmtPeriodKey::FiveYear)};
  // A narrower selection needs nothing more than the redraw above. Only a tick outside the
  // processed properties asks for processing again, and just for the periods it concerns.
  if (wider[0] || wider[1]) recompute_kept(wider, false);
}

// Has no coverage check: owner ticks are answered by the redraw of both periods alone.
void PerDoorMgmtPanels::owner_selection_changed() {
  ++selection_version_;
  owner_selector.update_button_texts();
  threshold_changed();
}

void PerDoorMgmtPanels::gl_selection_changed() {
  income_selector.update_button_texts();
  expense_selector.update_button_texts();
  income_selector.refresh_popup();
  expense_selector.refresh_popup();
  for (MgmtPeriodKey p : {MgmtPeriodKey::Single, MgmtPeriodKey::FiveYear}) {
    store.drop_processed(p);
    // Takes the period back after the drop, clears its GL summary and stores it again. The raw
    // inputs stay, and recompute_kept needs them below.
    MgmtPeriodState s = store.period(p);
    s.gl_summary.reset();
    store.set_period(p, std::move(s));
  }
  store.clear_five_year_cache();
  // Published before the recompute, so that a run starting now already uses the new codes.
  publish_inputs();
  recompute_kept({true, true}, true);
}

void PerDoorMgmtPanels::recompute_kept(std::array<bool, 2> periods, bool gl_change) {
  // A new request replaces the pending one, so it must take over that one's work. With the single
  // year pending and five years asked for, both are recomputed.
  if (gl_recomputes_.pending()) {
    for (std::size_t i = 0; i < 2; ++i) periods[i] = periods[i] || recompute_periods_[i];
    gl_change = gl_change || recompute_gl_change_;
  }
  const MgmtRunInputs in = current_inputs();
  const std::array<int, 2> shown = {var_year_perdoor_mgmt.load(), var_year_perdoor_mgmt5.load()};
  // Any thread: reads only the kept inputs of the store, which has its own
  // lock. The results enter the store on the interface thread, and only
  // those of the latest request. In the background two periods are
  // recomputed side by side, the five-year one on the thread beside the
  // worker.
  using Outcomes = std::array<std::optional<MgmtRunOutcome>, 2>;
  // Captures the inputs, years and periods by value, because it may run after this function has
  // returned and after the models have changed.
  auto recompute = [this, in, shown, periods](bool side_by_side) {
    Outcomes outs;
    // Each call writes only its own slot of the outcomes, which lets two threads fill them without
    // a lock.
    auto period = [this, &in, &shown, &outs, &periods](std::size_t i) {
      if (!periods[i]) return;
      MgmtRunHooks hooks;
      hooks.set_status = [this](const std::string& s) { app._set_status(s); };
      PerDoorMgmtPipeline pipeline(store, std::move(hooks));
      outs[i] = pipeline.recompute(period_at(i), in, shown[i]);
    };
    // A second thread is worth using only in the background and with both periods wanted;
    // otherwise they run in turn, and an unwanted one returns at once.
    if (!side_by_side || !periods[0] || !periods[1]) {
      period(0);
      period(1);
      return outs;
    }
    std::future<void> five_year = gl_recomputes_.run_beside([&period] { period(1); });
    // Should the first period throw, the second still ends before the
    // outcomes it writes go.
    try {
      period(0);
    } catch (...) {
      five_year.wait();
      throw;
    }
    // Waits for the second thread before the outcomes are returned, and rethrows here anything it
    // threw, so the failure reaches the error handler.
    five_year.get();
    return outs;
  };
  // Below this number of properties the work is done at once on the interface thread. A background
  // recompute still pending is superseded first, so its older result cannot land over this one.
  if (property_model.total() < background_gl_properties) {
    gl_recomputes_.supersede();
    recompute_periods_ = {};
    recompute_gl_change_ = false;
    apply_recomputed(recompute(false), gl_change);
    return;
  }
  // Remembered until the job ends, so that a request arriving in the meantime can merge with it.
  recompute_periods_ = periods;
  recompute_gl_change_ = gl_change;
  gl_recomputes_.start<Outcomes>(
      [recompute = std::move(recompute)] { return recompute(true); },
      [this, gl_change](Outcomes outs) {
        recompute_periods_ = {};
        recompute_gl_change_ = false;
        apply_recomputed(std::move(outs), gl_change);
      },
      [this](const std::string& message) {
        // A failed job clears its notes as a finished one does; the store is not changed, since
        // results enter it only in apply_recomputed.
        recompute_periods_ = {};
        recompute_gl_change_ = false;
        app._set_status("Error.");
        app.dialogs().error("Error (Mgmt NOI)", message);
      });
}

// A period without an outcome is skipped. One whose raw inputs are no longer those it was computed
// from is skipped too, but still counts as present for the message at the end.
void PerDoorMgmtPanels::apply_recomputed(std::array<std::optional<MgmtRunOutcome>, 2> outs, bool gl_change) {
  bool any = false;
  for (std::size_t i = 0; i < 2; ++i) {
    const MgmtPeriodKey p = period_at(i);
    std::optional<MgmtRunOutcome>& out = outs[i];
    if (!out) continue;
    any = true;
    // A run landed meanwhile with newer inputs: what it shows stays.
    if (store.period(p).raw != out->source) continue;
    store.set_period(p, out->state);
    if (out->processed && out->view) {
      show_processed(p, std::move(out->view), out->drawn_with, out->draw);
      std::array<bool, 2> period{};
      period[i] = true;
      // Ticks made while a background recompute ran may reach beyond it, so the period is asked
      // for again with the present selection.
      if (!covers_selection(p)) recompute_kept(period, false);
    } else {
      // No view came with this outcome: its messages are shown, and the period is drawn from the
      // state just stored.
      for (const std::string& s : out->statuses) app._set_status(s);
      refresh(p);
    }
  }
  // Neither period gave an outcome to apply. The old figures were dropped in gl_selection_changed,
  // so both periods are redrawn and the user is asked to run again.
  if (!any && gl_change) {
    refresh(MgmtPeriodKey::Single);
    refresh(MgmtPeriodKey::FiveYear);
    app._set_status("GL selections updated. Re-run Mgmt NOI tabs to refresh data.");
  }
}

}  // namespace corvane
