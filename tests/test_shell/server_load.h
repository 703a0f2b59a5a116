#pragma once
// A server that keeps POST /ipc answering while other clients hold connections. A connection waits for each
// request's header block in the header gate (no thread of its own; kHeaderTime at most, at most
// kMaxWaitingConnections at once, one more is refused at once); a complete request is served by a worker
// thread, up to kMaxConnectionThreads (event streams hold one for as long as they last); at most
// kMaxEventStreams /events streams are open at once; a request body over the largest page call is refused
// (413) before it is read, and a body that sends nothing for kReadTimeout is dropped.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

namespace corvyn_test_shell {

inline constexpr std::size_t kMaxConnectionThreads = 64;
inline constexpr std::size_t kMaxWaitingConnections = 512;
inline constexpr std::chrono::seconds kHeaderTime{10};
inline constexpr int kMaxEventStreams = 8;
inline constexpr std::chrono::seconds kReadTimeout{5};
inline constexpr std::chrono::seconds kWriteTimeout{5};

class HeaderGate;
class GrowingThreadPool;  // growing_thread_pool.h
struct WaitingConnection;

class BoundedServer : public httplib::Server {
 public:
  BoundedServer();
  ~BoundedServer() override;

  // Listens on a free port of 127.0.0.1 and gives it (0 or less when none), with room for a burst of
  // connections the accepting thread has not yet taken (the library's backlog of 5 dropped some of a
  // burst of 200, each then retried by the client a second or more later).
  int listen_on_loopback();

  // For a handler that answers before the request's body is read (on the thread that serves it): the
  // connection closes after the reply, so the body is not taken for the next request.
  static void answer_without_reading_body(httplib::Response& res);

 private:
  class Connections;
  // Called by the server for each accepted socket: hands it to the header gate.
  bool process_and_close_socket(socket_t sock) override;
  // On a worker: serves the request whose header block has arrived, then gives a kept-alive connection
  // back to the gate.
  void serve(WaitingConnection connection);

  std::unique_ptr<GrowingThreadPool> workers_;
  std::unique_ptr<HeaderGate> gate_;
};

// The open /events streams; a stream past the limit is refused at once rather than holding a thread.
class EventStreamSlots {
 public:
  bool try_take() {
    int open = open_.load();
    while (open < kMaxEventStreams) {
      if (open_.compare_exchange_weak(open, open + 1)) return true;
    }
    return false;
  }
  void give_back() { open_.fetch_sub(1); }

 private:
  std::atomic<int> open_ = 0;
};

}  // namespace corvyn_test_shell
