/*
 * Turns system-clock instants into calendar fields, and those fields into RFC 3339 text or log
 * stamps. The instant comes from a replaceable process-wide wall clock, is split into whole
 * seconds and nanoseconds, and is then broken down as UTC or local time. The formatters print the
 * fields as given and do no zone conversion.
 */
#include "corvyn/date_time.h"

#include <fmt/format.h>

#include <ctime>
#include <cstdlib>

namespace corvyn {
namespace {

class SystemWallClock : public WallClock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
};

std::mutex& wall_clock_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<WallClock>& installed_wall_clock() {
  static std::shared_ptr<WallClock> clock = std::make_shared<SystemWallClock>();
  return clock;
}

// Splits a time into whole seconds (rounded down, also before 1970) and nanoseconds.
void split(SystemTime time, std::time_t& seconds, std::uint32_t& nanos) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  seconds = static_cast<std::time_t>(whole.count());
  // Rounding down keeps this remainder from going negative, which the unsigned type could not
  // hold: -0.25 s becomes -1 second plus 750,000,000 ns.
  nanos = static_cast<std::uint32_t>((since_epoch - whole).count());
}

DateTime from_tm(const std::tm& tm, std::uint32_t nanos, int offset) {
  // std::tm counts years from 1900 and months from 0.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos, offset};
}

}  // namespace

std::shared_ptr<WallClock> process_wall_clock() {
  std::lock_guard lock(wall_clock_mutex());
  // Returned as a shared pointer, so the caller's clock outlives a later replacement of the slot.
  return installed_wall_clock();
}

void set_process_wall_clock(std::shared_ptr<WallClock> clock) {
  std::lock_guard lock(wall_clock_mutex());
  installed_wall_clock() = clock ? std::move(clock) : std::make_shared<SystemWallClock>();
}

SystemTime FixedWallClock::now() const {
  std::lock_guard lock(mutex_);
  return time_;
}

void FixedWallClock::set(SystemTime time) {
  std::lock_guard lock(mutex_);
  time_ = time;
}

void FixedWallClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  // Anything finer than the system clock's own tick is cut off here.
  time_ += std::chrono::duration_cast<SystemTime::duration>(d);
}

DateTime to_utc(SystemTime time) {
  std::time_t seconds;
  std::uint32_t nanos;
  split(time, seconds, nanos);
  std::tm tm{};
  // The conversion fails when the year does not fit std::tm; the caller then gets a
  // value-initialised DateTime, not an error.
  if (!gmtime_r(&seconds, &tm)) return DateTime{};
  return from_tm(tm, nanos, 0);
}

DateTime to_local(SystemTime time) {
  std::time_t seconds;
  std::uint32_t nanos;
  split(time, seconds, nanos);
  std::tm tm{};
  // If local conversion fails, the UTC fields with offset 0 still name the same instant.
  if (!localtime_r(&seconds, &tm)) return to_utc(time);
  return from_tm(tm, nanos, static_cast<int>(tm.tm_gmtoff));
}

std::string format_rfc3339(const DateTime& t) {
  std::string fraction;
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns gives ".120",
  // 1,500,000 gives ".001500", and 0 gives no fraction.
  if (t.nanosecond % 1'000'000 == 0 && t.nanosecond != 0) fraction = fmt::format(".{:03}", t.nanosecond / 1'000'000);
  else if (t.nanosecond % 1'000 == 0 && t.nanosecond != 0) fraction = fmt::format(".{:06}", t.nanosecond / 1'000);
  else if (t.nanosecond != 0) fraction = fmt::format(".{:09}", t.nanosecond);
  // The sign is printed separately, so the division works on the magnitude: -12,600 s is 210
  // minutes, printed "-03:30".
  int offset_minutes = std::abs(t.utc_offset_seconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, fraction, t.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                     offset_minutes % 60);
}

std::string now_rfc3339() { return format_rfc3339(to_utc(process_wall_clock()->now())); }

std::string log_line_stamp(const DateTime& t) {
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string log_file_stamp(const DateTime& t) {
  // Zero-padded fields, largest unit first, make byte order equal time order, which log pruning
  // sorts by.
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace corvyn
