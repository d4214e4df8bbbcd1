// The session behind the sign-in page: what the keychain item becomes for
// each "Remember me" choice, where a credential is looked up, and that a
// check abandoned at sign-out changes nothing when it ends.
#include "core/session.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <map>

#include "config/tunables.hpp"
#include "core/qt_core_app.hpp"
#include "support/memory_keychain.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {


// Every test has its own in-memory keychain in kc_, shared with the session that open() makes, so
// a test can plant an item before loading and inspect what the session wrote.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensure_qt_core_app(); }
  std::unique_ptr<Session> open() {
    return std::make_unique<Session>(testing::memory_keychain(kc_));
  }
  // The key joins service and account with a bar and must match the form the memory keychain uses.
  // A missing item reads as an empty string.
  std::string item() const {
    auto it = kc_->items.find(tunables().keychain_service + "|" + tunables().keychain_account);
    return it == kc_->items.end() ? std::string() : it->second;
  }
  std::shared_ptr<testing::MemoryKeychain> kc_ = std::make_shared<testing::MemoryKeychain>();
};

using Kind = Session::KeychainOutcome::Kind;

TEST_F(SessionTest, RememberMeDecidesWhatTheKeychainHolds) {
  auto session = open();
  EXPECT_EQ(session->load_stored(), std::nullopt);
  const TextMap creds{{"client_id", "id"}, {"client_secret", "s"}, {"subdomain", "acme"}};

  auto saved = session->keep(creds, /*remember=*/true, /*skip_unchanged=*/true);
  EXPECT_EQ(saved.kind, Kind::Saved);
  EXPECT_FALSE(saved.error);
  // The match includes the blank after the colon, so it depends on the layout of the saved JSON as
  // well as on the value.
  EXPECT_NE(item().find(R"("remember_me": "1")"), std::string::npos) << item();
  EXPECT_EQ(session->stored()->find("remember_me")->second, "1");
  // The same map again with skip_unchanged set: the comparison is with what the first keep stored.
  EXPECT_EQ(session->keep(creds, true, true).kind, Kind::Unchanged);

  // A failed save keeps what was stored; a failed delete forgets it all the same.
  // Saves and deletes fail; reads still answer.
  kc_->before = [](const std::string& op, int) {
    if (op != "get") throw KeychainError("locked");
  };
  TextMap other = creds;
  other["client_id"] = "other";
  // The kind names what was attempted and the error tells whether it worked, so callers must check
  // both: here Saved comes with an error, and stored() still answers "id", not "other".
  auto refused = session->keep(other, true, false);
  EXPECT_EQ(refused.kind, Kind::Saved);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(session->stored()->find("client_id")->second, "id");
  auto deleted = session->keep(creds, false, false);
  EXPECT_EQ(deleted.kind, Kind::Deleted);
  EXPECT_TRUE(deleted.error);
  EXPECT_EQ(session->stored(), std::nullopt);

  kc_->before = nullptr;
  EXPECT_FALSE(session->keep(creds, false, false).error);
  EXPECT_EQ(item(), "");
  EXPECT_FALSE(session->delete_stored());  // nothing there: still fine
}

TEST_F(SessionTest, LoadKeepsOnlyTheCredentialMembersAndLookupsGoActivePendingStored) {
  kc_->items[tunables().keychain_service + "|" + tunables().keychain_account] =
      R"({"client_id": "stored-id", "subdomain": "acme", "remember_me": "1", "extra": "x", "client_secret": null})";
  auto session = open();
  auto stored = session->load_stored();
  ASSERT_TRUE(stored);
  // Comparing the whole map shows that "extra" is dropped and that the null client_secret is left
  // out instead of becoming an empty text.
  EXPECT_EQ(*stored, (TextMap{{"client_id", "stored-id"}, {"subdomain", "acme"}, {"remember_me", "1"}}));

  EXPECT_EQ(session->value("client_id"), "stored-id");
  session->set_pending(TextMap{{"client_id", " pending-id "}, {"client_secret", ""}});
  // Lookup trims blanks: " pending-id " comes back as "pending-id", ahead of the stored
  // "stored-id".
  EXPECT_EQ(session->value("client_id"), "pending-id");
  EXPECT_EQ(session->value("client_secret"), "");
  session->activate_pending();
  session->set_pending(TextMap{{"client_id", "newer"}});
  EXPECT_EQ(session->value("client_id"), "pending-id");  // the active map comes first
  // With the two upper maps gone the stored one shows through again; forget_all below removes that
  // too, but the machine id survives.
  session->drop_pending_and_active();
  EXPECT_EQ(session->value("client_id"), "stored-id");
  session->forget_all();
  EXPECT_EQ(session->value("subdomain"), "");
  EXPECT_FALSE(session->machine_id().empty());
}

TEST_F(SessionTest, OneCheckAtATimeAndAnAbandonedOneChangesNothing) {
  // Declared before the session so that it is destroyed after it: the simulator and its settings
  // outlast any check the session still runs.
  testing_support::SimEnv env;
  auto session = open();
  // Qt events are processed while waiting, so that outcomes posted to this thread can arrive.
  // After 60 seconds the condition is evaluated once more and that result is returned.
  auto wait_for = [](const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return done();
  };
  int successes = 0;
  std::vector<std::string> failures;
  auto ok = [&] { ++successes; };
  auto failed = [&](const std::string& m) { failures.push_back(m); };

  ASSERT_TRUE(session->start_check("sim-client-id", "sim-client-secret", "acme", ok, failed));
  EXPECT_TRUE(session->check_running());
  EXPECT_FALSE(session->start_check("sim-client-id", "sim-client-secret", "acme", ok, failed));
  ASSERT_TRUE(wait_for([&] { return !session->check_running(); }));
  EXPECT_EQ(successes, 1);

  // A wrong secret makes a leaked outcome visible as an entry in failures. Waiting for the ignored
  // count to reach 1 proves the check has ended before failures is found empty.
  ASSERT_TRUE(session->start_check("sim-client-id", "wrong", "acme", ok, failed));
  session->abandon_check();
  ASSERT_TRUE(wait_for([&] { return session->ignored_check_outcomes() == 1; }));
  EXPECT_TRUE(failures.empty());

  // The same wrong secret without abandoning it does report, so the silence above came from
  // abandon_check.
  ASSERT_TRUE(session->start_check("sim-client-id", "wrong", "acme", ok, failed));
  ASSERT_TRUE(wait_for([&] { return !failures.empty(); }));
  EXPECT_EQ(failures.front().rfind("Occupancy request failed: ", 0), 0u) << failures.front();
  EXPECT_EQ(successes, 1);
}

}  // namespace
}  // namespace corvane
