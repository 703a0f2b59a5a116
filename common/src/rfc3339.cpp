/*
 * Turns a timestamp text into seconds since 1970-01-01 UTC plus nanoseconds, or nothing when a
 * part is malformed. The parser moves one shared position through the text with two small helpers,
 * so the reads must stay in textual order. Date and time ranges are checked once the whole text
 * has matched, and the calendar functions then turn the date into a day count.
 */
#include "corvyn/rfc3339.h"

namespace corvyn {
namespace {

// Reads exactly `count` decimal digits at `pos`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // Relies on pos never exceeding the text length; otherwise the unsigned subtraction would wrap.
  if (text.size() - pos < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A zero here means no day passes the range check, and the table index stays within 0 to 11.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Howard Hinnant's days-from-civil, in 64-bit arithmetic so that every 32-bit year fits.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: 1970-01-01 becomes year 1969, era
  // 4, year of era 369, day of year 306. The result is 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;

  std::uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A tenth digit is refused, not rounded, so the value stays below 10^9 and fits 32 bits.
      if (++count > 9) return std::nullopt;
      nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[pos++] - '0');
    }
    if (count == 0) return std::nullopt;
    // Missing places are scaled up: ".25" reads as 25 and becomes 250000000.
    for (std::size_t i = count; i < 9; ++i) nanosecond *= 10;
  }

  if (pos >= text.size()) return std::nullopt;
  std::int64_t offset_seconds = 0;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto offset_hour = digits(text, pos, 2);
    if (!offset_hour || !expect(text, pos, ':')) return std::nullopt;
    const auto offset_minute = digits(text, pos, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_seconds = static_cast<std::int64_t>(*offset_hour * 3600 + *offset_minute * 60) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // Local time minus its offset is UTC: 02:00 at +02:00 gives 0 seconds into the day.
  return Instant{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds, nanosecond};
}

}  // namespace corvyn
