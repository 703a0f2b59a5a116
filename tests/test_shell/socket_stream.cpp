/*
 * Serves one request's bytes from two sources in order: the block received before the request was
 * handed over, then the socket. Each socket read or write first polls, so a silent peer costs a
 * bounded wait. BoundedServer::serve compares consumed() with the header and body length to decide
 * whether the connection can be kept, and only then calls take_unread() to pass leftover bytes on
 * to the next request.
 */
#include "socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvyn_test_shell {
namespace {

bool wait_for(int socket, short events, std::chrono::milliseconds timeout) {
  pollfd p{socket, events, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  // poll reports POLLHUP and POLLERR even when not asked for. They count as ready, so the recv or
  // send that follows returns the end or the error instead of waiting for the time-out.
  return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

SocketStream::SocketStream(int socket, std::string received, std::chrono::milliseconds read_timeout,
                           std::chrono::milliseconds write_timeout)
    : socket_(socket), received_(std::move(received)), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool SocketStream::is_readable() const {
  return offset_ < received_.size() || wait_for(socket_, POLLIN, read_timeout_);
}

bool SocketStream::is_writable() const {
  if (!wait_for(socket_, POLLOUT, write_timeout_)) return false;
  // A peer that has gone away: the server stops writing an event stream to it.
  pollfd p{socket_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return false;
  char byte;
  // Peeking leaves the bytes of a following request in place. Only a result of 0, the peer's
  // orderly close, means not writable; pending data or a would-block error does not.
  return !(p.revents & POLLIN) || ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  // One call never mixes the two sources. With 10 buffered bytes left and a size of 64 it returns
  // 10, and the next call goes to the socket.
  if (offset_ < received_.size()) {
    const std::size_t n = std::min(size, received_.size() - offset_);
    std::memcpy(ptr, received_.data() + offset_, n);
    offset_ += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!wait_for(socket_, POLLIN, read_timeout_)) return -1;
  ssize_t n = 0;
  do {
    n = ::recv(socket_, ptr, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) consumed_ += static_cast<std::size_t>(n);
  // 0 means the peer closed its side; a time-out or a socket error gives -1.
  return n;
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  if (!wait_for(socket_, POLLOUT, write_timeout_)) return -1;
  ssize_t n = 0;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process. The count returned may be less than size.
    n = ::send(socket_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_of(address, ip, port);
}

std::string SocketStream::take_unread() {
  // With 300 bytes received and 220 used, this returns the last 80. consumed_ keeps its count.
  std::string rest = received_.substr(std::min(offset_, received_.size()));
  received_.clear();
  offset_ = 0;
  return rest;
}

}  // namespace corvyn_test_shell
