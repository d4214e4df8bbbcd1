#pragma once
// The HTTPS server the simulator listens with: the state folder (the CA,
// the leaf and the update key as PEM files), the server's certificates,
// its worker threads, how a request's body is read, and the connections
// requests came on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "sim_hosts.hpp"
#include "sim_tls.hpp"
#include "simulator.hpp"

namespace corvane::sim::detail {

struct OpenConnections;

// The TLS connection a request came on.
struct ConnectionInfo {
  // Numbered from 1 in the order connections first carried a request; 0
  // for a request that did not come over TLS.
  std::uint64_t number = 0;
  // The connection's handshake resumed an earlier TLS session.
  bool session_resumed = false;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;

  HttpsServer(const SimOptions& options, const HostNames& hosts, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Writes the state folder, makes the certificates and binds the port.
  // Throws std::runtime_error when it cannot.
  void open();
  // Accepts requests on the opened port; returns once they are accepted.
  void serve();
  // Stops serving and removes a state folder of its own.
  void stop();

  bool running() const { return running_; }
  // Set from stop() on: answers that wait should end.
  const std::atomic<bool>& stopping() const { return stopping_; }
  int port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_path_; }
  const std::filesystem::path& update_key_file() const { return key_path_; }

  // The connection `req` came on, numbered when it first carries a request.
  ConnectionInfo connection_of(const httplib::Request& req);
  // Closes every open connection that has carried a request, without a
  // word; a request read off one after it never reaches the handler.
  // Returns how many it closed.
  std::size_t close_connections();

 private:
  // A request read off a connection closed by close_connections() (it
  // arrived before the close took hold) is answered by no one.
  bool arrived_on_closed(const httplib::Request& req);


  const SimOptions& opt_;
  const HostNames& hosts_;
  Handler handler_;
  std::unique_ptr<ServerCertificates> certs_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::filesystem::path state_dir_;
  bool own_state_dir_ = false;
  std::filesystem::path ca_path_;
  std::filesystem::path key_path_;
  std::shared_ptr<OpenConnections> open_connections_;
};

}  // namespace corvane::sim::detail
