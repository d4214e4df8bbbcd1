#include "services/report_memo.hpp"

namespace corvane {

namespace {
thread_local ReportRunMemo* t_memo = nullptr;
}  // namespace

std::optional<RememberedReply> ReportRunMemo::find(const ReportRequestKey& key) {
  std::lock_guard lock(mutex_);
  auto it = replies_.find(key);
  if (it == replies_.end()) return std::nullopt;
  ++answered_;
  return it->second;
}

void ReportRunMemo::keep(ReportRequestKey key, RememberedReply reply) {
  std::lock_guard lock(mutex_);
  if (dropped_) return;
  replies_.insert_or_assign(std::move(key), std::move(reply));
}

void ReportRunMemo::drop() {
  std::map<ReportRequestKey, RememberedReply> gone;
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    gone.swap(replies_);
  }
  // The replies are freed outside the lock.
}

bool ReportRunMemo::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t ReportRunMemo::size() const {
  std::lock_guard lock(mutex_);
  return replies_.size();
}

std::vector<ReportRequestKey> ReportRunMemo::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<ReportRequestKey> out;
  out.reserve(replies_.size());
  for (const auto& entry : replies_) out.push_back(entry.first);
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

ReportMemoScope::~ReportMemoScope() { t_memo = previous_; }

}  // namespace corvane
