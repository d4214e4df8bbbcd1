#pragma once
// The cryptography of kept reports (inside core only): two keys derived
// from the store's one key with HKDF-SHA256, one for AES-256-GCM, one for the
// keyed hash (HMAC-SHA256) that names an entry without showing its request.
#include <array>
#include <string>
#include <string_view>

namespace corvane::kept_reports_detail {

using Key256 = std::array<unsigned char, 32>;

// Bytes from the system's random source; throws std::runtime_error when it fails.
Key256 random_key();

class SealKeys {
 public:
  explicit SealKeys(const Key256& master);
  ~SealKeys();
  SealKeys(const SealKeys&) = default;
  SealKeys& operator=(const SealKeys&) = default;

  // HMAC-SHA256 of the endpoint and the payload (each with its length), 32 bytes.
  std::string entry_id(std::string_view endpoint, std::string_view payload) const;
  // 12-byte random nonce, ciphertext, 16-byte tag.
  std::string seal(std::string_view associated, std::string_view plain) const;
  // Appends the plaintext to `out`; false (and `out` as it was) when the
  // blob is malformed or fails authentication.
  bool open(std::string_view associated, std::string_view sealed, std::string& out) const;

 private:
  Key256 seal_key_{};
  Key256 id_key_{};
};

// Lower-case hex of a key, and back (false unless exactly 64 hex digits).
std::string key_to_hex(const Key256& key);
bool key_from_hex(std::string_view text, Key256& key);

}  // namespace corvane::kept_reports_detail
