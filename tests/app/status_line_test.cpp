// Status line: which messages are kept out, the loading percentage text and
// its arithmetic during an automatic run.
#include <gtest/gtest.h>

#include <QProgressBar>

#include <QGridLayout>
#include <QLabel>

#include "app/status_line.hpp"
#include "support/app_fixture.hpp"

namespace corvane {
namespace {

using testing::RunnerHarness;

struct SuppressCase {
  const char* message;
  bool suppressed;
};

class Suppression : public ::testing::TestWithParam<SuppressCase> {};

TEST_P(Suppression, LedgerChatterStaysOutUnlessItMatters) {
  EXPECT_EQ(StatusLine::_should_suppress_status(GetParam().message), GetParam().suppressed)
      << GetParam().message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Suppression,
    ::testing::Values(
        SuppressCase{"Step 3/5: Fetching General Ledger…", true},
        SuppressCase{"Step 4/5: Preparing ledger data…", true},  // whole word "ledger"
        SuppressCase{"GL selections updated. Re-run Mgmt NOI tabs to refresh data.", true},
        SuppressCase{"Loading GLs for 2024…", true},
        SuppressCase{"Per-door NOI: computing owners…", true},
        SuppressCase{"Reading income register…", true},
        SuppressCase{"  Property   Management fees…", true},  // white space collapsed
        SuppressCase{"Step 3/5: Fetching General Ledger… 40%", false},
        SuppressCase{"General ledger request failed.", false},
        SuppressCase{"Ledger queued behind another job…", false},
        SuppressCase{"Ledger: waiting for connection…", false},
        SuppressCase{"GL data cancelled.", false},
        SuppressCase{"Checking glass inventory…", false},  // "gl" only starts a word
        SuppressCase{"gl-accounts loaded", true},           // a hyphen ends the word
        SuppressCase{"gl_accounts loaded", false},          // "_" is a word character
        SuppressCase{"Monthly done.", false},
        SuppressCase{"", false},
        SuppressCase{"   ", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LoadingPercent, FormatsOneDecimalWithoutTrailingZerosAndNever100) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "Loading: 0%"},      {50.0, "Loading: 50%"},  {12.25, "Loading: 12.2%"},
      {8.3333, "Loading: 8.3%"}, {100.0, "Loading: 99.9%"}, {-3.0, "Loading: 0%"},
      {10.0, "Loading: 10%"},    {99.96, "Loading: 99.9%"}, {0.05, "Loading: 0.1%"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(StatusLine::_format_loading_percent(value), text) << value;
  }
}

// Step reports walk the percentage forward inside the stage's share, never
// reaching its end.
TEST(AutoRunProgress, StepReportsCreepForwardUpToTheCap) {
  RunnerHarness h;
  StatusLine& line = *h.status_line;
  line._set_auto_run_progress(0, 12);
  line._start_auto_run_stage("Management NOI per Door", 0, 12);
  EXPECT_EQ(h.status(), "Loading: 0%");
  EXPECT_TRUE(line._status_bar_visible());
  EXPECT_NEAR(line._auto_run_progress().stage_end, 100.0 / 12, 1e-9);

  const std::pair<std::pair<double, double>, const char*> first_stage[] = {
      {{0, 3}, "Loading: 0.2%"}, {{1, 3}, "Loading: 2.8%"}, {{1, 3}, "Loading: 2.9%"},
      {{2, 3}, "Loading: 5.6%"}, {{3, 3}, "Loading: 7.9%"}, {{3, 3}, "Loading: 7.9%"}};
  for (const auto& [step, text] : first_stage) {
    line.update_auto_run_stage_progress(step.first, step.second);
    EXPECT_EQ(h.status(), text) << step.first << " of " << step.second;
  }

  line._set_auto_run_progress(1, 12);
  EXPECT_EQ(h.status(), "Loading: 8.3%");
  // Until the next stage starts, step reports change nothing.
  line.update_auto_run_stage_progress(5, 10);
  EXPECT_EQ(h.status(), "Loading: 8.3%");

  line._start_auto_run_stage("Management NOI per Door 5-Year", 1, 12);
  const std::pair<double, const char*> second_stage[] = {
      {0, "Loading: 8.5%"}, {1, "Loading: 8.7%"}, {50, "Loading: 12.3%"},
      {104, "Loading: 16.2%"}, {104, "Loading: 16.2%"}};
  for (const auto& [done, text] : second_stage) {
    line.update_auto_run_stage_progress(done, 104);
    EXPECT_EQ(h.status(), text) << done;
  }

  line._set_auto_run_progress(12, 12);
  EXPECT_EQ(h.status(), "");
  EXPECT_FALSE(line._auto_run_progress().active);
}

TEST(AutoRunProgress, OnlyForcedAndFailureMessagesReachTheStatusLineMeanwhile) {
  RunnerHarness h;
  StatusLine& line = *h.status_line;
  line._set_auto_run_progress(5, 12);
  line._start_auto_run_stage("Weekly Occupancy", 5, 12);
  EXPECT_EQ(h.status(), "Loading: 41.7%");

  line._set_status("Weekly done.");
  EXPECT_EQ(h.status(), "Loading: 41.7%");
  line._set_status("Finishing initial data load…");
  EXPECT_EQ(h.status(), "Loading: 41.7%");
  line._set_status("Reconnecting…", /*force=*/true);
  EXPECT_EQ(h.status(), "Reconnecting…");

  line._set_status("Error.");
  EXPECT_EQ(h.status(), "Error.");
  EXPECT_FALSE(line._auto_run_progress().active);
  line.update_auto_run_stage_progress(1, 2);
  EXPECT_EQ(h.status(), "Error.");

  // The end of the stage switches the percentage on again.
  line._set_auto_run_progress(6, 12);
  EXPECT_EQ(h.status(), "Loading: 50%");
  EXPECT_TRUE(line._auto_run_progress().active);

  line._set_auto_run_progress(0, 0);
  EXPECT_EQ(h.status(), "");
  line._set_status("Weekly done.");
  EXPECT_EQ(h.status(), "Weekly done.");
}

// The footer bar shows the percentage of the status text while a plan runs
// and goes when the plan ends.
TEST(AutoRunProgress, TheFooterBarFollowsThePlan) {
  RunnerHarness h;
  StatusLine& line = *h.status_line;
  h.window.show();
  ASSERT_NE(line.bar_progress(), nullptr);
  EXPECT_FALSE(line.bar_progress()->isVisible());
  line._set_auto_run_progress(0, 12);
  line._start_auto_run_stage("Weekly Occupancy", 5, 12);
  EXPECT_EQ(h.status(), "Loading: 41.7%");
  EXPECT_TRUE(line.bar_progress()->isVisible());
  EXPECT_EQ(line.bar_progress()->value(), 417);
  line._set_auto_run_progress(11, 12);
  EXPECT_EQ(h.status(), "Loading: 91.7%");
  EXPECT_EQ(line.bar_progress()->value(), 917);
  line._set_auto_run_progress(12, 12);
  h.status();
  EXPECT_FALSE(line.bar_progress()->isVisible());

  line._set_auto_run_progress(0, 12);
  line._start_auto_run_stage("Weekly Occupancy", 0, 12);
  h.status();
  EXPECT_TRUE(line.bar_progress()->isVisible());
  line._set_auto_run_progress(0, 0);  // cancelled, or signed out
  h.status();
  EXPECT_FALSE(line.bar_progress()->isVisible());
}

std::vector<int> footer_stretches(StatusLine& line) {
  auto* grid = qobject_cast<QGridLayout*>(line.lbl_status()->parentWidget()->layout());
  return {grid->columnStretch(0), grid->columnStretch(1), grid->columnStretch(2)};
}

// Hidden, the status text leaves the product notice centred across the
// whole footer; shown, it sits at the left and the notice stays centred.
TEST(StatusLineFooter, HidingTheStatusCentresTheNoticeAcrossTheFooter) {
  RunnerHarness h;
  StatusLine& line = *h.status_line;
  h.window.show();
  EXPECT_EQ(line.var_status(), "Ready.");
  EXPECT_TRUE(line._status_bar_visible());
  EXPECT_EQ(footer_stretches(line), (std::vector<int>{1, 0, 1}));

  for (int round = 0; round < 2; ++round) {
    line._set_status_bar_visible(false);
    EXPECT_FALSE(line._status_bar_visible());
    EXPECT_TRUE(line.lbl_status()->isHidden());
    EXPECT_FALSE(line.lbl_footer()->isHidden());
    EXPECT_EQ(footer_stretches(line), (std::vector<int>{0, 1, 0}));
    line._set_status_bar_visible(false);  // no change
    EXPECT_EQ(footer_stretches(line), (std::vector<int>{0, 1, 0}));

    line._set_status_bar_visible(true);
    EXPECT_TRUE(line._status_bar_visible());
    EXPECT_FALSE(line.lbl_status()->isHidden());
    EXPECT_EQ(footer_stretches(line), (std::vector<int>{1, 0, 1}));
  }
}

TEST(AutoRunProgress, StageWithoutStagesDoesNothing) {
  RunnerHarness h;
  StatusLine& line = *h.status_line;
  line._set_status("before");
  line._start_auto_run_stage("x", 0, 0);
  EXPECT_EQ(h.status(), "before");
  EXPECT_FALSE(line._auto_run_progress().active);
}

}  // namespace
}  // namespace corvane
