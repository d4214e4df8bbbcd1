/*
 * Fetches an update manifest from the backend, proves it with an RSA signature and turns a higher
 * version number into an offer for the interface. A check runs on a detached thread: the reply is
 * parsed, its signature is compared with a canonical rewriting of the manifest, and only then are
 * the version, link and notes read. The result returns to the interface thread through a mailbox.
 * The thread and the checker share one reference-counted state, so the thread may finish after the
 * checker is gone.
 */
#include "core/update_check.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/constants.hpp"
#include "config/tunables.hpp"
#include "core/backend_client.hpp"
#include "core/log.hpp"
#include "core/ui_mailbox.hpp"
#include "services/reply_checks.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

const Logger& update_log() {
  static const Logger log("corvane.core.update_check");
  return log;
}

constexpr const char* kHexDigits = "0123456789abcdef";

// Only the quote, the backslash and bytes below 0x20 are escaped; 0x7F and the bytes of UTF-8
// sequences pass unchanged. The output is signed data, so a different choice of escapes would make
// valid signatures fail.
void write_canonical_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte would be negative, pass the test below 0x20 and index the
    // digit table out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Writes a value without any blanks, recursing into objects and arrays. The signer must produce
// exactly these bytes, so any change to order, separators or number form invalidates existing
// signatures.
void write_canonical(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps members in a std::map: byte order of UTF-8
      // names, which is code-point order.
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical_string(out, it.key());
        out.push_back(':');
        write_canonical(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical(out, e);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      write_canonical_string(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    // Kept apart from the signed case because a value above the int64 range would otherwise come
    // out negative.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      // The shortest text that reads back to the same value.
      out += v.dump();
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    default:
      out += "null";
      return;
  }
}

// Gives the six-bit value of a character of the standard alphabet, or -1 for anything else. The
// URL variants "-" and "_" also give -1, as does "=", which the decoder handles before calling
// this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The runs of digits of a version text, leading zeros dropped ("0" for a
// run of zeros); (0) for a text without digits.
std::vector<std::string> version_key(std::string_view text) {
  // Numbers stay as text so that a run of any length cannot overflow. "v1.02.0" gives "1", "2",
  // "0"; letters and punctuation merely separate the runs.
  std::vector<std::string> key;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // Stopping one short of the end keeps the last digit, so "000" becomes "0" and not an empty
    // text.
    std::size_t start = i;
    while (start + 1 < j && text[start] == '0') ++start;
    key.emplace_back(text.substr(start, j - start));
    i = j;
  }
  if (key.empty()) key.emplace_back("0");
  return key;
}

// Compares two whole numbers written without leading zeros.
int compare_digits(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length text
  // order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A file that cannot be opened gives an empty text, not an error.
std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// ---- Key ------------------------------------------------------------------------

class UpdatePublicKey {
 public:
  explicit UpdatePublicKey(EVP_PKEY* key) : key_(key) {}
  // This object owns the key and frees it once; copying is deleted because two owners would free
  // it twice.
  ~UpdatePublicKey() { EVP_PKEY_free(key_); }
  UpdatePublicKey(const UpdatePublicKey&) = delete;
  UpdatePublicKey& operator=(const UpdatePublicKey&) = delete;
  EVP_PKEY* get() const { return key_; }

 private:
  EVP_PKEY* key_;
};

namespace {

// A PEM public key: SubjectPublicKeyInfo ("PUBLIC KEY") or a PKCS#1 RSA
// public key ("RSA PUBLIC KEY"). Null when the text is neither.
EVP_PKEY* parse_pem_public_key(const std::string& text) {
  struct Attempt {
    const char* structure;
    const char* type;
  } attempts[] = {{"SubjectPublicKeyInfo", nullptr}, {"type-specific", "RSA"}};
  // The first form accepts a key of any algorithm, so the caller still has to check for RSA. A key
  // that is returned belongs to the caller.
  for (const Attempt& a : attempts) {
    EVP_PKEY* pkey = nullptr;
    OSSL_DECODER_CTX* ctx =
        OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", a.structure, a.type, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (ctx == nullptr) continue;
    // The decoder advances the pointer and reduces the length as it reads, so both are set afresh
    // for each attempt.
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t length = text.size();
    const bool ok = OSSL_DECODER_from_data(ctx, &data, &length) == 1 && pkey != nullptr;
    OSSL_DECODER_CTX_free(ctx);
    if (ok) {
      // A failed first attempt leaves entries in the thread's OpenSSL error queue even when the
      // second succeeds; they are cleared so that later OpenSSL calls do not find them.
      ERR_clear_error();
      return pkey;
    }
    EVP_PKEY_free(pkey);
  }
  ERR_clear_error();
  return nullptr;
}

}  // namespace

UpdateKeyCache::UpdateKeyCache() = default;
UpdateKeyCache::~UpdateKeyCache() = default;

// Parses the key once and reuses it while the trimmed text stays the same. The lock is held
// throughout, so parallel callers do not parse it twice. Callers share ownership, and a key in use
// survives its replacement in the cache.
std::shared_ptr<const UpdatePublicKey> UpdateKeyCache::get(const std::optional<std::string>& key_text) {
  const std::string text = key_text ? trim_copy(*key_text) : std::string();
  std::lock_guard lock(mutex_);
  if (key_ && text == text_) return key_;
  if (text.empty()) {
    throw UpdateManifestError(
        "Update signature public key is not configured. Set CORVANE_UPDATE_PUBLIC_KEY or provide "
        "assets/keys/update_public.pem.");
  }
  EVP_PKEY* pkey = parse_pem_public_key(text);
  if (pkey == nullptr) throw UpdateManifestError("Update signature public key is invalid.");
  // Ownership passes to the shared pointer before the algorithm check, so the throw below also
  // frees the key.
  auto key = std::make_shared<const UpdatePublicKey>(pkey);
  if (EVP_PKEY_is_a(pkey, "RSA") != 1) {
    throw UpdateManifestError("Update signature public key must be an RSA public key.");
  }
  // The cache changes only after every check has passed; a bad text leaves the previous key and
  // its text in place.
  text_ = text;
  key_ = key;
  return key_;
}

// ---- Pure pieces ------------------------------------------------------------------

std::optional<std::string> load_update_public_key_text(const std::vector<std::filesystem::path>& package_dirs) {
  // A non-blank environment variable wins over the files; a blank one counts as unset.
  if (const char* raw = std::getenv(UPDATE_PUBLIC_KEY_ENV); raw != nullptr) {
    std::string text = trim_copy(raw);
    if (!text.empty()) return text;
  }
  for (const auto& dir : package_dirs) {
    std::error_code ec;
    const std::filesystem::path file = dir / UPDATE_PUBLIC_KEY_FILE;
    // With the error code overload, a directory that cannot be read counts as one without the file
    // and the search goes on.
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    std::string text = trim_copy(read_text_file(file));
    return text;  // the file exists: its text, even when empty
  }
  return std::nullopt;
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  write_canonical(out, value);
  return out;
}

// The signature cannot cover itself, so it is removed from a copy; the caller's manifest keeps it.
// Only the top-level member goes. {"signature":"x","b":1,"a":"y"} yields {"a":"y","b":1}.
std::string canonical_manifest_payload(const nlohmann::json& manifest) {
  nlohmann::json copy = manifest;
  if (copy.is_object()) copy.erase("signature");
  return canonical_json(copy);
}

// Skips characters outside the alphabet, such as line breaks, and stops at the first properly
// padded group. "TWE=" gives "Ma", while "TWE" without its padding gives no value. A text with no
// data characters gives an empty result, not a failure.
std::optional<std::string> decode_base64_lenient(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int quad = 0;  // data characters in the current group of four
  int pads = 0;
  for (char c : text) {
    if (c == '=') {
      if (quad < 2) continue;  // padding where none can be: skipped
      ++pads;
      if (quad + pads >= 4) return out;  // the group is complete; what follows is ignored
      continue;
    }
    const int v = base64_value(c);
    if (v < 0) continue;
    pads = 0;  // a lone "=" between data characters is skipped
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    ++quad;
    // Each byte is written as soon as eight new bits are there. For "TQ==" the buffer is 19 * 64 +
    // 16 = 1232, and shifting out the four spare bits leaves 77, "M".
    if (quad == 2) out.push_back(static_cast<char>((buffer >> 4) & 0xFF));
    if (quad == 3) out.push_back(static_cast<char>((buffer >> 2) & 0xFF));
    if (quad == 4) {
      out.push_back(static_cast<char>(buffer & 0xFF));
      quad = 0;
      buffer = 0;
    }
  }
  if (quad != 0) return std::nullopt;  // incorrect padding
  return out;
}

// Throws unless the signature matches, and otherwise returns the very manifest it was given, so
// the result lives only as long as the argument. The signature's presence and encoding are checked
// before the key is fetched, so an unsigned manifest is reported as such even when no key is
// configured.
const nlohmann::json& verify_update_manifest(const nlohmann::json& manifest,
                                             const std::optional<std::string>& key_text, UpdateKeyCache& keys) {
  if (!manifest.is_object()) throw UpdateManifestError("Update manifest did not return a JSON object.");
  auto sig = manifest.find("signature");
  if (sig == manifest.end() || !sig->is_string() || trim_copy(sig->get<std::string>()).empty()) {
    throw UpdateManifestError("Update manifest is missing a digital signature.");
  }
  const std::optional<std::string> signature = decode_base64_lenient(trim_copy(sig->get<std::string>()));
  if (!signature) throw UpdateManifestError("Update manifest signature was not valid base64.");
  const std::string payload = canonical_manifest_payload(manifest);
  const std::shared_ptr<const UpdatePublicKey> key = keys.get(key_text);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // The chain stops at the first failing step. pctx belongs to ctx and must not be freed
  // separately. EVP_DigestVerify can return negative values for errors, so only exactly 1 counts
  // as a match.
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key->get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  if (!ok) throw UpdateManifestError("Update manifest signature verification failed.");
  return manifest;
}

// Compares run by run and lets the first difference decide: "1.10" is newer than "1.9". When all
// shared runs are equal, the one with more runs is newer, so "1.2.1" is newer than "1.2"; equal
// versions are not newer.
bool version_is_newer(std::string_view candidate, std::string_view current) {
  const auto a = version_key(candidate);
  const auto b = version_key(current);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = compare_digits(a[i], b[i]);
    if (c != 0) return c > 0;
  }
  return a.size() > b.size();
}

bool is_https_download_url(std::string_view url) {
  if (url.empty()) return false;
  // Blanks and control characters are refused anywhere in the text, before it is split; bytes from
  // 0x80 up pass.
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  const UrlParts parts = split_url(url);
  return parts.scheme == "https" && !parts.hostname().empty();
}

// Empty entries in the list become blank lines once joined, which sets the notes and the closing
// question apart. An empty link changes that question into a plain instruction.
std::string update_prompt_message(const UpdateOffer& offer) {
  std::vector<std::string> lines;
  lines.push_back("Version " + (offer.latest_version.empty() ? std::string("?") : offer.latest_version) +
                  " is available.");
  lines.push_back("You are running " + std::string(APP_VERSION) + ".");
  if (!offer.release_notes.empty()) {
    lines.emplace_back();
    lines.push_back(offer.release_notes);
  }
  lines.emplace_back();
  lines.push_back(offer.download_url.empty()
                      ? "Please download the new build from your provider and restart to update."
                      : "Download the new build now? You can install it and restart when ready.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Returns the untouched default result for everything that should stay silent: no address, a
// failed request, a reply that is not JSON, no usable version, or one that is not newer.
// Unreadable and untrusted manifests carry a failure text instead.
UpdateCheckResult check_for_update(const std::optional<std::string>& base_url,
                                   const std::optional<std::string>& key_text, UpdateKeyCache& keys) {
  UpdateCheckResult result;
  if (!base_url || trim_copy(*base_url).empty()) return result;
  BackendCall call;
  call.method = HttpMethod::Get;
  call.path = "/updates";
  call.timeout_seconds = tunables().update_check_timeout_seconds;
  call.accept_json = false;  // no extra headers
  // A manifest too large, nested without end or not text leaves a note, as
  // an untrusted one does: something is wrong with the backend.
  auto unreadable = [&](const UnreadableReplyError& e) {
    update_log().warning("Update manifest could not be read: %s", e.what());
    result.outcome = UpdateCheckOutcome::Unreadable;
    result.failure = e.what();
    return result;
  };
  HttpResponse response;
  // The unreadable case is handled ahead of the general one so that it keeps its note and does not
  // end silently.
  try {
    response = backend_request(*base_url, call, std::nullopt);
  } catch (const UnreadableReplyError& e) {
    return unreadable(e);
  } catch (const std::exception& e) {
    // 404 (nothing to announce) and every other failure: silent.
    update_log().debug("Update check ended: %s", e.what());
    return result;
  }
  nlohmann::json manifest;
  try {
    manifest = parse_reply(response.body, "update manifest");
  } catch (const UnreadableReplyError& e) {
    return unreadable(e);
  } catch (const DecodeError&) {
    return result;  // not JSON: silent
  }
  // Must stay ahead of every read of the manifest's members, since the version, link and notes
  // count only once the signature has matched.
  try {
    verify_update_manifest(manifest, key_text, keys);
  } catch (const UpdateManifestError& e) {
    update_log().warning("Update manifest verification failed: %s", e.what());
    result.outcome = UpdateCheckOutcome::NotTrusted;
    result.failure = e.what();
    return result;
  }
  auto latest = manifest.find("latest_version");
  if (latest == manifest.end() || !latest->is_string()) return result;
  const std::string version = trim_copy(latest->get<std::string>());
  if (version.empty() || !version_is_newer(version, APP_VERSION)) return result;

  UpdateOffer offer;
  offer.latest_version = version;
  offer.manifest = manifest;
  if (auto url = manifest.find("download_url"); url != manifest.end() && url->is_string()) {
    const std::string text = trim_copy(url->get<std::string>());
    // Only a web page over https is ever opened; any other scheme (file:,
    // http:, a custom scheme, a local path) counts as no link.
    if (is_https_download_url(text)) offer.download_url = text;
  }
  // The notes are optional and are taken as they are, without trimming; a member of another type
  // is ignored.
  if (auto notes = manifest.find("release_notes"); notes != manifest.end() && notes->is_string()) {
    offer.release_notes = notes->get<std::string>();
  }
  result.outcome = UpdateCheckOutcome::Newer;
  result.offer = std::move(offer);
  return result;
}

// ---- Checker --------------------------------------------------------------------------

struct UpdateChecker::Shared {
  // The mailbox delivers on the thread that creates it, so the checker has to be constructed on
  // the interface thread.
  std::shared_ptr<UiMailbox> mailbox = UiMailbox::create();
  // Lives as long as the checker, so repeated checks with the same key text parse it once.
  UpdateKeyCache keys;
  std::atomic<bool> running{false};
  mutable std::mutex mutex;
  // Written by the background thread and read through last_offer(), both under the mutex.
  std::optional<UpdateOffer> last_offer;
};

UpdateChecker::UpdateChecker(Hooks hooks) : hooks_(std::move(hooks)), shared_(std::make_shared<Shared>()) {}

// Runs on the interface thread. The background thread may hold the last reference to the shared
// state; closing here deletes the mailbox's QObject on its own thread and drops results that
// arrive later.
UpdateChecker::~UpdateChecker() { shared_->mailbox->close(); }

bool UpdateChecker::running() const { return shared_->running.load(); }

std::optional<UpdateOffer> UpdateChecker::last_offer() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_offer;
}

// Does nothing while a check runs or once prompted_ is set. The test and the later store to
// running are separate steps, so calls are expected from one thread. The address hook and the
// settings are read here, before the background thread starts.
void UpdateChecker::start() {
  if (prompted_ || shared_->running.load()) return;
  std::optional<std::string> base;
  try {
    if (hooks_.backend_base) base = hooks_.backend_base();
  } catch (const std::exception&) {
    base.reset();  // an invalid backend address ends the check without a trace
  }
  const std::optional<std::string> key_text = tunables().settings.update_public_key;
  // Set before the thread exists; set inside it, a second call could slip through before the first
  // thread got going.
  shared_->running = true;
  // Captures copies and never this, because the checker may be destroyed while the request is
  // under way.
  std::thread([shared = shared_, hooks = hooks_, base, key_text] {
    UpdateCheckResult result;
    // An exception leaving a thread function would end the whole process, so a failure is logged
    // and leaves the default result.
    try {
      result = check_for_update(base, key_text, shared->keys);
    } catch (const std::exception& e) {
      update_log().debug("Update check failed: %s", e.what());
    }
    if (result.outcome == UpdateCheckOutcome::NotTrusted || result.outcome == UpdateCheckOutcome::Unreadable) {
      const char* note =
          result.outcome == UpdateCheckOutcome::NotTrusted ? kUpdateNotTrustedNote : kUpdateUnreadableNote;
      shared->mailbox->post([hooks, note] {
        if (hooks.set_status) hooks.set_status(note);
      });
    } else if (result.outcome == UpdateCheckOutcome::Newer && result.offer) {
      {
        // Stored before the post, so the offer hook already finds the offer in last_offer(); the
        // inner block releases the mutex before the mailbox takes its own.
        std::lock_guard lock(shared->mutex);
        shared->last_offer = result.offer;
      }
      shared->mailbox->post([hooks, offer = *result.offer] {
        if (hooks.offer) hooks.offer(offer);
      });
    }
    // Cleared after the post, so a hook may still see running() as true.
    shared->running = false;
  }).detach();
}

}  // namespace corvane
