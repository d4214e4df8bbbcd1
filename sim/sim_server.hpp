#pragma once
// The HTTPS server the simulator listens with: the state folder (the CA,
// the leaf and the update key as PEM files), the server's certificates,
// its worker threads, and how a request's body is read.
#include <atomic>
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

 private:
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
};

}  // namespace corvane::sim::detail
