/*
 * Loads the current year's NOI per Door with three report requests, one after another, then
 * derives the per-door frame and the selector's candidates from them. Each request is followed by
 * a cancel check, so a cancelled run returns without computing. A separate pass over the
 * candidates names the blank entries for the selector.
 */
#include "tabdata/property_owner_data.hpp"

#include <chrono>

#include "analytics/property_owner.hpp"
#include "config/tunables.hpp"

namespace corvane {

PerDoorNoiOutcome load_perdoor_noi(const ReportCredentials& credentials, const CancelFlag* cancel,
                                   const RunHooks& hooks) {
  PerDoorNoiOutcome out;
  hooks.progress(0, 3);
  const std::chrono::year_month_day today = tunables().clock.today();
  // The year and both dates come from one reading of the clock, so they agree even when the run
  // crosses midnight.
  out.year = static_cast<int>(today.year());
  const std::string from = format_iso_date(today.year() / std::chrono::January / 1);
  const std::string to = format_iso_date(today);

  hooks.status("Fetching Unit Directory\xE2\x80\xA6");
  ReportFrame units = fetch_unit_directory(credentials, cancel);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(1);

  hooks.status("Fetching Income Register\xE2\x80\xA6");
  ReportFrame income = fetch_income_register(from, to, credentials, cancel);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(2);

  hooks.status("Fetching Expense Register\xE2\x80\xA6");
  ReportFrame expenses = fetch_expense_register(from, to, credentials, cancel);
  if (hooks.cancelled(cancel)) return out;
  hooks.progress(3);

  out.perdoor = perdoor_noi_frame(units, income, expenses);
  // Reads units, so it has to come before the move below.
  out.selector_source = _owner_property_selector_source(&units);
  out.unit_directory = std::move(units);
  out.kind = PerDoorNoiOutcome::Kind::Computed;
  return out;
}

std::optional<ReportFrame> owner_selector_properties(const std::optional<ReportFrame>& source) {
  if (!source || source->empty()) return source;
  const Column& ids = source->col("property_id");
  const Column& names = source->col("property_name");
  std::vector<std::string> fixed(source->rows());
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    fixed[i] = names.text_of(i);
    // Only an entry lacking both is renamed; a nameless one with an id keeps its blank name.
    if (fixed[i].empty() && ids.is_missing(i)) fixed[i] = "(Unknown)";
  }
  ReportFrame out = *source;
  out.set("property_name", Column::texts(fixed));
  out.set("property_label", Column::texts(fixed));
  return out;
}

}  // namespace corvane
