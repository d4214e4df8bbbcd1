// Failure policy: status notes, auto-run retries and pauses, error boxes and
// error reports to the service backend.
#include <algorithm>
#include <array>
#include <thread>

#include "app/app.hpp"
#include "app/error_policy.hpp"
#include "app/runner_shared.hpp"
#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "services/errors.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

// Phrases must be in lower case, because _is_obvious_user_error lowers the text before searching.
// Keep the array size equal to the number of phrases: too large a size would leave empty entries
// at the end.
constexpr std::array<std::string_view, 9> kUserErrorPhrases = {
    "unauthorized (401)",        "invalid credentials",        "incorrect credentials",
    "re-enter client id",        "re-enter client secret",     "please enter client id",
    "please enter client secret", "please enter client",       "subdomain cannot be empty"};

constexpr double kReportWindowSeconds = 300.0;
// The limit applies per signature, meaning component plus message, and not to all reports
// together.
constexpr int kReportsPerWindow = 3;

// Turns any exception from f into the fallback, so that a failing helper cannot stop the error
// handling that called it.
template <typename F>
auto or_default(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

bool App::_looks_like_connection_issue(std::string_view message) {
  return looks_like_connection_issue(message);
}

bool App::_is_obvious_user_error(std::string_view title, std::string_view message) {
  // Title and message are searched as one text, so a phrase in either is enough.
  const std::string text = ascii_lower(std::string(title) + " " + std::string(message));
  return std::any_of(kUserErrorPhrases.begin(), kUserErrorPhrases.end(),
                     [&](std::string_view p) { return contains(text, p); });
}

std::string App::_component_from_title(std::string_view title) {
  if (title.empty()) return "app";
  // A non-blank text in the first pair of brackets wins: "Error (Ledger)" gives "Ledger".
  // Otherwise the word Error is cut out and the rest trimmed: "Login Error" gives "Login", while
  // "Error" and "Error ()" leave nothing and give "app".
  const std::size_t open = title.find('(');
  if (open != std::string_view::npos) {
    const std::size_t close = title.find(')', open + 1);
    if (close != std::string_view::npos) {
      std::string inner = trim_copy(title.substr(open + 1, close - open - 1));
      if (!inner.empty()) return inner;
    }
  }
  std::string rest(title);
  // Each pass removes five characters, so the loop ends. The match is case-sensitive, and "error"
  // stays.
  for (std::size_t pos = rest.find("Error"); pos != std::string::npos; pos = rest.find("Error")) {
    rest.erase(pos, 5);
  }
  auto strip = [](char c) { return c == ' ' || c == '(' || c == ')'; };
  std::size_t b = 0;
  std::size_t e = rest.size();
  while (b < e && strip(rest[b])) ++b;
  while (e > b && strip(rest[e - 1])) --e;
  rest = rest.substr(b, e - b);
  return rest.empty() ? std::string("app") : rest;
}

void App::set_error_report_poster(ErrorReportPoster poster) {
  // _report_error reads the poster under the same mutex. An empty poster is allowed and makes the
  // next report use the default one.
  std::lock_guard lock(reports_mutex_);
  error_report_poster_ = std::move(poster);
}

void App::set_wall_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(reports_mutex_);
  // The clock must be callable, since _report_error calls it directly, both to limit repeats and
  // to date the report.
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
    // The reply is ignored, and a failure is thrown to the caller, which in _report_error is the
    // sending thread.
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
  // Every kind other than Certificate gets the handshake wording, so callers check
  // secure_channel() first.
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

}  // namespace

void App::_handle_https_error(const std::exception& failure, const std::string& which,
                              TreeTable* tree) {
  if (_stale_job_thread()) return;
  const std::string title = "Error (" + which + ")";
  const auto* http = dynamic_cast<const HttpStatusError*>(&failure);
  const auto* transport = dynamic_cast<const TransportError*>(&failure);

  // No answer because the network or the server is out of reach.
  if ((http != nullptr && !http->status()) || (transport != nullptr && transport->lost_connection())) {
    // A lost connection empties the table and is left to the retry and pause logic, without a
    // dialog or a report.
    if (tree != nullptr) _fill_tree(tree, {});
    _handle_transient_connection_issue();
    return;
  }

  if (transport != nullptr && transport->secure_channel()) {
    const SecureChannelTexts texts = secure_channel_texts(*transport);
    set_status_from_job(texts.status_line, false, true);
    if (tree != nullptr) _fill_tree(tree, {});
    PopupOptions options;
    options.component = which;
    // Marking the failure as typed keeps _error_popup from searching its text for connection
    // phrases and treating it as a lost connection.
    options.typed = true;
    nlohmann::ordered_json details;
    details["transport_failure"] = std::string(transport_failure_name(transport->kind()));
    details["error"] = std::string(transport->what());
    options.details = std::move(details);
    _error_popup(title, texts.dialog, options);
    return;
  }

  if (http == nullptr) {
    // Any other failure: its own text. Only a failure of no known type is
    // left to the phrase test of the dialog. A request that failed empties
    // the view's table; a failure after the reply leaves it as it was.
    set_status_from_job("Error.", false, true);
    if (tree != nullptr && transport != nullptr) _fill_tree(tree, {});
    PopupOptions options;
    options.component = which;
    // A known ReportError type is shown as it is. With any other exception, wording that looks
    // like a connection problem sends it to the disconnect handling instead of a dialog.
    options.typed = dynamic_cast<const ReportError*>(&failure) != nullptr;
    if (transport != nullptr) {
      nlohmann::ordered_json details;
      details["transport_failure"] = std::string(transport_failure_name(transport->kind()));
      options.details = std::move(details);
    }
    _error_popup(title, failure.what(), options);
    return;
  }

  // The status has a value here, because an HttpStatusError without one has already returned as a
  // lost connection.
  const int code = *http->status();
  // The same shortened body goes into the dialog texts and the report details.
  const std::string excerpt = utf8_prefix(http->body(), 300);
  // A 503 first tries for an automatic retry and, once that is scheduled, ends here without a
  // dialog. If none is scheduled it goes on like a 404, and the status line set below replaces the
  // one from the retry attempt.
  if (code >= 500 && code <= 599 && _handle_retryable_server_error(code, which, tree)) return;
  const HttpFailureTexts texts = http_failure_texts(code, which, excerpt);
  set_status_from_job(texts.status_line, false, true);
  if (tree != nullptr) _fill_tree(tree, {});
  PopupOptions options;
  options.component = which;
  options.typed = true;
  nlohmann::ordered_json details;
  details["status"] = code;
  details["response_excerpt"] = excerpt;
  options.details = std::move(details);
  _error_popup(title, texts.dialog, options);
}

bool App::_handle_retryable_server_error(int status, const std::string& which, TreeTable* tree) {
  if (_stale_job_thread()) return false;
  const double delay_seconds = tunables().server_error_retry_delay_seconds;
  // Seconds become whole milliseconds, with any fraction cut off: 2.5 gives 2500.
  const int delay_ms = static_cast<int>(delay_seconds * 1000.0);
  const bool scheduled = or_default([&] { return auto_run->retry_active_task(delay_ms); }, false);
  set_status_from_job(server_error_status_text(which, status, scheduled, delay_seconds), true,
                      true);
  // The table is emptied here only when a retry will follow; otherwise _handle_https_error empties
  // it on its way to the dialog.
  if (scheduled && tree != nullptr) _fill_tree(tree, {});
  return scheduled;
}

void App::_handle_transient_connection_issue() {
  if (_stale_job_thread()) return;
  const bool retried =
      or_default([&] { return auto_run->retry_active_task(std::nullopt); }, false);
  // Both calls are made whatever the first returns: the active task is put up for retry, then the
  // run is paused. A call that throws counts as false, and one success is enough for the autorun
  // message.
  const bool paused = or_default([&] { return auto_run->pause_for_disconnect(); }, false);
  set_status_from_job(retried || paused ? "Internet disconnected: autorun paused"
                                        : "No internet connection.",
                      true, true);
}

void App::_error_popup(const std::string& title, const std::string& message,
                       const PopupOptions& options) {
  if (_stale_job_thread()) return;
  // Only untyped, unforced messages are judged by their wording. A match ends here, with neither
  // dialog nor report.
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
  // Title and message are captured by copy, so the closure does not depend on the caller's
  // strings.
  _ui([this, title, message] { dialogs_->error(title, message); });
}

void App::_report_error(const ReportOptions& options) {
  if (_stale_job_thread()) return;
  // Trimming makes a blank message send nothing and keeps stray spaces from producing a different
  // signature.
  const std::string message = trim_copy(options.message);
  if (message.empty()) return;
  const std::string title = trim_copy(options.title);
  // A forced report skips both tests. A typed one skips only the connection test, so a wrong
  // credential is still not reported.
  if (!options.force && ((!options.typed && _looks_like_connection_issue(message)) ||
                         _is_obvious_user_error(title, message))) {
    return;
  }
  if (!login) return;
  const std::optional<std::string> base =
      or_default([&] { return login->get_backend_base(); }, std::optional<std::string>());
  // Without a usable backend address the report ends before the repeat count, so it does not use
  // up the allowance.
  if (!base || trim_copy(*base).empty()) return;

  const std::string component = options.component && !options.component->empty()
                                    ? *options.component
                                    : _component_from_title(title);
  const std::string signature = component + "|" + message;

  ErrorReportPoster poster;
  std::chrono::system_clock::time_point now;
  {
    std::lock_guard lock(reports_mutex_);
    now = wall_clock_();
    const double now_s =
        std::chrono::duration<double>(now.time_since_epoch()).count();
    // Entries are appended as they occur, so expired ones are looked for only at the front. One
    // aged 301 seconds is dropped; one of exactly 300 still counts.
    while (!recent_error_reports_.empty() &&
           now_s - recent_error_reports_.front().first > kReportWindowSeconds) {
      recent_error_reports_.pop_front();
    }
    const auto same = std::count_if(recent_error_reports_.begin(), recent_error_reports_.end(),
                                    [&](const auto& entry) { return entry.second == signature; });
    // The fourth equal report within the window is dropped. A forced one goes out regardless, but
    // is recorded and counts against later ones.
    if (same >= kReportsPerWindow && !options.force) return;
    recent_error_reports_.emplace_back(now_s, signature);
    // The poster is copied under the lock, so a later set_error_report_poster does not affect this
    // report.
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
    // Both fields are cleared if either lookup throws, so a report never carries a subdomain whose
    // machine id lookup failed.
    fields.subdomain.reset();
    fields.machine_id.reset();
  }
  nlohmann::ordered_json body = build_error_report(fields);

  // Trailing slashes are removed because the path passed below begins with its own.
  std::string base_url = trim_copy(*base);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  // A token lookup that throws does not stop the report; it is sent without a token.
  const std::optional<std::string> token =
      or_default([&] { return login->get_backend_token(); }, std::optional<std::string>());
  const double timeout = tunables().error_report_timeout_seconds;
  ++error_reports_started_;
  // The thread owns copies of all it needs and does not capture this, so it can finish after the
  // App is gone. Being detached, it never makes the caller wait for the network.
  std::thread([poster = std::move(poster), base_url = std::move(base_url), token,
               body = std::move(body), timeout] {
    try {
      poster(base_url, "/error-log", token, body, timeout);
    } catch (...) {
      // The error log is best effort; its failures are silent.
    }
  }).detach();
}

}  // namespace corvane
