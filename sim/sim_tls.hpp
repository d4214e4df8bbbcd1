#pragma once
// Throwaway TLS material of the simulator: a CA made at start, a leaf
// certificate it signs for the simulator's host names (and, during the
// handshake, for other names of its own), and the RSA key that signs update
// manifests.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvane::sim::detail {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct TlsMaterial {
  PkeyPtr ca_key;
  X509Ptr ca_cert;
  PkeyPtr leaf_key;
  X509Ptr leaf_cert;
  std::string ca_pem;
  std::string leaf_pem;
};

// Names that parse as IPv4/IPv6 addresses become IP entries, the rest DNS
// entries. Throws std::runtime_error when OpenSSL fails.
TlsMaterial make_tls_material(const std::vector<std::string>& names);

// A leaf certificate for other names, signed by the material's CA (for
// host names the simulator meets only at connection time).
struct Leaf {
  PkeyPtr key;
  X509Ptr cert;
};
Leaf make_leaf(const TlsMaterial& ca, const std::vector<std::string>& names);

// The server's certificates: the main leaf for the listed names, and for
// any other name `ours` accepts a leaf of its own, made during the handshake
// (so that a client naming an unknown subdomain reaches the server).
class ServerCertificates {
 public:
  using Accepts = std::function<bool(const std::string&)>;
  ServerCertificates(const std::vector<std::string>& names, Accepts ours);
  ServerCertificates(const ServerCertificates&) = delete;
  ServerCertificates& operator=(const ServerCertificates&) = delete;

  const TlsMaterial& material() const { return tls_; }
  // Answers the server names of the context's handshakes; this object
  // must outlive the context.
  void attach(SSL_CTX* ctx);

 private:
  static int on_server_name(SSL* ssl, int* alert, void* arg);

  TlsMaterial tls_;
  std::vector<std::string> names_;  // lower case
  Accepts ours_;
  std::mutex mu_;
  std::map<std::string, Leaf> leaves_;
};

// The update-manifest signing key (RSA 2048), made once per process, or
// once per login session where it can be kept (below).
EVP_PKEY* update_signing_key();

// Where the signing key is kept for the session's other simulators: in
// XDG_RUNTIME_DIR when that is an absolute path to a directory of this user
// that nobody else may enter; otherwise nowhere.
std::optional<std::filesystem::path> session_key_path();
// The kept key at `path` if the file is a regular file of this user that
// nobody else may read or write, holding an RSA 2048 private key; else null.
PkeyPtr read_kept_key(const std::filesystem::path& path);
// Keeps `key` at `path` (mode 0600, written whole, then renamed into place);
// best effort, false when it could not.
bool keep_key(const std::filesystem::path& path, EVP_PKEY* key);
std::string update_public_key_pem();
// RSASSA-PKCS1-v1_5 with SHA-256, standard Base64.
std::string sign_base64(std::string_view payload);

}  // namespace corvane::sim::detail
