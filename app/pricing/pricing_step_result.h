#pragma once
// What a pricing step answers: its value, or why it stopped.

#include <optional>
#include <string>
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

}  // namespace bw
