#pragma once
// A stand-in for the window in the sign-in page's own tests: the page is
// built into a real host widget (shown offscreen), boxes go to the dialogs
// given, timers and posts run on the test's event loop, and what the page
// asks of the window (statuses, error reports, opening the main page) is
// recorded. No notebook, no job runner, no error reports sent.
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs.hpp"
#include "app/sign_in_context.hpp"
#include "core/timers.hpp"

namespace corvane::testing {

class FakeSignInContext final : public SignInContext {
 public:
  explicit FakeSignInContext(std::unique_ptr<Dialogs> dialogs) : dialogs_(std::move(dialogs)) {
    new QVBoxLayout(&host_);
    host_.resize(900, 700);
  }

  // Shows the host window (the page then takes the focus as in the program).
  void show() { host_.show(); }
  QWidget& host() { return host_; }

  // ---- What the page asked for ---------------------------------------------------
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<ReportOptions> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<std::string> popups() const {
    std::lock_guard lock(mutex_);
    return popups_;
  }
  int main_page_prepared() const { return prepared_; }
  int main_page_opened() const { return opened_; }
  bool status_bar_visible() const { return status_bar_visible_; }

  // ---- SignInContext ---------------------------------------------------------------
  void _ui(std::function<void()> fn) override {
    QMetaObject::invokeMethod(&host_, [fn = std::move(fn)] {
      if (fn) fn();
    }, Qt::QueuedConnection);
  }
  void _set_status(const std::string& message, bool) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(message);
  }
  void _error_popup(const std::string& title, const std::string& message, const PopupOptions&) override {
    std::lock_guard lock(mutex_);
    popups_.push_back(title + ": " + message);
  }
  void _report_error(const ReportOptions& options) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(options);
  }
  TimerJob _after(int ms, std::function<void()> fn) override { return start_single_shot(&host_, ms, std::move(fn)); }
  Dialogs& dialogs() override { return *dialogs_; }
  void _bind_entry_context_menu(QLineEdit*) override {}
  QWidget* page_host() override { return &host_; }
  void _set_status_bar_visible(bool visible) override { status_bar_visible_ = visible; }
  void _set_login_window_size() override {}
  void _ensure_login_content_height(QWidget*) override {}
  void _prepare_main_page() override { ++prepared_; }
  void _open_main_page() override { ++opened_; }

 private:
  std::unique_ptr<Dialogs> dialogs_;
  QWidget host_;
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<ReportOptions> reports_;
  std::vector<std::string> popups_;
  int prepared_ = 0;
  int opened_ = 0;
  bool status_bar_visible_ = true;
};

}  // namespace corvane::testing
