#pragma once
// The remembered AppFolio credentials live in exactly one place: the
// operating system's keychain. SecureCredentialStore wraps the one keychain
// item that holds them as a JSON object of text values, and refuses to start
// when the keychain backend is not one that encrypts at rest.
//
// Threads: every call is synchronous. The QtKeychain backend runs its jobs on
// one dedicated keychain thread and the caller waits for the answer, so the
// store may be called from the interface thread (as the sign-in page does)
// or from any other thread, without a nested event loop on the caller's side.
// A QCoreApplication (or QApplication) must exist while the QtKeychain
// backend is in use.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

// Text members in the order they were first set (a small ordered map).
class TextMap {
 public:
  using value_type = std::pair<std::string, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  TextMap() = default;
  TextMap(std::initializer_list<value_type> members) {
    for (const auto& [name, value] : members) (*this)[name] = value;
  }

  // The member's value, created empty at the end when missing.
  std::string& operator[](const std::string& name) {
    if (auto it = find(name); it != end()) return it->second;
    return items_.emplace_back(name, std::string()).second;
  }
  iterator find(const std::string& name) {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& m) { return m.first == name; });
  }
  const_iterator find(const std::string& name) const {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& m) { return m.first == name; });
  }
  bool contains(const std::string& name) const { return find(name) != end(); }
  std::size_t erase(const std::string& name) {
    auto it = find(name);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  // Same members in the same order.
  bool operator==(const TextMap& other) const = default;

 private:
  std::vector<value_type> items_;
};

// --- Backend failures -------------------------------------------------------

// Any failure reported by a keychain backend.
class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No usable keychain backend exists at all (no session bus, no service).
class NoKeyringError : public KeychainError {
 public:
  using KeychainError::KeychainError;
};

// The backend's delete-specific failure: there was no such item to delete.
class PasswordDeleteError : public KeychainError {
 public:
  using KeychainError::KeychainError;
};

// --- Backends -----------------------------------------------------------------

// What a backend is, for the refusal rules. Only the first four encrypt at rest.
enum class KeychainKind {
  MacOSKeychain,
  WindowsCredentialManager,
  SecretService,
  KWallet,
  Failing,    // always fails
  File,       // keeps secrets in a file
  Null,       // silently discards secrets
  Chained,    // chains several other backends
  Other,
};

class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;

  // Name used in messages and the log, e.g. "QtKeychain (Secret Service)".
  virtual std::string identifier() const = 0;
  // Absent when the backend reports none.
  virtual std::optional<double> priority() const = 0;
  virtual KeychainKind kind() const = 0;

  // The item's secret, or absent when there is no such item.
  virtual std::optional<std::string> get_password(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the item.
  virtual void set_password(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Removes the item; throws PasswordDeleteError when there is none.
  virtual void delete_password(const std::string& service, const std::string& account) = 0;
};

// Asks the platform for the active backend; throws when that fails.
using KeychainBackendProvider = std::function<std::unique_ptr<KeychainBackend>()>;

// The platform keychain through QtKeychain, never with its plaintext
// fallback. The returned provider probes the keychain when called (one read
// of a probe item under `probe_service`): the Secret Service (or the
// platform's keychain) must answer "not found" or a value, else it throws
// (NoKeyringError when no keychain service exists).
KeychainBackendProvider system_keychain_provider(std::string probe_service);

// --- The store ----------------------------------------------------------------

class SecureCredentialStore {
 public:
  // Selects and checks the backend. Throws std::runtime_error with a text
  // for the user when no secure backend is usable. An empty provider means
  // the application has no keychain support at all.
  SecureCredentialStore(std::string service_name, std::string account_name, KeychainBackendProvider provider);
  // The platform keychain.
  SecureCredentialStore(std::string service_name, std::string account_name);
  ~SecureCredentialStore();
  SecureCredentialStore(const SecureCredentialStore&) = delete;
  SecureCredentialStore& operator=(const SecureCredentialStore&) = delete;

  // The stored map, or absent when nothing usable is stored (no item, empty
  // secret, not JSON, not a JSON object). Throws std::runtime_error when the
  // keychain fails.
  std::optional<TextMap> load();
  // Stores the object's members (nulls dropped, non-text values as their
  // text form) as the item's JSON text, replacing what was there. `payload`
  // must be a JSON object. Throws std::runtime_error when the keychain fails.
  void save(const nlohmann::ordered_json& payload);
  void save(const TextMap& payload);
  // Removes the item; removing an item that does not exist succeeds.
  // (Named with a trailing underscore: "delete" is a C++ keyword.)
  void delete_();

  const std::string& backend_name() const { return backend_name_; }
  const std::string& service_name() const { return service_name_; }
  const std::string& account_name() const { return account_name_; }

  // Logs the failure and builds the error that load/save/remove raise.
  // `action` is "load", "save" or "delete".
  static std::runtime_error _handle_keyring_error(const std::string& action, const std::exception& error);
  // Drops null members, keeps text, turns every other value into its text form.
  static TextMap _stringify_values(const nlohmann::ordered_json& object);

 private:
  std::string backend_name_;
  std::string service_name_;
  std::string account_name_;
  std::unique_ptr<KeychainBackend> backend_;
};

// The item's JSON text: members in order, ", " between members, ": " after
// names, every character outside printable ASCII as a \uXXXX escape.
std::string credential_json_text(const TextMap& members);

// The user-facing texts of the store, exposed for the sign-in page and tests.
inline constexpr const char* kKeychainAccessBaseText =
    "Secure credential storage is not accessible. Ensure your operating system keychain is unlocked and "
    "supported (macOS Keychain, Windows Credential Manager, Secret Service/KWallet on Linux), then restart "
    "Corvane Analytics. Credentials have not been saved to disk to avoid exposing secrets.";

}  // namespace corvane
