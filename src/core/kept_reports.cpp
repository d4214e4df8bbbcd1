// The kept-reports store: files, keychain item, SQLite layout and the
// sealing of entries.
//
// Layout (user_version = kKeptReportsSchemaVersion):
//   meta(name, sealed)   "check": a known text sealed under the key, to tell
//                        another key at once; "run": the last run's record
//                        (generation, number of entries, start time), sealed
//   entries(key_id, part, parts, gen, seq, sealed)
//                        key_id = HMAC of endpoint and payload; one entry in
//                        parts of at most kPartBytes of plaintext, each
//                        sealed with (schema, key_id, part, parts) as its
//                        associated data; gen = the run that holds it; seq =
//                        its place in that run
// Only sealed bytes, keyed hashes and small integers are ever written, so the
// database, its WAL and its journal hold nothing in the clear.
#include "core/kept_reports.hpp"

#include <QStandardPaths>
#include <QtGlobal>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "core/kept_report_seal.hpp"
#include "core/log.hpp"
#include "services/byte_codec.hpp"
#include "services/report_frame_codec.hpp"
#include "services/reports.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane {

using namespace kept_reports_detail;
namespace fs = std::filesystem;

namespace {

const Logger& kept_log() {
  static const Logger logger("corvane.core.kept_reports");
  return logger;
}

constexpr std::size_t kPartBytes = std::size_t{16} << 20;
constexpr std::string_view kCheckText = "corvane kept reports: key check";
constexpr const char* kKeyMember = "key";
// The database's own file and the side files SQLite keeps beside it.
constexpr const char* kFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// ---------------------------------------------------------------- failures

// The store cannot be used as it is: delete it and make it again.
class Unusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The key check does not open: the database was made with another key.
class WrongKey : public Unusable {
 public:
  using Unusable::Unusable;
};
// Another process holds the store (or replaced its file): try again later.
class Transient : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- files

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

#if !defined(_WIN32)

std::string errno_text() { return std::strerror(errno); }

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The folder made when missing (and any missing folder above it, 0700 as
// the desktop's cache folder should be), a real folder (not a link) of this
// user, mode 0700.
bool make_private_folder(const fs::path& folder, std::string& why) {
  fs::path prefix;
  for (const fs::path& part : folder.parent_path()) {
    prefix /= part;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(prefix.c_str(), 0700);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + folder.string() + ": " + errno_text();
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    why = "cannot read " + folder.string() + ": " + errno_text();
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    why = folder.string() + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    why = "cannot make " + folder.string() + " private: " + errno_text();
    return false;
  }
  return true;
}

// Opens (and with `create`, makes) the database file itself, never through
// a link, and makes it 0600 before SQLite opens it: SQLite gives its -wal,
// -shm and -journal files the database's mode. Absent (why empty) when the
// file does not exist and may not be made.
std::optional<FileIdentity> private_file(const fs::path& file, bool create, std::string& why) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno != ENOENT) why = "cannot open " + file.string() + ": " + errno_text();
    return std::nullopt;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (!ok) {
    why = file.string() + " is not a file of this user";
  } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    why = "cannot make " + file.string() + " private: " + errno_text();
    ok = false;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

// The side files get the database's mode from SQLite; this makes sure.
void tighten_side_files(const fs::path& file) {
  for (const char* suffix : kFileSuffixes) {
    if (*suffix == '\0') continue;
    fs::path side = file.string() + suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
      ::chmod(side.c_str(), st.st_mode & 0700);
    }
  }
}

#else

bool make_private_folder(const fs::path&, std::string& why) {
  why = "kept reports are not supported on this platform";
  return false;
}
std::optional<FileIdentity> private_file(const fs::path&, bool, std::string& why) {
  why = "kept reports are not supported on this platform";
  return std::nullopt;
}
std::optional<FileIdentity> identity_of(const fs::path&) { return std::nullopt; }
void tighten_side_files(const fs::path&) {}

#endif

// Deletes the database and its side files; missing ones count as deleted.
bool delete_store_files(const fs::path& file, std::string& why) {
  bool ok = true;
  for (const char* suffix : kFileSuffixes) {
    std::error_code ec;
    fs::path path = file.string() + suffix;
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      why = "cannot delete " + path.string() + ": " + ec.message();
      ok = false;
    }
  }
  return ok;
}

// ---------------------------------------------------------------- SQLite

[[noreturn]] void sql_failed(sqlite3* db, int rc, const char* what) {
  std::string text = std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || rc == SQLITE_READONLY_DBMOVED) throw Transient(text);
  throw Unusable(text);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) sql_failed(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  // The bytes must stay alive until the statement is reset.
  Statement& bind_blob(int i, std::string_view bytes) {
    check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_STATIC));
    return *this;
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sql_failed(db_, rc, "step");
  }
  void run() {
    while (step()) {
    }
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string_view blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
  }
  std::string text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) sql_failed(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  explicit Connection(const fs::path& file) {
    int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string text = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw Unusable("open: " + text);
    }
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void configure() {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, tunables().kept_reports_busy_ms);
    // secure_delete: freed pages are overwritten (they only ever held sealed
    // bytes, but then not even those stay behind). Temporary data stays in
    // memory. The WAL is cut back after checkpoints.
    exec("PRAGMA secure_delete=ON; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
         "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON; PRAGMA journal_size_limit=4194304");
    Statement wal(db_, "PRAGMA journal_mode=WAL");
    if (!wal.step() || wal.text(0) != "wal") throw Unusable("the database cannot use a write-ahead log");
  }

  sqlite3* get() const { return db_; }
  // Copies the write-ahead log into the database and empties it, so that a
  // run is not on disk twice; skipped (never waited for) while a reader
  // still needs the log.
  void shrink_log() {
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, tunables().kept_reports_busy_ms);
  }
  void exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sql_failed(db_, rc, "exec");
  }

 private:
  sqlite3* db_ = nullptr;
};

class Transaction {
 public:
  Transaction(Connection& db, bool write) : db_(db) { db_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Transaction() {
    if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_.exec("COMMIT");
    open_ = false;
  }

 private:
  Connection& db_;
  bool open_ = true;
};

// ---------------------------------------------------------------- records

enum class SealKind : std::uint8_t { Check = 'c', Run = 'r', Entry = 'e' };

std::string associated_data(SealKind kind, std::string_view entry_id = {}, std::uint32_t part = 0,
                            std::uint32_t parts = 0) {
  ByteWriter w;
  w.bytes().append("corvane kept reports");
  w.put<std::uint32_t>(kKeptReportsSchemaVersion);
  w.put(static_cast<std::uint8_t>(kind));
  w.put_text(entry_id);
  w.put(part);
  w.put(parts);
  return w.take();
}

void put_time(ByteWriter& w, const LocalDateTime& t) {
  w.put<std::int32_t>(t.year);
  for (int v : {static_cast<int>(t.month), static_cast<int>(t.day), t.hour, t.minute, t.second}) {
    w.put(static_cast<std::uint8_t>(v));
  }
  w.put(static_cast<std::uint16_t>(t.millisecond));
}

LocalDateTime get_time(ByteReader& r) {
  LocalDateTime t;
  t.year = r.get<std::int32_t>();
  t.month = r.get<std::uint8_t>();
  t.day = r.get<std::uint8_t>();
  t.hour = r.get<std::uint8_t>();
  t.minute = r.get<std::uint8_t>();
  t.second = r.get<std::uint8_t>();
  t.millisecond = r.get<std::uint16_t>();
  return t;
}

struct RunRecord {
  std::int64_t generation = 0;
  std::uint64_t entries = 0;
  LocalDateTime started;
};

std::optional<RunRecord> read_run(Connection& db, const SealKeys& keys) {
  Statement q(db.get(), "SELECT sealed FROM meta WHERE name = 'run'");
  if (!q.step()) return std::nullopt;
  std::string plain;
  if (!keys.open(associated_data(SealKind::Run), q.blob(0), plain)) {
    throw Unusable("the run record fails authentication");
  }
  ByteReader r(plain);
  RunRecord run;
  run.generation = r.get<std::int64_t>();
  run.entries = r.get<std::uint64_t>();
  run.started = get_time(r);
  if (!r.at_end()) r.fail();
  return run;
}

void write_run(Connection& db, const SealKeys& keys, const RunRecord& run) {
  ByteWriter w;
  w.put(run.generation);
  w.put(run.entries);
  put_time(w, run.started);
  std::string sealed = keys.seal(associated_data(SealKind::Run), w.bytes());
  Statement q(db.get(), "INSERT OR REPLACE INTO meta(name, sealed) VALUES('run', ?1)");
  q.bind_blob(1, sealed).run();
}

// Makes the layout in an empty database, or checks that the database has
// this layout and was made with `keys`.
struct Layout {
  std::int64_t version = 0;
  std::int64_t objects = 0;  // tables and indexes
  bool empty() const { return version == 0 && objects == 0; }
};

Layout read_layout(Connection& db) {
  Layout layout;
  Statement v(db.get(), "PRAGMA user_version");
  if (v.step()) layout.version = v.integer(0);
  Statement n(db.get(), "SELECT count(*) FROM sqlite_master");
  if (n.step()) layout.objects = n.integer(0);
  return layout;
}

void make_or_check_layout(Connection& db, const SealKeys& keys) {
  Layout layout = read_layout(db);
  if (layout.empty()) {
    Transaction t(db, /*write=*/true);
    // Another process may have made it meanwhile.
    if (read_layout(db).empty()) {
      db.exec(
          "CREATE TABLE meta(name TEXT PRIMARY KEY, sealed BLOB NOT NULL) WITHOUT ROWID;"
          "CREATE TABLE entries(key_id BLOB NOT NULL, part INTEGER NOT NULL, parts INTEGER NOT NULL,"
          " gen INTEGER NOT NULL, seq INTEGER NOT NULL, sealed BLOB NOT NULL, PRIMARY KEY(key_id, part));"
          "CREATE INDEX entries_by_run ON entries(gen, seq, part);");
      db.exec(("PRAGMA user_version = " + std::to_string(kKeptReportsSchemaVersion)).c_str());
      std::string check = keys.seal(associated_data(SealKind::Check), kCheckText);
      Statement q(db.get(), "INSERT INTO meta(name, sealed) VALUES('check', ?1)");
      q.bind_blob(1, check).run();
    }
    t.commit();
    layout = read_layout(db);
  }
  if (layout.version != kKeptReportsSchemaVersion) {
    throw Unusable("schema version " + std::to_string(layout.version));
  }
  Statement q(db.get(), "SELECT sealed FROM meta WHERE name = 'check'");
  if (!q.step()) throw Unusable("no key check");
  std::string plain;
  if (!keys.open(associated_data(SealKind::Check), q.blob(0), plain) || plain != kCheckText) {
    throw WrongKey("made with another key");
  }
}

std::string entry_record(const KeptReport& e) {
  ByteWriter w;
  w.put_text(e.endpoint);
  w.put_text(e.payload);
  put_time(w, e.fetched);
  std::string frame = encode_report_frame(e.rows);
  w.reserve(w.bytes().size() + frame.size());
  w.bytes().append(frame);
  return w.take();
}

// One entry's parts, opened one after another in part order.
class EntryParts {
 public:
  bool empty() const { return parts_ == 0; }
  bool complete() const { return parts_ != 0 && next_ == parts_; }

  void add(const SealKeys& keys, std::string_view id, std::int64_t part, std::int64_t parts, std::string_view sealed) {
    if (next_ == 0) {
      if (parts < 1 || parts > std::int64_t{1} << 31) throw Unusable("an entry has a bad part count");
      id_ = std::string(id);
      parts_ = static_cast<std::uint32_t>(parts);
    } else if (id != id_ || parts != parts_) {
      throw Unusable("an entry's parts do not fit together");
    }
    if (part != next_) throw Unusable("an entry lacks a part");
    if (!keys.open(associated_data(SealKind::Entry, id_, next_, parts_), sealed, plain_)) {
      throw Unusable("an entry fails authentication");
    }
    ++next_;
  }

  KeptReport finish(const SealKeys& keys) {
    if (!complete()) throw Unusable("an entry lacks a part");
    ByteReader r(plain_);
    KeptReport e;
    e.endpoint = std::string(r.get_text());
    e.payload = std::string(r.get_text());
    e.fetched = get_time(r);
    if (keys.entry_id(e.endpoint, e.payload) != id_) throw Unusable("an entry is filed under another request");
    e.rows = decode_report_frame(r.rest());
    *this = EntryParts();
    return e;
  }

 private:
  std::string id_;
  std::uint32_t parts_ = 0;
  std::uint32_t next_ = 0;
  std::string plain_;
};

// ---------------------------------------------------------------- keychain

std::optional<Key256> read_key(SecureCredentialStore& item) {
  std::optional<TextMap> members = item.load();
  if (!members) return std::nullopt;
  auto it = members->find(kKeyMember);
  Key256 key{};
  if (it == members->end() || !key_from_hex(it->second, key)) return std::nullopt;
  return key;
}

// The keychain's key, made there first when it has none (or none that reads).
Key256 obtain_key(SecureCredentialStore& item) {
  if (auto key = read_key(item)) return *key;
  item.save(TextMap{{kKeyMember, key_to_hex(random_key())}});
  // Another copy of the program may have stored its own at the same moment:
  // the keychain's is the one both then use.
  if (auto key = read_key(item)) return *key;
  throw std::runtime_error("the keychain did not keep the key");
}

}  // namespace

// ---------------------------------------------------------------- places

std::optional<fs::path> kept_reports_folder() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (base.isEmpty()) return std::nullopt;
  return fs::path(base.toStdString()) / "corvane";
#else
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "corvane";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".cache" / "corvane";
  }
  return std::nullopt;
#endif
}

std::optional<KeptReportsPlace> kept_reports_place() {
  const Tunables& t = tunables();
  auto folder = t.kept_reports_folder.empty() ? kept_reports_folder() : std::optional<fs::path>(t.kept_reports_folder);
  if (!folder) return std::nullopt;
  const std::string service =
      t.kept_reports_keychain_service.empty() ? t.keychain_service : t.kept_reports_keychain_service;
  return KeptReportsPlace{*folder, service, system_keychain_provider(service)};
}

std::string kept_reports_key_account(std::string_view subdomain) {
  return "ReportStoreKey:" + std::string(subdomain);
}

std::optional<fs::path> kept_reports_file(const fs::path& folder, std::string_view subdomain) {
  std::optional<std::string> label = normalized_subdomain_label(subdomain);
  if (!label) return std::nullopt;
  return folder / (*label + ".kept-reports.sqlite");
}

// ---------------------------------------------------------------- KeptRun

void KeptRun::put(KeptReport entry) { items_.push_back(Item{std::move(entry), false}); }

void KeptRun::carry(std::string endpoint, std::string payload) {
  items_.push_back(Item{KeptReport{std::move(endpoint), std::move(payload), {}, {}}, true});
}

// ---------------------------------------------------------------- the store

struct KeptReportStore::Impl {
  std::string subdomain;
  fs::path file;
  std::unique_ptr<SecureCredentialStore> key_item;
  Key256 master{};
  std::optional<SealKeys> keys;
  std::unique_ptr<Connection> db;
  FileIdentity identity;
  bool off = false;  // erased, or could not be made again: every call answers nothing

  ~Impl() {
    db.reset();
    OPENSSL_cleanse(master.data(), master.size());
  }

  void use_key(const Key256& key) {
    master = key;
    keys.emplace(key);
  }

  // Opens the database file (made when missing and `create`) and checks it.
  // False when the file is gone and may not be made.
  bool attach(bool create) {
    db.reset();
    std::string why;
    std::optional<FileIdentity> id = private_file(file, create, why);
    if (!id) {
      if (!why.empty()) throw Unusable(why);
      return false;
    }
    auto connection = std::make_unique<Connection>(file);
    connection->configure();
    try {
      make_or_check_layout(*connection, *keys);
    } catch (const WrongKey&) {
      // Another copy of the program may have made a new key meanwhile; the
      // keychain's key is the one.
      std::optional<Key256> current = read_key(*key_item);
      if (!current || *current == master) throw;
      use_key(*current);
      make_or_check_layout(*connection, *keys);
    }
    tighten_side_files(file);
    db = std::move(connection);
    identity = *id;
    return true;
  }

  // Ready for a call: reopens the file when another process replaced it;
  // turns off when it was deleted (erased).
  bool ready() {
    if (off) return false;
    std::optional<FileIdentity> now = identity_of(file);
    if (db && now && *now == identity) return true;
    if (!attach(/*create=*/false)) {
      db.reset();
      off = true;
    }
    return !off;
  }

  // Deletes the files and makes an empty store again, with one log line.
  void rebuild(const std::string& why) {
    db.reset();
    std::string failure;
    bool made = delete_store_files(file, failure);
    if (made) {
      try {
        std::optional<Key256> current = read_key(*key_item);
        if (!current) key_item->save(TextMap{{kKeyMember, key_to_hex(master)}});
        else if (*current != master) use_key(*current);
        made = attach(/*create=*/true);
      } catch (const std::exception& e) {
        failure = e.what();
        made = false;
      }
    }
    if (made) {
      kept_log().warning("Kept reports of %s could not be used (%s); they were deleted and the store made again",
                         subdomain, why);
    } else {
      db.reset();
      off = true;
      kept_log().warning("Kept reports of %s could not be used (%s); they were deleted and are off (%s)", subdomain,
                         why, failure);
    }
  }
};

KeptReportStore::KeptReportStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeptReportStore::~KeptReportStore() = default;

const fs::path& KeptReportStore::file() const { return impl_->file; }

std::unique_ptr<KeptReportStore> KeptReportStore::open(const KeptReportsPlace& place, std::string_view subdomain) {
  std::optional<std::string> label = normalized_subdomain_label(subdomain);
  if (!label) {
    kept_log().warning("Kept reports are off: the subdomain is not valid");
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->subdomain = *label;
  impl->file = *kept_reports_file(place.folder, *label);
  // The keychain first: without a key nothing is written to disk.
  try {
    impl->key_item =
        std::make_unique<SecureCredentialStore>(place.keychain_service, kept_reports_key_account(*label), place.keychain);
    impl->use_key(obtain_key(*impl->key_item));
  } catch (const std::exception& e) {
    kept_log().warning("Kept reports of %s are off: no usable keychain (%s)", *label, e.what());
    return nullptr;
  }
  std::string why;
  if (!make_private_folder(place.folder, why)) {
    kept_log().warning("Kept reports of %s are off: %s", *label, why);
    return nullptr;
  }
  try {
    impl->attach(/*create=*/true);
  } catch (const Transient& e) {
    kept_log().warning("Kept reports of %s are off for now: %s", *label, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    impl->rebuild(e.what());
    if (impl->off) return nullptr;
  }
  return std::unique_ptr<KeptReportStore>(new KeptReportStore(std::move(impl)));
}

bool KeptReportStore::erase(const KeptReportsPlace& place, std::string_view subdomain) {
  std::optional<std::string> label = normalized_subdomain_label(subdomain);
  if (!label) return true;
  bool ok = true;
  std::string why;
  if (!delete_store_files(*kept_reports_file(place.folder, *label), why)) {
    kept_log().warning("Kept reports of %s could not be deleted: %s", *label, why);
    ok = false;
  }
  try {
    SecureCredentialStore(place.keychain_service, kept_reports_key_account(*label), place.keychain).delete_();
  } catch (const std::exception& e) {
    kept_log().warning("The key of the kept reports of %s could not be deleted: %s", *label, e.what());
    ok = false;
  }
  return ok;
}

template <class T, class Body>
T KeptReportStore::guarded(const char* action, T fallback, Body&& body) {
  // A write that could not be made is worth a line; a read is asked again.
  const bool writing = std::is_same_v<T, bool>;
  std::lock_guard lock(mutex_);
  Impl& s = *impl_;
  try {
    if (!s.ready()) return fallback;
    return body(s);
  } catch (const Transient& e) {
    if (writing) {
      kept_log().warning("Kept reports of %s: %s skipped (%s)", s.subdomain, action, e.what());
    } else {
      kept_log().info("Kept reports of %s: %s skipped (%s)", s.subdomain, action, e.what());
    }
  } catch (const std::bad_alloc&) {
    kept_log().warning("Kept reports of %s: %s skipped (out of memory)", s.subdomain, action);
  } catch (const std::exception& e) {
    s.rebuild(e.what());
  }
  return fallback;
}

std::optional<KeptReport> KeptReportStore::lookup(std::string_view endpoint, std::string_view payload) {
  return guarded("lookup", std::optional<KeptReport>(), [&](Impl& s) -> std::optional<KeptReport> {
    const std::string id = s.keys->entry_id(endpoint, payload);
    EntryParts parts;
    {
      Transaction t(*s.db, /*write=*/false);
      std::optional<RunRecord> run = read_run(*s.db, *s.keys);
      if (!run) return std::nullopt;
      Statement q(s.db->get(), "SELECT part, parts, sealed FROM entries WHERE key_id = ?1 AND gen = ?2 ORDER BY part");
      q.bind_blob(1, id).bind(2, run->generation);
      while (q.step()) parts.add(*s.keys, id, q.integer(0), q.integer(1), q.blob(2));
      t.commit();
    }
    if (parts.empty()) return std::nullopt;
    // finish() refuses an entry whose request does not hash to `id`.
    return parts.finish(*s.keys);
  });
}

std::vector<KeptReport> KeptReportStore::last_run() {
  return guarded("reading the last run", std::vector<KeptReport>(), [&](Impl& s) {
    std::vector<KeptReport> out;
    Transaction t(*s.db, /*write=*/false);
    std::optional<RunRecord> run = read_run(*s.db, *s.keys);
    if (!run) return out;
    Statement q(s.db->get(), "SELECT key_id, part, parts, sealed FROM entries WHERE gen = ?1 ORDER BY seq, part");
    q.bind(1, run->generation);
    EntryParts parts;
    while (q.step()) {
      parts.add(*s.keys, q.blob(0), q.integer(1), q.integer(2), q.blob(3));
      if (parts.complete()) out.push_back(parts.finish(*s.keys));
    }
    t.commit();
    if (!parts.empty() || out.size() != run->entries) throw Unusable("the last run is incomplete");
    return out;
  });
}

std::optional<KeptRunSummary> KeptReportStore::last_run_summary() {
  return guarded("reading the last run", std::optional<KeptRunSummary>(), [&](Impl& s) {
    Transaction t(*s.db, /*write=*/false);
    std::optional<RunRecord> run = read_run(*s.db, *s.keys);
    t.commit();
    if (!run) return std::optional<KeptRunSummary>();
    return std::optional<KeptRunSummary>(KeptRunSummary{run->started, static_cast<std::size_t>(run->entries)});
  });
}

bool KeptReportStore::commit_run(KeptRun run) {
  return guarded("writing a run", false, [&](Impl& s) {
    // The last put or carry of a request is the one kept, in the place of its first.
    struct Planned {
      std::string id;
      KeptRun::Item* item;
    };
    std::vector<Planned> plan;
    std::unordered_map<std::string, std::size_t> where;
    for (KeptRun::Item& item : run.items_) {
      std::string id = s.keys->entry_id(item.entry.endpoint, item.entry.payload);
      auto [it, fresh] = where.emplace(id, plan.size());
      if (fresh) {
        plan.push_back(Planned{std::move(id), &item});
      } else {
        plan[it->second].item = &item;
      }
    }

    Transaction t(*s.db, /*write=*/true);
    std::optional<RunRecord> old = read_run(*s.db, *s.keys);
    RunRecord next{old ? old->generation + 1 : 1, 0, run.started()};
    Statement drop_one(s.db->get(), "DELETE FROM entries WHERE key_id = ?1");
    Statement insert(s.db->get(),
                     "INSERT INTO entries(key_id, part, parts, gen, seq, sealed) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    Statement carry(s.db->get(), "UPDATE entries SET gen = ?1, seq = ?2 WHERE key_id = ?3 AND gen = ?4");
    std::int64_t seq = 0;
    for (const Planned& p : plan) {
      if (p.item->carried) {
        if (!old) continue;
        carry.bind(1, next.generation).bind(2, seq).bind_blob(3, p.id).bind(4, old->generation).run();
        if (sqlite3_changes(s.db->get()) > 0) {
          ++next.entries;
          ++seq;
        }
        continue;
      }
      drop_one.bind_blob(1, p.id).run();
      const std::string record = entry_record(p.item->entry);
      const std::uint32_t parts = static_cast<std::uint32_t>(std::max<std::size_t>(1, (record.size() + kPartBytes - 1) / kPartBytes));
      for (std::uint32_t part = 0; part < parts; ++part) {
        std::string_view plain = std::string_view(record).substr(std::size_t{part} * kPartBytes, kPartBytes);
        const std::string sealed = s.keys->seal(associated_data(SealKind::Entry, p.id, part, parts), plain);
        insert.bind_blob(1, p.id).bind(2, part).bind(3, parts).bind(4, next.generation).bind(5, seq);
        insert.bind_blob(6, sealed).run();
      }
      ++next.entries;
      ++seq;
    }
    Statement drop_rest(s.db->get(), "DELETE FROM entries WHERE gen <> ?1");
    drop_rest.bind(1, next.generation).run();
    write_run(*s.db, *s.keys, next);
    t.commit();
    s.db->shrink_log();
    tighten_side_files(s.file);
    return true;
  });
}

bool KeptReportStore::replace_run(LocalDateTime started, std::vector<KeptReport> entries) {
  KeptRun run(started);
  for (KeptReport& e : entries) run.put(std::move(e));
  return commit_run(std::move(run));
}

}  // namespace corvane
