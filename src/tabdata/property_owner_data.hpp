#pragma once
// The NOI per Door run without widgets: the unit directory, the income
// register and the expense register for the current year, in that order,
// with the status texts and stage steps they report, ending in the per-door
// frame the tab holds. The run operation calls this on the worker thread
// and posts the result in one go.
#include <functional>
#include <optional>
#include <string>

#include "services/cancel.hpp"
#include "services/reports.hpp"
#include "tabdata/run_hooks.hpp"

namespace corvane {

struct PerDoorNoiOutcome {
  enum class Kind {
    Computed,   // the per-door frame of the year
    Cancelled,  // stopped after a request; nothing to hold
  };
  Kind kind = Kind::Cancelled;
  int year = 0;
  ReportFrame perdoor;                         // one row per door (perdoor_noi_frame)
  ReportFrame unit_directory;                  // the run's directory: the selector's allowed ids
  std::optional<ReportFrame> selector_source;  // the selector's candidates
};

// 1 January of the current year to today (the tunables' clock). Report
// failures propagate.
PerDoorNoiOutcome load_perdoor_noi(const ReportCredentials& credentials, const CancelFlag* cancel,
                                   const RunHooks& hooks);

// The property table the selector syncs from: the unit directory's
// candidates, an entry without id or name named "(Unknown)" so that such
// entries share one key.
std::optional<ReportFrame> owner_selector_properties(const std::optional<ReportFrame>& source);

}  // namespace corvane
