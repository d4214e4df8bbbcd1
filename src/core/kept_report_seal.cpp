/*
 * Encrypts and authenticates kept report data, and computes the names entries are filed under. A
 * SealKeys object derives its two keys once, when built; seal and open share one, entry_id uses
 * the other. A blob opens only with the associated data it was sealed with, so a caller must
 * rebuild those bytes exactly. Sealing, naming and key derivation throw when the crypto library
 * fails, whereas open answers false for a blob it cannot authenticate.
 */
#include "core/kept_report_seal.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "services/byte_codec.hpp"
#include "services/text.hpp"

namespace corvane::kept_reports_detail {

namespace {

// The default nonce length of GCM in EVP, so neither seal nor open sets one. Another value would
// need that extra call and would make blobs already stored unreadable.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

[[noreturn]] void crypto_failed(const char* what) {
  throw std::runtime_error(std::string("kept reports: ") + what + " failed");
}

// Deterministic: the same master and info give the same key each time, which is what lets a later
// run open earlier blobs. A different info gives an unrelated key.
Key256 derive(const Key256& master, std::string_view info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) crypto_failed("HKDF");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!ctx) crypto_failed("HKDF");
  // A writable array because the parameter constructor takes a plain char pointer; the length 0
  // passed below makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(master.data()), master.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  Key256 out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) crypto_failed("HKDF");
  return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_cipher() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) crypto_failed("cipher context");
  return ctx;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// EVP_CipherUpdate (encrypting or decrypting, as `ctx` was begun) over
// `size` bytes of `in`, the associated data when `out` is null. EVP lengths
// are ints: longer inputs go through in steps.
bool cipher_update(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, std::size_t size) {
  // The largest power of two that fits an int. An input of 2.5 GiB goes through as 1, 1 and 0.5
  // GiB; an empty one makes no call and succeeds. GCM output is as long as its input, so out + at
  // stays in step with in + at.
  constexpr std::size_t kStep = 1 << 30;
  int n = 0;
  for (std::size_t at = 0; at < size; at += kStep) {
    const int len = static_cast<int>(std::min(kStep, size - at));
    if (EVP_CipherUpdate(ctx, out != nullptr ? out + at : nullptr, &n, in + at, len) != 1) return false;
  }
  return true;
}

}  // namespace

Key256 random_key() {
  Key256 key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) crypto_failed("random key");
  return key;
}

// The two labels are part of the stored format: changing the first makes existing blobs
// unopenable, changing the second makes existing entry names unfindable.
SealKeys::SealKeys(const Key256& master)
    : seal_key_(derive(master, "corvane kept reports: entries")),
      id_key_(derive(master, "corvane kept reports: entry names")) {}

// OPENSSL_cleanse is used because a compiler may drop an ordinary memset on an object about to
// die. Each copy of a SealKeys wipes its own keys.
SealKeys::~SealKeys() {
  OPENSSL_cleanse(seal_key_.data(), seal_key_.size());
  OPENSSL_cleanse(id_key_.data(), id_key_.size());
}

// The same request gives the same id under the same key, so an entry can be looked up by it. The
// lengths keep ("ab", "c") and ("a", "bc") apart.
std::string SealKeys::entry_id(std::string_view endpoint, std::string_view payload) const {
  ByteWriter w;
  w.put_text(endpoint);
  w.put_text(payload);
  const std::string& message = w.bytes();
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, id_key_.data(), id_key_.size(), bytes(message),
                message.size(), out, sizeof out, &out_len) == nullptr) {
    crypto_failed("HMAC");
  }
  return std::string(reinterpret_cast<const char*>(out), out_len);
}

std::string SealKeys::seal(std::string_view associated, std::string_view plain) const {
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // A fresh nonce for each call: using one twice under the same key would break both the secrecy
  // and the authentication of GCM.
  if (RAND_bytes(o, static_cast<int>(kNonceBytes)) != 1) crypto_failed("nonce");
  CipherCtx ctx = new_cipher();
  int n = 0;
  unsigned char* c = o + kNonceBytes;
  // Associated data has to go in before the plaintext; a null output tells EVP that the bytes are
  // only to be authenticated.
  if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), seal_key_.data(), o, nullptr) != 1 ||
      !cipher_update(ctx.get(), nullptr, bytes(associated), associated.size()) ||
      !cipher_update(ctx.get(), c, bytes(plain), plain.size()))
    crypto_failed("encrypt");
  // Final writes no bytes for GCM, so pointing it at the tag's place does no harm. The tag can be
  // fetched only after it. A plaintext of 100 bytes ends as 128: nonce 0 to 11, ciphertext 12 to
  // 111, tag 112 to 127.
  if (EVP_EncryptFinal_ex(ctx.get(), c + plain.size(), &n) != 1) crypto_failed("encrypt");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), c + plain.size()) != 1)
    crypto_failed("encrypt");
  return out;
}

bool SealKeys::open(std::string_view associated, std::string_view sealed, std::string& out) const {
  // Keeps the subtraction below from wrapping around. Exactly 28 bytes is valid and stands for an
  // empty plaintext.
  if (sealed.size() < kNonceBytes + kTagBytes) return false;
  const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
  const unsigned char* nonce = bytes(sealed);
  const unsigned char* cipher = nonce + kNonceBytes;
  unsigned char tag[kTagBytes];
  std::memcpy(tag, cipher + length, kTagBytes);
  CipherCtx ctx = new_cipher();
  int n = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), seal_key_.data(), nonce, nullptr) != 1 ||
      !cipher_update(ctx.get(), nullptr, bytes(associated), associated.size()))
    return false;
  // Kept as an offset because resize may move the buffer; p is taken only afterwards. For the same
  // reason neither input may be a view into out.
  const std::size_t start = out.size();
  out.resize(start + length);
  auto* p = reinterpret_cast<unsigned char*>(out.data()) + start;
  // The plaintext is written to out before it is verified; only the final call, with the tag
  // already set, tells whether it is genuine.
  const bool ok = cipher_update(ctx.get(), p, cipher, length) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), p + length, &n) == 1;
  if (!ok) {
    // Nothing unauthenticated stays behind.
    OPENSSL_cleanse(p, length);
    out.resize(start);
  }
  return ok;
}

std::string key_to_hex(const Key256& key) { return hex_lower(key.data(), key.size()); }

bool key_from_hex(std::string_view text, Key256& key) {
  if (text.size() != key.size() * 2) return false;
  // Decoded into a local array first, so a bad digit halfway through leaves the caller's key
  // unchanged.
  Key256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  key = out;
  return true;
}

}  // namespace corvane::kept_reports_detail
