// RFC 3339 date-times: what is read, what is refused, and the instant a text names.
#include <gtest/gtest.h>

#include "corvyn/rfc3339.h"

namespace corvyn {
namespace {

// An offset is subtracted to reach UTC, even across midnight: 09:30 at +09:00 and 19:30 of the day
// before at -05:00 are both 00:30Z, hence the shared 1775003400. The fraction is scaled to
// nanoseconds, so .5 becomes 500000000.
TEST(Rfc3339, ReadsTheInstantWhateverTheSeparatorFractionAndOffset) {
  struct Case {
    const char* text;
    // Counted from 1970 and negative before it: one second earlier is -1.
    std::int64_t seconds;
    std::uint32_t nanosecond;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01t00:00:00z", 0, 0},
      {"1970-01-01 00:00:00+00:00", 0, 0},
      {"2026-04-01T09:30:00+09:00", 1775003400, 0},
      {"2026-04-01T00:30:00Z", 1775003400, 0},
      {"2026-04-01T00:30:00.5Z", 1775003400, 500000000},
      {"2026-04-01T00:30:00.123456789Z", 1775003400, 123456789},
      {"2026-03-31T19:30:00-05:00", 1775003400, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      {"2024-02-29T12:00:00Z", 1709208000, 0},
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    const auto instant = parse_rfc3339(c.text);
    // Has to stop the test on failure, because the next lines dereference the optional.
    ASSERT_TRUE(instant.has_value()) << c.text;
    EXPECT_EQ(instant->seconds, c.seconds) << c.text;
    EXPECT_EQ(instant->nanosecond, c.nanosecond) << c.text;
  }
}

// The whole text must match, so leading blanks and trailing characters are refused as well as
// fields out of range. Second 60 is refused too, although RFC 3339 allows it for leap seconds.
TEST(Rfc3339, RefusesEverythingElse) {
  const char* refused[] = {
      "",
      "2026-04-01",                       // no time
      "2026-04-01T09:30:00",              // no offset
      "2026-04-01T09:30Z",                // no seconds
      "2026-04-01_09:30:00Z",             // another separator
      "2026-04-01T09:30:00.Z",            // empty fraction
      "2026-04-01T09:30:00.1234567891Z",  // finer than nanoseconds
      "2026-04-01T09:30:00+0900",         // offset without colon
      "2026-04-01T09:30:00+9:00",
      "2026-04-01T09:30:00+24:00",
      "2026-04-01T09:30:00+09:60",
      "2026-04-01T09:30:00Zjunk",
      " 2026-04-01T09:30:00Z",
      "2026-4-01T09:30:00Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-04-01T24:00:00Z",
      "2026-04-01T23:60:00Z",
      "2026-04-01T23:59:60Z",
      "+2026-04-01T00:00:00Z",
      "２０２６-04-01T00:00:00Z",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(Rfc3339, CalendarArithmeticHoldsForEveryThirtyTwoBitYear) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // Thirty years of 365 days plus 7 leap days make 10957, and January and February of the leap
  // year 2000 add 60.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // Year 0 exists and directly follows year -1, unlike in the BC/AD count.
  EXPECT_EQ(days_from_civil(-1, 12, 31), days_from_civil(0, 1, 1) - 1);
  // One year after the other, the day count grows by 365 or 366, also at the ends of the range.
  for (std::int64_t year : {std::int64_t{-2147483648}, std::int64_t{-401}, std::int64_t{1899}, std::int64_t{2147483646}}) {
    // The last start year is one below the 32-bit maximum, so that year + 1 is still in range. The
    // lowest year divides by 4 but not by 100, so its step is 366.
    EXPECT_EQ(days_from_civil(year + 1, 1, 1) - days_from_civil(year, 1, 1), is_leap_year(year) ? 366 : 365) << year;
  }
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_TRUE(is_leap_year(-4));
  // The century rule holds below zero too: -100 is not a multiple of 400, while -400 is and has 29
  // days in February.
  EXPECT_FALSE(is_leap_year(-100));
  EXPECT_EQ(days_in_month(-400, 2), 29u);
  EXPECT_EQ(days_in_month(2100, 2), 28u);
  // A month outside the calendar yields 0 days, so no day number can be valid in it.
  EXPECT_EQ(days_in_month(2026, 13), 0u);
}

}  // namespace
}  // namespace corvyn
