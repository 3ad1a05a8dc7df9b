#include "client/http/retry_after.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace bw {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;  // Fri, 15 Jan 2027 08:00:00 GMT

struct RetryCase {
  std::string value;
  std::uint64_t seconds;
};

TEST(RetryAfter, SecondsAndDatesInEachFormAndTheRefusedForms) {
  const RetryCase cases[] = {
      {"120", 120},
      {"0", 0},
      {"000000007", 7},
      {"999999999", 86400},  // nine digits, capped
      {"100000", 86400},
      {"86400", 86400},
      {"86399", 86399},
      {"1234567890", 0},  // ten digits are read as a date, which fails
      {"-5", 0},
      {"+5", 0},
      {"5.0", 0},
      {"", 0},
      {" 120", 0},  // the header reader trims; this reader does not
      // The three HTTP date forms, 30 seconds ahead.
      {"Fri, 15 Jan 2027 08:00:30 GMT", 30},
      {"Friday, 15-Jan-27 08:00:30 GMT", 30},
      {"Fri Jan 15 08:00:30 2027", 30},
      // Past and present dates give 0; far dates are capped.
      {"Fri, 15 Jan 2027 07:59:30 GMT", 0},
      {"Fri, 15 Jan 2027 08:00:00 GMT", 0},
      {"Sat, 16 Jan 2027 08:01:40 GMT", 86400},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      // Dates broken in one point each.
      {"Sat, 15 Jan 2027 08:00:30 GMT", 0},    // wrong weekday
      {"Fri, 15 Jan 2027 08:00:30 UTC", 0},    // zone other than GMT
      {"Fri, 15 Jan 2027 08:00:30 GMT ", 0},   // trailing text
      {"Fri, 15 jan 2027 08:00:30 GMT", 0},    // month case
      {"Fri, 5 Jan 2027 08:00:30 GMT", 0},     // one-digit day
      {"Fri, 15 Jan 2027 24:00:30 GMT", 0},    // hour out of range
      {"Fri, 15 Jan 2027 08:60:30 GMT", 0},    // minute out of range
      {"Fri, 32 Jan 2027 08:00:30 GMT", 0},    // day out of range
      {"Thu, 29 Feb 2027 08:00:30 GMT", 0},    // no leap day in 2027
      {"Fri Jan 15 08:00:30 2027 GMT", 0},     // asctime has no zone
      {"Fri, 15-Jan-27 08:00:30 GMT", 0},      // RFC 850 needs the long day name
      {"2027-01-15T08:00:30Z", 0},
      {std::string(81, '1'), 0},               // over 80 bytes
      {"Fri, 15 Jan 2027 08:00:30 GMT\xC2\xA0", 0},  // non-ASCII
  };
  for (const RetryCase& c : cases) {
    EXPECT_EQ(parse_retry_after(c.value, kNow), c.seconds) << '"' << c.value << '"';
  }
}

TEST(RetryAfter, HttpDateFormsGiveTheSameInstant) {
  // The example instant of HTTP/1.1 in its three forms.
  constexpr std::uint64_t kInstant = 784111777;
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", kNow), kInstant);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", kNow), kInstant);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994", kNow), kInstant);
  EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 00:00:00 GMT", kNow), 1835395200U);
  EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-70 00:00:00 GMT", kNow), 3155760000U)
      << "a two-digit year within 50 years ahead stays in this century";
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT", 0), 0U);
  EXPECT_FALSE(parse_http_date("Sun Nov 6 08:49:37 1994", kNow)) << "asctime pads the day";
}

TEST(RetryAfter, CalendarEdgesAndSignsInDigitFields) {
  const struct {
    const char* date;
    std::optional<std::uint64_t> instant;
  } cases[] = {
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},  // leap: divisible by 400
      {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},  // no leap day: divisible by 100
      {"Sun, 28 Feb 2100 00:00:00 GMT", 4107456000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},  // before the epoch
      {"Sat, 01 Jan 0000 00:00:00 GMT", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Fri, +5 Jan 2027 08:00:30 GMT", std::nullopt},
      {"Fri, -5 Jan 2027 08:00:30 GMT", std::nullopt},
      {"Fri, 15 Jan 2027 08:-1:30 GMT", std::nullopt},
      {"Fri, 15 Jan +027 08:00:30 GMT", std::nullopt},
      {"Fri Jan 15 08:00:30 -027", std::nullopt},
      {"Fri Jan  +5 08:00:30 2027", std::nullopt},
      {"Friday, 15-Jan-+7 08:00:30 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.date, kNow), c.instant) << c.date;
}

TEST(RetryAfter, TwoDigitYearsAgainstAClockFarAheadStayInRange) {
  // A clock past 2^63 seconds puts the RFC 850 year beyond any instant that
  // fits; the date is refused rather than overflowing.
  constexpr std::uint64_t kFarAhead = 17'509'995'354'819'172'513ULL;
  EXPECT_FALSE(parse_http_date("Friday, 15-Jan-27 08:00:30 GMT", kFarAhead));
  EXPECT_EQ(parse_retry_after("Friday, 15-Jan-27 08:00:30 GMT", kFarAhead), 0U);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char* date : {"Friday, 15-Jan-27 08:00:30 GMT", "Sunday, 06-Nov-94 08:49:37 GMT"}) {
    EXPECT_FALSE(parse_http_date(date, max)) << date;
    EXPECT_EQ(parse_retry_after(date, max), 0U) << date;
  }
  // The last year that fits still reads: its final second is below 2^63.
  // That year is 292277026595; a clock early in it places "95" there.
  constexpr std::uint64_t kInLastYear = 9'223'372'036'800'000'000ULL;
  const auto last = parse_http_date("Thursday, 31-Dec-95 23:59:59 GMT", kInLastYear);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, 9'223'372'036'825'516'799ULL);
}

}  // namespace
}  // namespace bw
