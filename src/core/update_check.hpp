#pragma once
// The update check: after sign-in and whenever an automatic-run plan starts,
// the service backend is asked for a signed update manifest. A manifest is
// trusted only when its RSA signature (RSASSA-PKCS1-v1_5 with SHA-256) over
// the canonical payload verifies against the public key configured at
// deployment; a trusted manifest that names a newer version is offered to the
// user once per run. Network trouble, a missing manifest or an old version
// are silent; an untrusted manifest leaves one status-line note.
//
// The public key is a setting (Settings::update_public_key), read once at
// start-up by load_update_public_key_text: the environment variable
// CORVANE_UPDATE_PUBLIC_KEY, else assets/keys/update_public.pem of the
// application's package folder. Without a key every manifest is untrusted.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

inline constexpr const char* UPDATE_PUBLIC_KEY_ENV = "CORVANE_UPDATE_PUBLIC_KEY";
inline constexpr const char* UPDATE_PUBLIC_KEY_FILE = "assets/keys/update_public.pem";
inline constexpr const char* kUpdateNotTrustedNote = "Update check skipped: manifest not trusted.";
inline constexpr const char* kUpdateUnreadableNote = "Update check skipped: manifest could not be read.";

// A manifest that must not be trusted; what() says why.
class UpdateManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key text: CORVANE_UPDATE_PUBLIC_KEY trimmed when set and not blank,
// else the trimmed text of assets/keys/update_public.pem in the first of
// `package_dirs` that holds it; absent otherwise.
std::optional<std::string> load_update_public_key_text(const std::vector<std::filesystem::path>& package_dirs);

// The canonical form of a JSON value: members of every object sorted by
// name (code-point order), "," and ":" without blanks, non-ASCII characters
// as themselves (UTF-8), only '"', '\' and control characters escaped
// (\b \f \n \r \t, others as \u00xx in lower case), integers in plain
// decimal, other numbers in the shortest text that reads back the same.
std::string canonical_json(const nlohmann::json& value);
// The signed payload: the manifest without its "signature" member, in
// canonical form.
std::string canonical_manifest_payload(const nlohmann::json& manifest);

// Standard Base64 (RFC 4648 alphabet, "=" padding). Characters outside the
// alphabet are skipped; incorrect padding gives nothing.
std::optional<std::string> decode_base64_lenient(std::string_view text);

// The parsed public key, cached after the first successful parse of a text.
class UpdatePublicKey;
class UpdateKeyCache {
 public:
  UpdateKeyCache();
  ~UpdateKeyCache();
  // Throws UpdateManifestError: not configured, invalid, not RSA.
  std::shared_ptr<const UpdatePublicKey> get(const std::optional<std::string>& key_text);

 private:
  std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const UpdatePublicKey> key_;
};

// Returns the manifest when it is signed correctly; throws UpdateManifestError.
const nlohmann::json& verify_update_manifest(const nlohmann::json& manifest,
                                             const std::optional<std::string>& key_text, UpdateKeyCache& keys);

// Versions compare by their runs of digits read as whole numbers of any
// length (a text without digits counts as 0); the first difference decides
// and a prefix is smaller. 1.1.10 > 1.1.9, 1.2.0 > 1.2, 1.1.1-beta2 > 1.1.1.
bool version_is_newer(std::string_view candidate, std::string_view current);

// True for an absolute https URL with a host and nothing that cannot be in
// a URL (blanks, control characters). Download links are opened only then.
bool is_https_download_url(std::string_view url);

// What a verified, newer manifest offers. download_url is empty unless it
// is an https URL.
struct UpdateOffer {
  std::string latest_version;
  std::string download_url;
  std::string release_notes;
  nlohmann::json manifest;
};

// The prompt's text for an offer.
std::string update_prompt_message(const UpdateOffer& offer);

enum class UpdateCheckOutcome {
  Nothing,     // no manifest, network trouble, not newer: silent
  NotTrusted,  // verification failed: one status note
  Unreadable,  // the manifest is too large, nested without end or not text: one status note
  Newer,       // offer holds the newer version
};

struct UpdateCheckResult {
  UpdateCheckOutcome outcome = UpdateCheckOutcome::Nothing;
  std::optional<UpdateOffer> offer;
  std::string failure;  // why the manifest was not trusted or could not be read
};

// The check itself (blocking; a background thread): GET base_url/updates
// with a 10-second time-out, then verification and the version test.
UpdateCheckResult check_for_update(const std::optional<std::string>& base_url,
                                   const std::optional<std::string>& key_text, UpdateKeyCache& keys);

// Runs checks on short-lived detached threads, at most one at a time, and
// hands their outcome to the interface thread. Lives as long as the run.
class UpdateChecker {
 public:
  struct Hooks {
    // The service backend base URL, normalised; absent or throwing ends the
    // check without a trace. Interface thread.
    std::function<std::optional<std::string>()> backend_base;
    // Interface thread: the status note of an untrusted manifest.
    std::function<void(const std::string&)> set_status;
    // Interface thread: a verified newer version.
    std::function<void(const UpdateOffer&)> offer;
  };
  explicit UpdateChecker(Hooks hooks);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Interface thread. Does nothing once prompted or while a check runs.
  void start();
  bool running() const;
  // Set at the first prompt, never cleared during the run (interface thread).
  bool prompted() const { return prompted_; }
  void set_prompted() { prompted_ = true; }
  // The last accepted manifest.
  std::optional<UpdateOffer> last_offer() const;

  struct Shared;

 private:
  Hooks hooks_;
  bool prompted_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
