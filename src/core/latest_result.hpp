#pragma once
// Work made off the interface thread of which only the latest request is
// shown: a view, sort or selection change on a large portfolio. The work
// runs on a worker thread of the owner's, one request at a time; a request
// that has not begun when a later one comes is dropped. One post hands the
// result, or the failure's message, to the interface thread, unless a later
// start or a result made in the meantime on the interface thread
// (supersede) came first. The owner's destructor drops every post still to
// come and waits for the work under way, so the work may read the owner's
// kept data.
//
// The threads live as long as the owner: the memory a request takes comes
// from the same allocator arena each time, which keeps it from one request
// to the next, instead of a fresh thread's arena being grown (and its pages
// faulted in) again.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/ui_mailbox.hpp"

namespace corvane {

// One long-lived thread that runs the tasks posted to it in turn. Its
// destructor drops the tasks not yet begun and waits for the one under way.
class KeptThread {
 public:
  KeptThread() = default;
  ~KeptThread() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Any thread. `replace_waiting`: tasks not yet begun are dropped.
  void post(std::function<void()> task, bool replace_waiting = false) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      if (replace_waiting) queue_.clear();
      queue_.push_back(std::move(task));
      if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    }
    wake_.notify_one();
  }

  // Drops the tasks not yet begun.
  void drop_waiting() {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }

  // No task waiting or under way.
  bool idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !running_;
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
      }
      task();
      std::lock_guard lock(mutex_);
      running_ = false;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool closing_ = false;                     // guarded by mutex_
  bool running_ = false;                     // guarded by mutex_
  std::thread thread_;
};

class LatestResult {
 public:
  LatestResult() : mailbox_(UiMailbox::create()) {}
  // Members go in reverse order: the worker first (its work may wait for a
  // task beside it), then the thread beside it.
  ~LatestResult() { mailbox_->close(); }
  LatestResult(const LatestResult&) = delete;
  LatestResult& operator=(const LatestResult&) = delete;

  // Interface thread. `work` runs on the worker thread and must not touch a
  // widget; `apply` or `failed` run on the interface thread.
  template <typename Result>
  void start(std::function<Result()> work, std::function<void(Result)> apply,
             std::function<void(const std::string&)> failed) {
    const std::uint64_t request = ++request_;
    pending_ = true;
    worker_.post(
        [this, request, mailbox = mailbox_, work = std::move(work), apply = std::move(apply),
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
        },
        /*replace_waiting=*/true);  // one not yet begun would never be shown
  }

  // From within a work: runs `task` on a second thread of the owner's, beside
  // the work. The future is ready, or holds the task's exception, once it
  // has run.
  std::future<void> run_beside(std::function<void()> task) {
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
    std::future<void> done = packaged->get_future();
    beside_.post([packaged] { (*packaged)(); });
    return done;
  }

  // Interface thread: a result made here replaces any still under way.
  void supersede() {
    ++request_;
    pending_ = false;
    worker_.drop_waiting();
  }
  // True while the latest start's result has not been shown.
  bool pending() const { return pending_; }
  // True while some start's work (also one superseded) is waiting or under
  // way; once false, whatever it posts is on its way to the interface thread.
  bool busy() const { return !worker_.idle(); }

 private:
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
  KeptThread beside_;
  KeptThread worker_;
};

}  // namespace corvane
