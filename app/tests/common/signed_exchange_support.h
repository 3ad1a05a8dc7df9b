#pragma once
// The exchange lock as a holder that failed midway leaves it, for the tests
// of the broken-lock path.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/common/signed_exchange.h"

namespace bw {

// A holder that unwinds while it holds the lock marks it broken.
inline void break_exchange_lock(ExchangeLock& lock) {
  auto taken = lock.try_take();
  if (!taken) {
    ADD_FAILURE() << "the exchange lock is held";
    return;
  }
  try {
    ExchangeLock::Held held(taken->get());
    throw std::runtime_error("the holder failed midway");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace bw
