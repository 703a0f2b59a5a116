#pragma once
// Wall-clock time: the local date and time (UTC when the local offset cannot be determined), RFC 3339
// texts, and the two stamps of the log ("[2026-12-17][18:53:12]" in lines, "2026-12-17_18-53-12" in the
// names of rotated files). The wall clock is injectable so that tests fix the time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace corvyn {

using SystemTime = std::chrono::system_clock::time_point;

// A broken-down date and time together with its offset from UTC.
struct DateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int utc_offset_seconds = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual SystemTime now() const = 0;
};

// The process-wide wall clock: the system clock unless a test installed another.
std::shared_ptr<WallClock> process_wall_clock();
// Installs `clock` as the process-wide wall clock; nullptr restores the system clock.
void set_process_wall_clock(std::shared_ptr<WallClock> clock);

// A wall clock for tests: shows the time it was set to until moved.
class FixedWallClock : public WallClock {
 public:
  explicit FixedWallClock(SystemTime time) : time_(time) {}
  SystemTime now() const override;
  void set(SystemTime time);
  void advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mutex_;
  SystemTime time_;
};

DateTime to_utc(SystemTime time);
// The local date and time of the computer's time zone; UTC when the local offset cannot be determined.
DateTime to_local(SystemTime time);

// "2026-12-16T06:16:56+00:00", "2026-12-16T15:16:56.123+09:00": the fraction only when not zero, with
// 3, 6 or 9 digits (the fewest that hold it exactly); the offset always numeric.
std::string format_rfc3339(const DateTime& time);
// The current UTC time in the form above (offset +00:00): the form of every stored time stamp.
std::string now_rfc3339();

// "[YYYY-MM-DD][HH:MM:SS]", the stamp at the start of a log line.
std::string log_line_stamp(const DateTime& time);
// "YYYY-MM-DD_HH-MM-SS", the date and time in the name of a rotated log file.
std::string log_file_stamp(const DateTime& time);

}  // namespace corvyn
