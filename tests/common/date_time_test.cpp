/*
 * Checks how instants become text: RFC 3339 with a numeric offset, and the two stamp forms used
 * for log lines and log file names. Most cases start from one fixed instant, turned into calendar
 * fields in UTC or local time and then formatted. The last test goes through the process-wide wall
 * clock, which it has to put back.
 */
#include <gtest/gtest.h>

#include "corvyn/date_time.h"
#include "scoped_time_zone.h"

namespace corvyn {
namespace {

using namespace std::chrono;

// 2026-12-17T18:53:12Z
const SystemTime kInstant = SystemTime(seconds(1'797'533'592));

TEST(DateTime, Rfc3339WritesFractionsOnlyWhenNeeded) {
  struct Case {
    nanoseconds fraction;
    const char* text;
  };
  // Fractions come in groups of three digits, using the shortest group that loses nothing: 123,400
  // microseconds need six digits, 5 milliseconds need three.
  const Case cases[] = {
      {nanoseconds(0), "2026-12-17T18:53:12+00:00"},
      {milliseconds(123), "2026-12-17T18:53:12.123+00:00"},
      {milliseconds(5), "2026-12-17T18:53:12.005+00:00"},
      {microseconds(123'400), "2026-12-17T18:53:12.123400+00:00"},
      {nanoseconds(1), "2026-12-17T18:53:12.000000001+00:00"},
      {nanoseconds(999'999'999), "2026-12-17T18:53:12.999999999+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_rfc3339(to_utc(kInstant + duration_cast<SystemTime::duration>(c.fraction))), c.text);
}

TEST(DateTime, Rfc3339WritesNumericOffsets) {
  DateTime t{2026, 4, 1, 9, 30, 0, 0, 9 * 3600};
  EXPECT_EQ(format_rfc3339(t), "2026-04-01T09:30:00+09:00");
  // The sign covers hours and minutes together: -12600 seconds is written -03:30.
  t.utc_offset_seconds = -(3 * 3600 + 30 * 60);
  EXPECT_EQ(format_rfc3339(t), "2026-04-01T09:30:00-03:30");
}

TEST(DateTime, BeforeTheEpochRoundsDown) {
  // Rounding towards zero would land on 1970-01-01 with a negative fraction.
  EXPECT_EQ(format_rfc3339(to_utc(SystemTime(milliseconds(-1)))), "1969-12-31T23:59:59.999+00:00");
}

TEST(DateTime, LocalTimeFollowsTheTimeZone) {
  {
    // POSIX zone strings count westwards, so "JST-9" lies nine hours east of UTC.
    ScopedTimeZone tz("JST-9");
    DateTime local = to_local(kInstant);
    EXPECT_EQ(format_rfc3339(local), "2026-12-18T03:53:12+09:00");
    EXPECT_EQ(log_line_stamp(local), "[2026-12-18][03:53:12]");
    EXPECT_EQ(log_file_stamp(local), "2026-12-18_03-53-12");
  }
  {
    ScopedTimeZone tz("UTC0");
    EXPECT_EQ(format_rfc3339(to_local(kInstant)), "2026-12-17T18:53:12+00:00");
  }
}

TEST(DateTime, LogStampsAreZeroPadded) {
  // The 600 milliseconds are dropped, not rounded: the second stays 05.
  DateTime t{2027, 1, 2, 3, 4, 5, 600'000'000, 0};
  EXPECT_EQ(log_line_stamp(t), "[2027-01-02][03:04:05]");
  EXPECT_EQ(log_file_stamp(t), "2027-01-02_03-04-05");
}

TEST(DateTime, NowComesFromTheInjectedWallClock) {
  // The test keeps its own pointer so that it can advance the clock after installing it.
  auto fixed = std::make_shared<FixedWallClock>(kInstant + milliseconds(250));
  set_process_wall_clock(fixed);
  EXPECT_EQ(now_rfc3339(), "2026-12-17T18:53:12.250+00:00");
  fixed->advance(seconds(60));
  EXPECT_EQ(now_rfc3339(), "2026-12-17T18:54:12.250+00:00");
  set_process_wall_clock(nullptr);
  auto real = system_clock::now();
  EXPECT_LT(abs(process_wall_clock()->now() - real), seconds(5));
}

}  // namespace
}  // namespace corvyn
