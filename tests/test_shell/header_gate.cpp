/*
 * Parks accepted sockets in a list guarded by `mutex_` until their header block is whole, then
 * hands each one to `ready_` together with the bytes already read. `admit` runs on the caller's
 * thread and appends to the list; the poller thread runs `run`, which expires, polls and reads the
 * waiting sockets. An eventfd wakes that thread when the list grows or `stop` is called. Each
 * socket has one owner at a time: the list, the poller's local `done` list, or whoever receives it
 * through `ready_`.
 */
#include "header_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace corvyn_test_shell {
namespace {

// A short reply that closes the connection; a client that does not read it loses nothing of ours.
void refuse(int socket, int status, std::string_view reason, std::string_view error) {
  const std::string body = "{\"ok\":false,\"error\":\"" + std::string(error) + "\"}";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

void close_socket(int socket) {
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
}

// A blank line ends an HTTP header block; bytes after it belong to the body or to a following
// request.
bool header_block_complete(const std::string& received) { return received.find("\r\n\r\n") != std::string::npos; }

}  // namespace

HeaderGate::HeaderGate(std::size_t max_waiting, std::chrono::milliseconds header_time, Ready ready)
    : max_waiting_(max_waiting),
      header_time_(header_time),
      ready_(std::move(ready)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) {
    std::perror("test shell: eventfd");
    std::exit(1);
  }
  poller_ = std::thread([this] { run(); });
}

HeaderGate::~HeaderGate() {
  stop();
  ::close(wake_fd_);
}

void HeaderGate::admit(int socket, std::string received, std::size_t served) {
  WaitingConnection connection{socket, std::move(received), served,
                               std::chrono::steady_clock::now() + header_time_};
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(socket);
      return;
    }
    // The limit is tested before completeness, so a full list turns away even a connection whose
    // headers have already arrived.
    if (waiting_.size() >= max_waiting_) {
      refuse(socket, 503, "Service Unavailable", "too many connections");
      return;
    }
    // A request that arrived whole behind the previous one needs no waiting.
    if (!header_block_complete(connection.received)) {
      waiting_.push_back(std::move(connection));
      const std::uint64_t one = 1;
      (void)::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  // Called after the lock is released: `ready_` may block, and the poller needs `mutex_` to go on
  // serving the other connections.
  ready_(std::move(connection));
}

void HeaderGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Without this wake the poller could sleep in `poll` for up to a second before it sees
    // `stopping_`.
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
  // Joined before the list is emptied, because the poller may be holding connections in `done` and
  // puts the unfinished ones back. The lock must be free here, since the poller takes it to do so.
  if (poller_.joinable()) poller_.join();
  std::lock_guard lock(mutex_);
  for (const auto& connection : waiting_) close_socket(connection.socket);
  waiting_.clear();
}

bool HeaderGate::take_input(WaitingConnection& connection) {
  char buffer[4096];
  const ssize_t n = ::recv(connection.socket, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n <= 0) {
    close_socket(connection.socket);
    return true;
  }
  connection.received.append(buffer, static_cast<std::size_t>(n));
  // Only an unfinished block is refused for its size, as the excess may be body bytes. With 65,000
  // bytes held, a read of 4,096 makes 69,096, over the limit of 65,536: refused without a blank
  // line, passed on with one.
  if (connection.received.size() > kMaxHeaderBytes && !header_block_complete(connection.received)) {
    refuse(connection.socket, 431, "Request Header Fields Too Large", "the request's headers are too large");
    return true;
  }
  if (!header_block_complete(connection.received)) return false;
  ready_(std::move(connection));
  return true;
}

void HeaderGate::run() {
  std::vector<pollfd> polled;
  for (;;) {
    auto wait = std::chrono::milliseconds(1000);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      const auto now = std::chrono::steady_clock::now();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->deadline <= now) {
          // A kept-alive connection with no new request is simply closed, as an idle one.
          if (it->served > 0 && it->received.empty()) {
            close_socket(it->socket);
          } else {
            refuse(it->socket, 408, "Request Timeout", "the request's headers did not arrive in time");
          }
          it = waiting_.erase(it);
          continue;
        }
        // Rounded up so that 0.4 ms left becomes a 1 ms wait; rounded down it would be 0, and the
        // loop would spin until the deadline.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(it->deadline - now));
        ++it;
      }
      polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
      for (const auto& connection : waiting_) polled.push_back(pollfd{connection.socket, POLLIN, 0});
    }
    // A timeout or an interrupted call goes back to the top, where deadlines are checked again.
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) <= 0) continue;
    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
    }
    std::list<WaitingConnection> done;
    {
      // Only this thread removes from the list and admissions go to its end: the connections polled are
      // still its first ones, in the same order.
      std::lock_guard lock(mutex_);
      auto it = waiting_.begin();
      for (std::size_t i = 1; i < polled.size(); ++i) {
        // Taken before the splice, after which `it` belongs to `done` and its successor is no
        // longer the next waiting connection.
        auto next = std::next(it);
        if (polled[i].revents != 0) done.splice(done.end(), waiting_, it);
        it = next;
      }
    }
    // Read outside the lock: handing a connection on may wait for a worker.
    for (auto it = done.begin(); it != done.end();) {
      auto next = std::next(it);
      if (!take_input(*it)) {
        std::lock_guard lock(mutex_);
        // Goes back with its original deadline, so sending a byte now and then buys no extra time.
        waiting_.splice(waiting_.end(), done, it);
      }
      it = next;
    }
  }
}

}  // namespace corvyn_test_shell
