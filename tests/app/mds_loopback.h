#pragma once
// A loopback HTTPS server with a throwaway CA (cpp-httplib over OpenSSL) and a loopback CONNECT proxy, for
// the download tests. Nothing leaves 127.0.0.1.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mds_pki/mds_pki.h"

namespace app_test {

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer();
  ~LoopbackHttpsServer();
  httplib::Server& routes() { return *server_; }
  void start();
  std::string url(const std::string& path) const;
  // PEM of the CA that issued the server's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int port() const { return port_; }

 private:
  mds_pki::Certificate ca_, server_cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::filesystem::path ca_file_;
  int port_ = 0;
  std::thread thread_;
};

// Tunnels CONNECT requests to 127.0.0.1 and counts them.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_.load(); }

 private:
  void serve(int client);
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread accept_thread_;
  std::vector<std::thread> workers_;
};

// A loopback port with nothing listening on it.
int closed_loopback_port();

}  // namespace app_test
