#pragma once
// The error of the economics record readers: what went wrong and a short
// text saying so. Only the record-check texts (and the amount grammar's) are
// fixed; the structural messages are ours to word.

#include <cstdint>
#include <string>

#include "core/util/result.h"

namespace bw {

enum class EconomicsReadFailure : std::uint8_t {
  WrongType = 0,       // a value of another JSON type (null included where refused)
  UnknownMember = 1,   // an object member of another name
  RepeatedMember = 2,  // a member given twice (a parsed tree never holds one)
  MissingMember = 3,   // a required member not present
  WrongLength = 4,     // an array of another number of elements
  Custom = 5,          // a value or record rule; `message` holds its fixed text
};

struct EconomicsReadError {
  EconomicsReadFailure kind = EconomicsReadFailure::WrongType;
  std::string message;
};

template <class T>
using EconomicsReadResult = Result<T, EconomicsReadError>;

// The fixed texts of the custom errors.
inline constexpr const char* kAmountRequiredMessage = "canonical economic amount required";
inline constexpr const char* kInvalidOwnerEconomicsMessage = "invalid owner economics";
inline constexpr const char* kInvalidEffectiveEconomicsMessage = "invalid effective economics";
inline constexpr const char* kInvalidVersionIdentityMessage = "invalid economics version identity";

}  // namespace bw
