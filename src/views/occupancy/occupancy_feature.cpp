#include "views/occupancy/occupancy_feature.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "app/app.hpp"

namespace corvane {

OccupancyFeature::OccupancyFeature(App& owner) : app(owner) {}

void OccupancyFeature::build(QWidget* parent) {
  if (parent == nullptr) return;
  auto* layout = qobject_cast<QVBoxLayout*>(parent->layout());
  if (layout == nullptr && parent->layout() == nullptr) layout = new QVBoxLayout(parent);
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("frm_root"));
  if (layout != nullptr) layout->addWidget(frame, 1);
  frm_root_ = frame;
}

void OccupancyFeature::reset_caches() {}

void OccupancyFeature::handle_resize() {}

}  // namespace corvane
