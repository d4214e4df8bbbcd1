// The main window: construction, footer, geometry, page flow and sign-out.
#include "app/app.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/chart/chart.hpp"
#include "app/elided_label.hpp"
#include "app/export_manager.hpp"
#include "app/geometry.hpp"
#include "app/ignore_failure.hpp"
#include "app/resources.hpp"
#include "app/runner_shared.hpp"
#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/subdomain_queue.hpp"

#ifndef CORVANE_SOURCE_DIR
#define CORVANE_SOURCE_DIR ""
#endif

namespace corvane {

namespace {

// Falls back from the widget's own screen to the primary one, then to 1280x720 when neither
// exists, so the geometry helpers always get a size. It is the full screen size, with task bars
// and docks included.
QSize screen_size(const QWidget* w) {
  const QScreen* s = w->screen();
  if (s == nullptr) s = QGuiApplication::primaryScreen();
  if (s == nullptr) return QSize(1280, 720);
  return s->geometry().size();
}

// Keeps a widget at the right end of a tab bar, centred on the tabs.
class BarEnd final : public QObject {
 public:
  // The bar becomes parent of both this helper and the widget, so Qt deletes them with the bar and
  // the caller can drop the pointer from new. The first place() may run before there are tabs;
  // later Show and Resize events correct the position.
  BarEnd(QTabBar* bar, QWidget* widget) : QObject(bar), bar_(bar), widget_(widget) {
    widget->setParent(bar);
    bar->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    // Returning false lets the bar handle the event as usual; returning true would swallow its own
    // resize and show handling.
    return false;
  }

 private:
  static constexpr int kRightMargin = 8;

  void place() {
    // The widget can be destroyed before the bar, which empties the QPointer while the filter is
    // still installed.
    if (widget_.isNull()) return;
    const QSize size = widget_->sizeHint();
    // Centres on the first tab rather than on the bar, because the style sheet gives tabs a top
    // margin. With a bar 900 wide, a 160x28 hint and a tab centre at y 22, the widget lands at x
    // 900-160-8 = 732 and y 22-14 = 8.
    const int middle = bar_->count() > 0 ? bar_->tabRect(0).center().y() : bar_->height() / 2;
    widget_->setGeometry(bar_->width() - size.width() - kRightMargin, middle - size.height() / 2, size.width(),
                         size.height());
    // Keeps the widget above its siblings in the bar, such as the scroll buttons Qt shows when
    // tabs overflow.
    widget_->raise();
  }

  QTabBar* bar_;
  QPointer<QWidget> widget_;
};

}  // namespace

// The order matters: the dialogs and footer exist before make_login runs, since a failing factory
// needs a dialog and a working one receives this window. Tabs and the automatic run follow, and
// login->build() comes once they are in place. After a failed sign-in factory the constructor
// returns early, leaving exporter null and the tab list empty.
App::App(const SignInFactory& make_login, const TabFactory& make_tabs, std::unique_ptr<Dialogs> dialogs,
         std::function<void(int)> on_exit)
    : QWidget(nullptr), on_exit_(std::move(on_exit)), runner_(std::make_shared<RunnerShared>()) {
  runner_->context = this;
  dialogs_ = dialogs ? std::move(dialogs) : make_qt_dialogs(this);
  wall_clock_ = [] { return std::chrono::system_clock::now(); };

  setWindowTitle(QString::fromUtf8("Corvane Analytics Business Data Visualizer ") +
                 QString::fromUtf8(APP_VERSION.data(), static_cast<qsizetype>(APP_VERSION.size())));
  // QApplication::setStyle takes ownership of the style, so it is deleted here only when there is
  // no application to hand it to.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
    if (qApp != nullptr) {
      QApplication::setStyle(style);
    } else {
      delete style;
    }
  }

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  page_host_ = new QWidget(this);
  page_host_->setObjectName(QStringLiteral("page_host"));
  page_layout_ = new QVBoxLayout(page_host_);
  page_layout_->setContentsMargins(0, 0, 0, 0);
  root->addWidget(page_host_, 1);

  _set_window_icon();
  _set_login_window_size();
  build_footer();
  root->addWidget(footer_frame, 0);

  // Plain ports stand in until the real controllers are made below, so neither pointer is null
  // while the sign-in factory runs or after it fails.
  queue_coordinator = std::make_unique<QueueCoordinatorPort>();
  auto_run = std::make_unique<AutoRunPort>();

  try {
    login = make_login(*this);
    // A null result is turned into an exception so that it takes the same path as a factory that
    // throws.
    if (!login) throw std::runtime_error("The sign-in page could not be created.");
  } catch (const std::exception& e) {
    _fail_secure_storage(e.what());
    startup_failed_ = true;
    return;
  }

  exporter = std::make_unique<ExportManager>(*this);
  if (make_tabs) tabs_ = make_tabs(*this);
  // Both vectors run parallel to tabs_ and are indexed by the same position; code that changes the
  // number of tabs must resize them too.
  tab_frames_.resize(tabs_.size());
  tab_built_.assign(tabs_.size(), false);
  auto_run_host = make_app_auto_run_host(*this);
  {
    auto coordinator = make_app_queue_coordinator(*this);
    // The raw pointer is taken before the move. Moving the unique_ptr does not move the object, so
    // the controller can borrow it while queue_coordinator owns it.
    AutoRunQueueTurns* turns = coordinator.get();
    queue_coordinator = std::move(coordinator);
    auto_run = std::make_unique<AutoRunController>(*auto_run_host, turns);
  }

  _set_status_bar_visible(false);
  login->build();

#ifdef Q_OS_MACOS
  // Clicking the Dock icon of the running application brings the window back.
  if (qApp != nullptr) {
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) _on_mac_reopen();
                     });
  }
#endif
}

// The shared runner state is detached before the flag is set. The worker is not joined here, so it
// may outlast the window; runner_ is a shared_ptr so that its state can do the same.
App::~App() {
  runner_->detach();
  if (cancel_event_) cancel_event_->set();
}

// Null is ignored, which keeps dialogs_ set at all times; dialogs() dereferences it without a
// check.
void App::set_dialogs(std::unique_ptr<Dialogs> dialogs) {
  if (dialogs) dialogs_ = std::move(dialogs);
}

// Null installs a plain port instead of clearing the pointer, because page opening and sign-out
// call through auto_run unconditionally.
void App::set_auto_run(std::unique_ptr<AutoRunPort> controller) {
  auto_run = controller ? std::move(controller) : std::make_unique<AutoRunPort>();
}

void App::set_queue_coordinator(std::unique_ptr<QueueCoordinatorPort> coordinator) {
  queue_coordinator =
      coordinator ? std::move(coordinator) : std::make_unique<QueueCoordinatorPort>();
}

void App::_fail_secure_storage(const std::string& text) {
  // A failure while showing the box must not prevent the exit that follows.
  ignore_failure([&] { dialogs_->error("Secure Credential Storage Required", text); });
  exit_application(1);
}

void App::exit_application(int code) {
  // Recorded before on_exit_ runs, so a callback that reads exit_code() already sees the status.
  exit_code_ = code;
  hide();
  // Ends a running event loop with the code; before the loop runs, main()
  // reads startup_failed() instead.
  if (on_exit_) {
    on_exit_(code);
  } else {
    QCoreApplication::exit(code);
  }
}

// ---- Styles, icon, footer ---------------------------------------------------

void App::_apply_notebook_style(QTabWidget* notebook) {
  if (notebook == nullptr) return;
  notebook->setObjectName(QStringLiteral("Bubble_TNotebook"));
  notebook->setDocumentMode(true);
  notebook->setStyleSheet(QStringLiteral(
      "QTabWidget::pane { background: #2b2b2b; border: 0px; }"
      "QTabWidget::tab-bar { left: 12px; }"
      "QTabBar { background: #2b2b2b; }"
      "QTabBar::tab { background: #4a4a4a; color: #f0f0f0; border: 0px;"
      "  padding: 10px 18px; margin-top: 6px; margin-right: 12px; }"
      "QTabBar::tab:selected { background: #4a70ff; color: #ffffff; }"
      "QTabBar::tab:hover:!selected { background: #5a5a5a; }"));
}

// Tries both file names in each folder in turn and stops at the first image that loads. If none
// does, the default icon stays. On macOS the body is compiled out.
void App::_set_window_icon() {
#ifndef Q_OS_MACOS
  ensure_resources();
  // The built-in images first, then an installed package's and the
  // program's own folder.
  QStringList dirs{QStringLiteral(":")};
  const QString exe_dir = QCoreApplication::instance() != nullptr
                              ? QCoreApplication::applicationDirPath()
                              : QString();
  if (!exe_dir.isEmpty()) {
    dirs << exe_dir + QStringLiteral("/../share/corvane");  // installed package
    dirs << exe_dir;
  }
  const QString source_dir = QStringLiteral(CORVANE_SOURCE_DIR);
  if (!source_dir.isEmpty()) dirs << source_dir;
  for (const QString& dir : dirs) {
    for (const char* name : {"Corvane.icns", "Corvane.ico"}) {
      const QString path = QDir(dir).filePath(QStringLiteral("assets/images/") + name);
      if (!QFileInfo::exists(path)) continue;
      QIcon icon(path);
      // An existing file may still be in a format Qt has no plugin for; such an icon has no sizes,
      // and the search goes on with the next name or folder.
      if (icon.isNull() || icon.availableSizes().isEmpty()) continue;  // rejected
      QApplication::setWindowIcon(icon);
      setWindowIcon(icon);
      return;
    }
  }
#endif
}

// Builds a grid of three columns: status text, product notice and an empty spacer. The outer two
// share the spare width equally, which keeps the notice near the middle.
void App::build_footer() {
  footer_frame = new QFrame(this);
  footer_frame->setObjectName(QStringLiteral("footer_frame"));
  auto* outer = new QVBoxLayout(footer_frame);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(4);
  auto* separator = new QFrame(footer_frame);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  outer->addWidget(separator);

  _footer_content = new QWidget(footer_frame);
  footer_grid_ = new QGridLayout(_footer_content);
  footer_grid_->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_footer_content);

  // Long texts are cut with "…" (whole in the tooltip) so they never widen the window.
  lbl_status = new ElidedLabel(QStringLiteral("Ready."), _footer_content);
  lbl_status->setObjectName(QStringLiteral("lbl_status"));
  lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  lbl_footer = new QLabel(QString::fromStdString(tunables().settings.product_notice),
                          _footer_content);
  lbl_footer->setObjectName(QStringLiteral("lbl_footer"));
  lbl_footer->setAlignment(Qt::AlignCenter);
  lbl_footer->setWordWrap(true);
  QFont font = lbl_footer->font();
  font.setPointSize(10);
  lbl_footer->setFont(font);
  // A wrapped label asks for little width; give the notice room for a line
  // or two, leaving the outer columns to the status text.
  lbl_footer->setMinimumWidth(
      std::min(QFontMetrics(font).horizontalAdvance(lbl_footer->text()) + 8, 480));
  lbl_footer->setStyleSheet(QStringLiteral("color: #1f2933; padding: 2px 0px;"));

  _footer_spacer = new QLabel(QString(), _footer_content);
  _footer_spacer->setObjectName(QStringLiteral("footer_spacer"));

  bar_progress = new QProgressBar(_footer_content);
  bar_progress->setObjectName(QStringLiteral("bar_progress"));
  bar_progress->setRange(0, 1000);
  bar_progress->setTextVisible(false);
  bar_progress->setFixedSize(120, 8);
  bar_progress->hide();

  footer_grid_->addWidget(lbl_status, 0, 0);
  // Shares the status label's cell, aligned to its right, so showing or hiding the bar does not
  // move the columns.
  footer_grid_->addWidget(bar_progress, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
  footer_grid_->addWidget(lbl_footer, 0, 1);
  footer_grid_->addWidget(_footer_spacer, 0, 2, Qt::AlignRight);
  footer_grid_->setColumnStretch(0, 1);
  footer_grid_->setColumnStretch(1, 0);
  footer_grid_->setColumnStretch(2, 1);
  // Must agree with the columns set above: _set_status_bar_visible() returns early when the
  // requested state equals this flag.
  status_bar_visible_ = true;
}

std::string App::var_status() const {
  return lbl_status != nullptr ? lbl_status->text().toStdString() : std::string();
}

void App::_set_status_bar_visible(bool visible) {
  // Repeated calls with the same value stop here, so the widgets are not added to the grid or
  // removed from it twice.
  if (visible == status_bar_visible_) return;
  status_bar_visible_ = visible;
  if (footer_grid_ == nullptr) return;
  if (visible) {
    footer_grid_->addWidget(lbl_status, 0, 0);
    footer_grid_->addWidget(_footer_spacer, 0, 2, Qt::AlignRight);
    lbl_status->show();
    _footer_spacer->show();
    footer_grid_->setColumnStretch(0, 1);
    footer_grid_->setColumnStretch(1, 0);
    footer_grid_->setColumnStretch(2, 1);
  } else {
    // removeWidget() takes a widget out of the layout but leaves it visible where it was, hence
    // the separate hide() calls. The stretch then moves to the middle column so that the notice
    // gets the whole width.
    footer_grid_->removeWidget(lbl_status);
    footer_grid_->removeWidget(_footer_spacer);
    lbl_status->hide();
    _footer_spacer->hide();
    footer_grid_->setColumnStretch(0, 0);
    footer_grid_->setColumnStretch(1, 1);
    footer_grid_->setColumnStretch(2, 0);
  }
}

// ---- Geometry ---------------------------------------------------------------

void App::_set_login_window_size() {
  const QSize screen = screen_size(this);
  // The current height is passed on only when the window is on screen; before the first show it
  // says nothing about what the user sees.
  const std::optional<int> current = isVisible() ? std::optional<int>(height()) : std::nullopt;
  const LoginWindowGeometry g = login_window_geometry(screen.width(), screen.height(), current);
  // These three values are kept for _ensure_login_content_height(), which runs later, once the
  // page's content can be measured.
  _login_width = g.width;
  _login_min_height = g.min_height;
  _login_bottom_margin = g.bottom_margin;
  // Equal minimum and maximum widths fix the width while the height stays free. The limits are set
  // before setGeometry() because Qt clamps to them, and after a sign-out the main window's larger
  // minimum would still apply.
  setMinimumSize(kLoginWidth, kLoginMinHeight);
  setMaximumSize(kLoginWidth, QWIDGETSIZE_MAX);
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
    // Clears just the maximized and full-screen bits; the geometry set next is meant for a normal
    // window.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
  }
  setGeometry(g.rect.x, g.rect.y, g.rect.width, g.rect.height);
}

void App::_ensure_login_content_height(QWidget* frame) {
  if (frame == nullptr) return;
  // Brings the layout up to date first, so that the size hint includes widgets added since the
  // last pass.
  if (frame->layout() != nullptr) frame->layout()->activate();
  const int required = frame->sizeHint().height();
  if (required <= 0) return;
  const QSize screen = screen_size(this);
  LoginContentInput in;
  in.required_height = required;
  in.footer_height = footer_frame != nullptr ? std::max(0, footer_frame->sizeHint().height()) : 0;
  // Zero means nothing has been remembered yet; the field is then left unset instead of passing 0
  // as a real measure.
  if (_login_bottom_margin > 0) in.remembered_bottom_margin = _login_bottom_margin;
  if (_login_min_height > 0) in.remembered_min_height = _login_min_height;
  if (_login_width > 0) in.remembered_width = _login_width;
  in.current_width = width();
  in.current_x = geometry().x();
  in.current_y = geometry().y();
  in.screen_width = screen.width();
  in.screen_height = screen.height();
  const WindowRect r = login_content_geometry(in);
  setGeometry(r.x, r.y, r.width, r.height);
}

void App::_maximize_main_window() {
  // Lifts the sign-in limits before maximizing, since the old maximum width would otherwise hold
  // the window narrow.
  setMinimumSize(kMainMinWidth, kMainMinHeight);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (layout() != nullptr) layout()->activate();
  setWindowState(windowState() | Qt::WindowMaximized);
  // When the maximized state was not taken on, the window gets a computed rectangle instead.
  if (windowState() & Qt::WindowMaximized) return;
  const QSize screen = screen_size(this);
  const WindowRect r = main_window_fallback_geometry(screen.width(), screen.height());
  setGeometry(r.x, r.y, r.width, r.height);
}

// ---- Entry context menu -----------------------------------------------------

void App::_init_entry_menu() {
  // One menu serves all bound fields and is created on first use; later calls return here.
  if (entry_menu_ != nullptr) return;
  entry_menu_ = new QMenu(this);
  entry_menu_->setObjectName(QStringLiteral("entry_menu"));
  auto add = [this](const char* text, std::function<void(QLineEdit*)> op) {
    QAction* action = entry_menu_->addAction(QString::fromUtf8(text));
    QObject::connect(action, &QAction::triggered, this, [this, op = std::move(op)] {
      // The target is looked up when the action fires, not when the menu is built. If the field
      // was destroyed meanwhile, the QPointer is null and nothing happens.
      if (QLineEdit* target = context_menu_target_.data()) op(target);
    });
  };
  add("Cut", [](QLineEdit* e) { e->cut(); });
  add("Copy", [](QLineEdit* e) { e->copy(); });
  add("Paste", [](QLineEdit* e) { e->paste(); });
  entry_menu_->addSeparator();
  add("Select All", [](QLineEdit* e) { e->selectAll(); });
}

void App::_bind_entry_context_menu(QLineEdit* entry) {
  if (entry == nullptr) return;
  _init_entry_menu();
  // The shared menu replaces the field's own; no other handling runs.
  entry->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(entry, &QWidget::customContextMenuRequested, this,
                   [this, target = QPointer<QLineEdit>(entry)](const QPoint& pos) {
                     // The position arrives in the field's own coordinates, while popup() expects
                     // global ones.
                     if (target) _show_entry_menu(target, target->mapToGlobal(pos));
                   });
}

void App::_show_entry_menu(QLineEdit* target, const QPoint& global_pos) {
  _init_entry_menu();
  // Set before popup(), which returns at once; the chosen action reads it later.
  context_menu_target_ = target;
  entry_menu_->popup(global_pos);
}

// ---- Page flow --------------------------------------------------------------

void App::_build_main_page() {
  // Callers check that nb_top is null first; a second call would add another notebook to the page.
  // Tabs start as empty frames, and build_tab() fills them.
  auto* notebook = new QTabWidget(page_host_);
  notebook->setObjectName(QStringLiteral("nb_top"));
  _apply_notebook_style(notebook);
  // Hidden until the main page opens: it may be built while the sign-in
  // page is still up.
  notebook->hide();
  page_layout_->addWidget(notebook, 1);
  nb_top = notebook;

  btn_export_report = new QPushButton(QStringLiteral("Export report (PDF)\u2026"), notebook);
  btn_export_report->setObjectName(QStringLiteral("btn_export_report"));
  btn_export_report->setToolTip(QStringLiteral("One PDF document of every loaded view: charts and tables"));
  btn_export_report->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
  QObject::connect(btn_export_report, &QPushButton::clicked, this, [this] { export_report_pdf(); });
  // The button sits in the tabs' dark bar, at its right end.
  new BarEnd(notebook->tabBar(), btn_export_report);

  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    auto* frame = new QFrame(notebook);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook->addTab(frame, QString::fromStdString(tabs_[i]->title()));
    tab_frames_[i] = frame;
    tab_built_[i] = false;
  }
  // The first tab is built directly, before currentChanged is connected, so the page has content
  // as soon as it opens.
  if (!tabs_.empty()) build_tab(0);
  tabs_pending_ = !tabs_.empty();
  QObject::connect(notebook, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0) build_tab(static_cast<std::size_t>(index));
  });
  // The rest follows one part per event-loop turn, so that no single turn
  // holds the interface for long.
  _build_next_part_later();
}

void App::_build_next_part_later() {
  // Dropping the earlier timer keeps a single build step pending and also restarts its delay,
  // which _open_main_page() relies on.
  _after_cancel(build_part_job_);
  build_part_job_ = _after(tunables().tab_build_step_ms, [this, notebook = QPointer<QTabWidget>(nb_top)] {
    build_part_job_ = nullptr;
    // Ends the chain when the notebook was destroyed or replaced by a sign-out, or when
    // _ensure_tabs_built() has already done the work.
    if (notebook.isNull() || notebook != nb_top || !tabs_pending_) return;
    // Each turn scans from the first tab and stops after one piece of work. If tab 0 is built and
    // has two parts left, turns one and two build those, and turn three builds tab 1. A scan that
    // finds nothing to do ends the chain.
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
      bool built = false;
      ignore_failure([&] {
        if (!tab_built_[i]) {
          build_tab(i);
          built = true;
        } else {
          built = tabs_[i]->build_next_part();
        }
      });
      if (built) {
        _build_next_part_later();
        return;
      }
    }
    tabs_pending_ = false;
  });
}

void App::build_tab(std::size_t index) {
  if (index >= tabs_.size() || tab_built_[index] || tab_frames_[index].isNull()) return;
  // Marked before build() runs, so a nested call cannot build the tab twice; a build that throws
  // is not repeated on this page either.
  tab_built_[index] = true;
  tabs_[index]->build(tab_frames_[index]);
}

void App::_ensure_tabs_built() {
  if (!tabs_pending_ || nb_top.isNull()) return;
  // Cleared first, so a nested call returns at once and a timer still waiting finds nothing to do.
  // The loop then finishes all remaining parts in this one call, blocking the interface until
  // done.
  tabs_pending_ = false;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    build_tab(i);
    while (tabs_[i]->build_next_part()) {
    }
  }
}

QWidget* App::tab_frame(std::size_t index) const {
  return index < tab_frames_.size() ? tab_frames_[index].data() : nullptr;
}

QWidget* App::tab_frame(const std::string& title) const {
  // Titles are compared exactly and the first match wins. The result is also null for a known
  // title while no page is built.
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i]->title() == title) return tab_frame(i);
  return nullptr;
}

Tab* App::tab(const std::string& title) const {
  for (const auto& t : tabs_)
    if (t->title() == title) return t.get();
  return nullptr;
}

std::vector<ViewExportTarget> App::export_targets() const {
  std::vector<ViewExportTarget> out;
  for (const auto& t : tabs_) {
    std::vector<ViewExportTarget> more = t->export_targets();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

void App::_prepare_main_page() {
  if (nb_top.isNull()) _build_main_page();
}

void App::_open_main_page() {
  // Sign-in page steps are wrapped one by one, so a failure in one of them does not keep the main
  // page from opening.
  ignore_failure([&] {
    if (QPushButton* next = login->btn_next()) next->setEnabled(true);
  });
  _set_status_bar_visible(true);
  _maximize_main_window();
  // Usually already built by _prepare_main_page() during the credential check; otherwise it is
  // built now.
  if (nb_top.isNull()) _build_main_page();
  ignore_failure([&] {
    if (QWidget* page = login->page_login()) {
      page->hide();
      page_layout_->removeWidget(page);
      // Deleted later, not at once, because this call may come from a handler of a widget on that
      // page.
      page->deleteLater();
    }
  });
  page_layout_->setContentsMargins(10, 8, 10, 8);
  nb_top->show();
  // Layout requests that showing the page leaves pending are handled now:
  // after its first paint they would lay it out and paint it all again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The page's first layout and paint come before the next part of a tab
  // still being built ahead.
  if (!build_part_job_.isNull()) _build_next_part_later();
  // The page's widgets are now due for deletion, so the controller must drop its pointers to them.
  login->_forget_page_widgets();
  // Caches are emptied before the automatic run is scheduled; afterwards this could discard what
  // the run had loaded.
  for (const auto& t : tabs_) t->reset_caches();
  ignore_failure([&] { login->_start_update_check(); });
  auto_run->schedule_auto_run();
  auto_run->schedule_daily_auto_refresh();
}

void App::_destroy_main_page() {
  // deleteLater: sign-out may run inside a handler of a widget on this page.
  if (QTabWidget* nb = nb_top.data()) {
    nb->hide();
    page_layout_->removeWidget(nb);
    nb->deleteLater();
  }
  // deleteLater() leaves the QPointer set until the event loop deletes the notebook. Clearing it
  // by hand makes the nb_top checks see a signed-out window right away.
  nb_top = nullptr;
  tabs_pending_ = false;
  for (QPointer<QWidget>& frame : tab_frames_) {
    if (QWidget* w = frame.data()) w->deleteLater();
    frame = nullptr;
  }
  // The Tab objects outlive the page; resetting their flags lets the next sign-in build them into
  // new frames.
  tab_built_.assign(tabs_.size(), false);
  page_layout_->setContentsMargins(0, 0, 0, 0);
}

void App::sign_out(bool forget_stored) {
  // Work is stopped before the page goes: running job, automatic run, queue slot, then timers and
  // waiting jobs. The first three steps are guarded separately, so one failure does not skip the
  // rest.
  ignore_failure([&] { cancel_jobs(); });
  ignore_failure([&] { auto_run->cancel_all(); });
  ignore_failure([&] { queue_coordinator->release_slot(); });
  _after_cancel(pending_run_after_);
  _after_cancel(pending_run_start_after_);
  _after_cancel(chart_resize_job_);
  pending_runs_.clear();
  pending_chart_resize_.clear();
  if (cancel_event_) cancel_event_->set();
  cancel_event_.reset();
  // The old worker is not waited for: it sees its flag and ends by itself;
  // whatever it posts from now on belongs to an old epoch and is dropped.
  runner_->current_job.store(0);
  // Work carries the epoch it was posted under. If that was 4 and this raises it to 5, a late
  // result from the old session no longer matches.
  runner_->epoch.fetch_add(1);
  _destroy_main_page();
  for (const auto& t : tabs_) t->reset_caches();
  _set_status_bar_visible(false);
  // Runs after the main page is removed, so its widgets no longer influence the smaller sign-in
  // size.
  _set_login_window_size();
  try {
    login->prepare_for_sign_out(forget_stored);
  } catch (const std::exception& e) {
    _fail_secure_storage(e.what());
    // The application is ending, so no sign-in page is built.
    return;
  }
  login->build();
  _set_status("Signed out. Ready.");
}

void App::reconnect_session() { login->reconnect_session(); }

void App::_on_mac_reopen() {
  // showNormal() is kept to the minimized case; calling it otherwise would undo a maximized
  // window.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void App::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Each resize event restarts the delay under the same key, so dragging the window edge leads to
  // one pass after it settles instead of one per event.
  _debounce("window_resize", [this] { _handle_window_resize(); },
            tunables().window_resize_debounce_ms);
}

void App::_handle_window_resize() {
  ++window_resize_passes_;
  // Charts are refreshed before the tabs react. Tabs not yet built are skipped because they have
  // no widgets, and each step is guarded so that one failing tab does not stop the others.
  ignore_failure([&] { refresh_registered_canvases(); });
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tab_built_[i]) ignore_failure([&] { tabs_[i]->handle_resize(); });
}

}  // namespace corvane
