/*
 * Fills a tab with one empty, stretching frame, using the parent's vertical layout or making one
 * when the parent has no layout.
 */
#include "views/empty_tab.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace corvane {

EmptyTab::EmptyTab(TabContext& owner, std::string title) : app(owner), title_(std::move(title)) {}

void EmptyTab::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  // A parent with another kind of layout keeps it, and the frame is then just a child widget.
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

}  // namespace corvane
