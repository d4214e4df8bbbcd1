#include "core/latest_result.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LatestResultTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensure_qt_core_app(); }
};

TEST_F(LatestResultTest, OnlyTheLatestRequestIsShown) {
  LatestResult latest;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_began{false};
  std::vector<int> shown;
  auto show = [&](int v) { shown.push_back(v); };
  auto fail = [](const std::string&) { FAIL() << "no request fails here"; };

  latest.start<int>(
      [&] {
        first_began = true;
        released.wait();
        return 1;
      },
      show, fail);
  ASSERT_TRUE(pump_until([&] { return first_began.load(); }));
  // Two more while the first is under way: the last is shown, whichever
  // ends first.
  latest.start<int>([] { return 2; }, show, fail);
  latest.start<int>([] { return 3; }, show, fail);
  EXPECT_TRUE(latest.pending());
  release.set_value();

  ASSERT_TRUE(pump_until([&] { return !latest.pending(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(shown, std::vector<int>{3});
}

TEST_F(LatestResultTest, AFailureReachesTheInterfaceThreadAsItsMessage) {
  LatestResult latest;
  std::string message;
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id failed_on;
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
  std::atomic<bool> done{false};
  bool shown = false;
  latest.start<int>(
      [&] {
        released.wait();
        return 1;
      },
      [&](int) { shown = true; }, [](const std::string&) {});
  latest.supersede();
  EXPECT_FALSE(latest.pending());
  release.set_value();
  // A later request is the one shown.
  latest.start<int>(
      [&] {
        done = true;
        return 2;
      },
      [&](int v) { EXPECT_EQ(v, 2); }, [](const std::string&) {});
  ASSERT_TRUE(pump_until([&] { return done.load() && !latest.pending(); }));
  EXPECT_FALSE(shown);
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
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return ++*data;  // the owner's data is still there
        },
        [&](int) { shown = true; }, [](const std::string&) {});
    while (!began) std::this_thread::yield();
  }
  EXPECT_EQ(data->load(), 1);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace corvane
