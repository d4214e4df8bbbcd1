// Kept reports against a real SQLite file in a folder of the test's own and
// the real Secret Service (gnome-keyring on the session bus that
// scripts/run-tests starts). Tests that need a second process run this
// program again on the same test (tests/core/self_child.hpp).
#include "core/kept_reports.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/tunables.hpp"
#include "core/log.hpp"
#include "core/qt_core_app.hpp"
#include "core/self_child.hpp"
#include "services/canonical_json.hpp"
#include "support/comma_locale.hpp"
#include "support/files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing_support::file_bytes;

// Exercises KeptReportStore, which keeps the replies of a report run in a SQLite file, sealed
// under a key held in the keychain. The KeptReportsTest fixture gives a test its own folder and
// keychain service and removes them afterwards. SQL helpers read or damage the file behind the
// store's back, and KeptLog collects the warnings this causes. Some tests run this program again
// as a child: the role variable tells the test body which side it is on, and the child works on
// its parent's folder and service. The remaining tests check paths, dates and status text without
// a store.
constexpr const char* kRole = "CORVANE_KEPT_REPORTS_ROLE";
// Handed over because the fixture's names contain the process id: a child that built its own would
// look at another folder and another key.
constexpr const char* kRootVariable = "CORVANE_KEPT_REPORTS_ROOT";
constexpr const char* kServiceVariable = "CORVANE_KEPT_REPORTS_SERVICE";
constexpr const char* kWriterVariable = "CORVANE_KEPT_REPORTS_WRITER";

// An unset variable and an empty one look the same to the callers.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}
// Empty in the process the test runner started; children have a role.
std::string role() { return env_or_empty(kRole); }
// Decides what a missing Secret Service means in SetUp: a failure inside the prepared session, a
// skip elsewhere.
bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }

LocalDateTime at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return LocalDateTime{y, mo, d, h, mi, s, 0};
}

// Texts that must never appear on disk in the clear.
constexpr const char* kRowMarker = "Marker-Ledger-Line-7431";
// Sits in the request of ledger_entry, not in its rows, so a request stored as plain text is
// noticed too.
constexpr const char* kPayloadMarker = "prop-marker-5501";

KeptReport occupancy_entry() {
  return KeptReport{"occupancy_summary.json", canonical_json_text(Json{{"as_of_to", "2024-01-31"}}),
                    at(2024, 2, 1, 9, 12),
                    ReportFrame::from_json_rows(Json::parse(
                        R"([{"occupied": 90, "number_of_units": 100, "property": "Elm Court"}])"))};
}

// Rows with text, numbers, gaps and booleans, so that a round trip covers several column types.
// `rows` sets the size for tests that need a large entry.
KeptReport ledger_entry(std::size_t rows = 300, const std::string& memo = kRowMarker) {
  Json payload = {{"property_visibility", "active"},
                  {"property_corporate_entity_combination", "corporate_entities_only"},
                  {"properties",
                   {{"properties_ids", {kPayloadMarker}},
                    {"property_groups_ids", Json::array()},
                    {"portfolios_ids", Json::array()},
                    {"owners_ids", Json::array()}}},
                  {"posted_on_from", "2020-01-01"},
                  {"posted_on_to", "2023-12-31"}};
  Json lines = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    // Row 0 has account 4000 and no amount. Row 8 has account 4008, amount 8 * 1.25 - 90 = -80 and
    // the date 2023-09-15. The month runs from 1 to 9, so the single "0" before it is enough.
    lines.push_back({{"gl_account_id", std::to_string(4000 + i % 40)},
                     {"amount", i % 7 == 0 ? Json(nullptr) : Json(static_cast<double>(i) * 1.25 - 90)},
                     {"posted_on", "2023-0" + std::to_string(1 + i % 9) + "-15"},
                     {"memo", memo + " " + std::to_string(i)},
                     {"reconciled", i % 3 == 0}});
  }
  return KeptReport{"general_ledger.json", canonical_json_text(payload), at(2024, 2, 1, 9, 14, 30),
                    ReportFrame::from_json_rows(lines)};
}

KeptReport cash_flow_entry() {
  ReportFrame rows;
  // A single cell that holds a whole JSON document, nested array and null included, instead of a
  // table of plain values.
  rows.set("value", Column::cells({Cell(std::make_shared<const Json>(
                        Json::parse(R"([{"account_name": "Rent Income", "months": [1200.5, 1180, null]}])")))}));
  return KeptReport{"twelve_month_cash_flow.json",
                    canonical_json_text(Json{{"posted_on_from", "2023-02"}, {"posted_on_to", "2024-01"}}),
                    at(2024, 2, 1, 9, 15), rows};
}

// The order matters: these become seq 0, 1 and 2 in the entries table, and the damage cases
// address them by those numbers.
std::vector<KeptReport> sample_entries() { return {occupancy_entry(), ledger_entry(), cash_flow_entry()}; }

void expect_same_entry(const KeptReport& want, const KeptReport& got) {
  EXPECT_EQ(got.endpoint, want.endpoint);
  EXPECT_EQ(got.payload, want.payload);
  EXPECT_EQ(got.fetched, want.fetched);
  EXPECT_TRUE(got.rows == want.rows) << want.endpoint;
  // Asserted, because the loop below looks up each wanted column in `got` by name.
  ASSERT_EQ(got.rows.columns(), want.rows.columns());
  // Types are compared on their own, so a column that comes back with another type is reported by
  // name.
  for (const std::string& c : want.rows.columns()) EXPECT_EQ(got.rows.col(c).type(), want.rows.col(c).type()) << c;
}

void expect_same_entries(const std::vector<KeptReport>& want, const std::vector<KeptReport>& got) {
  // Asserted, because the loop indexes both lists. The order of the entries counts as well.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_same_entry(want[i], got[i]);
}

// ---------------------------------------------------------------- raw SQLite

// Runs SQL on the store's file through a connection of the test's own.
void run_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing file is an error and not a new, empty database.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The text is copied before SQLite's buffer is freed; `error` stays null when nothing went
  // wrong.
  std::string text = error != nullptr ? error : "";
  sqlite3_free(error);
  // Closed before the result is asserted, since a failing ASSERT leaves the function at once.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The first column of the first row of a query, as bytes.
std::string query_blob(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  // Any failure, or a query without rows, gives an empty string. Callers that need a value must
  // check for that.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
      const void* p = sqlite3_column_blob(q, 0);
      // The bytes belong to the statement, so they are copied before it is finalized.
      out.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// Everything the store has on disk: the database and its side files.
std::string all_store_bytes(const fs::path& file) {
  std::string out;
  // The write-ahead log counts too: a committed run may still be there and not yet in the main
  // file.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = file.string() + suffix;
    if (fs::exists(p)) out += file_bytes(p);
  }
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // lstat looks at a link itself, not at its target. A missing path gives 0, which no expected
  // mode equals.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  // Keeps the set-id and sticky bits besides the permissions, so a stray one makes the comparison
  // fail.
  return st.st_mode & 07777;
}

// Warning lines of the kept-reports log.
class KeptLog {
 public:
  // The callback holds `this`, so a KeptLog must stay where it was made. It collects from its
  // construction on, which is why tests create it just before the step they watch.
  KeptLog()
      : sink_([this](LogLevel level, const std::string& logger, const std::string& message) {
          if (level >= LogLevel::Warning && logger == "corvane.core.kept_reports") lines.push_back(message);
        }) {}
  std::vector<std::string> lines;

 private:
  // Declared after `lines`, so it is built later and destroyed first: the callback does not meet a
  // list that is already gone.
  ScopedLogSink sink_;
};

// ---------------------------------------------------------------- fixture

// A store folder and a keychain service of the test's own; a child process
// started by the test uses its parent's (passed in the environment).
class KeptReportsTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Must come before the keychain is used further down.
    testing::ensure_qt_core_app();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Without a role this is the parent, which makes a new folder and service. The process id and
    // test name keep parallel runs apart.
    if (role().empty()) {
      root = fs::temp_directory_path() / ("corvane-kept-" + std::to_string(::getpid()) + "-" + info->name());
      // Clears what an earlier process with the same id may have left behind.
      fs::remove_all(root);
      fs::create_directories(root);
      service = "Corvane Analytics Test " + std::to_string(::getpid()) + " " + info->name();
    } else {
      root = env_or_empty(kRootVariable);
      service = env_or_empty(kServiceVariable);
    }
    // Not created here. Several tests take the absence of root/"cache" as proof that nothing was
    // written.
    folder = root / "cache" / "corvane";
    place = KeptReportsPlace{folder, service, system_keychain_provider(service)};
    // This child has no session bus, so connecting below would fail the test before its body ran.
    // `raw` stays null.
    if (role() == "no-bus") return;
    try {
      // Connects at once, so a missing service shows here and not in the middle of a test.
      raw = system_keychain_provider(service)();
    } catch (const std::exception& e) {
      if (!in_test_session()) GTEST_SKIP() << "no Secret Service here (scripts/run-tests provides one): " << e.what();
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    // The store and the folder belong to the parent, which still needs them after the child has
    // ended.
    if (!role().empty()) return;
    // Removes the key from the keychain too, which deleting the folder would not do. `raw` is null
    // if SetUp found no keychain.
    if (raw) KeptReportStore::erase(place, "acme");
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot raise an
    // exception out of TearDown.
    fs::remove_all(root, ec);
  }

  std::unique_ptr<KeptReportStore> open_store() {
    auto store = KeptReportStore::open(place, "acme");
    // An ASSERT needs a function returning void, so this one only records the failure. Callers
    // must check the pointer themselves before using it.
    EXPECT_NE(store, nullptr);
    return store;
  }
  // Reads the key item past the store, so tests can see whether it exists and whether it has
  // changed.
  std::optional<std::string> stored_key() { return raw->get_password(service, "ReportStoreKey:acme"); }
  fs::path file() const { return folder / "acme.kept-reports.sqlite"; }
  std::vector<std::string> child_environment(const std::string& child_role) const {
    // What a child's SetUp reads back. Without the root and the service it would fall back to
    // empty names.
    return {std::string(kRole) + "=" + child_role, std::string(kRootVariable) + "=" + root.string(),
            std::string(kServiceVariable) + "=" + service};
  }

  fs::path root;
  fs::path folder;
  std::string service;
  KeptReportsPlace place;
  // The test's own connection to the keychain, used to read, replace or delete the key item behind
  // the store's back.
  std::unique_ptr<KeychainBackend> raw;
};

// ---------------------------------------------------------------- round trip

TEST_F(KeptReportsTest, ARunComesBackWholeAndNothingOfItIsOnDiskInTheClear) {
  const std::vector<KeptReport> entries = sample_entries();
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->file(), file());
    // A new store has no run at all, which is something else than a run with zero entries.
    EXPECT_EQ(store->last_run_summary(), std::nullopt);
    EXPECT_TRUE(store->last_run().empty());
    ASSERT_TRUE(store->replace_run(at(2024, 2, 1, 9, 12), entries));

    auto summary = store->last_run_summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->started, at(2024, 2, 1, 9, 12));
    EXPECT_EQ(summary->entries, 3u);
    expect_same_entries(entries, store->last_run());
    for (const KeptReport& e : entries) {
      auto found = store->lookup(e.endpoint, e.payload);
      ASSERT_TRUE(found) << e.endpoint;
      expect_same_entry(e, *found);
    }
    // Another payload or another endpoint is another request.
    EXPECT_EQ(store->lookup("occupancy_summary.json", canonical_json_text(Json{{"as_of_to", "2024-01-30"}})),
              std::nullopt);
    EXPECT_EQ(store->lookup("unit_directory.json", entries[0].payload), std::nullopt);

    // While the store is open (its WAL and shared-memory files exist) and
    // after: no row, request, endpoint or key in the clear.
    std::optional<std::string> key_text = stored_key();
    ASSERT_TRUE(key_text);
    EXPECT_NE(key_text->find("\"key\""), std::string::npos);
    // The item is JSON with the key as 64 hex digits, that is 32 bytes. Both forms are searched
    // for below, as either would open the store.
    const std::string hex = Json::parse(*key_text)["key"].get<std::string>();
    ASSERT_EQ(hex.size(), 64u);
    std::string key_bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      // Two hex digits make one byte: "a1" becomes 0xa1.
      key_bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    // The first pass looks while the store is open, the second after it has been closed and the
    // side files may have been folded into the database.
    for (int pass = 0; pass < 2; ++pass) {
      const std::string disk = all_store_bytes(file());
      // Without this, searching an empty string would find nothing and the test would pass for no
      // reason.
      ASSERT_FALSE(disk.empty());
      // One text for each place a leak could come from: ledger rows, its request, a small entry,
      // an endpoint name, a member name of a request, and the key in both forms.
      for (const std::string& secret : {std::string(kRowMarker), std::string(kPayloadMarker), std::string("Elm Court"),
                                        std::string("general_ledger"), std::string("as_of_to"), hex, key_bytes}) {
        EXPECT_EQ(disk.find(secret), std::string::npos) << "pass " << pass << ": " << secret.substr(0, 20);
      }
      if (pass == 0) store.reset();
    }
  }
  // A store opened again (as at the next sign-in) reads the same run.
  auto again = open_store();
  ASSERT_TRUE(again);
  expect_same_entries(entries, again->last_run());
}

TEST_F(KeptReportsTest, ACommitReplacesTheRunAndACarriedEntryStaysAsItIs) {
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->replace_run(at(2024, 2, 1, 9, 12), sample_entries()));
  const KeptReport ledger = ledger_entry();
  // The ledger is the second entry both in this run and in the next, so seq 1 means the ledger
  // before and after the commit.
  const std::string sealed_before = query_blob(file(), "SELECT sealed FROM entries WHERE seq = 1 AND part = 0");
  ASSERT_FALSE(sealed_before.empty());

  // The next run asks for the occupancy summary again, reuses the ledger,
  // carries a request the store does not hold, and no longer needs the cash flow.
  KeptRun next(at(2024, 2, 8, 8, 0));
  KeptReport fresh = occupancy_entry();
  fresh.fetched = at(2024, 2, 8, 8, 1);
  fresh.rows = ReportFrame::from_json_rows(Json::parse(R"([{"occupied": 91, "number_of_units": 100}])"));
  // put hands over an answer that was fetched, rows included.
  next.put(fresh);
  // carry names a request and brings no rows: the entry the store already holds passes into the
  // new run.
  next.carry(ledger.endpoint, ledger.payload);
  // Carrying something the store does not hold is no error. It is left out, so the run below
  // counts two entries and not three.
  next.carry("rent_roll.json", "{}");
  // The run is moved from and must not be used again.
  ASSERT_TRUE(store->commit_run(std::move(next)));

  expect_same_entries({fresh, ledger}, store->last_run());
  // An entry that was neither put nor carried is gone once the run is committed.
  EXPECT_EQ(store->lookup(cash_flow_entry().endpoint, cash_flow_entry().payload), std::nullopt);
  auto summary = store->last_run_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->started, at(2024, 2, 8, 8, 0));
  EXPECT_EQ(summary->entries, 2u);
  // Carried, not written again: the same sealed bytes.
  EXPECT_EQ(query_blob(file(), "SELECT sealed FROM entries WHERE seq = 1 AND part = 0"), sealed_before);

  // Within one run the last put of a request is the one kept.
  KeptRun third(at(2024, 2, 15, 8, 0));
  KeptReport first_answer = occupancy_entry(), second_answer = occupancy_entry();
  second_answer.rows = ReportFrame::from_json_rows(Json::parse(R"([{"occupied": 92, "number_of_units": 100}])"));
  third.put(first_answer);
  third.put(second_answer);
  ASSERT_TRUE(store->commit_run(std::move(third)));
  // One entry with 92 occupied: the second put took the place of the first and did not add
  // another.
  expect_same_entries({second_answer}, store->last_run());
}

TEST_F(KeptReportsTest, AnEntryLargerThanOnePartComesBackWhole) {
  auto store = open_store();
  ASSERT_TRUE(store);
  // About 20 MB of rows: an entry in more than one sealed part.
  KeptReport big = ledger_entry(1);
  std::vector<std::string> memos;
  std::vector<double> amounts;
  // 250,000 memos of 71 to 76 characters are about 19 MB, and the amounts add 2 MB.
  for (int i = 0; i < 250000; ++i) {
    memos.push_back(std::string(70, 'w') + std::to_string(i));
    amounts.push_back(i * 0.25);
  }
  // The endpoint, payload and fetch time of the ledger entry stay; its single row is thrown away
  // and the columns are set directly.
  big.rows = ReportFrame();
  big.rows.set("memo", Column::texts(memos));
  big.rows.set("amount", Column::numbers(amounts));
  ASSERT_TRUE(store->replace_run(at(2024, 2, 1), {occupancy_entry(), big}));
  // Checks the premise of the test: with a single part the comparison below would say nothing
  // about joining parts. The cast lets query_blob return the result as the text "1".
  EXPECT_EQ(query_blob(file(), "SELECT CAST(max(parts) >= 2 AS BLOB) FROM entries"), "1");
  auto found = store->lookup(big.endpoint, big.payload);
  ASSERT_TRUE(found);
  expect_same_entry(big, *found);
  expect_same_entries({occupancy_entry(), big}, store->last_run());
}

// ---------------------------------------------------------------- stores that cannot be used

struct DamageCase {
  const char* name;
  // Damages the store of a closed KeptReportStore.
  std::function<void(KeptReportsTest&)> damage;
};

// Needed for readable failures, as a DamageCase holds a function that cannot be printed usefully.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Flips one byte of the first entry's ciphertext in the database file itself.
void flip_ciphertext_byte(const fs::path& file) {
  const std::string sealed = query_blob(file, "SELECT sealed FROM entries WHERE seq = 0 AND part = 0");
  // The search text below covers bytes 12 to 35 of the sealed value, so it must be longer than
  // that.
  ASSERT_GT(sealed.size(), 40u);
  std::string bytes = file_bytes(file);
  // Finds the sealed value in the raw file by 24 of its bytes. This works on a closed store, whose
  // pages have moved from the write-ahead log to the main file.
  const std::size_t at = bytes.find(sealed.substr(12, 24));
  ASSERT_NE(at, std::string::npos) << "the ciphertext is not in the main file";
  // Flips one bit, and the file keeps its length: SQLite still reads the row without complaint, so
  // the store has to notice the change itself.
  bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x10);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Damage done by SQL on the store's file.
DamageCase sql_damage(const char* name, std::string sql) {
  // The statement is moved into the lambda, which must own it because it runs long after this
  // function has returned.
  return DamageCase{name, [sql = std::move(sql)](KeptReportsTest& t) { run_sql(t.file(), sql); }};
}

class StoreDamage : public KeptReportsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(StoreDamage, IsDeletedAndMadeAgainWithOneLogLineAndNothingFromItIsReturned) {
  const DamageCase& c = GetParam();
  const std::vector<KeptReport> entries = sample_entries();
  {
    // The inner block closes the store before the damage is done. An open one could still hold
    // pages of the old content or write over the change.
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->replace_run(at(2024, 2, 1, 9, 12), entries));
  }
  // An ASSERT inside a helper leaves only that helper. This stops the test if the damage could not
  // be done.
  ASSERT_NO_FATAL_FAILURE(c.damage(*this));

  // Made before the store is opened: some damage shows on opening, some only when an entry is
  // read, and the single line must be counted either way.
  KeptLog log;
  auto store = KeptReportStore::open(place, "acme");
  ASSERT_TRUE(store);
  // The damaged entry first: it is never returned.
  EXPECT_EQ(store->lookup(entries[0].endpoint, entries[0].payload), std::nullopt);
  EXPECT_TRUE(store->last_run().empty());
  EXPECT_EQ(store->last_run_summary(), std::nullopt);
  for (const KeptReport& e : entries) EXPECT_EQ(store->lookup(e.endpoint, e.payload), std::nullopt) << e.endpoint;
  // Exactly one, although several reads came before: after the first discovery the store is new
  // and empty, not damaged.
  ASSERT_EQ(log.lines.size(), 1u) << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_NE(log.lines[0].find("Kept reports of acme could not be used ("), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find("they were deleted and the store made again"), std::string::npos) << log.lines[0];

  // The store made again works, also when opened anew.
  ASSERT_TRUE(store->replace_run(at(2024, 2, 8), {entries[1]}));
  // Closes the store, so the run below is read from the file and with the key now in the keychain.
  store.reset();
  auto again = KeptReportStore::open(place, "acme");
  ASSERT_TRUE(again);
  expect_same_entries({entries[1]}, again->last_run());
  // Opening the new store gave no further warning, so it was complete.
  EXPECT_EQ(log.lines.size(), 1u);
}

// In SwappedEntries, 1 - seq turns 0 into 1 and 1 into 0. The temporary copy is needed, as the
// UPDATE would otherwise read a row it had just overwritten. Moved entries are intact in
// themselves, so the store must tie the sealed bytes to the request they were filed under. Both
// user_version 0 and 2 are refused, a newer schema as much as an older one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreDamage,
    ::testing::Values(
        DamageCase{"AlteredCiphertext", [](KeptReportsTest& t) { flip_ciphertext_byte(t.file()); }},
        // The occupancy summary's sealed bytes under the ledger's name and the other way round.
        sql_damage("SwappedEntries",
                   "CREATE TEMP TABLE swapped AS SELECT seq, sealed FROM entries WHERE seq IN (0, 1);"
                   "UPDATE entries SET sealed = (SELECT sealed FROM swapped WHERE swapped.seq = 1 - entries.seq) "
                   "WHERE seq IN (0, 1);"),
        // The cash flow's entry, whole, under the occupancy summary's name.
        sql_damage("EntryFiledUnderAnotherRequest",
                   "CREATE TEMP TABLE occupancy AS SELECT key_id FROM entries WHERE seq = 0;"
                   "DELETE FROM entries WHERE seq = 0;"
                   "UPDATE entries SET key_id = (SELECT key_id FROM occupancy), seq = 0 WHERE seq = 2;"),
        sql_damage("RunRecordReplacedByTheKeyCheck",
                   "UPDATE meta SET sealed = (SELECT sealed FROM meta WHERE name = 'check') WHERE name = 'run'"),
        sql_damage("AnEntryMissing", "DELETE FROM entries WHERE seq = 0"),
        DamageCase{"AnotherKeyInTheKeychain",
                   [](KeptReportsTest& t) {
                     // A well-formed key of 64 hex digits, but not the one the store was sealed
                     // with. "short", further down, is not a key at all.
                     t.raw->set_password(t.service, "ReportStoreKey:acme",
                                         R"({"key": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})");
                   }},
        DamageCase{"KeyItemGone", [](KeptReportsTest& t) { t.raw->delete_password(t.service, "ReportStoreKey:acme"); }},
        DamageCase{"KeyItemNotAKey",
                   [](KeptReportsTest& t) { t.raw->set_password(t.service, "ReportStoreKey:acme", R"({"key": "short"})"); }},
        sql_damage("OlderSchema", "PRAGMA user_version = 0"),
        sql_damage("NewerSchema", "PRAGMA user_version = 2"),
        sql_damage("NoKeyCheck", "DELETE FROM meta WHERE name = 'check'"),
        DamageCase{"DamagedFileHeader",
                   [](KeptReportsTest& t) {
                     std::string bytes = file_bytes(t.file());
                     // The first 100 bytes of a SQLite file are its header, so SQLite no longer
                     // takes this file for a database.
                     for (std::size_t i = 0; i < 100; ++i) bytes[i] = 'x';
                     std::ofstream(t.file(), std::ios::binary | std::ios::trunc) << bytes;
                   }},
        DamageCase{"FileCutShort", [](KeptReportsTest& t) { fs::resize_file(t.file(), 4096); }},
        DamageCase{"NotADatabase",
                   [](KeptReportsTest& t) {
                     std::ofstream(t.file(), std::ios::binary | std::ios::trunc) << "just some text\n";
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeptReportsTest, ALinkInPlaceOfTheDatabaseIsNotFollowed) {
  const fs::path outside = root / "outside.txt";
  std::ofstream(outside) << "not the store's";
  // The store has not been opened yet, so the folder for the link has to be made here.
  fs::create_directories(folder);
  fs::create_symlink(outside, file());
  KeptLog log;
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->replace_run(at(2024, 2, 1), sample_entries()));
  // The link was removed and a real file put in its place. Had it been followed, the text in
  // outside.txt would be gone.
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(file_bytes(outside), "not the store's");
  // Finding the link counts as an unusable store and gives the one warning for that.
  EXPECT_EQ(log.lines.size(), 1u);
}

// ---------------------------------------------------------------- one writer at a time

TEST_F(KeptReportsTest, AWriteThatFindsTheStoreBusyWritesNothingAndReadersGoOn) {
  Tunables t = tunables();
  // A short wait, so the refused write gives up after 50 ms and the test stays quick.
  t.kept_reports_busy_ms = 50;
  ScopedTunables scoped(t);
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->replace_run(at(2024, 2, 1), sample_entries()));

  // Another writer holds the store.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock straight away, although this connection writes nothing.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  KeptLog log;
  EXPECT_FALSE(store->replace_run(at(2024, 2, 8), {occupancy_entry()}));
  ASSERT_EQ(log.lines.size(), 1u);
  // A busy store is not a damaged one: the write is skipped with a warning and the kept run stays,
  // unlike in the damage cases.
  EXPECT_NE(log.lines[0].find("writing a run skipped"), std::string::npos) << log.lines[0];
  // Readers are not held up, and the last run is as it was.
  expect_same_entries(sample_entries(), store->last_run());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // The same open store writes again once the lock is gone; it need not be opened anew.
  ASSERT_TRUE(store->replace_run(at(2024, 2, 8), {occupancy_entry()}));
  expect_same_entries({occupancy_entry()}, store->last_run());
  EXPECT_EQ(log.lines.size(), 1u);
}

// Runs of writer W, number N: 2 + N % 4 entries, every row saying W and N.
std::vector<KeptReport> numbered_run(const std::string& writer, int n) {
  std::vector<KeptReport> out;
  // Run 3 has 5 entries and run 4 has 2, so a later run is often shorter and entries left over
  // from the one before would show.
  for (int j = 0; j < 2 + n % 4; ++j) {
    Json rows = Json::array();
    for (int i = 0; i < 400; ++i) rows.push_back({{"writer", writer}, {"run", n}, {"j", j}, {"i", i}});
    // Both writers use the same endpoint and payloads, so their runs compete for the same
    // requests.
    out.push_back(KeptReport{"occupancy_summary.json", canonical_json_text(Json{{"j", j}}), at(2024, 2, 1),
                             ReportFrame::from_json_rows(rows)});
  }
  return out;
}

// A last run must be one whole run of one writer.
void expect_one_whole_run(const std::vector<KeptReport>& entries, const std::string& context) {
  ASSERT_FALSE(entries.empty()) << context;
  const std::string writer(entries[0].rows.col("writer").text(0));
  // The first row says which run this should be. The number of entries and the rest of the rows
  // are then checked against it.
  const int n = static_cast<int>(entries[0].rows.col("run").number(0));
  // Run 6 must have 2 + 6 % 4 = 4 entries; fewer or more means that a commit was seen in part.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(2 + n % 4)) << context << ": run " << writer << n;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const ReportFrame& f = entries[j].rows;
    ASSERT_EQ(f.rows(), 400u) << context;
    EXPECT_EQ(entries[j].payload, canonical_json_text(Json{{"j", j}})) << context;
    for (std::size_t i = 0; i < f.rows(); ++i) {
      ASSERT_EQ(f.col("writer").text(i), writer) << context << ": a mix of runs";
      ASSERT_EQ(f.col("run").number(i), n) << context << ": a mix of runs";
      ASSERT_EQ(f.col("j").number(i), static_cast<double>(j)) << context;
    }
  }
}

TEST_F(KeptReportsTest, TwoProcessesWriteAndReadAtOnce) {
  constexpr int kRuns = 25;
  // The child's side of the test: it works on the parent's store and returns before the code that
  // starts children.
  if (role() == "writer") {
    const std::string writer = env_or_empty(kWriterVariable);
    auto store = KeptReportStore::open(place, "acme");
    ASSERT_TRUE(store);
    // The store is already open here, so the two processes race in writing and reading, not in
    // opening.
    testing::StartGate::wait_in_child();
    int others = 0;
    for (int n = 0; n < kRuns; ++n) {
      // Must succeed although the other process writes too: a writer has to wait its turn within
      // the busy limit.
      ASSERT_TRUE(store->replace_run(at(2024, 2, 1), numbered_run(writer, n))) << "run " << n;
      std::vector<KeptReport> seen = store->last_run();
      // By now the other writer may have replaced the run. Either run is right, a mixture is not.
      expect_one_whole_run(seen, writer + " after run " + std::to_string(n));
      if (!seen.empty() && seen[0].rows.col("writer").text(0) != writer) ++others;
      // Runs have at least two entries, so j = 1 is there whichever writer came last.
      auto one = store->lookup("occupancy_summary.json", canonical_json_text(Json{{"j", 1}}));
      ASSERT_TRUE(one);
      EXPECT_EQ(one->rows.rows(), 400u);
    }
    // The parent looks for this line in the child's output. The count shows whether the two
    // processes really overlapped.
    std::printf("writer %s saw the other writer's run %d times\n", writer.c_str(), others);
    return;
  }
  // Stops a child with an unexpected role from starting children of its own.
  ASSERT_TRUE(role().empty());
  {
    // The key and the database exist before the two start.
    auto store = open_store();
    ASSERT_TRUE(store);
  }
  testing::StartGate gate;
  std::vector<std::unique_ptr<testing::SelfChild>> children;
  for (const char* writer : {"A", "B"}) {
    std::vector<std::string> env = child_environment("writer");
    env.push_back(std::string(kWriterVariable) + "=" + writer);
    // The gate is passed by address, so it must outlive the children's start. Each writer has its
    // own log file.
    children.push_back(std::make_unique<testing::SelfChild>(root / (std::string("writer-") + writer + ".log"), env,
                                                            std::vector<std::string>{}, &gate));
  }
  // Opened after both children have been created, so that neither gets a head start.
  gate.open();
  for (auto& child : children) {
    EXPECT_TRUE(child->finish());
    if (auto at = child->output().find("writer "); at != std::string::npos) {
      // Prints from "writer " to the end of that line. If there is no line break, npos + 1 wraps
      // to 0 and the length becomes huge, which substr cuts to the rest of the text.
      std::printf("%s", child->output().substr(at, child->output().find('\n', at) + 1 - at).c_str());
    }
  }
  auto store = open_store();
  ASSERT_TRUE(store);
  expect_one_whole_run(store->last_run(), "at the end");
  EXPECT_EQ(store->last_run_summary()->entries, store->last_run().size());
}

// ---------------------------------------------------------------- a write the disk refuses

TEST_F(KeptReportsTest, AWriteTheDiskRefusesDropsTheStoreAndItIsMadeAgain) {
  // Done in a child because the limit set below holds for a whole process, and an ordinary process
  // cannot raise its hard limit again.
  if (role() == "small-disk") {
    auto store = KeptReportStore::open(place, "acme");
    ASSERT_TRUE(store);
    // A small run is stored first, so there is something to lose when the large write fails.
    ASSERT_TRUE(store->replace_run(at(2024, 2, 1), {occupancy_entry()}));
    // No file of this process may grow past 1 MB from here on (a full disk
    // as the store meets it: a write that fails).
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // 1 << 20 is 1,048,576 bytes. The signal is ignored beforehand because its default action
    // would end the process; ignored, it leaves a write that returns an error.
    limit.rlim_cur = limit.rlim_max = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    KeptLog log;
    // 40,000 rows with memos of about 29 characters come to more than 1 MB before the other
    // columns are counted.
    EXPECT_FALSE(store->replace_run(at(2024, 2, 8), {occupancy_entry(), ledger_entry(40000)}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("they were deleted and the store made again"), std::string::npos) << log.lines[0];
    // The earlier run is lost as well: after a failed write the whole store is dropped, where a
    // busy one is kept.
    EXPECT_TRUE(store->last_run().empty());
    EXPECT_LT(fs::file_size(store->file()), std::uintmax_t{1} << 20);
    // Small runs still fit.
    ASSERT_TRUE(store->replace_run(at(2024, 2, 8), {occupancy_entry()}));
    expect_same_entries({occupancy_entry()}, store->last_run());
    EXPECT_EQ(log.lines.size(), 1u);
    return;
  }
  testing::SelfChild child(root / "small-disk.log", child_environment("small-disk"));
  // The parent has no checks of its own beyond the child's result.
  EXPECT_TRUE(child.finish());
}

// ---------------------------------------------------------------- no keychain

TEST_F(KeptReportsTest, WithoutAUsableKeychainThereIsNoStoreAndNothingOnDisk) {
  // SetUp returned early for this role, so `raw` is null and only `place` may be used here.
  if (role() == "no-bus") {
    KeptLog log;
    EXPECT_EQ(KeptReportStore::open(place, "acme"), nullptr);
    // A store that cannot have a key must not even create its folder.
    EXPECT_FALSE(fs::exists(root / "cache"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Kept reports of acme are off: no usable keychain"), std::string::npos);
    return;
  }
  struct Case {
    const char* name;
    KeychainBackendProvider provider;
  };
  // The keychain fails at a different point in each row: no provider, a provider that throws, a
  // backend whose calls throw, and one that works but keeps its items in a file.
  const Case cases[] = {
      {"no keychain support", KeychainBackendProvider{}},
      {"no keychain service",
       []() -> std::unique_ptr<KeychainBackend> { throw NoKeyringError("No keychain service is available."); }},
      {"the keychain fails", []() -> std::unique_ptr<KeychainBackend> {
         // A keychain that answers the probe but refuses every item.
         class Refusing final : public KeychainBackend {
          public:
           std::string identifier() const override { return "Refusing Secret Service"; }
           std::optional<double> priority() const override { return std::nullopt; }
           // Reports the accepted kind, so the store cannot turn it down by kind and has to cope
           // with the exceptions from its calls.
           KeychainKind kind() const override { return KeychainKind::SecretService; }
           std::optional<std::string> get_password(const std::string&, const std::string&) override {
             throw KeychainError("Cannot create an item in a locked collection");
           }
           void set_password(const std::string&, const std::string&, const std::string&) override {
             throw KeychainError("Cannot create an item in a locked collection");
           }
           void delete_password(const std::string&, const std::string&) override {
             throw KeychainError("Cannot create an item in a locked collection");
           }
         };
         return std::make_unique<Refusing>();
       }},
      {"a keychain that keeps secrets in a file", []() -> std::unique_ptr<KeychainBackend> {
         class FileKeychain final : public KeychainBackend {
          public:
           std::string identifier() const override { return "keyrings.alt.file.PlaintextKeyring"; }
           std::optional<double> priority() const override { return 1.0; }
           // None of its calls fail, so it is the kind or the identifier that must rule it out. A
           // key in a plain file would lie as open as the reports it protects.
           KeychainKind kind() const override { return KeychainKind::File; }
           std::optional<std::string> get_password(const std::string&, const std::string&) override {
             return std::nullopt;
           }
           void set_password(const std::string&, const std::string&, const std::string&) override {}
           void delete_password(const std::string&, const std::string&) override {}
         };
         return std::make_unique<FileKeychain>();
       }},
  };
  for (const Case& c : cases) {
    KeptLog log;
    // Same folder and service as the fixture's, but with this row's provider.
    KeptReportsPlace no_keychain{folder, service, c.provider};
    EXPECT_EQ(KeptReportStore::open(no_keychain, "acme"), nullptr) << c.name;
    EXPECT_FALSE(fs::exists(root / "cache")) << c.name;
    EXPECT_EQ(log.lines.size(), 1u) << c.name;
  }
  // The real keychain with no session bus to reach it.
  testing::SelfChild child(root / "no-bus.log", child_environment("no-bus"),
                           {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_TRUE(child.finish());
}

// ---------------------------------------------------------------- sign-out

TEST_F(KeptReportsTest, EraseDeletesTheFilesAndTheKey) {
  // Kept open through the erase on purpose, to see below what an open store does once its file and
  // key are gone.
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->replace_run(at(2024, 2, 1), sample_entries()));
  const std::optional<std::string> old_key = stored_key();
  ASSERT_TRUE(old_key);
  ASSERT_TRUE(fs::exists(file()));
  // Makes sure there is a side file to delete; otherwise the check after the erase would pass
  // without testing it.
  ASSERT_TRUE(fs::exists(file().string() + "-wal"));

  EXPECT_TRUE(KeptReportStore::erase(place, "acme"));
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(file().string() + suffix)) << suffix;
  EXPECT_EQ(stored_key(), std::nullopt);

  // A store still open elsewhere finds nothing and makes nothing again.
  EXPECT_EQ(store->lookup(occupancy_entry().endpoint, occupancy_entry().payload), std::nullopt);
  EXPECT_TRUE(store->last_run().empty());
  // After a sign-out an open store must not bring the file back, so the write is refused and no
  // new key is made either.
  EXPECT_FALSE(store->replace_run(at(2024, 2, 8), {occupancy_entry()}));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(stored_key(), std::nullopt);
  // Closed before the folder is used again, so that it has no part in the steps below.
  store.reset();

  // Erasing again, or a subdomain never kept, is not an error.
  EXPECT_TRUE(KeptReportStore::erase(place, "acme"));
  // Nothing was ever stored under this name; erase reports success because nothing is left to
  // delete.
  EXPECT_TRUE(KeptReportStore::erase(place, "never-kept"));
  // The next store starts empty, under a new key.
  auto fresh = open_store();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->last_run().empty());
  ASSERT_TRUE(stored_key());
  // A copy of the old file could not be read with the new key.
  EXPECT_NE(stored_key(), old_key);
}

TEST_F(KeptReportsTest, AStoreMadeAgainByAnotherCopyIsFollowed) {
  auto first = open_store();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->replace_run(at(2024, 2, 1), sample_entries()));
  // Another copy of the program deletes the files (as when it found them
  // unusable) and makes the store again with a run of its own.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file().string() + suffix);
  // Unlike after an erase, the key is still in the keychain, so this store can be read by `first`
  // as well.
  auto second = open_store();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->replace_run(at(2024, 2, 8), {cash_flow_entry()}));
  // The first sees that run, not the one of the file it had open, and writes to the new file.
  expect_same_entries({cash_flow_entry()}, first->last_run());
  // If `first` still wrote to the deleted file it had open, the write would succeed and `second`
  // would not see it.
  ASSERT_TRUE(first->replace_run(at(2024, 2, 9), {occupancy_entry()}));
  expect_same_entries({occupancy_entry()}, second->last_run());
}

// ---------------------------------------------------------------- files

TEST_F(KeptReportsTest, TheFolderIsPrivateAndEveryFileOnlyTheUsers) {
  struct Umask {
    mode_t saved = ::umask(0);  // the most permissive: nothing may rely on it
    // The mask belongs to the whole process. The destructor puts it back even when an ASSERT
    // leaves the test early.
    ~Umask() { ::umask(saved); }
  } umask_zero;
  struct Case {
    const char* name;
    // Prepares the folder after the clean-up and before the store is opened.
    std::function<void()> before;
  };
  const Case cases[] = {
      {"made fresh", [] {}},
      {"found open to others",
       [this] {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
         // Leaves an empty file, which then gets the looser mode 0644. Opening the store has to
         // tighten a folder and a file it did not make.
         std::ofstream(file()).flush();
         ::chmod(file().c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the key and files of the row before, so the second row starts from what its own
    // `before` made.
    KeptReportStore::erase(place, "acme");
    fs::remove_all(root / "cache");
    c.before();
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->replace_run(at(2024, 2, 1), sample_entries()));
    EXPECT_EQ(mode_of(folder), 0700u);
    // Checked while the store is open, as the side files exist then. They hold the same data as
    // the database and need the same mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path p = file().string() + suffix;
      ASSERT_TRUE(fs::exists(p)) << p;
      EXPECT_EQ(mode_of(p), 0600u) << p;
    }
  }
}

TEST(KeptReportsFile, IsNamedByTheSubdomainLabelAlone) {
  const fs::path folder = "/home/u/.cache/corvane";
  struct Case {
    const char* subdomain;
    std::optional<fs::path> expected;
  };
  // Blanks, capitals and the service's own domain are normalised, but "a/b" is refused, whereas
  // _normalize_appfolio_subdomain just drops slashes. Whatever could name a path outside the
  // folder gives no file at all.
  const Case cases[] = {
      {"acme", folder / "acme.kept-reports.sqlite"},
      {"  ACME-Homes ", folder / "acme-homes.kept-reports.sqlite"},
      {"https://acme.appfolio.com", folder / "acme.kept-reports.sqlite"},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../evil", std::nullopt},
      {"a/b", std::nullopt},
      {"acme.example.com", std::nullopt},
      {"acme%2f..", std::nullopt},
      {"acme\n", folder / "acme.kept-reports.sqlite"},
      {"ac me", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_reports_file(folder, c.subdomain), c.expected) << c.subdomain;
  // The same account name the fixture uses to reach the key item, so a change here must be made
  // there too.
  EXPECT_EQ(kept_reports_key_account("acme"), "ReportStoreKey:acme");
}

TEST_F(KeptReportsTest, ASubdomainThatIsNotALabelGetsNoStore) {
  for (const char* subdomain : {"../../etc", "a/b", ""}) {
    EXPECT_EQ(KeptReportStore::open(place, subdomain), nullptr) << subdomain;
  }
  // A refused name leaves no trace, not even the folder.
  EXPECT_FALSE(fs::exists(root / "cache"));
}

TEST(KeptReportsFolder, FollowsTheCacheFolderOfTheDesktop) {
  struct Saved {
    // Optional, because unset and empty are different states and both have to be put back as they
    // were. The values are copied since setenv may overwrite what getenv points to.
    std::optional<std::string> xdg, home;
    Saved() {
      if (const char* v = std::getenv("XDG_CACHE_HOME")) xdg = v;
      if (const char* v = std::getenv("HOME")) home = v;
    }
    // Runs at the end of the test, so later tests in this process see the real environment again.
    ~Saved() {
      xdg ? ::setenv("XDG_CACHE_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
      home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    }
  } saved;
  struct Case {
    // A null pointer stands for an unset variable; "" is set but empty.
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // An empty or relative XDG_CACHE_HOME is ignored, as the XDG rules say, and HOME/.cache is used.
  // With neither variable there is no folder, and no guess is made.
  const Case cases[] = {
      {"/tmp/xdg-cache", "/home/u", fs::path("/tmp/xdg-cache/corvane")},
      {nullptr, "/home/u", fs::path("/home/u/.cache/corvane")},
      {"relative/cache", "/home/u", fs::path("/home/u/.cache/corvane")},
      {"", "/home/u", fs::path("/home/u/.cache/corvane")},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(kept_reports_folder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

// ---------------------------------------------------------------- what is not asked for again

TEST(KeptReplyStillCurrent, OnlyPastOccupancyAndClosedLedgerYearsStand) {
  const std::string occupancy = "occupancy_summary.json", ledger = "general_ledger.json";
  // Dates are passed as text, so a row can also hold one that does not exist or is written too
  // short.
  auto as_of = [](const char* date) { return canonical_json_text(Json{{"as_of_to", date}}); };
  auto posted = [](const char* from, const char* to) {
    return canonical_json_text(Json{{"property_visibility", "active"},
                                    {"property_corporate_entity_combination", "corporate_entities_only"},
                                    {"posted_on_from", from},
                                    {"posted_on_to", to}});
  };
  // Tuesday 11 March 2025, 09:00; the next Monday refresh is 17 March, 03:00.
  const LocalDateTime fetched = at(2025, 3, 11, 9, 0);
  struct Case {
    const char* name;
    std::string endpoint;
    std::string payload;
    LocalDateTime fetched;
    LocalDateTime now;
    bool current;
  };
  // Occupancy stands if its day is before the day of the fetch, with no limit on age. A ledger
  // must end in a year before that of the fetch and lasts until the next Monday at 03:00: fetched
  // on 17 March at 03:00 sharp, it stands until 24 March, 02:59:59. A time before the fetch, a
  // date that cannot be read, or any other report listed here means asking again.
  const Case cases[] = {
      {"occupancy of a day before the fetch", occupancy, as_of("2025-03-10"), fetched, at(2025, 3, 12, 10), true},
      {"occupancy years back", occupancy, as_of("2020-12-31"), at(2021, 1, 1), at(2025, 3, 12), true},
      {"occupancy of the fetch day itself", occupancy, as_of("2025-03-11"), fetched, at(2025, 3, 12, 10), false},
      {"occupancy of today", occupancy, as_of("2025-03-12"), at(2025, 3, 12, 8), at(2025, 3, 12, 10), false},
      {"occupancy of a later day", occupancy, as_of("2025-04-30"), fetched, at(2025, 3, 12), false},
      {"occupancy, not a date", occupancy, as_of("2025-02-30"), fetched, at(2025, 3, 12), false},
      {"occupancy, a short date", occupancy, as_of("2025-3-1"), fetched, at(2025, 3, 12), false},
      {"occupancy, no as-of date", occupancy, canonical_json_text(Json::object()), fetched, at(2025, 3, 12), false},
      {"occupancy, payload not JSON", occupancy, "{as_of_to", fetched, at(2025, 3, 12), false},
      {"occupancy, a clock gone back", occupancy, as_of("2025-03-10"), fetched, at(2025, 3, 11, 8), false},
      {"ledger of past years", ledger, posted("2020-01-01", "2024-12-31"), fetched, at(2025, 3, 12, 10), true},
      {"ledger, just before the refresh", ledger, posted("2020-01-01", "2024-12-31"), fetched,
       at(2025, 3, 17, 2, 59, 59), true},
      {"ledger, once the refresh came", ledger, posted("2020-01-01", "2024-12-31"), fetched, at(2025, 3, 17, 3),
       false},
      {"ledger fetched at a refresh, a week on less a second", ledger, posted("2020-01-01", "2024-12-31"),
       at(2025, 3, 17, 3), at(2025, 3, 24, 2, 59, 59), true},
      {"ledger fetched at a refresh, a week on", ledger, posted("2020-01-01", "2024-12-31"), at(2025, 3, 17, 3),
       at(2025, 3, 24, 3), false},
      {"ledger of this year", ledger, posted("2025-01-01", "2025-02-28"), fetched, at(2025, 3, 12), false},
      {"ledger of a year still open when fetched", ledger, posted("2024-01-01", "2024-12-31"), at(2024, 12, 30),
       at(2025, 1, 2), false},
      {"ledger, no end date", ledger, canonical_json_text(Json{{"posted_on_from", "2020-01-01"}}), fetched,
       at(2025, 3, 12), false},
      {"ledger, a clock gone back", ledger, posted("2020-01-01", "2024-12-31"), fetched, at(2025, 3, 10), false},
      {"another report of past years", "income_register.json",
       canonical_json_text(Json{{"receipt_date_from", "2020-01-01"}, {"receipt_date_to", "2024-12-31"}}), fetched,
       at(2025, 3, 12), false},
      {"the unit directory", "unit_directory.json", "{}", fetched, at(2025, 3, 11, 9, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_reply_still_current(c.endpoint, c.payload, c.fetched, c.now), c.current) << c.name;
  }
}

TEST(KeptReportsStatusText, SaysWhenInPlainEnglishUnderAnyLocale) {
  // Day and month names must stay English even while the process uses another locale.
  testing_support::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << testing_support::CommaLocale::kMissing;
  struct Case {
    LocalDateTime when;
    LocalDateTime now;
    const char* expected;
  };
  // The year is shown only when it differs from that of `now`, as for 29 Feb 2024 seen in 2025.
  // The day has no leading zero, the hour has one, and seconds are dropped, so 23:59:59 shows as
  // 23:59.
  const Case cases[] = {
      {at(2021, 1, 4, 9, 12), at(2021, 1, 4, 9, 30), "Mon 4 Jan, 09:12"},
      {at(2024, 12, 31, 23, 59, 59), at(2024, 12, 31, 23, 59, 59), "Tue 31 Dec, 23:59"},
      {at(2024, 2, 29, 0, 5), at(2025, 3, 1), "Thu 29 Feb 2024, 00:05"},
      {at(2025, 7, 13, 14, 0), at(2025, 7, 14), "Sun 13 Jul, 14:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_reports_time_text(c.when, c.now), c.expected);
  // The three escaped bytes are the single ellipsis character in UTF-8, not three dots.
  EXPECT_EQ(kept_reports_status_text(at(2021, 1, 4, 9, 12), at(2021, 1, 4, 9, 30)),
            "Showing reports from Mon 4 Jan, 09:12; refreshing\xe2\x80\xa6");
}

}  // namespace
}  // namespace corvane
