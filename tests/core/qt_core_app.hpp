#pragma once
// One QCoreApplication for the whole test program (the keychain needs one).
// It is never destroyed: detached threads may outlive every test.
#include <QCoreApplication>

namespace corvane::testing {

inline void ensure_qt_core_app() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "corvane_core_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

}  // namespace corvane::testing
