#pragma once
// The session behind the sign-in page: the AppFolio credentials in their
// three maps, the keychain item that "Remember me" keeps, the machine
// identifier, the backend access token and the background credential check.
// Qt Core only; the page (views/login) shows it and decides what the user
// reads.
//
// The credential maps, always consulted in this order:
//   active   the signed-in session's, set when a sign-in succeeds;
//   pending  built by the last Next, or from the stored map when the page
//            was filled from the keychain;
//   stored   the keychain item as loaded (members client_id, subdomain,
//            remember_me, client_secret, server_url, keep_reports; an item
//            without keep_reports was written before reports could be kept).
//
// Threads. The maps are guarded by a mutex: any thread may read them (the
// report worker reads the credentials at the start of every job). Keychain
// calls, the check's start and its outcome run on the thread that created
// the session (the interface thread); the check itself runs on a detached
// thread of its own and hands its outcome back through a guarded mailbox.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/secure_store.hpp"

namespace corvane {

class Session {
 public:
  // Opens the keychain item named by Tunables (keychain_service,
  // keychain_account) through `provider`. Throws std::runtime_error with a
  // text for the user when the keychain cannot be used.
  explicit Session(KeychainBackendProvider provider);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- Credential maps (any thread) ----------------------------------------------
  std::optional<TextMap> active() const;
  std::optional<TextMap> pending() const;
  std::optional<TextMap> stored() const;
  void set_pending(TextMap credentials);
  // The signed-in session takes the pending map.
  void activate_pending();
  // Pending and active absent (the stored map stays).
  void drop_pending_and_active();
  // All three absent.
  void forget_all();
  // The first non-empty value (trimmed) for `key` in the active, pending and
  // stored maps; empty text when none has one.
  std::string value(const std::string& key) const;

  // ---- Keychain (creating thread) --------------------------------------------------
  // Loads the item into the stored map (members above, nulls already
  // dropped by the store) and returns it; absent when nothing is stored.
  // Throws std::runtime_error with the text for the user.
  std::optional<TextMap> load_stored();

  struct KeychainOutcome {
    enum class Kind { Saved, Unchanged, Deleted } kind = Kind::Unchanged;
    // The keychain's failure text, when the write or delete failed. A
    // failed save leaves the stored map as it was; after a failed delete
    // the stored map is forgotten all the same.
    std::optional<std::string> error;
  };
  // With `remember`, saves `credentials` with remember_me "1" (nothing is
  // written when `skip_unchanged` is set and the keychain already holds
  // exactly these); without it, deletes the item.
  KeychainOutcome keep(const TextMap& credentials, bool remember, bool skip_unchanged);
  // Deletes the item; the failure text, if any.
  std::optional<std::string> delete_stored();

  // ---- Facts of this run ----------------------------------------------------------------
  // Host name + "-" + hardware address digits (or random digits), made once.
  const std::string& machine_id() const { return machine_id_; }
  // The backend access token from the environment, absent when none.
  const std::optional<std::string>& backend_token() const { return backend_token_; }

  // ---- Credential check ---------------------------------------------------------------------
  using OnSuccess = std::function<void()>;
  using OnFailure = std::function<void(const std::string& message)>;
  // Starts the check on a thread of its own; false (and nothing started)
  // while one is running. Exactly one of the two operations runs later on
  // the creating thread, with the failure text cut to 400 characters,
  // unless the check is abandoned first.
  bool start_check(const std::string& client_id, const std::string& client_secret, const std::string& subdomain,
                   OnSuccess on_success, OnFailure on_failure);
  bool check_running() const { return running_check_ != 0; }
  // Forgets the running check and its operations: its outcome changes
  // nothing when it arrives (sign-out).
  void abandon_check();
  // How many check outcomes arrived after they were superseded (and were ignored).
  int ignored_check_outcomes() const { return ignored_check_outcomes_; }

  SecureCredentialStore& store() { return *store_; }

 private:
  struct Mailbox;
  void _finish_credential_check(std::uint64_t generation, bool success, const std::string& message);

  std::unique_ptr<SecureCredentialStore> store_;
  std::shared_ptr<Mailbox> mailbox_;

  mutable std::mutex mutex_;
  std::optional<TextMap> active_;
  std::optional<TextMap> pending_;
  std::optional<TextMap> stored_;

  std::string machine_id_;
  std::optional<std::string> backend_token_;

  std::uint64_t running_check_ = 0;  // generation of the running check, 0 for none
  std::uint64_t check_generation_ = 0;
  OnSuccess on_success_;
  OnFailure on_failure_;
  int ignored_check_outcomes_ = 0;
};

}  // namespace corvane
