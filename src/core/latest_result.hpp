#pragma once
// Work made off the interface thread of which only the latest request is
// shown: a view, sort or selection change on a large portfolio. Each start
// runs its work on a thread of its own; one post hands the result, or the
// failure's message, to the interface thread, unless a later start or a
// result made in the meantime on the interface thread (supersede) came
// first. The owner's destructor drops every post still to come and waits
// for work still running, so the work may read the owner's kept data.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/ui_mailbox.hpp"

namespace corvane {

class LatestResult {
 public:
  LatestResult() : mailbox_(UiMailbox::create()), running_(std::make_shared<Running>()) {}
  ~LatestResult() {
    mailbox_->close();
    std::unique_lock lock(running_->mutex);
    running_->done.wait(lock, [this] { return running_->count == 0; });
  }
  LatestResult(const LatestResult&) = delete;
  LatestResult& operator=(const LatestResult&) = delete;

  // Interface thread. `work` runs on a thread of its own and must not touch
  // a widget; `apply` or `failed` run on the interface thread.
  template <typename Result>
  void start(std::function<Result()> work, std::function<void(Result)> apply,
             std::function<void(const std::string&)> failed) {
    const std::uint64_t request = ++request_;
    pending_ = true;
    {
      std::lock_guard lock(running_->mutex);
      ++running_->count;
    }
    std::thread([this, request, mailbox = mailbox_, running = running_, work = std::move(work),
                 apply = std::move(apply), failed = std::move(failed)]() mutable {
      try {
        mailbox->post([this, request, apply = std::move(apply), result = work()]() mutable {
          if (!take(request)) return;
          apply(std::move(result));
        });
      } catch (const std::exception& e) {
        mailbox->post([this, request, failed = std::move(failed), message = std::string(e.what())] {
          if (take(request)) failed(message);
        });
      }
      std::lock_guard lock(running->mutex);
      --running->count;
      running->done.notify_all();
    }).detach();
  }

  // Interface thread: a result made here replaces any still under way.
  void supersede() {
    ++request_;
    pending_ = false;
  }
  // True while the latest start's result has not been shown.
  bool pending() const { return pending_; }

 private:
  struct Running {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
  };

  // On the interface thread, with a result of `request`: whether it is still
  // the latest, and so is shown.
  bool take(std::uint64_t request) {
    if (request != request_) return false;
    pending_ = false;
    return true;
  }

  std::shared_ptr<UiMailbox> mailbox_;
  std::shared_ptr<Running> running_;
  std::uint64_t request_ = 0;
  bool pending_ = false;
};

}  // namespace corvane
