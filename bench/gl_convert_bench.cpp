// General-ledger replies into a prepared ReportFrame: 1,000,000 rows that
// arrive as pages of 5,000 rows of simulator JSON, each page converted as it
// arrives (FrameBuilder::add_page_text), then prepare_gl_dataframe.
//
// The pages are made once by the simulator and kept in files, so a run holds
// one page of JSON at a time, as a real fetch does. Reported:
//   bytes_per_second  JSON converted and prepared per second
//   rows/s            ledger rows per second
//   peak_rss_MB       peak resident memory while converting (the counter of
//                     the process is reset before each run)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/report_frame.hpp"
#include "analytics/report_shaping.hpp"
#include "services/value_helpers.hpp"
#include "simulated_ledger.hpp"

namespace corvane {
namespace {

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kPageRows = 5'000;

struct Pages {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> files;
  std::size_t bytes = 0;
  std::size_t rows = 0;
};

// Splits the rows of {"results":[...]} into pages of kPageRows rows, each
// written as a reply of its own.
Pages make_pages() {
  // Both kinds of ledger rows over the last years: well over a million rows.
  std::string all = bench::simulated_ledger_reply("2026-12-15");

  Pages pages;
  pages.dir = std::filesystem::temp_directory_path() / "corvane_gl_bench";
  std::filesystem::create_directories(pages.dir);
  std::size_t pos = all.find('[');
  if (pos == std::string::npos) throw std::runtime_error("unexpected ledger reply");
  ++pos;
  std::string page;
  std::size_t in_page = 0;
  auto flush = [&](bool last) {
    std::string text = "{\"results\":[" + page + "],\"next_page_url\":" +
                       (last ? std::string("null") : "\"/api/v2/reports/general_ledger.json?page=" +
                                                         std::to_string(pages.files.size() + 2) + "\"") +
                       "}";
    auto file = pages.dir / ("page_" + std::to_string(pages.files.size()) + ".json");
    std::ofstream(file, std::ios::binary) << text;
    pages.files.push_back(file);
    pages.bytes += text.size();
    page.clear();
    in_page = 0;
  };
  // Walk the row objects at depth one, honouring strings.
  while (pos < all.size() && pages.rows < kRows) {
    while (pos < all.size() && (all[pos] == ',' || all[pos] == ' ' || all[pos] == '\n')) ++pos;
    if (pos >= all.size() || all[pos] != '{') break;
    std::size_t start = pos;
    int depth = 0;
    bool in_string = false;
    for (; pos < all.size(); ++pos) {
      char c = all[pos];
      if (in_string) {
        if (c == '\\') ++pos;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++pos;
          break;
        }
      }
    }
    if (in_page) page += ',';
    page.append(all, start, pos - start);
    ++pages.rows;
    if (++in_page == kPageRows) flush(pages.rows >= kRows);
  }
  if (in_page) flush(true);
  return pages;
}

const Pages& pages() {
  static Pages p = make_pages();
  return p;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ConvertAndPrepareLedger(benchmark::State& state) {
  const Pages& p = pages();
  double peak = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_rss();
    state.ResumeTiming();
    FrameBuilder builder;
    for (auto& file : p.files) {
      std::string body = read_file(file);
      builder.add_page_text(body);
    }
    ReportFrame prepared = prepare_gl_dataframe(builder.finish());
    rows = prepared.rows();
    benchmark::DoNotOptimize(prepared);
    peak = std::max(peak, peak_rss_mb());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["json_MB"] = static_cast<double>(p.bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak;
}
BENCHMARK(BM_ConvertAndPrepareLedger)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same without prepare: what the page parser alone sustains.
void BM_ConvertLedgerPages(benchmark::State& state) {
  const Pages& p = pages();
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < 10 && i < p.files.size(); ++i) bodies.push_back(read_file(p.files[i]));
  std::size_t bytes = 0;
  for (auto& b : bodies) bytes += b.size();
  for (auto _ : state) {
    FrameBuilder builder;
    for (auto& b : bodies) builder.add_page_text(b);
    benchmark::DoNotOptimize(builder.finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ConvertLedgerPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
