/*
 * Runs the sign-in page and what follows from it: credentials typed or remembered, the check
 * behind Next, automatic sign-in, reconnect, sign-out and the update prompt. Field text lives in
 * shared values bound to the page's widgets, while the session object holds the pending, active
 * and stored credentials. Next reads a field first and the session second, validates, makes the
 * values pending, saves or deletes the keychain entry, then starts the check, whose callbacks open
 * the main page or show an error. Secrets already known are shown as a placeholder, recorded under
 * state_mutex_, which never counts as typed input.
 */
#include "views/login/login_feature.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/clipboard.hpp"
#include "app/dialogs.hpp"
#include "core/timers.hpp"
#include "app/ignore_failure.hpp"
#include "app/resources.hpp"
#include "app/theme_colors.hpp"
#include "config/tunables.hpp"
#include "core/kept_runs.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

constexpr const char* kSignInFailedTitle = "Sign-in failed";
// _sign_in_failure searches the failure message for exactly this text to decide whether to add the
// subdomain hint, so a change of wording here must go with a change in the messages it is compared
// with.
constexpr const char* kInvalidSubdomain = "Invalid AppFolio subdomain.";
constexpr const char* kInvalidBackendTitle = "Invalid service backend address";
constexpr const char* kMissingCredentials = "Please enter Client ID, Client Secret, and Subdomain.";

// A missing map and a missing key both give an empty string, so callers treat "not stored" and
// "stored empty" alike. Where the difference matters, as for server_url in reconnect_session, the
// map is searched directly.
std::string value_of(const std::optional<TextMap>& map, const std::string& key) {
  if (!map) return {};
  auto it = map->find(key);
  return it == map->end() ? std::string() : it->second;
}

// Empties a field showing its placeholder when the field gets the focus.
class PlaceholderFocusFilter final : public QObject {
 public:
  // The parent is the watched entry itself, so the filter is destroyed together with it and needs
  // no removal.
  PlaceholderFocusFilter(QObject* parent, std::function<void()> on_focus)
      : QObject(parent), on_focus_(std::move(on_focus)) {}
  // The callback runs before the entry handles the focus event. The base class returns false, so
  // the event still reaches the entry and it takes the focus as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) on_focus_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_focus_;
};

}  // namespace

// Built on each call because the domain is a setting. With a domain of example.com the text ends
// in "yourcompany.example.com.".
std::string subdomain_hint() {
  return "Enter only the \"yourcompany\" part of yourcompany." + tunables().settings.appfolio_domain + ".";
}

// ---- Shared values ------------------------------------------------------------------

std::string TextVar::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// Stores the value first, then brings the bound entry into line. The lock is released before
// setText because that emits textChanged, whose handler from bind() takes the same mutex. Equal
// text is not set again, which leaves the user's cursor where it is. With an entry bound, call
// this on the interface thread, as Qt widgets require.
void TextVar::set(const std::string& value) {
  {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  if (QLineEdit* entry = entry_.data()) {
    const QString text = QString::fromStdString(value);
    if (entry->text() != text) entry->setText(text);
  }
}

// The entry is filled before the connection is made, so the initial text is not written back. From
// then on each edit updates the value. The handler holds a pointer to this TextVar and is
// disconnected when the entry is destroyed, so the TextVar must outlive the entry.
void TextVar::bind(QLineEdit* entry) {
  entry_ = entry;
  entry->setText(QString::fromStdString(get()));
  QObject::connect(entry, &QLineEdit::textChanged, entry, [this](const QString& text) {
    std::lock_guard lock(mutex_);
    value_ = text.toStdString();
  });
}

void BoolVar::set(bool value) {
  value_.store(value);
  if (QCheckBox* box = box_.data()) {
    // Signals are blocked because value_ already holds the new state. Handlers of toggled
    // therefore see only changes that did not come through set().
    QSignalBlocker block(box);
    box->setChecked(value);
  }
}

void BoolVar::bind(QCheckBox* box) {
  box_ = box;
  box->setChecked(value_.load());
  QObject::connect(box, &QCheckBox::toggled, box, [this](bool on) { value_.store(on); });
}

// ---- Construction -------------------------------------------------------------------

LoginFeature::LoginFeature(SignInContext& app_ref) : app(app_ref) {
  const Tunables& t = tunables();
  construct(system_keychain_provider(t.keychain_service));
}

LoginFeature::LoginFeature(SignInContext& app_ref, KeychainBackendProvider provider) : app(app_ref) {
  construct(std::move(provider));
}

// The order matters: the defaults are set first, and the session must exist before
// _load_stored_credentials asks it for the keychain entry, which may then switch "Remember me" on
// and set "Keep reports".
void LoginFeature::construct(KeychainBackendProvider provider) {
  var_server_url.set(tunables().settings.backend_base_url);
  var_remember.set(false);
  session_ = std::make_unique<Session>(std::move(provider));
  remember_hint_ = remember_hint::kDefault;
  _load_stored_credentials();

  UpdateChecker::Hooks hooks;
  hooks.backend_base = [this] { return get_backend_base(); };
  hooks.set_status = [this](const std::string& note) { app._set_status(note); };
  // The prompt is modal: it opens in a turn of its own, not inside whatever
  // else the interface thread is handling in this one (the first paint of the
  // main page, just after sign-in).
  hooks.offer = [this](const UpdateOffer& offer) {
    // The offer is copied into the callback, since the reference passed to the hook need not be
    // valid by the time the later turn runs.
    app._after(0, [this, offer] { _prompt_update(offer); });
  };
  update_checker_ = std::make_unique<UpdateChecker>(std::move(hooks));
}

// The delayed job's callback holds this object's address, so it must not fire after destruction.
LoginFeature::~LoginFeature() { _cancel_auto_login_job(); }

// ---- Values for other parts ------------------------------------------------------------

std::optional<std::string> LoginFeature::placeholder_for(const std::string& key) const {
  std::lock_guard lock(state_mutex_);
  auto it = _placeholder_values.find(key);
  if (it == _placeholder_values.end()) return std::nullopt;
  return it->second;
}

// Gives the shared value behind a credential key, or null for an unknown key. server_url has a
// value here but no field on the page, which is why entry_for returns null for it.
TextVar* LoginFeature::var_for(const std::string& key) {
  if (key == "client_id") return &var_id;
  if (key == "client_secret") return &var_secret;
  if (key == "subdomain") return &var_db;
  if (key == "server_url") return &var_server_url;
  return nullptr;
}

QLineEdit* LoginFeature::entry_for(const std::string& key) {
  if (key == "client_id") return ent_id.data();
  if (key == "client_secret") return ent_secret.data();
  if (key == "subdomain") return ent_db.data();
  return nullptr;
}

// Returns what the user really typed: the trimmed text, or nothing when the field still shows its
// recorded placeholder. An empty result tells _credential_value to look further.
std::string LoginFeature::_entry_value(const std::string& key) {
  TextVar* var = var_for(key);
  if (var == nullptr) return {};
  std::string value = trim_copy(var->get());
  if (auto placeholder = placeholder_for(key); placeholder && value == *placeholder) return {};
  return value;
}

// Looks in three places in order: the field, the session, then for server_url alone the configured
// default. For example, a secret field showing the placeholder gives an empty own value, so the
// session's secret is used, while a newly typed secret wins over the session's.
std::string LoginFeature::_credential_value(const std::string& key) {
  if (std::string own = _entry_value(key); !own.empty()) return own;
  if (std::string kept = session_->value(key); !kept.empty()) return kept;
  if (key == "server_url") return tunables().settings.backend_base_url;
  return {};
}

// Throws std::invalid_argument if one of the three values is empty. The subdomain is tested after
// normalizing, so text that normalizes to nothing counts as missing too.
ReportCredentials LoginFeature::get_credentials() {
  ReportCredentials c;
  c.client_id = _credential_value("client_id");
  c.client_secret = _credential_value("client_secret");
  c.database = _normalize_appfolio_subdomain(_credential_value("subdomain"));
  if (c.client_id.empty() || c.client_secret.empty() || c.database.empty()) {
    throw std::invalid_argument(kMissingCredentials);
  }
  return c;
}

std::optional<std::string> LoginFeature::get_active_subdomain() {
  std::string s = _normalize_appfolio_subdomain(_credential_value("subdomain"));
  if (s.empty()) return std::nullopt;
  return s;
}

std::string LoginFeature::get_server_url() { return _normalize_server_url(_credential_value("server_url")); }

// The form of get_server_url for callers that cannot handle an exception: an invalid address and
// an empty one both become nullopt. The update checker's backend_base hook relies on this.
std::optional<std::string> LoginFeature::get_backend_base() {
  try {
    std::string url = get_server_url();
    if (url.empty()) return std::nullopt;
    return url;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> LoginFeature::get_machine_id() {
  if (session_->machine_id().empty()) return std::nullopt;
  return session_->machine_id();
}

std::optional<std::string> LoginFeature::get_backend_token() { return session_->backend_token(); }

// ---- Boxes ----------------------------------------------------------------------------------

void LoginFeature::show_error_box(const std::string& title, const std::string& text) {
  app.dialogs().error(title, text);
}

// Reports the error through the application and then shows it in a box. With obvious set, only the
// box appears. A failure while reporting is swallowed so that the user still gets the box.
// box_hint is added to the box on a line of its own and does not go into the report.
void LoginFeature::_notify_error(const std::string& title, const std::string& message, const std::string& component,
                                 const std::string& severity, std::optional<nlohmann::json> details, bool obvious,
                                 bool force, const std::string& box_hint) {
  std::string text = trim_copy(message);
  // A message made only of white space is kept as it came, since trimming would leave nothing.
  if (text.empty()) text = message;
  if (!obvious) {
    ignore_failure([&] {
      ReportOptions options;
      options.title = title;
      options.message = text;
      options.component = component;
      options.severity = severity;
      options.details = std::move(details);
      options.force = force;
      app._report_error(options);
    });
  }
  show_error_box(title, box_hint.empty() ? text : text + "\n" + box_hint);
}

void LoginFeature::copy_to_clipboard(const std::string& text, const std::string& failure_text) {
  // The corvane:: prefix is needed: without it the name would find this member function, which
  // hides the free one. The failure counts as obvious, so it is shown but not reported.
  if (!corvane::copy_to_clipboard(text)) _notify_error("Clipboard unavailable", failure_text, "login", "error", std::nullopt, /*obvious=*/true);
}

void LoginFeature::copy_contact_email() {
  copy_to_clipboard(tunables().settings.support_email, "Unable to copy the email address to your clipboard.");
}

void LoginFeature::copy_contact_phone() {
  copy_to_clipboard(tunables().settings.support_phone, "Unable to copy the phone number to your clipboard.");
}

// ---- Keychain ---------------------------------------------------------------------------------

void LoginFeature::_load_stored_credentials() {
  const std::optional<TextMap> kept = session_->load_stored();
  if (!kept) {
    _set_remember_hint(remember_hint::kDefault);
    return;
  }
  // Compares without regard to case or surrounding spaces, so " TRUE " counts as on. Any other
  // text, and a missing member, counts as off.
  auto flag_on = [&](const char* member) {
    const std::string v = ascii_lower(trim_copy(value_of(kept, member)));
    return v == "1" || v == "true" || v == "yes" || v == "on";
  };
  // This can only switch "Remember me" on, whereas the next line sets "Keep reports" either way.
  if (flag_on("remember_me")) var_remember.set(true);
  var_keep_reports.set(flag_on("keep_reports"));
  _set_remember_hint(remember_hint::kStoredLoaded);
}

// The box is shown the first time only, so repeated keychain trouble does not interrupt the user
// again and again. The hint under the check box is set each time.
void LoginFeature::_handle_secure_store_warning(const std::string& text) {
  if (!_credential_store_warning_shown) {
    _credential_store_warning_shown = true;
    const std::string hint = remember_hint::kKeychainTrouble;
    show_error_box("Secure Credential Storage", text.empty() ? hint : text + "\n\n" + hint);
  }
  _set_remember_hint(remember_hint::kKeychainTrouble);
}

// Hands the session a complete new set of pending values. When server_url is nullopt the shared
// value is used, and when remember is nullopt the remember_me key is left out altogether. The
// keep_reports flag is always taken from its check box value. Throws std::invalid_argument for an
// address that cannot be normalized, which callers catch.
void LoginFeature::_set_pending_credentials(const std::string& client_id, const std::string& client_secret,
                                            const std::string& subdomain,
                                            const std::optional<std::string>& server_url,
                                            std::optional<bool> remember) {
  // Validates first: an invalid URL changes nothing.
  const std::string url = _normalize_server_url(server_url ? *server_url : var_server_url.get());
  TextMap pending;
  pending["client_id"] = trim_copy(client_id);
  pending["client_secret"] = trim_copy(client_secret);
  pending["subdomain"] = _normalize_appfolio_subdomain(subdomain);
  pending["server_url"] = url;
  if (remember) pending["remember_me"] = *remember ? "1" : "0";
  pending["keep_reports"] = var_keep_reports.get() ? "1" : "0";
  session_->set_pending(std::move(pending));
}

// Runs at Next, before the check has an answer, and passes skip_unchanged as false.
// _persist_session_credentials runs after a successful check with true, so it can skip writing a
// second time what Next has just saved.
void LoginFeature::_update_stored_credentials_from_pending() {
  if (std::optional<TextMap> pending = pending_credentials())
    _save_or_forget_credentials(*pending, remember_hint::kSavedAtNext, /*skip_unchanged=*/false);
}

void LoginFeature::_persist_session_credentials() {
  if (std::optional<TextMap> active = active_credentials())
    _save_or_forget_credentials(*active, remember_hint::kSavedAfterSignIn, /*skip_unchanged=*/true);
}

// With "Remember me" on, saves the credentials (unless the keychain already
// holds exactly these and skip_unchanged is set) and shows saved_hint;
// with it off, deletes the keychain entry. Keychain failures become the
// hint's warning.
void LoginFeature::_save_or_forget_credentials(const TextMap& credentials, const char* saved_hint,
                                               bool skip_unchanged) {
  // The session decides from the remember flag whether to save or delete. The outcome says which
  // of these was tried, and its error, when set, says that the attempt failed.
  const Session::KeychainOutcome outcome = session_->keep(credentials, var_remember.get(), skip_unchanged);
  switch (outcome.kind) {
    case Session::KeychainOutcome::Kind::Unchanged:
      return;
    case Session::KeychainOutcome::Kind::Saved:
      if (outcome.error) {
        _handle_secure_store_warning(*outcome.error);
      } else {
        _set_remember_hint(saved_hint);
      }
      return;
    case Session::KeychainOutcome::Kind::Deleted:
      if (outcome.error) _handle_secure_store_warning(*outcome.error);
      _set_remember_hint(remember_hint::kDefault);
      return;
  }
}

// ---- Page ---------------------------------------------------------------------------------

std::optional<QImage> LoginFeature::_ensure_logo_image() {
  if (_logo_image) return _logo_image;
  if (logo_searched_) return std::nullopt;
  logo_searched_ = true;
  // The built-in image, the bundle's resources (macOS), then the folders
  // above the program.
  ensure_resources();
  QStringList candidates{QStringLiteral(":/assets/images/Corvane.png")};
  const QString app_dir = QCoreApplication::applicationDirPath();
  candidates << QDir(app_dir).filePath(QStringLiteral("../Resources/assets/images/Corvane.png"));
  QDir dir(app_dir);
  // Tries the program's own folder and up to four above it, stopping early at the root, where cdUp
  // fails.
  for (int up = 0; up < 5; ++up) {
    candidates << dir.filePath(QStringLiteral("assets/images/Corvane.png"));
    if (!dir.cdUp()) break;
  }
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    QImage image(path);
    // A file that exists but cannot be decoded is passed over, and the search goes on with the
    // next candidate.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) continue;
    image = image.convertToFormat(QImage::Format_RGBA8888);
    // Fits the image into 520 by 220 keeping its proportions, and the 1.0 prevents enlarging. For
    // 1040 by 330 the factors are 0.5 and about 0.67, so 0.5 is used and the result is 520 by 165.
    const double scale = std::min({520.0 / image.width(), 220.0 / image.height(), 1.0});
    if (scale < 1.0) {
      const int w = std::max(1, static_cast<int>(image.width() * scale));
      // The lower bound matters for very flat images: 10400 by 10 gives a scale of 0.05 and a
      // height of 0.5, which the cast cuts to 0.
      const int h = std::max(1, static_cast<int>(image.height() * scale));
      image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    _logo_image = image;
    return _logo_image;
  }
  return std::nullopt;
}

// Replaces an existing page with a new one and fills it from the stored credentials. The widgets
// must be bound and page_login_ set before priming, because priming writes into the fields and may
// schedule the automatic sign-in, which needs a page.
void LoginFeature::build() {
  ignore_failure([&] { app._set_status_bar_visible(false); });
  ignore_failure([&] { app._set_login_window_size(); });
  if (QWidget* old = page_login_.data()) {
    old->hide();
    app.page_host()->layout()->removeWidget(old);
    // Deletion waits for the event loop, so a rebuild started from a signal of the old page does
    // not destroy the sender while its handler is still running.
    old->deleteLater();
  }
  page_login_ = nullptr;
  btn_next_ = nullptr;
  // This set holds addresses. A new entry could be given the address of a deleted one, and
  // install_placeholder_focus would then take it for already handled.
  _placeholder_bound_widgets.clear();

  auto* page = new QFrame(app.page_host());
  page->setObjectName(QStringLiteral("page_login"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 0);
  grid->setColumnStretch(1, 1);
  int row = 0;

  if (auto logo = _ensure_logo_image()) {
    auto* label = new QLabel(page);
    label->setObjectName(QStringLiteral("lbl_logo"));
    label->setPixmap(QPixmap::fromImage(*logo));
    label->setContentsMargins(0, 0, 0, 16);
    grid->addWidget(label, row++, 0, 1, 2, Qt::AlignHCenter);
  }

  auto* title = new QLabel(QStringLiteral("Login"), page);
  QFont title_font = title->font();
  title_font.setBold(true);
  title_font.setPointSize(14);
  title->setFont(title_font);
  title->setContentsMargins(0, 0, 0, 8);
  grid->addWidget(title, row++, 0, 1, 2, Qt::AlignLeft);

  // Adds one labelled row and binds its entry to a shared value, which also puts the current value
  // into the field. row is captured by reference, so each call moves on to the next grid row.
  auto add_field = [&](const char* label_text, const char* name, TextVar& var) {
    auto* label = new QLabel(QString::fromUtf8(label_text), page);
    label->setContentsMargins(0, 4, 8, 4);
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* entry = new QLineEdit(page);
    entry->setObjectName(QString::fromUtf8(name));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 40 + 12);
    grid->addWidget(entry, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++row;
    var.bind(entry);
    ignore_failure([&] { app._bind_entry_context_menu(entry); });
    // Enter in a field does what Next does (not while a check runs).
    QObject::connect(entry, &QLineEdit::returnPressed, page, [this] {
      if (QPushButton* next = btn_next_.data(); next != nullptr && next->isEnabled()) _on_next();
    });
    return entry;
  };
  ent_db = add_field("Subdomain:", "ent_db", var_db);
  ent_id = add_field("API Client ID:", "ent_id", var_id);
  ent_secret = add_field("API Client Secret:", "ent_secret", var_secret);
  ent_secret->setEchoMode(QLineEdit::Password);
  ent_secret->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

  auto* remember_frame = new QWidget(page);
  auto* remember_layout = new QVBoxLayout(remember_frame);
  remember_layout->setContentsMargins(0, 4, 0, 0);
  remember_layout->setSpacing(4);
  chk_remember = new QCheckBox(QStringLiteral("Remember me on this device"), remember_frame);
  chk_remember->setObjectName(QStringLiteral("chk_remember"));
  var_remember.bind(chk_remember);
  // clicked comes from the user, unlike toggled, so values set by the program do not run the
  // handler. Qt emits toggled before clicked, so the shared value is already up to date when the
  // handler reads it.
  QObject::connect(chk_remember, &QCheckBox::clicked, page, [this](bool) { _on_toggle_remember(); });
  remember_layout->addWidget(chk_remember);
  lbl_remember_hint = new QLabel(remember_frame);
  lbl_remember_hint->setObjectName(QStringLiteral("lbl_remember_hint"));
  lbl_remember_hint->setStyleSheet(QStringLiteral("color: %1;").arg(
      readable_on(QColor("#787878"), remember_frame->palette().color(QPalette::Window)).name()));
  lbl_remember_hint->setWordWrap(true);
  lbl_remember_hint->setMaximumWidth(360);
  lbl_remember_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  remember_layout->addWidget(lbl_remember_hint);
  chk_keep_reports = new QCheckBox(QStringLiteral("Keep reports on this computer (encrypted)"), remember_frame);
  chk_keep_reports->setObjectName(QStringLiteral("chk_keep_reports"));
  chk_keep_reports->setToolTip(QStringLiteral(
      "The reports of your last load are kept in your cache folder, encrypted with a key held in your system "
      "keychain, so that the next sign-in shows every view at once. Signing out deletes them."));
  var_keep_reports.bind(chk_keep_reports);
  QObject::connect(chk_keep_reports, &QCheckBox::clicked, page, [this](bool) { _on_toggle_keep_reports(); });
  remember_layout->addWidget(chk_keep_reports);
  grid->addWidget(remember_frame, row++, 0, 1, 2);

  auto* next = new QPushButton(QString::fromUtf8("Next \u25B6"), page);
  next->setObjectName(QStringLiteral("btn_next"));
  QObject::connect(next, &QPushButton::clicked, page, [this] { _on_next(); });
  auto* next_holder = new QWidget(page);
  auto* next_layout = new QVBoxLayout(next_holder);
  next_layout->setContentsMargins(0, 12, 0, 0);
  next_layout->addWidget(next, 0, Qt::AlignLeft);
  grid->addWidget(next_holder, row++, 0, 1, 2, Qt::AlignLeft);
  // row is now one past the last row used, so this empty row takes up the spare height and the
  // form stays at the top.
  grid->setRowStretch(row, 1);

  app.page_host()->layout()->addWidget(page);
  page_login_ = page;
  btn_next_ = next;
  page->show();

  _prime_credentials_into_form();
  focus_first_empty_field();
  ignore_failure([&] { app._ensure_login_content_height(page); });
}

// A field showing a placeholder is not empty and is skipped; giving it the focus would clear the
// placeholder. With all three fields filled, the focus goes to Next.
void LoginFeature::focus_first_empty_field() {
  for (QLineEdit* entry : {ent_db.data(), ent_id.data(), ent_secret.data()}) {
    if (entry != nullptr && entry->text().trimmed().isEmpty()) {
      entry->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  if (QPushButton* next = btn_next_.data()) next->setFocus(Qt::OtherFocusReason);
}

// Only drops the pointers and the delayed sign-in; it does not delete the page. With page_login_
// null, _should_auto_login returns false from here on.
void LoginFeature::_forget_page_widgets() {
  _cancel_auto_login_job();
  page_login_ = nullptr;
  btn_next_ = nullptr;
}

// Copies the stored credentials into the shared values and the session's pending set, then hides
// the secrets behind placeholders and schedules the automatic sign-in. The pending set must be
// made before _clear_sensitive_vars, which looks there first to see which secrets exist.
void LoginFeature::_prime_credentials_into_form() {
  std::optional<TextMap> stored = stored_credentials();
  if (!stored) {
    _update_remember_hint_label();
    return;
  }
  if (std::string url = value_of(stored, "server_url"); !url.empty()) var_server_url.set(url);
  for (const char* key : {"subdomain", "client_id", "client_secret"}) {
    if (std::string v = value_of(stored, key); !v.empty()) var_for(key)->set(v);
  }
  const std::string stored_url = value_of(stored, "server_url");
  try {
    _set_pending_credentials(value_of(stored, "client_id"), value_of(stored, "client_secret"),
                             value_of(stored, "subdomain"),
                             stored_url.empty() ? var_server_url.get() : stored_url, var_remember.get());
  } catch (const std::invalid_argument& e) {
    // An invalid stored address ends the automatic path: the default address is put back, the
    // session's pending and active values are dropped, and no sign-in is scheduled.
    show_error_box(kInvalidBackendTitle, e.what());
    var_server_url.set(tunables().settings.backend_base_url);
    session_->drop_pending_and_active();
    _update_remember_hint_label();
    return;
  }
  _clear_sensitive_vars();
  _update_remember_hint_label();
  _schedule_auto_login();
}

void LoginFeature::install_placeholder_focus(QLineEdit* entry, const std::string& key) {
  if (entry == nullptr || _placeholder_bound_widgets.count(entry) != 0) return;
  _placeholder_bound_widgets.insert(entry);
  entry->installEventFilter(new PlaceholderFocusFilter(entry, [this, key] { _handle_placeholder_focus(key); }));
}

// Puts the known subdomain into its field in plain text, and for the ID and the secret only a
// placeholder when a value is known. Known means in the pending set, or in the stored one if
// nothing is pending.
void LoginFeature::_clear_sensitive_vars() {
  std::optional<TextMap> source = pending_credentials();
  if (!source) source = stored_credentials();
  var_db.set(value_of(source, "subdomain"));
  for (const char* key : {"client_id", "client_secret"}) {
    TextVar* var = var_for(key);
    if (!value_of(source, key).empty()) {
      {
        std::lock_guard lock(state_mutex_);
        // The placeholder is recorded before it is put in the field, and in the other branch the
        // field is emptied before the record is erased. Either way a reader on another thread
        // never takes the placeholder for typed text.
        _placeholder_values[key] = std::string(PLACEHOLDER_SECRET);
      }
      var->set(std::string(PLACEHOLDER_SECRET));
      install_placeholder_focus(entry_for(key), key);
    } else {
      var->set("");
      std::lock_guard lock(state_mutex_);
      _placeholder_values.erase(key);
    }
  }
}

// Clears the field only while it still shows the placeholder, so typed text survives a change of
// focus. Leaving the cleared field empty loses nothing, because _credential_value then falls back
// to the session's value.
void LoginFeature::_handle_placeholder_focus(const std::string& key) {
  TextVar* var = var_for(key);
  if (var == nullptr) return;
  if (auto placeholder = placeholder_for(key); placeholder && var->get() == *placeholder) {
    {
      std::lock_guard lock(state_mutex_);
      _placeholder_values.erase(key);
    }
    var->set("");
  }
  if (QLineEdit* entry = entry_for(key)) {
    QPointer<QLineEdit> guarded(entry);
    // The selection waits for a later turn because a mouse click gives the focus first and then
    // places the cursor, which would undo a selection made now. The guard covers an entry deleted
    // in between.
    QTimer::singleShot(0, entry, [guarded] {
      if (guarded) guarded->selectAll();
    });
  }
}

void LoginFeature::_set_remember_hint(const std::string& text) {
  remember_hint_ = text;
  _update_remember_hint_label();
}

// Without a page there is no label, but remember_hint_ keeps the text, and
// _prime_credentials_into_form calls this again once a page is built.
void LoginFeature::_update_remember_hint_label() {
  QLabel* label = lbl_remember_hint.data();
  if (label == nullptr) return;
  label->setText(QString::fromStdString(remember_hint_));
  label->setVisible(!remember_hint_.empty());
}

// Changes only the hint. Switching "Remember me" off leaves the keychain entry in place until
// Next, where _save_or_forget_credentials acts on the new choice.
void LoginFeature::_on_toggle_remember() {
  if (var_remember.get()) {
    _set_remember_hint(remember_hint::kSwitchedOn);
  } else if (stored_credentials()) {
    _set_remember_hint(remember_hint::kSwitchedOffWithStored);
  } else {
    _set_remember_hint(remember_hint::kDefault);
  }
}

// Switching the box on needs no action here. Switching it off erases at once, without waiting for
// Next, provided a subdomain is known, since the kept file is found by subdomain.
void LoginFeature::_on_toggle_keep_reports() {
  if (var_keep_reports.get()) return;
  const std::string subdomain = _normalize_appfolio_subdomain(_credential_value("subdomain"));
  if (!subdomain.empty()) erase_kept_reports(subdomain, /*always=*/true);
}

// Hands the erasing over to erase_kept_reports_later. With always false, nothing is queued unless
// the file exists; with always true, it is queued without looking, which also covers a file not
// yet written.
void LoginFeature::erase_kept_reports(const std::string& subdomain, bool always) {
  std::optional<KeptReportsPlace> place = kept_reports_place();
  if (!place) return;
  if (!always) {
    const std::optional<std::filesystem::path> file = kept_reports_file(place->folder, subdomain);
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as having no file.
    if (!file || !std::filesystem::exists(*file, ec)) return;
  }
  erase_kept_reports_later(std::move(*place), subdomain);
}

// ---- Automatic sign-in ------------------------------------------------------------------------

bool LoginFeature::_should_auto_login() {
  if (!var_remember.get() || page_login_.isNull()) return false;
  std::optional<TextMap> source = pending_credentials();
  if (!source) source = stored_credentials();
  if (!source) return false;
  for (const char* key : {"client_id", "client_secret", "subdomain"}) {
    if (trim_copy(value_of(source, key)).empty()) return false;
  }
  return true;
}

void LoginFeature::_schedule_auto_login() {
  _cancel_auto_login_job();
  if (_should_auto_login()) {
    _auto_login_job = app._after(tunables().auto_login_delay_ms, [this] { _auto_login_now(); });
  }
}

void LoginFeature::_auto_login_now() {
  // The job has already fired, so it is forgotten before _on_next tries to cancel it. The
  // conditions are tested again because the user may have unticked "Remember me" during the delay.
  _auto_login_job = nullptr;
  if (_should_auto_login()) _on_next();
}

void LoginFeature::_cancel_auto_login_job() {
  if (!_auto_login_job.isNull()) cancel_single_shot(_auto_login_job);
  _auto_login_job = nullptr;
}

// ---- Next and the credential check ---------------------------------------------------------------

void LoginFeature::_set_next_button_state(bool enabled) {
  if (QPushButton* next = btn_next_.data()) next->setEnabled(enabled);
}

// Signs in with the given values as though the user had entered them and pressed Next. The
// placeholder records go first, so that no given value can be mistaken for a placeholder and
// ignored.
void LoginFeature::sign_in_with(const std::string& subdomain, const std::string& client_id,
                                const std::string& client_secret, bool remember, bool keep_reports) {
  {
    std::lock_guard lock(state_mutex_);
    _placeholder_values.clear();
  }
  var_db.set(subdomain);
  var_id.set(client_id);
  var_secret.set(client_secret);
  var_remember.set(remember);
  var_keep_reports.set(keep_reports);
  // Setting the value from the program emits no clicked signal, so the hint has to be updated by
  // hand.
  _on_toggle_remember();
  _on_next();
}

// Missing input returns before the button is disabled. After that, each way out must enable it
// again: an invalid address and a refused start do so here, and otherwise _sign_in_success or
// _sign_in_failure does.
void LoginFeature::_on_next() {
  // A press of Next makes a pending automatic sign-in pointless.
  _cancel_auto_login_job();
  std::string client_id = _credential_value("client_id");
  std::string client_secret = _credential_value("client_secret");
  std::string subdomain = _credential_value("subdomain");
  if (client_id.empty() || client_secret.empty() || subdomain.empty()) {
    app.dialogs().warning("Missing info", "Please enter Subdomain, API Client ID, and API Client Secret.");
    return;
  }
  subdomain = _normalize_appfolio_subdomain(subdomain);
  _set_next_button_state(false);
  // Reports kept by an earlier session that the user no longer wants kept.
  if (!var_keep_reports.get()) erase_kept_reports(subdomain, /*always=*/false);

  std::string server_url;
  try {
    server_url = get_server_url();
    _set_pending_credentials(client_id, client_secret, subdomain, server_url, var_remember.get());
  } catch (const std::invalid_argument& e) {
    _set_next_button_state(true);
    show_error_box(kInvalidBackendTitle, e.what());
    return;
  }
  // Comes before the check, so with "Remember me" on the credentials are saved even if the sign-in
  // then fails, and with it off the stored entry is deleted now.
  _update_stored_credentials_from_pending();

  const bool started = _start_credential_check(
      client_id, client_secret, subdomain, [this] { _sign_in_success(); },
      [this](const std::string& message) { _sign_in_failure(message); });
  if (!started) {
    _set_next_button_state(true);
    app.dialogs().info("Please wait", "Your credentials are already being checked. Please wait for that to finish.");
    return;
  }
  // While the check is out, the main page is built in a turn of its own.
  app._after(0, [this] { app._prepare_main_page(); });
}

bool LoginFeature::_start_credential_check(const std::string& client_id, const std::string& client_secret,
                                           const std::string& subdomain, std::function<void()> on_success,
                                           std::function<void(const std::string&)> on_failure) {
  // Only the failure callback has a default; an empty on_success is passed on as it is.
  if (!on_failure) on_failure = [this](const std::string& message) { _sign_in_failure(message); };
  return session_->start_check(client_id, client_secret, subdomain, std::move(on_success), std::move(on_failure));
}

void LoginFeature::_sign_in_success() {
  _set_next_button_state(true);
  // Must come before the next call, which saves the active credentials and does nothing when there
  // are none.
  session_->activate_pending();
  _persist_session_credentials();
  _clear_sensitive_vars();
  // The page opens in a turn of its own: a check that ends while the page is
  // being built ahead would otherwise open and first paint it in the same
  // turn as the building, one long stall instead of two short ones.
  app._after(0, [this] { app._open_main_page(); });
}

void LoginFeature::_sign_in_failure(const std::string& message) {
  _set_next_button_state(true);
  // For a message containing "Invalid AppFolio subdomain." the box gets a second line explaining
  // which part of the address to enter. Other messages are shown alone.
  const bool bad_subdomain = message.find(kInvalidSubdomain) != std::string::npos;
  _notify_error(kSignInFailedTitle, message, "login", "error", std::nullopt, false, false,
                bad_subdomain ? subdomain_hint() : std::string());
}

// ---- Reconnect and sign-out -----------------------------------------------------------------------

void LoginFeature::reconnect_session() {
  std::optional<TextMap> source = active_credentials();
  if (!source) source = pending_credentials();
  if (!source) source = stored_credentials();
  if (!source) {
    app.dialogs().info("Reconnect unavailable", "No credentials are loaded. Sign out and log back in.");
    return;
  }
  const std::string client_id = trim_copy(value_of(source, "client_id"));
  const std::string client_secret = trim_copy(value_of(source, "client_secret"));
  std::string subdomain = trim_copy(value_of(source, "subdomain"));
  std::string server_url = value_of(source, "server_url");
  // The default replaces only an address that is absent from the set. One stored as empty goes on
  // to the normalizing step unchanged.
  if (source->find("server_url") == source->end()) server_url = tunables().settings.backend_base_url;
  if (client_id.empty() || client_secret.empty() || subdomain.empty()) {
    app.dialogs().info("Reconnect unavailable", "Incomplete credentials. Sign out and log back in.");
    return;
  }
  subdomain = _normalize_appfolio_subdomain(subdomain);
  try {
    server_url = _normalize_server_url(server_url);
  } catch (const std::invalid_argument& e) {
    show_error_box(kInvalidBackendTitle, e.what());
    return;
  }
  // Tested before starting so that a second request gets a quiet status note, and so that
  // "Reconnecting" is not shown for a check that would be refused.
  if (credential_check_running()) {
    app._set_status("Reconnect already in progress\u2026");
    return;
  }
  app._set_status("Reconnecting\u2026");
  _start_credential_check(
      client_id, client_secret, subdomain,
      [this] {
        app._set_status("Reconnect complete.");
        _persist_session_credentials();
      },
      [this](const std::string& message) {
        app._set_status("Reconnect failed.");
        _notify_error("Reconnect failed", message.empty() ? "Unable to refresh session." : _cut_message(message, 400),
                      "login");
      });
}

// ---- Update check ------------------------------------------------------------------------------

void LoginFeature::_start_update_check() { update_checker_->start(); }

void LoginFeature::_prompt_update(const UpdateOffer& offer) {
  if (update_checker_->prompted()) return;
  // Set before the box opens: a modal box runs its own event loop, in which another offer could
  // arrive, and the test above then turns it away.
  update_checker_->set_prompted();
  const std::string message = update_prompt_message(offer);
  // An offer without a download address can only be announced, so there is no question to ask and
  // nothing to open.
  if (offer.download_url.empty()) {
    app.dialogs().info("Update available", message);
    app._set_status("Update available; download manually and restart when ready.");
    return;
  }
  if (!app.dialogs().question("Update available", message, /*default_yes=*/true)) {
    app._set_status("Update postponed. You can check again later.");
    return;
  }
  try {
    // Only a verified manifest's https link gets here (core/update_check).
    app.dialogs().open_url(offer.download_url);
    app._set_status("Opened update download page. Restart after installing the new build.");
  } catch (const std::exception& e) {
    app._error_popup("Update", std::string("Could not open browser: ") + e.what());
  }
}

// Returns the feature to its state before sign-in. With forget_stored false the keychain entry
// stays, and the last call reads it back, so the "Remember me" tick and hint return.
void LoginFeature::prepare_for_sign_out(bool forget_stored) {
  _cancel_auto_login_job();
  // A check still running finishes without touching the session.
  session_->abandon_check();
  // The session's kept reports go with it (after its last write).
  if (std::optional<std::string> subdomain = get_active_subdomain())
    erase_kept_reports(*subdomain, /*always=*/var_keep_reports.get());

  if (forget_stored) {
    if (auto error = session_->delete_stored()) _handle_secure_store_warning(*error);
  }
  session_->forget_all();
  {
    std::lock_guard lock(state_mutex_);
    _placeholder_values.clear();
  }
  var_id.set("");
  var_secret.set("");
  var_db.set("");
  var_remember.set(false);
  var_keep_reports.set(false);
  _set_remember_hint(remember_hint::kDefault);
  _load_stored_credentials();
}

}  // namespace corvane
