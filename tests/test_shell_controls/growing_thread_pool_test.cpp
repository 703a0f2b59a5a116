// The test shell's worker pool: a task never waits behind a long one (an event stream) while the pool may
// still grow.
#include "growing_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace corvyn_test_shell {
namespace {

constexpr int kRounds = 20;

// Two tasks handed over together while one worker is idle: the idle worker takes the first, which holds it,
// and the second gets a worker of its own instead of waiting for the first to end. Whether the idle worker
// takes the first task before the second arrives depends on the scheduler, so the hand-over is repeated.
TEST(GrowingThreadPool, TasksHandedOverTogetherDoNotShareOneIdleWorker) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  GrowingThreadPool pool(kRounds + 2);
  std::promise<void> warmed;
  pool.enqueue([&] { warmed.set_value(); });
  warmed.get_future().wait();

  bool every_second_ran = true;
  for (int round = 0; round < kRounds && every_second_ran; ++round) {
    // One idle worker: the one that ran the last round's second task. The first tasks before hold theirs.
    while (pool.idle_workers() != 1) std::this_thread::yield();
    auto second_ran = std::make_shared<std::promise<void>>();
    pool.enqueue([released] { released.wait(); });  // holds its worker, as an event stream does
    pool.enqueue([second_ran] { second_ran->set_value(); });
    // Generous: the second task runs at once unless it waits behind the first.
    every_second_ran = second_ran->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(every_second_ran) << "round " << round << ": the second task waited behind the first";
  }
  release.set_value();
}

// A connection handed over while the server stops (the header gate admitted it just before) finds the pool
// shut down: no worker is added after the workers were joined, so the pool ends without an unjoined thread.
TEST(GrowingThreadPool, ATaskHandedOverAfterShutdownAddsNoWorker) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    GrowingThreadPool pool(4);
    pool.shutdown();
    pool.enqueue([ran] { ran->store(true); });
    EXPECT_EQ(pool.idle_workers(), 0u);
  }
  EXPECT_FALSE(ran->load());
}

}  // namespace
}  // namespace corvyn_test_shell
