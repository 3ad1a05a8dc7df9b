#pragma once
// What a pricing step answers: its value, or why it stopped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/result.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// A pricing step's failure: a store error passed on, or one complete owner
// sentence.
struct PricingStepFailure {
  std::optional<StorageError> error;
  std::string message;
  // A sentence failure's own wait before the step is worth trying again.
  std::optional<std::uint64_t> retry_after_seconds;

  static PricingStepFailure of(StorageError failure) { return {std::move(failure), {}, std::nullopt}; }
  static PricingStepFailure sentence(std::string text, std::optional<std::uint64_t> retry_after = std::nullopt) {
    return {std::nullopt, std::move(text), retry_after};
  }
};

template <class T>
using PricingStepResult = Result<T, PricingStepFailure>;

// The failures many steps give, written once.
inline Err<PricingStepFailure> pricing_step_error(const StorageError& error) {
  return Err{PricingStepFailure::of(error)};
}
inline Err<PricingStepFailure> pricing_step_invalid() {
  return pricing_step_error(StorageError{StorageErrorKind::InvalidRequest});
}
inline Err<PricingStepFailure> pricing_step_sentence(std::string_view text) {
  return Err{PricingStepFailure::sentence(std::string(text))};
}

// The `detail` of an InvalidRequest that the clock caused: a wall clock
// that cannot be read, stands at the epoch, or is earlier than a time the
// profile recorded. Every other refusal is of the saved state, and the
// window blames the clock only for these.
inline constexpr std::uint8_t kClockRefusedDetail = 1;
inline StorageError clock_refusal() {
  StorageError error{StorageErrorKind::InvalidRequest};
  error.detail = kClockRefusedDetail;
  return error;
}
inline Err<StorageError> storage_clock_refused() { return Err{clock_refusal()}; }
inline Err<PricingStepFailure> pricing_step_clock_refused() { return pricing_step_error(clock_refusal()); }
inline bool is_clock_refusal(const StorageError& error) {
  return error.kind == StorageErrorKind::InvalidRequest && error.detail == kClockRefusedDetail;
}

// A step that leaves at most one sentence for the owner.
using SentenceStep = PricingStepResult<std::optional<std::string>>;
inline SentenceStep no_sentence() { return std::optional<std::string>{}; }

}  // namespace bw
