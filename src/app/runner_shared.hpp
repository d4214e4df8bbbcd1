#pragma once
// State of the job runner that worker threads share with it. Held by
// shared_ptr so that a worker outliving the window never touches freed memory.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

class JobRunner;

struct RunnerShared : std::enable_shared_from_this<RunnerShared> {
  // Bumped at every sign-out: work posted by jobs of an older epoch is dropped.
  std::atomic<std::uint64_t> epoch{1};
  // Id of the job that counts as running; 0 when idle.
  std::atomic<std::uint64_t> current_job{0};
  std::atomic<std::uint64_t> next_job{0};

  // Posts fn to the runner's thread unless the runner is gone; on arrival fn
  // is dropped when epoch_tag (0 = untagged) is no longer the current epoch.
  void post(std::uint64_t epoch_tag, std::function<void()> fn);
  // Called by the runner's destructor; later posts are dropped.
  void detach();

  std::mutex mutex;
  JobRunner* runner = nullptr;
};

// What a worker thread knows about its job.
struct JobContext {
  std::shared_ptr<RunnerShared> shared;
  std::uint64_t job_id = 0;
  std::uint64_t epoch = 0;
  // The job's last status message was a failure, connection or retry note:
  // the end-of-job "Ready." must not replace it.
  bool last_status_is_note = false;
  // A quiet job (JobRunner::quietly): its status texts, failures and
  // end-of-job note are not shown.
  bool quiet = false;
};

// The job of the calling worker thread, or null.
JobContext* current_job_context();

}  // namespace corvane
