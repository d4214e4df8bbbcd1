/*
 * Fills a tab with one bare frame that takes the layout's stretch; without a parent, build does
 * nothing and the frame pointer stays null.
 */
#include "views/empty_tab.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "views/shared/notebook_tab.hpp"

namespace corvane {

EmptyTab::EmptyTab(TabContext& owner, std::string title) : app(owner), title_(std::move(title)) {}

void EmptyTab::build(QWidget* parent) {
  if (parent == nullptr) return;
  QVBoxLayout* layout = tab_layout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

}  // namespace corvane
