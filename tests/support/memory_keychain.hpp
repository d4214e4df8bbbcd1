#pragma once
// An in-memory keychain, for what the real Secret Service cannot be made to
// do on cue: refuse an operation (a locked keychain) or hold its answer
// back (an unlock prompt). Items are kept under "service|account".
//
//   auto kc = std::make_shared<testing::MemoryKeychain>();
//   kc->before = [](const std::string& op, int) { if (op == "set") throw KeychainError("locked"); };
//   Session session(testing::memory_keychain(kc));
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/secure_store.hpp"

namespace corvane::testing {

struct MemoryKeychain {
  std::mutex mutex;
  std::map<std::string, std::string> items;
  int get_calls = 0;
  // Runs before each operation ("get", "set", "delete") with the reads made
  // so far, this one included; it throws to make the operation fail, or
  // blocks to hold it back.
  std::function<void(const std::string& op, int get_calls)> before;
};

class MemoryKeychainBackend final : public KeychainBackend {
 public:
  explicit MemoryKeychainBackend(std::shared_ptr<MemoryKeychain> kc) : kc_(std::move(kc)) {}
  std::string identifier() const override { return "Memory (test)"; }
  std::optional<double> priority() const override { return std::nullopt; }
  KeychainKind kind() const override { return KeychainKind::SecretService; }
  std::optional<std::string> get_password(const std::string& s, const std::string& a) override {
    int calls = 0;
    {
      std::lock_guard lock(kc_->mutex);
      calls = ++kc_->get_calls;
    }
    if (kc_->before) kc_->before("get", calls);
    std::lock_guard lock(kc_->mutex);
    auto it = kc_->items.find(s + "|" + a);
    return it == kc_->items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set_password(const std::string& s, const std::string& a, const std::string& v) override {
    if (kc_->before) kc_->before("set", reads());
    std::lock_guard lock(kc_->mutex);
    kc_->items[s + "|" + a] = v;
  }
  void delete_password(const std::string& s, const std::string& a) override {
    if (kc_->before) kc_->before("delete", reads());
    std::lock_guard lock(kc_->mutex);
    if (kc_->items.erase(s + "|" + a) == 0) throw PasswordDeleteError("not found");
  }

 private:
  int reads() {
    std::lock_guard lock(kc_->mutex);
    return kc_->get_calls;
  }
  std::shared_ptr<MemoryKeychain> kc_;
};

inline KeychainBackendProvider memory_keychain(std::shared_ptr<MemoryKeychain> kc) {
  return [kc = std::move(kc)] { return std::make_unique<MemoryKeychainBackend>(kc); };
}

}  // namespace corvane::testing
