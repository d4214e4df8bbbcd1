#include "views/leasing/leasing_feature.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "app/app.hpp"

namespace corvane {

LeasingFeature::LeasingFeature(App& owner) : app(owner) {}

void LeasingFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

void LeasingFeature::reset_caches() {}

void LeasingFeature::handle_resize() {}

}  // namespace corvane
