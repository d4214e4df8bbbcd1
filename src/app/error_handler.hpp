#pragma once
// ErrorHandler: every failure a user should hear about. For each it decides
// between a note in the status line, a pause of the automatic run with
// reconnect probes (lost connection), a delayed retry of the running stage
// (server errors), and an error dialog, usually with a report sent in the
// background to the service backend's error log (at most three of one
// component and message in 300 seconds, unless forced).
//
// Callable from any thread: run operations call it on the worker. Dialogs
// are posted to the interface thread; reports go out on short-lived threads
// of their own. A job of an earlier session changes nothing, and a quiet
// job's failures are not heard of: the stage that draws its views later
// reports its own (JobRunner::quietly).
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/error_options.hpp"

namespace corvane {

class AutoRunPort;
class Dialogs;
class JobRunner;
class SignInPage;
class StatusLine;
class TreeTable;
class ViewPage;

// Sends one error report to the service backend: POST base_url + path with
// the JSON body, the backend token when held, the time-out in seconds. Runs
// on a short-lived thread of its own; may throw (failures are ignored).
using ErrorReportPoster = std::function<void(const std::string& base_url, const std::string& path,
                                             const std::optional<std::string>& token,
                                             const nlohmann::ordered_json& body, double timeout_seconds)>;

// The production poster: the service backend client.
ErrorReportPoster default_error_report_poster();

class ErrorHandler {
 public:
  struct Hooks {
    // The automatic run, asked to retry or pause the running stage.
    std::function<AutoRunPort&()> auto_run;
    std::function<Dialogs&()> dialogs;
    // The session facts of a report (backend base and token, subdomain,
    // machine); null before the sign-in page exists.
    std::function<SignInPage*()> session;
  };

  ErrorHandler(JobRunner& runner, StatusLine& status, Hooks hooks);
  ErrorHandler(const ErrorHandler&) = delete;
  ErrorHandler& operator=(const ErrorHandler&) = delete;

  // The failure of a report run, decided by its type (a failed request,
  // a status or a transport failure, also empties the table, if given):
  // - HttpStatusError with a status: the status table (401, 404, 406, 429,
  //   5xx with the auto-run retry, any other);
  // - TransportError that lost the connection (refused, reset, name look-up,
  //   time-out), or an HttpStatusError without a status: the lost-connection
  //   handling (pause and reconnect probes), no dialog;
  // - TransportError of a certificate or the TLS handshake: a dialog of its
  //   own that says so, with no pause and no reconnect probe;
  // - any other failure: "Error." and a dialog with its text; only a failure
  //   of no known type is still tested for connection phrases.
  void _handle_https_error(const std::exception& failure, const std::string& which, TreeTable* tree);
  // A run's failure, decided by its type as above, the view's table
  // emptied by the same rule.
  void handle_failure(const std::exception& failure, const std::string& which, ViewPage* view);
  void _error_popup(const std::string& title, const std::string& message, const PopupOptions& options = {});
  void _report_error(const ReportOptions& options);

  // Phrase test for failures known only as a text.
  static bool _looks_like_connection_issue(std::string_view message);
  static bool _is_obvious_user_error(std::string_view title, std::string_view message);
  static std::string _component_from_title(std::string_view title);

  // Reports handed to a sending thread so far.
  int _error_reports_started() const { return error_reports_started_.load(); }
  // Where error reports go; replaceable (tests, backend client).
  void set_error_report_poster(ErrorReportPoster poster);
  // Wall clock of the error reports (seconds since the epoch); tests step it.
  void set_wall_clock(std::function<std::chrono::system_clock::time_point()> now);

 private:
  // Lost connection: the stage again and the run paused, or a note.
  void _handle_transient_connection_issue();
  // 5xx: the stage again after the retry delay, when one runs.
  bool _handle_retryable_server_error(int status, const std::string& which);
  // True on the worker of a job of an earlier session or of a quiet job.
  bool unheard() const;

  JobRunner& runner_;
  StatusLine& status_;
  Hooks hooks_;

  // Error reports sent recently: (seconds since epoch, signature).
  std::mutex reports_mutex_;
  std::deque<std::pair<double, std::string>> recent_error_reports_;
  ErrorReportPoster error_report_poster_;
  std::atomic<int> error_reports_started_{0};
  std::function<std::chrono::system_clock::time_point()> wall_clock_;
};

}  // namespace corvane
