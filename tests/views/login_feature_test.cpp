// The sign-in page with real widgets (offscreen), the real simulator over
// HTTPS and, for the keychain effects, the real Secret Service of the test
// session. Message boxes are answered by a recording fake. The page's own
// behaviour is tested over a stand-in for the window; what a sign-in, a
// failed check or a sign-out does to the window, inside the real one.
#include "views/login/login_feature.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "config/tunables.hpp"
#include "core/kept_runs.hpp"
#include "core/log.hpp"
#include "core/secure_store.hpp"
#include "simulator.hpp"
#include "support/memory_keychain.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/fake_sign_in_context.hpp"

namespace corvane {
namespace {

// ---------------------------------------------------------------- harness

struct Box {
  // One recorded message box. The kind is "error", "warning" or "info", and errors() filters on
  // it.
  std::string kind, title, message;
};

// Answers each message box by recording it and returning at once, so no modal box stops a test.
// The list is shared with the fixture, which can still read it after the page or window has
// destroyed its dialogs.
class RecordingDialogs final : public Dialogs {
 public:
  explicit RecordingDialogs(std::shared_ptr<std::vector<Box>> boxes) : boxes_(std::move(boxes)) {}
  void error(const std::string& t, const std::string& m) override { boxes_->push_back({"error", t, m}); }
  void warning(const std::string& t, const std::string& m) override { boxes_->push_back({"warning", t, m}); }
  void info(const std::string& t, const std::string& m) override { boxes_->push_back({"info", t, m}); }
  // An empty result stands for a file dialog closed without a choice.
  std::optional<std::string> save_file(const SaveFileRequest&) override { return std::nullopt; }

 private:
  std::shared_ptr<std::vector<Box>> boxes_;
};

// Processes events until `done` holds; gives up (and fails) after a minute so
// that a broken build never hangs the suite. Not a speed assertion.
bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock and before events are processed, so one that already
  // holds returns true at once. A timeout only returns false; the caller has to assert on it.
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// processEvents() alone does not carry out deleteLater() requests made at this level, so they are
// sent explicitly. Several rounds are run because handling one event can post another.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Only the presence of the variable counts, not its value.
bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }


// The simulator accepts this pair; tests of a refused sign-in change the secret. Some expected
// keychain texts below spell the values out, so they have to change together.
const std::string kId = "sim-client-id";
const std::string kSecret = "sim-client-secret";

// The sign-in page over a stand-in for the window (open_page) or in the real
// window (open_window), with the simulator and a keychain item of its own.
class SignInPage : public ::testing::Test {
 protected:
  // The Qt application comes first, then the simulator. The settings are copied only after the
  // simulator environment exists, so the values in force at that point carry over and just three
  // are replaced.
  void SetUp() override {
    testing::qt_app();
    env_.emplace();
    sim_ = &env_->sim;
    ::unsetenv("CORVANE_BACKEND_TOKEN");
    Tunables t = tunables();
    // Keeps the wait before an automatic sign-in negligible, so tests can watch for one without a
    // long pause.
    t.auto_login_delay_ms = 1;
    // The process ID and test name keep items apart between tests and between runs at the same
    // time. For process 4711 this test service could be "Corvane Analytics Test 4711
    // MissingFieldsWarnAndSendNothing".
    t.keychain_service = "Corvane Analytics Test " + std::to_string(::getpid()) + " " +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    t.keychain_account = "APICredentials";
    tunables_.emplace(t);
  }

  // The order matters: the page or window goes first, while the simulator and settings it works
  // with still exist. The real keychain item is deleted before the settings are reset, because
  // they hold its service name.
  void TearDown() override {
    close();
    if (raw_) ignore([&] { raw_->delete_password(tunables().keychain_service, "APICredentials"); });
    tunables_.reset();
    sim_ = nullptr;
    env_.reset();
  }

  // For clean-up calls that may throw, such as deleting an item that the test has already removed.
  template <class F>
  static void ignore(F&& f) {
    try {
      f();
    } catch (...) {
    }
  }

  // The real Secret Service; skips outside the test session when absent.
  bool use_real_keychain() {
    try {
      // Setting raw_ also switches remember() and keychain_item() from the in-memory keychain to
      // the real one.
      raw_ = system_keychain_provider(tunables().keychain_service)();
      return true;
    } catch (const std::exception& e) {
      // The caller skips its test on false. Recording a failure first keeps a missing service from
      // passing as a mere skip inside the test session.
      if (in_test_session()) ADD_FAILURE() << "no Secret Service in the test session: " << e.what();
      return false;
    }
  }

  // Writes the keychain item directly, as an earlier run would have.
  void remember(const TextMap& map) {
    if (raw_) {
      raw_->set_password(tunables().keychain_service, "APICredentials", credential_json_text(map));
    } else {
      // The in-memory keychain files its items under the service and account names joined by a
      // bar.
      memory_->items[tunables().keychain_service + "|APICredentials"] = credential_json_text(map);
    }
  }
  // Reads the store itself rather than asking the page, so tests see what was really written.
  // Empty means that there is no item.
  std::optional<std::string> keychain_item() {
    if (raw_) return raw_->get_password(tunables().keychain_service, "APICredentials");
    auto it = memory_->items.find(tunables().keychain_service + "|APICredentials");
    return it == memory_->items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // The choice has to agree with raw_: after use_real_keychain() succeeds, pass true, or the page
  // and keychain_item() would look at different stores. The in-memory keychain is shared through
  // memory_, so its items are still there when a page is closed and opened again.
  KeychainBackendProvider keychain(bool real_keychain) const {
    if (real_keychain) return system_keychain_provider(tunables().keychain_service);
    return testing::memory_keychain(memory_);
  }

  // The page alone, built into a stand-in for the window.
  void open_page(bool real_keychain) {
    // An earlier page is closed before its context is replaced. The box list starts empty, and the
    // context is made before the page because the page is built on a reference to it.
    close();
    boxes_ = std::make_shared<std::vector<Box>>();
    context_ = std::make_unique<testing::FakeSignInContext>(std::make_unique<RecordingDialogs>(boxes_));
    page_ = std::make_unique<LoginFeature>(*context_, keychain(real_keychain));
    page_->build();
    context_->show();
    settle();
  }

  // The real window with the page. These tests are about signing in: no
  // automatic run loads the tabs afterwards (its status texts would hide
  // the sign-in page's).
  void open_window(bool real_keychain) {
    close();
    boxes_ = std::make_shared<std::vector<Box>>();
    // The dialogs factory captures its own shared pointer to the list, so it keeps writing to the
    // list of this window even if boxes_ is replaced later.
    window_.emplace(testing::TabWindow::Options{
        .tunables = tunables(),
        .real_sign_in_page = true,
        .keychain = keychain(real_keychain),
        .dialogs = [boxes = boxes_] { return std::make_unique<RecordingDialogs>(boxes); }});
    settle();
  }

  // The page goes before the context it refers to. The simulator, settings and keychain stay, so
  // opening again acts like a new start of the application with the same stored item.
  void close() {
    window_.reset();
    page_.reset();
    context_.reset();
  }

  // Needs a preceding open_page() or open_window(). In the window the page is looked up on each
  // call, so tests need not hold a reference across a sign-out.
  LoginFeature& login() { return page_ ? *page_ : *window_->sign_in_page<LoginFeature>(); }

  // Types into the page like a user and presses Next.
  void submit(const std::string& subdomain, const std::string& id, const std::string& secret, bool remember,
              bool keep_reports = false) {
    LoginFeature& l = login();
    l.ent_db->setText(QString::fromStdString(subdomain));
    l.ent_id->setText(QString::fromStdString(id));
    l.ent_secret->setText(QString::fromStdString(secret));
    // The boxes are clicked, not set, so that their click handlers run as for a user. A box that
    // already has the wanted state is left alone, because a click has effects of its own, such as
    // deleting kept reports.
    if (l.chk_remember->isChecked() != remember) l.chk_remember->click();
    if (l.chk_keep_reports->isChecked() != keep_reports) l.chk_keep_reports->click();
    l.btn_next()->click();
  }

  // In the window: the main page is open; over the stand-in: the page asked
  // for it.
  bool signed_in() const {
    if (window_) return window_->main_page_open();
    return context_ && context_->main_page_opened() > 0;
  }
  std::vector<Box> errors() const {
    std::vector<Box> out;
    for (const auto& b : *boxes_)
      if (b.kind == "error") out.push_back(b);
    return out;
  }
  bool wait_for_outcome() {
    // Ends at the first error box or at a sign-in; warnings do not count. Clear boxes_ before
    // trying again after a failure, or the old error ends the wait at once.
    return wait_until([&] { return signed_in() || !errors().empty(); });
  }
  // Counts the occupancy report requests that reached the simulator. The sign-in check sends one,
  // so zero shows that no check got that far.
  int occupancy_posts() const {
    int n = 0;
    for (const auto& r : sim_->requests())
      if (r.method == "POST" && r.path == "/api/v2/reports/occupancy_summary.json") ++n;
    return n;
  }

  std::optional<testing_support::SimEnv> env_;
  // Points into env_, so it is valid only from SetUp() until TearDown() resets both.
  sim::Simulator* sim_ = nullptr;
  std::optional<ScopedTunables> tunables_;
  // Lives as long as the fixture, so items and the hook set in `before` carry over from one page
  // to the next.
  std::shared_ptr<testing::MemoryKeychain> memory_ = std::make_shared<testing::MemoryKeychain>();
  // Null unless use_real_keychain() succeeded. The fixture's own access to the service, separate
  // from the one the page gets.
  std::unique_ptr<KeychainBackend> raw_;
  std::shared_ptr<std::vector<Box>> boxes_;
  std::unique_ptr<testing::FakeSignInContext> context_;
  std::unique_ptr<LoginFeature> page_;
  std::optional<testing::TabWindow> window_;
};

// An item with the ID, secret and subdomain that a sign-in needs. It has no keep_reports member,
// like an item written before that choice existed; remember_me decides whether the page signs in
// by itself.
TextMap complete_entry(const std::string& remember_me, const std::string& secret = kSecret) {
  return TextMap{{"client_id", kId},       {"client_secret", secret},   {"subdomain", "acme"},
                 {"server_url", ""},        {"remember_me", remember_me}};
}

// ---------------------------------------------------------------- sign-in

TEST_F(SignInPage, NextSignsInAndOpensTheFiveTabs) {
  open_window(false);
  EXPECT_FALSE(window_->status_bar_visible());
  EXPECT_EQ(login()._remember_hint(), remember_hint::kDefault);
  // Spaces, scheme, capitals, the service domain and the trailing slash all have to be stripped:
  // the credentials checked below hold just "acme".
  submit("  HTTPS://ACME." + sim_->service_domain() + "/ ", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in()) << (errors().empty() ? "" : errors()[0].message);
  EXPECT_TRUE(boxes_->empty());
  const std::vector<std::string> tabs = window_->tab_titles();
  ASSERT_EQ(tabs.size(), 5u);
  const char* titles[] = {"Management Office", "Occupancy", "Leasing", "Property Owner", "Contact Us"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs[i], titles[i]);
  EXPECT_EQ(login().page_login(), nullptr);

  // The session's credentials, for every report job.
  ReportCredentials c = login().get_credentials();
  EXPECT_EQ(c.client_id, kId);
  EXPECT_EQ(c.client_secret, kSecret);
  EXPECT_EQ(c.database, "acme");
  EXPECT_EQ(login().get_active_subdomain(), "acme");
  EXPECT_EQ(login().get_backend_base(), sim_->backend_url());
  EXPECT_EQ(login().get_backend_token(), std::nullopt);
  // The fields now hold placeholders, never the secret.
  EXPECT_EQ(login().var_secret.get(), std::string(PLACEHOLDER_SECRET));
  EXPECT_EQ(login().var_id.get(), std::string(PLACEHOLDER_SECRET));
  // Remember off: nothing in the keychain.
  EXPECT_EQ(keychain_item(), std::nullopt);
}

TEST_F(SignInPage, FailedChecksShowTheMessageAndKeepThePage) {
  struct Case {
    const char* name;
    std::string endpoint;
    sim::Fault fault;
    std::string subdomain;
    std::string expected_start;
  };
  sim::Fault head;
  head.status = 503;
  // Each fault applies to one request only, so it is used up by its own case and does not leak
  // into the next.
  head.times = 1;
  sim::Fault unauthorized;
  unauthorized.status = 401;
  unauthorized.body = R"({"message": "Invalid client"})";
  unauthorized.times = 1;
  sim::Fault half;
  half.status = 200;
  // Half a unit does not make a door, so this readable reply must be refused like a count of zero.
  half.body = R"({"results": [{"number_of_units": 0.5}]})";
  half.times = 1;
  sim::Fault nested;
  // Far beyond the limit of 512 levels, so the reply must be turned down with a message and not
  // exhaust the stack.
  nested.nest_depth = 200000;
  nested.times = 1;
  const Case cases[] = {
      {"head", "HEAD /", head, "acme", "Subdomain returned HTTPS 503."},
      {"label", "", {}, "acme.other", "Invalid AppFolio subdomain.\n" + subdomain_hint()},
      {"401", "occupancy_summary.json", unauthorized, "acme",
       "Occupancy request failed: Invalid client Check if the API Client ID and Secret have been rotated. (Client "
       "ID " + _credential_fingerprint(kId) + ", Secret " + _credential_fingerprint(kSecret) + ")"},
      {"half", "occupancy_summary.json", half, "acme", "Door count from occupancy data is zero."},
      {"nested 200000 deep", "occupancy_summary.json", nested, "acme",
       "Unable to retrieve login data. The occupancy summary reply is not readable: its values are nested more "
       "than 512 levels deep."},
  };
  // All cases share one window, so each also shows that the page recovered from the failure before
  // it.
  open_window(false);
  for (const auto& c : cases) {
    boxes_->clear();
    // The case without an endpoint needs no fault, since the subdomain text itself is refused.
    if (!c.endpoint.empty()) sim_->set_fault(c.endpoint, c.fault);
    submit(c.subdomain, kId, kSecret, false);
    // Checked before events are processed again, so the outcome cannot have re-enabled the button
    // yet.
    EXPECT_FALSE(login().btn_next()->isEnabled()) << c.name;
    ASSERT_TRUE(wait_for_outcome()) << c.name;
    EXPECT_FALSE(signed_in()) << c.name;
    ASSERT_EQ(errors().size(), 1u) << c.name;
    EXPECT_EQ(errors()[0].title, "Sign-in failed");
    // The whole message has to match, not just its beginning.
    EXPECT_EQ(errors()[0].message, c.expected_start) << c.name;
    EXPECT_TRUE(login().btn_next()->isEnabled()) << c.name;
    EXPECT_EQ(login().ent_secret->text().toStdString(), kSecret) << c.name;  // the page keeps the values
    // A main page built while the check was out stays hidden behind the
    // sign-in page.
    EXPECT_TRUE(login().page_login()->isVisible()) << c.name;
    EXPECT_FALSE(window_->notebook_visible()) << c.name;
  }
  // The next sign-in that succeeds opens it.
  sim_->clear_faults();
  boxes_->clear();
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in()) << (errors().empty() ? "" : errors()[0].message);
  EXPECT_TRUE(window_->notebook_visible());
  EXPECT_EQ(window_->tab_titles().size(), 5u);
}

// The page works from the keyboard: the focus starts in the first empty
// field (on Next when none is), and Enter in a field does what Next does.
TEST_F(SignInPage, KeyboardFocusStartsInTheFirstEmptyFieldAndEnterActsAsNext) {
  open_page(false);
  EXPECT_EQ(context_->host().focusWidget(), login().ent_db.data());
  EXPECT_NE(login().page_login()->findChild<QLabel*>(QStringLiteral("lbl_logo")), nullptr);
  EXPECT_EQ(subdomain_hint(), "Enter only the \"yourcompany\" part of yourcompany." + sim_->service_domain() + ".");

  login().ent_db->setText("acme");
  // Only the subdomain is filled in, so the warning about missing values proves that the key press
  // did what Next does. Return is the main key and Enter, used further down, the one on the
  // keypad; both must work.
  QTest::keyClick(login().ent_db, Qt::Key_Return);
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ((*boxes_)[0].title, "Missing info");
  login().ent_id->setText(QString::fromStdString(kId));
  login().ent_secret->setText(QString::fromStdString(kSecret));
  QTest::keyClick(login().ent_secret, Qt::Key_Enter);
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_TRUE(signed_in()) << (errors().empty() ? "" : errors()[0].message);

  // With everything remembered, the focus waits on Next (and a focused
  // placeholder field would empty itself).
  close();
  // With remember_me at "0" the fields are filled but no automatic sign-in starts, which would
  // interfere with the focus check.
  remember(complete_entry("0"));
  open_page(false);
  EXPECT_EQ(context_->host().focusWidget(), login().btn_next());
  EXPECT_EQ(login().ent_secret->text().toStdString(), std::string(PLACEHOLDER_SECRET));
}

TEST_F(SignInPage, MissingFieldsWarnAndSendNothing) {
  open_page(false);
  submit("acme", "", kSecret, false);
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ((*boxes_)[0].kind, "warning");
  EXPECT_EQ((*boxes_)[0].title, "Missing info");
  EXPECT_EQ((*boxes_)[0].message, "Please enter Subdomain, API Client ID, and API Client Secret.");
  EXPECT_FALSE(login().credential_check_running());
  // The list has been empty since SetUp(), so not even the first request of a check was sent.
  EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(SignInPage, TheSecretNeverReachesLogsBoxesOrErrorReports) {
  // A distinctive text that the simulator refuses. The failure makes the page show a box and send
  // an error report, which are the places searched below.
  const std::string secret = "Very-Secret-Value-9f8e7d";
  std::vector<std::string> lines;
  // Installed before the window is opened, so that lines logged during the start are caught too.
  ScopedLogSink sink([&](LogLevel, const std::string&, const std::string& message) { lines.push_back(message); });
  open_window(false);
  // Remember is on, so the path that saves the secret is covered by the log check as well.
  submit("acme", kId, secret, true);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_EQ(errors().size(), 1u);
  // The box identifies the secret by its fingerprint instead of its text.
  EXPECT_NE(errors()[0].message.find(_credential_fingerprint(secret)), std::string::npos);
  // The report travels separately from the box and may arrive after it, so it needs a wait of its
  // own.
  ASSERT_TRUE(wait_until([&] { return !sim_->error_reports().empty(); }));
  for (const auto& report : sim_->error_reports()) EXPECT_EQ(report.find(secret), std::string::npos) << report;
  for (const auto& box : *boxes_) EXPECT_EQ(box.message.find(secret), std::string::npos) << box.message;
  for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  for (const auto& r : sim_->requests()) EXPECT_EQ(r.body.find(secret), std::string::npos) << r.path;
}

// ---------------------------------------------------------------- keychain effects (real Secret Service)

TEST_F(SignInPage, RememberOnSavesTheEnteredValuesBeforeTheCheck) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  open_page(true);
  submit("acme", kId, "wrong-secret", true);
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_FALSE(signed_in());
  // Saved at Next although the check then failed.
  EXPECT_EQ(keychain_item(), R"({"client_id": "sim-client-id", "client_secret": "wrong-secret", )"
                             R"("subdomain": "acme", "server_url": ")" +
                                 sim_->backend_url() + R"(", "remember_me": "1", "keep_reports": "0"})");
  EXPECT_EQ(login()._remember_hint(), remember_hint::kSavedAtNext);

  // A correct secret signs in and replaces the item.
  boxes_->clear();
  submit("acme", kId, kSecret, true);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  // The item still held "wrong-secret" from the first attempt, so finding the correct one shows
  // that it was overwritten.
  EXPECT_NE(keychain_item()->find(R"("client_secret": "sim-client-secret")"), std::string::npos);
}

TEST_F(SignInPage, RememberOffDeletesTheEntryBeforeTheCheck) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  remember(complete_entry("0"));
  open_page(true);
  EXPECT_EQ(login()._remember_hint(), remember_hint::kStoredLoaded);
  submit("acme", kId, "wrong-secret", false);
  // Read straight after the click, with no events processed in between.
  EXPECT_EQ(keychain_item(), std::nullopt);  // gone before the check ran
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(login()._remember_hint(), remember_hint::kDefault);
}

TEST_F(SignInPage, AutomaticSignInOnlyForACompleteRememberedEntry) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  struct Case {
    const char* name;
    TextMap entry;
    bool automatic;
  };
  TextMap no_secret = complete_entry("1");
  no_secret.erase("client_secret");
  // Two spellings of remember_me count as on, "1" and "TRUE". The last case has it on but lacks
  // the secret, so the entry is not complete and must not sign in.
  const Case cases[] = {
      {"complete, remembered", complete_entry("1"), true},
      {"complete, remember_me true", complete_entry("TRUE"), true},
      {"remember_me 0", complete_entry("0"), false},
      {"secret missing", no_secret, false},
  };
  for (const auto& c : cases) {
    remember(c.entry);
    open_page(true);
    // The fields are filled either way; a remembered ID shows its placeholder.
    EXPECT_EQ(login().var_db.get(), "acme") << c.name;
    EXPECT_EQ(login().var_id.get(), std::string(PLACEHOLDER_SECRET)) << c.name;
    if (c.automatic) {
      // Nobody presses Next: the page signs in by itself.
      ASSERT_TRUE(wait_for_outcome()) << c.name;
      EXPECT_TRUE(signed_in()) << c.name;
    } else {
      // Gives a timer of 1 ms the chance to fire, so a sign-in started by mistake would show up in
      // one of the next three checks.
      settle();
      EXPECT_FALSE(login().auto_login_pending()) << c.name;
      EXPECT_FALSE(login().credential_check_running()) << c.name;
      EXPECT_EQ(occupancy_posts(), 0) << c.name;
    }
    close();
    // occupancy_posts() counts all recorded requests, so those of this case are dropped before the
    // next one begins.
    sim_->clear_requests();
  }
}

TEST_F(SignInPage, PlaceholdersStandForTheRememberedValues) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  remember(complete_entry("0"));
  open_page(true);
  LoginFeature& l = login();
  EXPECT_EQ(l.ent_secret->text().toStdString(), std::string(PLACEHOLDER_SECRET));
  EXPECT_EQ(l.ent_secret->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(l.chk_remember->isChecked());

  // Focusing the secret field empties it; a newly typed secret is the one used.
  l.ent_secret->setFocus();
  // The event is sent by hand so that the field's handler runs even if setFocus() does not deliver
  // one on the offscreen platform.
  QFocusEvent focus(QEvent::FocusIn);
  QCoreApplication::sendEvent(l.ent_secret, &focus);
  EXPECT_EQ(l.ent_secret->text().toStdString(), "");
  l.ent_secret->setText("typed-secret");
  l.btn_next()->click();
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_EQ(errors().size(), 1u);
  // The fingerprint in the message tells which secret was sent: the typed one, not the stored one.
  EXPECT_NE(errors()[0].message.find(_credential_fingerprint("typed-secret")), std::string::npos);

  // The client ID placeholder still stands for the stored ID; Next without
  // touching the secret again uses what the field holds now.
  EXPECT_EQ(l._credential_value("client_id"), kId);
}

TEST_F(SignInPage, NextWithUntouchedPlaceholdersUsesTheStoredValues) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  remember(complete_entry("0"));
  open_page(true);
  // The fields hold only placeholder text here, so the sign-in can succeed only if the stored
  // values are sent in its place.
  login().btn_next()->click();
  ASSERT_TRUE(wait_for_outcome());
  EXPECT_TRUE(signed_in());
}

TEST_F(SignInPage, StoredPlainHttpBackendIsRefusedWithoutAutomaticSignIn) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  TextMap entry = complete_entry("1");
  // The entry is otherwise complete and remembered, which would start an automatic sign-in; only
  // the address stands in the way.
  entry["server_url"] = "http://backend.example.com";
  remember(entry);
  open_page(true);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].message.find("HTTPS"), std::string::npos);
  // The refused address is not kept: the page goes back to the simulator's backend.
  EXPECT_EQ(login().var_server_url.get(), sim_->backend_url());
  EXPECT_FALSE(login().auto_login_pending());
  EXPECT_EQ(login().pending_credentials(), std::nullopt);
}

TEST_F(SignInPage, SignOutRemovesTheItemAndRebuildsFreshTabs) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  open_window(true);
  submit("acme", kId, kSecret, true);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  EXPECT_TRUE(keychain_item().has_value());
  EXPECT_EQ(login()._remember_hint(), remember_hint::kSavedAtNext);  // unchanged map: nothing rewritten
  // A QPointer turns null when its widget is destroyed, so the later check shows that the old tab
  // is really gone and not just hidden.
  QPointer<QWidget> old_tab = window_->tab_page("Occupancy");

  window_->sign_out();
  // Needed before the checks, as it also carries out pending widget deletions.
  settle();
  EXPECT_EQ(keychain_item(), std::nullopt);
  EXPECT_FALSE(signed_in());
  ASSERT_NE(login().page_login(), nullptr);
  EXPECT_EQ(login().ent_db->text().toStdString(), "");
  EXPECT_EQ(login().ent_id->text().toStdString(), "");
  EXPECT_FALSE(login().chk_remember->isChecked());
  EXPECT_EQ(login()._remember_hint(), remember_hint::kDefault);
  EXPECT_EQ(login().active_credentials(), std::nullopt);
  // Without a session the call throws; it does not hand out empty credentials.
  EXPECT_THROW(login().get_credentials(), std::invalid_argument);
  EXPECT_TRUE(old_tab.isNull());

  // The same window must be able to sign in again and build its tabs anew.
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  EXPECT_EQ(window_->tab_titles().size(), 5u);
  EXPECT_NE(window_->tab_page("Occupancy"), nullptr);
}

// ---------------------------------------------------------------- keychain trouble (fake keychain)

TEST_F(SignInPage, RefusedKeychainWritesWarnOncePerRun) {
  // The hook sees the name of the operation and throws for all but reads, so the page can load at
  // the start while saving fails.
  memory_->before = [](const std::string& op, int) {
    if (op != "get") throw KeychainError("Cannot create an item in a locked collection");
  };
  open_page(false);
  submit("acme", kId, "wrong-secret", true);
  // Two boxes are expected, first the keychain one and then the failed sign-in. wait_for_outcome()
  // would return at the first of them.
  ASSERT_TRUE(wait_until([&] { return errors().size() >= 2; }));
  const auto first = errors()[0];
  EXPECT_EQ(first.title, "Secure Credential Storage");
  EXPECT_EQ(first.message, std::string(kKeychainAccessBaseText) +
                               "\n\nDetails: Cannot create an item in a locked collection\n\n" +
                               remember_hint::kKeychainTrouble);
  EXPECT_EQ(login()._remember_hint(), remember_hint::kKeychainTrouble);
  // After a failed save the page must not claim to have stored credentials.
  EXPECT_EQ(login().stored_credentials(), std::nullopt);

  boxes_->clear();
  submit("acme", kId, "wrong-secret", true);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_EQ(errors().size(), 1u);  // only the sign-in failure this time
  EXPECT_EQ(errors()[0].title, "Sign-in failed");
}

TEST_F(SignInPage, KeychainUnusableAtStartEndsTheApplication) {
  boxes_ = std::make_shared<std::vector<Box>>();
  // Built here and not by open_window(), because the keychain provider itself has to throw while
  // the window starts. The box list therefore has to be created by hand above.
  testing::TabWindow window(testing::TabWindow::Options{
      .tunables = tunables(),
      .real_sign_in_page = true,
      .keychain = []() -> std::unique_ptr<KeychainBackend> { throw NoKeyringError("no bus"); },
      .dialogs = [boxes = boxes_] { return std::make_unique<RecordingDialogs>(boxes); }});
  EXPECT_TRUE(window.startup_failed());
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ((*boxes_)[0].title, "Secure Credential Storage Required");
  EXPECT_NE((*boxes_)[0].message.find("AppFolio API credentials cannot be cached without secure access"),
            std::string::npos);
}

TEST_F(SignInPage, KeychainLoadFailureAtSignOutEndsTheApplication) {
  open_window(false);
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  // Set only after the sign-in, so the read at the start succeeds and the one during sign-out
  // fails.
  memory_->before = [](const std::string& op, int) {
    if (op == "get") throw KeychainError("The collection is locked.");
  };
  window_->sign_out();
  EXPECT_EQ(window_->exit_code(), 1);
  ASSERT_FALSE(errors().empty());
  // Looks at the last box, since others may have been shown before it.
  EXPECT_EQ(errors().back().title, "Secure Credential Storage Required");
  EXPECT_NE(errors().back().message.find("Corvane Analytics cannot continue without secure access to your system "
                                         "keychain."),
            std::string::npos);
}

// ---------------------------------------------------------------- checks that were superseded

TEST_F(SignInPage, ACheckThatEndsAfterSignOutChangesNothing) {
  open_window(false);
  sim::Fault slow;
  // A second's delay on the first request of the check leaves time to sign out while it is still
  // running.
  slow.delay_seconds = 1.0;
  slow.times = 1;
  sim_->set_fault("HEAD /", slow);
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(login().credential_check_running());
  window_->sign_out();  // before the check has an answer
  EXPECT_FALSE(login().credential_check_running());
  // Waiting for the counter proves that the late answer did arrive and was dropped. Without it the
  // checks below could pass simply because the answer was still on its way.
  ASSERT_TRUE(wait_until([&] { return login().ignored_check_outcomes() == 1; }));
  settle();
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(login().active_credentials(), std::nullopt);
}

TEST_F(SignInPage, AReconnectResultNeverSignsAnyoneIn) {
  open_window(false);
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  // The update check that follows a sign-in leaves its note first.
  wait_until([&] { return window_->status().rfind("Update check", 0) == 0; });

  sim::Fault slow;
  slow.delay_seconds = 1.0;
  slow.times = 1;
  sim_->set_fault("HEAD /", slow);
  login().reconnect_session();
  settle();
  EXPECT_EQ(window_->status(), "Reconnecting\u2026");
  // The first reconnect is still held up by the delay, so this call must be turned away and start
  // no second check. That is why exactly one ignored outcome is expected after the sign-out.
  login().reconnect_session();
  settle();
  EXPECT_EQ(window_->status(), "Reconnect already in progress\u2026");

  window_->sign_out();
  ASSERT_TRUE(wait_until([&] { return login().ignored_check_outcomes() == 1; }));
  settle();
  EXPECT_FALSE(signed_in());
  EXPECT_NE(window_->status(), "Reconnect complete.");
}

TEST_F(SignInPage, ReconnectWhileSignedInReportsItsOutcome) {
  open_window(false);
  submit("acme", kId, kSecret, false);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  login().reconnect_session();
  // This must finish before the fault is set, or the first reconnect could use it up.
  ASSERT_TRUE(wait_until([&] { return window_->status() == "Reconnect complete."; }));

  sim::Fault unauthorized;
  unauthorized.status = 401;
  unauthorized.times = 1;
  sim_->set_fault("occupancy_summary.json", unauthorized);
  login().reconnect_session();
  ASSERT_TRUE(wait_until([&] { return !errors().empty(); }));
  settle();  // the status line's text arrives by a post of its own
  EXPECT_EQ(window_->status(), "Reconnect failed.");
  EXPECT_EQ(errors()[0].title, "Reconnect failed");
  EXPECT_TRUE(signed_in());  // the session and its views stay
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(SignInPage, ReconnectWithoutUsableCredentialsExplainsWhy) {
  open_page(false);
  login().reconnect_session();
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ((*boxes_)[0].kind, "info");
  EXPECT_EQ((*boxes_)[0].title, "Reconnect unavailable");
  EXPECT_EQ((*boxes_)[0].message, "No credentials are loaded. Sign out and log back in.");

  boxes_->clear();
  // Credentials are now present but the secret is empty, which calls for a different message than
  // having none at all.
  login()._set_pending_credentials(kId, "", "acme", std::nullopt, false);
  login().reconnect_session();
  ASSERT_EQ(boxes_->size(), 1u);
  EXPECT_EQ((*boxes_)[0].message, "Incomplete credentials. Sign out and log back in.");
  EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(SignInPage, ContactDetailsGoToTheClipboard) {
  open_page(false);
  login().copy_contact_email();
  // The expected text comes from the settings in force, so the test holds whatever contact details
  // are configured.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tunables().settings.support_email);
  login().copy_contact_phone();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tunables().settings.support_phone);
  EXPECT_TRUE(boxes_->empty());
}

// ---------------------------------------------------------------- kept reports

// The choice is a member of the remembered item; an item written before
// the choice existed reads as off.
TEST_F(SignInPage, TheKeepReportsChoiceIsRememberedWithTheCredentials) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  open_window(true);
  // No item has been stored yet, so this is the state of a first start.
  EXPECT_FALSE(login().chk_keep_reports->isChecked()) << "off by default";
  close();

  const struct {
    const char* name;
    std::optional<std::string> member;
    bool on;
  } cases[] = {{"kept", "1", true}, {"not kept", "0", false}, {"an item from before the choice", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextMap item = complete_entry("0");
    // An empty optional leaves the member out of the item altogether, which is different from
    // storing "0".
    if (c.member) item["keep_reports"] = *c.member;
    remember(item);
    open_window(true);
    EXPECT_EQ(login().chk_keep_reports->isChecked(), c.on);
    close();
  }

  // Ticked with "Remember me" at Next: the item keeps it, and the next
  // start has it on.
  ignore([&] { raw_->delete_password(tunables().keychain_service, "APICredentials"); });
  open_window(true);
  submit("acme", kId, kSecret, /*remember=*/true, /*keep_reports=*/true);
  ASSERT_TRUE(wait_for_outcome());
  ASSERT_TRUE(signed_in());
  EXPECT_NE(keychain_item().value_or("").find(R"("keep_reports": "1")"), std::string::npos) << *keychain_item();
  close();
  open_window(true);
  // The saved item has remember on, so this start may already be signing in by itself. The choice
  // is therefore read from the page and not from its checkbox.
  EXPECT_TRUE(login().keep_reports());
}

// Kept reports and their key are deleted at sign-out, when the box is
// unticked, and at a Next with the box off (kept by an earlier session).
TEST_F(SignInPage, KeptReportsGoAtSignOutAndWhenNoLongerWanted) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  // The process ID is in the parent folder's name, so removing that parent at the end clears
  // everything this test wrote.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvane-login-kept-" + std::to_string(::getpid())) / "corvane";
  Tunables t = tunables();
  t.kept_reports_folder = folder.string();
  // The key gets a service name of its own, apart from the credentials, so the two can be checked
  // separately.
  t.kept_reports_keychain_service = t.keychain_service + " kept";
  // The old override is dropped before the new one is made, so the two never overlap. The place
  // below is read afterwards because it depends on the settings in force.
  tunables_.reset();
  tunables_.emplace(t);
  const KeptReportsPlace place = *kept_reports_place();
  auto key = [&] { return raw_->get_password(t.kept_reports_keychain_service, kept_reports_key_account("acme")); };

  const struct {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      {"signing out",
       [&] {
         submit("acme", kId, kSecret, false, /*keep_reports=*/true);
         ASSERT_TRUE(wait_for_outcome());
         ASSERT_TRUE(signed_in());
         window_->sign_out();
       }},
      {"unticking the box",
       [&] {
         // Nobody is signed in here, so the typed subdomain has to name whose reports are meant.
         // The box starts off: the first click ticks it and the second unticks it, which triggers
         // the deletion.
         login().ent_db->setText("acme");
         login().chk_keep_reports->click();
         login().chk_keep_reports->click();
       }},
      {"Next with the box off",
       [&] {
         // The box is already off, so submit() does not click it, and the deletion can only come
         // from Next.
         submit("acme", kId, kSecret, false, /*keep_reports=*/false);
         ASSERT_TRUE(wait_for_outcome());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block closes the store before the window opens, so the test holds no handle on
      // the file while the page deletes it.
      auto store = KeptReportStore::open(place, "acme");
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->replace_run({2026, 3, 1, 9, 0, 0, 0},
                                     {KeptReport{"delinquency.json", "{}", {2026, 3, 1, 9, 0, 0, 0}, ReportFrame()}}));
    }
    const std::filesystem::path file = *kept_reports_file(folder, "acme");
    // The file and its key must exist first, or their absence at the end would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(key());
    open_window(true);
    c.act();
    // The deletion does not finish within the action itself, so the test waits for the queued work
    // before looking at the file and the key.
    ASSERT_TRUE(wait_for_kept_reports_lane(60000));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(key());
    close();
  }
  std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace corvane
