#pragma once
// A pool that grows a thread whenever a task finds no idle one to take it, up to its limit (httplib's own
// pool is fixed at the processor count, which 15 event streams used up).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvyn_test_shell {

class GrowingThreadPool {
 public:
  explicit GrowingThreadPool(std::size_t limit) : limit_(limit) {}
  ~GrowingThreadPool() { shutdown(); }
  GrowingThreadPool(const GrowingThreadPool&) = delete;
  GrowingThreadPool& operator=(const GrowingThreadPool&) = delete;

  void enqueue(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    // An idle worker counts as such until it wakes and takes a task: one is grown whenever the tasks
    // waiting outnumber the workers that will take them, else a task handed over right after another
    // could wait for a worker the first one holds (an event stream holds its worker as long as it lasts).
    // Once stopping no worker is added: shutdown joins the workers it has, and a worker added after it
    // would end the process as a thread never joined. A task left then is dropped with the pool (the
    // process is ending).
    if (!stopping_ && tasks_.size() > idle_ && workers_.size() < limit_) {
      workers_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  // The workers waiting for a task now.
  std::size_t idle_workers() {
    std::lock_guard lock(mutex_);
    return idle_;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;  // stopping, and nothing left to serve
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace corvyn_test_shell
