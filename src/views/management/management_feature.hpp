#pragma once
// The "Management Office" tab: an inner notebook of six sub-tabs, "Per Door
// Mgmt NOI", "Mgmt Income", "Mgmt Expenses", "Cash Flow", "Collections" and
// "Delinquency". Each page is filled by the sub-tab registered for it.
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/tab.hpp"
#include "views/management/management_subtab.hpp"

class QTabWidget;

namespace corvane {

class PerDoorMgmtPanels;

class ManagementFeature final : public Tab {
 public:
  explicit ManagementFeature(TabContext& app);
  ~ManagementFeature() override;

  std::string title() const override { return "Management Office"; }
  void build(QWidget* parent) override;
  bool build_next_part() override;
  void reset_caches() override;
  void forget_fetched_reports() override;
  void handle_resize() override;
  std::vector<AutoRunStage> auto_run_stages() override;
  std::vector<ViewExportTarget> export_targets() const override;

  static constexpr std::array<const char*, 6> kPageTitles = {
      "Per Door Mgmt NOI", "Mgmt Income", "Mgmt Expenses", "Cash Flow", "Collections", "Delinquency"};

  TabContext& app;

  // The Per Door Mgmt NOI, Mgmt Income and Mgmt Expenses sub-tabs.
  std::unique_ptr<PerDoorMgmtPanels> perdoor;

  QPointer<QTabWidget> nb_mgmt;
  QPointer<QWidget> tab_mgmt_noi, tab_mgmt_income, tab_mgmt_expense, tab_mgmt_cash, tab_mgmt_collections,
      tab_mgmt_delinquency;

 private:
  // The sub-tab of each page, in page order; null while a page has none.
  std::array<std::unique_ptr<ManagementSubTab>, 6> subtabs_;
  // Pages whose sub-tab is built (the page in front first, then one per
  // build_next_part, or at once when the user picks it).
  std::array<bool, 6> page_built_{};
  std::array<QPointer<QWidget>, 6> pages_;
  void build_page(std::size_t index);
};

}  // namespace corvane
