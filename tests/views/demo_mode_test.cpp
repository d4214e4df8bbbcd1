// The demo against the real Secret Service of the test session (the
// gnome-keyring that scripts/run-tests starts): what it keeps in the
// keychain and on disk is gone once it ends. Each demo runs in a child
// process of this program (it changes the process's settings and
// environment), which ends it the way the program does or by destroying it.
#include "views/login/demo_mode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/tunables.hpp"
#include "core/kept_runs.hpp"
#include "core/secure_store.hpp"
#include "core/self_child.hpp"
#include "services/canonical_json.hpp"
#include "support/qt_events.hpp"

namespace corvane::demo_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEnding = "CORVANE_DEMO_TEST_ENDING";
constexpr const char* kFolderLine = "demo folder: ";
constexpr const char* kLeaving = "the demo ends by quick_exit";
const std::string kDemoKeyService = "Corvane Analytics (demo)";

std::string ending() {
  const char* v = std::getenv(kEnding);
  return v != nullptr ? v : "";
}
bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }

// In the child: the demo starts; its account's reports are kept as the
// window keeps them (a session of the kept-reports lane opens the store and
// writes a run) and its credentials remembered as "Remember me" does. Then,
// with a second session's store still being opened on the lane, the demo
// ends as `how` says.
void run_demo(const std::string& how) {
  testing::qt_app();
  std::unique_ptr<DemoSession> demo = DemoSession::start();
  const ReportCredentials account = demo->credentials();
  std::optional<KeptReportsPlace> place = kept_reports_place();
  ASSERT_TRUE(place);
  ASSERT_EQ(place->keychain_service, kDemoKeyService);
  const fs::path state = place->folder.parent_path().parent_path();
  std::printf("%s%s\n", kFolderLine, state.c_str());

  SecureCredentialStore(tunables().keychain_service, tunables().keychain_account)
      .save(TextMap{{"client_id", account.client_id},
                    {"client_secret", account.client_secret},
                    {"subdomain", account.database}});

  KeptReportsSession session(KeptReportsChoice{*place, account});
  std::optional<KeptReportsSession::LastRun> last = session.load(60000);
  ASSERT_TRUE(last && last->store) << "no kept-reports store in the demo";
  ReportRunMemo memo(ReportRunMemo::Keeping::Everything);
  memo.keep({report_memo_account(account), "occupancy_summary.json",
             canonical_json_text(Json{{"as_of_to", "2024-01-31"}})},
            ReportFrame::from_json_rows(Json::parse(R"([{"occupied": 90, "number_of_units": 100}])")));
  session.commit(memo, tunables().clock.now_local(), /*carry_unasked=*/false);
  ASSERT_TRUE(wait_for_kept_reports_lane(60000));
  ASSERT_TRUE(fs::exists(*kept_reports_file(place->folder, account.database)));
  std::unique_ptr<KeychainBackend> raw = system_keychain_provider(kDemoKeyService)();
  ASSERT_TRUE(raw->get_password(kDemoKeyService, kept_reports_key_account(account.database)));

  // A sign-in of its own whose store is opened (and its key made) on the
  // lane while the demo ends.
  KeptReportsSession again(KeptReportsChoice{*place, account});
  again.begin_load();
  if (how == "quick-exit") {
    std::printf("%s\n", kLeaving);
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  demo.reset();
}

TEST(DemoMode, LeavesNothingInTheKeychainOrOnDiskWhenItEnds) {
  if (!ending().empty()) {
    run_demo(ending());
    return;
  }
  testing::qt_app();
  std::unique_ptr<KeychainBackend> raw;
  try {
    raw = system_keychain_provider(kDemoKeyService)();
  } catch (const std::exception& e) {
    if (!in_test_session()) GTEST_SKIP() << "no Secret Service here (scripts/run-tests provides one): " << e.what();
    FAIL() << e.what();
  }
  const fs::path logs = fs::temp_directory_path() / ("corvane-demo-test-" + std::to_string(::getpid()));
  fs::create_directories(logs);
  const std::string credentials_account = std::string(KEYCHAIN_ACCOUNT_NAME) + " (demo)";
  for (const std::string how : {"destroyed", "quick-exit"}) {
    SCOPED_TRACE(how);
    testing::SelfChild child(logs / (how + ".log"), {std::string(kEnding) + "=" + how});
    if (how == "quick-exit") {
      EXPECT_EQ(child.finish_leaving(), 0) << child.output();
      EXPECT_NE(child.output().find(kLeaving), std::string::npos) << child.output();
      EXPECT_EQ(child.output().find("Failure"), std::string::npos) << child.output();
    } else {
      ASSERT_TRUE(child.finish());
    }
    const std::string& out = child.output();
    const std::size_t at = out.find(kFolderLine);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t from = at + std::string(kFolderLine).size();
    const fs::path state = out.substr(from, out.find('\n', from) - from);
    EXPECT_FALSE(fs::exists(state)) << state;
    EXPECT_EQ(raw->get_password(kDemoKeyService, kept_reports_key_account("acme")), std::nullopt);
    EXPECT_EQ(raw->get_password(std::string(KEYCHAIN_SERVICE_NAME), credentials_account), std::nullopt);
    // What a failed run left, so that the next one starts clean.
    for (const auto& [service, item] : {std::pair{kDemoKeyService, kept_reports_key_account("acme")},
                                        std::pair{std::string(KEYCHAIN_SERVICE_NAME), credentials_account}}) {
      try {
        raw->delete_password(service, item);
      } catch (const std::exception&) {
      }
    }
  }
  std::error_code ec;
  fs::remove_all(logs, ec);
}

}  // namespace
}  // namespace corvane::demo_test
