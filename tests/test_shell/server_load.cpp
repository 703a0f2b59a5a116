#include "server_load.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "corvyn/json.h"
#include "json_reply.h"
#include "shell/bridge.h"

namespace corvyn_test_shell {
namespace {

// A pool that grows a thread whenever a connection finds none idle, up to its limit (httplib's own pool is
// fixed at the processor count, which 15 event streams used up).
class GrowingThreadPool : public httplib::TaskQueue {
 public:
  explicit GrowingThreadPool(std::size_t limit) : limit_(limit) {}
  ~GrowingThreadPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    if (idle_ == 0 && workers_.size() < limit_) {
      workers_.emplace_back([this] { work(); });
    } else {
      wake_.notify_one();
    }
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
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

}  // namespace

void bound_server_load(httplib::Server& server) {
  server.new_task_queue = [] { return new GrowingThreadPool(kMaxConnectionThreads); };
  server.set_read_timeout(kReadTimeout);
  server.set_payload_max_length(corvyn_key_manager_lib::shell::kMaxPageCallBytes);
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status != 413 || !res.body.empty()) return;
    std::size_t length = 0;
    const std::string declared = req.get_header_value("Content-Length");
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
    const auto envelope = corvyn_key_manager_lib::shell::reply_error(
        corvyn_key_manager_lib::shell::oversized_page_call_text(length));
    send_json(res, res.status, envelope);
  });
}

}  // namespace corvyn_test_shell
