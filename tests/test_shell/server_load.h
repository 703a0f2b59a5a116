#pragma once
// Limits that keep POST /ipc answering while other clients hold connections: each connection is served by a
// thread of its own, up to kMaxConnectionThreads (event streams and slow senders each hold one for as long as
// they last); at most kMaxEventStreams /events streams are open at once; a request body over the largest page
// call is refused (413) before it is read, and a request that sends nothing for kReadTimeout is dropped.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace corvyn_test_shell {

inline constexpr std::size_t kMaxConnectionThreads = 64;
inline constexpr int kMaxEventStreams = 8;
inline constexpr std::chrono::seconds kReadTimeout{5};

void bound_server_load(httplib::Server& server);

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
