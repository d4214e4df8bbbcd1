/*
 * Answers repeated report requests from two maps under one mutex: replies the run holds, and
 * offers from earlier runs that wait until a request asks for them. find() moves an offer into the
 * held map on its first use, and keep() and offer() see to it that a key is never in both. Two
 * thread-local values, set by the scope objects, tell a fetch which memo is open and tell find()
 * and keep() whether this is a last asking. They need no lock, but each scope must end on the
 * thread that opened it, in reverse order of opening.
 */
#include "services/report_memo.hpp"

namespace corvane {

namespace {
thread_local ReportRunMemo* t_memo = nullptr;
// A depth, not a flag: with two scopes open, the end of the inner one leaves 1, so the outer still
// counts.
thread_local int t_last_asked = 0;

constexpr const char* kRowObjectsColumn = "row_objects";
}  // namespace

ReportFrame row_objects_frame(const std::vector<Json>& rows) {
  ReportFrame frame;
  Json list = Json::array();
  for (const Json& row : rows) list.push_back(row);
  // An empty `rows` still makes one row, whose cell is an empty array, so row_objects_of gives
  // back an empty vector and not an absent one.
  frame.set(kRowObjectsColumn, Column::cells({Cell(std::make_shared<const Json>(std::move(list)))}));
  return frame;
}

std::optional<std::vector<Json>> row_objects_of(const ReportFrame& frame) {
  if (frame.rows() != 1 || frame.columns() != std::vector<std::string>{kRowObjectsColumn}) return std::nullopt;
  const Cell cell = frame.col(kRowObjectsColumn).cell(0);
  if (!cell.is_json() || !cell.as_json().is_array()) return std::nullopt;
  return std::vector<Json>(cell.as_json().begin(), cell.as_json().end());
}

ReportFrame reply_rows(const RememberedReply& reply) {
  if (const auto* frame = std::get_if<ReportFrame>(&reply)) return *frame;
  return row_objects_frame(std::get<std::vector<Json>>(reply));
}

std::optional<RememberedReply> ReportRunMemo::find(const ReportRequestKey& key) {
  std::lock_guard lock(mutex_);
  const bool let_go = keeping_ == Keeping::Repeats && ReportLastAsked::open_on_this_thread();
  auto it = replies_.find(key);
  // A key whose reply was let go counts as a miss. offer() refuses such a key, so the lookup below
  // finds nothing either and the caller has to fetch.
  if (it == replies_.end() || !it->second.reply) {
    auto offered = offered_.find(key);
    if (offered == offered_.end()) return std::nullopt;
    it = replies_.insert_or_assign(key, std::move(offered->second)).first;
    offered_.erase(offered);
  }
  ++answered_;
  Held& held = it->second;
  if (!let_go) return held.reply;
  // Moved out before the entry is reset or erased, since `held` refers into the map.
  RememberedReply last = std::move(*held.reply);
  if (held.kept) {
    held.reply.reset();  // the key stays: the run used a kept reply
  } else {
    replies_.erase(it);
  }
  return last;
}

void ReportRunMemo::keep(ReportRequestKey key, RememberedReply reply) {
  if (keeping_ == Keeping::Repeats && ReportLastAsked::open_on_this_thread()) return;
  const LocalDateTime now = tunables().clock.now_local();
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  // Must come before the next line moves `key` away; it also stops an older offer from outliving
  // this run's own reply.
  offered_.erase(key);
  replies_.insert_or_assign(std::move(key), Held{std::move(reply), now, false});
}

void ReportRunMemo::offer(ReportRequestKey key, RememberedReply reply, LocalDateTime fetched) {
  std::lock_guard lock(mutex_);
  // The count includes keys whose reply was let go, so a reply already used up cannot be offered
  // again.
  if (dropped_ || replies_.count(key) != 0) return;
  offered_.insert_or_assign(std::move(key), Held{std::move(reply), fetched, true});
}

void ReportRunMemo::answer_from_memory_only(CancelFlagPtr stop) {
  std::lock_guard lock(mutex_);
  stop_ = std::move(stop);
  // A non-null stop_ is itself the memory-only mode, so a null `stop` gets a flag of its own;
  // otherwise the mode would stay off.
  if (!stop_) stop_ = std::make_shared<CancelFlag>();
}

bool ReportRunMemo::memory_only() const {
  std::lock_guard lock(mutex_);
  return stop_ != nullptr;
}

void ReportRunMemo::refuse() {
  std::lock_guard lock(mutex_);
  if (stop_) stop_->set();
}

void ReportRunMemo::drop() {
  std::map<ReportRequestKey, Held> gone, gone_offers;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swaps: a keep() on another thread either lands before them
    // and is forgotten too, or sees the flag and stores nothing.
    dropped_ = true;
    gone.swap(replies_);
    gone_offers.swap(offered_);
  }
  // The replies are freed outside the lock.
}

bool ReportRunMemo::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t ReportRunMemo::size() const {
  std::lock_guard lock(mutex_);
  // Counts keys whose reply was let go, but not offers still waiting.
  return replies_.size();
}

std::vector<ReportRequestKey> ReportRunMemo::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<ReportRequestKey> out;
  out.reserve(replies_.size());
  for (const auto& entry : replies_) out.push_back(entry.first);
  return out;
}

std::vector<MemoEntry> ReportRunMemo::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<MemoEntry> out;
  out.reserve(replies_.size());
  for (const auto& [key, held] : replies_) out.push_back(MemoEntry{key, held.reply, held.fetched, held.kept});
  return out;
}

std::size_t ReportRunMemo::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

ReportRunMemo* current_report_memo() { return t_memo; }

ReportMemoScope::ReportMemoScope(std::shared_ptr<ReportRunMemo> memo) : memo_(std::move(memo)), previous_(t_memo) {
  t_memo = memo_.get();
}

// Runs before memo_ is released, so the thread's pointer never outlasts this scope's share of the
// memo.
ReportMemoScope::~ReportMemoScope() { t_memo = previous_; }

ReportLastAsked::ReportLastAsked() { ++t_last_asked; }
ReportLastAsked::~ReportLastAsked() { --t_last_asked; }
bool ReportLastAsked::open_on_this_thread() { return t_last_asked > 0; }

}  // namespace corvane
