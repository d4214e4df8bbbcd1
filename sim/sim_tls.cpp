/*
 * Builds a throwaway CA with OpenSSL, signs leaf certificates with it, and signs payloads with an
 * RSA key. ServerCertificates makes the main material once, then on_server_name picks a
 * certificate per handshake, creating and caching leaves for further accepted names. The CA must
 * be complete before make_leaf runs, since a leaf takes its issuer name, key identifier and
 * signature from it. The RSA key is separate from all this: it is shared by the whole process and,
 * where a private runtime directory exists, read from or kept in a file there.
 */
#include "sim_tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "sim_util.hpp"

namespace corvane::sim::detail {
namespace {

// Reports the oldest error in OpenSSL's queue for this thread. Because it throws, callers release
// raw OpenSSL objects before calling it.
[[noreturn]] void fail(const char* what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string("corvane-sim TLS setup: ") + what + ": " + buf);
}

PkeyPtr make_ec_key() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) fail("EC key generation");
  return key;
}

// The issuer is passed along because the authority key identifier is read from the issuer's
// certificate; for the CA, issuer and cert are the same object.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("certificate extension");
  // The certificate stores its own copy, so the extension is freed whether or not adding it
  // worked.
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) fail("adding certificate extension");
}

// Returns an unfinished certificate: the caller still has to set the issuer, add the extensions
// and sign, in that order.
X509Ptr new_cert(EVP_PKEY* key, const std::string& common_name, int days) {
  X509Ptr cert(X509_new());
  if (!cert) fail("X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  // 63 random bits keep the serial positive and within eight bytes.
  if (serial == nullptr || BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr) {
    BN_free(serial);
    fail("serial number");
  }
  BN_free(serial);
  // Valid from a day ago, so that a client whose clock runs somewhat behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24L * 3600L);
  if (X509_set_pubkey(cert.get(), key) != 1) fail("public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane-sim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

// What `write` puts into a memory BIO (a PEM writer), as text.
template <class Write>
std::string pem_text(Write write, const char* what) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) {
    BIO_free(bio);
    fail(what);
  }
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string pem_of(X509* cert) {
  return pem_text([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "PEM encoding");
}

bool is_ip(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two results.
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TlsMaterial make_tls_material(const std::vector<std::string>& names) {
  TlsMaterial m;
  m.ca_key = make_ec_key();
  m.ca_cert = new_cert(m.ca_key.get(), "corvane-sim throwaway CA", 3650);
  // The CA is its own issuer, which makes it self-signed.
  X509_set_issuer_name(m.ca_cert.get(), X509_get_subject_name(m.ca_cert.get()));
  add_ext(m.ca_cert.get(), m.ca_cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(m.ca_cert.get(), m.ca_cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must come before the authority key identifier: "keyid:always" looks up this extension in the
  // issuer, here the same certificate.
  add_ext(m.ca_cert.get(), m.ca_cert.get(), NID_subject_key_identifier, "hash");
  add_ext(m.ca_cert.get(), m.ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would break it.
  if (X509_sign(m.ca_cert.get(), m.ca_key.get(), EVP_sha256()) <= 0) fail("signing the CA");

  Leaf leaf = make_leaf(m, names);
  m.leaf_key = std::move(leaf.key);
  m.leaf_cert = std::move(leaf.cert);
  m.ca_pem = pem_of(m.ca_cert.get());
  m.leaf_pem = pem_of(m.leaf_cert.get());
  return m;
}

Leaf make_leaf(const TlsMaterial& ca, const std::vector<std::string>& names) {
  Leaf leaf;
  leaf.key = make_ec_key();
  leaf.cert = new_cert(leaf.key.get(), names.empty() ? std::string("localhost") : names.front(), 825);
  X509_set_issuer_name(leaf.cert.get(), X509_get_subject_name(ca.ca_cert.get()));
  std::string san;
  std::vector<std::string> seen;
  for (const auto& name : names) {
    if (name.empty()) continue;
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == name;
    if (dup) continue;
    seen.push_back(name);
    if (!san.empty()) san += ",";
    san += (is_ip(name) ? "IP:" : "DNS:") + name;
  }
  X509* issuer = ca.ca_cert.get();
  add_ext(leaf.cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(leaf.cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_ext(leaf.cert.get(), issuer, NID_subject_key_identifier, "hash");
  add_ext(leaf.cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  add_ext(leaf.cert.get(), issuer, NID_subject_alt_name, san);
  if (X509_sign(leaf.cert.get(), ca.ca_key.get(), EVP_sha256()) <= 0) fail("signing the leaf");
  return leaf;
}

ServerCertificates::ServerCertificates(const std::vector<std::string>& names, Accepts ours)
    : tls_(make_tls_material(names)), ours_(std::move(ours)) {
  // Kept in lower case because on_server_name lowers the client's name before comparing, host
  // names being case-insensitive.
  for (const auto& n : names) names_.push_back(lower(n));
}

void ServerCertificates::attach(SSL_CTX* ctx) {
  SSL_CTX_set_tlsext_servername_callback(ctx, &ServerCertificates::on_server_name);
  SSL_CTX_set_tlsext_servername_arg(ctx, this);
}

// Runs inside the handshake. Every return is SSL_TLSEXT_ERR_OK, so a name that is not served goes
// on with the context's certificate instead of ending the connection here.
int ServerCertificates::on_server_name(SSL* ssl, int*, void* arg) {
  auto* self = static_cast<ServerCertificates*>(arg);
  const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (sni == nullptr) return SSL_TLSEXT_ERR_OK;
  const std::string name = lower(sni);
  if (std::find(self->names_.begin(), self->names_.end(), name) != self->names_.end()) return SSL_TLSEXT_ERR_OK;
  // `ours` is called without the lock, so handshakes on several threads may call it at once. 253
  // characters is the longest DNS name in text form.
  if (!self->ours_(name) || name.size() > 253) return SSL_TLSEXT_ERR_OK;
  try {
    // Held while the leaf is made and used, so one name never gets two leaves at once and the
    // entry cannot be cleared before the connection has taken it.
    std::lock_guard lock(self->mu_);
    auto it = self->leaves_.find(name);
    if (it == self->leaves_.end()) {
      // Bounds the cache: with 513 entries, a new name empties it first. Connections already using
      // a leaf hold their own references to it.
      if (self->leaves_.size() > 512) self->leaves_.clear();
      it = self->leaves_.emplace(name, make_leaf(self->tls_, {name})).first;
    }
    // The certificate goes first, since OpenSSL refuses a private key that does not match the
    // certificate already in place.
    SSL_use_certificate(ssl, it->second.cert.get());
    SSL_use_PrivateKey(ssl, it->second.key.get());
  } catch (const std::exception&) {
    // Keep the main certificate; the client's name check will fail.
  }
  return SSL_TLSEXT_ERR_OK;
}

std::optional<std::filesystem::path> session_key_path() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  struct stat st {};
  // Any permission bit for group or others rules the directory out: 0700 passes, 0750 does not.
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return std::filesystem::path(dir) / "corvane-sim-update-key.pem";
}

PkeyPtr read_kept_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  EVP_PKEY* key = nullptr;
  // The checks use the open descriptor, so they apply to the very file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size > 0 && st.st_size < 16384) {
    std::string pem(static_cast<std::size_t>(st.st_size), '\0');
    if (::read(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size())) {
      // The BIO reads from pem without copying it, so pem must outlive it.
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      if (bio != nullptr) key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
    }
  }
  ::close(fd);
  // A key of another type or size counts as none, and the caller makes a fresh one.
  if (key != nullptr && (!EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_get_bits(key) != 2048)) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // Leftover parse errors would otherwise turn up in a later, unrelated failure message.
  ERR_clear_error();
  return PkeyPtr(key);
}

bool keep_key(const std::filesystem::path& path, EVP_PKEY* key) {
  // Written under a name of this process's own and renamed, so that a
  // reader never sees half a key.
  const std::filesystem::path temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  BIO* bio = BIO_new(BIO_s_mem());
  bool ok = bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (ok) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // A short write counts as a failure, so a partial key is not renamed into place.
    ok = len > 0 && ::write(fd, data, static_cast<std::size_t>(len)) == len;
  }
  BIO_free(bio);
  // close() stands first so that it runs even after a failure, and its own error counts too.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, path, ec);
  if (!ok || ec) std::filesystem::remove(temp, ec);
  ERR_clear_error();
  return ok && !ec;
}

EVP_PKEY* update_signing_key() {
  // Making an RSA key takes 50 to 350 ms, so one key serves every simulator
  // of the process and, through the user's runtime folder, of the session.
  // It signs only the simulator's own update manifests.
  static std::once_flag once;
  static EVP_PKEY* key = nullptr;
  // If making the key throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    const std::optional<std::filesystem::path> kept = session_key_path();
    // Ownership passes to the static pointer, which is not freed; callers only borrow the key.
    if (kept) key = read_kept_key(*kept).release();
    if (key != nullptr) return;
    key = EVP_RSA_gen(2048);
    if (key == nullptr) fail("RSA key generation");
    // The result is ignored: without a kept file, this process still has its key.
    if (kept) keep_key(*kept, key);
  });
  return key;
}

std::string update_public_key_pem() {
  EVP_PKEY* key = update_signing_key();
  return pem_text([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); }, "public key PEM");
}

std::string sign_base64(std::string_view payload) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) fail("digest context");
  std::string sig;
  std::size_t len = 0;
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to ctx and is not freed separately. The last call has no buffer and only reports
  // the size needed; the second one below signs and sets the real length, 256 bytes for RSA 2048,
  // or 344 Base64 characters.
  bool ok = EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, update_signing_key()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_DigestSignUpdate(ctx, payload.data(), payload.size()) == 1 &&
            EVP_DigestSignFinal(ctx, nullptr, &len) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) fail("signing the manifest");
  return base64_encode(sig);
}

}  // namespace corvane::sim::detail
