#pragma once
// `corvane --demo`: the application against a simulator started in this
// process. The simulator's throwaway CA is trusted through the CA-bundle
// variables, the AppFolio service domain and the backend URL point at it,
// report pacing is short, the remembered credentials live in a keychain item
// of their own (a real user's item is never read or removed), and the sign-in
// page is filled with the simulator's credentials, "Remember me" off and
// "Keep reports" on, and submitted by itself. The demo's kept reports live
// in its own folder under a key in a keychain service of their own
// ("Corvane Analytics (demo)"): the user's are never touched.
//
// The demo leaves nothing behind: when it ends (the session destroyed, or
// the process leaving by exit or quick_exit) its keychain items (the kept
// reports' keys and the remembered credentials of its own account) are
// deleted, after the session's last write, and then its folder.
//
// Order in main(): DemoSession::start() before the window is created (it
// changes Tunables and the environment), then sign_in once the window is
// shown.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/reports.hpp"

class QWidget;

namespace corvane {

class LoginFeature;

// What the demo watches of the window while it signs in.
struct DemoWindow {
  QWidget* window = nullptr;               // saved for the screenshot; owns the demo's timers
  std::function<QWidget*()> notebook;      // the main notebook, once built
  std::function<bool()> tabs_pending;      // tabs of the main notebook still to be built
};

struct DemoOptions {
  // Seconds waited before each report request (the simulator has no rate limit).
  double pace_seconds = 0.1;
  // When set: once the main notebook is shown and settled, the window is
  // saved to this PNG file and the application quits (headless runs).
  std::optional<std::string> screenshot_path;
};

class DemoSession {
 public:
  // Starts the simulator and points this process at it. Throws
  // std::runtime_error when the simulator cannot start.
  static std::unique_ptr<DemoSession> start(const DemoOptions& options = {});
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  // Fills the sign-in page and presses Next; reports on standard output how
  // long the process took to reach the main notebook and the longest stall
  // of the interface thread meanwhile. Interface thread.
  void sign_in(LoginFeature& login, const DemoWindow& window);

  // The simulator's account: subdomain, client ID and secret.
  ReportCredentials credentials() const;

  // The options read from the environment: CORVANE_DEMO_SCREENSHOT (a PNG path).
  static DemoOptions options_from_environment();

 private:
  DemoSession();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
