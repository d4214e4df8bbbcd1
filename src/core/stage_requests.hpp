#pragma once
// How many report requests each stage of the automatic run is expected to
// make. Requests are what a run's time goes on (each waits its pacing
// first), so a stage's share of the loading percentage, and the time left,
// follow them.
//
// The rule, stage by stage, for a run that keeps nothing from an earlier one
// (the first run after sign-in):
//   Weekly Occupancy          one per week-ending Sunday of its five years, up to today;
//   Monthly Occupancy         one per completed month end of its five years that is
//                             not a Sunday (the weekly stage has fetched those);
//   the 5-Year occupancy stages  none: they read the dates the stage before them fetched;
//   Management NOI per Door   units (2 pages), properties, and a ledger page per month of this year;
//   ... 5-Year                the same with a ledger page per month of the five years;
//   the other stages          one request per report they fetch.
// The ledger and unit pages are those of an account of some forty
// properties and 640 doors; the automatic run then goes by what each stage
// really made in the last run of the session, and a stage that knows its
// count when it starts (the occupancy stages: one per date not yet held)
// says so.
#include <chrono>
#include <string_view>

#include "core/auto_run_stages.hpp"

namespace corvane {

// What the progress display is told as a stage starts.
struct StageRequestEstimate {
  int stage = 0;         // requests the starting stage is expected to make
  int after = 0;         // requests of the stages after it, together
  int stages_after = 0;  // how many stages follow it
};

int first_run_stage_requests(StageId id, std::chrono::year_month_day today);
// By stage title; a name that is not one of the twelve stages counts one.
int first_run_stage_requests(std::string_view name, std::chrono::year_month_day today);

}  // namespace corvane
