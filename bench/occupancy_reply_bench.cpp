// Reading one occupancy summary reply of a 4,000-property portfolio, as rows
// (the plain shape) and as one object of columns, two ways:
//   JsonLibrary  the general JSON library's document, then a frame from it
//                (how occupancy replies were read before);
//   PageParser   _read_occupancy_reply, the page parser straight into columns.
// Bytes per second are the reply's. Run from a build without sanitizers.
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "services/reply_checks.hpp"
#include "services/reports.hpp"
#include "simulator.hpp"

namespace corvane {
namespace {

// The simulator's reply for one as-of date.
const std::string& rows_reply() {
  static const std::string body = [] {
    sim::SimOptions o;
    o.properties = 4000;
    o.today = "2026-12-15";
    sim::Simulator sim(o);
    return sim.report_json("occupancy_summary.json", R"({"as_of_to":"2026-11-30"})");
  }();
  return body;
}

// The same rows as one object of column arrays.
const std::string& columns_reply() {
  static const std::string body = [] {
    const Json rows = Json::parse(rows_reply()).at("results");
    Json columns = Json::object();
    for (const auto& row : rows)
      for (const auto& [name, value] : row.items()) columns[name].push_back(value);
    return columns.dump();
  }();
  return body;
}

const std::string& reply(const benchmark::State& state) { return state.range(0) == 0 ? rows_reply() : columns_reply(); }

void label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "rows" : "columns");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(reply(state).size()));
}

void BM_OccupancyReply_JsonLibrary(benchmark::State& state) {
  const std::string& body = reply(state);
  for (auto _ : state) {
    check_reply_text(body, "occupancy summary reply");
    Json doc = Json::parse(body);
    ReportFrame frame = doc.is_object() && doc.contains("results") ? ReportFrame::from_json_rows(doc.at("results"))
                                                                   : ReportFrame::from_json_columns(doc);
    benchmark::DoNotOptimize(frame);
  }
  label(state);
}
BENCHMARK(BM_OccupancyReply_JsonLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OccupancyReply_PageParser(benchmark::State& state) {
  const std::string& body = reply(state);
  for (auto _ : state) {
    std::optional<std::string> next;
    ReportFrame frame = _read_occupancy_reply(body, next);
    benchmark::DoNotOptimize(frame);
  }
  label(state);
}
BENCHMARK(BM_OccupancyReply_PageParser)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
