/*
 * Runs auto-run queue coordinators against the simulator's backend and checks what each copy of
 * the application hears and which entries the backend holds. Two tests cover the helper functions
 * for numbers, notes and tokens without any requests. The others build Copy objects whose
 * callbacks append texts to a locked event list, then process Qt events until an expected text, a
 * logged request or a queue state appears. The simulator serves the whole suite, so each test
 * starts by moving the queue clock on to expire old entries. Faults set per path delay, refuse or
 * spoil the answers.
 */
#include "core/subdomain_queue.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>

#include "core/qt_core_app.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::fault_reply;
using testing_support::ScopedEnv;

// With times at 1 only the next request on the path is held back; the ones after it are answered
// at once, so a test gets a single window to act in.
sim::Fault answer_late_once(double seconds) {
  sim::Fault f;
  f.delay_seconds = seconds;  // then the real answer
  f.times = 1;
  return f;
}
sim::Fault drop_connection() {
  sim::Fault f;
  f.drop_connection = true;
  return f;
}
sim::Fault not_json() {
  sim::Fault f;
  f.malformed_json = true;
  return f;
}

// Used in two ways: ASSERT_TRUE waits for something to happen, and EXPECT_FALSE with a short limit
// shows that it does not. The second form takes the full time whenever it passes, and proves
// something only if the limit is longer than the interval at which the thing would occur.
bool wait_until(const std::function<bool()>& done, int ms = 10000) { return testing::wait_until_processing(done, ms); }

TEST(QueueCoerceInt, WholeSecondsFromEveryShapeAnAnswerMayUse) {
  // A usable number is held between the minimum and 300: "0" with minimum 1 gives 1, and "301"
  // gives 300. Anything else gives the fallback, so "4.5" as a text yields 6 in its row while the
  // bare number 4.7 is cut to 4.
  struct Case {
    const char* json;  // the member's value; "" = absent
    long long fallback, minimum, expected;
  } cases[] = {
      {"", 4, 1, 4},                         // absent: the default
      {"0", 4, 1, 1},                        // raised to the minimum
      {"2", 20, 5, 5},
      {"\"7\"", 4, 1, 7},                    // a text holding an integer
      {"\" -3 \"", 4, 1, 1},                 // blanks and a sign
      {"\"+9\"", 4, 1, 9},
      {"4.7", 4, 1, 4},                      // truncated toward zero
      {"\"soon\"", 4, 1, 4},                 // other text: the default
      {"\"soon\"", 9, 1, 9},                 // ... or the current value
      {"\"4.5\"", 6, 1, 6},                  // a fraction in text is not a whole number
      {"true", 4, 1, 4},
      {"null", 4, 1, 4},
      {"[3]", 4, 1, 4},
      // Huge values are clamped, never overflowed.
      {"99999999999999999999", 4, 1, 300},
      {"1e300", 4, 1, 300},
      {"\"123456789012345678901234567890\"", 4, 1, 300},
      {"-99999999999999999999", 4, 1, 1},
      {"301", 20, 5, 300},
  };
  for (const Case& c : cases) {
    std::optional<nlohmann::json> v;
    // An absent member becomes a null pointer, which differs from the "null" row, where the
    // pointer leads to a JSON null. Both must end in the fallback.
    if (*c.json != '\0') v = nlohmann::json::parse(c.json);
    EXPECT_EQ(queue_coerce_int(v ? &*v : nullptr, c.fallback, c.minimum), c.expected) << c.json;
  }
}

TEST(QueueNotes, WaitingNoteAndInstanceToken) {
  // Numbers appear only when position and total are both usable. A missing position, a total of 0
  // or a position given as text falls back to the general wording, although queue_coerce_int would
  // accept a text such as "7".
  EXPECT_EQ(queue_wait_note(nlohmann::json{{"position", 2}, {"total", 3}}, "acme"),
            "Auto-run queued for acme: waiting (2/3).");
  EXPECT_EQ(queue_wait_note(nlohmann::json{{"total", 3}}, "acme"),
            "Auto-run queued for acme; waiting for other sessions.");
  EXPECT_EQ(queue_wait_note(nlohmann::json{{"position", 1}, {"total", 0}}, "acme"),
            "Auto-run queued for acme; waiting for other sessions.");
  EXPECT_EQ(queue_wait_note(nlohmann::json{{"position", "2"}, {"total", 3}}, "acme"),
            "Auto-run queued for acme; waiting for other sessions.");
  // The parts are machine, subdomain and instance; without a machine id the token starts at the
  // subdomain, with no leading colon.
  EXPECT_EQ(queue_instance_token(std::string("host-1"), "acme", "abc"), "host-1:acme:abc");
  EXPECT_EQ(queue_instance_token(std::nullopt, "acme", "abc"), "acme:abc");
}

// One copy of the application as the queue sees it: a coordinator, its
// session facts and what it heard back.
struct Copy {
  // The callbacks capture this, so a Copy must stay at one address while its coordinator lives.
  // Inside them this-> reaches the members, since the parameters of the same names have been moved
  // from.
  explicit Copy(std::string subdomain, std::optional<std::string> base, std::optional<std::string> token)
      : subdomain(std::move(subdomain)), base(std::move(base)), token(std::move(token)) {
    QueueSession s;
    s.active_subdomain = [this] { return std::optional<std::string>(this->subdomain); };
    s.backend_base = [this] { return this->base; };
    s.machine_id = [] { return std::optional<std::string>("host-0a1b2c3d4e5f"); };
    s.backend_token = [this] { return this->token; };
    // The "note " prefix is what lets answers() separate status notes from ready, error, lost and
    // regained.
    s.set_status = [this](const std::string& m) { add("note " + m); };
    coordinator = std::make_unique<SubdomainQueueCoordinator>(std::move(s));
    coordinator->set_turn_listener([this] { add("lost"); }, [this] { add("regained"); });
  }
  void acquire(bool fallback = true) {
    coordinator->acquire([this] { add("ready"); }, [this](const std::string& m) { add("error " + m); }, fallback);
  }
  void add(const std::string& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }
  // Returns a copy in order of arrival, so a test can compare the whole sequence without holding
  // the lock.
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : events)
      if (e.rfind("note ", 0) != 0) out.push_back(e);
    return out;
  }
  bool heard(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }

  std::string subdomain;
  std::optional<std::string> base;
  std::optional<std::string> token;
  std::mutex mutex;
  std::vector<std::string> events;
  // Declared last and so destroyed first, while the mutex and event list its callbacks use still
  // exist.
  std::unique_ptr<SubdomainQueueCoordinator> coordinator;
};

class QueueCoordinatorTest : public testing_support::SimTest {
 public:
  static constexpr const char* kToken = "queue-test-token";
  // One-second retry and heartbeat intervals keep the tests short; the limits of the "does not
  // happen" waits are chosen to outlast them.
  static void SetUpTestSuite() {
    sim::SimOptions o = default_options();
    o.subdomains = {"acme", "bravo"};
    o.backend_token = kToken;
    o.queue_retry_after = 1;
    o.queue_heartbeat_after = 1;
    start_sim(o);
  }

 protected:
  void SetUp() override {
    SimTest::SetUp();
    testing::ensure_qt_core_app();
    Tunables t = test_tunables();
    // Lowers the floor to the one second the simulator asks for, so that heartbeats can come that
    // often.
    t.queue_min_heartbeat_seconds = 1;
    use_tunables(t);
    sim().advance_queue_clock(3600);  // entries of earlier tests expire
  }
  // All copies report the same machine id, so within one subdomain only the instance id tells
  // their tokens apart.
  std::unique_ptr<Copy> copy(const std::string& subdomain = "acme") {
    return std::make_unique<Copy>(subdomain, sim().backend_url(), std::string(kToken));
  }
  // A takes acme's turn; B enters the queue behind it and waits.
  static void hold_turn_and_wait_behind(Copy& a, Copy& b) {
    // B may enter only after A is ready, or either could be first. A failed ASSERT here leaves
    // just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    a.acquire();
    ASSERT_TRUE(wait_until([&] { return a.heard("ready"); }));
    b.acquire();
    ASSERT_TRUE(wait_until([&] { return b.heard("note Auto-run queued for acme: waiting (2/2)."); }));
  }
  int count(const std::string& path) {
    int n = 0;
    for (const auto& r : log()) n += r.path == path;
    return n;
  }
};

TEST_F(QueueCoordinatorTest, CopiesOfOneSubdomainTakeTurnsAndAnotherSubdomainDoesNotWait) {
  auto a = copy();
  auto b = copy();
  auto c = copy("bravo");
  a->acquire();
  ASSERT_TRUE(wait_until([&] { return a->heard("ready"); }));
  EXPECT_TRUE(a->heard("note Auto-run starting\u2026"));
  b->acquire();
  c->acquire();
  ASSERT_TRUE(wait_until([&] { return b->heard("note Auto-run queued for acme: waiting (2/2)."); }));
  ASSERT_TRUE(wait_until([&] { return c->heard("ready"); }));
  // Order matters in this comparison: the holder comes first and the waiting copy second.
  EXPECT_EQ(sim().queue_instances("acme"),
            (std::vector<std::string>{"host-0a1b2c3d4e5f:acme:" + a->coordinator->instance_id(),
                                      "host-0a1b2c3d4e5f:acme:" + b->coordinator->instance_id()}));
  // B keeps polling; it has no turn until A leaves.
  EXPECT_FALSE(wait_until([&] { return b->heard("ready"); }, 1500));
  a->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return b->heard("ready"); }));
  EXPECT_EQ(b->answers(), std::vector<std::string>{"ready"});
  b->coordinator->release_slot();
  c->coordinator->release_slot();
  // The leaves are sent in the background, so the test waits until the backend has really emptied
  // both queues.
  ASSERT_TRUE(wait_until([&] { return sim().queue_instances("acme").empty() && sim().queue_instances("bravo").empty(); }));
}

TEST_F(QueueCoordinatorTest, AHeldTurnThatTheBackendForgotIsTakenAgainBehindTheCopyNowHoldingIt) {
  auto a = copy();
  a->acquire();
  ASSERT_TRUE(wait_until([&] { return a->heard("ready"); }));
  // The backend forgets A's entry (it expired); B enters and gets the turn.
  // A's next heartbeat is answered late, so that B's entry comes first:
  // otherwise A, finding its entry gone, could enter again before B does.
  sim().set_fault("/auto-run/queue/heartbeat", answer_late_once(1.5));
  // The order is essential: the late answer is armed first, then the clock expires A's entry, and
  // B has to enter within the 1.5 seconds that A's heartbeat may hang.
  sim().advance_queue_clock(3600);
  auto b = copy();
  b->acquire();
  ASSERT_TRUE(wait_until([&] { return b->heard("ready"); }));
  // A's next heartbeat finds its entry missing: it loses the turn and waits behind B.
  ASSERT_TRUE(wait_until([&] { return a->heard("lost"); }));
  ASSERT_TRUE(wait_until([&] { return a->heard("note Auto-run queued for acme: waiting (2/2)."); }));
  EXPECT_FALSE(a->heard("regained"));
  b->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return a->heard("regained"); }));
  EXPECT_EQ(a->answers(), (std::vector<std::string>{"ready", "lost", "regained"}));
  a->coordinator->release_slot();
}

TEST_F(QueueCoordinatorTest, AWaitingCopyWhoseEntryWasForgottenEntersAgainWithItsOwnToken) {
  auto a = copy();
  auto b = copy();
  ASSERT_NO_FATAL_FAILURE(hold_turn_and_wait_behind(*a, *b));
  const std::optional<std::string> first_id = b->coordinator->queue_id();
  ASSERT_TRUE(first_id.has_value());
  const std::string token = "host-0a1b2c3d4e5f:acme:" + b->coordinator->instance_id();

  sim().advance_queue_clock(3600);  // the backend forgets both entries
  // A new queue id is the sign of a second entry. The id may be missing in between, so it is
  // tested before it is compared.
  ASSERT_TRUE(wait_until([&] {
    const std::optional<std::string> id = b->coordinator->queue_id();
    return id && *id != *first_id;
  }));
  int enters = 0;
  for (const auto& r : log()) {
    // A lost its entry as well and may enter again, so only requests whose body carries B's
    // instance id are counted: the first entry and the one after the loss make 2.
    if (r.path != "/auto-run/queue/enter" || r.body.find(b->coordinator->instance_id()) == std::string::npos) continue;
    ++enters;
    EXPECT_EQ(nlohmann::json::parse(r.body).value("instance_id", ""), token);
  }
  EXPECT_EQ(enters, 2);
  const std::vector<std::string> queued = sim().queue_instances("acme");
  // Searches the list instead of comparing all of it, because A may have come back too, on either
  // side of B.
  EXPECT_NE(std::find(queued.begin(), queued.end(), token), queued.end());
  a->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return b->heard("ready"); }));
  b->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return sim().queue_instances("acme").empty(); }));
}

TEST_F(QueueCoordinatorTest, ALostTurnThatCannotBeTakenAgainLetsThePlanGoOn) {
  auto a = copy();
  a->acquire();
  ASSERT_TRUE(wait_until([&] { return a->heard("ready"); }));
  // A's own entry succeeded earlier; from here on each attempt to enter again is refused with 503.
  // A then hears "regained" without an entry at the backend, so that a paused plan does not wait
  // forever.
  sim().set_fault("/auto-run/queue/enter", fault_reply(503, "{}"));
  sim().advance_queue_clock(3600);
  ASSERT_TRUE(wait_until([&] { return a->heard("regained"); }));
  EXPECT_EQ(a->answers(), (std::vector<std::string>{"ready", "lost", "regained"}));
  EXPECT_TRUE(a->heard("note Auto-run queue unavailable; continuing without coordination."));
  sim().clear_faults();
  const int heartbeats = count("/auto-run/queue/heartbeat");
  // With no entry left to keep alive the heartbeats must stop; 2.5 seconds would hold about two of
  // them.
  EXPECT_FALSE(wait_until([&] { return count("/auto-run/queue/heartbeat") > heartbeats; }, 2500));
}

TEST_F(QueueCoordinatorTest, AReleaseWhileTheEnterIsInFlightLeavesAsSoonAsTheAnswerArrives) {
  auto a = copy();
  sim().set_fault("/auto-run/queue/enter", answer_late_once(0.8));
  a->acquire();
  // The logged request shows that the enter has reached the backend while its answer is held for
  // 0.8 seconds, so the release below falls between the two.
  ASSERT_TRUE(wait_until([&] { return count("/auto-run/queue/enter") == 1; }));
  a->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return count("/auto-run/queue/leave") == 1; }));
  ASSERT_TRUE(wait_until([&] { return sim().queue_instances("acme").empty(); }));
  // Gives a wrongly delivered "ready" time to be posted, then processes events so that it would
  // show up.
  QThread::msleep(300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(a->answers().empty());  // a released acquisition answers nothing
}

TEST_F(QueueCoordinatorTest, ReleaseReturnsBeforeTheLeaveIsAnsweredAndHeartbeatsStop) {
  auto a = copy();
  a->acquire();
  // Waiting for a first heartbeat makes sure there is something to stop; otherwise the later check
  // could pass without heartbeats ever having begun.
  ASSERT_TRUE(wait_until([&] { return a->heard("ready") && count("/auto-run/queue/heartbeat") >= 1; }));
  // Three seconds is long enough that a release which waited for its answer would find the queue
  // already empty at the next check.
  sim().set_fault("/auto-run/queue/leave", answer_late_once(3));
  a->coordinator->release_slot();
  // The leave is still being answered: the entry is there, and release did not wait for it.
  EXPECT_EQ(sim().queue_instances("acme").size(), 1u);
  ASSERT_TRUE(wait_until([&] { return sim().queue_instances("acme").empty(); }));
  const int heartbeats = count("/auto-run/queue/heartbeat");
  EXPECT_FALSE(wait_until([&] { return count("/auto-run/queue/heartbeat") > heartbeats; }, 2500));
  // A release without an acquisition sends nothing.
  const std::size_t before = log().size();
  a->coordinator->release_slot();
  QThread::msleep(100);
  EXPECT_EQ(log().size(), before);
}

TEST_F(QueueCoordinatorTest, AReleaseWhileWaitingLeavesTheQueueAndAnswersNothing) {
  auto a = copy();
  auto b = copy();
  ASSERT_NO_FATAL_FAILURE(hold_turn_and_wait_behind(*a, *b));
  b->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return sim().queue_instances("acme").size() == 1; }));
  // Frees the turn B was waiting for: had B's polling survived its release, it would now report
  // "ready" within the 1.5 seconds.
  a->coordinator->release_slot();
  EXPECT_FALSE(wait_until([&] { return !b->answers().empty(); }, 1500));
}

TEST_F(QueueCoordinatorTest, AnUnusableBackendAnswersErrorThenReadyOnlyWithFallback) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::optional<sim::Fault> fault;
    const char* note;
  } cases[] = {
      {"no token", std::nullopt, std::nullopt,
       "note Auto-run queue needs the service backend access token, which is not available."},
      {"refused", std::string(kToken), fault_reply(503, "{}"),
       "note Auto-run queue request failed; retrying\u2026"},
      {"unreachable", std::string(kToken), drop_connection(),
       "note Auto-run queue unavailable; retrying\u2026"},
      {"not JSON", std::string(kToken), not_json(),
       "note Auto-run queue returned invalid data; retrying\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim().clear_faults();
    // The "no token" case sets no fault; the missing token alone has to end the attempt.
    if (c.fault) sim().set_fault("/auto-run/queue/enter", *c.fault);
    for (bool fallback : {true, false}) {
      Copy x("acme", sim().backend_url(), c.token);
      x.acquire(fallback);
      // The error comes before the optional "ready", so the first answer is not enough: the
      // acquisition must also be over. The short pause after it lets a surplus answer appear, such
      // as a "ready" without fallback.
      ASSERT_TRUE(wait_until([&] { return !x.answers().empty() && !x.coordinator->acquisition_under_way(); }));
      QThread::msleep(50);
      QCoreApplication::processEvents();
      // The error text is the same for all four causes; only the status note tells them apart.
      std::vector<std::string> expected{"error Auto-run queue unavailable; continuing without coordination."};
      if (fallback) expected.push_back("ready");
      EXPECT_EQ(x.answers(), expected);
      EXPECT_TRUE(x.heard(c.note));
    }
  }
  sim().clear_faults();
  EXPECT_TRUE(sim().queue_instances("acme").empty());
}

// Status and heartbeat answers whose "status" and "queue_id" are nested a
// few hundred thousand levels deep are bad answers like any other: the
// queue thread keeps polling, and the waiting copy gets its turn once the
// answers are good again.
TEST_F(QueueCoordinatorTest, AnswersNestedWithoutEndAreBadAnswersAndThePollingGoesOn) {
  auto a = copy();
  auto b = copy();
  ASSERT_NO_FATAL_FAILURE(hold_turn_and_wait_behind(*a, *b));
  sim::Fault nested;
  nested.nest_depth = 200000;
  nested.nest_members = {"queue_id", "status"};
  // Both paths are spoiled because the copies use different ones: A holds the turn and sends
  // heartbeats, B waits and asks for the status.
  sim().set_fault("/auto-run/queue/status", nested);
  sim().set_fault("/auto-run/queue/heartbeat", nested);
  const int polls = count("/auto-run/queue/status");
  ASSERT_TRUE(wait_until([&] { return b->heard("note Auto-run queue returned invalid data; retrying\u2026"); }));
  ASSERT_TRUE(wait_until([&] { return count("/auto-run/queue/status") >= polls + 2; }));
  // Unreadable heartbeat answers must not be taken for a lost entry, so A hears no "lost".
  EXPECT_TRUE(a->answers() == std::vector<std::string>{"ready"});
  sim().clear_faults();
  a->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return b->heard("ready"); }));
  EXPECT_EQ(b->answers(), std::vector<std::string>{"ready"});
  b->coordinator->release_slot();
}

TEST_F(QueueCoordinatorTest, WithoutSubdomainOrBackendThereIsNothingToCoordinate) {
  Copy no_backend("acme", std::nullopt, std::string(kToken));
  Copy no_subdomain("", sim().backend_url(), std::string(kToken));
  // Fallback is off in both calls, yet "ready" is expected: a missing backend or an empty
  // subdomain is no failure, and no request is sent.
  no_backend.acquire(false);
  no_subdomain.acquire(false);
  ASSERT_TRUE(wait_until([&] { return no_backend.heard("ready") && no_subdomain.heard("ready"); }));
  EXPECT_TRUE(log().empty());
}

TEST_F(QueueCoordinatorTest, AnAcquireWhileOneIsUnderWayChangesNothing) {
  auto a = copy();
  auto b = copy();
  ASSERT_NO_FATAL_FAILURE(hold_turn_and_wait_behind(*a, *b));
  b->acquire();  // still waiting: no second entry, no second answer
  QThread::msleep(200);
  // One enter from each copy; a third would mean that the repeated acquire had sent its own.
  EXPECT_EQ(count("/auto-run/queue/enter"), 2);
  a->coordinator->release_slot();
  ASSERT_TRUE(wait_until([&] { return b->heard("ready"); }));
  // A callback kept from the repeated acquire would show as a second "ready" here.
  EXPECT_FALSE(wait_until([&] { return b->answers().size() > 1; }, 1200));
  b->coordinator->release_slot();
}

}  // namespace
}  // namespace corvane
