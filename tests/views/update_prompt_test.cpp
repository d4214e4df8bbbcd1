// The update offer as a signed-in user meets it: the real sign-in page, the
// simulator's signed manifest over HTTPS, and a recording stand-in for the
// message boxes and the web browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QCheckBox>
#include <QPushButton>
#include <mutex>
#include <stdexcept>

#include "app/dialogs.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"
#include "views/login/login_feature.hpp"

namespace corvane {
namespace {

using testing::run_until;
using testing::TabWindow;
using testing_support::SimTest;

// Shared by the test and the dialogs of one window. Only events is guarded by the mutex;
// answer_yes and browser_failure are read without it, so a test sets them before it signs in.
struct PromptLog {
  std::mutex mutex;
  std::vector<std::string> events;  // "kind|title|message" or "open|url"
  bool answer_yes = true;
  std::optional<std::string> browser_failure;

  // Returns a copy, so a test can poll and compare while the window may still be adding events.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Records each box instead of showing it and answers at once, so no test blocks on a modal dialog.
// It holds a share of the log, which therefore stays valid however long the window keeps its
// dialogs.
class PromptDialogs final : public Dialogs {
 public:
  explicit PromptDialogs(std::shared_ptr<PromptLog> log) : log_(std::move(log)) {}
  void error(const std::string& t, const std::string& m) override { add("error|" + t + "|" + m); }
  void warning(const std::string& t, const std::string& m) override { add("warning|" + t + "|" + m); }
  void info(const std::string& t, const std::string& m) override { add("info|" + t + "|" + m); }
  std::optional<std::string> save_file(const SaveFileRequest&) override { return std::nullopt; }
  // The default button becomes part of the recorded kind, so a change of default from yes to no
  // fails the comparison even when the text is the same.
  bool question(const std::string& t, const std::string& m, bool default_yes) override {
    add(std::string(default_yes ? "question(yes)|" : "question(no)|") + t + "|" + m);
    return log_->answer_yes;
  }
  void open_url(const std::string& url) override {
    // Throws before anything is recorded: a failed start leaves no "open|" event, only the error
    // box that the caller shows for it.
    if (log_->browser_failure) throw std::runtime_error(*log_->browser_failure);
    add("open|" + url);
  }

 private:
  void add(const std::string& e) {
    std::lock_guard lock(log_->mutex);
    log_->events.push_back(e);
  }
  std::shared_ptr<PromptLog> log_;
};

constexpr const char* kNotes = "Faster loading.";
// Compared character by character with the recorded box. The notes are written out again here and
// in kManual, so a change to kNotes has to be made in all three.
const std::string kAsk =
    "Version 1.2.0 is available.\nYou are running 1.1.1.\n\nFaster loading.\n\n"
    "Download the new build now? You can install it and restart when ready.";
const std::string kManual =
    "Version 1.2.0 is available.\nYou are running 1.1.1.\n\nFaster loading.\n\n"
    "Please download the new build from your provider and restart to update.";

class UpdatePromptTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = test_tunables();
    // These settings must be in place before open_window(), which hands the tunables to the
    // window. With the simulator's own public key configured, a manifest it signs passes the
    // signature check.
    t.settings.backend_base_url = sim().backend_url();
    t.settings.update_public_key = sim().update_public_key_pem();
    t.auto_login_delay_ms = 1;
    // The process id keeps test programs that run at the same time out of each other's keychain
    // entries.
    t.keychain_service = "Corvane Analytics Update Prompt Test " + std::to_string(::getpid());
    use_tunables(t);
  }
  void TearDown() override {
    // The window goes first, while the simulator session it talks to is still set up; as a member
    // it would otherwise outlive the base class's TearDown.
    window_.reset();
    SimTest::TearDown();
  }
  // The window with the real sign-in page; no automatic run, so the
  // sign-in is the only trigger.
  void open_window() {
    // The old window is gone before the log is replaced, and every window gets a fresh log, so the
    // events of one case can't count towards the next.
    window_.reset();
    log_ = std::make_shared<PromptLog>();
    window_.emplace(TabWindow::Options{.tunables = tunables(),
                                       .real_sign_in_page = true,
                                       .dialogs = [log = log_] { return std::make_unique<PromptDialogs>(log); }});
  }
  LoginFeature& login() { return *window_->sign_in_page<LoginFeature>(); }
  void sign_in() {
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on to its
    // own waits.
    ASSERT_TRUE(window_->sign_in_through_page("acme", sim().options().client_id, sim().options().client_secret,
                                              /*remember=*/false));
  }
  int update_requests() {
    int n = 0;
    for (const auto& r : log()) n += r.path == "/updates";
    return n;
  }
  void serve(const std::string& download_url) {
    nlohmann::json m = {{"latest_version", "1.2.0"}, {"release_notes", kNotes}};
    // An empty URL leaves the key out of the manifest altogether rather than sending an empty
    // text.
    if (!download_url.empty()) m["download_url"] = download_url;
    sim().set_update_manifest(m.dump(), /*sign=*/true);
  }

  std::shared_ptr<PromptLog> log_;
  std::optional<TabWindow> window_;
};

// Every case serves a correctly signed manifest, so only the link, the answer and the browser
// decide the outcome. A null status means that the status line is not compared.
TEST_F(UpdatePromptTest, TheOfferAsksBeforeOpeningAndOpensOnlyAnHttpsPage) {
  const std::string page = "https://downloads.example.com/corvane/1.2.0";
  struct Case {
    const char* what;
    std::string url;
    bool yes;
    std::optional<std::string> browser_failure;
    std::vector<std::string> events;
    const char* status;
  } cases[] = {
      {"yes opens the page", page, true, std::nullopt,
       {"question(yes)|Update available|" + kAsk, "open|" + page},
       "Opened update download page. Restart after installing the new build."},
      {"no opens nothing", page, false, std::nullopt, {"question(yes)|Update available|" + kAsk},
       "Update postponed. You can check again later."},
      {"a browser that cannot start", page, true, std::string("no browser here"),
       {"question(yes)|Update available|" + kAsk, "error|Update|Could not open browser: no browser here"}, nullptr},
      {"a local file is no download link", "file:///tmp/corvane-setup", true, std::nullopt,
       {"info|Update available|" + kManual}, "Update available; download manually and restart when ready."},
      {"plain http is no download link", "http://downloads.example.com/corvane", true, std::nullopt,
       {"info|Update available|" + kManual}, "Update available; download manually and restart when ready."},
      {"a custom scheme is no download link", "corvane-install://1.2.0", true, std::nullopt,
       {"info|Update available|" + kManual}, "Update available; download manually and restart when ready."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Signing in triggers the check, so the manifest has to be served before that.
    serve(c.url);
    open_window();
    // Set after open_window(), which creates the log these fields belong to.
    log_->answer_yes = c.yes;
    log_->browser_failure = c.browser_failure;
    sign_in();
    // Waiting for at least the expected number lets an unexpected extra event end the wait and
    // show up in the exact comparison below, instead of as a timeout. With the failing browser,
    // for example, two events are awaited: the question and the error.
    ASSERT_TRUE(run_until([&] { return log_->snapshot().size() >= c.events.size() && !login().update_checker().running(); }));
    testing::drain_events();
    EXPECT_EQ(log_->snapshot(), c.events);
    if (c.status != nullptr) {
      EXPECT_EQ(window_->status(), c.status);
    }
  }
}

TEST_F(UpdatePromptTest, OneOfferPerRunNotRenewedBySigningOutAndIn) {
  serve("https://downloads.example.com/corvane/1.2.0");
  open_window();
  // Declining is enough to use up the offer: nothing later in this run may ask again.
  log_->answer_yes = false;
  sign_in();
  ASSERT_TRUE(run_until([&] { return !log_->snapshot().empty() && !login().update_checker().running(); }));
  testing::drain_events();
  ASSERT_EQ(log_->snapshot().size(), 1u);
  const int requests = update_requests();
  EXPECT_EQ(requests, 1);

  // A plan start asks again only until the first offer was made.
  login()._start_update_check();
  // Read straight after the call: the start was turned down, not merely finished quickly.
  EXPECT_FALSE(login().update_checker().running());
  window_->sign_out(/*forget_stored=*/false);
  testing::drain_events();
  sign_in();
  testing::drain_events();
  // Proves an absence, so it passes only after the full 1500 ms have gone by with neither another
  // request nor a second box.
  EXPECT_FALSE(run_until([&] { return update_requests() > requests || log_->snapshot().size() > 1; }, 1500));
}

// The version offered is far above the running one, so it is the signature alone that keeps the
// offer from appearing.
TEST_F(UpdatePromptTest, AManifestThatIsNotTrustedLeavesOneNoteAndTheNextTriggerChecksAgain) {
  // A signature that does not verify against the configured key.
  const nlohmann::json m = {{"latest_version", "9.9.9"},
                            {"download_url", "https://d.example.com"},
                            {"signature", "c2lnbmVkIGJ5IG5vYm9keQ=="}};
  sim().set_update_manifest(m.dump(), /*sign=*/false);
  open_window();
  sign_in();
  ASSERT_TRUE(run_until([&] { return update_requests() == 1 && !login().update_checker().running(); }));
  // The status line gets a wait of its own, since its text may arrive after the checker has
  // stopped.
  ASSERT_TRUE(
      run_until([&] { return window_->status() == "Update check skipped: manifest not trusted."; }));
  EXPECT_TRUE(log_->snapshot().empty());
  login()._start_update_check();  // as the next plan start does
  // A second request shows that a rejected manifest does not count as the one offer of the run,
  // unlike the declined offer in the test above.
  ASSERT_TRUE(run_until([&] { return update_requests() == 2 && !login().update_checker().running(); }));
  testing::drain_events();
  EXPECT_TRUE(log_->snapshot().empty());
}

}  // namespace
}  // namespace corvane
