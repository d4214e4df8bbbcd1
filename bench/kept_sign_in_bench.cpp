// Sign-in with kept reports, headless (the window offscreen), against a
// simulator in a process of its own, with a real keychain (the Secret
// Service of the session; run it under dbus-run-session with an unlocked
// gnome-keyring, as scripts/run-tests does) and the store in a folder of its
// own:
//   a first sign-in fills the store; a second one draws every view from it
//   and then refreshes them.
// Reported per portfolio:
//   the report requests of each sign-in, and of one without kept reports;
//   the second sign-in's time from Next (the credential check) to every
//   view drawn from the store, and the longest interface-thread stall
//   meanwhile (until the window has settled, half a second later);
//   the store's size on disk; the wall time of each sign-in's whole load.
//
//   corvane_kept_sign_in_bench [small|large|all] [PACE_SECONDS]
//     small  13 properties (seed 13)
//     large  2,000 properties, 20,000 units, 1,000,000 ledger rows
//   default: all, at zero pacing. The production pacing is 2.2 s (a first
//   sign-in on the small portfolio then takes about 11 minutes).
//
// Run it from a build without sanitizers.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.hpp"
#include "app/export_all.hpp"
#include "app/page_flow.hpp"
#include "app/status_line.hpp"
#include "config/tunables.hpp"
#include "core/credential_check.hpp"
#include "core/kept_runs.hpp"
#include "services/http_transport.hpp"
#include "sim_child.hpp"
#include "views/tabs.hpp"
#include "window_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::bench_support::CountingTransport;
using corvane::bench_support::SimChild;

constexpr const char* kReports = "/api/v2/reports/";

struct Portfolio {
  const char* name;
  corvane::sim::SimOptions options;
};

Portfolio small_portfolio() {
  Portfolio p{"13 properties", {}};
  p.options.properties = 13;
  p.options.seed = 13;
  p.options.today = "2026-12-15";
  return p;
}

Portfolio large_portfolio() {
  Portfolio p{"2,000 properties, 20,000 units, 1,000,000 ledger rows", {}};
  p.options.properties = 2000;
  p.options.units = 20000;
  p.options.ledger_rows = 1000000;
  p.options.today = "2026-12-15";
  return p;
}

std::uintmax_t store_bytes(const fs::path& file) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ec;
    const auto n = fs::file_size(file.string() + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

// Runs the event loop until the automatic load has ended and its reports are kept.
void finish_load(corvane::ExportAllRun& run) {
  while (run.app().auto_run().initial_load_in_progress() || corvane::kept_reports_lane_busy()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    corvane::wait_for_kept_reports_lane(5);
  }
}

struct SignIn {
  int requests = 0;
  double load_s = 0;
  double drawn_ms = -1;  // Next to every view drawn from the store
  double stall_ms = 0;
};

SignIn sign_in(const corvane::ReportCredentials& c, bool keep) {
  auto counting = std::make_shared<CountingTransport>(corvane::make_curl_transport());
  corvane::set_default_transport(counting);
  SignIn out;
  QElapsedTimer since_next;
  since_next.start();
  corvane::bench_support::StallWatch stall;
  {
    // What Next does before the main page opens (on a thread of its own
    // in the window: not counted as a stall).
    const corvane::CredentialCheckOutcome check =
        corvane::_credential_check_worker(c.client_id, c.client_secret, c.database);
    if (!check.success) std::printf("  the credential check failed: %s\n", check.message.c_str());
    corvane::ExportAllRun run(c, corvane::make_tabs);
    run.set_keep_reports(keep);
    run.app().show();
    // Built ahead while the check runs, as the sign-in page has it built.
    run.app().pages()._prepare_main_page();
    corvane::bench_support::idle(100);
    stall.start();
    run.app().pages()._open_main_page();
    const std::string drawn = "Showing reports from";
    // Every view drawn: from the store, or without kept reports once every
    // tab is built; the stall is watched until the window has settled.
    auto drawn_now = [&] {
      return keep ? run.app().status_line().var_status().rfind(drawn, 0) == 0 : !run.app().pages()._tabs_pending();
    };
    while (run.app().auto_run().initial_load_in_progress()) {
      if (out.drawn_ms < 0 && drawn_now()) {
        out.drawn_ms = since_next.nsecsElapsed() / 1e6;
        corvane::bench_support::idle(500);
        out.stall_ms = stall.stop();
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (out.drawn_ms < 0) out.stall_ms = stall.stop();
    finish_load(run);
    out.load_s = since_next.nsecsElapsed() / 1e9;
    for (const std::string& f : run.failures()) std::printf("  failed: %s\n", f.c_str());
  }
  out.requests = counting->requests_to(kReports);
  corvane::set_default_transport(nullptr);
  return out;
}

void run_portfolio(const Portfolio& p, const SimChild& s, double pace, const fs::path& work) {
  setenv("REQUESTS_CA_BUNDLE", s.ca_file.c_str(), 1);
  corvane::Tunables t;
  t.settings.appfolio_domain = s.service_domain;
  t.settings.backend_base_url = s.backend_url;
  t.clock = corvane::Clock::fixed({2026, 12, 15, 9, 0, 0, 0});
  t.pace_seconds = pace;
  t.kept_reports_folder = (work / "cache" / "corvane").string();
  t.kept_reports_keychain_service = "Corvane Analytics Bench " + std::to_string(getpid());
  corvane::set_tunables(t);
  const corvane::ReportCredentials c{s.client_id, s.client_secret, s.subdomain};
  const fs::path file = *corvane::kept_reports_file(t.kept_reports_folder, c.database);

  std::printf("== %s, pacing %.1f s\n", p.name, pace);
  std::fflush(stdout);
  const SignIn first = sign_in(c, /*keep=*/true);
  std::printf("  first sign-in (the store empty): %d report requests, whole load %.1f s; store %.1f MB\n",
              first.requests, first.load_s, store_bytes(file) / 1e6);
  std::fflush(stdout);
  if (!fs::exists(file)) {
    std::printf("  nothing was kept: no usable keychain? (run under dbus-run-session with gnome-keyring)\n");
    return;
  }
  const SignIn second = sign_in(c, /*keep=*/true);
  std::printf("  second sign-in: every view drawn from the store %.0f ms after Next; longest interface-thread "
              "stall until then (and half a second more): %.1f ms\n",
              second.drawn_ms, second.stall_ms);
  std::printf("  second sign-in: %d report requests, whole load %.1f s; store %.1f MB\n", second.requests,
              second.load_s, store_bytes(file) / 1e6);
  std::fflush(stdout);
  if (auto place = corvane::kept_reports_place()) corvane::KeptReportStore::erase(*place, c.database);
  if (pace == 0) {
    const SignIn plain = sign_in(c, /*keep=*/false);
    std::printf("  a sign-in without kept reports: %d report requests, whole load %.1f s; longest "
                "interface-thread stall until every tab was built (and half a second more): %.1f ms\n",
                plain.requests, plain.load_s, plain.stall_ms);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  const double pace = argc > 2 ? std::atof(argv[2]) : 0.0;
  std::vector<Portfolio> portfolios;
  if (which == "small" || which == "all") portfolios.push_back(small_portfolio());
  if (which == "large" || which == "all") portfolios.push_back(large_portfolio());
  if (portfolios.empty()) {
    std::fprintf(stderr, "usage: %s [small|large|all] [PACE_SECONDS]\n", argv[0]);
    return 2;
  }
  // Simulators are forked before this process starts any thread.
  std::vector<SimChild> sims;
  for (const Portfolio& p : portfolios) sims.push_back(corvane::bench_support::start_sim_child(p.options));

  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  corvane::http_global_init();
  int qargc = 1;
  QApplication qapp(qargc, argv);
  const fs::path work = fs::temp_directory_path() / ("corvane_kept_sign_in_" + std::to_string(getpid()));
  for (std::size_t i = 0; i < portfolios.size(); ++i) {
    run_portfolio(portfolios[i], sims[i], pace, work);
    kill(sims[i].pid, SIGKILL);
    waitpid(sims[i].pid, nullptr, 0);
  }
  fs::remove_all(work);
  std::fflush(nullptr);
  std::quick_exit(0);
}
