#pragma once
// What the main window needs from the sign-in page controller (LoginFeature).
// The window owns exactly one instance for its whole life; it is created first,
// through the factory given to App's constructor.
#include <optional>
#include <string>

#include "services/reports.hpp"

class QPushButton;
class QWidget;

namespace corvane {

class SignInPage {
 public:
  virtual ~SignInPage() = default;

  // Builds (or rebuilds) the sign-in page into the page host of its SignInContext. Called once
  // after construction and again after every sign-out.
  virtual void build() = 0;

  // The report credentials. Called on the worker thread at the start of every
  // report job; must be safe to call from there. Throws std::invalid_argument
  // ("Please enter Client ID, Client Secret, and Subdomain.") when one is empty.
  virtual ReportCredentials get_credentials() = 0;

  // Session facts for error reports and the backend queue. Any thread.
  virtual std::optional<std::string> get_active_subdomain() = 0;
  virtual std::optional<std::string> get_machine_id() = 0;
  virtual std::optional<std::string> get_backend_base() = 0;
  virtual std::optional<std::string> get_backend_token() = 0;

  // Re-checks the signed-in credentials in the background (Contact page).
  virtual void reconnect_session() = 0;

  // Forgets the session; deletes the keychain item when forget_stored is true,
  // then reloads what the keychain still holds. Throws std::exception when the
  // keychain cannot be used (the window then ends the application).
  virtual void prepare_for_sign_out(bool forget_stored) = 0;

  // Starts the background update check after a sign-in. Optional.
  virtual void _start_update_check() {}

  // Whether the session keeps its reports on this computer (core/kept_runs.hpp).
  // Any thread.
  virtual bool keep_reports() const { return false; }

  // The page frame and its Next button while the page is shown, else null.
  virtual QWidget* page_login() const = 0;
  virtual QPushButton* btn_next() const = 0;
  // Called by the window after it destroyed the page frame: drop both
  // references (page_login and btn_next).
  virtual void _forget_page_widgets() = 0;
};

}  // namespace corvane
