#pragma once
// The window's view of the automatic run and of the cross-instance queue.
// Until those controllers are installed (App::set_auto_run,
// App::set_queue_coordinator), the window uses these base classes, which do
// nothing: no automatic run, no lock, nothing to retry or pause.
#include <optional>

namespace corvane {

class AutoRunPort {
 public:
  virtual ~AutoRunPort() = default;
  // True while the initial automatic run holds the lock on manual refreshes.
  // Any thread.
  virtual bool initial_load_in_progress() const { return false; }
  // Waits for the queue turn, then runs the plan. Interface thread.
  virtual void schedule_auto_run() {}
  // (Re)arms the weekly refresh timer. Interface thread.
  virtual void schedule_daily_auto_refresh() {}
  // Stops everything and releases the queue slot (sign-out). Interface thread.
  virtual void cancel_all() {}
  // Puts the active stage back at the front of the plan, to start after
  // delay_ms (or at the next start). True when it did. Any thread.
  virtual bool retry_active_task(std::optional<int> delay_ms) {
    (void)delay_ms;
    return false;
  }
  // Pauses the plan after a lost connection and starts reconnect probes.
  // True when it did. Any thread.
  virtual bool pause_for_disconnect() { return false; }
};

class QueueCoordinatorPort {
 public:
  virtual ~QueueCoordinatorPort() = default;
  // Stops waiting for or holding the turn and leaves the queue. May block.
  virtual void release_slot() {}
};

}  // namespace corvane
