/*
 * Switches one window between a narrow sign-in page and a maximised notebook of tabs, both placed
 * in the same host widget and layout. The notebook may be built hidden before sign-in succeeds;
 * its first tab is built with it and the others follow from a chain of one-shot timers, each step
 * building one part and arming the next. The pending timer doubles as the sign that building is
 * unfinished. Signing out stops the background work first, then destroys the notebook, and only
 * then builds the sign-in page again. Widgets are deleted later and held through guarded pointers,
 * since handlers on them may still be running.
 */
#include "app/page_flow.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/chart_services.hpp"
#include "app/geometry.hpp"
#include "app/ignore_failure.hpp"
#include "app/sign_in_page.hpp"
#include "app/status_line.hpp"
#include "config/tunables.hpp"
#include "core/auto_run_port.hpp"

namespace corvane {

namespace {

QSize screen_size(const QWidget* w) {
  const QScreen* s = w->screen();
  // A widget without a screen falls back to the primary one, and without any screen to a fixed
  // size, so the geometry code does not get an empty screen from a null pointer.
  if (s == nullptr) s = QGuiApplication::primaryScreen();
  if (s == nullptr) return QSize(1280, 720);
  return s->geometry().size();
}

// Keeps widgets side by side at the right end of a tab bar, in the order
// given, centred on the tabs.
class BarEnd final : public QObject {
 public:
  // The object is a child of the bar and so lives exactly as long as the bar needs it. The widgets
  // become children of the bar too, which makes the coordinates in place() relative to it.
  BarEnd(QTabBar* bar, const std::vector<QWidget*>& widgets) : QObject(bar), bar_(bar) {
    for (QWidget* w : widgets) {
      w->setParent(bar);
      widgets_.emplace_back(w);
    }
    bar->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A bar changes width with the window, and may have gained tabs before it is shown, so both
    // events place the widgets again. Returning false lets the bar handle the event as usual.
    if (watched == bar_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return false;
  }

 private:
  static constexpr int kRightMargin = 8;
  static constexpr int kSpacing = 6;

  void place() {
    // The first placement happens before any tab is added, so the bar's own middle stands in until
    // there is a tab to measure.
    const int middle = bar_->count() > 0 ? bar_->tabRect(0).center().y() : bar_->height() / 2;
    int right = bar_->width() - kRightMargin;
    // Works from the right edge inwards, last widget first, which keeps the given order from left
    // to right. With a bar 1000 wide and widgets of 150 and 160, the second starts at 1000 - 8 -
    // 160 = 832, and the first at 832 - 6 - 150 = 676.
    for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it) {
      QWidget* w = it->data();
      if (w == nullptr) continue;
      const QSize size = w->sizeHint();
      w->setGeometry(right - size.width(), middle - size.height() / 2, size.width(), size.height());
      w->raise();
      right -= size.width() + kSpacing;
    }
  }

  QTabBar* bar_;
  std::vector<QPointer<QWidget>> widgets_;
};

}  // namespace

void apply_notebook_style(QTabWidget* notebook) {
  if (notebook == nullptr) return;
  notebook->setObjectName(QStringLiteral("Bubble_TNotebook"));
  notebook->setDocumentMode(true);
  notebook->setStyleSheet(QStringLiteral(
      "QTabWidget::pane { background: #2b2b2b; border: 0px; }"
      "QTabWidget::tab-bar { left: 12px; }"
      "QTabBar { background: #2b2b2b; }"
      "QTabBar::tab { background: #4a4a4a; color: #f0f0f0; border: 0px;"
      "  padding: 10px 18px; margin-top: 6px; margin-right: 12px; }"
      "QTabBar::tab:selected { background: #4268f5; color: #ffffff; }"
      "QTabBar::tab:hover:!selected { background: #5a5a5a; }"));
}

PageFlow::PageFlow(Parts parts) : parts_(std::move(parts)) {
  page_host_ = new QWidget(parts_.window);
  page_host_->setObjectName(QStringLiteral("page_host"));
  page_layout_ = new QVBoxLayout(page_host_);
  // No margins while signed out; _open_main_page widens them and _destroy_main_page sets them back
  // to zero.
  page_layout_->setContentsMargins(0, 0, 0, 0);
}

// ---- Geometry ---------------------------------------------------------------

void PageFlow::_set_login_window_size() {
  QWidget& w = *parts_.window;
  const QSize screen = screen_size(&w);
  // A height is passed on only for a visible window; a hidden one has none worth keeping.
  const std::optional<int> current = w.isVisible() ? std::optional<int>(w.height()) : std::nullopt;
  const LoginWindowGeometry g = login_window_geometry(screen.width(), screen.height(), current);
  // Kept for _ensure_login_content_height, where a value of 0 means that nothing has been
  // remembered yet.
  _login_width = g.width;
  _login_min_height = g.min_height;
  _login_bottom_margin = g.bottom_margin;
  // Equal minimum and maximum widths fix the width, while the height may still grow.
  w.setMinimumSize(kLoginWidth, kLoginMinHeight);
  w.setMaximumSize(kLoginWidth, QWIDGETSIZE_MAX);
  // After sign-out the window is still maximised from the main page. That state is cleared before
  // the geometry is set, so that the window is a normal one when it gets its size.
  if (w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
    w.setWindowState(w.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
  }
  w.setGeometry(g.rect.x, g.rect.y, g.rect.width, g.rect.height);
}

void PageFlow::_ensure_login_content_height(QWidget* frame) {
  if (frame == nullptr) return;
  // Brings the layout up to date, so that the size hint below counts widgets added just now.
  if (frame->layout() != nullptr) frame->layout()->activate();
  const int required = frame->sizeHint().height();
  // A frame without a layout has an invalid, negative size hint; the window then stays as it is.
  if (required <= 0) return;
  QWidget& w = *parts_.window;
  const QSize screen = screen_size(&w);
  LoginContentInput in;
  in.required_height = required;
  in.footer_height = std::max(0, parts_.status->footer_frame()->sizeHint().height());
  if (_login_bottom_margin > 0) in.remembered_bottom_margin = _login_bottom_margin;
  if (_login_min_height > 0) in.remembered_min_height = _login_min_height;
  if (_login_width > 0) in.remembered_width = _login_width;
  in.current_width = w.width();
  in.current_x = w.geometry().x();
  in.current_y = w.geometry().y();
  in.screen_width = screen.width();
  in.screen_height = screen.height();
  const WindowRect r = login_content_geometry(in);
  w.setGeometry(r.x, r.y, r.width, r.height);
}

void PageFlow::_maximize_main_window() {
  QWidget& w = *parts_.window;
  // The sign-in page's fixed width must be lifted first, or its maximum would hold the window
  // narrow.
  w.setMinimumSize(kMainMinWidth, kMainMinHeight);
  w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (w.layout() != nullptr) w.layout()->activate();
  w.setWindowState(w.windowState() | Qt::WindowMaximized);
  // If the maximised state was not taken on, the window gets an explicit rectangle instead.
  if (w.windowState() & Qt::WindowMaximized) return;
  const QSize screen = screen_size(&w);
  const WindowRect r = main_window_fallback_geometry(screen.width(), screen.height());
  w.setGeometry(r.x, r.y, r.width, r.height);
}

// ---- Main page --------------------------------------------------------------

void PageFlow::_build_main_page() {
  auto* notebook = new QTabWidget(page_host_);
  notebook->setObjectName(QStringLiteral("nb_top"));
  apply_notebook_style(notebook);
  // Hidden until the main page opens: it may be built while the sign-in
  // page is still up.
  notebook->hide();
  page_layout_->addWidget(notebook, 1);
  nb_top_ = notebook;

  auto* report = new QPushButton(QStringLiteral("Export report (PDF)\u2026"), notebook);
  report->setObjectName(QStringLiteral("btn_export_report"));
  report->setToolTip(QStringLiteral("One PDF document of every loaded view: charts and tables"));
  report->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
  QObject::connect(report, &QPushButton::clicked, parts_.window, [this] {
    if (parts_.export_report) parts_.export_report();
  });
  btn_export_report_ = report;
  auto* workbook = new QPushButton(QStringLiteral("Export report (Excel)\u2026"), notebook);
  workbook->setObjectName(QStringLiteral("btn_export_report_xlsx"));
  workbook->setToolTip(QStringLiteral("One Excel workbook of every loaded view: a sheet per view with its chart"));
  QObject::connect(workbook, &QPushButton::clicked, parts_.window, [this] {
    if (parts_.export_report_xlsx) parts_.export_report_xlsx();
  });
  btn_export_report_xlsx_ = workbook;
  // The buttons sit in the tabs' dark bar, at its right end.
  new BarEnd(notebook->tabBar(), {report, workbook});

  // Both lists get their full size before any tab is built, because build_tab checks and indexes
  // them by the tab's position.
  tab_frames_.assign(tabs().size(), nullptr);
  tab_built_.assign(tabs().size(), false);
  for (std::size_t i = 0; i < tabs().size(); ++i) {
    auto* frame = new QFrame(notebook);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook->addTab(frame, QString::fromStdString(tabs()[i]->title()));
    tab_frames_[i] = frame;
  }
  // Needs the tabs in place: the direct keys and tooltips are handed out by counting them.
  add_tab_keys(notebook);
  if (!tabs().empty()) build_tab(0);
  // Connected after the tabs are added, because adding the first one makes it current and emits
  // this signal. The index is -1 when no tab is current.
  QObject::connect(notebook, &QTabWidget::currentChanged, parts_.window, [this](int index) {
    if (index >= 0) build_tab(static_cast<std::size_t>(index));
    parts_.status->tab_shown();
  });
  // The rest follows one part per event-loop turn, so that no single turn
  // holds the interface for long.
  if (!tabs().empty()) _build_next_part_later();
}

// The top tabs from anywhere in the window, also from inside a tab's own
// sub-tabs (whose notebooks take Ctrl+Tab): Ctrl+PgUp and Ctrl+PgDn step to
// the tab before and after, Alt+1 to Alt+9 go to a tab by its place. Each
// tab's tooltip names its keys.
void PageFlow::add_tab_keys(QTabWidget* notebook) {
  auto on_key = [this, notebook](const QKeySequence& keys, std::function<void()> go) {
    auto* shortcut = new QShortcut(keys, parts_.window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, notebook, std::move(go));
    // The shortcut belongs to the window, which outlives the notebook. Left behind after a
    // sign-out, it would clash with the same keys of the next notebook, and Qt would treat the key
    // press as ambiguous.
    QObject::connect(notebook, &QObject::destroyed, shortcut, &QObject::deleteLater);
  };
  const QKeySequence before(Qt::CTRL | Qt::Key_PageUp);
  const QKeySequence after(Qt::CTRL | Qt::Key_PageDown);
  auto step = [notebook](int by) {
    const int n = notebook->count();
    // The second addition keeps the remainder from being negative. With 5 tabs, stepping back from
    // tab 0 gives (-1 % 5 + 5) % 5 = 4, and stepping on from tab 4 gives 0.
    if (n > 0) notebook->setCurrentIndex(((notebook->currentIndex() + by) % n + n) % n);
  };
  on_key(before, [step] { step(-1); });
  on_key(after, [step] { step(1); });
  const QString steps = before.toString(QKeySequence::NativeText) + QStringLiteral(" / ") +
                        after.toString(QKeySequence::NativeText) + QStringLiteral(": the tab before / after");
  for (int i = 0; i < notebook->count(); ++i) {
    if (i < 9) {
      // The digit keys have consecutive codes, so i = 0 gives Alt+1 and i = 8 gives Alt+9. A tenth
      // tab has only the step keys.
      const QKeySequence direct(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i));
      on_key(direct, [notebook, i] { notebook->setCurrentIndex(i); });
      notebook->setTabToolTip(i, direct.toString(QKeySequence::NativeText) + QStringLiteral(" \u00b7 ") + steps);
    } else {
      notebook->setTabToolTip(i, steps);
    }
  }
}

void PageFlow::_build_next_part_later() {
  // Cancelling the earlier timer keeps a single chain going however often this is called.
  JobRunner::_after_cancel(build_part_job_);
  build_part_job_ = parts_.runner->_after(tunables().tab_build_step_ms, [this, notebook = nb_top_] {
    // Cleared first, so that _tabs_pending() turns false unless this turn arms another timer.
    build_part_job_ = nullptr;
    // Does nothing if the notebook this timer was set for has been destroyed or replaced.
    if (notebook.isNull() || notebook != nb_top_) return;
    // Each turn scans from the first tab again, so a tab is completed before the next is begun. If
    // tab 0 has two parts left, two turns build them and the third builds tab 1. A tab that throws
    // leaves built false, and the scan moves on to the next one within the same turn.
    for (std::size_t i = 0; i < tabs().size(); ++i) {
      bool built = false;
      ignore_failure([&] {
        if (!tab_built_[i]) {
          build_tab(i);
          built = true;
        } else {
          built = tabs()[i]->build_next_part();
        }
      });
      if (built) {
        _build_next_part_later();
        return;
      }
    }
  });
}

void PageFlow::build_tab(std::size_t index) {
  // The range check must stay first, as the other two index the lists. Calls for a tab already
  // built are harmless, which lets the timer, a tab change and _ensure_tabs_built all come through
  // here.
  if (index >= tab_frames_.size() || tab_built_[index] || tab_frames_[index].isNull()) return;
  // Marked before building, so that a call arriving during the build does not start it a second
  // time.
  tab_built_[index] = true;
  tabs()[index]->build(tab_frames_[index]);
}

void PageFlow::_ensure_tabs_built() {
  if (!_tabs_pending() || nb_top_.isNull()) return;
  // Everything is finished below in this one turn, so the timed chain has nothing left to do.
  // Unlike there, an exception here reaches the caller.
  JobRunner::_after_cancel(build_part_job_);
  for (std::size_t i = 0; i < tabs().size(); ++i) {
    build_tab(i);
    while (tabs()[i]->build_next_part()) {
    }
  }
}

QTabWidget* PageFlow::nb_top() const { return nb_top_.data(); }

QPushButton* PageFlow::btn_export_report() const { return btn_export_report_.data(); }

QPushButton* PageFlow::btn_export_report_xlsx() const { return btn_export_report_xlsx_.data(); }

// Asks whether the notebook was hidden explicitly, not whether it can be seen: one built ahead
// counts as closed, while one in a minimised window still counts as open.
bool PageFlow::main_page_open() const { return !nb_top_.isNull() && !nb_top_->isHidden(); }

QWidget* PageFlow::tab_frame(const std::string& title) const {
  // Before the first notebook is built the frame list is empty, so the second bound makes the
  // lookup return null.
  for (std::size_t i = 0; i < tabs().size() && i < tab_frames_.size(); ++i)
    if (tabs()[i]->title() == title) return tab_frames_[i].data();
  return nullptr;
}

void PageFlow::_prepare_main_page() {
  if (nb_top_.isNull()) _build_main_page();
}

void PageFlow::_open_main_page() {
  SignInPage* login = parts_.login();
  ignore_failure([&] {
    if (QPushButton* next = login->btn_next()) next->setEnabled(true);
  });
  parts_.status->_set_status_bar_visible(true);
  _maximize_main_window();
  // Covers an opening without _prepare_main_page; a notebook built ahead is used as it is.
  if (nb_top_.isNull()) _build_main_page();
  ignore_failure([&] {
    if (QWidget* page = login->page_login()) {
      page->hide();
      page_layout_->removeWidget(page);
      // The page is hidden at once but lives until control is back in the event loop, so a handler
      // of one of its own widgets can still finish.
      page->deleteLater();
    }
  });
  page_layout_->setContentsMargins(10, 8, 10, 8);
  nb_top_->show();
  // Layout requests that showing the page leaves pending are handled now:
  // after its first paint they would lay it out and paint it all again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The page's first layout and paint come before the next part of a tab
  // still being built ahead.
  if (_tabs_pending()) _build_next_part_later();
  login->_forget_page_widgets();
  // Emptied before the automatic run is scheduled, so that it starts without data from an earlier
  // session.
  for (const auto& t : tabs()) t->reset_caches();
  ignore_failure([&] { login->_start_update_check(); });
  parts_.auto_run().schedule_auto_run();
  parts_.auto_run().schedule_daily_auto_refresh();
}

void PageFlow::_destroy_main_page() {
  // deleteLater: sign-out may run inside a handler of a widget on this page.
  if (QTabWidget* nb = nb_top_.data()) {
    nb->hide();
    page_layout_->removeWidget(nb);
    nb->deleteLater();
  }
  // The old notebook still exists until its deferred deletion, so the pointer is cleared by hand;
  // main_page_open() and _prepare_main_page() see it as gone right away.
  nb_top_ = nullptr;
  JobRunner::_after_cancel(build_part_job_);
  for (QPointer<QWidget>& frame : tab_frames_) {
    if (QWidget* w = frame.data()) w->deleteLater();
    frame = nullptr;
  }
  // The flags are cleared along with the frames, or build_tab would skip these tabs in the next
  // notebook.
  tab_built_.assign(tab_frames_.size(), false);
  page_layout_->setContentsMargins(0, 0, 0, 0);
}

// The order matters: running work is told to stop and then disowned before the page goes, so that
// its late posts are dropped instead of reaching a new session. The first three steps are guarded
// one by one, so a failure in one does not keep the others from running.
void PageFlow::sign_out(bool forget_stored) {
  ignore_failure([&] { parts_.runner->cancel_jobs(); });
  ignore_failure([&] { parts_.auto_run().cancel_all(); });
  ignore_failure([&] { parts_.queue().release_slot(); });
  parts_.runner->forget_jobs();
  // Resizes still waiting are dropped while the charts' page exists, ahead of its destruction.
  parts_.charts->forget_pending_resizes();
  _destroy_main_page();
  for (const auto& t : tabs()) t->reset_caches();
  parts_.status->_set_status_bar_visible(false);
  _set_login_window_size();
  SignInPage* login = parts_.login();
  try {
    login->prepare_for_sign_out(forget_stored);
  } catch (const std::exception& e) {
    parts_.fail_secure_storage(e.what());
    // Without a working keychain no new sign-in page is built; the failure handler takes over from
    // here.
    return;
  }
  login->build();
  parts_.status->_set_status("Signed out. Ready.");
}

void PageFlow::_handle_window_resize() {
  ++window_resize_passes_;
  ignore_failure([&] { parts_.charts->refresh_registered_canvases(); });
  // Tabs not built yet are passed over, having no widgets to fit. Each call is guarded separately,
  // so one failing tab does not keep the rest from being resized.
  for (std::size_t i = 0; i < tabs().size() && i < tab_built_.size(); ++i)
    if (tab_built_[i]) ignore_failure([&] { tabs()[i]->handle_resize(); });
}

}  // namespace corvane
