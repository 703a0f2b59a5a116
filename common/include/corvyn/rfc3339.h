#pragma once
// Reading RFC 3339 date-times ("2026-04-01T09:30:00Z", "2026-04-01 09:30:00.5+09:00"): date and time separated
// by 'T', 't' or a blank, an optional fraction of one to nine digits, and a required offset 'Z', 'z' or
// +hh:mm / -hh:mm. Anything else, and any field out of its calendar range, is not a date-time.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvyn {

// An instant: whole seconds since 1970-01-01T00:00:00Z (negative before) and the nanoseconds after them.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanosecond = 0;
};

std::optional<Instant> parse_rfc3339(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before), for any 32-bit year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
bool is_leap_year(std::int64_t year);
// 28 to 31; 0 for a month outside 1..12.
unsigned days_in_month(std::int64_t year, unsigned month);

}  // namespace corvyn
