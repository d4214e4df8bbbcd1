// A whole automatic run of every tab, headless, at zero pacing, against a
// simulator in a process of its own (so that this process's CPU time is the
// application's alone), for portfolios of several sizes:
//   the requests of the run, by endpoint, and how many of them fetch again a
//   report already asked for in the same run (same endpoint and body of its
//   first request, with all its pages),
//   the bytes of the largest report (all its pages together) and of the
//   largest page,
//   wall time, the CPU time of the application (user + system), and its
//   peak resident memory.
// Certificates are checked against the system bundle with the simulator's
// CA appended, as a real run checks against the system bundle.
//
//   corvane_full_run_bench [PROPERTIES,...]   (default 40,400,4000)
//
// Run it from a build without sanitizers.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/dialogs.hpp"  // ExportAllRun destroys its default dialogs here
#include "app/export_all.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "sim_child.hpp"
#include "views/tabs.hpp"

namespace {

using corvane::bench_support::CountingTransport;
using corvane::bench_support::SimChild;
using corvane::bench_support::start_sim_child;
using corvane::bench_support::cpu_seconds;

// The largest resident set of this process so far, in MB (the runs go from
// small to large, so after each run it is that run's peak or an earlier one's).
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::vector<int> parse_sizes(int argc, char** argv) {
  std::vector<int> sizes;
  std::string list = argc > 1 ? argv[1] : "40,400,4000";
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) sizes.push_back(std::atoi(item.c_str()));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = parse_sizes(argc, argv);
  // Simulators are forked before this process starts any thread.
  std::vector<SimChild> sims;
  for (int n : sizes) sims.push_back(start_sim_child(n));

  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  corvane::http_global_init();
  int qargc = 1;
  QApplication qapp(qargc, argv);

  const std::filesystem::path work = std::filesystem::temp_directory_path() / ("corvane_full_run_" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  int status = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const SimChild& s = sims[i];
    // The system bundle, and the simulator's CA after it.
    const std::filesystem::path bundle = work / ("bundle_" + std::to_string(i) + ".pem");
    corvane::bench_support::write_system_bundle_with(s.ca_file, bundle);
    setenv("REQUESTS_CA_BUNDLE", bundle.c_str(), 1);

    corvane::Tunables t;
    t.settings.appfolio_domain = s.service_domain;
    t.settings.backend_base_url = s.backend_url;
    t.clock = corvane::Clock::fixed({2026, 12, 15, 9, 0, 0, 0});
    t.pace_seconds = 0;
    t.auto_run_first_start_ms = 1;
    t.auto_run_stage_gap_ms = 1;
    corvane::set_tunables(t);
    auto counting = std::make_shared<CountingTransport>(corvane::make_curl_transport());
    corvane::set_default_transport(counting);

    const double cpu0 = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    bool ok = false;
    {
      corvane::ExportAllRun run({s.client_id, s.client_secret, s.subdomain}, corvane::make_tabs);
      ok = run.run_plan();
      if (!ok)
        for (const std::string& f : run.failures()) std::printf("  failed: %s\n", f.c_str());
    }
    const double wall_s = wall.nsecsElapsed() / 1e9;
    const double cpu_s = cpu_seconds() - cpu0;
    std::printf("== %d properties: %s\n", sizes[i], ok ? "every stage succeeded" : "A STAGE FAILED");
    counting->print();
    std::printf("  wall time: %.1f s; application CPU: %.1f s; peak resident memory so far: %.0f MB\n", wall_s,
                cpu_s, peak_rss_mb());
    std::fflush(stdout);
    if (!ok) status = 1;
    corvane::bench_support::stop_sim_child(s);
  }
  std::filesystem::remove_all(work);
  std::fflush(nullptr);
  std::quick_exit(status);
}
