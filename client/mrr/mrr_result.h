#pragma once
// The result type of the marketplace client and its record readers.

#include "client/http/marketplace_error.h"
#include "core/util/result.h"

namespace bw {

template <class T>
using MrrResult = Result<T, MarketplaceError>;
using MrrStatus = Status<MarketplaceError>;

inline Err<MarketplaceError> mrr_fail(MarketplaceErrorKind kind,
                                      std::uint64_t retry_after_seconds = 0) {
  return Err{MarketplaceError{kind, retry_after_seconds}};
}

// Passes an error on from a result of another type.
#define BW_MRR_TRY(var, expr)                         \
  auto var = (expr);                                  \
  if (!var.ok()) return Err{var.error()}

}  // namespace bw
