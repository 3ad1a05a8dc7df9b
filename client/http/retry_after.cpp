#include "client/http/retry_after.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/util/ascii.h"

namespace bw {
namespace {

// HTTP dates are read by hand: libcurl's curl_getdate and the C library's
// strptime both accept many looser forms (other zones, missing fields, any
// weekday), and a date must be read only in the three fixed forms of HTTP/1.1.

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  int weekday = -1;  // 0 = Sunday
  std::int64_t year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// A small cursor over the date text; every reader fails on any deviation.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(0, expected.size()) != expected) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return -1;
  }
  // Exactly `count` digits (at most four); read unsigned, so no sign.
  bool digits(std::size_t count, int& out) {
    if (text_.size() < count) return false;
    unsigned value = 0;
    const auto read = std::from_chars(text_.data(), text_.data() + count, value);
    if (read.ec != std::errc{} || read.ptr != text_.data() + count) return false;
    text_.remove_prefix(count);
    out = static_cast<int>(value);
    return true;
  }
  // "hh:mm:ss"
  bool time_of_day(Fields& f) {
    return digits(2, f.hour) && literal(":") && digits(2, f.minute) && literal(":") &&
           digits(2, f.second);
  }
  bool at_end() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// The last year whose every instant is below 2^63 seconds. A later year (an
// RFC 850 date read against a clock that far ahead) is refused before the
// day count, whose seconds would no longer fit.
constexpr std::int64_t kLastYear = 292'277'026'595;

// The Gregorian calendar repeats every 400 years, which are 146097 days,
// a whole number of weeks: a year of any size is read as its place in the
// cycle, which the calendar types hold, and the cycles before it.
constexpr std::int64_t kCycleYears = 400;
constexpr std::int64_t kCycleDays = 146097;

std::int64_t cycles_before(std::int64_t value, std::int64_t per_cycle) {
  return value >= 0 ? value / per_cycle : -((-value - 1) / per_cycle) - 1;
}

// The date at its place in its cycle (a year of 0 to 399).
std::chrono::year_month_day in_cycle(const Fields& f) {
  const auto year = f.year - cycles_before(f.year, kCycleYears) * kCycleYears;
  return {std::chrono::year(static_cast<int>(year)), std::chrono::month(static_cast<unsigned>(f.month)),
          std::chrono::day(static_cast<unsigned>(f.day))};
}

// Days from 1970-01-01 to the date, checked a date of the calendar.
std::int64_t days_from_civil(const Fields& f, const std::chrono::year_month_day& date) {
  return std::chrono::sys_days(date).time_since_epoch().count() +
         cycles_before(f.year, kCycleYears) * kCycleDays;
}

std::int64_t year_of(std::uint64_t unix_seconds) {
  const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
  const std::int64_t cycles = days / kCycleDays;
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days - cycles * kCycleDays))};
  return static_cast<int>(date.year()) + cycles * kCycleYears;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool read_imf_fixdate(std::string_view text, Fields& f) {
  Cursor c(text);
  int year = 0;
  f.weekday = c.name(kShortDays);
  if (f.weekday < 0 || !c.literal(", ") || !c.digits(2, f.day) || !c.literal(" ")) return false;
  f.month = c.name(kMonths) + 1;
  if (f.month == 0 || !c.literal(" ") || !c.digits(4, year) || !c.literal(" ") ||
      !c.time_of_day(f) || !c.literal(" GMT")) {
    return false;
  }
  f.year = year;
  return c.at_end();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead
// of the current year is taken from the century before.
bool read_rfc850_date(std::string_view text, std::uint64_t now, Fields& f) {
  Cursor c(text);
  int year = 0;
  f.weekday = c.name(kLongDays);
  if (f.weekday < 0 || !c.literal(", ") || !c.digits(2, f.day) || !c.literal("-")) return false;
  f.month = c.name(kMonths) + 1;
  if (f.month == 0 || !c.literal("-") || !c.digits(2, year) || !c.literal(" ") ||
      !c.time_of_day(f) || !c.literal(" GMT") || !c.at_end()) {
    return false;
  }
  const std::int64_t this_year = year_of(now);
  std::int64_t full = this_year / 100 * 100 + year;
  if (full > this_year + 50) {
    full -= 100;
  } else if (full + 100 <= this_year + 50) {
    full += 100;
  }
  f.year = full;
  return true;
}

// "Sun Nov  6 08:49:37 1994" (the day is a space and a digit, or two digits)
bool read_asctime_date(std::string_view text, Fields& f) {
  Cursor c(text);
  int year = 0;
  f.weekday = c.name(kShortDays);
  if (f.weekday < 0 || !c.literal(" ")) return false;
  f.month = c.name(kMonths) + 1;
  if (f.month == 0 || !c.literal(" ")) return false;
  if (c.literal(" ")) {
    if (!c.digits(1, f.day)) return false;
  } else if (!c.digits(2, f.day)) {
    return false;
  }
  if (!c.literal(" ") || !c.time_of_day(f) || !c.literal(" ") || !c.digits(4, year)) return false;
  f.year = year;
  return c.at_end();
}

}  // namespace

std::optional<std::uint64_t> parse_http_date(std::string_view text,
                                             std::uint64_t now_unix_seconds) {
  Fields f;
  if (!read_imf_fixdate(text, f) && !read_rfc850_date(text, now_unix_seconds, f) &&
      !read_asctime_date(text, f)) {
    return std::nullopt;
  }
  if (f.year > kLastYear) return std::nullopt;
  // Second 60 is a leap second, which the grammar allows.
  const std::chrono::year_month_day date = in_cycle(f);
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // A date whose weekday is wrong is no date; the cycle keeps the weekday.
  if (std::chrono::weekday(std::chrono::sys_days(date)).c_encoding() != static_cast<unsigned>(f.weekday)) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(f, date);
  const std::int64_t seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

std::uint64_t parse_retry_after(std::string_view value, std::uint64_t now_unix_seconds) {
  if (value.size() > 80) return 0;
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return 0;
  }
  if (!value.empty() && value.size() <= 9 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::min(*ascii_digits_value(value), kMaxRetryAfterSeconds);
  }
  const std::optional<std::uint64_t> date = parse_http_date(value, now_unix_seconds);
  if (!date || *date <= now_unix_seconds) return 0;
  return std::min(*date - now_unix_seconds, kMaxRetryAfterSeconds);
}

}  // namespace bw
