#include "app/export_all.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/export_manager.hpp"
#include "app/tree_table.hpp"
#include "support/app_fixture.hpp"
#include "support/sim_session.hpp"
#include "views/occupancy/occupancy_feature.hpp"
#include "support/files.hpp"

#include <QLockFile>
#include <QPushButton>

namespace corvane {
namespace {

using testing_support::file_bytes;

using testing_support::SimTest;
using testing::DialogLog;
using testing::FakeDialogs;
using testing::qt_app;

// The window with the Occupancy tab alone: these tests are about the
// headless run, not about every tab's requests.
TabList occupancy_only(TabContext& app) {
  TabList tabs;
  tabs.push_back(std::make_unique<OccupancyFeature>(app));
  return tabs;
}

class ExportAllTest : public SimTest {
 public:
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.today = "2026-12-15";
    o.properties = 3;
    start_sim(o);
  }

 protected:
  // The tunables must be in place before a test builds its ExportAllRun. The folder is removed
  // here but not created, so a test that puts files there itself has to create it first.
  void SetUp() override {
    SimTest::SetUp();
    qt_app();
    Tunables t = fixed_day_plan_tunables();
    // Ten milliseconds keeps the test with repeated 503 answers short.
    t.server_error_retry_delay_seconds = 0.01;
    t.settings.backend_base_url = sim().backend_url();  // the queue and the update check stay local
    use_tunables(t);
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("corvane_export_all_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    SimTest::TearDown();
  }
  ReportCredentials creds() const { return {sim().options().client_id, sim().options().client_secret, "acme"}; }
  // Adding the comparison counts 1 per matching path. Failed attempts count too, which the retry
  // test relies on, while requests to other paths, such as the update check, do not.
  int occupancy_requests() const {
    int n = 0;
    for (auto& r : log()) n += r.path == "/api/v2/reports/occupancy_summary.json";
    return n;
  }

  std::filesystem::path dir_;
};

TEST_F(ExportAllTest, WritesEveryViewAsTheExportButtonsWould) {
  auto dialogs = std::make_shared<DialogLog>();
  ExportAllRun run(creds(), occupancy_only, std::make_unique<FakeDialogs>(dialogs));
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  // One request per as-of date for the whole plan: the five-year stages and
  // the Sunday month ends cost nothing more.
  EXPECT_EQ(occupancy_requests(), 259 + 51);

  std::vector<std::string> lines;
  ExportAllResult result = run.write_files((dir_ / "all").string(), [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);
  std::vector<std::string> names;
  for (auto& f : result.files) names.push_back(std::filesystem::path(f).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"weekly_2026.csv", "weekly_2026.png", "weekly_5year_end_2026.csv",
                                             "weekly_5year_end_2026.png", "monthly_2026.csv", "monthly_2026.png",
                                             "occupancy_5year_2026.csv", "occupancy_5year_2026.png"}));
  EXPECT_EQ(lines.size(), 8u);

  // The same views through their Export buttons: chart mode gives the PNG,
  // table mode the CSV.
  App& app = run.app();
  std::filesystem::create_directories(dir_ / "buttons");
  for (const ViewExportTarget& t : app.export_targets()) {
    auto* export_button = app.findChild<QPushButton*>(QString::fromStdString("btn_" + t.key + "_export"));
    ASSERT_NE(export_button, nullptr) << t.key;
    dialogs->save_answers.push_back((dir_ / "buttons" / t.png_name).string());
    export_button->click();
    app.exporter().toggle_view(t.key);
    dialogs->save_answers.push_back((dir_ / "buttons" / t.csv_name).string());
    export_button->click();
  }
  for (auto& name : names) {
    std::string all = file_bytes(dir_ / "all" / name), button = file_bytes(dir_ / "buttons" / name);
    ASSERT_FALSE(all.empty()) << name;
    if (name.ends_with(".png")) {
      EXPECT_EQ(all.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    }
    EXPECT_TRUE(all == button) << name;
  }
  EXPECT_EQ(file_bytes(dir_ / "all" / "monthly_2026.csv").substr(0, 21), "date,occupancy_pct\r\n2");
}

// A failed plan does not forbid write_files: it can still be called, and its result carries the
// failures of the plan along with a nonzero exit code.
TEST_F(ExportAllTest, AFailingStageIsNamedAndTheRunEndsWithAnError) {
  sim::Fault missing;
  missing.status = 404;
  sim().set_fault("occupancy_summary.json", missing);
  ExportAllRun run(creds(), occupancy_only);
  EXPECT_FALSE(run.run_plan());
  // An empty callback is allowed here; the run then has nowhere to report its lines.
  ExportAllResult result = run.write_files((dir_ / "failed").string(), {});
  EXPECT_NE(result.exit_code, 0);
  ASSERT_FALSE(result.failures.empty());
  EXPECT_EQ(result.failures.front(),
            "Weekly Occupancy: Error (Weekly): Endpoint not found (404). Check your AppFolio plan / endpoint.");
}

// A failing stage does not stop the later ones, and an attempt ends at its first failing request.
// That is why the total is 12 requests and not a multiple of the number of dates.
TEST_F(ExportAllTest, PersistentServerErrorsAreTriedAgainOnlyTwice) {
  sim::Fault down;
  down.status = 503;
  sim().set_fault("occupancy_summary.json", down);
  ExportAllRun run(creds(), occupancy_only);
  EXPECT_FALSE(run.run_plan());
  auto failures = run.failures();
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures.front().find("Weekly Occupancy: Error (Weekly): Weekly temporarily unavailable (HTTP 503)"),
            std::string::npos)
      << failures.front();
  // Each of the four stages: the first attempt and two more.
  EXPECT_EQ(occupancy_requests(), 4 * 3);
}

// Without a window a verified newer version is one line on standard error:
// nothing is opened, nothing fails.
TEST_F(ExportAllTest, ANewerVersionIsOneLineOnStandardError) {
  Tunables t = tunables();
  // The version notice is verified with this key, so it has to be the simulator's own.
  t.settings.update_public_key = sim().update_public_key_pem();
  use_tunables(t);
  auto dialogs = std::make_shared<DialogLog>();
  // With no tabs the plan has no stages to load, and run_plan still succeeds.
  ExportAllRun run(creds(), [](TabContext&) { return TabList{}; }, std::make_unique<FakeDialogs>(dialogs));
  std::vector<std::string> notices;
  // The callback has to be set before run_plan, which is when the notice is given.
  run.set_notice([&](const std::string& line) { notices.push_back(line); });
  EXPECT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  EXPECT_EQ(notices, (std::vector<std::string>{"corvane: version 1.2.0 is available (this is 1.1.1); download it from " +
                                               sim().backend_url() + "/downloads/latest"}));
  EXPECT_TRUE(dialogs->snapshot().empty());
}

// A folder that cannot be written is found before the first request, and a
// second run into a folder another run is writing ends at once.
TEST_F(ExportAllTest, TheFolderIsCheckedBeforeAnyRequest) {
  std::vector<std::string> errors;
  // Builds a callback that appends to the given vector. It holds a reference, so the vector must
  // outlive the run.
  auto to = [&](std::vector<std::string>& v) { return [&v](const std::string& l) { v.push_back(l); }; };
  std::vector<std::string> out;

  std::filesystem::create_directories(dir_);
  // A regular file cannot have a subfolder, so creating "a-file/sub" fails whatever rights the
  // user has. The temporary stream is closed at the end of this statement.
  std::ofstream(dir_ / "a-file") << "x";
  ExportAllResult blocked = run_export_all((dir_ / "a-file" / "sub").string(), creds(), occupancy_only, to(out),
                                           to(errors));
  EXPECT_EQ(blocked.exit_code, kExportExitBadFolder);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot create"), std::string::npos) << errors[0];
  EXPECT_TRUE(log().empty());

  errors.clear();
  // Constructing the lock touches no file; tryLock creates it, so the folder must exist by then.
  // The name has to match the one the export itself locks.
  QLockFile other((QString::fromStdString((dir_ / "busy").string())) + "/.corvane-export.lock");
  std::filesystem::create_directories(dir_ / "busy");
  // A timeout of 0 means no waiting. The lock is held until the end of the test, so the run below
  // finds it taken.
  ASSERT_TRUE(other.tryLock(0));
  ExportAllResult busy = run_export_all((dir_ / "busy").string(), creds(), occupancy_only, to(out), to(errors));
  EXPECT_EQ(busy.exit_code, kExportExitBusy);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "corvane: another export is already writing into " + (dir_ / "busy").string());
  EXPECT_TRUE(log().empty());
}

// A failed stage leaves the files of the last good run as they were, and the
// closing lines say which views were left. With every stage failed the PDF
// report and the workbook of the last good run stay too.
TEST_F(ExportAllTest, AFailedStageLeavesItsFilesAsTheyWere) {
  std::filesystem::create_directories(dir_ / "kept");
  std::ofstream(dir_ / "kept" / "weekly_2026.csv") << "yesterday";
  const std::string report = (dir_ / "report.pdf").string();
  std::ofstream(report) << "yesterday's report";
  const std::string workbook = (dir_ / "report.xlsx").string();
  std::ofstream(workbook) << "yesterday's workbook";
  sim::Fault missing;
  missing.status = 404;
  sim().set_fault("occupancy_summary.json", missing);
  std::vector<std::string> out, errors;
  ExportAllResult result = run_export_all(
      (dir_ / "kept").string(), creds(), occupancy_only, [&](const std::string& l) { out.push_back(l); },
      [&](const std::string& l) { errors.push_back(l); }, report, workbook);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(file_bytes(dir_ / "kept" / "weekly_2026.csv"), "yesterday");
  EXPECT_TRUE(file_bytes(report) == "yesterday's report") << "the last good report was replaced";
  EXPECT_TRUE(file_bytes(workbook) == "yesterday's workbook") << "the last good workbook was replaced";
  EXPECT_TRUE(result.files.empty()) << ::testing::PrintToString(result.files);
  ASSERT_EQ(result.not_written.size(), 6u);
  EXPECT_EQ(result.not_written[0], "weekly_2026.csv, weekly_2026.png (Weekly Occupancy failed)");
  EXPECT_EQ(result.not_written[4], report + " (every stage failed)");
  EXPECT_EQ(result.not_written[5], workbook + " (every stage failed)");
  EXPECT_EQ(errors.back(), "corvane: not written: " + result.not_written.back());
  EXPECT_TRUE(out.empty()) << ::testing::PrintToString(out);
}

// --xlsx writes the workbook after the view files; one that cannot be
// written makes the run fail with a line on standard error that says why,
// and leaves nothing under its name.
TEST_F(ExportAllTest, TheWorkbookIsWrittenOrTheRunFails) {
  struct Case {
    const char* name;
    std::filesystem::path workbook;
    int exit_code;
  };
  for (const Case& c : {Case{"written", dir_ / "report.xlsx", 0}, Case{"no folder", dir_ / "gone" / "report.xlsx", 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out, errors;
    ExportAllResult result = run_export_all(
        (dir_ / "views").string(), creds(), occupancy_only, [&](const std::string& l) { out.push_back(l); },
        [&](const std::string& l) { errors.push_back(l); }, {}, c.workbook.string());
    EXPECT_EQ(result.exit_code, c.exit_code);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size(), c.exit_code == 0 ? 9u : 8u) << ::testing::PrintToString(out);  // four views' CSV and PNG
    if (c.exit_code == 0) {
      EXPECT_EQ(out.back(), "wrote " + c.workbook.string());
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind("corvane: Excel report: Cannot write the workbook " + c.workbook.string() + ": ", 0), 0u)
          << errors[0];
      EXPECT_FALSE(std::filesystem::exists(c.workbook.parent_path()));
    }
  }
}

// In January the Monthly view has no completed month yet: its CSV is the
// heading line alone beside its chart, while its Export button still says
// there is nothing to export.
TEST_F(ExportAllTest, AViewWithoutRowsWritesItsHeadingLine) {
  Tunables t = tunables();
  t.clock = Clock::fixed({2027, 1, 4, 9, 0, 0, 0});
  use_tunables(t);
  auto dialogs = std::make_shared<DialogLog>();
  ExportAllRun run(creds(), occupancy_only, std::make_unique<FakeDialogs>(dialogs));
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  std::vector<std::string> lines;
  ExportAllResult result = run.write_files(dir_.string(), [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(result.exit_code, 0) << ::testing::PrintToString(result.failures);
  EXPECT_EQ(file_bytes(dir_ / "monthly_2027.csv"), "date,occupancy_pct\r\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "monthly_2027.png"));
  std::size_t csvs = 0;
  for (const std::string& f : result.files) csvs += f.ends_with(".csv");
  EXPECT_EQ(csvs, run.app().export_targets().size()) << ::testing::PrintToString(lines);
  for (const std::string& l : lines) EXPECT_EQ(l.rfind("wrote ", 0), 0u) << l;

  App& app = run.app();
  app.exporter().toggle_view("monthly");
  auto* export_button = app.findChild<QPushButton*>(QStringLiteral("btn_monthly_export"));
  ASSERT_NE(export_button, nullptr);
  export_button->click();
  const auto boxes = dialogs->snapshot();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().title, "Export");
  EXPECT_EQ(boxes.back().message, "No data to export.");
  EXPECT_TRUE(dialogs->save_requests.empty());
}

// A connection that drops once is tried again after the first wait; the run
// that recovered ends well.
TEST_F(ExportAllTest, ALostConnectionIsTriedAgainAfterAWait) {
  Tunables t = tunables();
  // Two waits in milliseconds allow two further attempts after the first.
  t.export_connection_retry_ms = {20, 40};
  use_tunables(t);
  sim::Fault dropped;
  dropped.drop_connection = true;
  // One drop hits the first request of the weekly stage; the repeated attempt then gets through.
  dropped.times = 1;
  sim().set_fault("occupancy_summary.json", dropped);
  ExportAllRun run(creds(), occupancy_only);
  std::vector<std::string> lines;
  run.set_progress([&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ASSERT_EQ(lines.size(), 5u);  // the weekly stage twice
  // rfind with position 0 tests for a prefix. Ending it at "(0:0" accepts an elapsed time of up to
  // nine seconds.
  EXPECT_EQ(lines[0].rfind("corvane: stage 1 of 4: Weekly Occupancy (0:0", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("corvane: stage 1 of 4: Weekly Occupancy", 0), 0u) << lines[1];

  // Down for good: both waits, then the failure counts.
  sim().clear_requests();
  // A negative count keeps the fault active for the whole run, and it is set again because the
  // single drop has been used up.
  dropped.times = -1;
  sim().set_fault("occupancy_summary.json", dropped);
  ExportAllRun down(creds(), occupancy_only);
  EXPECT_FALSE(down.run_plan());
  ASSERT_FALSE(down.failures().empty());
  EXPECT_EQ(down.failures().front(), "Weekly Occupancy: No internet connection.");
}

// A report reply that trickles in for ever is cut off at its whole-request
// limit and tried again like a lost connection; the run that recovered ends
// well.
TEST_F(ExportAllTest, AReplyThatTricklesForEverIsTriedAgainLikeALostConnection) {
  Tunables t = tunables();
  t.export_connection_retry_ms = {20, 40};
  t.occupancy_timeout = 0.3;  // so the whole request is cut off after 0.9 s
  use_tunables(t);
  sim::Fault trickle;
  trickle.trickle_seconds = 0.05;
  trickle.times = 1;
  sim().set_fault("occupancy_summary.json", trickle);
  ExportAllRun run(creds(), occupancy_only);
  std::vector<std::string> lines;
  run.set_progress([&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ASSERT_EQ(lines.size(), 5u);  // the weekly stage twice
  EXPECT_EQ(lines[1].rfind("corvane: stage 1 of 4: Weekly Occupancy", 0), 0u) << lines[1];
}

// An update check whose manifest trickles in for ever keeps the export no
// longer than the check's time-out.
TEST_F(ExportAllTest, AnUpdateCheckThatNeverEndsDoesNotHoldTheExport) {
  Tunables t = tunables();
  t.update_check_timeout_seconds = 0.5;
  t.settings.update_public_key = sim().update_public_key_pem();
  use_tunables(t);
  sim::Fault trickle;
  trickle.trickle_seconds = 0.05;
  sim().set_fault("/updates", trickle);
  ExportAllRun run(creds(), [](TabContext&) { return TabList{}; });
  std::vector<std::string> notices;
  run.set_notice([&](const std::string& line) { notices.push_back(line); });
  EXPECT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  EXPECT_TRUE(notices.empty()) << ::testing::PrintToString(notices);
  int updates = 0;
  for (const auto& r : log()) updates += r.path == "/updates";
  EXPECT_GE(updates, 1);
}

// Milliseconds are cut to whole seconds: 65,400 gives 65 seconds, shown as 1:05. Minutes do not
// roll over into hours, so 3,600,000 gives 60:00.
TEST(StageProgress, OneLinePerStageWithTheElapsedTime) {
  EXPECT_EQ(stage_progress_line(3, 12, "Cash Flow", 65'400), "corvane: stage 3 of 12: Cash Flow (1:05 elapsed)");
  EXPECT_EQ(stage_progress_line(1, 4, "Weekly Occupancy", 0), "corvane: stage 1 of 4: Weekly Occupancy (0:00 elapsed)");
  EXPECT_EQ(stage_progress_line(12, 12, "Per Door NOI", 3'600'000), "corvane: stage 12 of 12: Per Door NOI (60:00 elapsed)");
}

TEST(StageProgress, TheLineSaysHowLongTheRequestsStillToComeTake) {
  EXPECT_EQ(stage_progress_line(6, 12, "Weekly Occupancy", 65'400, 258 * 2.2),
            "corvane: stage 6 of 12: Weekly Occupancy (1:05 elapsed, about 9 min left)");
  EXPECT_EQ(stage_progress_line(12, 12, "Per Door NOI", 600'000, 4 * 2.2),
            "corvane: stage 12 of 12: Per Door NOI (10:00 elapsed, about 10 s left)");
  EXPECT_EQ(stage_progress_line(9, 12, "5-Year Monthly Occupancy", 0, 0.0),
            "corvane: stage 9 of 12: 5-Year Monthly Occupancy (0:00 elapsed, almost done)");
}

// A headless run's lines carry the estimate of the automatic run: the
// requests of the stage starting and of those after it, at the pacing.
TEST_F(ExportAllTest, EachStageLineSaysHowLongIsLeft) {
  Tunables t = fixed_day_plan_tunables();
  t.settings.backend_base_url = sim().backend_url();
  t.pace_seconds = 0.0005;
  use_tunables(t);
  ExportAllRun run(creds(), occupancy_only);
  std::vector<std::string> lines;
  run.set_progress([&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(run.run_plan()) << ::testing::PrintToString(run.failures());
  ASSERT_EQ(lines.size(), 4u);
  // 259 Sundays and 51 month ends to come, at half a millisecond each.
  EXPECT_TRUE(lines[0].starts_with("corvane: stage 1 of 4: Weekly Occupancy (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" elapsed, about 10 s left)")) << lines[0];
  // The five-year stages read what the stages before them fetched.
  EXPECT_TRUE(lines[3].starts_with("corvane: stage 4 of 4: 5-Year Monthly Occupancy (")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(" elapsed, almost done)")) << lines[3];
}

// One missing variable is enough to get an empty result. The second guard for the secret is
// destroyed before the first, so the two overrides unwind in reverse order.
TEST_F(ExportAllTest, CredentialsFromTheEnvironmentNeedAllThree) {
  testing_support::ScopedEnv a("CORVANE_SUBDOMAIN", "acme"), b("CORVANE_CLIENT_ID", "id"),
      c("CORVANE_CLIENT_SECRET", std::nullopt);
  EXPECT_FALSE(export_credentials_from_environment());
  testing_support::ScopedEnv d("CORVANE_CLIENT_SECRET", "secret");
  auto got = export_credentials_from_environment();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->database, "acme");
  EXPECT_EQ(got->client_secret, "secret");
}

}  // namespace
}  // namespace corvane
