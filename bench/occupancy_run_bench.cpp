// The occupancy part of the automatic run, end to end, against the
// in-process simulator with zero pacing (as of 2026-12-15):
//   wall time of the four occupancy stages,
//   the time spent inside report requests (TLS, simulator, transfer) and the
//   share of the run that is our own work (parsing, series, tables, charts),
//   the longest stall of the interface thread, seen by a 5 ms watchdog timer,
//   while five years of weekly points are drawn with hover read-outs.
// Prints one line per figure; run it from a build without sanitizers.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "simulator.hpp"
#include "views/occupancy/occupancy_feature.hpp"

namespace {

// Adds up the time spent inside requests.
class TimingTransport : public corvane::HttpTransport {
 public:
  explicit TimingTransport(std::shared_ptr<corvane::HttpTransport> inner) : inner_(std::move(inner)) {}
  corvane::HttpResponse send(const corvane::HttpRequest& request) override {
    auto t0 = std::chrono::steady_clock::now();
    corvane::HttpResponse r = inner_->send(request);
    nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    ++count;
    return r;
  }
  std::atomic<long long> nanos{0};
  std::atomic<int> count{0};

 private:
  std::shared_ptr<corvane::HttpTransport> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  corvane::http_global_init();
  QApplication qapp(argc, argv);

  corvane::sim::SimOptions o;
  o.properties = 40;
  o.today = "2026-12-15";
  corvane::sim::Simulator sim(o);
  sim.start();
  setenv("REQUESTS_CA_BUNDLE", sim.ca_file().c_str(), 1);

  corvane::Tunables t;
  t.settings.appfolio_domain = sim.service_domain();
  t.settings.backend_base_url = sim.backend_url();
  t.clock = corvane::Clock::fixed({2026, 12, 15, 9, 0, 0, 0});
  t.pace_seconds = 0;
  corvane::set_tunables(t);

  auto timing = std::make_shared<TimingTransport>(corvane::make_curl_transport());
  corvane::set_default_transport(timing);

  // The window with the Occupancy tab alone: its four stages are the plan.
  corvane::ExportAllRun run({o.client_id, o.client_secret, o.subdomains.front()}, [](corvane::TabContext& app) {
    corvane::TabList tabs;
    tabs.push_back(std::make_unique<corvane::OccupancyFeature>(app));
    return tabs;
  });

  // Watchdog: the longest gap between ticks of a 5 ms timer, minus the tick.
  double longest_stall_ms = 0;
  QElapsedTimer since_tick;
  since_tick.start();
  QTimer watchdog;
  watchdog.setInterval(5);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - 5.0);
    since_tick.restart();
  });
  watchdog.start();

  QElapsedTimer wall;
  wall.start();
  bool ok = run.run_plan();
  double wall_ms = wall.nsecsElapsed() / 1e6;
  watchdog.stop();

  double request_ms = timing->nanos.load() / 1e6;
  // The plan's own pauses: before the first stage and after each stage.
  double pauses_ms = t.auto_run_first_start_ms + 4.0 * t.auto_run_stage_gap_ms;
  std::printf("occupancy stages: %s\n", ok ? "all succeeded" : "FAILED");
  std::printf("requests: %d\n", timing->count.load());
  std::printf("wall time: %.0f ms\n", wall_ms);
  std::printf("inside requests: %.0f ms\n", request_ms);
  std::printf("scheduled pauses between stages: %.0f ms\n", pauses_ms);
  double own = wall_ms - request_ms - pauses_ms;
  std::printf("our own work: %.0f ms (%.2f %% of the run)\n", own, 100.0 * own / wall_ms);
  std::printf("longest interface-thread stall: %.1f ms\n", longest_stall_ms);
  std::fflush(nullptr);
  std::quick_exit(ok ? 0 : 1);
}
