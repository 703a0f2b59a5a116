/*
 * Gives the download tests their peers on loopback: a TLS server whose certificates are made on
 * construction, a proxy that relays CONNECT tunnels, and a port number that refuses connections.
 * Routes go onto the server before start(), which picks the port, so url() is useful only
 * afterwards. The proxy listens from its constructor on; one thread accepts clients and hands each
 * to a worker running serve(). Its destructor raises a flag that both kinds of thread look at
 * between short polls.
 */
#include "mds_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace app_test {
namespace {

int listen_on_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer an error return; a SIGPIPE would end the whole test
    // program. A short send is normal, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int closed_loopback_port() {
  int port = 0;
  const int fd = listen_on_loopback(&port);
  ::close(fd);
  return port;
}

LoopbackHttpsServer::LoopbackHttpsServer() {
  mds_pki::CertSpec ca;
  ca.common_name = "Corvyn Test TLS CA";
  ca.ca = true;
  ca.ca_extensions = 1;
  ca_ = mds_pki::make_certificate(ca);
  mds_pki::CertSpec server;
  server.common_name = "127.0.0.1";
  server.san_dns = {"localhost"};
  // url() names the server by address, so the certificate needs the address as an IP entry, not
  // just as its common name.
  server.san_ip = {"127.0.0.1"};
  server_cert_ = mds_pki::make_certificate(server, &ca_);
  server_ = std::make_unique<httplib::SSLServer>(server_cert_.cert.get(), server_cert_.key.get());
  std::random_device random;
  ca_file_ = std::filesystem::temp_directory_path() / ("corvyn-test-ca-" + std::to_string(random()) + ".pem");
  std::ofstream(ca_file_) << ca_.pem();
}

void LoopbackHttpsServer::start() {
  // Binding happens on the calling thread, so port_ is set before the listening thread exists; the
  // wait below makes a return mean that the server is running.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(ca_file_, ignored);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

ConnectProxy::ConnectProxy() {
  listener_ = listen_on_loopback(&port_);
  accept_thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      workers_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // The accept thread is the only one that adds to workers_, so once it is joined the vector can
  // be walked without a lock. The listener closes last because that thread polls it.
  accept_thread_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.1": only loopback targets are tunnelled.
  const auto colon = head.find(':');
  const auto space = head.find(' ', colon);
  const bool loopback = head.rfind("CONNECT 127.0.0.1:", 0) == 0;
  const int upstream = loopback ? connect_loopback(std::stoi(head.substr(colon + 1, space - colon - 1))) : -1;
  if (upstream < 0) {
    const char refusal[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    write_all(client, refusal, sizeof refusal - 1);
    ::close(client);
    return;
  }
  // Counted before the 200 goes out, so a client whose download has finished finds its tunnel in
  // the count; refused requests do not count.
  ++tunnels_;
  const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  write_all(client, established, sizeof established - 1);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, 50) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // Hang-ups and errors are read as well: recv then returns 0 or less, which ends both
      // directions.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      closed = n <= 0 || !write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
    }
    if (closed) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace app_test
