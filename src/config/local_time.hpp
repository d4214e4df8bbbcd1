#pragma once
// The local calendar time of a moment, the same on every platform: the C
// library's thread-safe conversion has a different name on Windows.
#include <ctime>

namespace corvane {

inline std::tm local_calendar_time(std::time_t t) {
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace corvane
