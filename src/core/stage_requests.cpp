/*
 * Estimates how many report requests a stage makes in a run that starts with nothing kept. The
 * occupancy stages walk the calendar from January four years back up to today, the NOI stages add
 * up pages, and the rest are fixed counts. Results depend only on the stage and the given date.
 */
#include "core/stage_requests.hpp"

namespace corvane {

namespace {

using namespace std::chrono;

// Jan 1 of the first of the five years that end with today's year.
sys_days five_years_start(year_month_day today) { return sys_days{(today.year() - years{4}) / January / 1}; }

bool is_sunday(sys_days d) { return weekday{d} == Sunday; }

// Today itself counts when it is a Sunday; each test adds 0 or 1.
int sundays_of_five_years(year_month_day today) {
  int n = 0;
  for (sys_days d = five_years_start(today); d <= sys_days{today}; d += days{1}) n += is_sunday(d);
  return n;
}

// The current month is left out, even on its last day. For a day in May 2024 the loop covers
// January 2020 to April 2024: 52 months, 8 of them ending on a Sunday, so 44.
int weekday_month_ends_of_five_years(year_month_day today) {
  const year_month this_month{today.year(), today.month()};
  int n = 0;
  for (year_month ym{today.year() - years{4}, January}; ym < this_month; ym += months{1})
    n += !is_sunday(sys_days{ym / last});
  return n;
}

int months_of_this_year(year_month_day today) { return static_cast<int>(static_cast<unsigned>(today.month())); }

}  // namespace

int first_run_stage_requests(StageId id, year_month_day today) {
  constexpr int kUnitPages = 2;
  switch (id) {
    case StageId::ManagementNoiPerDoor:
      return kUnitPages + 1 + months_of_this_year(today);
    case StageId::ManagementNoiPerDoor5Year:
      // In May this gives 2 + 1 + 48 + 5 = 56, against 2 + 1 + 5 = 8 for the one-year stage.
      return kUnitPages + 1 + 4 * 12 + months_of_this_year(today);
    case StageId::CashFlow:
    case StageId::CollectionsSummary:
    case StageId::LeasingTimeline:
      return 1;
    case StageId::DelinquencySummary:
    case StageId::LeaseExpirationSummary:
      return 2;  // the report and the property directory
    case StageId::WeeklyOccupancy:
      return sundays_of_five_years(today);
    case StageId::MonthlyOccupancy:
      return weekday_month_ends_of_five_years(today);
    case StageId::WeeklyOccupancy5Year:
    case StageId::MonthlyOccupancy5Year:
      return 0;
    case StageId::PerDoorNoi:
      return kUnitPages + 2;  // units, income and expense registers
  }
  return 1;
}

int first_run_stage_requests(std::string_view name, year_month_day today) {
  const std::optional<StageId> id = stage_named(name);
  return id ? first_run_stage_requests(*id, today) : 1;
}

}  // namespace corvane
