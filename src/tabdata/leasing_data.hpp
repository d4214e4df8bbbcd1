#pragma once
// The Leasing tab's data runs without widgets: the requests of each run in
// their order, with the status texts and stage steps they report, ending in
// a whole view model. The run operations call these on the worker thread
// and post the result in one go.
#include <functional>
#include <optional>
#include <string>

#include "analytics/leasing/lease_expiration.hpp"
#include "analytics/leasing/timeline.hpp"
#include "services/cancel.hpp"
#include "services/reports.hpp"
#include "tabdata/run_hooks.hpp"

namespace corvane {

struct LeaseSummaryOutcome {
  enum class Kind {
    Shown,      // rows to show (table, and a chart when the rows allow one)
    NoData,     // neither the summary nor the detail report had rows
    Cancelled,  // stopped after a request; the page keeps what it shows
  };
  Kind kind = Kind::Cancelled;
  LeaseWindow window;
  LeaseExpirationView view;
  std::string status;  // "Lease expirations loaded." or "No data."
};

// The lease-expiration run for the window that starts this month: property
// directory, expiration summary, and the detail report when the summary
// has no rows. Report failures propagate.
LeaseSummaryOutcome load_lease_summary(const ReportCredentials& credentials, const CancelFlag* cancel,
                                       const RunHooks& hooks, const std::string& visibility = "active");

struct TimelineOutcome {
  enum class Kind {
    Shown,
    NoApplications,  // the register had no rows
    NoRecords,       // no row gave a duration
    Cancelled,
  };
  Kind kind = Kind::Cancelled;
  TimelineView view;  // for Shown
  std::string status;
};

// The leasing-timeline run for one calendar year: the approved and
// converted applications decided in it. Report failures propagate.
TimelineOutcome load_timeline(int year, const std::string& move_sort, const std::string& conversion_sort,
                              const ReportCredentials& credentials, const CancelFlag* cancel,
                              const RunHooks& hooks, const std::string& visibility = "active");

}  // namespace corvane
