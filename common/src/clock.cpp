/*
 * Holds one process-wide clock in a mutex-guarded slot, filled with a steady clock on first use
 * and replaceable at run time. The manual clock here reads its time from an atomic tick counter
 * instead.
 */
#include "corvyn/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace corvyn {
namespace {

class SteadyClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

std::shared_ptr<Clock>& installed_clock() {
  static std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Clock& process_clock() {
  std::lock_guard lock(clock_mutex());
  return *installed_clock();
}

void set_process_clock(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(clock_mutex());
  // A null argument puts a fresh steady clock back, so the slot stays filled.
  installed_clock() = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

Clock::time_point ManualClock::now() const { return time_point(duration(ticks_.load())); }

void ManualClock::sleep_for(duration d) {
  // No real waiting: time jumps forward by d.
  advance(d);
  // Let other threads run, as a real sleep would.
  std::this_thread::yield();
}

void ManualClock::advance(duration d) { ticks_.fetch_add(d.count()); }

}  // namespace corvyn
