/*
 * Shows net operating income per door as a chart or table, with controls for view, sort and
 * properties. A run loads the data on the worker, builds the view from a locked snapshot of the
 * settings and posts it; the interface thread then keeps the raw frame. Later changes of the
 * controls rebuild the view from that frame without loading again. Each publish_settings() call
 * raises a generation number, by which a finished run learns whether its view still matches the
 * settings. Widgets, the selector and the held frame belong to the interface thread, and the
 * worker works on copies.
 */
#include "views/property_owner/property_owner_feature.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/dialogs.hpp"
#include "app/export_manager.hpp"
#include "app/tab_context.hpp"
#include "config/tunables.hpp"
#include "services/text.hpp"
#include "tabdata/property_owner_data.hpp"
#include "views/shared/tab_runs.hpp"
#include "views/shared/view_sub_tab.hpp"
#include "views/property_owner/perdoor_chart.hpp"

namespace corvane {

namespace {

constexpr const char* kViewKey = "perdoor";
constexpr StageId kStage = StageId::PerDoorNoi;
constexpr const char* kOwnerWhich = "Per Door NOI";

// A read-only combo box of the choices, `chars` characters wide.
QComboBox* make_combo(QWidget* parent, const std::vector<std::string>& choices, int chars, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  combo->setEditable(false);
  for (const std::string& c : choices) combo->addItem(QString::fromStdString(c));
  // The width is counted in digits plus 32 pixels for the frame and arrow: 18 characters at 7
  // pixels give 18 * 7 + 32 = 158.
  const int digit = QFontMetrics(combo->font()).horizontalAdvance(QLatin1Char('0'));
  combo->setFixedWidth(digit * chars + 32);
  return combo;
}

QLabel* make_label(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

std::vector<std::string> options_of(const auto& array) { return std::vector<std::string>(array.begin(), array.end()); }

}  // namespace

// Called on the worker by a run, and by _refresh_perdoor_noi() either directly or in the
// background, so it must not touch widgets or fields of the tab.
ViewContent perdoor_view_content(PerDoorNoiView view) {
  ViewContent content;
  content.rows = std::move(view.table);
  content.headline = std::move(view.headline);
  // Built before the chart is moved into the lambda below, which would leave nothing to read.
  content.sheet =
      SheetValues{std::move(view.values), {}, sheet_chart(WorkbookChartKind::Bar, view.chart, "unit_label", {"noi"})};
  // The lambda owns its chart, so the drawing does not depend on the view it came from. The hover
  // description is made from the bars of the same call, because clearing the axes for a new
  // drawing replaces them.
  content.chart = [chart = std::move(view.chart)](ChartAxes& axes) -> std::vector<HoverSpec> {
    std::vector<ChartBar*> bars = draw_perdoor_chart(axes, chart);
    if (bars.empty()) return {};
    return {perdoor_hover_spec(bars, chart)};
  };
  return content;
}

// The "Net Operating Income" page: the per-door view, its controls and its
// stage.
class PropertyOwnerFeature::NoiPage final : public PageSubTab {
 public:
  explicit NoiPage(PropertyOwnerFeature& tab)
      : PageSubTab(tab.page_perdoor, "Net Operating Income",
                   [&tab](const CancelFlagPtr& flag) { tab.run_perdoor_noi(flag); }),
        tab_(tab) {}
  void build(QWidget* page) override { tab_.build_noi_page(page); }

 private:
  PropertyOwnerFeature& tab_;
};

// The popup reports a changed selection, shows its messages and gets its styles through callbacks
// into this tab. The page's options come from a lambda that is called on the spot; only its
// file_names part runs later, reading the year of the data held at that time.
PropertyOwnerFeature::PropertyOwnerFeature(TabContext& context)
    : NotebookTab(context, {.title = "Property Owner", .notebook_name = "nb_perdoor"}),
      property_popup(property_selector,
                     {[this] { _property_selection_changed(); },
                      [this](const std::string& t, const std::string& m) { app.dialogs().info(t, m); },
                      [this] { return app._ensure_selector_styles(); }}),
      page_perdoor(context, [this] {
        ViewPage::Options o;
        o.key = kViewKey;
        o.title = "NOI per Door";
        o.stage = kStage;
        o.columns = kPerDoorNoiColumns;
        o.blank_title = perdoor_chart_title(tunables().clock.current_year());
        // The chart is empty only when the view filters leave no unit.
        o.empty_text = "No units match the current filters.";
        o.figure_width_in = 9.0;
        o.figure_height_in = 3.6;
        // Thousands of doors: the hidden mode waits until it is shown.
        o.defer_while_hidden = true;
        o.value_kinds = {{"income", ValueKind::Money}, {"expenses", ValueKind::Money}, {"noi", ValueKind::Money}};
        o.file_names = [this] {
          const int year = file_year_.load();
          return std::pair<std::string, std::string>{perdoor_csv_name(year), perdoor_png_name(year)};
        };
        return o;
      }()) {
  file_year_ = tunables().clock.current_year();
  // Gives snapshot() valid settings before the first run can ask for them.
  publish_settings();
  add_sub_tab(std::make_unique<NoiPage>(*this));
}

PropertyOwnerFeature::~PropertyOwnerFeature() = default;

// ---------------------------------------------------------------- build

void PropertyOwnerFeature::build_noi_page(QWidget* tab_noi) {
  // A new page starts without selector entries or buttons.
  property_selector.clear();
  // The buttons of an earlier page must not be updated through the popup any more; attach_button()
  // below registers the new one.
  property_popup.forget_buttons();
  var_property_ids.clear();

  auto* noi_layout = new QVBoxLayout(tab_noi);
  noi_layout->setContentsMargins(0, 0, 0, 0);
  _noi_period_container = new QWidget(tab_noi);
  noi_layout->addWidget(_noi_period_container, 1);
  auto* container_layout = new QVBoxLayout(_noi_period_container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  tab_noi_single = new QWidget(_noi_period_container);
  container_layout->addWidget(tab_noi_single, 1);

  page_perdoor.build(tab_noi_single);
  page_perdoor.blank(perdoor_chart_title(tunables().clock.current_year()));
  btn_perdoor_view = page_perdoor.toggle_button();

  QHBoxLayout* row = page_perdoor.controls();
  QWidget* host = tab_noi_single;
  row->addWidget(make_label(host, "Time:"));
  row->addSpacing(4);
  cbo_owner_noi_period = make_combo(host, {kOwnerNoiPeriod}, 28, "cbo_owner_noi_period");
  row->addWidget(cbo_owner_noi_period);
  row->addSpacing(16);
  row->addWidget(make_label(host, "View:"));
  row->addSpacing(4);
  cbo_perdoor_view = make_combo(host, options_of(OWNER_VIEW_OPTIONS), 18, "cbo_perdoor_view");
  // The choice is kept in a string outside the widget, so a rebuilt page comes up with the last
  // selection.
  cbo_perdoor_view->setCurrentText(QString::fromStdString(var_perdoor_view));
  row->addWidget(cbo_perdoor_view);
  row->addSpacing(16);
  lbl_perdoor_sort = make_label(host, "Sort:");
  row->addWidget(lbl_perdoor_sort);
  row->addSpacing(4);
  cbo_perdoor_sort = make_combo(host, options_of(OWNER_SORT_OPTIONS), 18, "cbo_perdoor_sort");
  cbo_perdoor_sort->setCurrentText(QString::fromStdString(var_perdoor_sort));
  row->addWidget(cbo_perdoor_sort);
  row->addSpacing(16);
  row->addWidget(make_label(host, "Properties:"));
  row->addSpacing(4);
  QPushButton* properties = property_popup.attach_button(host);
  properties->setObjectName(QStringLiteral("btn_perdoor_properties"));
  row->addWidget(properties);
  _update_all_property_button_texts();

  // The activated signal comes from a choice by the user, not from setCurrentText(), so restoring
  // a combo box in code redraws nothing.
  QObject::connect(cbo_owner_noi_period, &QComboBox::activated, host, [this](int) {
    var_owner_noi_period = cbo_owner_noi_period->currentText().toStdString();
    _update_noi_period_visibility();
  });
  // The settings are published before the redraw, so that a run finishing meanwhile sees the new
  // generation and does not show a view made for the old choice.
  QObject::connect(cbo_perdoor_view, &QComboBox::activated, host, [this](int) {
    var_perdoor_view = cbo_perdoor_view->currentText().toStdString();
    publish_settings();
    _refresh_perdoor_noi();
  });
  QObject::connect(cbo_perdoor_sort, &QComboBox::activated, host, [this](int) {
    var_perdoor_sort = cbo_perdoor_sort->currentText().toStdString();
    publish_settings();
    _refresh_perdoor_noi();
  });
  // After the page has switched the view: the table's order and the sort
  // controls follow the mode.
  QObject::connect(btn_perdoor_view, &QPushButton::clicked, host, [this] { _toggle_perdoor_view(); });

  // Brings the sort controls in line with the mode and, if data is already held, fills the new
  // page with it.
  _update_noi_period_visibility();
}

void PropertyOwnerFeature::_update_all_property_button_texts() {
  property_popup.update_button_texts();
}

// ---------------------------------------------------------------- state

bool PropertyOwnerFeature::table_mode() const {
  // Without a live page the answer is chart mode, which also covers calls made before the page is
  // built.
  if (!page_perdoor.alive()) return false;
  // A view state that is not set compares unequal to "table" and so counts as chart mode.
  return app.exporter().get_view_state(kViewKey) == std::optional<std::string>("table");
}

// Call this on the interface thread after every change to the view, sort, mode or selection. The
// lock keeps the worker from copying half-written settings.
void PropertyOwnerFeature::publish_settings() {
  std::lock_guard lock(settings_mutex_);
  settings_.view = var_perdoor_view;
  settings_.sort = var_perdoor_sort;
  settings_.table_mode = table_mode();
  settings_.selection = property_selector;
  // The number goes up at every call, even if no setting differs. At worst a finished run then
  // computes its view once more.
  settings_.generation = ++generation_;
}

// Returns a copy, so the worker can sync the selection in it without touching the live selector.
PropertyOwnerFeature::Snapshot PropertyOwnerFeature::snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

PropertySelectionState PropertyOwnerFeature::_current_property_selection_state() const {
  return property_selector.state();
}

// Drops the frame and its year together, since the refresh treats a held frame as the sign that
// there is something to draw. The export names fall back to the current year.
void PropertyOwnerFeature::forget_held_data() {
  views_.supersede();  // a background view of the dropped data is not shown
  _perdoor_noi_raw.reset();
  _perdoor_noi_year.reset();
  file_year_ = tunables().clock.current_year();
}

// The data goes first, so that no later change of a control can draw it again over the blank
// chart.
void PropertyOwnerFeature::show_failed_run() {
  forget_held_data();
  page_perdoor.show_rows({});
  page_perdoor.blank(perdoor_chart_title(tunables().clock.current_year()));
}

// Puts the selection and the sort back to their defaults but keeps the chosen view. Publishing at
// the end raises the generation, so a run that took its snapshot earlier rebuilds its view with
// the reset settings.
void PropertyOwnerFeature::reset_caches() {
  property_selector.clear();
  var_property_ids.clear();
  var_perdoor_sort = kOwnerDefaultSort;
  if (cbo_perdoor_sort) {
    QSignalBlocker block(cbo_perdoor_sort);
    cbo_perdoor_sort->setCurrentText(QString::fromStdString(var_perdoor_sort));
  }
  _update_all_property_button_texts();
  property_popup.refresh_popup();
  forget_held_data();
  publish_settings();
}

// ---------------------------------------------------------------- drawing

void PropertyOwnerFeature::_update_noi_period_visibility() {
  // "Current Year" is the only period.
  if (tab_noi_single) tab_noi_single->show();
  _refresh_perdoor_noi();
}

// The mode is part of the published settings, so a switch has to be published like any other
// change.
void PropertyOwnerFeature::_toggle_perdoor_view() {
  publish_settings();
  _refresh_perdoor_noi();
}

// Sorting is offered in table mode only. The null checks cover calls made before the controls
// exist.
void PropertyOwnerFeature::_update_perdoor_sort_state() {
  const bool table = table_mode();
  if (cbo_perdoor_sort) {
    cbo_perdoor_sort->setEnabled(table);
    cbo_perdoor_sort->setVisible(table);
  }
  if (lbl_perdoor_sort) lbl_perdoor_sort->setVisible(table);
}

// Rebuilds the view from the held frame; this is the common end of every change to a control.
void PropertyOwnerFeature::_refresh_perdoor_noi() {
  _update_perdoor_sort_state();
  // Comes before the early return, so a background view still being computed is dropped even when
  // nothing new can be drawn.
  views_.supersede();
  if (!_perdoor_noi_raw || !page_perdoor.alive()) return;
  // This second owner keeps the frame alive for a background view, even if a new run or a reset
  // replaces the held one meanwhile.
  std::shared_ptr<const ReportFrame> frame = _perdoor_noi_raw;
  const int year = _perdoor_noi_year.value_or(tunables().clock.current_year());
  PropertySelectionState selection = property_selector.state();
  const bool table = table_mode();
  // Small frames are computed at once on the interface thread. From background_view_doors rows
  // upwards the work moves to the background, so the window does not freeze.
  if (frame->rows() < background_view_doors) {
    page_perdoor.show(
        perdoor_view_content(perdoor_noi_view(*frame, year, selection, var_perdoor_view, var_perdoor_sort, table)));
    return;
  }
  // The computation gets copies of the settings, so changes made while it runs cannot mix into its
  // result. The two callbacks after it do use the page and the dialogs.
  views_.start<ViewContent>(
      // Nothing here touches a widget or a field.
      [frame = std::move(frame), year, selection = std::move(selection), view = var_perdoor_view,
       sort = var_perdoor_sort, table] {
        return perdoor_view_content(perdoor_noi_view(*frame, year, selection, view, sort, table));
      },
      [this](ViewContent content) { page_perdoor.show(std::move(content)); },
      [this](const std::string& message) {
        app._set_status("Error.");
        app.dialogs().error("Error (" + std::string(kOwnerWhich) + ")", message);
      });
}

// Takes the same path as a change made in the popup. With no properties loaded it does nothing,
// not even to the status line.
void PropertyOwnerFeature::_set_all_property_vars(bool value) {
  if (property_selector.empty()) return;
  property_selector.set_all(value);
  property_popup.refresh_popup();
  _property_selection_changed();
}

// The id text and the button are updated first, then the settings are published, and only then is
// the view redrawn, so a run's result arriving later is compared with the new selection.
void PropertyOwnerFeature::_property_selection_changed() {
  var_property_ids = property_selector.ids_text();
  _update_all_property_button_texts();
  publish_settings();
  _reprocess_property_selection();
}

void PropertyOwnerFeature::_reprocess_property_selection() {
  app._set_status(owner_selection_status(property_selector.state()));
  _refresh_perdoor_noi();
}

// ---------------------------------------------------------------- run

void PropertyOwnerFeature::run_perdoor_noi(const CancelFlagPtr& cancel) {
  try {
    // Inside the try block, so missing or bad inputs end in the same failure handling as a failed
    // load.
    ReportCredentials credentials = app._inputs();
    PerDoorNoiOutcome out = load_perdoor_noi(credentials, cancel.get(), run_hooks(app));
    if (out.kind == PerDoorNoiOutcome::Kind::Cancelled) {
      // Nothing held until the next run: view changes redraw nothing.
      app._ui([this] { forget_held_data(); });
      return;
    }

    // The whole view, from the settings as they are now and the selector
    // synced with this run's properties.
    Snapshot s = snapshot();
    std::optional<ReportFrame> properties = owner_selector_properties(out.selector_source);
    // Syncs the copy, since the live selector belongs to the interface thread.
    s.selection.sync_from_data(properties, out.unit_directory);
    // Reads the frame before it is moved into the posted step below.
    ViewContent content = perdoor_view_content(
        perdoor_noi_view(out.perdoor, out.year, s.selection.state(), s.view, s.sort, s.table_mode));

    app.post_result(
        [this, perdoor = std::move(out.perdoor), year = out.year, properties = std::move(properties),
         directory = std::move(out.unit_directory), s = std::move(s), content = std::move(content)]() mutable {
          _perdoor_noi_raw = std::make_shared<const ReportFrame>(std::move(perdoor));
          _perdoor_noi_year = year;
          file_year_ = year;
          // Has to be compared before publish_settings() below raises the number. If the snapshot
          // holds 7 and the user then changes the sort, generation_ is 8 and the finished view is
          // not used.
          const bool current = s.generation == generation_;
          if (current) {
            // Nothing has changed since the snapshot, so the copy synced on the worker can replace
            // the live selector.
            property_selector = s.selection;
          } else {
            // The user's newer selection stays the starting point and is synced here with the new
            // properties, instead of being overwritten by the older copy.
            property_selector.sync_from_data(properties, directory);
          }
          var_property_ids = property_selector.ids_text();
          _update_all_property_button_texts();
          property_popup.refresh_popup();
          // Later runs start from the synced selector, so it is published even when no setting was
          // changed by hand.
          publish_settings();
          _update_perdoor_sort_state();
          if (current) {
            views_.supersede();  // this run's view replaces one still computed
            page_perdoor.show(std::move(content));
          } else {
            // The settings changed while the run was under way.
            _refresh_perdoor_noi();
          }
        },
        "Per-door NOI done.");
  } catch (const std::exception& e) {
    // A superseded or signed-out job leaves the tab to the newer one.
    if (app.stale_job()) return;
    // Every failure is reported, and the tab stops showing the earlier
    // data as current: it holds nothing until the next run.
    app._ui([this] { show_failed_run(); });
    app.handle_failure(e, kOwnerWhich, &page_perdoor);
  }
}

}  // namespace corvane
