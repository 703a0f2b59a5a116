#pragma once
// The monotonic clock every deadline and poll is measured on. Injectable so that tests of 5 s to 60 s
// deadlines run in milliseconds.
#include <chrono>
#include <atomic>
#include <memory>

namespace corvyn {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
};

// The process-wide clock: the steady clock unless a test installed another.
Clock& process_clock();
// Installs `clock` as the process-wide clock; nullptr restores the steady clock.
void set_process_clock(std::shared_ptr<Clock> clock);

// A clock for tests: time moves only when advanced or when someone sleeps on it.
class ManualClock : public Clock {
 public:
  time_point now() const override;
  void sleep_for(duration d) override;
  void advance(duration d);

 private:
  std::atomic<duration::rep> ticks_{0};
};

}  // namespace corvyn
