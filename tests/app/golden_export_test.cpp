// The headless export of every view against the simulator, on a fixed
// clock, compared byte for byte with the expected files in tests/golden/.
//
// Each view adds its files to kGoldenFiles. To accept new output after a
// deliberate change, run scripts/update-golden and review the diff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/export_all.hpp"
#include "app_fixture.hpp"
#include "pdf_support.hpp"
#include "services/sim_session.hpp"
#include "views/tabs.hpp"
#include "support/files.hpp"

#ifndef CORVANE_SOURCE_DIR
#define CORVANE_SOURCE_DIR "."
#endif

namespace corvane {
namespace {

using testing_support::file_bytes;

using testing_support::SimTest;

// Every CSV the export writes, in the order it writes them.
const char* const kGoldenFiles[] = {
    "perdoor_mgmt_noi_2026.csv",
    "perdoor_mgmt_noi5_2026.csv",
    "perdoor_mgmt_gl_income_2026.csv",
    "perdoor_mgmt_gl_income5_2026.csv",
    "perdoor_mgmt_gl_expense_2026.csv",
    "perdoor_mgmt_gl_expense5_2026.csv",
    "cash_flow_2025-12_to_2026-11.csv",
    "unpaid_2026-11-30.csv",
    "delinquency_2026-12.csv",
    "weekly_2026.csv",
    "weekly_5year_end_2026.csv",
    "monthly_2026.csv",
    "occupancy_5year_2026.csv",
    "lease_exp_2026-12.csv",
    "leasing_time_2026.csv",
    "leasing_conversion_2026.csv",
    "perdoor_noi_2026.csv",
};

std::filesystem::path golden_dir() { return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "golden"; }

bool updating() { return !qEnvironmentVariableIsEmpty("CORVANE_UPDATE_GOLDEN"); }

class GoldenExport : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 4;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::qt_app();
    Tunables t = fixed_day_plan_tunables();
    t.settings.backend_base_url = sim().backend_url();  // the queue and the update check stay local
    use_tunables(t);
    dir_ = std::filesystem::temp_directory_path() / ("corvane_golden_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SimTest::TearDown();
  }

  std::filesystem::path dir_;
};

TEST_F(GoldenExport, EveryViewWritesTheExpectedTable) {
  ExportAllRun run({sim().options().client_id, sim().options().client_secret, "acme"}, make_tabs);
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ExportAllResult result = run.write_files(dir_.string(), {});
  ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);

  std::vector<std::string> written;
  for (const std::string& f : result.files)
    if (f.ends_with(".csv")) written.push_back(std::filesystem::path(f).filename().string());
  EXPECT_EQ(written, std::vector<std::string>(std::begin(kGoldenFiles), std::end(kGoldenFiles)))
      << "a view writes a CSV that the golden table does not list (or no longer writes one)";

  for (const char* name : kGoldenFiles) {
    const std::string got = file_bytes(dir_ / name);
    if (updating()) {
      std::filesystem::create_directories(golden_dir());
      std::ofstream(golden_dir() / name, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_dir() / name)) << name << ": run scripts/update-golden";
    EXPECT_TRUE(got == file_bytes(golden_dir() / name)) << name << " differs from tests/golden/" << name;
  }

  // The PDF report of the same run holds every view, as searchable text.
  const std::string pdf = (dir_ / "report.pdf").string();
  const std::optional<std::string> problem = run.write_report(pdf);
  ASSERT_FALSE(problem) << *problem;
  const std::string text = testing::pdf_text(pdf);
  for (const ViewExportTarget& t : run.app().export_targets()) {
    EXPECT_NE(text.find(t.title), std::string::npos) << "the report lacks " << t.title;
  }
  // A known cell: the occupancy of the first week (a narrow table: no cell is
  // shortened to fit the page).
  const std::string first = file_bytes(dir_ / "weekly_2026.csv");
  const size_t row = first.find('\n') + 1;
  const std::string line = first.substr(row, first.find_first_of("\r\n", row) - row);
  const std::string cell = line.substr(line.rfind(',') + 1);
  ASSERT_FALSE(cell.empty());
  EXPECT_NE(text.find(cell), std::string::npos) << "the report lacks the cell " << cell;
  EXPECT_EQ(file_bytes(pdf).find("/Subtype /Image"), std::string::npos);
}

}  // namespace
}  // namespace corvane
