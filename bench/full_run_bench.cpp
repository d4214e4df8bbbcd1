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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/dialogs.hpp"
#include "app/export_all.hpp"
#include "config/tunables.hpp"
#include "services/http_transport.hpp"
#include "sim_child.hpp"
#include "views/tabs.hpp"

namespace {

// Counts the requests by endpoint, and the ones that fetch again what the
// run already asked for: a report asked again (its first request has the
// endpoint and body of an earlier first request) counts with every page it
// takes. A first request is one without a query: the simulator's later
// pages carry "?page=". Exact repeats (same URL and body) are counted too.
// A page's bytes count for the report its endpoint last began (one report of
// an endpoint is read at a time).
class CountingTransport : public corvane::HttpTransport {
 public:
  explicit CountingTransport(std::shared_ptr<corvane::HttpTransport> inner) : inner_(std::move(inner)) {}
  corvane::HttpResponse send(const corvane::HttpRequest& request) override {
    std::size_t report = 0;
    {
      std::lock_guard lock(mutex_);
      std::string path = request.url;
      if (auto scheme = path.find("://"); scheme != std::string::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
      }
      const std::string endpoint = path.substr(0, path.find('?'));
      const std::string body = request.body.value_or("");
      ++by_endpoint_[endpoint];
      if (!seen_.insert(path + '\n' + body).second) ++exact_repeats_;
      if (path == endpoint) {
        const bool again = !first_pages_.insert(endpoint + '\n' + body).second;
        asked_again_[endpoint] = again;
        if (again) ++reports_again_;
        reports_.push_back({endpoint, body});
        current_report_[endpoint] = reports_.size();
      }
      report = current_report_[endpoint];
      if (asked_again_[endpoint]) {
        ++repeated_;
        ++repeated_by_endpoint_[endpoint];
      }
      ++total_;
    }
    corvane::HttpResponse r = inner_->send(request);
    std::lock_guard lock(mutex_);
    if (report > 0) {
      reports_[report - 1].bytes += r.body.size();
      ++reports_[report - 1].pages;
    }
    largest_page_ = std::max<std::uint64_t>(largest_page_, r.body.size());
    return r;
  }
  void print() const {
    std::lock_guard lock(mutex_);
    std::printf("  requests: %d, of which %d fetch again a report already asked for in this run "
                "(%d reports asked again; %d exact repeats of URL and body)\n",
                total_, repeated_, reports_again_, exact_repeats_);
    for (const auto& [endpoint, n] : by_endpoint_) {
      auto again = repeated_by_endpoint_.find(endpoint);
      std::printf("    %5d  %s", n, endpoint.c_str());
      if (again != repeated_by_endpoint_.end()) std::printf("  (%d again)", again->second);
      std::printf("\n");
    }
    const auto largest = std::max_element(reports_.begin(), reports_.end(),
                                          [](const Report& a, const Report& b) { return a.bytes < b.bytes; });
    if (largest != reports_.end()) {
      const std::string& body = largest->body;
      std::printf("  largest report: %s, %d pages, %.1f MB together (asked with ...%s); largest page: %.1f MB\n",
                  largest->endpoint.c_str(), largest->pages, largest->bytes / 1048576.0,
                  body.substr(body.size() - std::min<std::size_t>(body.size(), 60)).c_str(), largest_page_ / 1048576.0);
    }
  }

 private:
  std::shared_ptr<corvane::HttpTransport> inner_;
  mutable std::mutex mutex_;
  std::map<std::string, int> by_endpoint_;
  std::map<std::string, int> repeated_by_endpoint_;
  std::set<std::string> seen_;
  std::set<std::string> first_pages_;
  std::map<std::string, bool> asked_again_;  // the endpoint's current report was asked before
  struct Report {
    std::string endpoint;
    std::string body;  // of its first request
    std::uint64_t bytes = 0;
    int pages = 0;
  };
  std::vector<Report> reports_;
  std::map<std::string, std::size_t> current_report_;  // endpoint -> 1 + index in reports_
  std::uint64_t largest_page_ = 0;
  int total_ = 0;
  int repeated_ = 0;
  int reports_again_ = 0;
  int exact_repeats_ = 0;
};

// The largest resident set of this process so far, in MB (the runs go from
// small to large, so after each run it is that run's peak or an earlier one's).
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

using corvane::bench::cpu_seconds;
using corvane::bench::SimChild;
using corvane::bench::start_sim_child;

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
    corvane::bench::write_system_bundle_with(s.ca_file, bundle);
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
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
  }
  std::filesystem::remove_all(work);
  std::fflush(nullptr);
  std::quick_exit(status);
}
