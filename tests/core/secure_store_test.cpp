// SecureCredentialStore: the refusal rules and the value rules against a fake
// backend, and the keychain contract against a real Secret Service
// (gnome-keyring on the throwaway session bus of scripts/run-tests).
#include "core/secure_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "config/tunables.hpp"
#include "core/log.hpp"
#include "core/qt_core_app.hpp"

namespace corvane {
namespace {

// ---------------------------------------------------------------- fakes

struct FakeKeychain {
  std::map<std::string, std::string> items;  // "service|account" -> secret
  // Runs before the operation touches `items`, so a hook that throws leaves the stored items as
  // they were.
  std::function<void(const std::string& op)> fail;  // throws to simulate a failure
};

// Identifier, priority and kind are whatever the test dictates. The items live in a shared
// FakeKeychain, so a test can still inspect or break them after the store has taken its backend.
class FakeBackend final : public KeychainBackend {
 public:
  FakeBackend(std::string id, std::optional<double> prio, KeychainKind kind, std::shared_ptr<FakeKeychain> kc)
      : id_(std::move(id)), prio_(prio), kind_(kind), kc_(std::move(kc)) {}
  std::string identifier() const override { return id_; }
  std::optional<double> priority() const override { return prio_; }
  KeychainKind kind() const override { return kind_; }
  std::optional<std::string> get_password(const std::string& s, const std::string& a) override {
    if (kc_->fail) kc_->fail("get");
    auto it = kc_->items.find(s + "|" + a);
    // A missing item is an ordinary empty answer, unlike a keychain failure, which throws.
    if (it == kc_->items.end()) return std::nullopt;
    return it->second;
  }
  void set_password(const std::string& s, const std::string& a, const std::string& secret) override {
    if (kc_->fail) kc_->fail("set");
    kc_->items[s + "|" + a] = secret;
  }
  void delete_password(const std::string& s, const std::string& a) override {
    if (kc_->fail) kc_->fail("delete");
    // erase() returns the number of removed items, so deleting an absent one raises the error that
    // the store has to absorb in DeleteTwiceSucceeds.
    if (kc_->items.erase(s + "|" + a) == 0) throw PasswordDeleteError("Password not found");
  }

 private:
  std::string id_;
  std::optional<double> prio_;
  KeychainKind kind_;
  std::shared_ptr<FakeKeychain> kc_;
};

// The default argument is evaluated on each call, so providers made without `kc` do not share
// items.
KeychainBackendProvider fake_provider(std::string id, std::optional<double> prio, KeychainKind kind,
                                      std::shared_ptr<FakeKeychain> kc = std::make_shared<FakeKeychain>()) {
  // Captures by copy, because the provider outlives these parameters. Every backend it makes works
  // on the same `kc`.
  return [=] { return std::make_unique<FakeBackend>(id, prio, kind, kc); };
}

// ---------------------------------------------------------------- refusal rules

struct BackendCase {
  // Becomes part of the generated test name, so it may hold only letters and digits and must be
  // unique among the cases.
  const char* name;
  std::string identifier;
  // nullopt means that the backend reports no priority, which is not the same as 0: the first is
  // accepted, the second refused.
  std::optional<double> priority;
  KeychainKind kind;
  // Empty: accepted. Otherwise the exact construction error.
  std::string error;
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

// The two halves enclose the backend identifier, so each expected text is first half + identifier
// + second half.
const std::string kNotEncrypting1 = "Secure credential storage is not available because the active keyring backend (";
const std::string kNotEncrypting2 =
    ") does not provide encryption. Install a supported keychain backend for your operating system (macOS "
    "Keychain, Windows Credential Manager, or Secret Service/KWallet on Linux) and restart Corvane Analytics.";
// For a backend of an accepted kind whose priority is zero or less; this text does not name the
// backend.
const std::string kLowPriority =
    "Secure credential storage is not available. Install a supported keyring backend (macOS Keychain, Windows "
    "Credential Manager, or Secret Service/KWallet on Linux) and restart Corvane Analytics.";

class BackendRules : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendRules, ConstructionAcceptsOnlyEncryptingBackends) {
  const BackendCase& c = GetParam();
  // Building and checking the name in one lambda lets the accepting and the refusing branch run
  // the same code.
  auto build = [&] {
    SecureCredentialStore store("svc", "acct", fake_provider(c.identifier, c.priority, c.kind));
    EXPECT_EQ(store.backend_name(), c.identifier);
  };
  if (c.error.empty()) {
    EXPECT_NO_THROW(build());
  } else {
    // A plain try block instead of EXPECT_THROW, because the whole message is compared and not
    // just the exception type.
    try {
      build();
      FAIL() << "accepted " << c.identifier;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// Some cases pin the order of the rules. FailingBackend has priority 0 yet expects the encryption
// text, so the kind is judged before the priority. PlaintextInNameAnyCase has an accepted kind and
// a positive priority, so only its name can refuse it. 0.5 passes and 0 does not, which puts the
// limit just above zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackendRules,
    ::testing::Values(
        BackendCase{"SecretServiceNoPriority", "SecretService Keyring", std::nullopt, KeychainKind::SecretService, ""},
        BackendCase{"KWalletPositive", "kwallet.DBusKeyring", 4.9, KeychainKind::KWallet, ""},
        BackendCase{"MacSmallPositive", "macOS.Keyring", 0.5, KeychainKind::MacOSKeychain, ""},
        BackendCase{"WindowsCredentialManager", "Windows.WinVaultKeyring", 5, KeychainKind::WindowsCredentialManager,
                    ""},
        BackendCase{"FileBackend", "keyrings.alt.file.EncryptedKeyring", 0.6, KeychainKind::File,
                    kNotEncrypting1 + "keyrings.alt.file.EncryptedKeyring" + kNotEncrypting2},
        BackendCase{"PlaintextInNameAnyCase", "Custom PlainText Store", 1, KeychainKind::SecretService,
                    kNotEncrypting1 + "Custom PlainText Store" + kNotEncrypting2},
        BackendCase{"NullBackend", "null.Keyring", std::nullopt, KeychainKind::Null,
                    kNotEncrypting1 + "null.Keyring" + kNotEncrypting2},
        BackendCase{"FailingBackend", "fail.Keyring", 0, KeychainKind::Failing,
                    kNotEncrypting1 + "fail.Keyring" + kNotEncrypting2},
        BackendCase{"ChainedBackend", "chainer.ChainerBackend", 10, KeychainKind::Chained,
                    kNotEncrypting1 + "chainer.ChainerBackend" + kNotEncrypting2},
        BackendCase{"UnknownKind", "someone.Keyring", 1, KeychainKind::Other,
                    kNotEncrypting1 + "someone.Keyring" + kNotEncrypting2},
        BackendCase{"PriorityZero", "SecretService Keyring", 0, KeychainKind::SecretService, kLowPriority},
        BackendCase{"PriorityNegative", "kwallet.DBusKeyring", -1, KeychainKind::KWallet, kLowPriority}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureStoreConstruction, NoKeychainSupportAndFailingPlatformGiveTheirTexts) {
  try {
    // An empty provider, one with no function to call, has a text of its own, different from that
    // of a provider that was called and failed.
    SecureCredentialStore store("svc", "acct", KeychainBackendProvider{});
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with this sentence.
    EXPECT_EQ(text.rfind("Secure credential storage is not available.", 0), 0u) << text;
    EXPECT_NE(text.find("ensure your operating system keychain (Keychain Access on macOS, Credential Manager on "
                        "Windows, Secret Service or KWallet on Linux) is installed and unlocked, then restart "
                        "Corvane Analytics."),
              std::string::npos)
        << text;
  }
  const std::string init_failed =
      "Secure credential storage could not be initialised. Ensure your operating system keychain is available "
      "and unlocked, then restart Corvane Analytics.";
  // A provider may fail by throwing or by returning a null pointer; both must end in the same
  // message, so that callers never see the inner "No keyring" text.
  for (auto provider : {KeychainBackendProvider([]() -> std::unique_ptr<KeychainBackend> {
                          throw NoKeyringError("No keyring");
                        }),
                        KeychainBackendProvider([]() -> std::unique_ptr<KeychainBackend> { return nullptr; })}) {
    try {
      SecureCredentialStore store("svc", "acct", provider);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), init_failed);
    }
  }
}

TEST(SecureStoreConstruction, LogsTheBackendServiceAndAccount) {
  std::vector<std::pair<LogLevel, std::string>> lines;
  // The sink has to be in place before the store is built, since the line is logged during
  // construction.
  ScopedLogSink sink([&](LogLevel level, const std::string&, const std::string& message) {
    lines.emplace_back(level, message);
  });
  SecureCredentialStore store("Corvane Analytics", "APICredentials",
                              fake_provider("SecretService Keyring", std::nullopt, KeychainKind::SecretService));
  // ASSERT rather than EXPECT: the next lines index lines[0], which must exist.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, LogLevel::Info);
  EXPECT_EQ(lines[0].second,
            "Using keyring backend SecretService Keyring for secure credential storage (service=Corvane Analytics "
            "account=APICredentials)");
}

// ---------------------------------------------------------------- values (fake keychain)

class StoreWithFake : public ::testing::Test {
 protected:
  // Declared before `store`, because members are initialised in declaration order and the store's
  // provider copies this pointer.
  std::shared_ptr<FakeKeychain> kc = std::make_shared<FakeKeychain>();
  SecureCredentialStore store{"svc", "acct",
                              fake_provider("SecretService Keyring", std::nullopt, KeychainKind::SecretService, kc)};
  // Uses the key that FakeBackend builds from service and account. operator[] creates an empty
  // item when there is none, so a test of absence must look at `items` directly.
  std::string& item() { return kc->items["svc|acct"]; }
};

TEST_F(StoreWithFake, SaveDropsAbsentValuesAndKeepsOrder) {
  // ordered_json keeps the order of insertion, which the exact text comparison below depends on;
  // the null member has to vanish rather than be stored as null.
  nlohmann::ordered_json payload = {{"client_id", "abc"}, {"remember_me", "1"}, {"server_url", nullptr}};
  store.save(payload);
  EXPECT_EQ(item(), R"({"client_id": "abc", "remember_me": "1"})");
}

TEST_F(StoreWithFake, LoadReadsOnlyJsonObjects) {
  // A null `secret` marks the case that uses the generated `deep` text in place of a literal.
  struct Case {
    const char* secret;
    std::optional<TextMap> expected;
  };
  // Scalars come back as text, so 42 becomes "42" and true becomes "true", while a null member is
  // dropped. The literal around \xa9 is split in two because a hex escape takes every hex digit
  // that follows, and would swallow the c of "cret".
  const Case cases[] = {
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[\"a\", \"b\"]", std::nullopt},
      {"\"text\"", std::nullopt},
      {R"({"client_id": "abc", "units": 42, "ratio": 0.5, "flag": true, "gone": null})",
       TextMap{{"client_id", "abc"}, {"units", "42"}, {"ratio", "0.5"}, {"flag", "true"}}},
      {R"({"subdomain": "acme", "client_secret": "s\u00e9cret"})",
       TextMap{{"subdomain", "acme"}, {"client_secret", "s\xc3\xa9" "cret"}}},
      // Items the application never writes: not UTF-8, nested without end.
      {"{\"subdomain\": \"caf\xe9\"}", std::nullopt},
      {nullptr, std::nullopt},
  };
  // The brackets balance and the outer value is an object, so only the depth of 200000 sets this
  // item apart. Loading has to return nothing, without running out of stack on the way.
  const std::string deep = R"({"client_id": "abc", "subdomain": )" + std::string(200000, '[') +
                           std::string(200000, ']') + "}";
  for (const auto& c : cases) {
    item() = c.secret != nullptr ? std::string(c.secret) : deep;
    // Cuts the failure message to 80 characters, as the deep item is over 400000 long.
    EXPECT_EQ(store.load(), c.expected) << item().substr(0, 80);
  }
  // No item at all, as opposed to the empty item of the first case, which did exist.
  kc->items.clear();
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(StoreWithFake, DeleteTwiceSucceeds) {
  store.save(TextMap{{"client_id", "abc"}});
  EXPECT_NO_THROW(store.delete_());
  // Nothing is left by now, so the backend throws PasswordDeleteError and the store must treat
  // that as success.
  EXPECT_NO_THROW(store.delete_());
  EXPECT_TRUE(kc->items.empty());
}

TEST_F(StoreWithFake, KeychainFailuresBecomeTheAccessText) {
  std::vector<std::string> errors;
  ScopedLogSink sink([&](LogLevel level, const std::string&, const std::string& message) {
    // Keeps errors only, so that lines of other levels cannot upset the count of exactly one per
    // failure.
    if (level == LogLevel::Error) errors.push_back(message);
  });
  const std::string base = kKeychainAccessBaseText;
  struct Case {
    const char* action;
    std::function<void()> call;
    bool no_keyring;
    std::string expected;
  };
  // A KeychainError adds its own message under "Details:", whereas a NoKeyringError yields the
  // base text alone, its message being left out.
  const Case cases[] = {
      {"save", [&] { store.save(TextMap{{"a", "b"}}); }, false,
       base + "\n\nDetails: Cannot create an item in a locked collection"},
      {"load", [&] { (void)store.load(); }, false, base + "\n\nDetails: Cannot create an item in a locked collection"},
      {"delete", [&] { store.delete_(); }, false, base + "\n\nDetails: Cannot create an item in a locked collection"},
      {"load", [&] { (void)store.load(); }, true, base},
  };
  for (const auto& c : cases) {
    // The sink collects across the whole loop, so the errors of the previous case must go before
    // the next count.
    errors.clear();
    // Ignores the operation name, so that whichever backend call the action makes first is the one
    // that fails.
    kc->fail = [&](const std::string&) {
      if (c.no_keyring) throw NoKeyringError("No recommended backend was available.");
      throw KeychainError("Cannot create an item in a locked collection");
    };
    try {
      c.call();
      ADD_FAILURE() << c.action << " did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.expected) << c.action;
    }
    ASSERT_EQ(errors.size(), 1u) << c.action;
    // Checks only the start of the line: the action's own name must appear there, for example
    // "Secure credential store save failed: ".
    EXPECT_EQ(errors[0].rfind(std::string("Secure credential store ") + c.action + " failed: ", 0), 0u) << errors[0];
  }
}

TEST(CredentialJsonText, EscapesLikeTheStoredFormat) {
  struct Case {
    TextMap members;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{"a", "b"}, {"c", ""}}, R"({"a": "b", "c": ""})"},
      {{{"q", "say \"hi\"\\ now"}}, R"({"q": "say \"hi\"\\ now"})"},
      {{{"ctl", "a\nb\tc\r\x01\x7f"}}, R"({"ctl": "a\nb\tc\r\u0001\u007f"})"},
      {{{"name", "Zo\xc3\xab \xe2\x82\xac"}}, R"({"name": "Zo\u00eb \u20ac"})"},
      {{{"emoji", "\xf0\x9f\x98\x80"}}, R"({"emoji": "\ud83d\ude00"})"},
      {{{"bad", "a\xff"}}, R"({"bad": "a\ufffd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_json_text(c.members), c.expected);
}

// ---------------------------------------------------------------- real Secret Service

bool in_test_session() { return std::getenv("CORVANE_IN_TEST_SESSION") != nullptr; }

// A keychain item of its own per test, so parallel test processes never meet.
class RealKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_qt_core_app();
    // The process id separates parallel runs, and the test name separates tests within one
    // process.
    service = "Corvane Analytics Test " + std::to_string(::getpid()) + " " +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    try {
      store = std::make_unique<SecureCredentialStore>(service, "APICredentials");
    } catch (const std::exception& e) {
      // A missing keychain is a skip on an ordinary machine, but a failure inside the test
      // session, where one is expected. Both macros return from SetUp, leaving `store` and `raw`
      // null.
      if (!in_test_session()) GTEST_SKIP() << "no Secret Service here (scripts/run-tests provides one): " << e.what();
      FAIL() << e.what();
    }
    // A second way to the same item that bypasses the store, so tests can read the exact stored
    // text or plant a corrupt one.
    raw = system_keychain_provider(service)();
  }
  // Also runs after a skipped or failed SetUp, hence the null check. Deleting an absent item
  // succeeds, so tests that already removed theirs need no special case.
  void TearDown() override {
    if (store) store->delete_();
  }
  std::string service;
  std::unique_ptr<SecureCredentialStore> store;
  std::unique_ptr<KeychainBackend> raw;
};

TEST_F(RealKeychain, BackendIsTheSecretService) {
  EXPECT_EQ(store->backend_name(), "QtKeychain (Secret Service)");
  EXPECT_EQ(raw->kind(), KeychainKind::SecretService);
}

TEST_F(RealKeychain, RoundTripStoresTheExactJsonText) {
  EXPECT_EQ(store->load(), std::nullopt);
  const TextMap saved{{"client_id", "id-\xc3\xa9"},
                      {"client_secret", "s3cr\"et\\"},
                      {"subdomain", "acme"},
                      {"server_url", "https://backend.example"},
                      {"remember_me", "1"}};
  store->save(saved);
  // Reads through `raw`, since a load by the store would not reveal a changed format that it both
  // writes and reads.
  EXPECT_EQ(raw->get_password(service, "APICredentials"),
            R"({"client_id": "id-\u00e9", "client_secret": "s3cr\"et\\", "subdomain": "acme", )"
            R"("server_url": "https://backend.example", "remember_me": "1"})");
  EXPECT_EQ(store->load(), saved);
}

TEST_F(RealKeychain, SaveReplacesAndDeleteTwiceSucceeds) {
  store->save(TextMap{{"client_id", "first"}, {"remember_me", "1"}});
  // The second save has no remember_me, and the load below must not find one: saving replaces the
  // whole item and does not merge members.
  store->save(TextMap{{"client_id", "second"}});
  EXPECT_EQ(store->load(), (TextMap{{"client_id", "second"}}));
  EXPECT_NO_THROW(store->delete_());
  EXPECT_NO_THROW(store->delete_());
  EXPECT_EQ(store->load(), std::nullopt);
}

TEST_F(RealKeychain, CorruptItemReadsAsNothingAndIsOverwritten) {
  for (const char* corrupt : {"not json at all", "[1, 2, 3]"}) {
    // Planted through `raw`, because the store itself writes only JSON objects. The second text is
    // valid JSON but an array, so parsing alone does not make an item acceptable.
    raw->set_password(service, "APICredentials", corrupt);
    EXPECT_EQ(store->load(), std::nullopt) << corrupt;
  }
  // The corrupt item is still there; saving must work without a delete first.
  store->save(TextMap{{"client_id", "fresh"}});
  EXPECT_EQ(store->load(), (TextMap{{"client_id", "fresh"}}));
}

TEST_F(RealKeychain, CallsFromAnotherThreadWork) {
  std::optional<TextMap> seen;
  std::thread worker([&] {
    store->save(TextMap{{"client_id", "from-worker"}});
    seen = store->load();
  });
  // join() orders the worker's write to `seen` before the read below, so no lock is needed.
  worker.join();
  EXPECT_EQ(seen, (TextMap{{"client_id", "from-worker"}}));
}

// ---------------------------------------------------------------- keychains in a session of their own
//
// These run the same test binary again inside a fresh session bus: one with a
// password-protected keyring that nobody unlocked, one with no bus at all.

constexpr const char* kChildMode = "CORVANE_KEYCHAIN_CHILD";

// Runs this test again in a child set up by `script`; the child's exit status.
int run_child(const std::string& mode, const std::string& script) {
  // Linux only: the link gives the full path of the running binary, whatever directory or name it
  // was started with.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Selects exactly the running test, so the child enters the same test body and takes the branch
  // for its mode there.
  const std::string filter = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  auto dir = std::filesystem::temp_directory_path() / ("corvane-keychain-" + std::to_string(::getpid()) + "-" + mode);
  std::filesystem::create_directories(dir);
  auto path = dir / "child.sh";
  {
    // The stream lives in a block of its own, so that the script is flushed and closed before bash
    // reads it.
    std::ofstream out(path);
    // Data and runtime directories point into `dir`, which keeps the child away from the user's
    // keyring files. `child` is exported as a function because a script may call it from a nested
    // bash, as the locked one does.
    out << "set -u\n"
        << "export " << kChildMode << "=" << mode << "\n"
        << "export XDG_DATA_HOME='" << (dir / "data").string() << "'\n"
        << "export XDG_RUNTIME_DIR='" << (dir / "run").string() << "'\n"
        << "mkdir -p \"$XDG_DATA_HOME\" \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n"
        << "child() { '" << self << "' --gtest_filter='" << filter << "' >\"" << (dir / "child.log").string()
        << "\" 2>&1; }\n"
        << "export -f child\n"
        << script;
  }
  // Names bash explicitly, since system() uses sh and exported functions are a bash feature. The
  // value is a wait status, so an exit code of 1 arrives as 256; callers only compare it with 0.
  int rc = std::system(("bash '" + path.string() + "'").c_str());
  std::ifstream log(dir / "child.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // Exit status 0 is not enough: a child whose test was skipped, or whose filter matched nothing,
  // also exits with 0. Only the summary line shows that one test really passed.
  if (rc != 0 || text.find("[  PASSED  ] 1 test.") == std::string::npos) {
    ADD_FAILURE() << "the child did not pass its one test; output:\n" << text;
    // Makes the result nonzero so that the caller's comparison with 0 fails as well.
    if (rc == 0) rc = 1;
  }
  return rc;
}

bool have(const char* program) {
  // `command -v` is built into the shell and returns 0 only when it finds the program, without
  // running it.
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string child_mode() {
  // Empty means that this process is the parent; a null pointer must not reach the std::string.
  const char* v = std::getenv(kChildMode);
  return v ? v : "";
}

TEST(LockedKeychain, SaveIsRefusedWithTheKeychainsExplanation) {
  // The one test body plays both parts: the child started by run_child does the checks here, and
  // the parent goes on to the script below.
  if (child_mode() == "locked") {
    testing::ensure_qt_core_app();
    SecureCredentialStore store("Corvane Analytics Locked Test", "APICredentials");
    // Loading from the locked keychain reports nothing stored instead of throwing; only the save
    // is refused.
    EXPECT_EQ(store.load(), std::nullopt);
    try {
      store.save(TextMap{{"client_id", "abc"}, {"remember_me", "1"}});
      FAIL() << "a locked keychain accepted the item";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string(kKeychainAccessBaseText) +
                              "\n\nDetails: Cannot create an item in a locked collection");
    }
    // Keeps the child from going on to start a child of its own.
    return;
  }
  if (!have("dbus-run-session") || !have("gnome-keyring-daemon")) GTEST_SKIP() << "needs dbus and gnome-keyring";
  // A keyring with a password is made once, then the daemon starts again
  // without it: the login collection exists and stays locked.
  const std::string script = R"(
dbus-run-session -- bash -c '
  printf "a-password\n" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  first=$!
  for i in $(seq 100); do [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break; sleep 0.1; done
  kill $first; wait $first 2>/dev/null
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
  second=$!
  child; rc=$?
  kill $second 2>/dev/null
  exit $rc
'
)";
  // The script waits up to 100 times 0.1 s, ten seconds in all, for the keyring file to appear. It
  // then ends the first daemon and waits for it before the second starts, so that the unlocked one
  // cannot answer the child. The child's status is saved in `rc` before the clean-up, which would
  // otherwise overwrite it.
  EXPECT_EQ(run_child("locked", script), 0);
}

TEST(NoSessionBus, StoreRefusesToStart) {
  if (child_mode() == "nobus") {
    testing::ensure_qt_core_app();
    try {
      // Uses the default provider, so the real platform lookup runs and has to fail during
      // construction, not at the first load or save.
      SecureCredentialStore store("Corvane Analytics No Bus Test", "APICredentials");
      FAIL() << "started without any keychain";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Secure credential storage could not be initialised. Ensure your operating system keychain is "
                "available and unlocked, then restart Corvane Analytics.");
    }
    return;
  }
  const std::string script = R"(
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
child
)";
  // The display variables go too, because D-Bus can find or launch a session bus through the
  // display when no address is set. `child` is the script's last command, so its status becomes
  // that of the script.
  EXPECT_EQ(run_child("nobus", script), 0);
}

}  // namespace
}  // namespace corvane
