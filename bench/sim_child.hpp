#pragma once
// For benchmarks that time the application's own CPU: a simulator in a
// child process of its own, forked before the benchmark starts any thread,
// and the system CA bundle with the simulator's CA appended, as a real run
// checks certificates against the system bundle.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "simulator.hpp"

namespace corvane::bench {

struct SimChild {
  pid_t pid = -1;
  std::string service_domain;
  std::string backend_url;
  std::string ca_file;
  std::string client_id;
  std::string client_secret;
  std::string subdomain;
};

// Starts a simulator of `properties` properties (as of 2026-12-15) in a
// child process and reads back where it listens. The child serves until
// it is killed.
inline SimChild start_sim_child(int properties) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    sim::SimOptions o;
    o.properties = properties;
    o.today = "2026-12-15";
    sim::Simulator sim(o);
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

}  // namespace corvane::bench
