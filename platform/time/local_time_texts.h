#pragma once
// The time texts of the window: local date and time in a fixed English form,
// durations in two units, times relative to now and "due" lines. Only the
// time zone comes from the system (TZ and the zone database, daylight saving
// included); none of these fail, failures become the texts below.

#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::string_view kTimeUnavailable = "Time unavailable";

// The current time in whole Unix seconds, 0 when the clock is before 1970.
std::uint64_t read_unix_seconds();
// The clamp used by read_unix_seconds: fractions dropped, negative gives 0.
std::uint64_t unix_seconds_from_clock(std::int64_t seconds);

// "Mar 5, 2026 3:07 PM local" in the local time zone, or "Time unavailable"
// for a time beyond what the Windows time type holds (t * 10^7 +
// 116444736000000000 must stay below 2^63) or one the zone rules cannot convert.
std::string format_local_datetime(std::uint64_t unix_seconds);

// format_local_datetime of the first whole minute at or after `unix_seconds`:
// a wait's end shown to the minute is never before the wait ends.
std::string format_local_minute_at_or_after(std::uint64_t unix_seconds);

// "42s", "5m 3s", "2h 0m", "3d 4h": two units, the smaller truncated.
std::string format_duration(std::uint64_t seconds);

// How long ago something was read, for lines that age with the clock:
// "42 seconds ago" below a minute, "5 minutes ago" (whole minutes) below an
// hour, one of either in the singular ("1 second ago", "1 minute ago"), then
// the duration above ("2h 5m ago", "3d 4h ago").
std::string format_age(std::uint64_t seconds);

// "now", "in " + duration, or duration + " ago".
std::string format_relative_time(std::uint64_t target, std::uint64_t now);

// label + ": not scheduled" for a due time of 0; otherwise label, the relative
// time (or "due now" once due), a middle dot and the local date and time.
std::string format_due_text(std::string_view label, std::uint64_t due, std::uint64_t now);

// A UTC "YYYY-MM-DD hh:mm:ss" (1970 to 9999, real calendar days, no leap
// second) as the local text; any other text is returned unchanged.
std::string format_stored_timestamp(std::string_view text);

}  // namespace bw
