/*
 * Tests the update check from its parts up to the whole. Canonical text, base64 decoding, manifest
 * verification, version order, link and key rules are first called directly with tables of cases.
 * A key pair made in the process signs manifests, so good and spoilt signatures can be produced at
 * will. The fixture tests then put a manifest on the simulated server, run the check against its
 * address and read the outcome, the offer and the request log. The simulator can also sign with a
 * key of its own, which differs from the test's and so gives the untrusted case.
 */
#include "core/update_check.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "core/qt_core_app.hpp"
#include "support/sim_session.hpp"

namespace corvane {
namespace {

using testing_support::ScopedEnv;

// A key pair made by the test; signs manifests the way a publisher would.
class TestKey {
 public:
  // The P-256 form is there to give a well-formed public key of the wrong type. It must not be
  // used with sign(), whose padding setting belongs to RSA.
  explicit TestKey(bool rsa = true) : key_(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256")) {}
  ~TestKey() { EVP_PKEY_free(key_); }
  // The object owns a raw key pointer that its destructor frees, so a copy would free the same key
  // twice.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    // The pointer received here leads into memory owned by the BIO, so the bytes are copied into
    // the string before BIO_free releases them.
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  }
  std::string sign(const std::string& payload) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t len = 0;
    // The context handed back through pctx belongs to ctx and goes away with it, so it is not
    // freed separately.
    EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key_);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    // With no output buffer the call signs nothing and only reports the largest size a signature
    // can have, 256 bytes for a 2048-bit RSA key.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    // The second call has put the true length into len, which may be below the maximum asked for
    // at first.
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return base64(sig);
  }
  // The manifest with "signature" added over its canonical form.
  nlohmann::json signed_manifest(nlohmann::json m) const {
    // The canonical form leaves out a top-level "signature", so storing the result here does not
    // alter the text it was made over.
    m["signature"] = sign(canonical_manifest_payload(m));
    return m;
  }
  static std::string base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock appends. A 256-byte signature needs 4 * 86 + 1 = 345; the call returns 344
    // and the resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  EVP_PKEY* key_;
};

// One RSA key for the whole process, made at the first call, so the slow generation runs once. It
// is constant, so tests can share it without affecting one another.
const TestKey& publisher() {
  static const TestKey key;
  return key;
}

// Returned unsigned. The line break and the non-ASCII letter in the notes make a signature over
// this manifest depend on the escaping and UTF-8 rules of the canonical form too.
nlohmann::json base_manifest() {
  return nlohmann::json{{"latest_version", "1.2.0"},
                        {"download_url", "https://downloads.example.com/corvane"},
                        {"release_notes", "Faster ledger loading.\nKlar f\u00fcr 2027."}};
}

// Signer and verifier must arrive at the same bytes, so the exact text is compared, not a parsed
// value. In the second case the names sort as U+007A, U+00E9, U+20AC, U+1D11E. The number
// 18446744073709551615 is the largest unsigned 64-bit value and would lose digits on a way through
// a double.
TEST(CanonicalPayload, SortedCompactUtf8WithOnlyTheNecessaryEscapes) {
  struct Case {
    const char* manifest;
    const char* payload;
  } cases[] = {
      // Members sorted at every level, the signature left out (only at the top).
      {R"({"b":1,"a":{"d":[1,2],"c":"x","signature":"s"},"signature":"zz"})",
       R"({"a":{"c":"x","d":[1,2],"signature":"s"},"b":1})"},
      // Code-point order of names, non-ASCII written as itself.
      {"{\"\xf0\x9d\x84\x9e\":1,\"\xe2\x82\xac\":2,\"z\":3,\"\xc3\xa9\":4}",
       "{\"z\":3,\"\xc3\xa9\":4,\"\xe2\x82\xac\":2,\"\xf0\x9d\x84\x9e\":1}"},
      // Escapes: quote, backslash, the five short forms, other controls as
      // \u00xx; "/" and DEL stay as they are.
      {R"({"s":"q\"b\\ \b\f\n\r\t \u0001\u001f / \u007f \u00e9"})",
       "{\"s\":\"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \x7f \xc3\xa9\"}"},
      // Integers in plain decimal, true, false and null as such.
      {R"({"n":-12,"u":18446744073709551615,"t":true,"f":false,"z":null,"e":1.5,"w":[]})",
       R"({"e":1.5,"f":false,"n":-12,"t":true,"u":18446744073709551615,"w":[],"z":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_manifest_payload(nlohmann::json::parse(c.manifest)), c.payload) << c.manifest;
  }
}

// The optional keeps failure apart from an empty result: empty text decodes to zero bytes, while
// nullopt means the text could not be decoded. In "c2lnbg" the last group has two characters and
// needs two "=", so none or one is refused; "c2lnbmE=" has three in its last group and needs one.
TEST(Base64, SkipsForeignCharactersAndRefusesIncorrectPadding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"c2lnbmF0dXJl", std::string("signature")},
      {"c2ln\nbmF0\r\ndXJl", std::string("signature")},  // line breaks are skipped
      {"c2l*nbg==", std::string("sign")},                 // so is anything outside the alphabet
      {"c2lnbg==", std::string("sign")},
      {"c2lnbmE=", std::string("signa")},
      {"=c2lnbg==", std::string("sign")},                 // "=" where no padding can be
      {"c2lnbg==ignored", std::string("sign")},           // nothing after complete padding counts
      {"", std::string()},
      {"c2lnbg", std::nullopt},                            // padding missing
      {"c2lnbg=", std::nullopt},                           // padding short
      {"c2lnb", std::nullopt},                             // one character too many
  };
  for (const Case& c : cases) EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
}

TEST(ManifestVerification, OnlyAManifestSignedByTheConfiguredKeyIsTrusted) {
  const TestKey& key = publisher();
  // A sound RSA key that signed nothing here, so its case fails at the signature and not at the
  // form of the key.
  const TestKey other;
  const TestKey ec(false);
  const nlohmann::json good = key.signed_manifest(base_manifest());
  // Changes or adds one member without signing again. Any change outside "signature" therefore
  // leaves a signature over the old payload, which is why even an extra "channel" member must be
  // refused.
  auto with = [&](const char* member, nlohmann::json value) {
    nlohmann::json m = good;
    m[member] = std::move(value);
    return m;
  };
  std::string wrapped = good["signature"].get<std::string>();
  // Breaks the text after every 60 characters. The step is 61 because the inserted break counts in
  // the growing string: for 344 characters the breaks go in at 60, 121, 182, 243 and 304, and the
  // size is read anew on each pass.
  for (std::size_t i = 60; i < wrapped.size(); i += 61) wrapped.insert(i, "\n");

  struct Case {
    const char* what;
    nlohmann::json manifest;
    std::optional<std::string> key;
    const char* error;  // nullptr: trusted
  } cases[] = {
      {"signed", good, key.public_pem(), nullptr},
      {"members in another order", nlohmann::json::parse(R"({"signature":)" + good["signature"].dump() +
                                                         R"(,"release_notes":)" + good["release_notes"].dump() +
                                                         R"(,"latest_version":"1.2.0","download_url":)" +
                                                         good["download_url"].dump() + "}"),
       key.public_pem(), nullptr},
      {"signature with line breaks", with("signature", wrapped), key.public_pem(), nullptr},
      {"key with blanks around it", good, "\n  " + key.public_pem() + "  \n", nullptr},
      {"changed version", with("latest_version", "9.9.9"), key.public_pem(),
       "Update manifest signature verification failed."},
      {"member added", with("channel", "beta"), key.public_pem(), "Update manifest signature verification failed."},
      {"signed by another key", good, other.public_pem(), "Update manifest signature verification failed."},
      {"not an object", nlohmann::json::array({good}), key.public_pem(),
       "Update manifest did not return a JSON object."},
      {"no signature", base_manifest(), key.public_pem(), "Update manifest is missing a digital signature."},
      {"signature not text", with("signature", 5), key.public_pem(), "Update manifest is missing a digital signature."},
      {"blank signature", with("signature", "  "), key.public_pem(), "Update manifest is missing a digital signature."},
      {"bad padding", with("signature", "c2lnbg"), key.public_pem(), "Update manifest signature was not valid base64."},
      {"no key", good, std::nullopt,
       "Update signature public key is not configured. Set CORVANE_UPDATE_PUBLIC_KEY or provide "
       "assets/keys/update_public.pem."},
      {"blank key", good, std::string(" \n"),
       "Update signature public key is not configured. Set CORVANE_UPDATE_PUBLIC_KEY or provide "
       "assets/keys/update_public.pem."},
      {"not a key", good, std::string("-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----"),
       "Update signature public key is invalid."},
      {"not RSA", good, ec.public_pem(), "Update signature public key must be an RSA public key."},
  };
  for (const Case& c : cases) {
    // A new cache for each case, so nothing kept from an earlier key can decide a later case.
    UpdateKeyCache keys;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(verify_update_manifest(c.manifest, c.key, keys)) << c.what;
    } else {
      try {
        verify_update_manifest(c.manifest, c.key, keys);
        ADD_FAILURE() << c.what << ": trusted";
      } catch (const UpdateManifestError& e) {
        // Both sides are C strings, so the macro for text is needed; EXPECT_EQ would compare
        // addresses. An exception of another type is not caught here and fails the test.
        EXPECT_STREQ(e.what(), c.error) << c.what;
      }
    }
  }
}

// Runs of digits are compared in order as numbers: 1.1.10 is newer than 1.1.9 because 10 > 9,
// though plain text would sort it first. When one list of numbers begins with the whole of the
// other, the longer is newer, so "1.1.1-beta2", read as (1, 1, 1, 2), comes after 1.1.1.
TEST(VersionOrder, DigitRunsCompareAsWholeNumbersOfAnyLength) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.1.10", "1.1.9", true},
      {"1.2.0", "1.2", true},
      {"1.2", "1.2.0", false},
      {"2", "1.9.9", true},
      {"1.1.1-beta2", "1.1.1", true},
      {"1.1.1", "1.1.1", false},
      {"1.1.0", "1.1.1", false},
      {"v1.01.1", "1.1.1", false},  // leading zeros change nothing
      {"beta", "0", false},          // no digits: (0)
      {"1", "beta", true},
      // Runs longer than any machine integer.
      {"1.1.100000000000000000000000000001", "1.1.100000000000000000000000000000", true},
      {"1.1.99999999999999999999999999999", "1.1.100000000000000000000000000000", false},
      {"18446744073709551616", "18446744073709551615", true},
  };
  for (const Case& c : cases) {
    // Equal versions must give false, or the running version would be offered to itself. The last
    // case passes from 2^64 - 1 to 2^64, where a 64-bit number would wrap to 0.
    EXPECT_EQ(version_is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

TEST(DownloadLinks, OnlyHttpsUrlsWithAHostAreOpened) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://downloads.example.com/corvane", true},
      {"HTTPS://downloads.example.com", true},
      {"http://downloads.example.com", false},
      {"file:///usr/bin/corvane", false},
      {"corvane-update://install", false},
      {"/tmp/corvane.pkg", false},
      {"https://", false},
      {"https:///path", false},
      {"https://exa mple.com", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_https_download_url(c.url), c.ok) << c.url;
}

TEST(UpdateKeySetting, EnvironmentFirstThenThePackagedFile) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("corvane_key_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "assets/keys");
  // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
  // text is complete before a load reads it.
  std::ofstream(dir / "assets/keys/update_public.pem") << "\n  FILE KEY\n";
  // Never created, so looking for a key below it finds nothing.
  const auto empty = dir / "none";
  {
    ScopedEnv env(UPDATE_PUBLIC_KEY_ENV, std::string("  ENV KEY \n"));
    EXPECT_EQ(load_update_public_key_text({dir}), std::optional<std::string>("ENV KEY"));
  }
  {
    // A variable that holds only blanks counts as not set. The search then goes through the
    // folders in order, passes the one without a key file and trims the text found in the second.
    ScopedEnv env(UPDATE_PUBLIC_KEY_ENV, std::string("   "));
    EXPECT_EQ(load_update_public_key_text({empty, dir}), std::optional<std::string>("FILE KEY"));
  }
  {
    ScopedEnv env(UPDATE_PUBLIC_KEY_ENV, std::nullopt);
    EXPECT_EQ(load_update_public_key_text({empty}), std::nullopt);
  }
  // Reached even after a failed comparison, since EXPECT_EQ does not leave the test.
  std::filesystem::remove_all(dir);
}

// The running version, 1.1.1, is not part of the offer but of the expected text, so these strings
// have to follow a change of the program's version. Empty notes take their blank line with them,
// and an empty link changes the closing sentence.
TEST(UpdatePrompt, MessageLinesAsTheUserReadsThem) {
  UpdateOffer offer{"1.2.0", "https://downloads.example.com", "Faster.", {}};
  EXPECT_EQ(update_prompt_message(offer),
            "Version 1.2.0 is available.\nYou are running 1.1.1.\n\nFaster.\n\n"
            "Download the new build now? You can install it and restart when ready.");
  offer.download_url.clear();
  offer.release_notes.clear();
  EXPECT_EQ(update_prompt_message(offer),
            "Version 1.2.0 is available.\nYou are running 1.1.1.\n\n"
            "Please download the new build from your provider and restart to update.");
}

// ---- Against the simulator's /updates ------------------------------------------------

class UpdateCheckTest : public testing_support::SimTest {
 protected:
  // The override replaces the base's SetUp, so that one is called by hand. The application object
  // is needed where a test processes Qt events.
  void SetUp() override {
    SimTest::SetUp();
    testing::ensure_qt_core_app();
  }
  // Each call gets an empty key cache, so checks within one test with different keys do not
  // influence each other.
  UpdateCheckResult check(const std::optional<std::string>& key) {
    UpdateKeyCache keys;
    return check_for_update(sim().backend_url(), key, keys);
  }
  // The false keeps the simulator from signing, so the manifest goes out with the signature the
  // test has put into it.
  void serve(const nlohmann::json& manifest) { sim().set_update_manifest(manifest.dump(), false); }
};

// A link that is not https does not hold back the offer; it only leaves the offer's URL empty. A
// version is read without the blanks around it, and one made of blanks counts as nothing to offer,
// not as an error.
TEST_F(UpdateCheckTest, AVerifiedNewerVersionIsOfferedAndOnlyWithAnHttpsLink) {
  const std::string key = publisher().public_pem();
  struct Case {
    const char* version;
    nlohmann::json download_url;  // null: left out
    UpdateCheckOutcome outcome;
    const char* offered_url;
  } cases[] = {
      {"1.2.0", "https://downloads.example.com/corvane", UpdateCheckOutcome::Newer,
       "https://downloads.example.com/corvane"},
      {"1.2.0", "http://downloads.example.com/corvane", UpdateCheckOutcome::Newer, ""},
      {"1.2.0", "file:///tmp/corvane", UpdateCheckOutcome::Newer, ""},
      {"1.2.0", "corvane://install", UpdateCheckOutcome::Newer, ""},
      {"1.2.0", nullptr, UpdateCheckOutcome::Newer, ""},
      {"  1.1.100000000000000000000000001 ", "https://d.example.com", UpdateCheckOutcome::Newer,
       "https://d.example.com"},
      {"1.1.1", "https://downloads.example.com", UpdateCheckOutcome::Nothing, ""},
      {"  ", "https://downloads.example.com", UpdateCheckOutcome::Nothing, ""},
  };
  for (const Case& c : cases) {
    nlohmann::json m = {{"latest_version", c.version}, {"release_notes", "Notes."}};
    if (!c.download_url.is_null()) m["download_url"] = c.download_url;
    // Signed after the optional link is in, because a member added later would spoil the
    // signature.
    serve(publisher().signed_manifest(m));
    const UpdateCheckResult r = check(key);
    ASSERT_EQ(r.outcome, c.outcome) << c.version << " " << c.download_url;
    if (r.outcome == UpdateCheckOutcome::Newer) {
      EXPECT_EQ(r.offer->download_url, c.offered_url) << c.download_url;
      EXPECT_EQ(r.offer->release_notes, "Notes.");
    }
  }
}

TEST_F(UpdateCheckTest, MissingEndpointAndNetworkTroubleAreSilentAnUntrustedManifestIsNot) {
  const std::string key = publisher().public_pem();
  sim().set_updates_available(false);  // 404
  EXPECT_EQ(check(key).outcome, UpdateCheckOutcome::Nothing);
  sim::Fault fault;
  fault.malformed_json = true;
  sim().set_fault("/updates", fault);
  EXPECT_EQ(check(key).outcome, UpdateCheckOutcome::Nothing);
  // Starts from a default fault again; otherwise malformed_json would still be set together with
  // the dropped connection.
  fault = sim::Fault();
  fault.drop_connection = true;
  sim().set_fault("/updates", fault);
  EXPECT_EQ(check(key).outcome, UpdateCheckOutcome::Nothing);
  // Without this the checks below would still meet the dropped connection and report Nothing
  // whatever the manifest says.
  sim().clear_faults();

  // The simulator signs with its own key: without that key configured, untrusted.
  sim().set_update_manifest(base_manifest().dump(), true);
  EXPECT_EQ(check(std::nullopt).outcome, UpdateCheckOutcome::NotTrusted);
  EXPECT_EQ(check(key).outcome, UpdateCheckOutcome::NotTrusted);
  // The same manifest passes with the matching key, so the two refusals above come from the key
  // alone.
  EXPECT_EQ(check(sim().update_public_key_pem()).outcome, UpdateCheckOutcome::Newer);
  // The request carries no extra headers and no token.
  for (const auto& r : log()) {
    if (r.path != "/updates") continue;
    EXPECT_EQ(testing_support::header_value(r, "X-Corvane-Token"), nullptr);
    const char* accept = testing_support::header_value(r, "Accept");
    // The message is streamed only when the expectation fails, and a null accept makes it hold, so
    // a null pointer never reaches the stream.
    EXPECT_TRUE(accept == nullptr || std::string(accept) == "*/*") << accept;
  }
}

TEST_F(UpdateCheckTest, TheCheckerRunsOneCheckAtATimeAndNoneAfterThePrompt) {
  Tunables t = test_tunables();
  // The checker is handed no key, so the simulator's key goes into the settings before the checker
  // is made.
  t.settings.update_public_key = sim().update_public_key_pem();
  use_tunables(t);
  sim().set_update_manifest(base_manifest().dump(), true);
  std::vector<UpdateOffer> offers;
  std::vector<std::string> notes;
  // The callbacks hold references to offers and notes. Both are declared before the checker and so
  // are destroyed after it.
  UpdateChecker checker({[this] { return std::optional<std::string>(sim().backend_url()); },
                         [&](const std::string& n) { notes.push_back(n); },
                         [&](const UpdateOffer& o) { offers.push_back(o); }});
  checker.start();
  checker.start();  // one already runs
  QElapsedTimer clock;
  clock.start();
  // Waits for the offer and for the end of the run, since a check still running would make the
  // later test of running() fail. After 20 seconds the loop gives up and the assertion below
  // reports the missing offer.
  while ((offers.empty() || checker.running()) && clock.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].latest_version, "1.2.0");
  int requests = 0;
  for (const auto& r : log()) requests += r.path == "/updates";
  // Two calls of start() but one request: the second call did not queue another check for later.
  EXPECT_EQ(requests, 1);
  checker.set_prompted();
  checker.start();
  // Read straight after start(), with no events processed in between, so the call itself must have
  // declined to begin a check.
  EXPECT_FALSE(checker.running());
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace corvane
