#pragma once
// Where connections wait for a request's header block: one thread polls them all, so a client that sends
// its headers slowly (or not at all) holds no worker. A connection whose header block is complete goes to
// `ready`; one that is still incomplete at its deadline is answered 408 and closed (a kept-alive one that
// sent nothing more is closed); one that arrives while `max_waiting` others wait is answered 503 and closed
// at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace corvyn_test_shell {

// An accepted connection: its socket, the bytes read from it so far (the header block and perhaps the start
// of the body), and the requests it has already been served.
struct WaitingConnection {
  int socket = -1;
  std::string received;
  std::size_t served = 0;
  std::chrono::steady_clock::time_point deadline;
};

class HeaderGate {
 public:
  using Ready = std::function<void(WaitingConnection)>;

  // The largest header block read; a larger one is answered 431.
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  HeaderGate(std::size_t max_waiting, std::chrono::milliseconds header_time, Ready ready);
  ~HeaderGate();
  HeaderGate(const HeaderGate&) = delete;
  HeaderGate& operator=(const HeaderGate&) = delete;

  // Takes over the socket: its next header block must be complete within the header time from now.
  // `received` holds bytes already read past the previous request.
  void admit(int socket, std::string received = {}, std::size_t served = 0);
  // Closes every waiting connection; later admissions are closed at once.
  void stop();

 private:
  void run();
  // Reads what has arrived; true when the connection is done waiting (ready, refused or gone).
  bool take_input(WaitingConnection& connection);

  const std::size_t max_waiting_;
  const std::chrono::milliseconds header_time_;
  const Ready ready_;
  const int wake_fd_;

  std::mutex mutex_;
  std::list<WaitingConnection> waiting_;
  bool stopping_ = false;
  std::thread poller_;
};

}  // namespace corvyn_test_shell
