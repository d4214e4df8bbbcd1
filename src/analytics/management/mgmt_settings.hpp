#pragma once
// The View and Filter settings that the Per Door Mgmt NOI, Mgmt Income and
// Mgmt Expenses panels share: one view and one filter for the three
// single-year panels, another pair for the three five-year panels, and the
// last choice remembered so that switching a sub-tab's period carries it over.
#include <string>
#include <string_view>

#include "analytics/management/perdoor_view.hpp"

namespace corvane {

class MgmtSharedSettings {
 public:
  const std::string& view(MgmtPeriodKey period) const { return period == MgmtPeriodKey::Single ? view_single_ : view_5y_; }
  const std::string& filter(MgmtPeriodKey period) const {
    return period == MgmtPeriodKey::Single ? filter_single_ : filter_5y_;
  }
  const std::string& remembered_view() const { return remembered_view_; }
  const std::string& remembered_filter() const { return remembered_filter_; }

  // A choice made on a panel of `period`: stored and remembered. An empty
  // filter becomes "All".
  void choose_view(MgmtPeriodKey period, std::string_view value);
  void choose_filter(MgmtPeriodKey period, std::string_view value);

  // A sub-tab switched to `period`: the remembered view (and filter, when
  // included) is written into that period's settings. Returns whether any
  // setting changed.
  bool apply_to_period(MgmtPeriodKey period, bool include_filter);

 private:
  std::string& view_ref(MgmtPeriodKey p) { return p == MgmtPeriodKey::Single ? view_single_ : view_5y_; }
  std::string& filter_ref(MgmtPeriodKey p) { return p == MgmtPeriodKey::Single ? filter_single_ : filter_5y_; }
  std::string view_single_ = "By Property", view_5y_ = "By Property";
  std::string filter_single_ = "All", filter_5y_ = "All";
  std::string remembered_view_ = "By Property", remembered_filter_ = "All";
};

}  // namespace corvane
