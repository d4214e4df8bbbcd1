#pragma once
// What the sign-in page may ask of the window, and no more. The window
// implements it; the page (LoginFeature, app/sign_in_page.hpp) is made with
// it.
//
// The page builds its frame into page_host() (appended to the host's box
// layout), hides the status label, sizes the window for itself, and gives
// its entry fields the shared context menu. A check of the entered
// credentials that may succeed lets the window build the main page ahead
// (_prepare_main_page); one that did succeed opens it (_open_main_page).
#include <functional>
#include <string>

#include "app/error_options.hpp"
#include "core/timers.hpp"

class QLineEdit;
class QWidget;

namespace corvane {

class Dialogs;

class SignInContext {
 public:
  virtual ~SignInContext() = default;

  // ---- Any thread ----------------------------------------------------------------
  virtual void _ui(std::function<void()> fn) = 0;
  virtual void _set_status(const std::string& message, bool force = false) = 0;
  virtual void _error_popup(const std::string& title, const std::string& message,
                            const PopupOptions& options = {}) = 0;
  virtual void _report_error(const ReportOptions& options) = 0;

  // ---- Interface thread ----------------------------------------------------------
  virtual TimerJob _after(int ms, std::function<void()> fn) = 0;
  virtual Dialogs& dialogs() = 0;
  virtual void _bind_entry_context_menu(QLineEdit* entry) = 0;
  // Where the page goes: a widget with a vertical box layout.
  virtual QWidget* page_host() = 0;
  virtual void _set_status_bar_visible(bool visible) = 0;
  virtual void _set_login_window_size() = 0;
  virtual void _ensure_login_content_height(QWidget* frame) = 0;
  virtual void _prepare_main_page() = 0;
  virtual void _open_main_page() = 0;
};

}  // namespace corvane
