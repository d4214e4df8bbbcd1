// The Contact Us tab with real widgets (offscreen) against the simulator's
// /faq; sign-out and reconnect through the real sign-in page and, for the
// keychain, the real Secret Service of the test session.
#include "views/contact/contact_feature.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "core/secure_store.hpp"
#include "support/qt_events.hpp"
#include "support/sim_session.hpp"
#include "support/tab_window.hpp"

namespace corvane {
namespace {

using testing::run_until;
using testing::TabWindow;
using testing_support::SimTest;

// Starts from a default Fault and lets the caller change single fields, so a fault can be written
// inline in a table or an argument.
sim::Fault fault_with(const std::function<void(sim::Fault&)>& set) {
  sim::Fault f;
  set(f);
  return f;
}

// ---------------------------------------------------------------- FAQ

class ContactFaq : public SimTest {
 protected:
  // The simulator comes first because the window's settings need its URL. Signing in comes last,
  // and the tests then look up the Contact Us tab.
  void SetUp() override {
    SimTest::SetUp();
    Tunables t = TabWindow::fast_tunables();
    t.settings.backend_base_url = sim().backend_url();
    window_.emplace(TabWindow::Options{.tunables = t, .backend_base = sim().backend_url()});
    window_->sign_in();
  }
  void TearDown() override {
    // The window goes before the simulator it talks to, the reverse of the order in SetUp.
    window_.reset();
    SimTest::TearDown();
  }
  // Looks the tab up on each call. A missing tab throws, which fails the test with a message where
  // a null pointer would crash it.
  ContactFeature& contact() {
    auto* tab = window_->tab<ContactFeature>("Contact Us");
    if (tab == nullptr) throw std::logic_error("no Contact Us tab");
    return *tab;
  }
  int faq_requests() {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : log()) n += r.path == "/faq";
    return n;
  }
  // Call this only while the dialog is open, as it reads straight through _faq_dialog.
  std::string faq_text() { return contact()._faq_dialog->txt_body->toPlainText().toStdString(); }
  // The automatic run was neither retried nor paused.
  void expect_auto_run_untouched() {
    EXPECT_EQ(window_->auto_run_pauses(), 0);
    EXPECT_TRUE(window_->auto_run_retries().empty());
  }

  // Optional, so that the window can be built after the simulator is up and destroyed before it
  // goes down.
  std::optional<TabWindow> window_;
};

TEST_F(ContactFaq, ViewFaqLoadsOnceShowsTheDialogAndSearches) {
  QPushButton* button = contact().btn_faq;
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_FALSE(button->isEnabled());  // until the answer arrives
  // Called directly, because click() on a disabled button does nothing and would not reach the
  // guard under test.
  contact()._open_faq();               // a second click meanwhile starts nothing
  EXPECT_EQ(window_->status(), "Loading FAQ\u2026");
  ASSERT_TRUE(run_until([&] { return !contact()._faq_dialog.isNull(); }));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(faq_requests(), 1);
  EXPECT_EQ(window_->status(), "FAQ loaded.");

  FaqDialog* dialog = contact()._faq_dialog;
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Frequently Asked Questions");
  ASSERT_NE(dialog->lbl_updated, nullptr);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(dialog->lbl_updated->text().toStdString().rfind("Updated 20", 0), 0u);
  const std::string all = faq_text();
  EXPECT_NE(all.find("Getting started\nWhich credentials do I need?\n"), std::string::npos) << all;
  EXPECT_NE(all.find("By the number of units of each property.\nVacant units count as unoccupied."), std::string::npos)
      << all;

  // The search ignores case, and it looks beyond the question: "Why does the first load take a
  // while?" stays although it does not contain the word.
  dialog->ent_search->setText("STARTED");
  const std::string started = faq_text();
  EXPECT_NE(started.find("Why does the first load take a while?"), std::string::npos);
  EXPECT_EQ(started.find("How is occupancy weighted?"), std::string::npos);
  dialog->ent_search->setText("no such words anywhere");
  EXPECT_EQ(faq_text(), "No FAQ entries match your search.");
  dialog->btn_clear->click();
  EXPECT_EQ(faq_text(), all);

  // Closed and opened again: from the cache.
  dialog->close();
  // The pointer turns null once the dialog is destroyed, which may need the event loop. Without
  // the wait, the check after the next click could see the old dialog.
  ASSERT_TRUE(run_until([&] { return contact()._faq_dialog.isNull(); }));
  button->click();
  // There is no wait here: with the entries cached, the dialog opens within the click itself.
  EXPECT_FALSE(contact()._faq_dialog.isNull());
  EXPECT_EQ(faq_requests(), 1);
}

// "View FAQ" keeps its own width at the left of the page.
TEST_F(ContactFaq, ViewFaqButtonIsLeftAlignedAtItsOwnWidth) {
  window_->show_tab("Contact Us");
  // The window is made wide so that a button stretched across the page would clearly fail the
  // width checks.
  window_->resize(1200, 800);
  QPushButton* button = contact().btn_faq;
  QWidget* page = contact().frm_root;
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->width(), button->sizeHint().width());
  EXPECT_LT(button->width(), page->width() / 2);
  // Both positions are mapped to the page, since x() alone is relative to each widget's own
  // parent.
  EXPECT_EQ(button->mapTo(page, QPoint(0, 0)).x(), contact().ent_email->mapTo(page, QPoint(0, 0)).x());
}

// In the dialog every line of an answer is indented by 12 pixels; section
// headings and questions are not.
TEST(FaqDialogText, EveryAnswerLineIsIndentedAndNoQuestionIs) {
  const std::vector<FaqEntry> entries = {
      {"Getting started", "Which credentials do I need?", "The client ID.\nThe client secret."},
      {"Getting started", "How long does the first load take?", "A few minutes."},
      {"", "Can I export?", "Every table as CSV.\nEvery chart as PNG."},
      {"Occupancy", "How is occupancy weighted?", "By units."},
  };
  // This test has no fixture, and Qt needs its application object before the first widget is made.
  testing::qt_app();
  FaqDialog dialog(nullptr, entries, std::nullopt);
  std::vector<std::pair<std::string, double>> lines;  // non-empty blocks and their left margins
  // Each line of text is a block of its own, so the margin can be read line by line. Empty blocks
  // are only spacing and are skipped.
  for (QTextBlock b = dialog.txt_body->document()->begin(); b.isValid(); b = b.next())
    if (!b.text().isEmpty()) lines.emplace_back(b.text().toStdString(), b.blockFormat().leftMargin());
  // "Getting started" is listed once for its two entries, and the entry with an empty section gets
  // no heading line.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, double>>{
                       {"Getting started", 0},
                       {"Which credentials do I need?", 0},
                       {"The client ID.", 12},
                       {"The client secret.", 12},
                       {"How long does the first load take?", 0},
                       {"A few minutes.", 12},
                       {"Can I export?", 0},
                       {"Every table as CSV.", 12},
                       {"Every chart as PNG.", 12},
                       {"Occupancy", 0},
                       {"How is occupancy weighted?", 0},
                       {"By units.", 12},
                   }));
}

TEST_F(ContactFaq, FailuresStayInTheFaqAndNeverTouchTheAutomaticRun) {
  window_->set_initial_load(true);  // an automatic run is under way
  // Each case sets either a fault or a document to serve. The deeply nested document has matching
  // brackets, so it is refused for its depth and not for its syntax.
  struct Case {
    const char* what;
    std::optional<sim::Fault> fault;
    std::optional<std::string> document;
    const char* status;
    const char* box_title;  // nullptr: no box
    const char* box_text;
  } cases[] = {
      {"lost connection", fault_with([](sim::Fault& f) { f.drop_connection = true; }), std::nullopt,
       "FAQ failed to load: the service backend cannot be reached.", nullptr, nullptr},
      {"server error", fault_with([](sim::Fault& f) {
         f.status = 503;
         f.body = "{}";
       }),
       std::nullopt, "FAQ temporarily unavailable (HTTP 503). Please retry shortly.", "Error (FAQ)",
       "FAQ temporarily unavailable (HTTP 503). Please retry shortly."},
      {"no endpoint", fault_with([](sim::Fault& f) { f.status = 404; }), std::nullopt, "AppFolio endpoint not found.",
       "Error (FAQ)", "Endpoint not found (404). Check your AppFolio plan / endpoint."},
      {"nested too deeply", std::nullopt, std::string(5000, '[') + std::string(5000, ']'), "FAQ failed to load.", "FAQ",
       "Could not load FAQ: The FAQ reply is nested too deeply to read."},
      {"no entries", std::nullopt, std::string(R"({"faqs":[]})"), "FAQ not available.", "FAQ",
       "No FAQ entries were returned."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared on each round, so that one case's fault does not carry over into the next.
    sim().clear_faults();
    if (c.fault) sim().set_fault("/faq", *c.fault);
    if (c.document) sim().set_faq_document(*c.document);
    // The recorded boxes pile up over the cases, so each case compares with the count before its
    // click: one more if it expects a box, the same if not.
    const std::size_t boxes_before = window_->dialogs().count();
    contact().btn_faq->click();
    ASSERT_TRUE(run_until([&] { return !contact().faq_loading(); }));
    // Lets whatever is still queued run, so that a late box or status change is seen by the checks
    // below.
    testing::drain_events();
    EXPECT_EQ(window_->status(), c.status);
    EXPECT_TRUE(contact()._faq_dialog.isNull());
    EXPECT_TRUE(contact().btn_faq->isEnabled());  // the next click tries again
    const auto boxes = window_->dialogs().snapshot();
    if (c.box_title == nullptr) {
      EXPECT_EQ(boxes.size(), boxes_before);
      // The tab is not brought to the front here, so isVisible() could be false for the note's
      // parents' sake. isVisibleTo() asks only whether the note is shown within the page.
      EXPECT_TRUE(contact().lbl_faq_note->isVisibleTo(contact().frm_root));
      EXPECT_NE(contact().lbl_faq_note->text().toStdString().find("cannot be reached"), std::string::npos);
    } else {
      ASSERT_EQ(boxes.size(), boxes_before + 1);
      EXPECT_EQ(boxes.back().title, c.box_title);
      EXPECT_EQ(boxes.back().message, c.box_text);
    }
    expect_auto_run_untouched();
  }
}

TEST_F(ContactFaq, AnAnswerThatArrivesAfterSignOutIsIgnored) {
  sim().set_fault("/faq", fault_with([](sim::Fault& f) {
                    // The half second leaves time to reset the caches while the request is under
                    // way. The fault applies to one request only.
                    f.delay_seconds = 0.5;
                    f.times = 1;
                  }));
  contact().btn_faq->click();
  ASSERT_TRUE(contact().faq_loading());
  contact().reset_caches();  // as sign-out and sign-in do
  EXPECT_TRUE(contact().btn_faq->isEnabled());
  // Makes sure the request did go out. Otherwise the missing dialog below would prove nothing.
  ASSERT_TRUE(run_until([&] { return faq_requests() == 1; }));
  // Here the timeout is the expected result: 1500 ms is three times the delay of 500 ms, so the
  // answer has time to arrive and be dropped.
  EXPECT_FALSE(run_until([&] { return !contact()._faq_dialog.isNull(); }, 1500));
  // The late answer must not fill the cache either, or the next session would show it.
  EXPECT_TRUE(contact().faq_entries().empty());
}

// ---------------------------------------------------------------- session buttons

class ContactSession : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = test_tunables();
    t.settings.backend_base_url = sim().backend_url();
    t.auto_login_delay_ms = 1;
    // The process ID keeps this run's entry apart from those of other runs and from the program's
    // own.
    t.keychain_service = "Corvane Analytics Contact Test " + std::to_string(::getpid());
    use_tunables(t);
    sim().set_updates_available(false);  // no update note in the status line
  }
  void TearDown() override {
    window_.reset();
    // Set only by the test that uses the keychain, so the others skip this step.
    if (keychain_) {
      // Whatever the deletion throws is swallowed, so that SimTest::TearDown still runs.
      try {
        keychain_->delete_password(tunables().keychain_service, tunables().keychain_account);
      } catch (...) {
      }
    }
    SimTest::TearDown();
  }
  // The window with the real sign-in page; no automatic run follows sign-in.
  void open_window() { window_.emplace(TabWindow::Options{.tunables = tunables(), .real_sign_in_page = true}); }
  ContactFeature& contact() {
    auto* tab = window_->tab<ContactFeature>("Contact Us");
    if (tab == nullptr) throw std::logic_error("no Contact Us tab");
    return *tab;
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void sign_in(bool remember) {
    ASSERT_TRUE(window_->sign_in_through_page("acme", sim().options().client_id, sim().options().client_secret,
                                              remember));
  }

  std::unique_ptr<KeychainBackend> keychain_;
  std::optional<TabWindow> window_;
};

TEST_F(ContactSession, SignOutDeletesTheKeychainEntryAndShowsTheSignInPage) {
  try {
    // The provider is a factory, called at once to get the backend. The failure to reach a Secret
    // Service surfaces here, before any window is open.
    keychain_ = system_keychain_provider(tunables().keychain_service)();
  } catch (const std::exception& e) {
    // In the test session the service is expected, so its absence is a failure. Anywhere else the
    // test is skipped.
    if (std::getenv("CORVANE_IN_TEST_SESSION") != nullptr) FAIL() << "no Secret Service: " << e.what();
    GTEST_SKIP() << "no Secret Service";
  }
  open_window();
  sign_in(/*remember=*/true);
  // The entry must exist first, or finding none after sign-out would prove nothing.
  ASSERT_TRUE(keychain_->get_password(tunables().keychain_service, tunables().keychain_account).has_value());

  // A QPointer turns null when its button is destroyed, so it can still be asked after sign-out,
  // when a plain pointer would dangle.
  QPointer<QPushButton> sign_out = contact().btn_sign_out.data();
  ASSERT_FALSE(sign_out.isNull());
  sign_out->click();
  testing::drain_events();
  EXPECT_EQ(keychain_->get_password(tunables().keychain_service, tunables().keychain_account), std::nullopt);
  EXPECT_TRUE(window_->back_at_sign_in());
  EXPECT_EQ(window_->status(), "Signed out. Ready.");
  EXPECT_TRUE(sign_out.isNull());  // the Contact tab went with the notebook
}

TEST_F(ContactSession, ReconnectChecksTheSessionAgain) {
  open_window();
  sign_in(/*remember=*/false);
  const auto occupancy_checks = [&] {
    int n = 0;
    for (const auto& r : log()) n += r.path == "/api/v2/reports/occupancy_summary.json";
    return n;
  };
  // Signing in may already have asked for this report, so only the difference counts: reconnecting
  // adds exactly one request.
  const int before = occupancy_checks();
  contact().btn_reconnect->click();
  ASSERT_TRUE(run_until([&] { return window_->status() == "Reconnect complete."; }));
  EXPECT_EQ(occupancy_checks(), before + 1);
  EXPECT_TRUE(window_->main_page_open());
  // Success is told in the status line alone, without a box.
  EXPECT_TRUE(window_->dialogs().snapshot().empty());
}

TEST_F(ContactSession, CopyButtonsPutTheDetailsOnTheClipboard) {
  open_window();
  sign_in(/*remember=*/false);
  ContactFeature& c = contact();
  EXPECT_EQ(c.ent_email->text().toStdString(), tunables().settings.support_email);
  EXPECT_TRUE(c.ent_email->isReadOnly());
  // The phone number is copied first and the email address second, so the last check also shows
  // that a copy replaces what was on the clipboard.
  c.btn_copy_phone->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tunables().settings.support_phone);
  c.btn_copy_email->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), tunables().settings.support_email);
}

}  // namespace
}  // namespace corvane
