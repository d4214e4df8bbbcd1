#include "views/management/management_feature.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "app/tab_context.hpp"
#include "views/management/cash_flow_panel.hpp"
#include "views/management/collections_panel.hpp"
#include "views/management/delinquency_panel.hpp"
#include "views/management/perdoor_panels.hpp"

namespace corvane {

ManagementFeature::ManagementFeature(TabContext& context)
    : app(context), perdoor(std::make_unique<PerDoorMgmtPanels>(context)) {
  subtabs_[0] = perdoor->make_subtab(MgmtSubTab::Noi);
  subtabs_[1] = perdoor->make_subtab(MgmtSubTab::Income);
  subtabs_[2] = perdoor->make_subtab(MgmtSubTab::Expense);
  subtabs_[3] = std::make_unique<CashFlowPanel>(context);
  subtabs_[4] = std::make_unique<CollectionsPanel>(context);
  subtabs_[5] = std::make_unique<DelinquencyPanel>(context);
}

ManagementFeature::~ManagementFeature() = default;

void ManagementFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* outer = qobject_cast<QVBoxLayout*>(parent->layout());
  if (outer == nullptr && parent->layout() == nullptr) outer = new QVBoxLayout(parent);
  if (outer) outer->setContentsMargins(6, 6, 6, 6);

  nb_mgmt = new QTabWidget(parent);
  nb_mgmt->setObjectName(QStringLiteral("nb_mgmt"));
  app.apply_notebook_style(nb_mgmt);
  if (outer) outer->addWidget(nb_mgmt, 1);
  QPointer<QWidget>* pages[] = {&tab_mgmt_noi,  &tab_mgmt_income,      &tab_mgmt_expense,
                                &tab_mgmt_cash, &tab_mgmt_collections, &tab_mgmt_delinquency};
  for (std::size_t i = 0; i < kPageTitles.size(); ++i) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromUtf8(kPageTitles[i]));
    nb_mgmt->addTab(page, QString::fromUtf8(kPageTitles[i]));
    *pages[i] = page;
    pages_[i] = page;
  }
  page_built_.fill(false);
  // The page in front now; the others through build_next_part, or when
  // picked.
  build_page(0);
  QObject::connect(nb_mgmt, &QTabWidget::currentChanged, nb_mgmt, [this](int index) {
    if (index >= 0) build_page(static_cast<std::size_t>(index));
  });
}

bool ManagementFeature::build_next_part() {
  for (std::size_t i = 0; i < page_built_.size(); ++i) {
    if (page_built_[i] || pages_[i].isNull()) continue;
    build_page(i);
    return true;
  }
  return false;
}

void ManagementFeature::build_page(std::size_t index) {
  if (index >= page_built_.size() || page_built_[index] || pages_[index].isNull()) return;
  page_built_[index] = true;
  if (subtabs_[index]) subtabs_[index]->build(pages_[index]);
}

void ManagementFeature::reset_caches() {
  for (auto& s : subtabs_)
    if (s) s->reset_caches();
}

void ManagementFeature::forget_fetched_reports() {
  for (auto& s : subtabs_)
    if (s) s->forget_fetched_reports();
}

void ManagementFeature::handle_resize() {
  for (auto& s : subtabs_)
    if (s) s->handle_resize();
}

std::vector<AutoRunStage> ManagementFeature::auto_run_stages() {
  std::vector<AutoRunStage> out;
  for (auto& s : subtabs_) {
    if (!s) continue;
    auto more = s->auto_run_stages();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

std::vector<ViewExportTarget> ManagementFeature::export_targets() const {
  std::vector<ViewExportTarget> out;
  for (const auto& s : subtabs_) {
    if (!s) continue;
    auto more = s->export_targets();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

}  // namespace corvane
