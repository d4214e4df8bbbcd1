/*
 * Decides what a failure does to the window, the auto-run and the error log. _handle_https_error
 * sorts exceptions by type: lost connections and server errors are offered to the auto-run for a
 * retry, and what is left goes to _error_popup with a note on the status line. _error_popup passes
 * the failure to _report_error before it shows the dialog. Unless forced, _report_error drops
 * frequent repeats and user errors; it posts the rest from a detached thread. reports_mutex_
 * guards the poster, the clock and the list of recent reports.
 */
#include "app/error_handler.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "app/dialogs.hpp"
#include "app/error_policy.hpp"
#include "app/ignore_failure.hpp"
#include "app/job_runner.hpp"
#include "app/sign_in_page.hpp"
#include "app/status_line.hpp"
#include "app/view_page.hpp"
#include "config/tunables.hpp"
#include "core/auto_run_port.hpp"
#include "core/backend_client.hpp"
#include "services/errors.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// Compared as substrings of lower-cased text, so an entry with a capital letter would never match.
constexpr std::array<std::string_view, 9> kUserErrorPhrases = {
    "unauthorized (401)",        "invalid credentials",        "incorrect credentials",
    "re-enter client id",        "re-enter client secret",     "please enter client id",
    "please enter client secret", "please enter client",       "subdomain cannot be empty"};

// Together these allow three reports with the same component and message in 300 seconds; forced
// ones are exempt.
constexpr double kReportWindowSeconds = 300.0;
constexpr int kReportsPerWindow = 3;

}  // namespace

ErrorHandler::ErrorHandler(JobRunner& runner, StatusLine& status, Hooks hooks)
    : runner_(runner), status_(status), hooks_(std::move(hooks)) {
  wall_clock_ = [] { return std::chrono::system_clock::now(); };
}

// One reason is enough. The handlers ask this first and then leave no note, dialog or report.
bool ErrorHandler::unheard() const { return runner_.stale_job() || JobRunner::quiet_job(); }

bool ErrorHandler::_looks_like_connection_issue(std::string_view message) {
  return looks_like_connection_issue(message);
}

bool ErrorHandler::_is_obvious_user_error(std::string_view title, std::string_view message) {
  const std::string text = ascii_lower(std::string(title) + " " + std::string(message));
  return std::any_of(kUserErrorPhrases.begin(), kUserErrorPhrases.end(),
                     [&](std::string_view p) { return contains(text, p); });
}

// "Error (Rent Roll)" gives "Rent Roll", "Sign-in Error" gives "Sign-in", and "Error ()" falls
// through to "app".
std::string ErrorHandler::_component_from_title(std::string_view title) {
  if (title.empty()) return "app";
  const std::size_t open = title.find('(');
  if (open != std::string_view::npos) {
    const std::size_t close = title.find(')', open + 1);
    if (close != std::string_view::npos) {
      std::string inner = trim_copy(title.substr(open + 1, close - open - 1));
      if (!inner.empty()) return inner;
    }
  }
  std::string rest(title);
  // The search starts over after each removal, because erasing can join a new match: "ErrErroror"
  // becomes "Error".
  for (std::size_t pos = rest.find("Error"); pos != std::string::npos; pos = rest.find("Error")) {
    rest.erase(pos, 5);
  }
  // Brackets are stripped as well for a title with an unclosed one: "Error (Login" becomes
  // "Login".
  auto strip = [](char c) { return c == ' ' || c == '(' || c == ')'; };
  std::size_t b = 0;
  std::size_t e = rest.size();
  while (b < e && strip(rest[b])) ++b;
  while (e > b && strip(rest[e - 1])) --e;
  rest = rest.substr(b, e - b);
  return rest.empty() ? std::string("app") : rest;
}

void ErrorHandler::set_error_report_poster(ErrorReportPoster poster) {
  // _report_error copies the poster under the same lock; a report already past that point keeps
  // the old one.
  std::lock_guard lock(reports_mutex_);
  error_report_poster_ = std::move(poster);
}

void ErrorHandler::set_wall_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(reports_mutex_);
  wall_clock_ = std::move(now);
}

ErrorReportPoster default_error_report_poster() {
  return [](const std::string& base_url, const std::string& path,
            const std::optional<std::string>& token, const nlohmann::ordered_json& body,
            double timeout_seconds) {
    BackendCall call;
    call.method = HttpMethod::Post;
    call.path = path;
    call.body = body;
    call.timeout_seconds = timeout_seconds;
    backend_request(base_url, call, token);
  };
}

namespace {

// The words a certificate or TLS failure is shown with. Neither suggests
// a lost connection: retrying does not help until something changes.
struct SecureChannelTexts {
  std::string dialog;
  std::string status_line;
};

SecureChannelTexts secure_channel_texts(const TransportError& failure) {
  const std::string details = "\n\nDetails: " + std::string(failure.what());
  if (failure.kind() == TransportFailure::Certificate) {
    return {"Certificate problem: the AppFolio server's certificate could not be verified, so the "
            "secure connection was not trusted and nothing was sent. Check this computer's date and "
            "time, and any proxy or security software that inspects secure connections, then try "
            "again." + details,
            "Secure connection failed: certificate not trusted."};
  }
  return {"Secure connection problem: the TLS handshake with the AppFolio server failed, so nothing "
          "was sent. Check any proxy or security software that inspects secure connections, then "
          "try again." + details,
          "Secure connection failed."};
}

// The dialog of a view's failure: reported under the view's name.
PopupOptions view_popup(const std::string& which, bool typed, std::optional<nlohmann::ordered_json> details) {
  PopupOptions options;
  options.component = which;
  // true makes _error_popup and _report_error go by the exception's type and skip the search for
  // connection wording.
  options.typed = typed;
  options.details = std::move(details);
  return options;
}

// A request that got no usable answer: a status, or a transport failure of
// any kind. It leaves the view's table empty; a failure after the reply
// leaves the table as it was.
bool request_failed(const std::exception& failure) {
  return dynamic_cast<const HttpStatusError*>(&failure) != nullptr ||
         dynamic_cast<const TransportError*>(&failure) != nullptr;
}

}  // namespace

void ErrorHandler::handle_failure(const std::exception& failure, const std::string& which, ViewPage* view) {
  if (unheard()) return;
  // The failure's type decides the rest.
  if (view != nullptr && request_failed(failure)) runner_._ui([view] { view->show_rows({}); });
  _handle_https_error(failure, which, nullptr);
}

void ErrorHandler::_handle_https_error(const std::exception& failure, const std::string& which,
                              TreeTable* tree) {
  if (unheard()) return;
  if (tree != nullptr && request_failed(failure)) runner_._fill_tree(tree, {});
  const std::string title = "Error (" + which + ")";
  const auto* http = dynamic_cast<const HttpStatusError*>(&failure);
  const auto* transport = dynamic_cast<const TransportError*>(&failure);

  // No answer because the network or the server is out of reach.
  if ((http != nullptr && !http->status()) || (transport != nullptr && transport->lost_connection())) {
    _handle_transient_connection_issue();
    return;
  }

  // This must come before the http == nullptr branch, which would also match and show the raw
  // transport text.
  if (transport != nullptr && transport->secure_channel()) {
    const SecureChannelTexts texts = secure_channel_texts(*transport);
    status_._set_note(texts.status_line);
    nlohmann::ordered_json details;
    details["transport_failure"] = std::string(transport_failure_name(transport->kind()));
    details["error"] = std::string(transport->what());
    _error_popup(title, texts.dialog, view_popup(which, true, std::move(details)));
    return;
  }

  if (http == nullptr) {
    // Any other failure: its own text. Only a failure of no known type is
    // left to the phrase test of the dialog.
    status_._set_note("Error.");
    std::optional<nlohmann::ordered_json> details;
    if (transport != nullptr) {
      details.emplace();
      (*details)["transport_failure"] = std::string(transport_failure_name(transport->kind()));
    }
    const bool typed = dynamic_cast<const ReportError*>(&failure) != nullptr;
    _error_popup(title, failure.what(), view_popup(which, typed, std::move(details)));
    return;
  }

  // status() has a value here: its absence was handled as a lost connection above.
  const int code = *http->status();
  // The same shortened body is passed on for the dialog texts and the report, so a long error page
  // stays out of both.
  const std::string excerpt = utf8_prefix(http->body(), 300);
  // A scheduled retry ends the handling with no dialog. Without one, the code goes on and the note
  // set by the retry handler is replaced.
  if (code >= 500 && code <= 599 && _handle_retryable_server_error(code, which)) return;
  const HttpFailureTexts texts = http_failure_texts(code, which, excerpt);
  status_._set_note(texts.status_line);
  nlohmann::ordered_json details;
  details["status"] = code;
  details["response_excerpt"] = excerpt;
  _error_popup(title, texts.dialog, view_popup(which, true, std::move(details)));
}

bool ErrorHandler::_handle_retryable_server_error(int status, const std::string& which) {
  if (unheard()) return false;
  const double delay_seconds = tunables().server_error_retry_delay_seconds;
  // Whole milliseconds, the fraction cut off: 2.5 seconds give 2500.
  const int delay_ms = static_cast<int>(delay_seconds * 1000.0);
  const bool scheduled = value_or_fallback([&] { return hooks_.auto_run().retry_active_task(delay_ms); }, false);
  status_._set_note(server_error_status_text(which, status, scheduled, delay_seconds), true);
  return scheduled;
}

void ErrorHandler::_handle_transient_connection_issue() {
  if (unheard()) return;
  const bool retried =
      value_or_fallback([&] { return hooks_.auto_run().retry_active_task(std::nullopt); }, false);
  // Asked even when the retry was accepted; either answer is enough for the paused text.
  const bool paused = value_or_fallback([&] { return hooks_.auto_run().pause_for_disconnect(); }, false);
  status_._set_note(retried || paused ? "Internet disconnected: autorun paused" : "No internet connection.", true);
}

void ErrorHandler::_error_popup(const std::string& title, const std::string& message,
                       const PopupOptions& options) {
  if (unheard()) return;
  // A message known only by its wording can still turn out to be a lost connection; force or typed
  // rules that out.
  if (!options.force && !options.typed && _looks_like_connection_issue(message)) {
    _handle_transient_connection_issue();
    return;
  }
  if (options.report) {
    try {
      ReportOptions report;
      report.title = title;
      report.message = message;
      report.component = options.component;
      report.severity = options.severity;
      report.details = options.details;
      report.force = options.force;
      report.typed = options.typed;
      _report_error(report);
    } catch (...) {
      // Reporting never gets in the way of the dialog.
    }
  }
  // Title and message are captured by copy, so the dialog does not depend on the caller's strings
  // still existing.
  runner_._ui([this, title, message] { hooks_.dialogs().error(title, message); });
}

void ErrorHandler::_report_error(const ReportOptions& options) {
  if (unheard()) return;
  const std::string message = trim_copy(options.message);
  if (message.empty()) return;
  const std::string title = trim_copy(options.title);
  // force passes both filters. typed skips only the wording test, so a typed failure that mentions
  // invalid credentials is still left out.
  if (!options.force && ((!options.typed && _looks_like_connection_issue(message)) ||
                         _is_obvious_user_error(title, message))) {
    return;
  }
  SignInPage* login = hooks_.session ? hooks_.session() : nullptr;
  // The base address comes from the sign-in page; without a page or a non-blank address there is
  // nowhere to post.
  if (login == nullptr) return;
  const std::optional<std::string> base =
      value_or_fallback([&] { return login->get_backend_base(); }, std::optional<std::string>());
  if (!base || trim_copy(*base).empty()) return;

  const std::string component = options.component && !options.component->empty()
                                    ? *options.component
                                    : _component_from_title(title);
  // The title is left out, so one message under two titles counts as the same report when the
  // component matches.
  const std::string signature = component + "|" + message;

  ErrorReportPoster poster;
  std::chrono::system_clock::time_point now;
  {
    std::lock_guard lock(reports_mutex_);
    now = wall_clock_();
    const double now_s =
        std::chrono::duration<double>(now.time_since_epoch()).count();
    // Entries are added at the back, so the oldest is in front and the loop can stop at the first
    // one still within the window.
    while (!recent_error_reports_.empty() &&
           now_s - recent_error_reports_.front().first > kReportWindowSeconds) {
      recent_error_reports_.pop_front();
    }
    const auto same = std::count_if(recent_error_reports_.begin(), recent_error_reports_.end(),
                                    [&](const auto& entry) { return entry.second == signature; });
    // The third report still passes with same at 2; the fourth finds 3 and is dropped.
    if (same >= kReportsPerWindow && !options.force) return;
    // Recorded before posting, so failed posts and forced reports count toward the limit too.
    recent_error_reports_.emplace_back(now_s, signature);
    poster = error_report_poster_ ? error_report_poster_ : default_error_report_poster();
  }

  ErrorReportFields fields;
  fields.component = component;
  fields.message = message;
  fields.severity = options.severity;
  fields.title = title;
  fields.details = options.details;
  fields.occurred_at = now;
  try {
    fields.subdomain = login->get_active_subdomain();
    fields.machine_id = login->get_machine_id();
  } catch (...) {
    // If one lookup throws, both fields are cleared, so the report does not carry a half-filled
    // identity.
    fields.subdomain.reset();
    fields.machine_id.reset();
  }
  nlohmann::ordered_json body = build_error_report(fields);

  // Trailing slashes go because the path "/error-log" begins with one; a base ending in "/api//"
  // is cut to "/api".
  std::string base_url = trim_copy(*base);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // Fetched here, on the calling thread, so that the posting thread needs no access to the page.
  const std::optional<std::string> token =
      value_or_fallback([&] { return login->get_backend_token(); }, std::optional<std::string>());
  const double timeout = tunables().error_report_timeout_seconds;
  ++error_reports_started_;
  // Nothing joins this thread, so it owns all it uses by value and does not capture this; the
  // handler may be gone while the post runs.
  std::thread([poster = std::move(poster), base_url = std::move(base_url), token,
               body = std::move(body), timeout] {
    // An exception leaving a thread's function would terminate the program.
    try {
      poster(base_url, "/error-log", token, body, timeout);
    } catch (...) {
      // The error log is best effort; its failures are silent.
    }
  }).detach();
}

}  // namespace corvane
