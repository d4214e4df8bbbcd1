#pragma once
// The "Contact Us" tab; its views are not built yet.
#include "views/empty_tab.hpp"

namespace corvane {

class ContactFeature final : public EmptyTab {
 public:
  explicit ContactFeature(TabContext& app) : EmptyTab(app, "Contact Us") {}
};

}  // namespace corvane
