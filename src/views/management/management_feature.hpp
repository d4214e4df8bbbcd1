#pragma once
// Controller of the tab whose frame the window hands to build(); the tab's
// view is not built yet.
#include "views/empty_tab.hpp"

namespace corvane {

class ManagementFeature : public EmptyTab {
 public:
  using EmptyTab::EmptyTab;
};

}  // namespace corvane
