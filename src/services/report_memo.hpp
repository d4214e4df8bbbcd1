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
// account, the endpoint that answered and the request's canonical payload.
// A fetch that fails or is cancelled keeps nothing. Replies are handed out
// as copies (a ReportFrame copy shares its columns, which nobody changes).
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

class ReportRunMemo {
 public:
  // A copy of the reply kept for the request; absent when none is (or the
  // memo was dropped). Counts as one answer.
  std::optional<RememberedReply> find(const ReportRequestKey& key);
  // Keeps the reply to the request (a later one replaces it). Ignored once
  // the memo was dropped.
  void keep(ReportRequestKey key, RememberedReply reply);
  // Forgets every reply; from now on nothing is kept and nothing found.
  void drop();

  bool dropped() const;
  std::size_t size() const;
  // The requests it holds replies to, in key order.
  std::vector<ReportRequestKey> keys() const;
  // Requests answered from memory so far.
  std::size_t answered() const;

 private:
  mutable std::mutex mutex_;
  std::map<ReportRequestKey, RememberedReply> replies_;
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

}  // namespace corvane
