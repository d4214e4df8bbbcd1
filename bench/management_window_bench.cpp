// The Management Office tab on a large portfolio (2,000 properties, 20,000
// units, 1,000,000 ledger rows), against the in-process simulator with zero
// pacing (as of 2026-12-15), in a shown window under the offscreen platform:
//
//   Plan      the tab's automatic-run stages, from the first request to the
//             last drawn view; its counters give the requests per report
//             and the longest interface-thread stall over the whole plan
//   GlChange  the first group of income accounts off, then on again (one
//             change each, as a pop-up's group tick): both periods are
//             recomputed from the kept inputs and the six panels redrawn
//
// A change is timed from the call until the recompute made in the background
// is shown and the events it posted (the layout and repaint included) have
// been handled; a hidden panel's chart is drawn when it is shown.
// longest_stall_ms is the longest gap a 2 ms watchdog timer on the interface
// thread saw, less its interval. Run it from a build without sanitizers.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "simulator.hpp"
#include "window_bench_support.hpp"
#include "views/management/management_feature.hpp"
#include "views/management/perdoor_panels.hpp"

namespace corvane {
namespace {

constexpr int kProperties = 2'000;
constexpr int kUnits = 20'000;
constexpr std::size_t kLedgerRows = 1'000'000;

using bench_support::idle;
using bench_support::StallWatch;

// Handles what is pending until the six panels show the change.
void settle(PerDoorMgmtPanels* p) {
  // A recompute in the background arrives by a post.
  while (p != nullptr && p->gl_recompute_pending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct World {
  World() {
    sim::SimOptions o;
    o.properties = kProperties;
    o.units = kUnits;
    o.ledger_rows = kLedgerRows;
    o.today = "2026-12-15";
    o.report_page_sizes = {{"general_ledger.json", 5000}};
    sim = std::make_unique<sim::Simulator>(o);
    sim->start();
    bench_support::use_simulator(*sim);

    // The window with the Management Office tab alone: its stages are the plan.
    run = std::make_unique<ExportAllRun>(ReportCredentials{o.client_id, o.client_secret, o.subdomains.front()},
                                         [](TabContext& app) {
                                           TabList tabs;
                                           tabs.push_back(std::make_unique<ManagementFeature>(app));
                                           return tabs;
                                         });
    sim->clear_requests();
    StallWatch watch;
    watch.start();
    QElapsedTimer wall;
    wall.start();
    ok = run->run_plan();
    plan_ms = wall.nsecsElapsed() / 1e6;
    plan_stall_ms = watch.stop();
    const std::string prefix = "/api/v2/reports/";
    for (const auto& r : sim->requests()) {
      if (r.path.rfind(prefix, 0) == 0) ++requests[r.path.substr(prefix.size())];
    }
    auto* tab = dynamic_cast<ManagementFeature*>(run->app().tab("Management Office"));
    if (tab != nullptr) panels = tab->perdoor.get();
    if (panels != nullptr && panels->page_noi.tree() != nullptr)
      noi_rows = panels->page_noi.tree()->cell_texts().size();
  }

  std::unique_ptr<sim::Simulator> sim;
  std::unique_ptr<ExportAllRun> run;
  PerDoorMgmtPanels* panels = nullptr;
  bool ok = false;
  double plan_ms = 0;
  double plan_stall_ms = 0;
  std::map<std::string, int> requests;
  std::size_t noi_rows = 0;
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

void Plan(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) state.SetIterationTime(w.plan_ms / 1e3);
  if (!w.ok) state.SkipWithError("a stage of the plan failed");
  state.counters["noi_table_rows"] = static_cast<double>(w.noi_rows);
  state.counters["longest_stall_ms"] = w.plan_stall_ms;
  for (const auto& [report, count] : w.requests) {
    std::string name = report.substr(0, report.find('.'));
    state.counters["req_" + name] = count;
  }
}

void GlChange(benchmark::State& state) {
  World& w = world();
  if (!w.ok || w.panels == nullptr || w.noi_rows == 0) {
    state.SkipWithError("the plan failed");
    return;
  }
  PerDoorMgmtPanels& p = *w.panels;
  const std::size_t before = w.sim->requests().size();
  StallWatch watch;
  double longest = 0;
  double slowest = 0;
  long i = 0;
  for (auto _ : state) {
    idle(20);
    watch.start();
    const auto t0 = std::chrono::steady_clock::now();
    // The first group of the income accounts off, then on again.
    p.income_gls.set_group(0, i++ % 2 != 0);
    p.gl_selection_changed();
    settle(&p);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    longest = std::max(longest, watch.stop());
    slowest = std::max(slowest, ms);
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["requests"] = static_cast<double>(w.sim->requests().size() - before);
  state.counters["slowest_ms"] = slowest;
  state.counters["longest_stall_ms"] = longest;
}

BENCHMARK(Plan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GlChange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) { return corvane::bench_support::run_window_benchmarks(argc, argv); }
