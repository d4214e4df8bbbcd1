/*
 * Keeps the chosen view and filter per period and carries the latest choice to another period when
 * apply_to_period is called.
 */
#include "analytics/management/mgmt_settings.hpp"

#include "analytics/management/perdoor_detail.hpp"

namespace corvane {

using mgmt_detail::trim;

void MgmtSharedSettings::choose_view(MgmtPeriodKey period, std::string_view value) {
  view_ref(period) = std::string(value);
  std::string v = trim(value);
  remembered_view_ = v.empty() ? "By Property" : v;
}

void MgmtSharedSettings::choose_filter(MgmtPeriodKey period, std::string_view value) {
  // Trimming and the default come before both stores, so the period and the remembered filter hold
  // the same text.
  std::string v = trim(value);
  if (v.empty()) v = "All";
  filter_ref(period) = v;
  remembered_filter_ = v;
}

bool MgmtSharedSettings::apply_to_period(MgmtPeriodKey period, bool include_filter) {
  bool changed = false;
  const std::string view = remembered_view_.empty() ? "By Property" : remembered_view_;
  // Comparing before writing lets the result tell a real change from a repeat of the same setting.
  if (view_ref(period) != view) {
    view_ref(period) = view;
    changed = true;
  }
  if (include_filter) {
    const std::string filter = remembered_filter_.empty() ? "All" : remembered_filter_;
    if (filter_ref(period) != filter) {
      filter_ref(period) = filter;
      changed = true;
    }
  }
  return changed;
}

}  // namespace corvane
