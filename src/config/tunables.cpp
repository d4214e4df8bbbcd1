#include "config/tunables.hpp"

#include <ctime>
#include <mutex>
#include <vector>

#include "config/local_time.hpp"

namespace corvane {

namespace {
std::shared_ptr<const Tunables>& slot() {
  static std::shared_ptr<const Tunables> current = std::make_shared<const Tunables>();
  return current;
}
std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Clock Clock::system() {
  return Clock{[] {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = local_calendar_time(t);
    return LocalDateTime{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday), tm.tm_hour, tm.tm_min, tm.tm_sec,
                         static_cast<int>(ms < 0 ? ms + 1000 : ms)};
  }};
}

Clock Clock::fixed(LocalDateTime at) {
  return Clock{[at] { return at; }};
}

const Tunables& tunables() {
  // The shared_ptr keeps a replaced object alive only until the next swap;
  // callers read fields right away and never hold the reference across a swap.
  std::lock_guard lock(slot_mutex());
  return *slot();
}

void set_tunables(Tunables t) {
  auto next = std::make_shared<const Tunables>(std::move(t));
  std::lock_guard lock(slot_mutex());
  // Keep every instance ever installed alive: a reference handed out earlier
  // may still be read by a thread that started before the swap.
  static std::vector<std::shared_ptr<const Tunables>> retired;
  retired.push_back(slot());
  slot() = std::move(next);
}

ScopedTunables::ScopedTunables(Tunables t) : saved_(tunables()) { set_tunables(std::move(t)); }
ScopedTunables::~ScopedTunables() { set_tunables(std::move(saved_)); }

}  // namespace corvane
