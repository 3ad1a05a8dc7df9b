#pragma once
// The reader of a `retry-after` header value: a number of seconds or an HTTP
// date, turned into whole seconds from the given time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bw {

inline constexpr std::uint64_t kMaxRetryAfterSeconds = 86400;

// 0 when the value is longer than 80 bytes or holds a byte at or above 0x80;
// 1 to 9 ASCII digits give that number; any other value is read as an HTTP
// date (IMF-fixdate, RFC 850 or asctime form) and gives the whole seconds from
// `now_unix_seconds` to it, 0 when it cannot be read or is not later. Capped
// at 86400.
std::uint64_t parse_retry_after(std::string_view value, std::uint64_t now_unix_seconds);

// An HTTP date in one of its three forms as seconds since 1970, or nothing.
// `now_unix_seconds` places the two-digit years of the RFC 850 form.
std::optional<std::uint64_t> parse_http_date(std::string_view text,
                                             std::uint64_t now_unix_seconds);

}  // namespace bw
