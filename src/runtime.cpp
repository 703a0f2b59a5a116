#include "runtime.h"

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app_log.h"
#include "corvyn/json_read.h"

namespace corvyn_key_manager_lib::runtime {
namespace {

// Threads are started when every existing one is busy, up to a generous cap, and leave after a while idle.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (queue_.size() + 1 > idle_ && threads_ < kMaxThreads) {
      try {
        std::thread([this] { work(); }).detach();
        ++threads_;
      } catch (const std::system_error&) {
        if (threads_ == 0) throw;  // nobody could ever run the job; the others will get to it in time
      }
    }
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kKeepAlive{10};

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();  // never throws: run_blocking catches what the work throws
        lock.lock();
        continue;
      }
      ++idle_;
      const bool has_job = wake_.wait_for(lock, kKeepAlive, [this] { return !queue_.empty(); });
      --idle_;
      if (!has_job) {
        --threads_;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
};

// Both pools live until the process ends; their threads are never joined (tasks end with the process).
asio::thread_pool& command_pool() {
  static auto* pool = new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

BlockingPool& blocking_pool() {
  static auto* pool = new BlockingPool;
  return *pool;
}

// "src/commands/app_commands.cpp:40:7": the source path from the tree's top directory on.
std::string location_text(const std::source_location& where) {
  std::string_view file = where.file_name();
  // The tree's top directory is where this file's own path ends in "src/runtime.cpp"; whatever the
  // checkout directory is called ("core", "src", ...), paths under it are cut there.
  static constexpr std::string_view kThisFile = "src/runtime.cpp";
  const std::string_view self = std::source_location::current().file_name();
  if (self.ends_with(kThisFile)) {
    const std::string_view root = self.substr(0, self.size() - kThisFile.size());
    if (!root.empty() && file.starts_with(root)) {
      return fmt::format("{}:{}:{}", file.substr(root.size()), where.line(), where.column());
    }
  }
  for (std::string_view top : {"/src/", "/core/", "/common/", "/tests/"}) {
    if (auto pos = file.rfind(top); pos != std::string_view::npos) {
      file.remove_prefix(pos + 1);
      break;
    }
  }
  return fmt::format("{}:{}:{}", file, where.line(), where.column());
}

std::optional<std::string> message_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return std::string(text ? text : "");
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string describe(const TaskFailure& failure) {
  if (failure.cancelled) return fmt::format("task {} was cancelled", failure.task_id);
  if (failure.message) return fmt::format("task {} panicked with message {}", failure.task_id, corvyn::quoted_text(*failure.message));
  return fmt::format("task {} panicked", failure.task_id);
}

asio::any_io_executor executor() { return command_pool().get_executor(); }

void spawn(asio::awaitable<void> task, std::source_location where) {
  // An exception escaping a task itself (not its blocking work) ends that task: reported like a panic.
  asio::co_spawn(executor(), std::move(task), [where](std::exception_ptr error) {
    if (!error) return;
    app_log::report_panic(app_log::PanicInfo{location_text(where), message_of(error)});
  });
}

void submit_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

TaskFailure failure_of_current_exception(std::uint64_t task_id, const std::source_location& where) {
  TaskFailure failure{task_id, false, message_of(std::current_exception())};
  app_log::report_panic(app_log::PanicInfo{location_text(where), failure.message});
  return failure;
}

TaskFailure cancelled(std::uint64_t task_id) { return TaskFailure{task_id, true, std::nullopt}; }

}  // namespace detail
}  // namespace corvyn_key_manager_lib::runtime
