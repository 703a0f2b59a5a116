// The frame of an asynchronous command: a blocking task that panics is logged and rejected, and the
// runtime goes on serving.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_log.h"
#include "app_test_support.h"
#include "commands/command_frame.h"

namespace app_test {
namespace {

using corvyn_key_manager_lib::commands::answer_from_blocking;
using corvyn_key_manager_lib::commands::Outcome;
using corvyn_key_manager_lib::shell::CommandCall;
namespace runtime = corvyn_key_manager_lib::runtime;

// Runs `work` as the body of a command and returns the answer its call received. The optional
// tells "no answer came" apart from a rejection, so callers assert it before they read the answer.
std::optional<Answer> run_work(std::function<Outcome()> work) {
  return run_call("test_command", Json::object(), [&](CommandCall call) {
    runtime::spawn(answer_from_blocking(std::move(call), work));
  });
}

TEST(CommandFrame, PanicInBlockingTaskIsLoggedAndRejectedThenTheNextCallWorks) {
  // Each test that reads a panic entry installs the hook itself, so it also passes when run alone
  // or in another order.
  install_panic_hook_once();
  LogCapture log;
  auto panicked = run_work([]() -> Outcome { throw std::runtime_error("key table corrupt"); });
  ASSERT_TRUE(panicked);
  EXPECT_FALSE(panicked->resolved);
  // The task number between the two checked ends depends on how many tasks ran before, so the text
  // is not compared as a whole.
  EXPECT_TRUE(panicked->error().starts_with("タスク実行エラー: task ")) << panicked->error();
  EXPECT_TRUE(panicked->error().ends_with(" panicked with message \"key table corrupt\"")) << panicked->error();

  // The hook's entry spans two lines: the location, then the message.
  const auto lines = log.lines();
  // The match stops at the colon after the path, because the line number after it moves with every
  // edit of this file.
  auto entry = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("[ERROR][corvyn_key_manager_lib::app_log] Panic: panicked at tests/app/command_frame_test.cpp:") !=
           std::string::npos;
  });
  ASSERT_NE(entry, lines.end()) << log.text();
  EXPECT_TRUE(entry->ends_with(":")) << *entry;
  // The message is read from the line after the entry, so that line must exist before `entry + 1`
  // is dereferenced.
  ASSERT_NE(entry + 1, lines.end());
  EXPECT_EQ(*(entry + 1), "key table corrupt");

  auto next = run_work([]() -> Outcome { return Json("fine"); });
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->resolved);
  EXPECT_EQ(next->value, "fine");
}

// A null value still counts as a resolved answer, and the text of a returned error reaches the
// caller as it is, without the "タスク実行エラー" prefix that a thrown one gets.
TEST(CommandFrame, OutcomesBecomeAnswers) {
  auto value = run_work([]() -> Outcome { return Json{{"a", 1}}; });
  auto unit = run_work([]() -> Outcome { return Json(nullptr); });
  auto error = run_work([]() -> Outcome { return corvyn::make_error("PIN_REQUIRED: PIN が必要です。"); });
  ASSERT_TRUE(value && unit && error);
  EXPECT_EQ(value->value, (Json{{"a", 1}}));
  EXPECT_TRUE(unit->resolved);
  EXPECT_TRUE(unit->value.is_null());
  EXPECT_EQ(error->error(), "PIN_REQUIRED: PIN が必要です。");
}

TEST(CommandFrame, TaskFailureDescriptions) {
  // The message is quoted with its quotes, line break and backslash escaped, so the description
  // stays on one line.
  EXPECT_EQ(runtime::describe({7, false, "a \"quoted\"\nline\\"}), "task 7 panicked with message \"a \\\"quoted\\\"\\nline\\\\\"");
  EXPECT_EQ(runtime::describe({8, false, std::nullopt}), "task 8 panicked");
  EXPECT_EQ(runtime::describe({9, true, std::nullopt}), "task 9 was cancelled");
}

TEST(CommandFrame, PanicWithoutTextMessageHasOneLineEntry) {
  install_panic_hook_once();
  LogCapture log;
  // An int carries no text to report, so the answer ends at "panicked" and the log entry has
  // neither a closing colon nor a second line.
  auto panicked = run_work([]() -> Outcome { throw 42; });
  ASSERT_TRUE(panicked);
  EXPECT_TRUE(panicked->error().ends_with(" panicked")) << panicked->error();
  const auto panics = log.messages("ERROR", "corvyn_key_manager_lib::app_log");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_TRUE(panics[0].starts_with("Panic: panicked at tests/app/command_frame_test.cpp:"));
  EXPECT_FALSE(panics[0].ends_with(":"));
}

// The unreachable `co_return` is what makes this a coroutine. Without it the exception would leave
// the plain call in the test's own thread, before `spawn` had a task.
asio::awaitable<void> broken_task() {
  throw std::runtime_error("task broke");
  co_return;
}

TEST(CommandFrame, ExceptionEscapingATaskItselfIsReportedAsAPanic) {
  install_panic_hook_once();
  LogCapture log;
  runtime::spawn(broken_task());
  // Nothing hands back the end of a spawned task, so the log is polled, for at least 5 seconds
  // (500 times 10 ms) before giving up. After that the size check below fails.
  for (int i = 0; i < 500 && log.messages("ERROR", "corvyn_key_manager_lib::app_log").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  // The location is where the task was started.
  EXPECT_NE(lines[0].find("[ERROR][corvyn_key_manager_lib::app_log] Panic: panicked at tests/app/command_frame_test.cpp:"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(":")) << lines[0];
  EXPECT_EQ(lines[1], "task broke");
}

// With 8 hardware threads this makes 18 tasks. Where the count is unknown and reported as 0, there
// are still 2 that need each other.
TEST(CommandFrame, CommandsRunConcurrentlyWithoutHoldingAWorker) {
  // More blocking tasks than command workers wait on one another: each must have a thread of its own.
  const int count = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 2;
  std::atomic<int> arrived{0};
  std::vector<std::thread> callers;
  std::vector<std::optional<Answer>> answers(count);
  for (int i = 0; i < count; ++i) {
    // `i` is copied because the loop goes on changing it. Each thread writes only its own slot of
    // a vector that is never resized, so no lock is needed.
    callers.emplace_back([&, i] {
      answers[i] = run_work([&]() -> Outcome {
        // No task leaves its loop until all have entered theirs, so a pool with fewer than `count`
        // threads would leave them spinning.
        arrived.fetch_add(1);
        while (arrived.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Json(i);
      });
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(answers[i]) << i;
    EXPECT_EQ(answers[i]->value, i);
  }
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// GoogleTest runs suites named `...DeathTest` before the others, so the fork happens before those
// tests start their threads.
TEST(PanicHookDeathTest, UncaughtExceptionIsLoggedThenEndsTheProcessAsBefore) {
  testing::FLAGS_gtest_death_test_style = "fast";  // the child writes into this process's app.log
  LogCapture log;
  EXPECT_DEATH(
      {
        install_panic_hook_once();
        std::thread([] { throw std::runtime_error("escaped from a thread"); }).join();
      },
      "panicked at <uncaught exception>:\nescaped from a thread");
  const auto lines = log.lines();
  auto entry = lines.end();
  // The search keeps the last match, so an earlier entry of the same form would not be taken for
  // the child's.
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (it->ends_with("[ERROR][corvyn_key_manager_lib::app_log] Panic: panicked at <uncaught exception>:")) entry = it;
  }
  ASSERT_NE(entry, lines.end()) << log.text();
  ASSERT_NE(entry + 1, lines.end());
  EXPECT_EQ(*(entry + 1), "escaped from a thread");
}

}  // namespace
}  // namespace app_test
