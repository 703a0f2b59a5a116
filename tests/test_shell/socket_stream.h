#pragma once
// The server's view of one connection while a request is served: first the bytes the header gate already
// read, then the socket itself, each read and write waiting at most its time-out.
#include <httplib.h>

#include <chrono>
#include <string>

namespace corvyn_test_shell {

class SocketStream : public httplib::Stream {
 public:
  SocketStream(int socket, std::string received, std::chrono::milliseconds read_timeout,
               std::chrono::milliseconds write_timeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

  // The bytes the server has read so far.
  std::size_t consumed() const { return consumed_; }
  // The bytes read ahead that the request did not use (the start of the next one).
  std::string take_unread();

 private:
  const int socket_;
  std::string received_;
  std::size_t offset_ = 0;
  std::size_t consumed_ = 0;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds write_timeout_;
};

}  // namespace corvyn_test_shell
