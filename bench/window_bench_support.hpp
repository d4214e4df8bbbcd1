#pragma once
// What the window benchmarks share: the interface-thread stall watchdog, the
// idle pause between measured changes, the simulator set-up and main().
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "simulator.hpp"

namespace corvane::bench_support {

constexpr int kWatchdogMs = 2;

// The longest gap between ticks of a short interface-thread timer, less its
// interval.
class StallWatch {
 public:
  StallWatch() {
    timer_.setInterval(kWatchdogMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ms_ = std::max(longest_ms_, since_.nsecsElapsed() / 1e6 - kWatchdogMs);
      since_.restart();
    });
  }
  void start() {
    longest_ms_ = 0;
    since_.start();
    timer_.start();
  }
  double stop() {
    timer_.stop();
    return longest_ms_;
  }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  double longest_ms_ = 0;
};

// Lets the watchdog tick between changes, as a user's pauses would.
inline void idle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Points the application at a started simulator, with no pacing and the
// automatic run's waits cut to 1 ms, on the fixed morning of 2026-12-15.
inline void use_simulator(const sim::Simulator& sim) {
  setenv("REQUESTS_CA_BUNDLE", sim.ca_file().c_str(), 1);
  Tunables t;
  t.settings.appfolio_domain = sim.service_domain();
  t.settings.backend_base_url = sim.backend_url();
  t.clock = Clock::fixed({2026, 12, 15, 9, 0, 0, 0});
  t.pace_seconds = 0;
  t.auto_run_first_start_ms = 1;
  t.auto_run_stage_gap_ms = 1;
  set_tunables(t);
}

// main() of a window benchmark: the offscreen platform unless another is
// set, then every registered benchmark.
inline int run_window_benchmarks(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  http_global_init();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  std::quick_exit(0);
}

}  // namespace corvane::bench_support
