/*
 * Turns Unix seconds into the fixed English texts shown to the user, using integer arithmetic and
 * the system's zone rules. Every date passes through format_local_datetime, which holds the range
 * check and the zone conversion. Stored UTC text is validated, converted to seconds and sent down
 * that same path. Relative and due texts build on format_duration, so they share its truncation.
 */
#include "platform/time/local_time_texts.h"
#include "core/util/ascii.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>

namespace bw {
namespace {

// Indexed by tm_mon, which counts from 0.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The latest time the Windows time type (100 ns units since 1601, below 2^63)
// can hold: (2^63 - 1 - 116444736000000000) / 10^7. Kept as the bound so the
// texts are the same on every system.
constexpr std::uint64_t kLatestRepresentableTime = 910692730085ULL;

constexpr std::string_view kMiddleDot = "\xC2\xB7";  // U+00B7 in UTF-8

// The digits at [from, from + count), every one checked a digit already.
unsigned digits_value(std::string_view text, std::size_t from, std::size_t count) {
  // Base 10 is the default, so a leading zero is harmless: "08" gives 8. Callers ask for at most
  // four digits, which cannot overflow.
  unsigned value = 0;
  const char* first = text.data() + from;
  (void)std::from_chars(first, first + count, value);
  return value;
}

}  // namespace

std::uint64_t unix_seconds_from_clock(std::int64_t seconds) {
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t read_unix_seconds() {
  struct timespec now {};
  // A failed clock read gives the same 0 as a time before 1970.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return unix_seconds_from_clock(static_cast<std::int64_t>(now.tv_sec));
}

std::string format_local_datetime(std::uint64_t unix_seconds) {
  // Must come before the cast to the signed time_t, where a very large value could turn negative.
  if (unix_seconds > kLatestRepresentableTime) return std::string(kTimeUnavailable);
  // The zone rules in force at that instant apply (daylight saving included);
  // tzset picks up a changed TZ.
  ::tzset();
  const auto t = static_cast<std::time_t>(unix_seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return std::string(kTimeUnavailable);
  // The month is used as an array index below, so it is checked first.
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59) {
    return std::string(kTimeUnavailable);
  }
  // Hours 0 and 12 both show as 12, while 15 shows as 3.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::string text = kMonthNames[local.tm_mon];
  text += ' ';
  text += std::to_string(local.tm_mday);
  text += ", ";
  // tm_year counts from 1900; widening before the addition avoids int overflow.
  text += std::to_string(static_cast<long long>(local.tm_year) + 1900);
  text += ' ';
  text += std::to_string(hour12);
  text += local.tm_min < 10 ? ":0" : ":";
  text += std::to_string(local.tm_min);
  text += local.tm_hour < 12 ? " AM local" : " PM local";
  return text;
}

std::string format_local_minute_at_or_after(std::uint64_t unix_seconds) {
  // A whole minute needs no rounding. Near the top of the type, adding 60 could wrap to a small,
  // plausible time, so the value goes on unrounded and is refused as out of range.
  if (unix_seconds % 60 == 0 || unix_seconds > std::numeric_limits<std::uint64_t>::max() - 60) {
    return format_local_datetime(unix_seconds);
  }
  // 1772723221 is 15:07:01; dropping 1 and adding 60 gives 15:08:00.
  return format_local_datetime(unix_seconds - unix_seconds % 60 + 60);
}

std::string format_duration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
  if (seconds < 86400) {
    // For 7259 this gives 7259 / 3600 = 2 hours and 59 / 60 = 0 minutes, hence "2h 0m".
    return std::to_string(seconds / 3600) + "h " + std::to_string((seconds % 3600) / 60) + "m";
  }
  return std::to_string(seconds / 86400) + "d " + std::to_string((seconds % 86400) / 3600) + "h";
}

std::string format_age(std::uint64_t seconds) {
  // One of a unit is said in the singular: "1 minute ago", never "1 minutes ago".
  const auto counted = [](std::uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s") + " ago";
  };
  if (seconds < 60) return counted(seconds, "second");
  if (seconds < 3600) return counted(seconds / 60, "minute");
  return format_duration(seconds) + " ago";
}

std::string format_relative_time(std::uint64_t target, std::uint64_t now) {
  // Comparing before subtracting keeps the unsigned difference from wrapping.
  if (target == now) return "now";
  if (target > now) return "in " + format_duration(target - now);
  return format_duration(now - target) + " ago";
}

std::string format_due_text(std::string_view label, std::uint64_t due, std::uint64_t now) {
  std::string text(label);
  if (due == 0) return text + ": not scheduled";
  text += ' ';
  // The relative form is used only while the due time lies ahead, so its "now" and "ago" forms
  // cannot appear here.
  text += now < due ? format_relative_time(due, now) : std::string("due now");
  text += ' ';
  text += kMiddleDot;
  text += ' ';
  text += format_local_datetime(due);
  return text;
}

std::string format_stored_timestamp(std::string_view text) {
  const std::string unchanged(text);
  // The fixed length makes every index and digit range below valid.
  if (text.size() != 19) return unchanged;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool fits = false;
    switch (i) {
      case 4:
      case 7:
        fits = c == '-';
        break;
      case 10:
        fits = c == ' ';
        break;
      case 13:
      case 16:
        fits = c == ':';
        break;
      default:
        fits = is_ascii_digit(c);
    }
    if (!fits) return unchanged;
  }
  const unsigned year = digits_value(text, 0, 4);
  const unsigned month = digits_value(text, 5, 2);
  const unsigned day = digits_value(text, 8, 2);
  const unsigned hour = digits_value(text, 11, 2);
  const unsigned minute = digits_value(text, 14, 2);
  const unsigned second = digits_value(text, 17, 2);
  // Four digits: every year fits the calendar's range.
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                         std::chrono::day(day)};
  // The calendar check must precede the day count, which means nothing for a date such as Feb 30.
  // The 1970 limit keeps that count from being negative before its unsigned cast.
  if (year < 1970 || !date.ok() || hour > 23 || minute > 59 || second > 59) return unchanged;
  const auto days = static_cast<std::uint64_t>(std::chrono::sys_days(date).time_since_epoch().count());
  // "2024-03-10 07:00:00" is day 19792, so 19792 * 86400 + 7 * 3600 = 1710054000.
  const std::uint64_t seconds = days * 86400 + hour * 3600ULL + minute * 60ULL + second;
  return format_local_datetime(seconds);
}

}  // namespace bw
