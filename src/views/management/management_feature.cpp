#include "views/management/management_feature.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "app/app.hpp"

namespace corvane {

ManagementFeature::ManagementFeature(App& owner) : app(owner) {}

void ManagementFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

void ManagementFeature::reset_caches() {}

void ManagementFeature::handle_resize() {}

}  // namespace corvane
