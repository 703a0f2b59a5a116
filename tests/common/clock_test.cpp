/*
 * Checks that a manual clock moves by exactly the time slept or advanced, and that the
 * process-wide clock can be swapped for one and put back.
 */
#include <gtest/gtest.h>

#include "corvyn/clock.h"

namespace corvyn {
namespace {

TEST(ManualClock, MovesOnlyWhenAdvancedOrSleptOn) {
  ManualClock clock;
  auto start = clock.now();
  EXPECT_EQ(clock.now(), start);
  clock.sleep_for(std::chrono::seconds(35));
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(35'100));
}

TEST(ProcessClock, CanBeReplacedAndRestored) {
  auto manual = std::make_shared<ManualClock>();
  set_process_clock(manual);
  auto before = process_clock().now();
  process_clock().sleep_for(std::chrono::seconds(60));
  EXPECT_EQ(process_clock().now() - before, std::chrono::seconds(60));
  // The clock is shared by the whole process, so leaving the manual one installed would reach
  // later tests.
  set_process_clock(nullptr);
  auto a = process_clock().now();
  process_clock().sleep_for(std::chrono::milliseconds(2));
  // Only a lower bound holds here, since a real sleep may overrun.
  EXPECT_GE(process_clock().now() - a, std::chrono::milliseconds(2));
}

}  // namespace
}  // namespace corvyn
