#include "sim_server.hpp"

#include <stdlib.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "sim_http.hpp"

namespace corvane::sim::detail {

struct ConnectionTag;

// Connections that have carried a request and are still open, by number.
struct OpenConnections {
  std::mutex mu;
  std::uint64_t numbered = 0;
  std::map<std::uint64_t, ConnectionTag*> open;
};

// What a connection's TLS state carries: its number, its socket, and
// whether the simulator has closed it. It leaves the open connections when
// the TLS state is freed, before its socket is closed.
struct ConnectionTag {
  std::shared_ptr<OpenConnections> registry;
  std::uint64_t number = 0;
  int socket = -1;
  std::atomic<bool> closed{false};
};

namespace {

void free_connection_tag(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  auto* tag = static_cast<ConnectionTag*>(ptr);
  if (tag == nullptr) return;
  {
    std::lock_guard lock(tag->registry->mu);
    tag->registry->open.erase(tag->number);
  }
  delete tag;
}

int connection_tag_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_connection_tag);
  return index;
}

// The tag of the connection `ssl` belongs to, made when it first carries a
// request. One connection is served by one worker at a time.
ConnectionTag* tag_of(SSL* ssl, const std::shared_ptr<OpenConnections>& registry) {
  auto* tag = static_cast<ConnectionTag*>(SSL_get_ex_data(ssl, connection_tag_index()));
  if (tag == nullptr) {
    tag = new ConnectionTag();
    tag->registry = registry;
    tag->socket = SSL_get_fd(ssl);
    {
      std::lock_guard lock(registry->mu);
      tag->number = ++registry->numbered;
      registry->open[tag->number] = tag;
    }
    SSL_set_ex_data(ssl, connection_tag_index(), tag);
  }
  return tag;
}

}  // namespace

HttpsServer::HttpsServer(const SimOptions& options, const HostNames& hosts, Handler handler)
    : opt_(options),
      hosts_(hosts),
      handler_(std::move(handler)),
      open_connections_(std::make_shared<OpenConnections>()) {}

HttpsServer::~HttpsServer() {
  try {
    stop();
  } catch (...) {
  }
}

void HttpsServer::open() {
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection must not end the process
  stopping_ = false;

  // Folder for the CA and the public key.
  if (opt_.state_dir.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "corvane-sim-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("corvane-sim: cannot create a temporary folder");
    state_dir_ = templ;
    own_state_dir_ = true;
  } else {
    state_dir_ = opt_.state_dir;
    std::filesystem::create_directories(state_dir_);
  }

  certs_ = std::make_unique<ServerCertificates>(hosts_.certificate_names(),
                                                [this](const std::string& name) { return hosts_.below_ours(name); });
  const TlsMaterial& tls = certs_->material();
  ca_path_ = state_dir_ / "ca.pem";
  key_path_ = state_dir_ / "update_public.pem";
  {
    std::ofstream(ca_path_) << tls.ca_pem;
    std::ofstream(state_dir_ / "server.pem") << tls.leaf_pem;
    std::ofstream(key_path_) << update_public_key_pem();
  }

  server_ = std::make_unique<httplib::SSLServer>(tls.leaf_cert.get(), tls.leaf_key.get());
  if (!server_->is_valid()) throw std::runtime_error("corvane-sim: TLS server setup failed");
  certs_->attach(server_->ssl_context());
  const int threads = std::max(4, opt_.threads);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  // Replies go out as a header write and a body write. With Nagle's
  // algorithm on, the body waits for the client's delayed ACK of the
  // headers: 40 ms on every request.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(std::max(1, opt_.keep_alive_idle_seconds));
  server_->set_keep_alive_max_count(static_cast<std::size_t>(std::max(1, opt_.keep_alive_requests)));
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);
  server_->set_payload_max_length(64u * 1024u * 1024u);
  const auto without_body = [this](const httplib::Request& req, httplib::Response& res) {
    if (arrived_on_closed(req)) {
      res.status = 500;
      return;
    }
    handler_(req, req.body, res);
  };
  // A request without Content-Length or Transfer-Encoding has no body
  // (general-ledger pages are POSTed that way); read one only when announced.
  const auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    if (arrived_on_closed(req)) {
      res.status = 500;
      return;
    }
    std::string body;
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      reader([&body](const char* data, std::size_t len) {
        body.append(data, len);
        return true;
      });
    }
    handler_(req, body, res);
  };
  server_->Get(".*", without_body);
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Delete(".*", with_body);
  server_->Patch(".*", with_body);
  server_->Options(".*", without_body);
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    answer_error(res, 500, "Internal Server Error", what);
  });

  if (opt_.port == 0) {
    port_ = server_->bind_to_any_port(opt_.bind_address);
  } else {
    port_ = server_->bind_to_port(opt_.bind_address, opt_.port) ? opt_.port : -1;
  }
  if (port_ <= 0) {
    server_.reset();
    throw std::runtime_error("corvane-sim: cannot listen on " + opt_.bind_address + ":" + std::to_string(opt_.port));
  }
}

ConnectionInfo HttpsServer::connection_of(const httplib::Request& req) {
  if (req.ssl == nullptr) return {};
  SSL* ssl = const_cast<SSL*>(req.ssl);
  return {tag_of(ssl, open_connections_)->number, SSL_session_reused(ssl) == 1};
}

bool HttpsServer::arrived_on_closed(const httplib::Request& req) {
  return req.ssl != nullptr && tag_of(const_cast<SSL*>(req.ssl), open_connections_)->closed;
}

std::size_t HttpsServer::close_connections() {
  OpenConnections& registry = *open_connections_;
  std::lock_guard lock(registry.mu);
  const std::size_t closed = registry.open.size();
  // The sockets stay the server's to close; shut, they end at its next read.
  for (const auto& [number, tag] : registry.open) {
    tag->closed = true;
    if (tag->socket >= 0) ::shutdown(tag->socket, SHUT_RDWR);
  }
  registry.open.clear();
  return closed;
}

void HttpsServer::serve() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  running_ = true;
}

void HttpsServer::stop() {
  if (!server_) return;
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  running_ = false;
  if (own_state_dir_ && !state_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state_dir_, ec);
    state_dir_.clear();
    own_state_dir_ = false;
  }
}

}  // namespace corvane::sim::detail
