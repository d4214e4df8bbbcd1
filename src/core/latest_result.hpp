#pragma once
// Work made off the interface thread of which only the latest request is
// shown: a view, sort or selection change on a large portfolio. The work
// runs on one worker thread of the owner's, one request at a time; a request
// that has not begun when a later one comes is dropped. One post hands the
// result, or the failure's message, to the interface thread, unless a later
// start or a result made in the meantime on the interface thread
// (supersede) came first. The owner's destructor drops every post still to
// come and waits for the work under way, so the work may read the owner's
// kept data.
//
// One long-lived thread rather than one per request: the memory a request
// takes comes from the same allocator arena each time, which keeps it after
// the first request, instead of a fresh thread's arena being grown (and its
// pages faulted in) again.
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
  LatestResult() : mailbox_(UiMailbox::create()) {}
  ~LatestResult() {
    mailbox_->close();
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      next_ = nullptr;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  LatestResult(const LatestResult&) = delete;
  LatestResult& operator=(const LatestResult&) = delete;

  // Interface thread. `work` runs on the worker thread and must not touch a
  // widget; `apply` or `failed` run on the interface thread.
  template <typename Result>
  void start(std::function<Result()> work, std::function<void(Result)> apply,
             std::function<void(const std::string&)> failed) {
    const std::uint64_t request = ++request_;
    pending_ = true;
    std::function<void()> job = [this, request, mailbox = mailbox_, work = std::move(work), apply = std::move(apply),
                                 failed = std::move(failed)]() mutable {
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
    };
    {
      std::lock_guard lock(mutex_);
      next_ = std::move(job);  // one not yet begun would never be shown
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { serve(); });
    wake_.notify_one();
  }

  // Interface thread: a result made here replaces any still under way.
  void supersede() {
    ++request_;
    pending_ = false;
    std::lock_guard lock(mutex_);
    next_ = nullptr;
  }
  // True while the latest start's result has not been shown.
  bool pending() const { return pending_; }

 private:
  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || next_ != nullptr; });
        if (closing_) return;
        job = std::exchange(next_, nullptr);
      }
      job();
    }
  }

  // On the interface thread, with a result of `request`: whether it is still
  // the latest, and so is shown.
  bool take(std::uint64_t request) {
    if (request != request_) return false;
    pending_ = false;
    return true;
  }

  std::shared_ptr<UiMailbox> mailbox_;
  std::uint64_t request_ = 0;  // interface thread only
  bool pending_ = false;       // interface thread only

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> next_;  // guarded by mutex_
  bool closing_ = false;        // guarded by mutex_
  std::thread worker_;
};

}  // namespace corvane
