#pragma once
// The twelve stages of the automatic run, in one table: each stage's id, its
// title (what the status line, the headless export and its failure lines
// call it) and the notebook tab whose views it fills. A stage's row is its
// place in the run: the first row runs first.
//
// The automatic run orders a plan by this table, the tabs name the stages
// they contribute and the views they fill by id, and the headless export
// names a failed stage by its title.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

enum class StageId {
  ManagementNoiPerDoor,
  ManagementNoiPerDoor5Year,
  CashFlow,
  CollectionsSummary,
  DelinquencySummary,
  WeeklyOccupancy,
  WeeklyOccupancy5Year,
  MonthlyOccupancy,
  MonthlyOccupancy5Year,
  LeasingTimeline,
  LeaseExpirationSummary,
  PerDoorNoi,
};

struct StageInfo {
  StageId id;
  std::string_view title;
  std::string_view tab;  // the notebook text of the tab that owns it
};

inline constexpr std::array<StageInfo, 12> kAutoRunStages = {{
    {StageId::ManagementNoiPerDoor, "Management NOI per Door", "Management Office"},
    {StageId::ManagementNoiPerDoor5Year, "Management NOI per Door 5-Year", "Management Office"},
    {StageId::CashFlow, "Cash Flow", "Management Office"},
    {StageId::CollectionsSummary, "Collections Summary", "Management Office"},
    {StageId::DelinquencySummary, "Delinquency Summary", "Management Office"},
    {StageId::WeeklyOccupancy, "Weekly Occupancy", "Occupancy"},
    {StageId::WeeklyOccupancy5Year, "5-Year Weekly Occupancy", "Occupancy"},
    {StageId::MonthlyOccupancy, "Monthly Occupancy", "Occupancy"},
    {StageId::MonthlyOccupancy5Year, "5-Year Monthly Occupancy", "Occupancy"},
    {StageId::LeasingTimeline, "Leasing Timeline", "Leasing"},
    {StageId::LeaseExpirationSummary, "Lease Expiration Summary", "Leasing"},
    {StageId::PerDoorNoi, "Per Door NOI", "Property Owner"},
}};

// Place in the run, from 0.
constexpr std::size_t stage_order(StageId id) { return static_cast<std::size_t>(id); }
constexpr const StageInfo& stage_info(StageId id) { return kAutoRunStages[stage_order(id)]; }
constexpr std::string_view stage_title(StageId id) { return stage_info(id).title; }

// The stage of that title; none for a name that is not one of the twelve.
constexpr std::optional<StageId> stage_named(std::string_view title) {
  for (const StageInfo& s : kAutoRunStages)
    if (s.title == title) return s.id;
  return std::nullopt;
}

namespace stage_table_checks {
constexpr bool rows_follow_ids() {
  for (std::size_t i = 0; i < kAutoRunStages.size(); ++i)
    if (stage_order(kAutoRunStages[i].id) != i) return false;
  return true;
}
static_assert(rows_follow_ids(), "each stage's row is its place in the run");
}  // namespace stage_table_checks

}  // namespace corvane
