// The Property Owner tab on a 20,000-unit portfolio (2,000 properties),
// against the in-process simulator with zero pacing (as of 2026-12-15), in a
// shown window under the offscreen platform:
//
//   Run              the "Per Door NOI" stage of the automatic run, from the
//                    first request to the drawn view
//   ViewChange       "All units" <-> "Top 25% NOI" in chart mode
//   SortChange       "NOI (Descending)" <-> "Property" in table mode
//   SelectionChange  every property <-> every second property (Select All
//                    and a bulk untick, each one change)
//
// Each change is timed from the control's signal until the view made in the
// background is shown and the events it posted (the table's layout and the
// repaint included) have been handled. The counter longest_stall_ms is
// the longest gap a 2 ms watchdog timer on the interface thread saw over
// the measured iterations, less its interval. Run it from a build without
// sanitizers.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "app/export_manager.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "simulator.hpp"
#include "window_bench_support.hpp"
#include "views/property_owner/property_owner_feature.hpp"

namespace corvane {
namespace {

constexpr int kProperties = 2'000;
constexpr int kUnits = 20'000;

using bench_support::idle;
using bench_support::StallWatch;

// Handles what is pending, the watchdog's ticks included, until the view
// shows the change.
void settle(PropertyOwnerFeature* tab = nullptr) {
  // A view made in the background arrives by a post.
  while (tab != nullptr && tab->view_pending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct World {
  World() {
    sim::SimOptions o;
    o.properties = kProperties;
    o.units = kUnits;
    o.today = "2026-12-15";
    sim = std::make_unique<sim::Simulator>(o);
    sim->start();
    bench_support::use_simulator(*sim);

    // The window with the Property Owner tab alone: its stage is the plan.
    run = std::make_unique<ExportAllRun>(ReportCredentials{o.client_id, o.client_secret, o.subdomains.front()},
                                         [](TabContext& app) {
                                           TabList tabs;
                                           tabs.push_back(std::make_unique<PropertyOwnerFeature>(app));
                                           return tabs;
                                         });
    const std::size_t before = sim->requests().size();
    StallWatch watch;
    watch.start();
    QElapsedTimer wall;
    wall.start();
    ok = run->run_plan();
    run_ms = wall.nsecsElapsed() / 1e6;
    run_stall_ms = watch.stop();
    requests = sim->requests().size() - before;
    tab = dynamic_cast<PropertyOwnerFeature*>(run->app().tab("Property Owner"));
    if (tab && tab->_perdoor_noi_raw) doors = tab->_perdoor_noi_raw->rows();
  }

  std::unique_ptr<sim::Simulator> sim;
  std::unique_ptr<ExportAllRun> run;
  PropertyOwnerFeature* tab = nullptr;
  bool ok = false;
  double run_ms = 0;
  double run_stall_ms = 0;
  std::size_t requests = 0;
  std::size_t doors = 0;
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

void choose(QComboBox* combo, const char* text) {
  combo->setCurrentText(QString::fromUtf8(text));
  emit combo->activated(combo->currentIndex());
}

// Times `change(i)` per iteration, from the call until its events are
// handled; the stall counter covers the measured part only.
template <typename Change>
void measure(benchmark::State& state, Change change) {
  World& w = world();
  if (!w.ok || w.tab == nullptr || w.doors == 0) {
    state.SkipWithError("the Per Door NOI stage failed");
    return;
  }
  StallWatch watch;
  double longest = 0;
  double slowest = 0;
  long i = 0;
  for (auto _ : state) {
    idle(20);
    watch.start();
    const auto t0 = std::chrono::steady_clock::now();
    change(i++);
    settle(w.tab);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    longest = std::max(longest, watch.stop());
    slowest = std::max(slowest, ms);
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["doors"] = static_cast<double>(w.doors);
  state.counters["slowest_redraw_ms"] = slowest;
  state.counters["longest_stall_ms"] = longest;
}

void Run(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) state.SetIterationTime(w.run_ms / 1e3);
  if (!w.ok) state.SkipWithError("the Per Door NOI stage failed");
  state.counters["doors"] = static_cast<double>(w.doors);
  state.counters["requests"] = static_cast<double>(w.requests);
  state.counters["longest_stall_ms"] = w.run_stall_ms;
}

void ViewChange(benchmark::State& state) {
  measure(state, [](long i) {
    PropertyOwnerFeature& tab = *world().tab;
    choose(tab.cbo_perdoor_view, i % 2 == 0 ? "Top 25% NOI" : "All units");
  });
}

void SortChange(benchmark::State& state) {
  PropertyOwnerFeature* tab = world().tab;
  if (tab && !tab->table_mode()) {
    tab->btn_perdoor_view->click();
    settle(tab);  // the table view made for the switch is shown before the first sort
  }
  measure(state, [](long i) {
    PropertyOwnerFeature& t = *world().tab;
    choose(t.cbo_perdoor_sort, i % 2 == 0 ? "Property" : "NOI (Descending)");
  });
  if (tab && tab->table_mode()) {
    tab->btn_perdoor_view->click();
    settle();
  }
}

void SelectionChange(benchmark::State& state) {
  measure(state, [](long i) {
    PropertyOwnerFeature& tab = *world().tab;
    if (i % 2 == 1) {
      tab._set_all_property_vars(true);
      return;
    }
    // Every second property off, as one change.
    const auto& options = tab.property_selector.options();
    for (std::size_t k = 1; k < options.size(); k += 2) tab.property_selector.set_selected(options[k].key, false);
    tab._property_selection_changed();
  });
}

BENCHMARK(Run)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ViewChange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(SortChange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(SelectionChange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) { return corvane::bench_support::run_window_benchmarks(argc, argv); }
