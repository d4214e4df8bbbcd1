#pragma once
// LoginFeature: the sign-in page. The session behind it (credential maps,
// keychain item, credential check) is core/session.hpp; the page fills the
// form from it, turns its outcomes into hints and boxes, and answers the
// session's credentials for the other parts.
//
// Threads. Everything runs on the interface thread except:
// - the credential check, which the session runs on a thread of its own (a
//   check that finishes after it was superseded by a sign-out, a new Next or
//   a new reconnect changes nothing);
// - get_credentials, get_active_subdomain, get_machine_id, get_backend_base,
//   get_backend_token, get_server_url, which any thread may call (the report
//   worker reads the credentials at the start of every job). The form values
//   and the credential maps are guarded by mutexes for this.
// Keychain calls are made on the interface thread; each blocks it until the
// keychain answers (see core/secure_store.hpp).
//
// The client secret is never logged, reported or shown: the secret field is
// masked, a remembered secret shows as PLACEHOLDER_SECRET, and messages carry
// only the fingerprints of core/credential_check.hpp.
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/sign_in_context.hpp"
#include "app/sign_in_page.hpp"
#include "core/credential_check.hpp"
#include "core/secure_store.hpp"
#include "core/session.hpp"
#include "core/update_check.hpp"

namespace corvane {

// A text value shared with other threads, optionally shown in an entry field.
class TextVar {
 public:
  explicit TextVar(std::string initial = {}) : value_(std::move(initial)) {}
  std::string get() const;
  // Interface thread: also updates the bound field.
  void set(const std::string& value);
  // Shows the value in `entry` and follows the user's edits.
  void bind(QLineEdit* entry);

 private:
  mutable std::mutex mutex_;
  std::string value_;
  QPointer<QLineEdit> entry_;
};

// A flag shared with other threads, optionally shown as a check box.
class BoolVar {
 public:
  bool get() const { return value_.load(); }
  void set(bool value);
  void bind(QCheckBox* box);

 private:
  std::atomic<bool> value_{false};
  QPointer<QCheckBox> box_;
};

// Hint texts under the "Remember me" check box.
namespace remember_hint {
inline constexpr const char* kDefault =
    "Saved credentials are encrypted in your system keychain. Leave 'Remember me' off on shared computers.";
inline constexpr const char* kStoredLoaded = "Saved credentials detected. Leave fields blank to use the stored values.";
inline constexpr const char* kSwitchedOn =
    "Saved credentials are encrypted in your system keychain. Turn this off on shared computers.";
inline constexpr const char* kSwitchedOffWithStored =
    "Remember me is off. Stored credentials will be removed after you sign out.";
inline constexpr const char* kSavedAfterSignIn = "Credentials saved to the system keychain for this workstation.";
inline constexpr const char* kSavedAtNext = "Credentials updated in the system keychain for this workstation.";
inline constexpr const char* kKeychainTrouble =
    "Secure credential storage is required to protect your AppFolio API keys. Unlock or install the system "
    "keychain for your operating system and restart Corvane Analytics.";
}  // namespace remember_hint

// The line the sign-in page adds under "Invalid AppFolio subdomain.": where
// the subdomain comes from ("yourcompany" of yourcompany. + the service domain).
std::string subdomain_hint();

class LoginFeature final : public SignInPage {
 public:
  // Opens the keychain item named by Tunables (keychain_service,
  // keychain_account) through the platform keychain. Throws
  // std::runtime_error with a text for the user when the keychain cannot be used.
  explicit LoginFeature(SignInContext& app);
  // The same with another keychain backend (tests).
  LoginFeature(SignInContext& app, KeychainBackendProvider provider);
  ~LoginFeature() override;
  LoginFeature(const LoginFeature&) = delete;
  LoginFeature& operator=(const LoginFeature&) = delete;

  // What the page may ask of the window.
  SignInContext& app;

  // ---- SignInPage ---------------------------------------------------------------
  void build() override;
  ReportCredentials get_credentials() override;
  std::optional<std::string> get_active_subdomain() override;
  std::optional<std::string> get_machine_id() override;
  std::optional<std::string> get_backend_base() override;
  std::optional<std::string> get_backend_token() override;
  void reconnect_session() override;
  void prepare_for_sign_out(bool forget_stored) override;
  bool keep_reports() const override { return var_keep_reports.get(); }
  QWidget* page_login() const override { return page_login_.data(); }
  QPushButton* btn_next() const override { return btn_next_.data(); }
  void _forget_page_widgets() override;
  // The update check (after sign-in and at every plan start); it asks at
  // most once per run whether to open the download page.
  void _start_update_check() override;
  void _prompt_update(const UpdateOffer& offer);
  UpdateChecker& update_checker() { return *update_checker_; }

  // The backend base URL, normalised; throws std::invalid_argument.
  std::string get_server_url();
  void copy_contact_email();
  void copy_contact_phone();

  // Fills the form as a user would and presses Next (demo mode).
  void sign_in_with(const std::string& subdomain, const std::string& client_id, const std::string& client_secret,
                    bool remember, bool keep_reports = false);

  // ---- Form and session state (interface thread writes) ---------------------------
  TextVar var_db, var_id, var_secret, var_server_url;
  BoolVar var_remember;
  // "Keep reports on this computer (encrypted)": off by default, remembered
  // with the credentials (member keep_reports).
  BoolVar var_keep_reports;

  // Widgets of the page while it is shown.
  QPointer<QLineEdit> ent_db, ent_id, ent_secret;
  QPointer<QCheckBox> chk_remember;
  QPointer<QCheckBox> chk_keep_reports;
  QPointer<QLabel> lbl_remember_hint;

  // ---- Operations named by the page flow (public for tests) --------------------------
  // `box_hint`, when given, is shown on a line of its own under the message
  // in the box only (the error report carries the message alone).
  void _notify_error(const std::string& title, const std::string& message, const std::string& component = "login",
                     const std::string& severity = "error", std::optional<nlohmann::json> details = std::nullopt,
                     bool obvious = false, bool force = false, const std::string& box_hint = {});
  void _on_next();
  std::string _credential_value(const std::string& key);
  std::string _entry_value(const std::string& key);
  std::optional<QImage> _ensure_logo_image();
  void _load_stored_credentials();
  void _prime_credentials_into_form();
  void _clear_sensitive_vars();
  void _handle_placeholder_focus(const std::string& key);
  void _set_pending_credentials(const std::string& client_id, const std::string& client_secret,
                                const std::string& subdomain, const std::optional<std::string>& server_url,
                                std::optional<bool> remember);
  void _update_stored_credentials_from_pending();
  void _persist_session_credentials();
  void _save_or_forget_credentials(const TextMap& credentials, const char* saved_hint, bool skip_unchanged);
  void _handle_secure_store_warning(const std::string& text);
  void _set_remember_hint(const std::string& text);
  void _update_remember_hint_label();
  void _on_toggle_remember();
  // Switched off: the kept reports of the subdomain in the form are deleted.
  void _on_toggle_keep_reports();
  bool _should_auto_login();
  void _schedule_auto_login();
  void _auto_login_now();
  void _cancel_auto_login_job();
  void _set_next_button_state(bool enabled);
  bool _start_credential_check(const std::string& client_id, const std::string& client_secret,
                               const std::string& subdomain, std::function<void()> on_success,
                               std::function<void(const std::string&)> on_failure);
  void _sign_in_success();
  void _sign_in_failure(const std::string& message);

  // Snapshots of the credential maps (any thread).
  std::optional<TextMap> active_credentials() const { return session_->active(); }
  std::optional<TextMap> pending_credentials() const { return session_->pending(); }
  std::optional<TextMap> stored_credentials() const { return session_->stored(); }
  const std::string& _remember_hint() const { return remember_hint_; }
  bool credential_check_running() const { return session_->check_running(); }
  // How many check outcomes arrived after they were superseded (and were ignored).
  int ignored_check_outcomes() const { return session_->ignored_check_outcomes(); }
  bool auto_login_pending() const { return !_auto_login_job.isNull(); }
  // Placeholder text recorded for a field ("client_id", "client_secret"), if any.
  std::optional<std::string> placeholder_for(const std::string& key) const;
  SecureCredentialStore& store() { return session_->store(); }
  Session& session() { return *session_; }

 private:
  void construct(KeychainBackendProvider provider);
  TextVar* var_for(const std::string& key);
  QLineEdit* entry_for(const std::string& key);
  void install_placeholder_focus(QLineEdit* entry, const std::string& key);
  // Puts the keyboard focus in the first empty field, else on Next.
  void focus_first_empty_field();
  void show_error_box(const std::string& title, const std::string& text);
  // Deletes the subdomain's kept reports and their key in the background
  // (a store that may exist: `always`, or when its file is there).
  void erase_kept_reports(const std::string& subdomain, bool always);
  void copy_to_clipboard(const std::string& text, const std::string& failure_text);

  std::unique_ptr<Session> session_;
  std::unique_ptr<UpdateChecker> update_checker_;

  // Guards the placeholder records (read by _entry_value on any thread).
  mutable std::mutex state_mutex_;
  std::map<std::string, std::string> _placeholder_values;
  std::set<QLineEdit*> _placeholder_bound_widgets;

  std::string remember_hint_;
  bool _credential_store_warning_shown = false;
  TimerJob _auto_login_job;

  std::optional<QImage> _logo_image;
  bool logo_searched_ = false;

  QPointer<QWidget> page_login_;
  QPointer<QPushButton> btn_next_;
};

}  // namespace corvane
