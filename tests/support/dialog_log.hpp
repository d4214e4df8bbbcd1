/*
 * A test keeps a DialogLog and shares it with the FakeDialogs that the application calls. Nothing
 * opens on screen: message boxes return at once, and save_file() takes its outcome from the log.
 * One mutex covers all the fields.
 */
#pragma once
// Scripted dialogs for the window tests: every box is recorded, and the save
// dialog answers with the paths queued (or cancels, or throws).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dialogs.hpp"

namespace corvane::testing {

struct DialogLog {
  struct Box {
    std::string kind;  // "error", "warning", "info"
    std::string title;
    std::string message;
  };
  std::mutex mutex;
  std::vector<Box> boxes;
  std::vector<SaveFileRequest> save_requests;
  // Used from the front, one per save_file() call. An empty queue also cancels: with one path
  // queued, the first call returns it and the second returns nullopt.
  std::deque<std::optional<std::string>> save_answers;  // nullopt = cancel
  std::optional<std::string> save_throws;

  std::vector<Box> snapshot() {
    std::lock_guard lock(mutex);
    return boxes;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return boxes.size();
  }
};

class FakeDialogs final : public Dialogs {
 public:
  explicit FakeDialogs(std::shared_ptr<DialogLog> log) : log_(std::move(log)) {}
  void error(const std::string& t, const std::string& m) override { add("error", t, m); }
  void warning(const std::string& t, const std::string& m) override { add("warning", t, m); }
  void info(const std::string& t, const std::string& m) override { add("info", t, m); }
  // The request is recorded before the outcome is chosen, so failed and cancelled calls count too.
  // While save_throws is set, queued answers stay untouched.
  std::optional<std::string> save_file(const SaveFileRequest& request) override {
    std::lock_guard lock(log_->mutex);
    log_->save_requests.push_back(request);
    if (log_->save_throws) throw std::runtime_error(*log_->save_throws);
    if (log_->save_answers.empty()) return std::nullopt;
    auto answer = log_->save_answers.front();
    log_->save_answers.pop_front();
    return answer;
  }

 private:
  void add(const char* kind, const std::string& t, const std::string& m) {
    std::lock_guard lock(log_->mutex);
    log_->boxes.push_back({kind, t, m});
  }
  std::shared_ptr<DialogLog> log_;
};

}  // namespace corvane::testing
