#pragma once
// One-shot timers owned by a QObject of the interface thread: the delayed
// work of the window and of the automatic run.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>

namespace corvane {

// A one-shot timer; null once fired or cancelled.
using TimerJob = QPointer<QTimer>;

// Runs fn once, ms milliseconds from now (0 when negative), unless the
// timer is cancelled or its owner is gone first. The timer deletes itself.
inline QPointer<QTimer> start_single_shot(QObject* owner, int ms, std::function<void()> fn) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, owner, [timer, fn = std::move(fn)] {
    timer->deleteLater();
    fn();
  });
  timer->start(std::max(0, ms));
  return timer;
}

// Stops a timer from start_single_shot, if it has not fired yet, and
// forgets it.
inline void cancel_single_shot(QPointer<QTimer>& timer) {
  if (QTimer* t = timer.data()) {
    t->stop();
    t->deleteLater();
  }
  timer = nullptr;
}

}  // namespace corvane
