#pragma once
// The "Management Office" tab: an inner notebook of six sub-tabs, "Per Door
// Mgmt NOI", "Mgmt Income", "Mgmt Expenses", "Cash Flow", "Collections" and
// "Delinquency". The page in front is built first, the others one at a time
// after it.
#include <memory>

#include "views/shared/notebook_tab.hpp"

namespace corvane {

class PerDoorMgmtPanels;

class ManagementFeature final : public NotebookTab {
 public:
  explicit ManagementFeature(TabContext& app);
  ~ManagementFeature() override;

  // The Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses sub-tabs.
  std::unique_ptr<PerDoorMgmtPanels> perdoor;
};

}  // namespace corvane
