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

  static PricingStepFailure of(StorageError failure) { return {std::move(failure), {}}; }
  static PricingStepFailure sentence(std::string text) { return {std::nullopt, std::move(text)}; }
};

template <class T>
using PricingStepResult = Result<T, PricingStepFailure>;

}  // namespace bw
