/*
 * Takes a place in the backend's queue for a subdomain and tells the interface when the turn
 * comes, is lost or is regained. acquire() starts one detached queue thread, which enters, polls
 * the status while waiting, sends heartbeats and enters again when its entry has vanished. The
 * threads and posted calls share one state object, which outlives the coordinator, and callbacks
 * go through its mailbox, which drops those of a released acquisition. The state also counts enter
 * and leave requests in flight, so that a new acquisition waits for old ones before it enters.
 */
#include "core/subdomain_queue.hpp"

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "core/log.hpp"
#include "core/ui_mailbox.hpp"
#include "services/errors.hpp"
#include "services/reply_checks.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

const Logger& queue_log() {
  static const Logger log("corvane.core.subdomain_queue");
  return log;
}

constexpr const char* kUnavailableGoingOn = "Auto-run queue unavailable; continuing without coordination.";
constexpr const char* kWorkerFailedGoingOn = "Auto-run queue error; continuing without coordination.";
constexpr const char* kInvalidDataNote = "Auto-run queue returned invalid data; retrying\u2026";
constexpr const char* kTokenMissingNote =
    "Auto-run queue needs the service backend access token, which is not available.";
// These stand in only when the first enter answer has no usable interval; later answers fall back
// on the interval already in use.
constexpr long long kDefaultRetrySeconds = 4;
constexpr long long kDefaultHeartbeatSeconds = 20;

// A thread-safe flag that can be waited on with a time-out.
class StopEvent {
 public:
  void set() {
    {
      // The flag changes under the mutex, so a waiter cannot test it, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True when the flag was set before the time ran out.
  bool wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The bounds are tested before the cast because converting a floating value outside the integer's
// range is undefined. NaN gives the minimum.
long long saturate(long double v, long long minimum, long long maximum) {
  if (std::isnan(static_cast<double>(v))) return minimum;
  if (v <= static_cast<long double>(minimum)) return minimum;
  if (v >= static_cast<long double>(maximum)) return maximum;
  return static_cast<long long>(v);
}

// A text holding an integer: blanks around it and one sign allowed. Digits
// beyond what a long long holds saturate instead of overflowing.
std::optional<long double> parse_integer_text(std::string_view text) {
  std::string t = trim_copy(text);
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  long double value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    // Past 1e30 further digits no longer change the value but are still checked, so "12x" is
    // refused at any length. That is far above the long long maximum of about 9.2e18, so
    // saturate() ends at its bound either way.
    if (value < 1e30L) value = value * 10 + (t[i] - '0');
  }
  return negative ? -value : value;
}

// Text is returned without quotes and anything else as JSON, so a queue id sent as 42 or as "42"
// gives the same id.
std::string json_text_form(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// An absent or null status gives empty text, which is neither "ready" nor "missing", so the queue
// loop treats the answer as still waiting. The answer must be a JSON object.
std::string lower_status(const nlohmann::json& answer) {
  auto it = answer.find("status");
  if (it == answer.end() || it->is_null()) return {};
  return ascii_lower(it->is_string() ? it->get<std::string>() : it->dump());
}

// The pointer refers into `answer` and is valid only as long as that object lives unchanged; null
// means there is no such member.
const nlohmann::json* answer_member(const nlohmann::json& answer, const char* key) {
  auto it = answer.find(key);
  return it == answer.end() ? nullptr : &*it;
}

// An unset getter, a blank result and a thrown std::exception all come out as absent, so a failing
// piece of context does not stop acquire().
std::optional<std::string> ask(const std::function<std::optional<std::string>()>& getter) {
  if (!getter) return std::nullopt;
  try {
    std::optional<std::string> v = getter();
    if (v) {
      std::string t = trim_copy(*v);
      if (t.empty()) return std::nullopt;
      return t;
    }
  } catch (const std::exception& e) {
    queue_log().debug("Auto-run queue context unavailable: %s", e.what());
  }
  return std::nullopt;
}

void name_this_thread() {
#if defined(__linux__)
  // Linux allows 15 characters plus the terminator for a thread name; a longer one is refused and
  // the name left unchanged.
  pthread_setname_np(pthread_self(), "AutoRunQueue");
#endif
}

}  // namespace

// Reads an interval from whatever type the backend sent. With a minimum of 1 and a fallback of 4,
// " 7 " gives 7, 2.9 gives 2, -3 gives 1, and true, null or "soon" give 4. The fallback is held to
// the same bounds.
long long queue_coerce_int(const nlohmann::json* value, long long fallback, long long minimum, long long maximum) {
  const long long otherwise = std::min(std::max(fallback, minimum), maximum);
  if (value == nullptr) return otherwise;
  const nlohmann::json& v = *value;
  if (v.is_number_integer() && !v.is_number_unsigned()) return saturate(v.get<long long>(), minimum, maximum);
  // Kept apart from signed numbers because an unsigned value above the long long maximum would
  // turn negative if read as long long, and end at the minimum instead of the maximum.
  if (v.is_number_unsigned()) return saturate(static_cast<long double>(v.get<unsigned long long>()), minimum, maximum);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return otherwise;
    return saturate(std::trunc(static_cast<long double>(d)), minimum, maximum);
  }
  if (v.is_string()) {
    if (auto parsed = parse_integer_text(v.get<std::string>())) return saturate(*parsed, minimum, maximum);
  }
  return otherwise;
}

std::string queue_wait_note(const nlohmann::json& answer, const std::string& subdomain) {
  const nlohmann::json* position = answer.is_object() ? answer_member(answer, "position") : nullptr;
  const nlohmann::json* total = answer.is_object() ? answer_member(answer, "total") : nullptr;
  // Counts are shown only when both are integers and the total is above zero, as in "waiting
  // (2/5)". Anything else, including an answer that is no object, gives the general sentence.
  if (position != nullptr && total != nullptr && position->is_number_integer() && total->is_number_integer()) {
    const bool total_positive =
        total->is_number_unsigned() ? total->get<unsigned long long>() > 0 : total->get<long long>() > 0;
    if (total_positive) {
      return "Auto-run queued for " + subdomain + ": waiting (" + position->dump() + "/" + total->dump() + ").";
    }
  }
  return "Auto-run queued for " + subdomain + "; waiting for other sessions.";
}

std::string queue_instance_token(const std::optional<std::string>& machine_id, const std::string& subdomain,
                                 const std::string& instance_id) {
  // With machine "m1", subdomain "sub" and instance "ab12" the token is "m1:sub:ab12"; without a
  // machine identifier it is "sub:ab12".
  std::string token = subdomain + ":" + instance_id;
  if (machine_id && !machine_id->empty()) token = *machine_id + ":" + token;
  return token;
}

// ---- Shared state ---------------------------------------------------------------

// One acquisition: its context, its answers and its stop flag.
struct SubdomainQueueCoordinator::Acquisition {
  // Set once and never cleared; a later acquire() makes a new Acquisition with its own flag. The
  // members from here to `fallback` are filled before the queue thread starts and only read
  // afterwards, so they need no lock.
  StopEvent stop;
  std::string subdomain;
  std::string base_url;
  std::optional<std::string> machine_id;
  std::optional<std::string> token;
  std::string instance_token;
  std::function<void()> on_ready;
  std::function<void(const std::string&)> on_error;
  std::function<void()> on_lost;
  std::function<void()> on_regained;
  // When true, a failure before the first turn still leads to on_ready; when false, it is only
  // reported.
  bool fallback = true;
  // Atomic because the worker clears it without holding Shared::mutex. While it is true, an
  // unreleased acquisition cannot be replaced.
  std::atomic<bool> thread_alive{false};
  // Guarded by Shared::mutex.
  bool ready_sent = false;
  // True from a reported loss until become_ready() ends it; set only after on_ready was claimed,
  // so each loss is followed by a regain and not by a second start.
  bool turn_lost = false;
};

// Owned jointly by the coordinator, the detached threads and the posted calls, so a request that
// ends late still finds its mutex and counter after the coordinator is gone.
struct SubdomainQueueCoordinator::Shared : std::enable_shared_from_this<Shared> {
  std::shared_ptr<UiMailbox> mailbox = UiMailbox::create();
  std::function<void(const std::string&)> set_status;

  std::mutex mutex;  // everything below
  std::shared_ptr<Acquisition> current;
  // The entry that a release has to leave; absent until an enter succeeds.
  std::optional<std::string> queue_id;
  std::string last_status;
  std::function<void()> on_lost;
  std::function<void()> on_regained;
  // Enter requests whose answer may still need a leave, and leave requests
  // under way: a new acquisition enters only once they are done, so that an
  // old leave never removes the new entry.
  int in_flight = 0;
  std::condition_variable in_flight_cv;

  // Runs fn on the interface thread while `acq` is the current, unreleased
  // acquisition.
  void deliver(const std::shared_ptr<Acquisition>& acq, std::function<void()> fn) {
    auto self = shared_from_this();
    mailbox->post([self, acq, fn = std::move(fn)] {
      {
        std::lock_guard lock(self->mutex);
        // Tested when the call runs, not when it is posted, so a release in between drops it. The
        // lock ends before fn() because a callback may call acquire() or release_slot(), which
        // take the same mutex.
        if (self->current != acq || acq->stop.is_set()) return;
      }
      fn();
    });
  }

  // A status-line note, dropped when it repeats the last one or the
  // acquisition was released.
  void note(const std::shared_ptr<Acquisition>& acq, const std::string& message) {
    if (message.empty()) return;
    {
      std::lock_guard lock(mutex);
      // StopEvent locks a mutex of its own inside this one. Its methods never take Shared::mutex,
      // so the order cannot reverse and deadlock.
      if (acq->stop.is_set() || message == last_status) return;
      last_status = message;
    }
    deliver(acq, [self = shared_from_this(), message] {
      if (self->set_status) self->set_status(message);
    });
  }

  void fire_ready(const std::shared_ptr<Acquisition>& acq) {
    {
      std::lock_guard lock(mutex);
      // Tested and set under one lock, so on_ready is posted at most once for an acquisition,
      // whichever path claims it first.
      if (acq->ready_sent) return;
      acq->ready_sent = true;
    }
    note(acq, "Auto-run starting\u2026");
    deliver(acq, [acq] {
      if (acq->on_ready) acq->on_ready();
    });
  }

  // The turn is this copy's: the first ready answer, or the end of a loss.
  void become_ready(const std::shared_ptr<Acquisition>& acq) {
    // Decides between the two callbacks: after a loss only on_regained is posted, as on_ready
    // would start the run a second time. Without a loss it goes to fire_ready(), which does
    // nothing when on_ready was already claimed.
    bool regained = false;
    {
      std::lock_guard lock(mutex);
      if (acq->turn_lost) {
        acq->turn_lost = false;
        regained = true;
      }
    }
    if (!regained) {
      fire_ready(acq);
      return;
    }
    deliver(acq, [acq] {
      if (acq->on_regained) acq->on_regained();
    });
  }

  void lose_turn(const std::shared_ptr<Acquisition>& acq) {
    {
      std::lock_guard lock(mutex);
      // Nothing can be lost before the first turn, and a loss already reported is not reported
      // twice.
      if (!acq->ready_sent || acq->turn_lost) return;
      acq->turn_lost = true;
    }
    deliver(acq, [acq] {
      if (acq->on_lost) acq->on_lost();
    });
  }

  // Reports through on_error when there is one, else on the status line, and then decides how the
  // run goes on. Before the first turn, `fallback` leads to on_ready; during a loss, on_regained
  // is posted whatever `fallback` says; otherwise the report is all.
  void handle_failure(const std::shared_ptr<Acquisition>& acq, const std::string& message) {
    bool was_ready = false;
    bool was_lost = false;
    {
      std::lock_guard lock(mutex);
      was_ready = acq->ready_sent;
      // Claims the ready callback under the lock that read the old state, so a later fire_ready()
      // cannot post it again.
      if (acq->fallback && !was_ready) acq->ready_sent = true;
      was_lost = acq->turn_lost;
    }
    if (acq->on_error) {
      deliver(acq, [acq, message] { acq->on_error(message); });
    } else {
      note(acq, message);
    }
    if (acq->fallback && !was_ready) {
      deliver(acq, [acq] {
        if (acq->on_ready) acq->on_ready();
      });
    } else if (was_lost) {
      // A copy that lost its turn goes on without coordination rather than
      // waiting for good.
      become_ready(acq);
    }
  }

  // POST to the backend; the answer's JSON object, or nothing on any failure.
  std::optional<nlohmann::json> post_json(const std::shared_ptr<Acquisition>& acq, const std::string& path,
                                          const nlohmann::ordered_json& body, bool quiet) {
    // Heartbeats pass `quiet`, so a failed one is logged but does not replace the note the user is
    // reading.
    auto quiet_note = [&](const std::string& text) {
      if (!quiet && !acq->stop.is_set()) note(acq, text);
    };
    BackendCall call;
    call.method = HttpMethod::Post;
    call.path = path;
    call.body = body;
    call.timeout_seconds = tunables().queue_request_timeout_seconds;
    call.require_token = true;
    HttpResponse response;
    try {
      // Handlers are tried in order, so the one for std::exception has to stay last or it would
      // take the errors derived from it and their own notes would be lost.
      response = backend_request(acq->base_url, call, acq->token);
    } catch (const BackendTokenMissingError& e) {
      queue_log().debug("Auto-run queue client auth error: %s", e.what());
      quiet_note(kTokenMissingNote);
      return std::nullopt;
    } catch (const HttpStatusError& e) {
      queue_log().debug("Auto-run queue HTTP error: %s", e.what());
      quiet_note("Auto-run queue request failed; retrying\u2026");
      return std::nullopt;
    } catch (const UnsafeRequestError& e) {
      queue_log().debug("Auto-run queue HTTP error: %s", e.what());
      quiet_note("Auto-run queue request failed; retrying\u2026");
      return std::nullopt;
    } catch (const UnreadableReplyError& e) {
      queue_log().debug("Auto-run queue answer refused: %s", e.what());
      quiet_note(kInvalidDataNote);
      return std::nullopt;
    } catch (const std::exception& e) {
      queue_log().debug("Auto-run queue network error: %s", e.what());
      quiet_note("Auto-run queue unavailable; retrying\u2026");
      return std::nullopt;
    }
    // Checked before parsing: a member nested without end would otherwise
    // be written out recursively when its text form is taken.
    nlohmann::json parsed;
    try {
      parsed = parse_reply(response.body, "auto-run queue reply");
    } catch (const DecodeError& e) {
      queue_log().debug("Auto-run queue answer refused: %s", e.what());
      quiet_note(kInvalidDataNote);
      return std::nullopt;
    }
    // Valid JSON that is not an object, such as a list, counts as no answer. Callers rely on this
    // when they look up members without testing the type.
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  }

  // Sends the leave of an entry on a short-lived thread of its own. The
  // caller has already counted it in in_flight.
  void send_leave_counted(const std::string& base_url, const std::optional<std::string>& token,
                          const std::string& queue_id) {
    auto self = shared_from_this();
    std::thread([self, base_url, token, queue_id] {
      try {
        BackendCall call;
        call.method = HttpMethod::Post;
        call.path = "/auto-run/queue/leave";
        call.body = nlohmann::ordered_json{{"queue_id", queue_id}};
        call.timeout_seconds = tunables().queue_request_timeout_seconds;
        call.require_token = true;
        backend_request(base_url, call, token);
      } catch (const std::exception& e) {
        queue_log().debug("Auto-run queue leave failed: %s", e.what());
      }
      {
        std::lock_guard lock(self->mutex);
        // Given back whether the request succeeded or failed; otherwise the next acquisition would
        // sit out its whole wait.
        --self->in_flight;
      }
      self->in_flight_cv.notify_all();
    }).detach();
  }

  // Enter (or enter again). Stores the new queue id, or, when the
  // acquisition was released meanwhile, leaves that entry at once.
  std::optional<nlohmann::json> enter(const std::shared_ptr<Acquisition>& acq, const nlohmann::ordered_json& body) {
    {
      std::lock_guard lock(mutex);
      // Counted before the request goes out. A release during the request finds no queue id to
      // leave, so this method must do it once the answer arrives.
      ++in_flight;
    }
    std::optional<nlohmann::json> answer;
    try {
      answer = post_json(acq, "/auto-run/queue/enter", body, false);
    } catch (...) {
      {
        // The exception goes on to worker(), but the count has to be returned first or later waits
        // would run to their time limit.
        std::lock_guard lock(mutex);
        --in_flight;
      }
      in_flight_cv.notify_all();
      throw;
    }
    std::optional<std::string> orphan;
    {
      std::lock_guard lock(mutex);
      if (answer && answer->contains("queue_id") && !(*answer)["queue_id"].is_null()) {
        const std::string id = json_text_form((*answer)["queue_id"]);
        // Both tests are needed: release_slot() and acquire() change `current` under the lock and
        // set the stop flag only after letting it go.
        if (acq->stop.is_set() || current != acq) {
          orphan = id;
          // Added before the enter's own count is taken off, so the counter goes 1, 2, 1 and a
          // waiter never sees zero while the leave is still to be sent.
          ++in_flight;  // the leave
        } else {
          queue_id = id;
        }
      }
      --in_flight;
    }
    in_flight_cv.notify_all();
    if (orphan) send_leave_counted(acq->base_url, acq->token, *orphan);
    return answer;
  }

  void wait_for_requests_in_flight() {
    std::unique_lock lock(mutex);
    // Bounded at one second more than a request's time-out; when that passes, the queue thread
    // enters anyway instead of blocking the run.
    in_flight_cv.wait_for(lock, std::chrono::duration<double>(tunables().queue_request_timeout_seconds + 1.0),
                          [this] { return in_flight == 0; });
  }

  void run_queue_loop(const std::shared_ptr<Acquisition>& acq);
  void worker(const std::shared_ptr<Acquisition>& acq);
};

// Runs on the queue thread until release, or until it gives up coordinating. `ready` holds whether
// the turn is ours: while false, each round asks for the status; while true, it only sends
// heartbeats. The stop flag is tested after each request, because a release may come while one is
// under way.
void SubdomainQueueCoordinator::Shared::run_queue_loop(const std::shared_ptr<Acquisition>& acq) {
  wait_for_requests_in_flight();
  if (acq->stop.is_set()) return;

  nlohmann::ordered_json enter_body = {{"subdomain", acq->subdomain},
                               {"instance_id", acq->instance_token},
                               {"app_version", std::string(APP_VERSION)}};
  if (acq->machine_id) enter_body["machine_id"] = *acq->machine_id;

  auto has_queue_id = [](const std::optional<nlohmann::json>& a) {
    return a && a->contains("queue_id") && !(*a)["queue_id"].is_null();
  };

  std::optional<nlohmann::json> answer = enter(acq, enter_body);
  if (acq->stop.is_set()) return;
  // The first enter is not repeated: without a queue id the failure is handled and the thread
  // ends. Later failures to get a status are tried again.
  if (!has_queue_id(answer)) {
    handle_failure(acq, kUnavailableGoingOn);
    return;
  }
  std::string id = json_text_form((*answer)["queue_id"]);
  // At least one second even when the tunable is zero or negative, so the loop cannot spin.
  const long long min_retry = std::max<long long>(1, tunables().queue_min_retry_seconds);
  const long long min_heartbeat = std::max<long long>(1, tunables().queue_min_heartbeat_seconds);
  long long retry = queue_coerce_int(answer_member(*answer, "retry_after"), kDefaultRetrySeconds, min_retry);
  long long heartbeat = queue_coerce_int(answer_member(*answer, "heartbeat_after"), kDefaultHeartbeatSeconds, min_heartbeat);
  bool ready = lower_status(*answer) == "ready";
  if (ready) {
    become_ready(acq);
  } else {
    note(acq, queue_wait_note(*answer, acq->subdomain));
  }

  auto take_intervals = [&](const nlohmann::json& a) {
    // The current value is the fallback: after an answer with 10, one without retry_after keeps 10
    // rather than returning to the default of 4.
    retry = queue_coerce_int(answer_member(a, "retry_after"), retry, min_retry);
    heartbeat = queue_coerce_int(answer_member(a, "heartbeat_after"), heartbeat, min_heartbeat);
  };

  while (!acq->stop.is_set()) {
    bool skip_heartbeat = false;
    if (!ready) {
      std::optional<nlohmann::json> status = post_json(acq, "/auto-run/queue/status", nlohmann::ordered_json{{"queue_id", id}}, false);
      if (acq->stop.is_set()) return;
      if (!status) {
        // With no status there is no heartbeat either; the next round asks again after the retry
        // interval.
        skip_heartbeat = true;
      } else if (lower_status(*status) == "missing") {
        // The entry vanished while waiting, so it is entered again with the same body and instance
        // token. The id, the intervals and perhaps the turn itself then come from the new answer.
        std::optional<nlohmann::json> again = enter(acq, enter_body);
        if (acq->stop.is_set()) return;
        if (!has_queue_id(again)) {
          skip_heartbeat = true;
        } else {
          id = json_text_form((*again)["queue_id"]);
          take_intervals(*again);
          if (lower_status(*again) == "ready") {
            ready = true;
            become_ready(acq);
          } else {
            note(acq, queue_wait_note(*again, acq->subdomain));
          }
        }
      } else {
        take_intervals(*status);
        if (lower_status(*status) == "ready") {
          ready = true;
          become_ready(acq);
        } else {
          note(acq, queue_wait_note(*status, acq->subdomain));
        }
      }
    }
    if (!skip_heartbeat) {
      std::optional<nlohmann::json> beat = post_json(acq, "/auto-run/queue/heartbeat", nlohmann::ordered_json{{"queue_id", id}}, true);
      if (acq->stop.is_set()) return;
      // Matters only while holding the turn; when waiting, the next status request finds the
      // missing entry itself. A heartbeat that got no answer leaves the turn as it is.
      if (ready && beat && lower_status(*beat) == "missing") {
        // The backend no longer knows the entry (it expired, or the backend
        // restarted): the turn is gone. Hold the next stage and take the
        // turn again.
        ready = false;
        // Reported before the new enter request, so the interface hears of the loss without
        // waiting for the network.
        lose_turn(acq);
        std::optional<nlohmann::json> again = enter(acq, enter_body);
        if (acq->stop.is_set()) return;
        if (!has_queue_id(again)) {
          {
            std::lock_guard lock(mutex);
            // Cleared only while this acquisition is current, since otherwise the id could belong
            // to its successor.
            if (current == acq) queue_id.reset();
          }
          note(acq, kUnavailableGoingOn);
          // Ends the loss through on_regained so that a paused run goes on without coordination;
          // the thread then finishes and a later acquire() may replace this acquisition.
          become_ready(acq);
          return;
        }
        id = json_text_form((*again)["queue_id"]);
        take_intervals(*again);
        if (lower_status(*again) == "ready") {
          ready = true;
          become_ready(acq);
        } else {
          note(acq, queue_wait_note(*again, acq->subdomain));
        }
      }
    }
    // A release wakes the wait and ends the loop at once. Otherwise the next round comes after the
    // heartbeat interval when holding the turn, or the retry interval when waiting.
    if (acq->stop.wait_for(static_cast<double>(std::max<long long>(1, ready ? heartbeat : retry)))) return;
  }
}

// Turns exceptions into the ordinary failure path, because one leaving a detached thread would end
// the whole program. After a release the failure is only logged.
void SubdomainQueueCoordinator::Shared::worker(const std::shared_ptr<Acquisition>& acq) {
  name_this_thread();
  try {
    run_queue_loop(acq);
  } catch (const std::exception& e) {
    queue_log().warning("Auto-run queue worker failed: %s", e.what());
    if (!acq->stop.is_set()) handle_failure(acq, kWorkerFailedGoingOn);
  } catch (...) {
    queue_log().warning("Auto-run queue worker failed: %s", "unknown failure");
    if (!acq->stop.is_set()) handle_failure(acq, kWorkerFailedGoingOn);
  }
  // Comes last on every path, since from here on acquire() may replace this acquisition.
  acq->thread_alive = false;
}

// ---- Coordinator ------------------------------------------------------------------

SubdomainQueueCoordinator::SubdomainQueueCoordinator(QueueSession session)
    : session_(std::move(session)),
      _instance_id(QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString()),
      shared_(std::make_shared<Shared>()) {
  // Copied into the shared state because posted notes hold that state and not the coordinator.
  shared_->set_status = session_.set_status;
}

SubdomainQueueCoordinator::~SubdomainQueueCoordinator() {
  // Releasing first sends the leave and makes calls already posted for the acquisition drop out;
  // then the mailbox closes. Neither the queue thread nor a leave is waited for.
  release_slot();
  shared_->mailbox->close();
}

void SubdomainQueueCoordinator::set_turn_listener(std::function<void()> on_lost, std::function<void()> on_regained) {
  std::lock_guard lock(shared_->mutex);
  // acquire() copies these into the acquisition, so a listener set while one is under way takes
  // effect with the next one.
  shared_->on_lost = std::move(on_lost);
  shared_->on_regained = std::move(on_regained);
}

std::optional<std::string> SubdomainQueueCoordinator::queue_id() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queue_id;
}

bool SubdomainQueueCoordinator::acquisition_under_way() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->current && !shared_->current->stop.is_set() && shared_->current->thread_alive;
}

void SubdomainQueueCoordinator::acquire(std::function<void()> on_ready,
                                        std::function<void(const std::string&)> on_error,
                                        bool fallback_on_failure) {
  const std::optional<std::string> subdomain = ask(session_.active_subdomain);
  const std::optional<std::string> base_url = ask(session_.backend_base);
  // on_ready is posted here without an acquisition behind it, so release_slot() does not drop it,
  // and an acquisition already in place stays untouched.
  if (!subdomain || !base_url) {
    // Nothing to coordinate with.
    shared_->mailbox->post([on_ready = std::move(on_ready)] {
      if (on_ready) on_ready();
    });
    return;
  }
  auto acq = std::make_shared<Acquisition>();
  acq->subdomain = *subdomain;
  acq->base_url = *base_url;
  acq->machine_id = ask(session_.machine_id);
  acq->token = ask(session_.backend_token);
  acq->instance_token = queue_instance_token(acq->machine_id, acq->subdomain, _instance_id);
  acq->on_ready = std::move(on_ready);
  acq->on_error = std::move(on_error);
  acq->fallback = fallback_on_failure;

  std::shared_ptr<Acquisition> replaced;
  std::optional<std::string> replaced_id;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->current && !shared_->current->stop.is_set() && shared_->current->thread_alive) {
      return;  // the acquisition under way keeps its own answers
    }
    // An acquisition whose thread ended without a release (it went on
    // without coordination) may still name an entry: leave it.
    replaced = shared_->current;
    if (replaced && shared_->queue_id) {
      replaced_id = shared_->queue_id;
      // Counted under the lock that installs the new acquisition, before its thread exists, so
      // that thread's first wait is sure to include this leave.
      ++shared_->in_flight;
    }
    acq->on_lost = shared_->on_lost;
    acq->on_regained = shared_->on_regained;
    shared_->current = acq;
    shared_->queue_id.reset();
    shared_->last_status.clear();
    // Set before the thread starts, so that a second acquire() right after this one already finds
    // it under way.
    acq->thread_alive = true;
  }
  if (replaced) replaced->stop.set();
  if (replaced_id) shared_->send_leave_counted(replaced->base_url, replaced->token, *replaced_id);
  // The lambda holds the shared state and the acquisition but not `this`, so the coordinator may
  // be destroyed while the thread runs.
  std::thread([shared = shared_, acq] { shared->worker(acq); }).detach();
}

// True when no enter or leave is in flight before the time runs out; zero or a negative time only
// tests the present state.
bool SubdomainQueueCoordinator::wait_for_leaves(double max_seconds) {
  std::unique_lock lock(shared_->mutex);
  return shared_->in_flight_cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, max_seconds)),
                                        [this] { return shared_->in_flight == 0; });
}

void SubdomainQueueCoordinator::release_slot() {
  std::shared_ptr<Acquisition> acq;
  std::optional<std::string> id;
  {
    std::lock_guard lock(shared_->mutex);
    // Taking `current` away is what invalidates the calls already posted, as deliver() compares
    // against it. A second release finds nothing and returns below.
    acq = std::move(shared_->current);
    shared_->current.reset();
    id = shared_->queue_id;
    shared_->queue_id.reset();
    shared_->last_status.clear();
    // The leave is counted before the lock is let go, so an acquire() that follows at once waits
    // for it. With no id yet, an enter still under way sends its own leave when it sees the
    // release.
    if (acq && id) ++shared_->in_flight;
  }
  if (!acq) return;
  acq->stop.set();
  // The queue thread ends at its next wait or check; nobody waits for it.
  if (id) shared_->send_leave_counted(acq->base_url, acq->token, *id);
}

}  // namespace corvane
