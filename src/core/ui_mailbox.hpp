#pragma once
// Hands work from background threads to the interface thread for as long as
// its owner lives. A detached thread keeps the shared_ptr and may outlive the
// owner: once the owner closed the mailbox, posts are dropped, and so is work
// still queued.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

class UiMailbox {
 public:
  // The mailbox delivers on the thread that creates it (the interface thread).
  static std::shared_ptr<UiMailbox> create() { return std::shared_ptr<UiMailbox>(new UiMailbox()); }
  ~UiMailbox() { close(); }
  UiMailbox(const UiMailbox&) = delete;
  UiMailbox& operator=(const UiMailbox&) = delete;

  // Any thread. Runs fn on the interface thread after the current event.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (context_ == nullptr) return;
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }

  // Interface thread (the owner's destructor). Drops later posts and queued work.
  void close() {
    QObject* context = nullptr;
    {
      std::lock_guard lock(mutex_);
      context = context_;
      context_ = nullptr;
    }
    delete context;
  }

 private:
  UiMailbox() : context_(new QObject()) {}
  std::mutex mutex_;
  QObject* context_;
};

}  // namespace corvane
