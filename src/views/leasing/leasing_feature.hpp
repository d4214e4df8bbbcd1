#pragma once
// The "Leasing" tab; its views are not built yet.
#include "views/empty_tab.hpp"

namespace corvane {

class LeasingFeature final : public EmptyTab {
 public:
  explicit LeasingFeature(TabContext& app) : EmptyTab(app, "Leasing") {}
};

}  // namespace corvane
