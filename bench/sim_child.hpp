#pragma once
// What the whole-run benchmarks share: a simulator in a process of its own,
// forked before the benchmark starts any thread (so that this process's CPU
// time and memory are the application's alone), a transport that counts the
// requests of a run, and the system CA bundle with the simulator's CA
// appended, as a real run checks certificates against the system bundle.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "services/http_transport.hpp"
#include "simulator.hpp"

namespace corvane::bench_support {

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
  // Requests to paths that begin with `prefix` ("/api/v2/reports/": the reports).
  int requests_to(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [endpoint, count] : by_endpoint_)
      if (endpoint.rfind(prefix, 0) == 0) n += count;
    return n;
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

struct SimChild {
  pid_t pid = -1;
  std::string service_domain;
  std::string backend_url;
  std::string ca_file;
  std::string client_id;
  std::string client_secret;
  std::string subdomain;
};

// Starts a simulator in a child process and reads back where it listens.
// Call before this process starts any thread.
inline SimChild start_sim_child(const corvane::sim::SimOptions& options) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const corvane::sim::SimOptions& o = options;
    corvane::sim::Simulator sim(o);
    sim.start();
    std::ostringstream line;
    line << sim.service_domain() << '\n'
         << sim.backend_url() << '\n'
         << sim.ca_file().string() << '\n'
         << o.client_id << '\n'
         << o.client_secret << '\n'
         << o.subdomains.front() << '\n';
    const std::string text = line.str();
    if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(1);
    close(fds[1]);
    pause();  // serves until killed
    std::_Exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  std::istringstream in(text);
  SimChild child;
  child.pid = pid;
  std::getline(in, child.service_domain);
  std::getline(in, child.backend_url);
  std::getline(in, child.ca_file);
  std::getline(in, child.client_id);
  std::getline(in, child.client_secret);
  std::getline(in, child.subdomain);
  return child;
}

// A simulator of `properties` properties as of 2026-12-15.
inline SimChild start_sim_child(int properties) {
  corvane::sim::SimOptions o;
  o.properties = properties;
  o.today = "2026-12-15";
  return start_sim_child(o);
}

// Ends a simulator started by start_sim_child.
inline void stop_sim_child(const SimChild& child) {
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
}

// Writes the system bundle and, after it, the CA in `ca_file` to `bundle`.
inline void write_system_bundle_with(const std::string& ca_file, const std::filesystem::path& bundle) {
  std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
  std::ifstream sys("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  out << sys.rdbuf();
  std::ifstream ca(ca_file, std::ios::binary);
  out << '\n' << ca.rdbuf();
}

// User and system CPU time of this process so far, in seconds.
inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace corvane::bench_support
