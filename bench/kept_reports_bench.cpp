// Kept reports: a run holding a general ledger of 1,000,000 rows (the
// simulator's ledger of a 2,000-property portfolio, as its reply becomes a
// ReportFrame) written to the store and read back, in a folder of its own.
// The keychain is an in-memory stand-in here: the figures are the store's
// (record, seal, SQLite), not the keychain's.
//
// Reported:
//   store_MB   the database and its WAL after the write
//   rows/s     ledger rows per second
//   codec and sealing alone (no SQLite) for comparison
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "core/kept_reports.hpp"
#include "services/canonical_json.hpp"
#include "services/report_frame_codec.hpp"
#include "simulated_ledger.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRows = 1'000'000;

class MemoryKeychain final : public KeychainBackend {
 public:
  std::string identifier() const override { return "in-memory stand-in"; }
  std::optional<double> priority() const override { return std::nullopt; }
  KeychainKind kind() const override { return KeychainKind::SecretService; }
  std::optional<std::string> get_password(const std::string& s, const std::string& a) override {
    auto it = items().find(s + "|" + a);
    if (it == items().end()) return std::nullopt;
    return it->second;
  }
  void set_password(const std::string& s, const std::string& a, const std::string& secret) override {
    items()[s + "|" + a] = secret;
  }
  void delete_password(const std::string& s, const std::string& a) override {
    if (items().erase(s + "|" + a) == 0) throw PasswordDeleteError("no such item");
  }

 private:
  static std::map<std::string, std::string>& items() {
    static std::map<std::string, std::string> m;
    return m;
  }
};

KeptReportsPlace bench_place() {
  return KeptReportsPlace{fs::temp_directory_path() / "corvane_kept_reports_bench", "Corvane Analytics Bench",
                          [] { return std::make_unique<MemoryKeychain>(); }};
}

const KeptReport& ledger() {
  static const KeptReport entry = [] {
    // The years before the current one, as a second sign-in keeps them.
    FrameBuilder builder;
    builder.add_page_text(bench::simulated_ledger_reply("2025-12-31"));
    return KeptReport{"general_ledger.json", canonical_json_text(Json::parse(bench::ledger_payload("2025-12-31"))),
                      LocalDateTime{2026, 12, 15, 9, 12}, builder.finish().head(kRows)};
  }();
  return entry;
}

std::vector<KeptReport> run_entries() {
  std::vector<KeptReport> out{ledger()};
  for (int day = 1; day <= 28; ++day) {
    std::string date = "2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    out.push_back(KeptReport{"occupancy_summary.json", canonical_json_text(Json{{"as_of_to", date}}),
                             LocalDateTime{2026, 12, 15, 9, 13},
                             ReportFrame::from_json_rows(Json::parse(R"([{"occupied": 19001, "number_of_units": 20000}])"))});
  }
  return out;
}

std::uintmax_t store_bytes(const fs::path& file) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    auto n = fs::file_size(file.string() + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

void set_row_counters(benchmark::State& state) {
  state.counters["rows"] = static_cast<double>(ledger().rows.rows());
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(ledger().rows.rows()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WriteRun(benchmark::State& state) {
  const KeptReportsPlace place = bench_place();
  KeptReportStore::erase(place, "bench");
  auto store = KeptReportStore::open(place, "bench");
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  const std::vector<KeptReport> entries = run_entries();
  for (auto _ : state) {
    if (!store->replace_run(LocalDateTime{2026, 12, 15, 9, 12}, entries)) state.SkipWithError("write failed");
  }
  state.counters["store_MB"] = static_cast<double>(store_bytes(store->file())) / 1e6;
  set_row_counters(state);
}
BENCHMARK(BM_WriteRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadRun(benchmark::State& state) {
  const KeptReportsPlace place = bench_place();
  auto store = KeptReportStore::open(place, "bench");
  if (!store || !store->replace_run(LocalDateTime{2026, 12, 15, 9, 12}, run_entries())) {
    state.SkipWithError("no store");
    return;
  }
  store.reset();
  for (auto _ : state) {
    // As at sign-in: open the store and read the whole last run.
    auto opened = KeptReportStore::open(place, "bench");
    std::vector<KeptReport> run = opened->last_run();
    if (run.size() != 29 || run[0].rows.rows() != ledger().rows.rows()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(run);
  }
  set_row_counters(state);
}
BENCHMARK(BM_ReadRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LookUpLedger(benchmark::State& state) {
  auto store = KeptReportStore::open(bench_place(), "bench");
  if (!store) {
    state.SkipWithError("no store");
    return;
  }
  for (auto _ : state) {
    auto found = store->lookup(ledger().endpoint, ledger().payload);
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
  set_row_counters(state);
  KeptReportStore::erase(bench_place(), "bench");
}
BENCHMARK(BM_LookUpLedger)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The frame record alone, without sealing or SQLite.
void BM_EncodeDecodeLedgerFrame(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string record = encode_report_frame(ledger().rows);
    bytes = record.size();
    benchmark::DoNotOptimize(decode_report_frame(record));
  }
  state.counters["record_MB"] = static_cast<double>(bytes) / 1e6;
  set_row_counters(state);
}
BENCHMARK(BM_EncodeDecodeLedgerFrame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
