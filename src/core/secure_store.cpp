/*
 * Stores one set of credentials as a single JSON item in the platform keychain, under a service
 * and an account name. Construction obtains a backend from the provider and keeps it only if it
 * passes the checks on its kind, name and priority; a refusal throws, so an existing store has a
 * backend. Saving turns each value into text and writes ASCII-only JSON, and loading parses that
 * text back into a map. Backend failures are logged and reach callers as runtime errors with a
 * text for the user, while an absent or unreadable item simply loads as nothing.
 */
#include "core/secure_store.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/log.hpp"
#include "services/errors.hpp"
#include "services/reply_checks.hpp"
#include "services/text.hpp"

namespace corvane {

namespace {

const Logger& store_log() {
  static const Logger logger("corvane.core.secure_store");
  return logger;
}

constexpr const char* kNoSupportText =
    "Secure credential storage is not available. Install the system keychain service for your platform "
    "(on Linux the Secret Service, for example gnome-keyring, or KWallet), then ensure your operating system "
    "keychain (Keychain Access on macOS, Credential Manager on Windows, Secret Service or KWallet on Linux) is "
    "installed and unlocked, then restart Corvane Analytics.";

constexpr const char* kInitFailedText =
    "Secure credential storage could not be initialised. Ensure your operating system keychain is available "
    "and unlocked, then restart Corvane Analytics.";

constexpr const char* kLowPriorityText =
    "Secure credential storage is not available. Install a supported keyring backend (macOS Keychain, Windows "
    "Credential Manager, or Secret Service/KWallet on Linux) and restart Corvane Analytics.";

std::string not_encrypting_text(const std::string& identifier) {
  return "Secure credential storage is not available because the active keyring backend (" + identifier +
         ") does not provide encryption. Install a supported keychain backend for your operating system (macOS "
         "Keychain, Windows Credential Manager, or Secret Service/KWallet on Linux) and restart Corvane "
         "Analytics.";
}

// A list of accepted kinds: one not named here is refused, so a new encrypting kind must be added
// before it can be used.
bool kind_encrypts(KeychainKind kind) {
  switch (kind) {
    case KeychainKind::MacOSKeychain:
    case KeychainKind::WindowsCredentialManager:
    case KeychainKind::SecretService:
    case KeychainKind::KWallet:
      return true;
    default:
      return false;
  }
}

// Decodes one UTF-8 sequence at `i`; invalid input yields U+FFFD and
// consumes one byte.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparisons below. The caller ensures i is within the string.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this many bytes; a lower result means an overlong
    // form, refused below.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC. A wrong byte
  // consumes only the lead byte, so C3 41 yields U+FFFD and then the letter A.
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C0 AF would decode to
  // 0x2F, below 0x80, so it gives U+FFFD, and the leftover AF gives another.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Takes one UTF-16 unit, at most 0xFFFF: six characters and the terminator fit the buffer.
void append_u_escape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

void append_json_string(std::string& out, const std::string& s) {
  out.push_back('"');
  // No increment here: next_code_point moves i forward by at least one byte, which also ends the
  // loop on invalid input.
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Everything outside printable ASCII is escaped, so the output does not depend on how a
    // backend treats other encodings.
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
      // give D83D and lower ten bits DE00.
      char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out.push_back('"');
}

}  // namespace

// Members follow the map's own order, as in {"a": "1", "b": "2"}; an empty map gives {}. Invalid
// UTF-8 is stored as U+FFFD, so such bytes do not come back as they were.
std::string credential_json_text(const TextMap& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, name);
    out += ": ";
    append_json_string(out, value);
  }
  out += "}";
  return out;
}

SecureCredentialStore::SecureCredentialStore(std::string service_name, std::string account_name,
                                             KeychainBackendProvider provider)
    : service_name_(std::move(service_name)), account_name_(std::move(account_name)) {
  if (!provider) throw std::runtime_error(kNoSupportText);

  std::unique_ptr<KeychainBackend> backend;
  try {
    // The provider's own error goes to the log only; the caller gets the fixed text.
    backend = provider();
  } catch (const std::exception& e) {
    store_log().warning("Keyring backend selection failed: %s", e.what());
    throw std::runtime_error(kInitFailedText);
  }
  if (!backend) throw std::runtime_error(kInitFailedText);

  const std::string identifier = backend->identifier();
  // Both tests must pass: an accepted kind is still refused when its name contains "plaintext" in
  // any letter case.
  if (!kind_encrypts(backend->kind()) || ascii_lower(identifier).find("plaintext") != std::string::npos) {
    throw std::runtime_error(not_encrypting_text(identifier));
  }
  // A backend that states no priority passes. Written as a negation so that NaN is refused along
  // with zero and negative values.
  if (auto priority = backend->priority(); priority && !(*priority > 0)) {
    throw std::runtime_error(kLowPriorityText);
  }

  backend_name_ = identifier;
  backend_ = std::move(backend);
  store_log().info("Using keyring backend %s for secure credential storage (service=%s account=%s)", backend_name_,
             service_name_, account_name_);
}

// service_name is used twice and therefore copied: argument order is unspecified, so moving it
// could leave the provider with an empty name.
SecureCredentialStore::SecureCredentialStore(std::string service_name, std::string account_name)
    : SecureCredentialStore(service_name, std::move(account_name), system_keychain_provider(service_name)) {}

SecureCredentialStore::~SecureCredentialStore() = default;

std::optional<TextMap> SecureCredentialStore::load() {
  std::optional<std::string> secret;
  try {
    secret = backend_->get_password(service_name_, account_name_);
  } catch (const std::exception& e) {
    throw _handle_keyring_error("load", e);
  }
  // An empty secret is treated like a missing one, before any parsing.
  if (!secret || secret->empty()) return std::nullopt;

  // A corrupt item reads as if nothing were stored; the next save or delete
  // replaces it. Its text is checked before it is parsed: a member nested
  // without end would otherwise be written out recursively below.
  nlohmann::ordered_json parsed;
  try {
    parsed = parse_reply_ordered(*secret, "stored credential item");
  } catch (const UnreadableReplyError& e) {
    store_log().warning("%s It reads as if nothing were stored.", e.what());
    return std::nullopt;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as a list or a number, has no members to return.
  if (!parsed.is_object()) return std::nullopt;
  return _stringify_values(parsed);
}

void SecureCredentialStore::save(const nlohmann::ordered_json& payload) {
  // Checked first because _stringify_values turns a non-object into an empty map, which would then
  // overwrite the stored item with {}.
  if (!payload.is_object()) throw std::invalid_argument("The credential payload must be a JSON object.");
  save(_stringify_values(payload));
}

// The payload is the whole item: nothing is merged with what is stored, so a caller changing one
// member must pass the others too.
void SecureCredentialStore::save(const TextMap& payload) {
  const std::string text = credential_json_text(payload);
  try {
    backend_->set_password(service_name_, account_name_, text);
  } catch (const std::exception& e) {
    throw _handle_keyring_error("save", e);
  }
}

void SecureCredentialStore::delete_() {
  // Deleting an absent item counts as success, so this may be called repeatedly.
  try {
    backend_->delete_password(service_name_, account_name_);
  } catch (const PasswordDeleteError&) {
    // Nothing to delete.
  } catch (const std::exception& e) {
    throw _handle_keyring_error("delete", e);
  }
}

// Returns the error instead of throwing it, so each caller writes the throw itself. A missing
// keychain service gets the base text alone; other failures add the backend's message as details.
std::runtime_error SecureCredentialStore::_handle_keyring_error(const std::string& action, const std::exception& error) {
  store_log().error("Secure credential store %s failed: %s", action, error.what());
  if (dynamic_cast<const NoKeyringError*>(&error) != nullptr) return std::runtime_error(kKeychainAccessBaseText);
  return std::runtime_error(std::string(kKeychainAccessBaseText) + "\n\nDetails: " + error.what());
}

TextMap SecureCredentialStore::_stringify_values(const nlohmann::ordered_json& object) {
  TextMap out;
  if (!object.is_object()) return out;
  for (const auto& [name, value] : object.items()) {
    // Null members are left out, so they read later as absent, not as empty text.
    if (value.is_null()) continue;
    // Strings are taken as they are, since dump() would add quotes. Other values become their JSON
    // text: 5 is kept as "5" and true as "true", and they load as text from then on.
    if (value.is_string()) {
      out[name] = value.get<std::string>();
    } else {
      out[name] = value.dump();
    }
  }
  return out;
}

}  // namespace corvane
