// corvane-demo-fetch: fetches every report once and prints one line per
// report (endpoint, pages, rows, columns). Without --domain it starts the
// simulator in this process; with --domain and --ca it talks to a running
// one (or to any account that speaks the same API).
#include <chrono>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/tunables.hpp"
#include "services/errors.hpp"
#include "services/http_transport.hpp"
#include "services/reports.hpp"
#include "simulator.hpp"

namespace {

using namespace corvane;

// Runs a fixed table of report fetches against a simulator or a given account and prints size and
// timing for each. main() parses the options, publishes the tunables and the CA file, then
// installs a CountingTransport around the curl transport, so that every fetch passes through the
// counter. The loop resets the counter before each report, which ties its figures to that report
// alone. Table order matters, because the property directory collects the ids that the delinquency
// request uses. A failed report is printed and counted, and the rest still run.
constexpr const char* kUsage = R"(Usage: corvane-demo-fetch [options]

Fetches every AppFolio report once and prints, per report:
  endpoint  pages  rows  columns  seconds  cpu (this thread)  MB of JSON

Options:
  --domain HOST[:PORT]    AppFolio service domain of a running simulator or account
                          (default: start the simulator in this process)
  --ca FILE               CA bundle that verifies that server (sets REQUESTS_CA_BUNDLE)
  --subdomain NAME        account subdomain (default acme)
  --client-id ID          API client ID (default sim-client-id)
  --pace SECONDS          wait before each report request (default 0; the application uses 2.2)
  --properties N          size of the in-process simulator's portfolio (default 3)
  --seed N                its seed (default 1)
  --ledger-rows N         its general-ledger rows over the whole history (default: derived)
  --ledger-page-size N    its rows per general-ledger page (default 500)
  --ledger-from DATE      first posting date of the ledger request (default: 1 January)
  --help                  this text

The API client secret is read from CORVANE_CLIENT_SECRET (default: the simulator's).
)";

// Counts the answered requests of one report and remembers the endpoint
// that answered last (the winner of a fallback list).
class CountingTransport : public HttpTransport {
 public:
  explicit CountingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
  HttpResponse send(const HttpRequest& request) override {
    // The request runs outside the lock, which guards only the counters, so a slow answer does not
    // hold up the getters or other requests.
    HttpResponse r = inner_->send(request);
    std::lock_guard lock(mu_);
    // Only answered POST requests count as pages. Two tries that end in 503 followed by one 200
    // make one page, and the bytes of the error bodies are left out.
    if (r.status < 400 && request.method == HttpMethod::Post) {
      ++pages_;
      bytes_ += r.body.size();
      // Each success overwrites the last, so after a fallback list the name left is the endpoint
      // that worked.
      endpoint_ = endpoint_of(request.url);
    }
    return r;
  }
  void reset() {
    std::lock_guard lock(mu_);
    pages_ = 0;
    bytes_ = 0;
    endpoint_.clear();
  }
  int pages() const {
    std::lock_guard lock(mu_);
    return pages_;
  }
  std::size_t bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  std::string endpoint() const {
    std::lock_guard lock(mu_);
    return endpoint_;
  }

 private:
  static std::string endpoint_of(const std::string& url) {
    const std::string marker = "/api/v2/reports/";
    auto at = url.find(marker);
    if (at == std::string::npos) return url;
    std::string rest = url.substr(at + marker.size());
    // Without a query, find() gives npos and substr() keeps the whole rest.
    // "/api/v2/reports/rent_roll.json?page=2" becomes "rent_roll.json"; a URL without the marker
    // was already returned unchanged.
    return rest.substr(0, rest.find('?'));
  }
  std::shared_ptr<HttpTransport> inner_;
  // Mutable so that the const getters can lock it too.
  mutable std::mutex mu_;
  int pages_ = 0;
  std::size_t bytes_ = 0;
  std::string endpoint_;
};

struct Options {
  // Empty selects the simulator in this process.
  std::string domain;
  std::string ca;
  std::string subdomain = "acme";
  std::string client_id = "sim-client-id";
  double pace = 0;
  int properties = 3;
  unsigned long long seed = 1;
  // Zero here is handed to the simulator as it is, while a zero page size below sets no page size
  // at all.
  std::size_t ledger_rows = 0;
  int ledger_page_size = 0;
  std::string ledger_from;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "corvane-demo-fetch: " << message << "\n\n" << kUsage;
  // Status 2 marks a usage error, apart from the 1 that main() returns when a report fails.
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and advances it, so the loop skips the value: "--pace 2.2" uses up
    // two arguments. A missing value ends the program here.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        std::exit(0);
      } else if (a == "--domain") {
        o.domain = value();
      } else if (a == "--ca") {
        o.ca = value();
      } else if (a == "--subdomain") {
        o.subdomain = value();
      } else if (a == "--client-id") {
        o.client_id = value();
      } else if (a == "--pace") {
        o.pace = std::stod(value());
      } else if (a == "--properties") {
        o.properties = std::stoi(value());
      } else if (a == "--seed") {
        o.seed = std::stoull(value());
      } else if (a == "--ledger-rows") {
        o.ledger_rows = std::stoull(value());
      } else if (a == "--ledger-page-size") {
        o.ledger_page_size = std::stoi(value());
      } else if (a == "--ledger-from") {
        o.ledger_from = value();
      } else {
        usage_error("unknown option " + a);
      }
    } catch (const std::logic_error&) {
      // The number conversions throw invalid_argument or out_of_range, both logic errors. "--seed
      // abc" therefore ends with "bad value for --seed" instead of an uncaught exception.
      usage_error("bad value for " + a);
    }
  }
  // Checked after the loop, so the two options may come in either order.
  if (!o.domain.empty() && o.ca.empty()) usage_error("--domain needs --ca");
  return o;
}

// CPU seconds of the calling thread: the client's own work (requests,
// TLS, JSON into columns), apart from an in-process simulator's threads.
double thread_cpu_seconds() {
  rusage u{};
  // RUSAGE_THREAD is specific to Linux and covers the calling thread only; work done on helper
  // threads does not appear in the figure.
  getrusage(RUSAGE_THREAD, &u);
  // User and system time are added: 1 s plus 250000 microseconds gives 1.25.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string iso(std::chrono::year_month_day d) { return format_iso_date(d); }

// The first seven characters of YYYY-MM-DD are YYYY-MM, the form that the calls by month take.
std::string iso_month(std::chrono::year_month_day d) { return iso(d).substr(0, 7); }

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  http_global_init();

  // Declared outside the branch so that the simulator keeps running until main() returns; it stays
  // null when --domain is given.
  std::unique_ptr<sim::Simulator> simulator;
  Tunables t;
  t.pace_seconds = opt.pace;
  std::string secret = "sim-client-secret";
  // A variable that is set but empty counts as unset. The same secret goes to the in-process
  // simulator and to the client, so the two agree.
  if (const char* s = std::getenv("CORVANE_CLIENT_SECRET"); s && *s) secret = s;
  if (opt.domain.empty()) {
    sim::SimOptions so;
    so.seed = opt.seed;
    so.properties = opt.properties;
    so.client_id = opt.client_id;
    so.client_secret = secret;
    so.subdomains = {opt.subdomain};
    so.ledger_rows = opt.ledger_rows;
    // Zero or a negative number leaves the simulator's own page size in place.
    if (opt.ledger_page_size > 0) so.report_page_sizes["general_ledger.json"] = opt.ledger_page_size;
    simulator = std::make_unique<sim::Simulator>(so);
    simulator->start();
    t.settings.appfolio_domain = simulator->service_domain();
    ::setenv("REQUESTS_CA_BUNDLE", simulator->ca_file().c_str(), 1);
  } else {
    t.settings.appfolio_domain = opt.domain;
    ::setenv("REQUESTS_CA_BUNDLE", opt.ca.c_str(), 1);
  }
  // Comes after both branches, once the domain is known, and before tunables() is read for the
  // clock and by the fetches.
  set_tunables(t);

  // Kept under its concrete type so that the loop can read the counts of the object that also
  // serves as default transport.
  auto counter = std::make_shared<CountingTransport>(make_curl_transport());
  set_default_transport(counter);

  const ReportCredentials c{opt.client_id, secret, opt.subdomain};
  using namespace std::chrono;
  const year_month_day today = tunables().clock.today();
  const year_month_day jan1 = today.year() / January / 1;
  const year_month_day last_year_start = (today.year() - years(1)) / January / 1;
  const year_month_day last_year_end = (today.year() - years(1)) / December / 31;
  const year_month_day month_start = today.year() / today.month() / 1;
  // Day 1 exists in every month, so adding or subtracting months cannot yield an invalid date.
  // Eleven months on either side, with the current month, make twelve: from March, the range back
  // starts in April of the previous year.
  const year_month_day in_eleven_months = month_start + months(11);
  const year_month_day eleven_months_ago = month_start - months(11);

  std::cout << "Account https://" << opt.subdomain << "." << t.settings.appfolio_domain << ", today " << iso(today)
            << "\n";
  std::printf("%-36s %6s %8s %8s %9s %9s %8s\n", "endpoint", "pages", "rows", "columns", "seconds", "cpu", "MB");

  // Filled by the property directory entry and read by the delinquency entry further down. If the
  // directory fails, it stays empty and the delinquency request carries an empty list.
  std::vector<std::string> property_ids;
  // Holding the fetch as a function delays the request until the loop, where it is timed and its
  // exceptions are caught. The lambdas refer to locals of main(), so they must not outlive it.
  struct Report {
    const char* name;
    std::function<ReportFrame()> fetch;
  };
  // An occupancy summary that comes back without a value turns into an empty frame, so it prints
  // zero rows and does not count as a failure.
  const std::vector<Report> reports = {
      {"occupancy_summary.json", [&] { return fetch_occupancy_summary(iso(today), c).value_or(ReportFrame()); }},
      {"unit_directory.json", [&] { return fetch_unit_directory(c); }},
      {"property_directory.json",
       [&] {
         ReportFrame f = fetch_property_directory(c);
         // The first column present wins, and the break below keeps a frame with both columns from
         // adding every property twice.
         for (const char* col : {"property_id", "id"}) {
           if (!f.has(col)) continue;
           for (std::size_t i = 0; i < f.rows(); ++i)
             if (!f.col(col).is_missing(i)) property_ids.push_back(f.col(col).text_of(i));
           break;
         }
         return f;
       }},
      {"general_ledger.json",
       [&] {
         GeneralLedgerOptions o;
         o.property_corporate_entity_combination = "corporate_entities_only";
         return fetch_general_ledger(c, opt.ledger_from.empty() ? iso(jan1) : opt.ledger_from, iso(today), nullptr, o);
       }},
      {"income_register.json", [&] { return fetch_income_register(iso(jan1), iso(today), c); }},
      {"expense_register.json", [&] { return fetch_expense_register(iso(jan1), iso(today), c); }},
      {"tenant_unpaid_charges_summary.json",
       [&] {
         UnpaidChargesOptions o;
         o.tenant_statuses = IdList{"0", "4"};
         return fetch_unpaid_charges_summary(iso(today), c, nullptr, o);
       }},
      {"delinquency.json",
       [&] {
         // All properties of the directory, as the delinquency view asks.
         const DelinquencyOptions o{.properties_ids = std::optional<IdList>(property_ids)};
         return fetch_delinquency(c, nullptr, o);
       }},
      {"rent_roll.json", [&] { return fetch_rent_roll(c); }},
      {"work_order.json", [&] { return fetch_work_orders(iso(jan1), iso(today), c); }},
      {"rental_applications.json",
       [&] {
         RentalApplicationOptions o;
         o.rental_application_statuses = IdList{"Approved", "Converted"};
         return fetch_rental_applications(iso(last_year_start), iso(last_year_end), c, nullptr, o);
       }},
      {"lease_expiration_summary.json",
       [&] { return fetch_lease_exp_summary_by_month(iso_month(month_start), c); }},
      {"lease expiration detail",
       [&] {
         LeaseExpDetailOptions o;
         o.ends_on_to = iso_month(in_eleven_months);
         return fetch_lease_exp_detail_by_month(iso_month(month_start), c, nullptr, o);
       }},
      {"twelve-month cash flow",
       [&] {
         // This fetch yields JSON rows rather than a frame, so they are gathered into one to give
         // the row and column counts the table prints.
         FrameBuilder fb;
         for (const Json& row : fetch_cash_flow_12m(iso_month(eleven_months_ago), iso_month(month_start), c))
           fb.add_object(row);
         return fb.finish();
       }},
  };

  int failures = 0;
  for (const auto& r : reports) {
    counter->reset();
    try {
      // Wall time includes waiting, such as the pause set by --pace or a slow server; the thread's
      // CPU time hardly grows meanwhile. A large gap between the two columns points to waiting.
      const auto started = steady_clock::now();
      const double cpu_started = thread_cpu_seconds();
      ReportFrame f = r.fetch();
      const double seconds = duration<double>(steady_clock::now() - started).count();
      const double cpu = thread_cpu_seconds() - cpu_started;
      // Falls back to the table's name when no successful POST was counted.
      const std::string endpoint = counter->endpoint().empty() ? r.name : counter->endpoint();
      std::printf("%-36s %6d %8zu %8zu %9.3f %9.3f %8.2f\n", endpoint.c_str(), counter->pages(), f.rows(), f.cols(),
                  seconds, cpu, static_cast<double>(counter->bytes()) / 1e6);
    } catch (const HttpStatusError& e) {
      ++failures;
      // The status is optional, so the suffix appears only when there is one: 404 adds " (HTTP
      // 404)".
      const std::string status = e.status() ? " (HTTP " + std::to_string(*e.status()) + ")" : "";
      std::printf("%-36s failed: %s%s\n", r.name, e.what(), status.c_str());
    } catch (const std::exception& e) {
      ++failures;
      std::printf("%-36s failed: %s\n", r.name, e.what());
    }
    // Shows each line as soon as its report is done, even when the output goes to a pipe or a
    // file.
    std::fflush(stdout);
  }
  // Takes the counter out of the default slot while main()'s locals, the simulator among them,
  // still exist.
  set_default_transport(nullptr);
  return failures == 0 ? 0 : 1;
}
