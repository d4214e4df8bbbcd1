#pragma once
// One QCoreApplication for the whole test program (the keychain needs one).
// It is never destroyed: detached threads may outlive every test.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace corvane::testing {

inline void ensure_qt_core_app() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "corvane_core_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds or `ms` milliseconds pass; false
// when the time ran out.
inline bool wait_until_processing(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace corvane::testing
