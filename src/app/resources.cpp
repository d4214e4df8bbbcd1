#include "app/resources.hpp"

#include <QtCore/qglobal.h>

// The resources live in a static library: registering them by hand keeps
// the linker from dropping them. Q_INIT_RESOURCE must be used outside any
// namespace.
static void register_corvane_resources() { Q_INIT_RESOURCE(corvane); }

namespace corvane {

void ensure_resources() {
  static const bool registered = (register_corvane_resources(), true);
  (void)registered;
}

}  // namespace corvane
