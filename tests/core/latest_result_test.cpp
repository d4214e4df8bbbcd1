/*
 * Checks that LatestResult delivers only the newest request's outcome, on the thread that pumps Qt
 * events, while the work itself runs on another thread. Most tests start work with one callback
 * for the value and one for the failure text, then pump events until pending() or busy() turns
 * false. Where order matters, a promise, an atomic flag or a short sleep keeps a work running
 * while a newer request, supersede() or the owner's destruction overtakes it.
 */
#include "core/latest_result.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/qt_core_app.hpp"

namespace corvane {
namespace {

// Handles posted events until `done` holds or five seconds pass.
template <typename Done>
bool pump_until(Done done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns early when nothing is queued, so without this pause the loop would
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LatestResultTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensure_qt_core_app(); }
};

TEST_F(LatestResultTest, OnlyTheLatestRequestIsShownAndOneNotBegunIsDropped) {
  LatestResult latest;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_began{false};
  std::atomic<bool> second_ran{false};
  std::vector<int> shown;
  auto show = [&](int v) { shown.push_back(v); };
  // FAIL() contains a plain return, so it only compiles in a function returning void, as this
  // lambda does.
  auto fail = [](const std::string&) { FAIL() << "no request fails here"; };

  latest.start<int>(
      [&] {
        first_began = true;
        released.wait();
        return 1;
      },
      show, fail);
  // Without this wait the first request might not have begun when the later ones arrive, and could
  // be replaced itself.
  ASSERT_TRUE(pump_until([&] { return first_began.load(); }));
  // The worker is busy: the second request waits and the third replaces it.
  latest.start<int>(
      [&] {
        second_ran = true;
        return 2;
      },
      show, fail);
  latest.start<int>([] { return 3; }, show, fail);
  EXPECT_TRUE(latest.pending());
  release.set_value();

  ASSERT_TRUE(pump_until([&] { return !latest.pending(); }));
  // pending() is already false here; the extra rounds give a stale result still in the queue the
  // chance to arrive and be noticed.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(shown, std::vector<int>{3});
  EXPECT_FALSE(second_ran.load());
}

TEST_F(LatestResultTest, AFailureReachesTheInterfaceThreadAsItsMessage) {
  LatestResult latest;
  std::string message;
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id failed_on;
  // The body only throws, so the return type must be spelled out; it would otherwise be deduced as
  // void.
  latest.start<int>([]() -> int { throw std::runtime_error("bad reply"); }, [](int) { FAIL() << "nothing to show"; },
                    [&](const std::string& m) {
                      message = m;
                      failed_on = std::this_thread::get_id();
                    });
  ASSERT_TRUE(pump_until([&] { return !latest.pending(); }));
  EXPECT_EQ(message, "bad reply");
  EXPECT_EQ(failed_on, ui);
}

TEST_F(LatestResultTest, AResultMadeOnTheInterfaceThreadSupersedesOneUnderWay) {
  LatestResult latest;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> began{false}, done{false};
  bool shown = false;
  latest.start<int>(
      [&] {
        began = true;
        released.wait();
        return 1;
      },
      [&](int) { shown = true; }, [](const std::string&) {});
  ASSERT_TRUE(pump_until([&] { return began.load(); }));
  // No new request follows, so pending() drops at once although the first work is still blocked on
  // `released`.
  latest.supersede();
  EXPECT_FALSE(latest.pending());
  // Superseded, but still computing: busy until its work has ended.
  EXPECT_TRUE(latest.busy());
  release.set_value();
  ASSERT_TRUE(pump_until([&] { return !latest.busy(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
  // A later request runs after the superseded one and is the one shown.
  latest.start<int>(
      [&] {
        done = true;
        return 2;
      },
      [&](int v) { EXPECT_EQ(v, 2); }, [](const std::string&) {});
  // `done` is set on the worker before the value has come back, so it is not enough by itself.
  ASSERT_TRUE(pump_until([&] { return done.load() && !latest.pending(); }));
  EXPECT_FALSE(shown);
}

// A work may run part of itself on the thread beside the worker; that
// part's failure is the work's.
TEST_F(LatestResultTest, WorkRunsAPartBesideItselfAndSeesItsFailure) {
  LatestResult latest;
  std::optional<int> shown;
  std::string message;
  latest.start<int>(
      [&] {
        const std::thread::id worker = std::this_thread::get_id();
        std::thread::id beside;
        int part = 0;
        // `beside` and `part` are plain variables: get() below waits for the other thread and
        // makes its writes visible here. The result is then 40 + 2 = 42, or -1 if both ran on one
        // thread.
        std::future<void> done = latest.run_beside([&] {
          beside = std::this_thread::get_id();
          part = 40;
        });
        done.get();
        return beside != worker ? part + 2 : -1;
      },
      [&](int v) { shown = v; }, [](const std::string&) {});
  ASSERT_TRUE(pump_until([&] { return !latest.pending(); }));
  EXPECT_EQ(shown, 42);

  latest.start<int>(
      [&]() -> int {
        // get() rethrows the part's exception inside the work, which then fails with the same
        // message.
        latest.run_beside([] { throw std::runtime_error("five-year period failed"); }).get();
        return 0;
      },
      [](int) { FAIL() << "the part failed"; }, [&](const std::string& m) { message = m; });
  ASSERT_TRUE(pump_until([&] { return !latest.pending(); }));
  EXPECT_EQ(message, "five-year period failed");
}

TEST_F(LatestResultTest, TheOwnerGoingWaitsForWorkUnderWayAndShowsNothing) {
  auto data = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> began{false};
  bool shown = false;
  {
    LatestResult latest;
    latest.start<int>(
        [&, data] {
          began = true;
          // Keeps the work running while `latest` leaves its scope, so its destructor meets
          // unfinished work.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return ++*data;  // the owner's data is still there
        },
        [&](int) { shown = true; }, [](const std::string&) {});
    while (!began) std::this_thread::yield();
  }
  // Read straight after the scope: 1 proves that the destructor waited for the increment.
  EXPECT_EQ(data->load(), 1);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace corvane
