#pragma once
// The error kind of a result, which the automation tests compare.

#include <optional>

#include "profile/profile_error.h"

namespace bw::automation_test {

// The error kind of a result, or nothing for success.
template <class Result>
std::optional<ProfileErrorKind> error_of(const Result& result) {
  if (result.ok()) return std::nullopt;
  return result.error().kind;
}

}  // namespace bw::automation_test
