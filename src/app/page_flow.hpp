#pragma once
// PageFlow: the window's two pages and the way between them.
//
// * Signing in: the sign-in page (built by the page itself into page_host())
//   above the footer, the window 560 wide and at least 640 high, the status
//   label hidden.
// * Signed in (_open_main_page): the main notebook of the tabs, the window
//   maximised, the status label shown; the tabs' caches are emptied, the
//   update check starts and the automatic run is scheduled. The first tab
//   is built at once, the others one part per event-loop turn, a tab at once
//   when shown, and everything left before a stage of the run fills it.
// * sign_out: the job, the automatic run and the queue turn are let go, the
//   notebook is destroyed, the caches emptied, the credentials forgotten and
//   the sign-in page shown again.
//
// Interface thread only.
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "app/job_runner.hpp"
#include "app/tab.hpp"

class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace corvane {

class AutoRunPort;
class ChartServices;
class QueueCoordinatorPort;
class SignInPage;
class StatusLine;

// The look every notebook of the application shares ("Bubble_TNotebook").
void apply_notebook_style(QTabWidget* notebook);

class PageFlow {
 public:
  struct Parts {
    QWidget* window = nullptr;
    const TabList* tabs = nullptr;  // filled after construction, before the first sign-in
    JobRunner* runner = nullptr;
    StatusLine* status = nullptr;
    ChartServices* charts = nullptr;
    std::function<SignInPage*()> login;
    std::function<AutoRunPort&()> auto_run;
    std::function<QueueCoordinatorPort&()> queue;
    // The keychain failed at sign-out: the window ends the application.
    std::function<void(const std::string&)> fail_secure_storage;
    // "Export report (PDF)…" at the right of the notebook's tab row.
    std::function<void()> export_report;
    // "Export report (Excel)…" beside it.
    std::function<void()> export_report_xlsx;
  };

  // Creates page_host() as a child of the window.
  explicit PageFlow(Parts parts);
  PageFlow(const PageFlow&) = delete;
  PageFlow& operator=(const PageFlow&) = delete;

  QWidget* page_host() const { return page_host_; }

  // ---- Window geometry -----------------------------------------------------------
  void _set_login_window_size();
  // Grows the window so that the sign-in page's frame fits.
  void _ensure_login_content_height(QWidget* frame);
  void _maximize_main_window();

  // ---- Pages ---------------------------------------------------------------------
  // Builds the main page, hidden, ahead of a sign-in that may succeed (while
  // the credentials are checked), so that opening it only shows it.
  void _prepare_main_page();
  void _open_main_page();
  void sign_out(bool forget_stored = true);
  // Builds every tab not built yet (before the automatic run fills one).
  void _ensure_tabs_built();
  // True while tabs or parts of them are left to build: the next part is due.
  bool _tabs_pending() const { return !build_part_job_.isNull(); }
  // True from the opening of the main page until sign-out.
  bool main_page_open() const;
  // The main notebook: null while signed out, except for one built ahead of
  // a sign-in (hidden until it opens).
  QTabWidget* nb_top() const;
  // The frame of the tab with this notebook text, or null.
  QWidget* tab_frame(const std::string& title) const;
  QPushButton* btn_export_report() const;
  QPushButton* btn_export_report_xlsx() const;

  // The window's size has settled: every chart is fitted again and every
  // built tab told.
  void _handle_window_resize();
  int _window_resize_passes() const { return window_resize_passes_; }

 private:
  void _build_main_page();
  void _destroy_main_page();
  void build_tab(std::size_t index);
  // Builds one more tab, or one more part of a built tab, per event-loop
  // turn until everything is built (build_part_job_ null again).
  void _build_next_part_later();
  void add_tab_keys(QTabWidget* notebook);
  const TabList& tabs() const { return *parts_.tabs; }

  Parts parts_;
  QWidget* page_host_ = nullptr;
  QVBoxLayout* page_layout_ = nullptr;
  QPointer<QTabWidget> nb_top_;
  QPointer<QPushButton> btn_export_report_;
  QPointer<QPushButton> btn_export_report_xlsx_;
  std::vector<QPointer<QWidget>> tab_frames_;
  std::vector<bool> tab_built_;
  TimerJob build_part_job_;
  int window_resize_passes_ = 0;

  // Sign-in geometry remembered for later height adjustments.
  int _login_width = 0;
  int _login_min_height = 0;
  int _login_bottom_margin = 0;
};

}  // namespace corvane
