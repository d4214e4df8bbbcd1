/*
 * Keeps the sign-in credentials as three optional maps behind one mutex, mirrors the keychain item
 * into the stored one, and runs at most one current credential check in the background. Reads and
 * writes of the maps copy whole maps under the lock, so callers work on snapshots. A check runs on
 * a detached thread that shares only the mailbox's lifetime; the mailbox queues the outcome to the
 * creating thread, where a generation number decides whether it still counts. The check's own
 * fields have no lock and rely on being touched on that one thread.
 */
#include "core/session.hpp"

#include <QMetaObject>
#include <QObject>
#include <thread>

#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "core/credential_check.hpp"
#include "core/log.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

const Logger& session_log() {
  static const Logger logger("corvane.core.session");
  return logger;
}

constexpr const char* kStoreUnavailableSuffix =
    "AppFolio API credentials cannot be cached without secure access to your system keychain. Install or unlock "
    "the appropriate keychain backend for your operating system, then restart Corvane Analytics.";
constexpr const char* kLoadFailedSuffix = "Corvane Analytics cannot continue without secure access to your system keychain.";

// Compares regardless of order, unlike TextMap's ==, which also wants the same order. With equal
// sizes and no repeated names, finding each member of `a` in `b` proves the two sets are the same.
bool same_members(const TextMap& a, const TextMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) return false;
  }
  return true;
}

std::string member(const std::optional<TextMap>& map, const std::string& key) {
  if (!map) return {};
  auto it = map->find(key);
  return it == map->end() ? std::string() : it->second;
}

}  // namespace

// Delivers work to the creating thread for as long as the session exists;
// afterwards posts are dropped.
struct Session::Mailbox {
  // Held by post() from the null test to the queued call, and by the session's destructor while it
  // clears `context`, so the object cannot be deleted between the two steps.
  std::mutex mutex;
  QObject* context = nullptr;

  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
  }
};

Session::Session(KeychainBackendProvider provider)
    : machine_id_(_generate_machine_id()), backend_token_(backend_token_from_environment()) {
  try {
    // The store comes first because a constructor that throws never runs the destructor: at this
    // point there is no raw QObject yet that would be left behind.
    store_ = std::make_unique<SecureCredentialStore>(tunables().keychain_service, tunables().keychain_account,
                                                     std::move(provider));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + "\n\n" + kStoreUnavailableSuffix);
  }
  mailbox_ = std::make_shared<Mailbox>();
  // A QObject belongs to the thread that creates it, which is what makes the queued calls run on
  // the session's creating thread. That thread needs a running event loop for them to arrive.
  mailbox_->context = new QObject();
}

Session::~Session() {
  QObject* context = nullptr;
  {
    std::lock_guard lock(mailbox_->mutex);
    context = mailbox_->context;
    // Cleared under the lock and deleted after it. A check thread that finishes later still holds
    // the mailbox through its shared_ptr, finds null here and posts nothing.
    mailbox_->context = nullptr;
  }
  delete context;  // drops any delivery still queued for it
}

// ---- Credential maps ------------------------------------------------------------------

std::optional<TextMap> Session::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}
std::optional<TextMap> Session::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}
std::optional<TextMap> Session::stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

void Session::set_pending(TextMap credentials) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(credentials);
}

void Session::activate_pending() {
  std::lock_guard lock(mutex_);
  // Copies rather than moves, so the pending map stays in place. With no pending map, the active
  // one becomes absent too.
  active_ = pending_;
}

void Session::drop_pending_and_active() {
  std::lock_guard lock(mutex_);
  pending_.reset();
  active_.reset();
}

void Session::forget_all() {
  std::lock_guard lock(mutex_);
  stored_.reset();
  active_.reset();
  pending_.reset();
}

std::string Session::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto* map : {&active_, &pending_, &stored_}) {
    // A value of blanks counts as empty and the search goes on: "  " in the active map and "abc"
    // in the pending one give "abc".
    std::string v = trim_copy(member(*map, key));
    if (!v.empty()) return v;
  }
  return {};
}

// ---- Keychain -------------------------------------------------------------------------

std::optional<TextMap> Session::load_stored() {
  std::optional<TextMap> data;
  try {
    data = store_->load();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + "\n\n" + kLoadFailedSuffix);
  }
  // Returns before stored_ is touched, so a stored map from earlier stays as it was.
  if (!data) return std::nullopt;
  TextMap kept;
  // Copies these names only, in this order; other members of the item do not reach the stored map.
  for (const char* key : {"client_id", "subdomain", "remember_me", "client_secret", "server_url", "keep_reports"}) {
    if (auto it = data->find(key); it != data->end()) kept[key] = it->second;
  }
  std::lock_guard lock(mutex_);
  stored_ = kept;
  return kept;
}

Session::KeychainOutcome Session::keep(const TextMap& credentials, bool remember, bool skip_unchanged) {
  KeychainOutcome outcome;
  if (remember) {
    TextMap payload = credentials;
    payload["remember_me"] = "1";
    if (skip_unchanged) {
      // Compares with the stored map in memory and does not read the keychain again. remember_me
      // is set on the payload before this, since the stored copy carries it as well.
      if (auto current = stored(); current && same_members(payload, *current)) return outcome;
    }
    outcome.kind = KeychainOutcome::Kind::Saved;
    try {
      store_->save(payload);
      std::lock_guard lock(mutex_);
      // Reached only when save() did not throw. The lock is taken after the keychain call, so
      // readers of the maps do not wait for the keychain.
      stored_ = payload;
    } catch (const std::runtime_error& e) {
      outcome.error = e.what();
    }
    return outcome;
  }
  outcome.kind = KeychainOutcome::Kind::Deleted;
  outcome.error = delete_stored();
  std::lock_guard lock(mutex_);
  stored_.reset();
  return outcome;
}

std::optional<std::string> Session::delete_stored() {
  try {
    store_->delete_();
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    return std::string(e.what());
  }
}

// ---- Credential check ---------------------------------------------------------------------

bool Session::start_check(const std::string& client_id, const std::string& client_secret,
                          const std::string& subdomain, OnSuccess on_success, OnFailure on_failure) {
  if (check_running()) return false;
  // Counts up before use, so the first check is number 1 and 0 stays free to mean that none is
  // running.
  running_check_ = ++check_generation_;
  on_success_ = std::move(on_success);
  on_failure_ = std::move(on_failure);
  std::thread([mailbox = mailbox_, generation = running_check_, client_id, client_secret, subdomain, self = this] {
    CredentialCheckOutcome outcome = _credential_check_worker(client_id, client_secret, subdomain);
    // The mailbox drops the post once the session is gone, so `self` is
    // only used while it exists.
    mailbox->post([self, generation, outcome] {
      self->_finish_credential_check(generation, outcome.success, outcome.message);
    });
  }).detach();
  return true;
}

void Session::abandon_check() {
  // The thread itself is not stopped. Its outcome still arrives, and is ignored because its
  // generation no longer matches.
  running_check_ = 0;
  on_success_ = nullptr;
  on_failure_ = nullptr;
}

void Session::_finish_credential_check(std::uint64_t generation, bool success, const std::string& message) {
  // A check that was superseded (sign-out, or a newer check) changes nothing.
  if (running_check_ == 0 || running_check_ != generation) {
    ++ignored_check_outcomes_;
    session_log().debug("Ignoring the outcome of a superseded credential check");
    return;
  }
  // The state is cleared and the operations moved out before either is called, so an operation may
  // start a new check at once without being refused or having its own operations wiped afterwards.
  running_check_ = 0;
  OnSuccess succeeded = std::move(on_success_);
  OnFailure failed = std::move(on_failure_);
  on_success_ = nullptr;
  on_failure_ = nullptr;
  if (success) {
    if (succeeded) succeeded();
  } else if (failed) {
    failed(_cut_message(message, 400));
  }
}

}  // namespace corvane
