// Every reader of outside data meets a reply it cannot safely read: nested
// deeper than any real one, larger than the reply limit, or not UTF-8 text.
// Each one ends with a clear note and the application goes on (no reader
// may recurse through the nesting or read the whole of a huge body).
// Replies come from the simulator over real HTTPS; the keychain item from a
// real Secret Service (scripts/run-tests starts one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <functional>
#include <mutex>

#include "config/tunables.hpp"
#include "core/credential_check.hpp"
#include "core/faq.hpp"
#include "core/qt_core_app.hpp"
#include "core/secure_store.hpp"
#include "support/sim_session.hpp"
#include "core/subdomain_queue.hpp"
#include "core/update_check.hpp"

// A namespace of its own: the test programs are built a few files to a unit.
namespace corvane::unreadable_replies {
namespace {

using testing_support::SimEnv;

constexpr std::size_t kDeep = 200000;
constexpr std::uint64_t kLimit = 1u << 20;      // the reply limit these tests run with: 1 MB
constexpr std::uint64_t kHuge = 8ull << 20;     // what the too-large replies announce
constexpr const char* kToken = "unreadable-replies-token";

using corvane::testing::wait_until_processing;

// The three kinds of reply no reader may trip over.
enum class Bad { Deep, Large, NotUtf8 };

const char* bad_name(Bad b) {
  switch (b) {
    case Bad::Deep: return "nested 200000 deep";
    case Bad::Large: return "announcing 8 MB";
    case Bad::NotUtf8: return "not UTF-8";
  }
  return "?";
}

// A fault that makes the real answer (or, with `status`, the fault's own
// `body`) one of the bad kinds.
sim::Fault bad_fault(Bad b, std::vector<std::string> nest_members, std::string not_utf8_body, int status = 0,
                     std::string body = {}) {
  sim::Fault f;
  f.status = status;
  f.body = std::move(body);
  switch (b) {
    case Bad::Deep:
      f.nest_depth = kDeep;
      f.nest_members = std::move(nest_members);
      break;
    case Bad::Large: f.padded_bytes = kHuge; break;
    case Bad::NotUtf8:
      f.status = status == 0 ? 200 : status;
      f.body = std::move(not_utf8_body);
      break;
  }
  return f;
}

// ---------------------------------------------------------------- readers

// Each reader reads one bad reply and says what the user is left with.
struct Reader {
  const char* name;
  std::function<std::string(SimEnv&, Bad)> read;
};

std::string sign_in(SimEnv& env, Bad b, int status) {
  const std::string body = status == 0 ? "" : R"({"message":"Invalid API client ID or secret."})";
  env.sim.set_fault("occupancy_summary.json",
                    bad_fault(b, {"results"},
                              status == 0 ? "{\"results\":[{\"property_name\":\"Caf\xe9\",\"number_of_units\":4}]}"
                                          : "{\"message\":\"Invalid API client ID \xff or secret.\"}",
                              status, body));
  const CredentialCheckOutcome out =
      _credential_check_worker(env.sim.options().client_id, env.sim.options().client_secret, "acme");
  return out.success ? std::string("signed in") : "sign-in failed: " + out.message;
}

std::string update_check(SimEnv& env, Bad b) {
  env.sim.set_fault("/updates", bad_fault(b, {"build"},
                                          "{\"latest_version\":\"9.9.9\",\"release_notes\":\"caf\xe9\","
                                          "\"signature\":\"AAAA\"}"));
  std::mutex m;
  std::vector<std::string> heard;
  UpdateChecker::Hooks hooks;
  const std::string base = env.sim.backend_url();
  hooks.backend_base = [base] { return std::optional<std::string>(base); };
  hooks.set_status = [&](const std::string& s) {
    std::lock_guard lock(m);
    heard.push_back("note: " + s);
  };
  hooks.offer = [&](const UpdateOffer& o) {
    std::lock_guard lock(m);
    heard.push_back("offer: " + o.latest_version);
  };
  UpdateChecker checker(hooks);
  checker.start();
  EXPECT_TRUE(wait_until_processing([&] { return !checker.running(); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::lock_guard lock(m);
  std::string out;
  for (const auto& h : heard) out += (out.empty() ? "" : " | ") + h;
  return out.empty() ? std::string("silent") : out;
}

std::string queue_enter(SimEnv& env, Bad b) {
  env.sim.set_fault("/auto-run/queue/enter",
                    bad_fault(b, {"queue_id", "status"}, "{\"queue_id\":\"q-1\",\"status\":\"re\xff" "ady\"}"));
  std::mutex m;
  std::vector<std::string> heard;
  auto add = [&](const std::string& e) {
    std::lock_guard lock(m);
    heard.push_back(e);
  };
  QueueSession s;
  const std::string base = env.sim.backend_url();
  s.active_subdomain = [] { return std::optional<std::string>("acme"); };
  s.backend_base = [base] { return std::optional<std::string>(base); };
  s.machine_id = [] { return std::optional<std::string>("host-0a1b2c3d4e5f"); };
  s.backend_token = [] { return std::optional<std::string>(kToken); };
  s.set_status = [&](const std::string& note) { add("note: " + note); };
  SubdomainQueueCoordinator queue(std::move(s));
  queue.acquire([&] { add("ready"); }, [&](const std::string& e) { add("error: " + e); }, true);
  EXPECT_TRUE(wait_until_processing([&] {
    std::lock_guard lock(m);
    return std::find(heard.begin(), heard.end(), "ready") != heard.end();
  }));
  queue.release_slot();
  std::lock_guard lock(m);
  std::string out;
  for (const auto& h : heard) out += (out.empty() ? "" : " | ") + h;
  return out;
}

std::string faq(SimEnv& env, Bad b) {
  env.sim.set_fault("/faq", bad_fault(b, {"faqs"}, "{\"faqs\":[{\"q\":\"Caf\xe9?\",\"a\":\"Yes.\"}]}"));
  try {
    return std::to_string(fetch_faq(env.sim.backend_url()).entries.size()) + " entries";
  } catch (const std::exception& e) {
    return std::string("Could not load FAQ: ") + e.what();
  }
}

const std::string kQueueFallsBack =
    "note: Auto-run queue returned invalid data; retrying\u2026 | "
    "error: Auto-run queue unavailable; continuing without coordination. | ready";

struct Case {
  const char* reader;
  Bad bad;
  std::function<std::string(SimEnv&, Bad)> read;
  std::string expected;
  bool prefix = false;  // `expected` begins what the reader said
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.reader << ", " << bad_name(c.bad); }

std::vector<Case> cases() {
  auto sign_in_ok = [](SimEnv& env, Bad b) { return sign_in(env, b, 0); };
  auto sign_in_401 = [](SimEnv& env, Bad b) { return sign_in(env, b, 401); };
  const std::string rotated = " Check if the API Client ID and Secret have been rotated.";
  const std::string too_large = "Unable to retrieve login data. The reply from acme.localhost:";
  const std::string refusal_head = R"({"message":"Invalid API client ID or secret.","results":)";
  return {
      {"sign-in check", Bad::Deep, sign_in_ok,
       "sign-in failed: Unable to retrieve login data. The occupancy summary reply is not readable: its values "
       "are nested more than 512 levels deep."},
      {"sign-in check", Bad::Large, sign_in_ok, "sign-in failed: " + too_large, true},
      // AppFolio's text is repaired, not refused: the rows still count.
      {"sign-in check", Bad::NotUtf8, sign_in_ok, "signed in"},
      // A refusal whose body cannot be read as JSON is shown as its text.
      {"sign-in refusal", Bad::Deep, sign_in_401,
       "sign-in failed: Occupancy request failed: " + refusal_head + std::string(200 - refusal_head.size(), '[') +
           "..." + rotated,
       true},
      {"sign-in refusal", Bad::Large, sign_in_401, "sign-in failed: " + too_large, true},
      {"sign-in refusal", Bad::NotUtf8, sign_in_401,
       "sign-in failed: Occupancy request failed: Invalid API client ID \xef\xbf\xbd or secret." + rotated, true},
      {"update check", Bad::Deep, update_check, "note: " + std::string(kUpdateUnreadableNote)},
      {"update check", Bad::Large, update_check, "note: " + std::string(kUpdateUnreadableNote)},
      {"update check", Bad::NotUtf8, update_check, "note: " + std::string(kUpdateUnreadableNote)},
      {"queue entry", Bad::Deep, queue_enter, kQueueFallsBack},
      {"queue entry", Bad::Large, queue_enter, kQueueFallsBack},
      {"queue entry", Bad::NotUtf8, queue_enter, kQueueFallsBack},
      {"FAQ", Bad::Deep, faq, "Could not load FAQ: The FAQ reply is nested too deeply to read."},
      {"FAQ", Bad::Large, faq, "Could not load FAQ: The reply from localhost:", true},
      {"FAQ", Bad::NotUtf8, faq, "Could not load FAQ: The FAQ reply is not readable: it is not UTF-8 text."},
  };
}

class UnreadableReply : public ::testing::TestWithParam<Case> {
 protected:
  static sim::SimOptions options() {
    sim::SimOptions o;
    o.today = "2026-03-09";
    o.backend_token = kToken;
    return o;
  }
};

TEST_P(UnreadableReply, EndsWithAClearNoteAndTheApplicationGoesOn) {
  const Case& c = GetParam();
  corvane::testing::ensure_qt_core_app();
  SimEnv env(options());
  Tunables t = tunables();
  t.max_reply_bytes = kLimit;
  ScopedTunables scoped(t);
  const std::string said = c.read(env, c.bad);
  if (c.prefix) {
    EXPECT_EQ(said.substr(0, c.expected.size()), c.expected) << said.substr(0, 600);
  } else {
    EXPECT_EQ(said, c.expected) << said.substr(0, 600);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, UnreadableReply, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = std::string(info.param.reader) + "_" + bad_name(info.param.bad);
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// ---------------------------------------------------------------- keychain item

bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }

// A stored item nobody could have written through the application reads
// as nothing stored, like any other corrupt item; the next save replaces it.
TEST(UnreadableKeychainItem, ReadsAsNothingStored) {
  corvane::testing::ensure_qt_core_app();
  Tunables t = tunables();
  t.max_reply_bytes = kLimit;
  ScopedTunables scoped(t);
  const std::string service = "Corvane Analytics Test " + std::to_string(::getpid()) + " unreadable item";
  std::unique_ptr<SecureCredentialStore> store;
  try {
    store = std::make_unique<SecureCredentialStore>(service, "APICredentials");
  } catch (const std::exception& e) {
    if (!in_test_session()) GTEST_SKIP() << "no Secret Service here (scripts/run-tests provides one): " << e.what();
    FAIL() << e.what();
  }
  auto raw = system_keychain_provider(service)();
  const std::string deep = std::string(kDeep, '[') + std::string(kDeep, ']');
  const struct {
    const char* what;
    std::string item;
  } items[] = {
      {"a member nested 200000 deep", R"({"client_id":"abc","subdomain":)" + deep + "}"},
      {"larger than the reply limit", R"({"client_id":")" + std::string(kLimit + 10, 'x') + R"("})"},
  };
  for (const auto& item : items) {
    raw->set_password(service, "APICredentials", item.item);
    EXPECT_EQ(store->load(), std::nullopt) << item.what;
  }
  store->save(TextMap{{"client_id", "fresh"}});
  EXPECT_EQ(store->load(), (TextMap{{"client_id", "fresh"}}));
  store->delete_();
}

}  // namespace
}  // namespace corvane::unreadable_replies
