// The CPU time of one report request of the libcurl transport, against a
// simulator in a process of its own (so that this process's CPU time is the
// client's alone), with certificates checked against the system bundle and
// the simulator's CA appended:
//   one transport for every request (as the application sends them),
//   a new transport for every request (a new connection and TLS handshake),
//   a new transport for every request with the bundle rewritten before each
//   (the certificates read again as well).
// Each request is an occupancy summary of 40 properties.
//
//   corvane_transport_request_bench [REQUESTS]   (default 200)
//
// Run it from a build without sanitizers.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "services/http_transport.hpp"
#include "sim_child.hpp"

namespace {

using corvane::bench_support::cpu_seconds;

struct Figures {
  double cpu_ms = 0;
  double wall_ms = 0;
};

// CPU and wall time per request over `n` requests, after one not counted.
Figures per_request(int n, const std::function<void(int)>& send_one) {
  send_one(-1);
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) send_one(i);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return {(cpu_seconds() - cpu0) * 1000.0 / n, wall * 1000.0 / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const corvane::bench_support::SimChild s = corvane::bench_support::start_sim_child(40);
  corvane::http_global_init();

  const std::filesystem::path bundle =
      std::filesystem::temp_directory_path() / ("corvane_transport_bench_" + std::to_string(getpid()) + ".pem");
  corvane::bench_support::write_system_bundle_with(s.ca_file, bundle);
  setenv("REQUESTS_CA_BUNDLE", bundle.c_str(), 1);

  corvane::HttpRequest request;
  request.method = corvane::HttpMethod::Post;
  request.url = "https://" + s.subdomain + "." + s.service_domain + "/api/v2/reports/occupancy_summary.json";
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = R"({"as_of_to":"2026-11-30"})";
  request.auth = corvane::BasicAuth{s.client_id, s.client_secret};
  request.timeout_seconds = 60;

  int status = 0;
  auto expect_ok = [&](const corvane::HttpResponse& r) {
    if (r.status != 200) status = 1;
  };
  const auto kept = corvane::make_curl_transport();
  const Figures one = per_request(n, [&](int) { expect_ok(kept->send(request)); });
  const int fresh_n = std::max(1, n / 4);
  const Figures fresh =
      per_request(fresh_n, [&](int) { expect_ok(corvane::make_curl_transport()->send(request)); });
  const Figures reread = per_request(fresh_n, [&](int) {
    corvane::bench_support::write_system_bundle_with(s.ca_file, bundle);
    expect_ok(corvane::make_curl_transport()->send(request));
  });

  std::printf("one request, CPU and wall time (system bundle):\n");
  std::printf("  one transport, %4d requests:                    %6.2f ms CPU, %6.2f ms wall\n", n, one.cpu_ms,
              one.wall_ms);
  std::printf("  a new transport each, %4d requests:             %6.2f ms CPU, %6.2f ms wall\n", fresh_n,
              fresh.cpu_ms, fresh.wall_ms);
  std::printf("  a new transport each, bundle rewritten, %4d:    %6.2f ms CPU, %6.2f ms wall\n", fresh_n,
              reread.cpu_ms, reread.wall_ms);
  if (status != 0) std::printf("  A REQUEST FAILED\n");
  std::fflush(stdout);

  corvane::bench_support::stop_sim_child(s);
  std::filesystem::remove(bundle);
  std::quick_exit(status);
}
