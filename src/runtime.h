#pragma once
// The asynchronous task runtime: a command pool with one worker per processor that runs the command tasks
// and the device monitor as coroutines, a blocking pool for device, file and network work, and timers.
// A task never blocks a command worker: it hands blocking work to `run_blocking` and awaits it.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace corvyn_key_manager_lib::runtime {

// What became of a blocking task that did not return: it panicked (an exception escaped it) or it was
// never run (cancelled).
struct TaskFailure {
  std::uint64_t task_id = 0;
  bool cancelled = false;
  std::optional<std::string> message;  // the panic's text, when it carried one
};

// "task 7 panicked with message \"boom\"", "task 7 panicked", "task 7 was cancelled".
std::string describe(const TaskFailure& failure);

// The outcome of a blocking task: its return value, or how it failed.
template <class T>
struct Joined {
  std::optional<T> value;
  TaskFailure failure;
  bool ok() const { return value.has_value(); }
};

// The executor of the command pool (created on first use, one worker per processor).
asio::any_io_executor executor();

// Starts `task` on the command pool and lets it run on its own; nothing waits for it.
void spawn(asio::awaitable<void> task, std::source_location where = std::source_location::current());

// Runs `job` on a thread of the blocking pool. The pool grows when every thread is busy and lets idle
// threads go, so a long wait for a key never holds up other work.
void submit_blocking(std::function<void()> job);

// Awaits a timer on the command pool.
asio::awaitable<void> sleep(std::chrono::milliseconds duration);

namespace detail {

std::uint64_t next_task_id();
// Catches what escapes a blocking task, reports it as a panic at `where` and describes it.
TaskFailure failure_of_current_exception(std::uint64_t task_id, const std::source_location& where);
TaskFailure cancelled(std::uint64_t task_id);

}  // namespace detail

// Runs `work` in one blocking task and resumes the awaiting coroutine on its own executor with the result.
// An exception escaping `work` is a panic: it is logged by the panic hook and comes back as a failure.
template <class F, class T = std::invoke_result_t<F&>>
asio::awaitable<Joined<T>> run_blocking(F work, std::source_location where = std::source_location::current()) {
  static_assert(!std::is_void_v<T>, "blocking work returns its outcome");
  auto resume_on = co_await asio::this_coro::executor;
  auto initiate = [work = std::move(work), resume_on, where](auto handler) mutable {
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    auto finish = [shared_handler, resume_on](Joined<T> joined) {
      asio::post(resume_on, [shared_handler, joined = std::move(joined)]() mutable {
        (*shared_handler)(std::move(joined));
      });
    };
    const std::uint64_t id = detail::next_task_id();
    auto job = [work = std::move(work), finish, id, where]() mutable {
      Joined<T> joined;
      try {
        joined.value.emplace(work());
      } catch (...) {
        joined.failure = detail::failure_of_current_exception(id, where);
      }
      finish(std::move(joined));
    };
    auto shared_job = std::make_shared<decltype(job)>(std::move(job));
    try {
      submit_blocking([shared_job] { (*shared_job)(); });
    } catch (...) {
      // No thread could take the job: the task never ran.
      finish(Joined<T>{std::nullopt, detail::cancelled(id)});
    }
  };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(Joined<T>)>(std::move(initiate),
                                                                                       asio::use_awaitable);
  co_return co_await std::move(operation);
}

}  // namespace corvyn_key_manager_lib::runtime
