/*
 * Creates the five feature tabs of the main notebook around one shared context, and hands them to
 * the caller in a list that owns them and whose order is the push order below.
 */
#include "views/tabs.hpp"

#include "views/contact/contact_feature.hpp"
#include "views/leasing/leasing_feature.hpp"
#include "views/management/management_feature.hpp"
#include "views/occupancy/occupancy_feature.hpp"
#include "views/property_owner/property_owner_feature.hpp"

namespace corvane {

TabList make_tabs(TabContext& app) {
  TabList tabs;
  tabs.push_back(std::make_unique<ManagementFeature>(app));
  tabs.push_back(std::make_unique<OccupancyFeature>(app));
  tabs.push_back(std::make_unique<LeasingFeature>(app));
  tabs.push_back(std::make_unique<PropertyOwnerFeature>(app));
  tabs.push_back(std::make_unique<ContactFeature>(app));
  return tabs;
}

}  // namespace corvane
