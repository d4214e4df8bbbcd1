#pragma once
// The replies of one automatic run, so that a request the run already had
// answered is answered again from memory: no pacing wait, no request.
//
// The automatic run makes one ReportRunMemo per plan and opens it (a
// ReportMemoScope) on the worker thread around each of its stages; the
// report fetches of that thread then consult it. Fetches on any other
// thread, and every fetch outside a stage (a manual refresh), see no memo and
// go to the network as always. At the plan's end, at cancel and at sign-out
// the run drops the memo: it forgets every reply and keeps no more, also for
// a stage of that plan that is still running.
//
// What is kept: the whole reply of one request (all its pages), under the
// account, the endpoint that answered and the request's canonical payload,
// with the local time it came. A fetch that fails or is cancelled keeps
// nothing. Replies are handed out as copies (a ReportFrame copy shares its columns,
// which nobody changes).
//
// What it costs. A kept reply costs nothing while a stage still holds its
// rows; it costs their whole size once nobody but the memo does. So the
// memo forgets a reply once the run has asked for it for the last time: a
// stage that makes a run's last request for a report says so with a
// ReportLastAsked around it (the five-year ledger: the earlier years, asked
// for once, and this year's lines, which the single-year stage asked for
// first). Such a request is answered as always (from memory when the memo
// holds the reply), and then the memo holds the reply no longer. A memo
// that keeps everything (the run is written to the kept-reports store at
// its end) keeps those too.
//
// Replies of an earlier run (the kept-reports store's) may be offered to
// the memo: one found for a request answers it like a reply of this run and
// is held as one from then on, marked as kept. A memo may also answer from
// memory only: a request it cannot answer is then not sent, the fetch
// returns what a cancelled fetch returns, and the stop flag given is set
// (the views are drawn from kept reports; a stage whose reports are not
// all there stops and waits for the real run).
//
// Thread-safe: one mutex guards the replies.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/tunables.hpp"
#include "services/cancel.hpp"
#include "services/report_frame.hpp"

namespace corvane {

// One request as the memo names it.
struct ReportRequestKey {
  std::string account;   // the subdomain and client ID the request went out with
  std::string endpoint;  // the endpoint that answered, e.g. "lease_expiration_detail.json"
  std::string payload;   // canonical_json_text of the request's body
  auto operator<=>(const ReportRequestKey&) const = default;
};

// A report's rows, or the cash flow's row objects as they came.
using RememberedReply = std::variant<ReportFrame, std::vector<Json>>;

// Row objects as a frame of one row whose one cell holds them as a JSON
// array, and back (absent for any other frame).
ReportFrame row_objects_frame(const std::vector<Json>& rows);
std::optional<std::vector<Json>> row_objects_of(const ReportFrame& frame);
// A reply as rows (row objects by row_objects_frame).
ReportFrame reply_rows(const RememberedReply& reply);

// One reply the memo holds, as the end of its run sees it.
struct MemoEntry {
  ReportRequestKey key;
  // Absent for a kept reply whose last asking came (its rows are let go).
  std::optional<RememberedReply> reply;
  LocalDateTime fetched;  // when it came (tunables().clock)
  bool kept = false;      // offered from an earlier run, not fetched in this one
};

class ReportRunMemo {
 public:
  enum class Keeping {
    Repeats,     // a reply is let go at its last asking
    Everything,  // every reply stays until the memo is dropped
  };
  explicit ReportRunMemo(Keeping keeping = Keeping::Repeats) : keeping_(keeping) {}

  // A copy of the reply kept or offered for the request; absent when none
  // is (or the memo was dropped). Counts as one answer. Inside a
  // ReportLastAsked a memo that keeps repeats lets the reply go (a kept
  // one's key stays, for entries()).
  std::optional<RememberedReply> find(const ReportRequestKey& key);
  // Keeps the reply to the request, fetched now (a later one replaces it);
  // inside a ReportLastAsked only when the memo keeps everything. Ignored
  // once the memo was dropped.
  void keep(ReportRequestKey key, RememberedReply reply);
  // A reply of an earlier run, fetched at `fetched`, that may answer the
  // request. A reply of this run takes precedence.
  void offer(ReportRequestKey key, RememberedReply reply, LocalDateTime fetched);
  // From now on a request the memo cannot answer is not sent (see
  // refuse()); `stop` is the flag refuse() sets.
  void answer_from_memory_only(CancelFlagPtr stop);
  bool memory_only() const;
  // A request was not sent: sets the stop flag.
  void refuse();
  // Forgets every reply; from now on nothing is kept and nothing found.
  void drop();

  bool dropped() const;
  std::size_t size() const;
  // The requests it holds replies to, in key order (offered ones not yet
  // asked for aside).
  std::vector<ReportRequestKey> keys() const;
  // The same with the replies.
  std::vector<MemoEntry> entries() const;
  // Requests answered from memory so far.
  std::size_t answered() const;

 private:
  struct Held {
    std::optional<RememberedReply> reply;
    LocalDateTime fetched;
    bool kept = false;
  };
  const Keeping keeping_;
  mutable std::mutex mutex_;
  std::map<ReportRequestKey, Held> replies_;
  std::map<ReportRequestKey, Held> offered_;
  CancelFlagPtr stop_;
  std::size_t answered_ = 0;
  bool dropped_ = false;
};

// The memo the fetches of this thread consult, or null.
ReportRunMemo* current_report_memo();

// Opens `memo` (may be null: none) for the fetches of this thread until the
// scope ends; the memo open before comes back then.
class ReportMemoScope {
 public:
  explicit ReportMemoScope(std::shared_ptr<ReportRunMemo> memo);
  ~ReportMemoScope();
  ReportMemoScope(const ReportMemoScope&) = delete;
  ReportMemoScope& operator=(const ReportMemoScope&) = delete;

 private:
  std::shared_ptr<ReportRunMemo> memo_;
  ReportRunMemo* previous_;
};

// Requests made on this thread while one is open are the run's last for
// their replies: a memo that keeps repeats lets what it holds for them go
// and keeps nothing new.
class ReportLastAsked {
 public:
  ReportLastAsked();
  ~ReportLastAsked();
  ReportLastAsked(const ReportLastAsked&) = delete;
  ReportLastAsked& operator=(const ReportLastAsked&) = delete;
  static bool open_on_this_thread();
};

}  // namespace corvane
