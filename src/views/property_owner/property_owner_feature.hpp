#pragma once
// The "Property Owner" tab; its views are not built yet.
#include "views/empty_tab.hpp"

namespace corvane {

class PropertyOwnerFeature final : public EmptyTab {
 public:
  explicit PropertyOwnerFeature(TabContext& app) : EmptyTab(app, "Property Owner") {}
};

}  // namespace corvane
