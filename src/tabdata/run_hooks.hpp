#pragma once
// How a tab's run reports to the window while it works: status texts, and
// the steps of the automatic-run stage it runs as (the loading percentage).
// The status a run ends with comes back in its outcome, so that it is shown
// with the result; "Cancelled." is reported here, as nothing follows it.
#include <functional>
#include <optional>
#include <string>

#include "services/cancel.hpp"
#include "services/text.hpp"

namespace corvane {

struct RunHooks {
  std::function<void(const std::string&)> set_status;
  std::function<void(double done, std::optional<double> total)> stage_progress;

  void status(const std::string& text) const {
    if (set_status) set_status(text);
  }
  void progress(double done, std::optional<double> total = std::nullopt) const {
    if (stage_progress) stage_progress(done, total);
  }
  // True, after reporting "Cancelled.", when the run was cancelled.
  bool cancelled(const CancelFlag* cancel) const {
    if (cancel == nullptr || !cancel->is_set()) return false;
    status("Cancelled.");
    return true;
  }
};

// A report's property visibility setting, trimmed; `fallback` when empty.
inline std::string visibility_or(const std::string& value, const char* fallback) {
  std::string v = trim_copy(value);
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace corvane
