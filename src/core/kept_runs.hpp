#pragma once
// How the automatic run keeps its reports (core/kept_reports.hpp) when the
// user asks for it.
//
// At a session's first plan the store of the signed-in subdomain is opened
// and its last run read; every view is drawn from those replies at once (a
// memo that answers from memory only), and the plan then refreshes as
// always, with the replies that still stand (kept_reply_still_current)
// offered to its memo, so that only what can have changed is asked for.
// The memo of a plan with kept reports keeps every reply, and at the plan's
// end they become the store's last run in one transaction: the replies it
// fetched are written, the kept ones it used are carried as they are.
//
// Threads: every use of the store (opening it, reading, writing, erasing)
// runs on one lane of its own, one task at a time in the order given, so
// that the interface thread never waits for a keychain or a disk and a
// sign-out's erase comes after the session's last write.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kept_reports.hpp"
#include "services/report_memo.hpp"
#include "services/reports.hpp"

namespace corvane {

// The store a session keeps its reports in, and the session's credentials
// (their subdomain names the store; the run's memo files replies under
// their account).
struct KeptReportsChoice {
  KeptReportsPlace place;
  ReportCredentials credentials;
};

// Runs `task` on the kept-reports lane, after every task given before it.
// The lane's thread starts with the first task and never keeps the process
// alive. Any thread.
void run_on_kept_reports_lane(std::function<void()> task);
// True once every task given so far has run; false when `timeout_ms` came
// first. Any thread but the lane's.
bool wait_for_kept_reports_lane(int timeout_ms);
// True while a task is given and not yet run.
bool kept_reports_lane_busy();
// Deletes the subdomain's store and its key, on the lane (sign-out, or the
// user no longer keeps reports).
void erase_kept_reports_later(KeptReportsPlace place, std::string subdomain);

// The kept reports of one signed-in session.
class KeptReportsSession {
 public:
  explicit KeptReportsSession(KeptReportsChoice choice);
  ~KeptReportsSession();
  KeptReportsSession(const KeptReportsSession&) = delete;
  KeptReportsSession& operator=(const KeptReportsSession&) = delete;

  struct LastRun {
    bool store = false;  // the store is open: this session's replies can be kept
    std::vector<KeptReport> entries;
    std::optional<KeptRunSummary> summary;
  };
  // Opens the store (made when missing) and reads its last run, on the
  // lane, once: begin_load() starts it (any thread), load() waits for it
  // (a worker thread; it begins it when not begun). Empty when there is no
  // store (no usable keychain, no cache folder), it holds no run, or the
  // session had ended before it began.
  void begin_load();
  // Waits at most `timeout_ms`, and not past the flag: absent then (the
  // read goes on, and the store it opens still takes this session's runs).
  std::optional<LastRun> load(int timeout_ms, const CancelFlag* stop = nullptr);

  // A memo offered every entry of `last`, to draw the views with (the
  // caller makes it answer from memory only).
  std::shared_ptr<ReportRunMemo> drawing_memo(const LastRun& last) const;
  // The entries that may stand for a request at `now` without asking again.
  static std::vector<KeptReport> still_current(std::vector<KeptReport> entries, const LocalDateTime& now);
  // Offers `entries` to a plan's memo.
  void offer(ReportRunMemo& memo, const std::vector<KeptReport>& entries) const;

  // Writes the replies `memo` holds as the store's last run, started at
  // `started`, on the lane. With `carry_unasked`, the entries of the last
  // run that the plan did not ask for and that still stand at `started` are
  // kept too (a refresh within a session, whose tabs answer some requests
  // from what they keep). Nothing is written when the store never opened.
  void commit(const ReportRunMemo& memo, const LocalDateTime& started, bool carry_unasked);

  // The session is over: a load not yet begun finds nothing. Writes already
  // given still happen (a sign-out's erase follows them on the lane).
  void end();

 private:
  struct State;
  KeptReportsChoice choice_;
  std::string account_;
  std::shared_ptr<State> state_;
};

}  // namespace corvane
