#pragma once
// Kept reports: the report replies of the last automatic run, kept on this
// computer when the user asks for it, so that the next sign-in can draw every
// view at once and ask again only for what can have changed.
//
// What is on disk. One SQLite database per AppFolio subdomain in a folder of
// its own (kept_reports_folder(): $XDG_CACHE_HOME/corvane, else
// ~/.cache/corvane), the folder 0700 and every file 0600 (the database and
// its -wal/-shm/-journal files). The file name comes from the validated
// subdomain label alone. Every entry (one report's reply: endpoint,
// canonical payload, the local time it was fetched, and its rows) is
// encrypted and authenticated with AES-256-GCM under a fresh 96-bit nonce;
// the associated data binds it to the store's schema version and to its key
// (endpoint and payload), so that entries cannot be swapped, cut or moved.
// Lookups go through a keyed hash of endpoint and payload, so not even the
// requests are on disk in the clear. The one 256-bit key is random and lives
// in the operating system's keychain as its own item beside the credentials
// (same keychain service, account "ReportStoreKey:<subdomain>"); without a
// usable keychain there is no store.
//
// A store that cannot be used (another key, an altered entry, another schema,
// a damaged file, a full disk) is deleted and built again empty, with one
// line in the log; an entry that fails authentication is never returned.
//
// Several processes (a window and a scheduled export) may use one store at
// once: a run's entries are written in one transaction (commit_run), so a
// reader sees the whole last run or the whole run before it, never a part;
// writers take turns (WAL mode, busy time-out tunables().kept_reports_busy_ms).
//
// Threads: every call blocks (keychain calls may wait for an unlock prompt,
// writes for the other writer) and must not be made on the interface thread.
// One KeptReportStore may be shared by threads; its calls take turns. The
// keychain through QtKeychain needs a QCoreApplication.
//
// The automatic run uses it through core/kept_runs.hpp.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/tunables.hpp"
#include "core/secure_store.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// The layout version of the database and of its entries (it is part of every
// entry's associated data). A store of any other version is rebuilt.
inline constexpr int kKeptReportsSchemaVersion = 1;

// One report reply: all pages of one request. `payload` is the request's
// canonical_json_text (services/canonical_json.hpp), or "" for a request
// without a body. A reply that is not a table (the cash flow's row objects)
// is kept as a frame of one row whose one cell holds the JSON value.
struct KeptReport {
  std::string endpoint;  // as the request names it, e.g. "general_ledger.json"
  std::string payload;
  LocalDateTime fetched;  // local time the reply came (tunables().clock)
  ReportFrame rows;
};

// Where kept reports live: the folder and the keychain. Tests and the demo
// pass their own.
struct KeptReportsPlace {
  std::filesystem::path folder;
  std::string keychain_service;
  KeychainBackendProvider keychain;
};

// $XDG_CACHE_HOME/corvane (when that is an absolute path), else
// ~/.cache/corvane (the platform's cache folder elsewhere); absent when
// there is no home folder.
std::optional<std::filesystem::path> kept_reports_folder();
// The user's place: kept_reports_folder(), tunables().keychain_service and
// the system keychain (or the folder and service the Tunables name instead).
// Absent when there is no cache folder.
std::optional<KeptReportsPlace> kept_reports_place();

// The keychain account of a subdomain's key: "ReportStoreKey:" + subdomain.
std::string kept_reports_key_account(std::string_view subdomain);
// The database file of a subdomain inside `folder`, or absent when the
// subdomain is not one valid DNS label (after the sign-in's normalisation).
std::optional<std::filesystem::path> kept_reports_file(const std::filesystem::path& folder,
                                                       std::string_view subdomain);

// The entries of one run, gathered while it goes and written at its end.
class KeptRun {
 public:
  // `started`: the run's time, shown later by the status line.
  explicit KeptRun(LocalDateTime started) : started_(started) {}

  // A reply fetched in this run. A later put or carry of the same endpoint
  // and payload replaces it.
  void put(KeptReport entry);
  // A kept reply that this run used instead of asking again: it stays as it
  // is on disk (not written again), with its own fetched time. Dropped at
  // commit when the store no longer holds it.
  void carry(std::string endpoint, std::string payload);

  LocalDateTime started() const { return started_; }
  std::size_t size() const { return items_.size(); }

 private:
  friend class KeptReportStore;
  struct Item {
    KeptReport entry;  // a carried one: its endpoint and payload alone
    bool carried = false;
  };
  LocalDateTime started_;
  std::vector<Item> items_;
};

// The last run's time and size.
struct KeptRunSummary {
  LocalDateTime started;
  std::size_t entries = 0;
};

class KeptReportStore {
 public:
  // The subdomain's store, created (folder, key, database) when missing.
  // Absent when there can be none: the subdomain is not a valid label, the
  // folder cannot be made private, no usable keychain, no database can be
  // made. A store found unusable is rebuilt here. Never throws.
  static std::unique_ptr<KeptReportStore> open(const KeptReportsPlace& place, std::string_view subdomain);

  // Deletes the subdomain's database files and its keychain item (sign-out).
  // True when both are gone (also when there was nothing); false, with a log
  // line, when a file or the key could not be deleted. Never throws.
  static bool erase(const KeptReportsPlace& place, std::string_view subdomain);

  // Once its file is deleted (an erase here or in another process), a store
  // stays off: every call below answers nothing and writes nothing. When
  // another process made the store again, the next call opens the new file.
  ~KeptReportStore();
  KeptReportStore(const KeptReportStore&) = delete;
  KeptReportStore& operator=(const KeptReportStore&) = delete;

  // The last run's entry for the request, or absent (not kept, the store is
  // busy, or unusable and now rebuilt).
  std::optional<KeptReport> lookup(std::string_view endpoint, std::string_view payload);
  // Every entry of the last run, in the order the run gave them; empty when
  // none (or when the store was unusable and is now rebuilt). One snapshot:
  // never a part of one run and a part of another.
  std::vector<KeptReport> last_run();
  // The last run's time and size; absent when no run was kept.
  std::optional<KeptRunSummary> last_run_summary();

  // Replaces the last run by `run` in one transaction; entries the run
  // neither put nor carried are deleted. False when nothing was written: the
  // other writer kept the store busy past the time-out, or the store was
  // unusable (then it is rebuilt empty).
  bool commit_run(KeptRun run);
  // commit_run of a run of these entries.
  bool replace_run(LocalDateTime started, std::vector<KeptReport> entries);

  // The database file.
  const std::filesystem::path& file() const;

 private:
  struct Impl;
  explicit KeptReportStore(std::unique_ptr<Impl> impl);
  // Runs `body` on a usable store; a store found unusable is rebuilt and
  // `fallback` returned, as it is when the store is busy or off.
  template <class T, class Body>
  T guarded(const char* action, T fallback, Body&& body);

  std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

// Whether a kept reply can stand for the request at `now` without asking
// again (the payload as canonical text):
// - an occupancy summary ("occupancy_summary.json") whose as-of date was
//   already past when it was fetched;
// - a general ledger ("general_ledger.json") whose period ended in a year
//   before the one it was fetched in, until it is 7 days old or the next
//   Monday refresh (03:00) after its fetch has come, whichever is first.
// Everything else, an unreadable payload, or a `now` before `fetched`: false.
bool kept_reply_still_current(std::string_view endpoint, std::string_view payload, const LocalDateTime& fetched,
                              const LocalDateTime& now);

// "Mon 4 Jan, 09:12": English day and month names and a 24-hour clock,
// whatever the locale; the year follows the day ("Mon 4 Jan 2021, 09:12")
// when it is not `now`'s year.
std::string kept_reports_time_text(const LocalDateTime& when, const LocalDateTime& now);
// "Showing reports from Mon 4 Jan, 09:12; refreshing…"
std::string kept_reports_status_text(const LocalDateTime& when, const LocalDateTime& now);

}  // namespace corvane
