#pragma once
// SubdomainQueueCoordinator: copies of the application signed in to the same
// AppFolio subdomain take turns for the automatic run through the service
// backend's queue. Before a plan the coordinator enters the queue, polls
// until the backend says it is this copy's turn, keeps the turn alive with
// heartbeats while the plan runs, and leaves at the end, at a pause, at
// cancel and at sign-out. When the backend cannot be used the plan goes on
// without coordination.
//
// Threads. acquire and the answers run on the interface thread; one queue
// thread ("AutoRunQueue", detached) per acquisition sends the enter, status
// and heartbeat requests; release_slot may be called from any thread and
// never waits for the network: the leave request goes out on a short-lived
// thread of its own. One mutex guards the shared fields and is never held
// across a request or a wait.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/auto_run.hpp"
#include "core/auto_run_port.hpp"

namespace corvane {

// Longest wait between queue requests that an answer may ask for, in seconds.
inline constexpr long long kQueueIntervalCeilingSeconds = 300;

// What the coordinator needs from the session. The getters are called on the
// interface thread at every acquire; set_status runs on the interface thread.
struct QueueSession {
  std::function<std::optional<std::string>()> active_subdomain;
  std::function<std::optional<std::string>()> backend_base;
  std::function<std::optional<std::string>()> machine_id;
  std::function<std::optional<std::string>()> backend_token;
  // A status-line note (not forced).
  std::function<void(const std::string&)> set_status;
};

// A whole number from a queue answer: a JSON integer as it is, a JSON number
// with a fraction truncated toward zero, a text holding an integer (blanks
// around it and a sign allowed); raised to `minimum` and lowered to `maximum`
// (so that no value overflows). Anything else: max(fallback, minimum).
long long queue_coerce_int(const nlohmann::json* value, long long fallback, long long minimum,
                           long long maximum = kQueueIntervalCeilingSeconds);

// The waiting note of a queue answer for a subdomain.
std::string queue_wait_note(const nlohmann::json& answer, const std::string& subdomain);

// The instance token sent as "instance_id": machine id, subdomain and
// instance id joined by ":" (the machine id only when known).
std::string queue_instance_token(const std::optional<std::string>& machine_id, const std::string& subdomain,
                                 const std::string& instance_id);

class SubdomainQueueCoordinator final : public QueueCoordinatorPort, public AutoRunQueueTurns {
 public:
  explicit SubdomainQueueCoordinator(QueueSession session);
  // Leaves the queue (in the background) when a turn is held or awaited.
  ~SubdomainQueueCoordinator() override;
  SubdomainQueueCoordinator(const SubdomainQueueCoordinator&) = delete;
  SubdomainQueueCoordinator& operator=(const SubdomainQueueCoordinator&) = delete;

  // Interface thread. Starts waiting for the turn; on_ready is called at
  // most once per acquisition, on_error with a message when the queue
  // cannot be used (and, with fallback, on_ready right after it). Does
  // nothing while an acquisition is under way.
  void acquire(std::function<void()> on_ready, std::function<void(const std::string&)> on_error,
               bool fallback_on_failure) override;
  // Any thread; never blocks. Stops waiting for or holding the turn and
  // leaves the queue. An entry whose enter request is still in flight is
  // left as soon as its answer arrives.
  void release_slot() override;
  // A held turn that the backend no longer knows (a heartbeat answered
  // "missing") is taken again: on_lost when it is gone, on_regained once it
  // is held again or the plan goes on without coordination.
  void set_turn_listener(std::function<void()> on_lost, std::function<void()> on_regained) override;

  // Waits (never on the interface thread) until every leave sent so far has
  // been answered or has failed, at most max_seconds: a process about to end
  // (a scheduled export) leaves no entry behind. True when none is left.
  bool wait_for_leaves(double max_seconds);

  // Observations for tests.
  const std::string& instance_id() const { return _instance_id; }
  std::optional<std::string> queue_id() const;
  bool acquisition_under_way() const;

  struct Shared;
  struct Acquisition;

 private:
  QueueSession session_;
  std::string _instance_id;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
