#include "tabdata/property_owner_data.hpp"

#include <chrono>

#include "analytics/property_owner.hpp"
#include "config/tunables.hpp"

namespace corvane {

namespace {

void status(const OwnerRunHooks& h, const std::string& text) {
  if (h.set_status) h.set_status(text);
}

void progress(const OwnerRunHooks& h, double done, std::optional<double> total = std::nullopt) {
  if (h.stage_progress) h.stage_progress(done, total);
}

bool cancelled(const CancelFlag* cancel, const OwnerRunHooks& h) {
  if (!cancel || !cancel->is_set()) return false;
  status(h, "Cancelled.");
  return true;
}

}  // namespace

PerDoorNoiOutcome load_perdoor_noi(const ReportCredentials& credentials, const CancelFlag* cancel,
                                   const OwnerRunHooks& hooks) {
  PerDoorNoiOutcome out;
  progress(hooks, 0, 3);
  const std::chrono::year_month_day today = tunables().clock.today();
  out.year = static_cast<int>(today.year());
  const std::string from = format_iso_date(today.year() / std::chrono::January / 1);
  const std::string to = format_iso_date(today);

  status(hooks, "Fetching Unit Directory\xE2\x80\xA6");
  ReportFrame units = fetch_unit_directory(credentials, cancel);
  if (cancelled(cancel, hooks)) return out;
  progress(hooks, 1);

  status(hooks, "Fetching Income Register\xE2\x80\xA6");
  ReportFrame income = fetch_income_register(from, to, credentials, cancel);
  if (cancelled(cancel, hooks)) return out;
  progress(hooks, 2);

  status(hooks, "Fetching Expense Register\xE2\x80\xA6");
  ReportFrame expenses = fetch_expense_register(from, to, credentials, cancel);
  if (cancelled(cancel, hooks)) return out;
  progress(hooks, 3);

  out.perdoor = perdoor_noi_frame(units, income, expenses);
  out.selector_source = _owner_property_selector_source(&units);
  out.unit_directory = std::move(units);
  out.kind = PerDoorNoiOutcome::Kind::Computed;
  return out;
}

}  // namespace corvane
