/*
 * Runs each use of the kept-report store as a task on one background lane, so opening, reading,
 * writing and erasing happen in the order they were given. A session's tasks hold its shared State
 * and copies of what they need, not the session, so they can finish after it is destroyed. The
 * load task opens the store, notes when each entry was fetched and answers through a shared future
 * that load() waits on. A later commit builds the next run from a memo and those noted times, and
 * it writes nothing unless a load task before it opened the store.
 */
#include "core/kept_runs.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.hpp"

namespace corvane {

namespace {

const Logger& runs_log() {
  static const Logger logger("corvane.core.kept_runs");
  return logger;
}

// One thread, started with the first task and detached: the process never
// waits for it.
class Lane {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ++unfinished_;
    if (!started_) {
      started_ = true;
      std::thread([this] { serve(); }).detach();
    }
    wake_.notify_all();
  }
  // Tasks posted during the wait count too. A task calling this would wait for itself until the
  // timeout, as its own count has not dropped yet.
  bool wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return unfinished_ == 0; });
  }
  bool busy() {
    std::lock_guard lock(mutex_);
    return unfinished_ != 0;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, so other threads, and the task itself, can post
      // more work meanwhile.
      lock.unlock();
      // An exception leaving the thread's function would end the process, so a failed task is
      // logged and the next one runs.
      try {
        task();
      } catch (const std::exception& e) {
        runs_log().warning("A kept-reports task failed: %s", e.what());
      } catch (...) {
        runs_log().warning("A kept-reports task failed");
      }
      // Destroys what the task captured before it counts as finished, and outside the lock, since
      // those destructors may run arbitrary code.
      task = nullptr;
      lock.lock();
      if (--unfinished_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> tasks_;
  // Counts waiting tasks and the running one. An empty queue does not mean idle, because a task
  // leaves the queue before it runs.
  int unfinished_ = 0;
  bool started_ = false;
};

// Never destroyed: its thread may outlive every other static.
Lane& lane() {
  static Lane* the_lane = new Lane();
  return *the_lane;
}

using EntryName = std::pair<std::string, std::string>;  // endpoint, payload

}  // namespace

void run_on_kept_reports_lane(std::function<void()> task) { lane().post(std::move(task)); }

bool wait_for_kept_reports_lane(int timeout_ms) { return lane().wait_idle(timeout_ms); }

bool kept_reports_lane_busy() { return lane().busy(); }

void erase_kept_reports_later(KeptReportsPlace place, std::string subdomain) {
  run_on_kept_reports_lane([place = std::move(place), subdomain = std::move(subdomain)] {
    KeptReportStore::erase(place, subdomain);
  });
}

// ---------------------------------------------------------------- the session

// What lane tasks share with the session. The store and what it holds are
// touched on the lane only.
struct KeptReportsSession::State {
  std::atomic<bool> ended{false};
  std::mutex loading_mutex;
  std::optional<std::shared_future<LastRun>> loading;
  // Marks the attempt, not its success: the store stays null when the open throws.
  bool opened = false;
  std::unique_ptr<KeptReportStore> store;
  // When each entry of the store's last run was fetched.
  std::map<EntryName, LocalDateTime> held;
};

KeptReportsSession::KeptReportsSession(KeptReportsChoice choice)
    : choice_(std::move(choice)), account_(report_memo_account(choice_.credentials)),
      state_(std::make_shared<State>()) {}

KeptReportsSession::~KeptReportsSession() = default;

void KeptReportsSession::begin_load() {
  // Test and set happen under one lock, so two threads calling at once still give a single load
  // task.
  std::lock_guard lock(state_->loading_mutex);
  if (state_->loading) return;
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<LastRun>>();
  state_->loading = done->get_future().share();
  run_on_kept_reports_lane([state = state_, place = choice_.place, subdomain = choice_.credentials.database, done] {
    LastRun last;
    try {
      // Read when the task runs, not when it is given, so end() still stops a load waiting in the
      // lane.
      if (!state->ended) {
        if (!state->opened) {
          state->opened = true;
          state->store = KeptReportStore::open(place, subdomain);
        }
        if (state->store) {
          last.store = true;
          last.summary = state->store->last_run_summary();
          if (last.summary) last.entries = state->store->last_run();
          // A summary without entries counts as no run, yet last.store stays true.
          if (last.entries.empty()) last.summary.reset();
          state->held.clear();
          for (const KeptReport& e : last.entries) state->held[{e.endpoint, e.payload}] = e.fetched;
        }
      }
    } catch (const std::exception& e) {
      runs_log().warning("Kept reports of %s could not be read: %s", subdomain, e.what());
      last = LastRun();
    }
    done->set_value(std::move(last));
  });
}

std::optional<KeptReportsSession::LastRun> KeptReportsSession::load(int timeout_ms, const CancelFlag* stop) {
  begin_load();
  std::shared_future<LastRun> answer;
  {
    std::lock_guard lock(state_->loading_mutex);
    answer = *state_->loading;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Waits in 20 ms slices to notice the stop flag. With a timeout of 50 the checks fall near 20,
  // 40 and 60 ms, so it gives up at about 60.
  while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if ((stop != nullptr && stop->is_set()) || std::chrono::steady_clock::now() >= until) {
      runs_log().info("Kept reports of %s were not read in time; the views wait for the run",
                      choice_.credentials.database);
      return std::nullopt;
    }
  }
  // get() throws when the load task ended without setting its promise, which is then reported as
  // broken.
  try {
    return answer.get();
  } catch (const std::exception& e) {
    runs_log().warning("Kept reports could not be read: %s", e.what());
    return LastRun();
  }
}

std::shared_ptr<ReportRunMemo> KeptReportsSession::drawing_memo(const LastRun& last) const {
  auto memo = std::make_shared<ReportRunMemo>();
  offer(*memo, last.entries);
  return memo;
}

std::vector<KeptReport> KeptReportsSession::still_current(std::vector<KeptReport> entries, const LocalDateTime& now) {
  std::erase_if(entries, [&](const KeptReport& e) {
    return !kept_reply_still_current(e.endpoint, e.payload, e.fetched, now);
  });
  return entries;
}

void KeptReportsSession::offer(ReportRunMemo& memo, const std::vector<KeptReport>& entries) const {
  for (const KeptReport& e : entries) memo.offer({account_, e.endpoint, e.payload}, e.rows, e.fetched);
}

void KeptReportsSession::commit(const ReportRunMemo& memo, const LocalDateTime& started, bool carry_unasked) {
  // Taken on the calling thread, so the lane task works on this vector and not on the memo.
  std::vector<MemoEntry> replies = memo.entries();
  run_on_kept_reports_lane([state = state_, account = account_, replies = std::move(replies), started,
                            carry_unasked]() mutable {
    if (!state->store) return;
    KeptRun run(started);
    std::map<EntryName, LocalDateTime> held;
    for (MemoEntry& m : replies) {
      if (m.key.account != account) continue;
      EntryName name{m.key.endpoint, m.key.payload};
      if (m.kept) {
        run.carry(m.key.endpoint, m.key.payload);
      } else if (m.reply) {
        run.put(KeptReport{m.key.endpoint, m.key.payload, m.fetched, reply_rows(*m.reply)});
      } else {
        continue;
      }
      // Keeps the entry's own fetch time, not the run's start, so carrying a reply does not make
      // it look newer.
      held[std::move(name)] = m.fetched;
    }
    replies.clear();
    if (carry_unasked) {
      // If the last run held A, B and C, and the plan used A and fetched D, then B is carried
      // while it still stands at the start time and a C that no longer does is left out: the new
      // run is A, B, D.
      for (const auto& [name, fetched] : state->held) {
        if (held.count(name) != 0 || !kept_reply_still_current(name.first, name.second, fetched, started)) continue;
        run.carry(name.first, name.second);
        held[name] = fetched;
      }
    }
    // Replaced only after a successful commit; otherwise the times noted before stay for the next
    // one.
    if (state->store->commit_run(std::move(run))) state->held = std::move(held);
  });
}

void KeptReportsSession::end() { state_->ended = true; }

}  // namespace corvane
