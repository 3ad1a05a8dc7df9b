#pragma once
// The strict reader of JSON text from the marketplace's public side: the
// caller bounds the length; nesting, array length and object size are bounded
// here, repeated member names are refused and nothing but white space may
// follow the value. Numbers: unsigned 64-bit for integers of 0 or more,
// signed 64-bit for negative integers, a finite double otherwise.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.h"
#include "core/util/result.h"

namespace bw {

inline constexpr std::size_t kMaxBoundedJsonDepth = 127;
inline constexpr std::size_t kMaxBoundedJsonArrayElements = 1024;
inline constexpr std::size_t kMaxBoundedJsonObjectMembers = 128;

enum class BoundedJsonError : std::uint8_t {
  TooLong = 0,    // longer than the caller's limit; nothing was read
  Malformed = 1,  // not exactly one acceptable JSON value
};

// Pure; callable from any thread. The partly read value of a refused text is
// discarded.
Result<Json, BoundedJsonError> parse_json_value_bounded(std::string_view text,
                                                        std::size_t limit);

}  // namespace bw
