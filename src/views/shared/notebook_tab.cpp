/*
 * Builds an inner QTabWidget with one page per sub-tab and passes the tab's other duties on to the
 * sub-tabs in list order. build() makes new, empty page widgets and clears the built flags;
 * build_page then fills each page once. pages_ and built_ run parallel to sub_tabs_, so one index
 * serves all three.
 */
#include "views/shared/notebook_tab.hpp"

#include <QTabWidget>
#include <QVBoxLayout>
#include <iterator>

#include "app/tab_context.hpp"

namespace corvane {

QVBoxLayout* tab_layout(QWidget* parent) {
  if (parent == nullptr) return nullptr;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  return layout;
}

NotebookTab::NotebookTab(TabContext& context, Shape shape) : app(context), shape_(std::move(shape)) {}

NotebookTab::~NotebookTab() = default;

// Null past the end, and also once Qt has deleted the page, because pages_ holds QPointers.
QWidget* NotebookTab::page(std::size_t index) const {
  return index < pages_.size() ? pages_[index].data() : nullptr;
}

void NotebookTab::build(QWidget* parent) {
  if (parent == nullptr) return;
  QVBoxLayout* outer = tab_layout(parent);
  if (outer) outer->setContentsMargins(6, 6, 6, 6);
  notebook_ = new QTabWidget(parent);
  notebook_->setObjectName(QString::fromStdString(shape_.notebook_name));
  app.apply_notebook_style(notebook_);
  if (outer) outer->addWidget(notebook_, 1);

  pages_.clear();
  for (const auto& sub_tab : sub_tabs_) {
    const QString title = QString::fromStdString(sub_tab->title());
    auto* page_widget = new QWidget;
    if (shape_.name_pages) page_widget->setObjectName(title);
    notebook_->addTab(page_widget, title);
    pages_.emplace_back(page_widget);
  }
  built_.assign(sub_tabs_.size(), false);

  if (shape_.build_lazily) {
    // The page in front now; the others through build_next_part, or when
    // picked.
    build_page(0);
    // Connected after the addTab calls, so the first page becoming current does not fire it. Qt
    // reports -1 when no page is left, which must not be cast to a size_t.
    QObject::connect(notebook_, &QTabWidget::currentChanged, notebook_, [this](int index) {
      if (index >= 0) build_page(static_cast<std::size_t>(index));
    });
    return;
  }
  if (shape_.build_order.empty()) {
    for (std::size_t i = 0; i < sub_tabs_.size(); ++i) build_page(i);
  } else {
    for (std::size_t i : shape_.build_order) build_page(i);
  }
}

// Takes the lowest unbuilt index. With pages 0 to 2, where 0 was built at build() and the user has
// picked 2, the first call builds 1 and the next returns false.
bool NotebookTab::build_next_part() {
  for (std::size_t i = 0; i < built_.size(); ++i) {
    if (built_[i] || pages_[i].isNull()) continue;
    build_page(i);
    return true;
  }
  return false;
}

void NotebookTab::build_page(std::size_t index) {
  if (index >= built_.size() || built_[index] || pages_[index].isNull()) return;
  // Set before the sub-tab builds, so a call that comes back for the same page meanwhile returns
  // at once.
  built_[index] = true;
  sub_tabs_[index]->build(pages_[index]);
}

void NotebookTab::reset_caches() {
  for (auto& s : sub_tabs_) s->reset_caches();
}

void NotebookTab::forget_fetched_reports() {
  for (auto& s : sub_tabs_) s->forget_fetched_reports();
}

void NotebookTab::handle_resize() {
  for (auto& s : sub_tabs_) s->handle_resize();
}

std::vector<AutoRunStage> NotebookTab::auto_run_stages() {
  std::vector<AutoRunStage> out;
  for (auto& s : sub_tabs_) {
    auto more = s->auto_run_stages();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

std::vector<ViewExportTarget> NotebookTab::export_targets() const {
  std::vector<ViewExportTarget> out;
  for (const auto& s : sub_tabs_) {
    auto more = s->export_targets();
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return out;
}

}  // namespace corvane
