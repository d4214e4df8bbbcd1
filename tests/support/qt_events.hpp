#pragma once
// The widget tests' Qt application (the offscreen platform unless another
// is set) and the helpers that run its event loop until something holds.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace corvane::testing {

// The one QApplication of the test program, made on first use. It lives
// until the process ends: detached threads may outlive every test.
inline QApplication& qt_app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "corvane_widget_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// Runs the event loop until pred() holds; false if it never does (the cap
// only keeps a broken test from hanging).
inline bool run_until(const std::function<bool()>& pred, int cap_ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() >= cap_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void run_for(int ms) { run_until([] { return false; }, ms); }

// Lets every posted event and zero-delay timer run.
inline void drain_events() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace corvane::testing
