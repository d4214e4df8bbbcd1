// Status line: which messages are kept out, the loading percentage text and
// its arithmetic during an automatic run.
#include <gtest/gtest.h>

#include <QProgressBar>

#include <QGridLayout>
#include <QLabel>

#include "app/status_line.hpp"
#include "config/constants.hpp"
#include "support/app_fixture.hpp"

namespace corvane {
namespace {

using testing::RunnerHarness;

// Pins down what reaches the user's status text and how a run of stages becomes a percentage. The
// first two tests call static functions of App on tables. The others build a fresh AppHarness
// each, drive its App through plan, stage and step calls, and read the text back with h.status().
// A plan call gives completed and total stages, a stage call opens one stage's share, and step
// reports move inside that share. The text, the active flag and the footer bar must agree after
// each call.
struct SuppressCase {
  const char* message;
  bool suppressed;
};

class Suppression : public ::testing::TestWithParam<SuppressCase> {};

TEST_P(Suppression, LedgerChatterStaysOutUnlessItMatters) {
  EXPECT_EQ(StatusLine::_should_suppress_status(GetParam().message), GetParam().suppressed)
      << GetParam().message;
}

// Neighbouring rows differ by the detail that decides: the ledger fetch is suppressed, but the
// same text with "40%" gets through, as do texts telling of a failure, a queue, a wait or a
// cancellation. Test names use the row index because the messages hold spaces and punctuation,
// which gtest names may not.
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

TEST(TimeLeft, RoundedAsAPersonWouldSayIt) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "almost done"},          {-5.0, "almost done"},         {2.2, "about 10 s left"},
      {33.0, "about 40 s left"},     {40.0, "about 40 s left"},     {50.0, "about 50 s left"},
      {50.5, "about 1 min left"},    {89.0, "about 1 min left"},    {90.0, "about 2 min left"},
      {539.0, "about 9 min left"},   {567.6, "about 9 min left"},   {3570.0, "about 1 h left"},
      {3900.0, "about 1 h 5 min left"}, {7260.0, "about 2 h 1 min left"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(StatusLine::_format_time_left(seconds), text) << seconds;
}

// The plan of a first run in January for an account of forty properties:
// the requests each stage makes, as the automatic run estimates them.
constexpr int kJanuaryRequests[12] = {4, 52, 1, 1, 2, 210, 0, 41, 0, 1, 2, 4};

StageRequestEstimate estimate_of(const int* requests, int count, int stage) {
  StageRequestEstimate e{requests[stage], 0, count - stage - 1};
  for (int later = stage + 1; later < count; ++later) e.after += requests[later];
  return e;
}

Tunables production_pace() {
  Tunables t = testing::AppHarness::fast_tunables();
  t.pace_seconds = PACE_SECONDS;
  return t;
}

// Each stage's share follows the requests it makes, every answered request
// moves the text and the bar, and the text says how long the requests still
// to come take at 2.2 s each.
TEST(WeightedProgress, EveryAnsweredRequestMovesTheBarAndTheTimeLeftFollowsThePacing) {
  RunnerHarness h(production_pace());
  StatusLine& line = *h.status_line;
  h.window.show();
  int total_requests = 0;
  for (int n : kJanuaryRequests) total_requests += n;
  ASSERT_EQ(total_requests, 318);

  line._set_auto_run_progress(0, 12);
  std::string last_text = h.status();
  int last_bar = 0;
  double last_percent = 0.0;
  int requests_done = 0;
  for (int stage = 0; stage < 12; ++stage) {
    line._start_auto_run_stage("stage", stage, 12, estimate_of(kJanuaryRequests, 12, stage));
    const std::string at_start = h.status();
    if (stage == 0) {
      EXPECT_EQ(at_start, "Loading: 0% \u00b7 about 12 min left");  // 318 x 2.2 s
    }
    if (stage == 5) {
      // The Weekly Occupancy stage: 258 requests to come, 9.5 minutes.
      EXPECT_EQ(at_start, "Loading: 19.3% \u00b7 about 9 min left");
      // Its share is its requests' part of the whole: 210.5 of 324 (half a
      // request for each stage's own work).
      const StatusLine::AutoRunProgress p = line._auto_run_progress();
      EXPECT_NEAR(p.stage_end - p.stage_start, 100.0 * 210.5 / 324.0, 1e-9);
      line.auto_run_requests_expected(210);  // the stage says so itself
    }
    for (int r = 0; r < kJanuaryRequests[stage]; ++r) {
      line.auto_run_request_answered();
      ++requests_done;
      const std::string text = h.status();
      const double percent = line._auto_run_progress().percent;
      EXPECT_NE(text, last_text) << "stage " << stage << ", request " << r + 1;
      EXPECT_GT(line.bar_progress()->value(), last_bar) << "stage " << stage << ", request " << r + 1;
      EXPECT_GT(percent, last_percent);
      EXPECT_LT(percent, line._auto_run_progress().stage_end) << "a stage fills only when it ends";
      const std::string left = StatusLine::_format_time_left((total_requests - requests_done) * PACE_SECONDS);
      EXPECT_TRUE(text.ends_with(" \u00b7 " + left)) << text << " / " << left;
      last_text = text;
      last_bar = line.bar_progress()->value();
      last_percent = percent;
    }
    if (stage + 1 < 12) {
      line._set_auto_run_progress(stage + 1, 12);
      h.status();
      EXPECT_GE(line._auto_run_progress().percent, last_percent) << "never backwards";
      last_percent = line._auto_run_progress().percent;
      last_bar = line.bar_progress()->value();
      last_text = h.status();
    }
  }
  EXPECT_LT(last_percent, 100.0);
  EXPECT_LE(last_bar, 999);
  EXPECT_TRUE(last_text.starts_with("Loading: 99.")) << last_text;
  EXPECT_TRUE(last_text.ends_with(" \u00b7 almost done")) << last_text;
  line._set_auto_run_progress(12, 12);
  EXPECT_EQ(h.status(), "");
  EXPECT_FALSE(line._auto_run_progress().weighted);
}

// Estimates are estimates: a stage that asks more or less than expected, or
// is put back for another attempt, never sends the percentage back and
// still moves it with every request.
TEST(WeightedProgress, SurprisesNeverSendThePercentageBack) {
  struct Case {
    const char* what;
    int estimated;  // at the stage's start
    std::optional<int> announced;
    int made;
  };
  const Case cases[] = {
      {"as expected", 5, std::nullopt, 5},
      {"more pages than expected", 2, std::nullopt, 12},
      {"nothing expected", 0, std::nullopt, 3},
      {"fewer announced", 40, 3, 3},
      {"more announced", 3, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerHarness h(production_pace());
    StatusLine& line = *h.status_line;
    line._set_auto_run_progress(1, 3);
    line._start_auto_run_stage("stage", 1, 3, StageRequestEstimate{c.estimated, 10, 1});
    h.status();
    double last = line._auto_run_progress().percent;
    const double start = last;
    if (c.announced) {
      line.auto_run_requests_expected(*c.announced);
      h.status();
      EXPECT_EQ(line._auto_run_progress().percent, last);
    }
    for (int r = 0; r < c.made; ++r) {
      line.auto_run_request_answered();
      h.status();
      const StatusLine::AutoRunProgress p = line._auto_run_progress();
      EXPECT_GT(p.percent, last + 0.05) << "request " << r + 1;  // at least half a tenth of the bar
      EXPECT_LT(p.percent, p.stage_end);
      last = p.percent;
    }
    EXPECT_GT(last, start);

    // Put back for another attempt (a server error): the percentage stays.
    line._set_auto_run_progress(1, 3);
    h.status();
    EXPECT_EQ(line._auto_run_progress().percent, last);
    // The attempt after it starts from there.
    line._start_auto_run_stage("stage", 1, 3, StageRequestEstimate{c.estimated, 10, 1});
    h.status();
    EXPECT_EQ(line._auto_run_progress().percent, last);
    EXPECT_EQ(line._auto_run_progress().stage_start, last);
    line._set_auto_run_progress(2, 3);
    h.status();
    EXPECT_GT(line._auto_run_progress().percent, last);
  }
}

// A status about a view gives way to "Ready." when that view gets rows or
// another tab is shown; nothing else ends it, and other texts stay.
// A report that waits twice before its first page moves the bar half way
// to that page's answer when its first wait is over.
TEST(WeightedProgress, ASecondWaitBeforeAFirstPageMovesHalfWay) {
  RunnerHarness h(production_pace());
  StatusLine& line = *h.status_line;
  line._set_auto_run_progress(0, 1);
  line._start_auto_run_stage("Management NOI per Door", 0, 1, StageRequestEstimate{3, 0, 0});
  h.status();
  const StatusLine::AutoRunProgress start = line._auto_run_progress();
  const double step = (start.stage_end - start.stage_start) / 4;  // three requests and the stage's end
  line.auto_run_request_answered();
  h.status();
  EXPECT_NEAR(line._auto_run_progress().percent, start.stage_start + step, 1e-9);
  line.auto_run_extra_wait_passed();
  EXPECT_EQ(h.status(), "Loading: 37.5% \u00b7 about 10 s left");  // two requests to come
  EXPECT_NEAR(line._auto_run_progress().percent, start.stage_start + 1.5 * step, 1e-9);
  line.auto_run_request_answered();
  h.status();
  EXPECT_NEAR(line._auto_run_progress().percent, start.stage_start + 2 * step, 1e-9);
  EXPECT_EQ(line._auto_run_progress().requests_left(), 1);
}

TEST(ViewStatus, GoesWhenItsViewHasRowsOrAnotherTabIsShown) {
  struct Case {
    const char* what;
    std::optional<std::string> view;  // the status's view; none: an untagged status
    std::function<void(StatusLine&)> then;
    bool cleared;
  };
  const Case cases[] = {
      {"its view has rows", "noi", [](StatusLine& l) { l.view_redrawn("noi", true); }, true},
      {"its view is still empty", "noi", [](StatusLine& l) { l.view_redrawn("noi", false); }, false},
      {"another view has rows", "noi", [](StatusLine& l) { l.view_redrawn("income", true); }, false},
      {"another tab", "noi", [](StatusLine& l) { l.tab_shown(); }, true},
      {"a later status about nothing", "noi",
       [](StatusLine& l) {
         l._set_status("Cash flow updated.");
         testing::drain_events();
         l.tab_shown();
       },
       false},
      {"an untagged status and rows", std::nullopt, [](StatusLine& l) { l.view_redrawn("noi", true); }, false},
      {"an untagged status and a tab", std::nullopt, [](StatusLine& l) { l.tab_shown(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunnerHarness h;
    StatusLine& line = *h.status_line;
    const std::string text = "No properties matched the current filters.";
    c.view ? line._set_view_status(*c.view, text) : line._set_status(text);
    EXPECT_EQ(h.status(), text);
    EXPECT_EQ(line.status_view_key(), c.view.value_or(""));
    c.then(line);
    const std::string now = h.status();
    if (c.cleared) {
      EXPECT_EQ(now, "Ready.");
      EXPECT_EQ(line.status_view_key(), "");
    } else {
      EXPECT_NE(now, "Ready.");
    }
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
