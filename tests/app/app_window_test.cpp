// The main window: construction, page flow, sign-out, geometry rules, the
// entry context menu and the window-resize pass.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>

#include "app/app.hpp"
#include "app/elided_label.hpp"
#include "app/status_line.hpp"
#include "app/geometry.hpp"
#include "support/app_fixture.hpp"

namespace corvane {
namespace {

using testing::AppHarness;
using testing::drain_events;
using testing::run_until;

// Labels are collected in tab order, so one comparison checks their number, order and text. The
// notebook must not be null.
std::vector<std::string> tab_texts(QTabWidget* nb) {
  std::vector<std::string> out;
  for (int i = 0; i < nb->count(); ++i) out.push_back(nb->tabText(i).toStdString());
  return out;
}

// The sign-in page is built by the constructor, before any event is processed. Width and maximum
// width are both kLoginWidth, so the window cannot be dragged wider while this page is up. The
// status text is already set although its bar is hidden.
TEST(AppWindow, StartsOnTheSignInPageWithTheStatusHidden) {
  AppHarness h;
  App& app = *h.app;
  EXPECT_EQ(app.windowTitle().toStdString(), "Corvane Analytics Business Data Visualizer 1.1.1");
  EXPECT_EQ(h.login->builds, 1);
  ASSERT_NE(h.login->page_login(), nullptr);
  EXPECT_EQ(h.login->page_login()->parentWidget(), app.pages().page_host());
  EXPECT_FALSE(app.status_line()._status_bar_visible());
  EXPECT_EQ(app.status_line().var_status(), "Ready.");
  EXPECT_TRUE(app.pages().nb_top() == nullptr);
  EXPECT_EQ(app.width(), kLoginWidth);
  EXPECT_EQ(app.maximumWidth(), kLoginWidth);
}

TEST(AppWindow, OpeningTheMainPageBuildsFiveTabsAndStartsTheRun) {
  AppHarness h;
  App& app = *h.app;
  h.login->btn_next()->setEnabled(false);
  // A QPointer turns null when its widget is destroyed, where a plain pointer would dangle. It has
  // to be taken before the page is opened, because afterwards page_login() no longer returns the
  // old frame.
  QPointer<QWidget> page = h.login->page_login();
  app.pages()._open_main_page();
  drain_events();

  ASSERT_FALSE(app.pages().nb_top() == nullptr);
  EXPECT_EQ(tab_texts(app.pages().nb_top()), (std::vector<std::string>{"Management Office", "Occupancy", "Leasing",
                                                              "Property Owner", "Contact Us"}));
  // The position in the notebook and the lookup by name must lead to the same widget, since other
  // code reaches the tabs by name.
  EXPECT_EQ(app.pages().nb_top()->widget(1), app.pages().tab_frame("Occupancy"));
  EXPECT_EQ(app.pages().nb_top()->widget(4), app.pages().tab_frame("Contact Us"));
  EXPECT_TRUE(page.isNull()) << "the sign-in page frame is destroyed";
  EXPECT_EQ(h.login->page_login(), nullptr);
  EXPECT_TRUE(app.status_line()._status_bar_visible());
  EXPECT_GE(app.minimumWidth(), kMainMinWidth);
  EXPECT_GE(app.minimumHeight(), kMainMinHeight);
  // The fakes count their calls, so these lines catch a start that happens twice as well as one
  // that is left out.
  EXPECT_EQ(h.login->update_checks, 1);
  EXPECT_EQ(h.auto_run->scheduled, 1);
  EXPECT_EQ(h.auto_run->weekly, 1);
}

// Sign-out has to destroy the first session's widgets, not hide them, so that nothing they show
// carries over to the next sign-in. The pointers are taken while the first tabs are still alive.
TEST(AppWindow, SignOutReturnsToTheSignInPageAndTheNextSignInBuildsFreshTabs) {
  AppHarness h;
  App& app = *h.app;
  app.pages()._open_main_page();
  QPointer<QTabWidget> first_nb = app.pages().nb_top();
  QPointer<QWidget> first_occ = app.pages().tab_frame("Occupancy");
  // A status left over from the session makes it visible that sign-out replaces the text.
  app.status_line()._set_status("Monthly done.");

  app.sign_out();
  drain_events();
  EXPECT_TRUE(first_nb.isNull());
  EXPECT_TRUE(first_occ.isNull());
  EXPECT_TRUE(app.pages().nb_top() == nullptr);
  EXPECT_EQ(h.login->sign_outs, 1);
  EXPECT_TRUE(h.login->last_forget_stored);
  // One build comes from the constructor and the second from sign-out.
  EXPECT_EQ(h.login->builds, 2);
  EXPECT_NE(h.login->page_login(), nullptr);
  EXPECT_EQ(h.auto_run->cancelled, 1);
  EXPECT_FALSE(app.status_line()._status_bar_visible());
  EXPECT_EQ(app.status_line().var_status(), "Signed out. Ready.");
  EXPECT_EQ(app.maximumWidth(), kLoginWidth);

  app.pages()._open_main_page();
  drain_events();
  ASSERT_FALSE(app.pages().nb_top() == nullptr);
  EXPECT_EQ(app.pages().nb_top()->count(), 5);
  // The count goes from 1 to 2, so the automatic run is scheduled once for each sign-in, after the
  // cancel in between.
  EXPECT_EQ(h.auto_run->scheduled, 2);
}

// Signing in builds the first tab's page in front; the rest follows one part
// per event-loop turn, a tab at once when the user shows it, and everything
// left at once before the automatic run fills it. Once per sign-in.
TEST(AppWindow, LaterTabsAreBuiltPartByPartWhenShownOrWhenTheRunNeedsThem) {
  AppHarness h;
  App& app = *h.app;
  // The Occupancy frame holds no notebook until it is built, so this count is 0 before, 1 after,
  // and 2 if it were built twice.
  auto occupancy_pages = [&] { return app.pages().tab_frame("Occupancy")->findChildren<QTabWidget*>().size(); };
  // A sub-tab counts as built once its page has at least one child widget. The comparison yields a
  // bool, which adds 0 or 1.
  auto built_mgmt_pages = [&] {
    int built = 0;
    for (QTabWidget* inner : app.pages().tab_frame("Management Office")->findChildren<QTabWidget*>())
      for (int i = 0; i < inner->count(); ++i) built += !inner->widget(i)->children().isEmpty();
    return built;
  };

  // Events are not drained here on purpose: a turn of the event loop would build further parts,
  // and the half-built state checked next would be gone.
  app.pages()._open_main_page();
  EXPECT_TRUE(app.pages()._tabs_pending());
  EXPECT_EQ(occupancy_pages(), 0);
  EXPECT_EQ(built_mgmt_pages(), 1);
  // Showing the tab builds it inside this call, before the event loop runs again.
  app.pages().nb_top()->setCurrentIndex(1);
  EXPECT_EQ(occupancy_pages(), 1) << "shown: built at once";
  ASSERT_TRUE(run_until([&] { return !app.pages()._tabs_pending(); }));
  EXPECT_EQ(built_mgmt_pages(), 6);
  // Leaving the tab and coming back shows it a second time, which must not add a second notebook.
  app.pages().nb_top()->setCurrentIndex(2);
  app.pages().nb_top()->setCurrentIndex(1);
  EXPECT_EQ(occupancy_pages(), 1) << "built once";

  app.sign_out();
  drain_events();
  // Signing out early must also drop the parts still waiting, or they would be built into tabs
  // that no longer exist.
  EXPECT_FALSE(app.pages()._tabs_pending());
  app.pages()._open_main_page();
  EXPECT_TRUE(app.pages()._tabs_pending());
  std::unique_ptr<AutoRunHost> host = make_app_auto_run_host(app);
  // The flag is atomic because the job may set it from another thread while the test polls it.
  std::atomic<bool> ran{false};
  host->start_auto_run_job([&ran](const CancelFlagPtr&) { ran = true; });
  // No events have run since the call, so the remaining parts were built inside start_auto_run_job
  // itself.
  EXPECT_FALSE(app.pages()._tabs_pending());
  EXPECT_EQ(occupancy_pages(), 1);
  EXPECT_EQ(built_mgmt_pages(), 6);
  // The job holds a reference to ran, so the test waits for it and for the runner to finish before
  // the flag goes out of scope.
  EXPECT_TRUE(run_until([&] { return ran.load() && !app.runner()._running(); }));
}

// The top tabs answer Ctrl+PgUp, Ctrl+PgDn and Alt+1 to Alt+5 wherever the
// focus is, also inside a tab's sub-tabs; each tab's tooltip names its keys.
TEST(AppWindow, KeysSwitchTheTopTabsFromAnywhereInTheWindow) {
  AppHarness h;
  App& app = *h.app;
  app.pages()._open_main_page();
  // Building what is left now makes sure the inner notebook exists and that no later build
  // disturbs the focus.
  app.pages()._ensure_tabs_built();
  app.showNormal();
  app.resize(1366, 768);
  app.activateWindow();
  // Qt delivers shortcuts only to the active window, so the key presses would mean nothing without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
  QTabWidget* top = app.pages().nb_top();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->count(), 5);

  // Focus inside the Management Office's own notebook of sub-tabs.
  auto* inner = top->widget(0)->findChild<QTabWidget*>();
  ASSERT_NE(inner, nullptr);
  // Starting at the second sub-tab lets a move in either direction show if the inner notebook took
  // the keys for itself.
  inner->setCurrentIndex(1);
  auto* focus = inner->currentWidget()->findChild<QWidget*>(QString(), Qt::FindChildrenRecursively);
  ASSERT_NE(focus, nullptr);
  inner->tabBar()->setFocus();
  drain_events();

  // The presses build on each other: each starts from the tab the one before left in front, so
  // their order cannot be changed without working out the expected tabs again.
  struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int tab;  // shown after the press
  };
  const Press presses[] = {
      {Qt::Key_PageDown, Qt::ControlModifier, 1}, {Qt::Key_PageDown, Qt::ControlModifier, 2},
      {Qt::Key_PageUp, Qt::ControlModifier, 1},   {Qt::Key_PageUp, Qt::ControlModifier, 0},
      {Qt::Key_PageUp, Qt::ControlModifier, 4},   // round to the last
      {Qt::Key_PageDown, Qt::ControlModifier, 0},  // and back to the first
      {Qt::Key_4, Qt::AltModifier, 3},             {Qt::Key_1, Qt::AltModifier, 0},
      {Qt::Key_5, Qt::AltModifier, 4},             {Qt::Key_2, Qt::AltModifier, 1},
      {Qt::Key_3, Qt::AltModifier, 2},
  };
  for (const Press& p : presses) {
    // Keys go to whichever widget has the focus, as from a real keyboard. Switching tabs can move
    // the focus or leave none, so it is looked up anew for each press, with the window as the
    // fallback.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &app;
    QTest::keyClick(target, p.key, p.modifiers);
    drain_events();
    EXPECT_EQ(top->currentIndex(), p.tab) << QKeySequence(p.key | p.modifiers).toString().toStdString();
  }
  EXPECT_EQ(inner->currentIndex(), 1) << "the sub-tabs stay as they were";

  for (int i = 0; i < top->count(); ++i) {
    // Tab indexes start at 0 but the keys at 1, so the tooltip of tab 0 names Alt+1.
    const std::string tip = top->tabToolTip(i).toStdString();
    EXPECT_NE(tip.find("Alt+" + std::to_string(i + 1)), std::string::npos) << tip;
    EXPECT_NE(tip.find("Ctrl+PgUp"), std::string::npos) << tip;
    EXPECT_NE(tip.find("Ctrl+PgDown"), std::string::npos) << tip;
  }
}

// The product notice is one line beside the status text at every window
// width, centred in the footer, cut with "…" when it does not fit and then
// whole in its tooltip; the status column keeps room for a loading text
// with its time left. Alone on the sign-in page it wraps to be read whole.
TEST(AppWindow, TheFooterNoticeIsOneLineAtEveryWidth) {
  AppHarness h;
  App& app = *h.app;
  // The cast is needed for shown_text() and tooltip_text(). If the label is of another type, the
  // test stops here instead of using a null pointer.
  auto* notice = dynamic_cast<ElidedLabel*>(app.status_line().lbl_footer());
  ASSERT_NE(notice, nullptr);
  const QString whole = notice->text();
  app.show();
  drain_events();
  EXPECT_TRUE(notice->wordWrap()) << "the sign-in page shows it whole";

  app.pages()._open_main_page();
  app.showNormal();
  const QFontMetrics metrics(notice->font());
  // The room needed is measured in the label's own font, so the check does not depend on the fonts
  // of the machine it runs on.
  const int status_needs = QFontMetrics(app.status_line().lbl_status()->font())
                               .horizontalAdvance(QString::fromUtf8("Loading: 49.6% \u00b7 about 9 min left"));
  for (int width : {1920, 1366, 960}) {
    SCOPED_TRACE(width);
    app.resize(width, 720);
    drain_events();
    // A window that did not take the requested size would make the checks below speak about some
    // other width.
    ASSERT_EQ(app.width(), width);
    EXPECT_FALSE(notice->wordWrap());
    // Anything lower than two line spacings can hold only one line, and this leaves room for
    // margins.
    EXPECT_LT(notice->height(), 2 * metrics.lineSpacing()) << "one line";
    EXPECT_LE(app.status_line().footer_frame()->height(), 3 * metrics.lineSpacing());
    const QString shown = notice->shown_text();
    // Whether the text fits depends on the font, so the ellipsis and the tooltip are checked only
    // when it was really cut.
    if (shown != whole) {
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      EXPECT_EQ(notice->tooltip_text(), whole);
    }
    const QWidget* content = notice->parentWidget();
    // Geometry is relative to the parent, so the middle is half the parent's width. Two pixels are
    // allowed for integer rounding.
    EXPECT_NEAR(notice->geometry().center().x(), content->width() / 2, 2) << "centred";
    EXPECT_GE(app.status_line().lbl_status()->width(), status_needs + app.status_line().bar_progress()->width());
  }
  // A wider window shows more of it.
  app.resize(960, 720);
  drain_events();
  const int narrow = static_cast<int>(notice->shown_text().size());
  app.resize(1920, 720);
  drain_events();
  // Asking for more than 40 extra characters rules out a gain of a letter or two from rounding.
  EXPECT_GT(static_cast<int>(notice->shown_text().size()), narrow + 40);
}

TEST(AppWindow, KeychainFailureAtStartShowsTheBoxAndEndsWithStatusOne) {
  // AppHarness is not used in this test, so the Qt application that widgets need is set up here.
  testing::qt_app();
  auto log = std::make_shared<testing::DialogLog>();
  std::vector<int> exits;
  // The factory for the sign-in page throws while App is being constructed. The constructor must
  // catch this, show the message and ask for exit code 1, leaving an object that can still be
  // questioned but has no sign-in page. The exit callback only records the code, so the test
  // process goes on. The dialog log is shared because the fake dialogs themselves are moved into
  // the App.
  App app([](SignInContext&) -> std::unique_ptr<SignInPage> { throw std::runtime_error("No keychain.\n\nDetails."); },
          make_tabs, std::make_unique<testing::FakeDialogs>(log), [&](int code) { exits.push_back(code); });
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_TRUE(app.startup_failed());
  EXPECT_EQ(app.exit_code(), std::optional<int>(1));
  const auto boxes = log->snapshot();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Secure Credential Storage Required");
  EXPECT_EQ(boxes[0].message, "No keychain.\n\nDetails.");
  EXPECT_EQ(app.login(), nullptr);
}

TEST(AppWindow, KeychainFailureDuringSignOutEndsLikeAtStart) {
  AppHarness h;
  App& app = *h.app;
  app.pages()._open_main_page();
  // Setting this text makes the fake page fail when it is asked to sign out.
  h.login->sign_out_error = "The keychain is locked.";
  app.sign_out();
  drain_events();
  EXPECT_EQ(app.exit_code(), std::optional<int>(1));
  EXPECT_EQ(h.exit_requests, std::vector<int>{1});
  EXPECT_EQ(h.login->builds, 1) << "no page is built after the failure";
  const auto boxes = h.dialogs->snapshot();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Secure Credential Storage Required");
  EXPECT_EQ(boxes[0].message, "The keychain is locked.");
}

// The window keeps no reconnect logic that shows here; one call has to arrive at the page exactly
// once.
TEST(AppWindow, ReconnectForwardsToTheSignInPage) {
  AppHarness h;
  h.app->reconnect_session();
  EXPECT_EQ(h.login->reconnects, 1);
}

TEST(EntryMenu, PasteGoesToTheFieldThatWasRightClicked) {
  testing::qt_app();
  QWidget window;
  new QVBoxLayout(&window);
  // One menu serves both fields, so it has to remember which of them it was opened for. It is
  // declared after the window and is therefore destroyed before it.
  EntryMenu entry_menu(&window);
  auto* first = new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  window.layout()->addWidget(first);
  window.layout()->addWidget(second);
  EXPECT_EQ(entry_menu.menu(), nullptr) << "made on first use";
  entry_menu._bind_entry_context_menu(first);
  entry_menu._bind_entry_context_menu(second);
  window.show();
  // The focus is put on the first field while the second is clicked, so pasting by focus and
  // pasting by click give different results.
  first->setFocus();
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));

  // The event is sent straight to the field, without a real mouse, so it needs both the local
  // position and the matching screen position.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), second->mapToGlobal(QPoint(3, 3)));
  QCoreApplication::sendEvent(second, &click);
  QMenu* menu = entry_menu.menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  std::vector<std::string> items;
  QAction* paste = nullptr;
  for (QAction* a : menu->actions()) {
    items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    if (a->text() == "Paste") paste = a;
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Cut", "Copy", "Paste", "-", "Select All"}));
  ASSERT_NE(paste, nullptr);
  // Triggering the action runs it as a click would, without depending on where the menu is drawn.
  paste->trigger();
  menu->hide();
  EXPECT_EQ(second->text().toStdString(), "pasted");
  EXPECT_EQ(first->text().toStdString(), "");
}

TEST(WindowResize, ASeriesOfSizeChangesGivesOnePassAndChildResizesNone) {
  Tunables t = AppHarness::fast_tunables();
  // The delay must be long enough for the five events below to arrive before it ends, or the count
  // would already have risen.
  t.window_resize_debounce_ms = 50;
  AppHarness h(t);
  App& app = *h.app;
  app.pages()._open_main_page();
  // Opening the main page can ask for a pass of its own. The starting count is taken only once
  // that has run, so it is not mistaken for one caused by the events below.
  ASSERT_TRUE(run_until([&] { return !app.runner()._debounce_pending("window_resize"); }));
  const int before = app.pages()._window_resize_passes();

  // Configure events of the window itself, as a drag produces them.
  for (int i = 0; i < 5; ++i) {
    // The events are sent without resizing the window, which gives exactly five of them, from 1000
    // by 760 up to 1040 by 800.
    QResizeEvent ev(QSize(1000 + 10 * i, 760 + 10 * i), QSize(1000, 760));
    QCoreApplication::sendEvent(&app, &ev);
  }
  EXPECT_EQ(app.pages()._window_resize_passes(), before);
  ASSERT_TRUE(run_until([&] { return app.pages()._window_resize_passes() > before; }));
  // A further turn of the event loop gives a surplus pass the chance to show before the count is
  // compared.
  drain_events();
  EXPECT_EQ(app.pages()._window_resize_passes(), before + 1);

  // A child widget's size change is not the window's.
  QResizeEvent child(QSize(300, 300), QSize(200, 200));
  QCoreApplication::sendEvent(app.pages().tab_frame("Occupancy"), &child);
  EXPECT_FALSE(app.runner()._debounce_pending("window_resize"));
}

// ---- Geometry rules -----------------------------------------------------------------

struct LoginGeometryCase {
  int screen_w, screen_h;
  std::optional<int> current_height;
  WindowRect expected;
  int bottom_margin;
};

// On 1440 by 900, x is (1440 - 560) / 2 = 440 and y is 900 - 720 - 120 = 60, which keeps the
// bottom margin free. On 1920 by 1080 the centred y of 180 is already above the limit of 1080 -
// 720 - 129 = 231, so it stands. On 1280 by 720 that limit is negative and y stops at 40. On the
// 500 wide screen x is 0 instead of -30.
TEST(Geometry, SignInWindowOnCommonScreens) {
  const LoginGeometryCase cases[] = {
      {1440, 900, std::nullopt, {560, 720, 440, 60}, 120},
      {1920, 1080, std::nullopt, {560, 720, 680, 180}, 129},
      {1280, 720, std::nullopt, {560, 640, 360, 40}, 120},
      {1920, 1080, 800, {560, 800, 680, 140}, 129},  // already taller on screen
      {500, 600, std::nullopt, {560, 640, 0, 40}, 120},  // narrower than the window
  };
  for (const auto& c : cases) {
    const LoginWindowGeometry g = login_window_geometry(c.screen_w, c.screen_h, c.current_height);
    EXPECT_EQ(g.rect, c.expected) << c.screen_w << "x" << c.screen_h;
    EXPECT_EQ(g.bottom_margin, c.bottom_margin);
  }
}

TEST(Geometry, SignInContentGrowsToFitAndStaysOnScreen) {
  LoginContentInput in;
  // Content and footer make 740, and the expected 756 adds 16 more. That exceeds the remembered
  // minimum of 640, so the content decides the height.
  in.required_height = 700;
  in.footer_height = 40;
  in.remembered_bottom_margin = 120;
  in.remembered_min_height = 640;
  in.remembered_width = 560;
  in.current_x = 440;
  in.current_y = 60;
  in.screen_width = 1440;
  in.screen_height = 900;
  // needed 756; highest y 900 - 756 - 120 = 24 -> 40.
  EXPECT_EQ(login_content_geometry(in), (WindowRect{560, 756, 440, 40}));

  in.required_height = 2000;  // capped at the screen height less 40
  EXPECT_EQ(login_content_geometry(in).height, 860);

  // With no position to keep, the window is centred: (1000 - 560) / 2 = 220 and (800 - 516) / 2 =
  // 142. The current width of 300 gives way to 560.
  LoginContentInput fresh;  // nothing remembered, position unknown
  fresh.required_height = 500;
  fresh.current_width = 300;
  fresh.screen_width = 1000;
  fresh.screen_height = 800;
  // min height 500, needed 516, width 560, x 220, y 142, bottom margin 60.
  EXPECT_EQ(login_content_geometry(fresh), (WindowRect{560, 516, 220, 142}));
}

// The window leaves 120 pixels free in each direction, so 1920 by 1080 gives 1800 by 960 at 60,
// 60. On 1024 by 768 that would be 904 by 648, so the floor of 960 by 720 applies. On 800 by 600
// the floor is larger than the screen, and the position is held at 0 so that the top left corner
// stays visible.
TEST(Geometry, MainWindowFallbackIsCentredWithAFloor) {
  EXPECT_EQ(main_window_fallback_geometry(1920, 1080), (WindowRect{1800, 960, 60, 60}));
  EXPECT_EQ(main_window_fallback_geometry(1024, 768), (WindowRect{960, 720, 32, 24}));
  EXPECT_EQ(main_window_fallback_geometry(800, 600), (WindowRect{960, 720, 0, 0}));
}

}  // namespace
}  // namespace corvane
