#pragma once
// A thread-safe cancel flag, created per job. The interface thread sets it;
// fetches poll it during their pacing waits.
#include <atomic>
#include <memory>

namespace corvane {

class CancelFlag {
 public:
  void set() noexcept { flag_.store(true, std::memory_order_release); }
  bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

using CancelFlagPtr = std::shared_ptr<CancelFlag>;

}  // namespace corvane
