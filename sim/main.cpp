// corvane-sim: runs the AppFolio Reporting API and service-backend
// simulator until SIGINT/SIGTERM, or dumps every report for one date.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "simulator.hpp"

namespace {

// Turns the command line into one SimOptions and then either writes every report's reply for one
// date to a folder or serves the simulator until a stop signal. Environment variables are read
// first, the flags are applied over them from left to right, and the combined result is checked
// before a Simulator is built. The helpers end the process themselves on bad input, so the parsing
// code carries no error results. Exit status 2 means a wrong command line, 1 a failure while
// dumping or serving, and 0 success.
constexpr const char* kUsage = R"(Usage: corvane-sim [options]

Serves the simulated AppFolio Reporting API v2 (https://<subdomain>.localhost:PORT)
and the service backend (https://localhost:PORT) over HTTPS with a throwaway CA.
When ready it prints one line and flushes it:
  READY port=<port> service_domain=localhost:<port> backend=https://localhost:<port> account=https://<sub>.localhost:<port> ca=<ca.pem> update_key=<update_public.pem>

Options:
  --port N                 listening port (default 0: any free port)
  --bind ADDR              listening address (default 127.0.0.1)
  --seed N                 portfolio seed (default 1)
  --properties N           number of properties (default 3)
  --units N                number of units (default: a few per property)
  --ledger-rows N          general-ledger rows over the whole history (default: derived)
  --years N                years of history (default 6)
  --page-size N            rows per page of the paged reports (default 500)
  --report-page-size E=N   rows per page for one endpoint, e.g. general_ledger.json=5000
  --absolute-next-page-urls  next_page_url as https://<host>:PORT/... instead of a path
  --serve-all-fallbacks    answer every fallback endpoint name (default: only the first)
  --shape-seed N           draw each report's reply shape from N (default 0: every
                           report in the plain shape)
  --reply-shape E=SHAPE    one endpoint's reply shape, e.g. unit_directory.json=bare-last-page
                           or rent_roll.json=numbers-text,money-dollar (repeatable; see README)
  --today YYYY-MM-DD       the portfolio's "today" (default: the local date)
  --client-id ID           accepted API client ID (default sim-client-id)
  --client-secret SECRET   accepted API client secret (default sim-client-secret;
                           also from CORVANE_SIM_CLIENT_SECRET)
  --subdomain NAME         account subdomain; repeat or separate with commas (default acme)
  --backend-token TOKEN    token required by the queue and error-log endpoints
                           (also from CORVANE_SIM_BACKEND_TOKEN; default: none)
  --state-dir DIR          where ca.pem, server.pem and update_public.pem go
                           (default: a temporary folder removed at exit)
  --extra-name NAME        extra certificate name (repeatable)
  --update-version V       latest_version of the signed update manifest (default 1.2.0;
                           empty: /updates answers 404)
  --dump DIR               write every report's reply as DIR/<endpoint>.json and exit
  --as-of YYYY-MM-DD       the date the dump is for (default: today)
  --help                   this text
)";

// Being noreturn, it lets callers such as to_number end a branch without returning a value.
// std::exit skips the destructors of main's locals; that costs nothing here because every call
// comes before a Simulator exists.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "corvane-sim: " << message << "\n\n" << kUsage;
  std::exit(2);
}

// Accepts zero and up; callers that need at least 1 check that themselves. Empty text and values
// too large for long long make stoll throw, and they end in the same usage error as a malformed
// number.
long long to_number(const std::string& flag, const std::string& value) {
  try {
    std::size_t used = 0;
    const long long n = std::stoll(value, &used);
    // stoll stops at the first character it cannot use, so "12x" gives 12 with used = 2 against a
    // size of 3 and is refused here. The throw is caught just below, which keeps one message for
    // every bad number.
    if (used != value.size() || n < 0) throw std::invalid_argument(value);
    return n;
  } catch (const std::exception&) {
    usage_error(flag + " needs a whole number, got '" + value + "'");
  }
}

// "ENDPOINT=VALUE" of a flag, split at the "=".
std::pair<std::string, std::string> endpoint_value(const std::string& flag, const std::string& text,
                                                   const char* value_name) {
  // Only the first "=" splits, so "a=b=c" gives "a" and "b=c".
  const auto eq = text.find('=');
  if (eq == std::string::npos) usage_error(flag + " needs ENDPOINT=" + value_name);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// Empty pieces are dropped: "a,,b," gives "a" and "b", and "," gives an empty list.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::sim::SimOptions options;
  std::string dump_dir;
  std::string as_of;
  bool subdomains_given = false;
  // Read before the flags so that --client-secret wins over the environment. A variable set to
  // empty text counts as unset and leaves the default in place.
  if (const char* secret = std::getenv("CORVANE_SIM_CLIENT_SECRET"); secret != nullptr && *secret != '\0') {
    options.client_secret = secret;
  }
  if (const char* token = std::getenv("CORVANE_SIM_BACKEND_TOKEN"); token != nullptr && *token != '\0') {
    options.backend_token = token;
  }

  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Takes the argument after the flag and moves i past it, so the loop does not read the value
    // as a flag. Call it exactly once per flag. `flag` still refers to the flag's own text
    // afterwards, because it was bound to its element before i moved. The next argument is taken
    // whatever it looks like, even if it starts with "--".
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) usage_error(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (flag == "--port") {
      options.port = static_cast<int>(to_number(flag, value()));
    } else if (flag == "--bind") {
      options.bind_address = value();
    } else if (flag == "--seed") {
      options.seed = static_cast<std::uint64_t>(to_number(flag, value()));
    } else if (flag == "--properties") {
      options.properties = static_cast<int>(to_number(flag, value()));
    } else if (flag == "--units") {
      options.units = static_cast<int>(to_number(flag, value()));
    } else if (flag == "--ledger-rows") {
      options.ledger_rows = static_cast<std::size_t>(to_number(flag, value()));
    } else if (flag == "--years") {
      options.years_of_history = static_cast<int>(to_number(flag, value()));
    } else if (flag == "--page-size") {
      options.page_size = static_cast<int>(to_number(flag, value()));
    } else if (flag == "--report-page-size") {
      const auto [endpoint, size] = endpoint_value(flag, value(), "N");
      options.report_page_sizes[endpoint] = static_cast<int>(to_number(flag, size));
    } else if (flag == "--absolute-next-page-urls") {
      options.absolute_next_page_urls = true;
    } else if (flag == "--serve-all-fallbacks") {
      options.serve_all_fallback_names = true;
    } else if (flag == "--shape-seed") {
      options.shape_seed = static_cast<std::uint64_t>(to_number(flag, value()));
    } else if (flag == "--reply-shape") {
      const auto [endpoint, shape] = endpoint_value(flag, value(), "SHAPE");
      // A bad shape is reported here as a usage error with status 2; the try block further down
      // does not cover the parsing.
      try {
        options.reply_shapes[endpoint] = corvane::sim::parse_reply_shape(shape);
      } catch (const std::invalid_argument& e) {
        usage_error(e.what());
      }
    } else if (flag == "--today") {
      options.today = value();
    } else if (flag == "--client-id") {
      options.client_id = value();
    } else if (flag == "--client-secret") {
      options.client_secret = value();
    } else if (flag == "--subdomain" || flag == "--subdomains") {
      // The first use of the flag replaces the default list and later uses add to it: "--subdomain
      // a,b --subdomain c" leaves a, b and c.
      if (!subdomains_given) options.subdomains.clear();
      subdomains_given = true;
      for (auto& s : split_commas(value())) options.subdomains.push_back(s);
    } else if (flag == "--backend-token") {
      options.backend_token = value();
    } else if (flag == "--state-dir") {
      options.state_dir = value();
    } else if (flag == "--extra-name") {
      options.extra_names.push_back(value());
    } else if (flag == "--update-version") {
      options.update_latest_version = value();
    } else if (flag == "--dump") {
      dump_dir = value();
    } else if (flag == "--as-of") {
      as_of = value();
    } else {
      usage_error("unknown option '" + flag + "'");
    }
  }
  // to_number already refuses negative text but lets 0 through, so that case is caught here.
  if (options.properties <= 0) usage_error("--properties must be at least 1");
  // Reached when the flag was given but held only commas or empty text, since the default list was
  // cleared by then.
  if (options.subdomains.empty()) usage_error("at least one --subdomain is needed");

  try {
    if (!dump_dir.empty()) {
      // The dump asks the simulator for its replies directly and never calls start().
      corvane::sim::Simulator sim(options);
      const std::string date = as_of.empty() ? sim.today() : as_of;
      const auto reports = sim.dump_reports(date);
      std::filesystem::create_directories(dump_dir);
      for (const auto& [endpoint, body] : reports) {
        std::ofstream out(std::filesystem::path(dump_dir) / endpoint, std::ios::binary);
        out << body;
        // A file that could not be opened is noticed here too, because its stream is already in a
        // failed state. The first failure ends the dump, and files written before it stay in the
        // folder.
        if (!out) throw std::runtime_error("cannot write " + (std::filesystem::path(dump_dir) / endpoint).string());
      }
      std::cout << "DUMPED files=" << reports.size() << " dir=" << dump_dir << " as_of=" << date << std::endl;
      return 0;
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // New threads inherit this mask, so it must be set before the Simulator is created. With a
    // thread left unblocked, a signal could take its default action and end the process before
    // sim.stop() runs. A signal that arrives during start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    corvane::sim::Simulator sim(options);
    sim.start();
    // Printed only after start() has returned, so a script may connect once it reads the line.
    // std::endl matters: output to a pipe is buffered, and the process blocks in sigwait right
    // after this.
    std::cout << "READY port=" << sim.port() << " service_domain=" << sim.service_domain()
              << " backend=" << sim.backend_url() << " account=" << sim.account_url()
              << " ca=" << sim.ca_file().string() << " update_key=" << sim.update_public_key_file().string()
              << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    sim.stop();
    return 0;
  } catch (const std::exception& ex) {
    // Failures of both modes end here, the dump's write error included.
    std::cerr << "corvane-sim: " << ex.what() << std::endl;
    return 1;
  }
}
