/*
 * Implements TabContext so that a controller's calls take effect before they return: work handed
 * over runs at once, messages go into public vectors, and most calls that concern widgets do
 * nothing. A test passes credentials in, drives the controller and then reads the vectors. Nothing
 * is locked, so the calls and the reads belong on one thread.
 */
#pragma once
// A stand-in for the window in a tab's controller tests: runs are called
// directly on the test's thread, posts are applied at once, statuses and
// failures are recorded. A tab that is never built shows nothing; its runs
// and the data they keep can be tested without widgets.
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tab_context.hpp"

namespace corvane::testing {

class FakeTabContext : public TabContext {
 public:
  // Without credentials, the default leaves all fields empty and _inputs() throws.
  explicit FakeTabContext(ReportCredentials credentials = {}) : credentials_(std::move(credentials)) {}

  struct Failure {
    std::string which;
    std::string what;
  };

  std::vector<std::string> statuses;
  std::vector<Failure> failures;
  std::vector<std::string> popups;
  int results = 0;
  // Set to true to make _manual_refresh answer false.
  bool refuse_manual_refresh = false;
  std::vector<std::string> refreshes;

  void _set_status(const std::string& message, bool) override { statuses.push_back(message); }
  // fn runs inside the call, so a lock the caller holds is still held meanwhile.
  void _ui(std::function<void()> fn) override {
    if (fn) fn();
  }
  // The status is added after apply has run, so one that apply sets itself comes before it in
  // statuses.
  void post_result(std::function<void()> apply, std::optional<std::string> status) override {
    ++results;
    if (apply) apply();
    if (status) statuses.push_back(*status);
  }
  void handle_failure(const std::exception& failure, const std::string& which, ViewPage*) override {
    // Keeps the text and not the exception, which may be gone once the call returns.
    failures.push_back({which, failure.what()});
  }
  void _error_popup(const std::string& title, const std::string& message, const PopupOptions&) override {
    popups.push_back(title + ": " + message);
  }
  void update_auto_run_stage_progress(double, std::optional<double>) override {}
  ReportCredentials _inputs() override {
    // One empty field is enough to throw, which lets a test exercise the path for missing input.
    if (credentials_.client_id.empty() || credentials_.client_secret.empty() || credentials_.database.empty())
      throw std::invalid_argument("Please enter Client ID, Client Secret, and Subdomain.");
    return credentials_;
  }
  bool stale_job() const override { return false; }
  bool _manual_refresh(const std::string& label, JobTarget) override {
    // The label is recorded even when the refresh is refused.
    refreshes.push_back(label);
    return !refuse_manual_refresh;
  }
  // Key and delay are ignored and nothing is merged: three quick calls run fn three times.
  void _debounce(const std::string&, std::function<void()> fn, std::optional<int>) override {
    if (fn) fn();
  }
  // A reference cannot be null, so a test that gets here fails with a clear message.
  ExportManager& exporter() override { throw std::logic_error("no export manager in this test"); }
  void _register_chart_canvas(ChartCanvas*) override {}
  void request_canvas_resize(ChartCanvas*) override {}
  void _render_blank_chart(ChartAxes*, ChartCanvas*, const std::optional<std::string>&,
                           const std::optional<std::string>&) override {}
  void _install_line_hover(ChartAxes*, ChartCanvas*, const std::vector<HoverSpec>&) override {}
  void apply_notebook_style(QTabWidget*) override {}
  std::string _ensure_selector_styles() override { return "#ffffff"; }
  void _bind_entry_context_menu(QLineEdit*) override {}
  QWidget* window_widget() override { return nullptr; }
  Dialogs& dialogs() override { throw std::logic_error("no dialogs in this test"); }
  void sign_out(bool) override {}
  void reconnect_session() override {}
  std::optional<std::string> backend_base() override { return std::nullopt; }

 private:
  ReportCredentials credentials_;
};

}  // namespace corvane::testing
