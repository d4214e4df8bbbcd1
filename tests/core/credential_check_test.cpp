// The sign-in check against the simulator over real HTTPS, and the value
// helpers of the sign-in page (tables).
#include "core/credential_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/tunables.hpp"
#include "support/comma_locale.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::SimEnv;

// Signs in against a simulated server through _credential_check_worker and checks the text helpers
// behind the sign-in page with tables. In the outcome tests a fresh SimEnv is built, a fault may
// be planted on one endpoint, the worker runs, and its success flag and message are compared with
// the expected ones. Two further tests read the simulator's request log to see what was sent, or
// that nothing was. Where a setting matters, tunables() is copied, changed and installed through
// ScopedTunables, which has to be a named local so that it lasts to the end of the test.
const std::string kId = "sim-client-id";
// The simulator accepts this pair: the Success row signs in with it, and the row with another
// secret is turned down without any fault set.
const std::string kSecret = "sim-client-secret";

// ---------------------------------------------------------------- sign-in outcomes

struct OutcomeCase {
  // Also becomes the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::string endpoint;  // where the fault goes ("" : none)
  // Ignored when `endpoint` is empty. The rows fill these members by position, so a new member
  // belongs at the end.
  sim::Fault fault;
  std::string subdomain = "acme";
  std::string secret = kSecret;
  bool success = false;
  std::string message;  // exact; or a prefix when `prefix_only`
  // For replies whose wording comes from the server: the start of the message is compared, and the
  // fingerprints must still follow somewhere.
  bool prefix_only = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutcomeCase. Without it a failing case is printed as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

sim::Fault status_fault(int status, std::string body) {
  sim::Fault f;
  f.status = status;
  f.body = std::move(body);
  return f;
}

// Uses the real fingerprint function, so the outcome rows check where the fingerprints stand in
// the message. The CredentialFingerprint table checks their value.
std::string fingerprints(const std::string& id, const std::string& secret) {
  return "(Client ID " + _credential_fingerprint(id) + ", Secret " + _credential_fingerprint(secret) + ")";
}

// The blanks at both ends are part of the exact text: they separate the server's message before it
// from the fingerprints after it.
const std::string kRotation = " Check if the API Client ID and Secret have been rotated. ";

std::vector<OutcomeCase> outcome_cases() {
  std::vector<OutcomeCase> cases;
  cases.push_back({"Success", "", {}, "acme", kSecret, true, ""});
  cases.push_back({"MessyButValidSubdomainIsNormalisedByTheProbe", "", {}, "  ACME  ", kSecret, true, ""});
  // This fault is keyed by method and path, the others by the report's file name. A failed probe
  // names the status and gives no rotation hint or fingerprints.
  cases.push_back({"HeadFailure", "HEAD /", status_fault(503, ""), "acme", kSecret, false,
                   "Subdomain returned HTTPS 503."});
  // A dot makes this two labels, so it is refused with a message of its own.
  cases.push_back({"NotOneLabel", "", {}, "acme.evil", kSecret, false, "Invalid AppFolio subdomain."});
  // The blanks around the server's message are trimmed before it is put into the sentence.
  cases.push_back({"Unauthorized401WithMessage", "occupancy_summary.json",
                   status_fault(401, R"({"message": "  Invalid API credentials  "})"), "acme", kSecret, false,
                   "Occupancy request failed: Invalid API credentials" + kRotation + fingerprints(kId, kSecret)});
  // With no body to quote, a fixed sentence takes the place of the server's message.
  cases.push_back({"Unauthorized401Empty", "occupancy_summary.json", status_fault(401, ""), "acme", kSecret, false,
                   "Occupancy request failed: " + std::string(kNoConnectionSentence) + kRotation +
                       fingerprints(kId, kSecret)});
  // 900 characters are cut to 200 plus three dots, and the hint and fingerprints follow uncut. The
  // text is taken from "error" here, as there is no "message".
  cases.push_back({"LongMessageIsCut", "occupancy_summary.json",
                   status_fault(500, R"({"error": ")" + std::string(900, 'x') + R"("})"), "acme", kSecret, false,
                   "Occupancy request failed: " + std::string(200, 'x') + "..." + kRotation +
                       fingerprints(kId, kSecret)});
  // Halves round to the even neighbour, so 0.5 becomes 0. That is a zero door count, which has
  // another message than finding no units.
  cases.push_back({"UnitsHalfRoundsToZero", "occupancy_summary.json",
                   status_fault(200, R"({"results": [{"number_of_units": 0.5}]})"), "acme", kSecret, false,
                   std::string(kZeroDoorCount)});
  // A count given as text is read as a number: "1.5" rounds to 2.
  cases.push_back({"UnitsOneAndAHalfPasses", "occupancy_summary.json",
                   status_fault(200, R"({"results": [{"number_of_units": "1.5"}]})"), "acme", kSecret, true, ""});
  // The body is a bare array, without the "results" wrapper. 2.5 rounds to 2, though the row would
  // pass for any total above zero.
  cases.push_back({"UnitsTwoAndAHalfRoundsToEvenAndPasses", "occupancy_summary.json",
                   status_fault(200, R"([{"number_of_units": 2.5}])"), "acme", kSecret, true, ""});
  // Rows that are not objects are passed over, a null number_of_units gives way to units, and
  // total_units is read too. "n/a" adds nothing, which leaves 2 + 3.
  cases.push_back({"FallbackMembersAndSkippedRows", "occupancy_summary.json",
                   status_fault(200, R"({"results": ["row", 7, {"number_of_units": null, "units": 2},
                                                     {"total_units": "3"}, {"number_of_units": "n/a"}]})"),
                   "acme", kSecret, true, ""});
  cases.push_back({"NoUnits", "occupancy_summary.json", status_fault(200, R"({"results": []})"), "acme", kSecret,
                   false, std::string(kNoUnitsFound)});
  // A count at the top level is not a row, so it is not taken for a total.
  cases.push_back({"ObjectWithoutResults", "occupancy_summary.json", status_fault(200, R"({"units": 5})"), "acme",
                   kSecret, false, std::string(kNoUnitsFound)});
  // "inf" can be read as a floating-point number, so it needs its own check. It ends like a reply
  // without units.
  cases.push_back({"NotFiniteTotal", "occupancy_summary.json",
                   status_fault(200, R"({"results": [{"units": "inf"}]})"), "acme", kSecret, false,
                   std::string(kNoUnitsFound)});
  // A body that is not JSON and a connection that breaks off end in the same sentence, without
  // hint or fingerprints.
  sim::Fault malformed;
  malformed.malformed_json = true;
  cases.push_back({"NonJsonBody", "occupancy_summary.json", malformed, "acme", kSecret, false,
                   std::string(kLoginDataFailure)});
  sim::Fault dropped;
  dropped.drop_connection = true;
  cases.push_back({"DroppedConnection", "occupancy_summary.json", dropped, "acme", kSecret, false,
                   std::string(kLoginDataFailure)});
  // No fault is planted: the simulator itself compares the credentials.
  cases.push_back({"WrongSecretIsRejectedByTheServer", "", {}, "acme", "not-the-secret", false,
                   "Occupancy request failed: ", true});
  return cases;
}

class SignInOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SignInOutcome, MatchesTheTable) {
  const OutcomeCase& c = GetParam();
  // Built anew for each row, so a fault planted for one row cannot reach the next.
  SimEnv env;
  if (!c.endpoint.empty()) env.sim.set_fault(c.endpoint, c.fault);
  CredentialCheckOutcome out = _credential_check_worker(kId, c.secret, c.subdomain);
  EXPECT_EQ(out.success, c.success) << out.message;
  if (c.prefix_only) {
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
    EXPECT_NE(out.message.find(fingerprints(kId, c.secret)), std::string::npos) << out.message;
  } else {
    EXPECT_EQ(out.message, c.message);
  }
  // The secret itself never appears in what the user is shown.
  EXPECT_EQ(out.message.find(c.secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInOutcome, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop in a comma-decimal locale signs in like any other: unit counts
// given as text are read the C way, and the reply's numbers too.
TEST(SignInCheck, UnitCountsReadTheSameUnderACommaLocale) {
  // Skipped where no such locale can be set, since the rows would then prove nothing about commas.
  testing_support::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << testing_support::CommaLocale::kMissing;
  // A locale-aware parser would stop at the point in "12.0" and read "0,5" as one half. Read the C
  // way, "0,5" is no number at all, so the message is kNoUnitsFound and not kZeroDoorCount.
  const struct {
    const char* body;
    bool success;
    std::string_view message;
  } cases[] = {{R"({"results": [{"number_of_units": "12.0"}]})", true, ""},
               {R"({"results": [{"units": " 1.5 "}]})", true, ""},
               {R"({"results": [{"number_of_units": 0.5}]})", false, kZeroDoorCount},
               {R"({"results": [{"number_of_units": "0,5"}]})", false, kNoUnitsFound},
               {R"({"results": [{"number_of_units": 1.25e1}]})", true, ""}};
  SimEnv env;
  for (const auto& c : cases) {
    // The environment is shared by the rows, so the loop counts on each call taking the place of
    // the fault set before it.
    env.sim.set_fault("occupancy_summary.json", status_fault(200, c.body));
    CredentialCheckOutcome out = _credential_check_worker(kId, kSecret, "acme");
    EXPECT_EQ(out.success, c.success) << c.body << ": " << out.message;
    EXPECT_EQ(out.message, c.message) << c.body;
  }
  // Without a fault the simulator's own reply counts its units.
  env.sim.clear_faults();
  EXPECT_TRUE(_credential_check_worker(kId, kSecret, "acme").success);
}

TEST(SignInCheck, SendsTheOccupancyRequestAsSpecifiedWithoutPacing) {
  SimEnv env;
  Tunables t = tunables();
  // Fixes "today", from which the as_of_to date in the expected body is taken.
  t.clock = Clock::fixed(LocalDateTime{2026, 3, 9, 8, 30, 0});
  t.pace_seconds = 1000;  // would hang the test if the check paced
  ScopedTunables scoped(t);
  ASSERT_TRUE(_credential_check_worker(kId, kSecret, "acme").success);
  // The log holds the HEAD probe as well, so the POST requests are picked out.
  std::vector<sim::LoggedRequest> posts;
  for (auto& r : env.sim.requests())
    if (r.method == "POST") posts.push_back(r);
  // Exactly one: the check neither repeats the request nor asks for another report. It is an
  // ASSERT because posts[0] is read next.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/api/v2/reports/occupancy_summary.json");
  // Compared as text, so spacing counts as well as the value.
  EXPECT_EQ(posts[0].body, R"({"as_of_to":"2026-03-09"})");
  EXPECT_TRUE(posts[0].authorized);
  EXPECT_EQ(posts[0].headers["Accept"], "application/json");
  EXPECT_EQ(posts[0].headers["Content-Type"], "application/json");
}

TEST(SignInCheck, InvalidSubdomainSendsNothing) {
  SimEnv env;
  for (const char* bad : {"acme.evil", "ac me", "-acme", "acme/../x", ""}) {
    EXPECT_FALSE(_credential_check_worker(kId, kSecret, bad).success) << bad;
  }
  // The log covers every method, so not even the HEAD probe went out.
  EXPECT_TRUE(env.sim.requests().empty());
}

// ---------------------------------------------------------------- value helpers

TEST(SubdomainNormalisation, Table) {
  Tunables t = tunables();
  // Mixed case on purpose: the lower-case inputs below must still match the configured domain.
  t.settings.appfolio_domain = "AppFolio.com";
  ScopedTunables scoped(t);
  struct Case {
    const char* in;
    const char* out;
  };
  // The domain suffix is taken off repeatedly, but only with its leading dot: "appfolio.com" alone
  // stays, while ".appfolio.com" leaves nothing. Slashes are dropped wherever they stand, so
  // "a/c/m/e" becomes "acme".
  const Case cases[] = {
      {"acme", "acme"},
      {"  HTTPS://Acme.AppFolio.com/  ", "acme"},
      {"http://acme.appfolio.com", "acme"},
      {"acme.appfolio.com.appfolio.com", "acme"},
      {"https://appfolio.com", "appfolio.com"},
      {"https://.appfolio.com/", ""},
      {"a/c/m/e", "acme"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_normalize_appfolio_subdomain(c.in), c.out) << c.in;
}

TEST(ServerUrlNormalisation, UsesTheConfiguredDefaultAndHttpsRule) {
  Tunables t = tunables();
  t.settings.backend_base_url = "https://backend.corvane.example/";
  ScopedTunables scoped(t);
  // Absent and blank input both fall back to the configured address, which loses its trailing
  // slash.
  EXPECT_EQ(_normalize_server_url(std::nullopt), "https://backend.corvane.example");
  EXPECT_EQ(_normalize_server_url("  "), "https://backend.corvane.example");
  // A missing scheme becomes https, the path is kept, and the query and fragment are dropped.
  // Plain http and an address without a host throw instead.
  EXPECT_EQ(_normalize_server_url("queue.example.org/base/?q=1#f"), "https://queue.example.org/base");
  EXPECT_THROW(_normalize_server_url("http://queue.example.org"), std::invalid_argument);
  EXPECT_THROW(_normalize_server_url("https://:8443/x"), std::invalid_argument);
}

TEST(CredentialFingerprint, Table) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(_credential_fingerprint("abc"), "sha256:ba7816bf8f01");
  // Surrounding white space is trimmed before hashing, so a pasted line break gives the same
  // fingerprint. The first 12 hex digits are shown.
  EXPECT_EQ(_credential_fingerprint("  abc\n"), "sha256:ba7816bf8f01");
  EXPECT_EQ(_credential_fingerprint(""), "<empty>");
  EXPECT_EQ(_credential_fingerprint(" \t "), "<empty>");
  EXPECT_NE(_credential_fingerprint("abd"), _credential_fingerprint("abc"));
}

TEST(ExtractUserMessage, Table) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> expected;
  };
  // The members are tried in turn, and blank or non-text ones are passed over: a blank "message"
  // and a numeric "detail" lead on to "error". An array gives its first non-blank text. If nothing
  // fits, the trimmed input itself is returned, so a JSON string keeps its quotes.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"  plain words ", "plain words"},
      {R"({"message": " Bad key ", "detail": "x"})", "Bad key"},
      {R"({"message": "  ", "detail": 3, "error": "denied"})", "denied"},
      {R"({"error_description": "expired"})", "expired"},
      {R"({"code": 7})", R"({"code": 7})"},
      {R"([" ", 5, " first "])", "first"},
      {R"([1, 2])", "[1, 2]"},
      {R"("just text")", R"("just text")"},
      {"<html>oops</html>", "<html>oops</html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(_extract_user_message(c.raw), c.expected) << c.raw.value_or("(absent)");
}

TEST(CutMessage, CountsCharactersNotBytes) {
  EXPECT_EQ(_cut_message("abc", 3), "abc");
  EXPECT_EQ(_cut_message("abcd", 3), "abc...");
  // Four two-byte characters: the cut keeps three characters, which is six bytes, and splits none
  // of them.
  EXPECT_EQ(_cut_message("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9\xc3\xa9...");
}

TEST(MachineId, HardwareAddressOrRandomDigits) {
  EXPECT_EQ(_machine_id_from("host1", HardwareAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "host1-001a2b3c4d5e");
  // An empty host name is replaced by "machine".
  EXPECT_EQ(_machine_id_from("", HardwareAddress{0x02, 0x42, 0xac, 0x11, 0x00, 0x02}), "machine-0242ac110002");
  auto random_form = [](const std::string& id) {
    // "host1-" is six characters long. The min keeps substr from throwing when the identifier is
    // shorter than that.
    const std::string digits = id.substr(std::min(id.size(), std::size_t{6}));
    return id.rfind("host1-", 0) == 0 && digits.size() == 32 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); });
  };
  // No address at all, and one with the multicast bit (lowest bit of the first byte) set, both
  // lead to random digits.
  for (auto address : {std::optional<HardwareAddress>{}, std::optional<HardwareAddress>{HardwareAddress{
                                                              0x01, 0, 0, 0, 0, 1}}}) {
    std::string a = _machine_id_from("host1", address);
    std::string b = _machine_id_from("host1", address);
    EXPECT_TRUE(random_form(a)) << a;
    // Two calls with the same input must differ, which rules out digits derived from the host
    // name.
    EXPECT_NE(a, b);
  }
  EXPECT_FALSE(_generate_machine_id().empty());
}

// The address the machine identifier uses, picked from what the system lists.
TEST(MachineId, PicksTheFirstUniversalInterfaceAddress) {
  const HardwareAddress eth0{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const HardwareAddress wlan0{0x3c, 0x22, 0xfb, 0x01, 0x02, 0x03};
  // The first byte, 0x02, has the locally-administered bit set. 0x00 and 0x3c above do not, so
  // those two are universal.
  const HardwareAddress docker0{0x02, 0x42, 0xac, 0x11, 0x00, 0x02};
  struct Case {
    const char* what;
    std::vector<NetworkInterfaceFacts> interfaces;
    std::optional<HardwareAddress> expected;
  };
  // In the second row wlan0 is listed before eth0, yet eth0 is expected, so list order does not
  // decide. "lo9" has a good address and is skipped for its loopback flag alone. "odd2" has the 17
  // characters of a proper address, so checking the length is not enough.
  const Case cases[] = {
      {"nothing listed", {}, std::nullopt},
      {"universal before local, whatever the order",
       {{"docker0", "02:42:AC:11:00:02", false}, {"wlan0", "3C:22:FB:01:02:03", false}, {"eth0", "00:1A:2B:3C:4D:5E", false}},
       eth0},
      {"only a local one", {{"docker0", "02:42:ac:11:00:02", false}}, docker0},
      {"loopback, zero and multicast skipped",
       {{"lo", "00:00:00:00:00:00", true},
        {"lo9", "00:1A:2B:3C:4D:5E", true},
        {"dummy0", "00:00:00:00:00:00", false},
        {"mcast", "01:00:5E:00:00:01", false},
        {"wlan0", "3C:22:FB:01:02:03", false}},
       wlan0},
      {"no address or another form",
       {{"tun0", "", false},
        {"ib0", "80:00:02:08:FE:80:00:00:00:00:00:00:00:02:C9:03:00:0A:4B:2D", false},
        {"odd0", "00-1A-2B-3C-4D-5E", false},
        {"odd1", "00:1A:2B:3C:4D:5G", false},
        {"odd2", "0:1A:2B:3C:4D:5E:", false}},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_pick_hardware_address(c.interfaces), c.expected) << c.what;
}

}  // namespace
}  // namespace corvane
