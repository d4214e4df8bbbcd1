// A session's kept reports as the automatic run uses them: what a plan's end
// writes (the replies it fetched, the kept ones it used, and inside a
// session what its tabs answered themselves), and a read the keychain holds
// up. A real SQLite file in a folder of the test's own and the real Secret
// Service (gnome-keyring of scripts/run-tests), but for the keychain that
// holds a read up, which a test session cannot make.
#include "core/kept_runs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/qt_core_app.hpp"
#include "services/canonical_json.hpp"
#include "support/memory_keychain.hpp"

namespace corvane {
namespace kept_runs_test {

namespace fs = std::filesystem;

bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }

const LocalDateTime kMonday{2026, 3, 2, 9, 0, 0, 0};
const LocalDateTime kTuesday{2026, 3, 3, 9, 0, 0, 0};
const LocalDateTime kNextMonday{2026, 3, 9, 9, 0, 0, 0};  // after that Monday's 03:00 refresh

std::string occupancy(const char* as_of) { return canonical_json_text(Json{{"as_of_to", as_of}}); }
std::string ledger(const char* to) {
  return canonical_json_text(Json{{"posted_on_from", "2022-01-01"}, {"posted_on_to", to}});
}
ReportFrame rows_of(double n) {
  ReportFrame f;
  f.set("n", Column::numbers({n}));
  return f;
}

class KeptRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_qt_core_app();
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root = fs::temp_directory_path() / ("corvane-kept-runs-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    service = "Corvane Analytics Test " + std::to_string(::getpid()) + " " + name;
    place = KeptReportsPlace{root / "corvane", service, system_keychain_provider(service)};
  }
  void TearDown() override {
    wait_for_kept_reports_lane(60000);
    if (real) KeptReportStore::erase(place, "acme");
    fs::remove_all(root);
  }
  bool use_real_keychain() {
    try {
      system_keychain_provider(service)();
      real = true;
    } catch (const std::exception& e) {
      if (in_test_session()) ADD_FAILURE() << "no Secret Service in the test session: " << e.what();
    }
    return real;
  }
  KeptReportsChoice choice() const { return {place, ReportCredentials{"id", "secret", "acme"}}; }
  ReportRequestKey key(std::string endpoint, std::string payload) const {
    return {report_memo_account(choice().credentials), std::move(endpoint), std::move(payload)};
  }
  // The store's last run as (endpoint, payload) -> rows' first number.
  std::map<std::pair<std::string, std::string>, double> last_run() {
    EXPECT_TRUE(wait_for_kept_reports_lane(60000));
    std::map<std::pair<std::string, std::string>, double> out;
    auto store = KeptReportStore::open(place, "acme");
    if (!store) return out;
    for (const KeptReport& e : store->last_run())
      out[{e.endpoint, e.payload}] = e.rows.col("n").cell(0).number_or_nan();
    return out;
  }

  fs::path root;
  std::string service;
  KeptReportsPlace place;
  bool real = false;
};

// A plan's end writes what it fetched and carries the kept replies it used;
// a plan inside the session also carries the kept replies that still stand
// and that its tabs answered themselves (no request reached the memo).
// What no longer stands, and what the session's first plan did not ask for,
// goes.
TEST_F(KeptRunsTest, APlansEndKeepsWhatItFetchedAndWhatStillStands) {
  if (!use_real_keychain()) GTEST_SKIP() << "no Secret Service";
  {
    auto store = KeptReportStore::open(place, "acme");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->replace_run(kMonday, {
                                                {"occupancy_summary.json", occupancy("2026-02-28"), kMonday, rows_of(1)},
                                                {"occupancy_summary.json", occupancy("2026-01-31"), kMonday, rows_of(2)},
                                                {"general_ledger.json", ledger("2025-12-31"), kMonday, rows_of(3)},
                                                {"delinquency.json", "{}", kMonday, rows_of(4)},
                                            }));
  }
  KeptReportsSession session(choice());
  std::optional<KeptReportsSession::LastRun> last = session.load(60000);
  ASSERT_TRUE(last && last->store);
  ASSERT_EQ(last->entries.size(), 4u);
  ASSERT_TRUE(last->summary);
  EXPECT_EQ(last->summary->started, kMonday);

  // The session's first plan, on Tuesday: it uses the February occupancy
  // from the store, fetches the delinquency anew, and asks for nothing else.
  const std::vector<KeptReport> standing = KeptReportsSession::still_current(last->entries, kTuesday);
  EXPECT_EQ(standing.size(), 3u) << "the delinquency is asked for again at every sign-in";
  auto first = std::make_shared<ReportRunMemo>(ReportRunMemo::Keeping::Everything);
  session.offer(*first, standing);
  EXPECT_TRUE(first->find(key("occupancy_summary.json", occupancy("2026-02-28"))));
  first->keep(key("delinquency.json", "{}"), RememberedReply(rows_of(40)));
  session.commit(*first, kTuesday, /*carry_unasked=*/false);
  EXPECT_EQ(last_run(), (std::map<std::pair<std::string, std::string>, double>{
                            {{"occupancy_summary.json", occupancy("2026-02-28")}, 1},
                            {{"delinquency.json", "{}"}, 40}}));

  // A refresh within the session a week on, whose tabs answered the
  // occupancy themselves: the occupancy stands and is carried, the
  // delinquency does not stand and goes, the new ledger is written.
  auto weekly = std::make_shared<ReportRunMemo>(ReportRunMemo::Keeping::Everything);
  weekly->keep(key("general_ledger.json", ledger("2026-03-09")), RememberedReply(rows_of(5)));
  session.commit(*weekly, kNextMonday, /*carry_unasked=*/true);
  EXPECT_EQ(last_run(), (std::map<std::pair<std::string, std::string>, double>{
                            {{"occupancy_summary.json", occupancy("2026-02-28")}, 1},
                            {{"general_ledger.json", ledger("2026-03-09")}, 5}}));
}


// A read the keychain holds up gives the sign-in nothing to draw (it does
// not wait for it), and a set stop flag ends the wait too; once the
// keychain answers, the store it opened keeps the session's run.
TEST_F(KeptRunsTest, AReadTheKeychainHoldsUpDrawsNothingAndTheRunIsStillKept) {
  // A keychain whose reads wait (an unlock prompt) until the test lets them go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  auto held = std::make_shared<testing::MemoryKeychain>();
  held->before = [gate](const std::string& op, int) {
    if (op != "get") return;
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->released; });
  };
  place.keychain = testing::memory_keychain(held);
  KeptReportsSession session(choice());
  EXPECT_FALSE(session.load(50));
  CancelFlag stop;
  stop.set();
  EXPECT_FALSE(session.load(60000, &stop));
  {
    std::lock_guard lock(gate->mutex);
    gate->released = true;
  }
  gate->cv.notify_all();

  auto memo = std::make_shared<ReportRunMemo>(ReportRunMemo::Keeping::Everything);
  memo->keep(key("delinquency.json", "{}"), RememberedReply(rows_of(7)));
  session.commit(*memo, kTuesday, /*carry_unasked=*/false);
  EXPECT_EQ(last_run(), (std::map<std::pair<std::string, std::string>, double>{{{"delinquency.json", "{}"}, 7}}));
  KeptReportStore::erase(place, "acme");
}

}  // namespace kept_runs_test
}  // namespace corvane
