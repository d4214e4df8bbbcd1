/*
 * Assembles the tab from six sub-tabs, the first three being faces of one shared panels object and
 * the others independent panels.
 */
#include "views/management/management_feature.hpp"

#include "views/management/cash_flow_panel.hpp"
#include "views/management/collections_panel.hpp"
#include "views/management/delinquency_panel.hpp"
#include "views/management/perdoor_panels.hpp"

namespace corvane {

ManagementFeature::ManagementFeature(TabContext& context)
    : NotebookTab(context, {.title = "Management Office", .notebook_name = "nb_mgmt", .build_lazily = true,
                            .name_pages = true}),
      perdoor(std::make_unique<PerDoorMgmtPanels>(context)) {
  add_sub_tab(perdoor->make_subtab(MgmtSubTab::Noi));
  add_sub_tab(perdoor->make_subtab(MgmtSubTab::Income));
  add_sub_tab(perdoor->make_subtab(MgmtSubTab::Expense));
  add_sub_tab(std::make_unique<CashFlowPanel>(context));
  add_sub_tab(std::make_unique<CollectionsPanel>(context));
  add_sub_tab(std::make_unique<DelinquencyPanel>(context));
}

// Defined here because the header only forward-declares PerDoorMgmtPanels, and the unique_ptr
// needs the complete type to delete it.
ManagementFeature::~ManagementFeature() = default;

}  // namespace corvane
