#include "views/contact/contact_feature.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "app/app.hpp"

namespace corvane {

ContactFeature::ContactFeature(App& owner) : app(owner) {}

void ContactFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

void ContactFeature::reset_caches() {}

}  // namespace corvane
