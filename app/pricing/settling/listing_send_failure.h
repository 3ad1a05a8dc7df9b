#pragma once
// The failure of the Apply road's permit exchange, listing send and
// reconciliation: a store failure passed on, local state that does not add
// up, a failed exchange with the pricing service, or a failed marketplace
// readback. Each keeps what a caller needs to word it or to pace a retry.

#include <cstdint>
#include <optional>
#include <string>

#include "app/pricing/retained_reply_recovery.h"
#include "app/common/signed_exchange.h"
#include "client/http/marketplace_error.h"
#include "core/util/result.h"

namespace bw {

enum class ListingSendFailureKind : std::uint8_t { Store = 0, LocalState = 12, Exchange = 14, Readback = 15 };

struct ListingSendFailure {
  ListingSendFailureKind kind = ListingSendFailureKind::LocalState;
  std::optional<StorageError> store;
  std::optional<SignedExchangeError> exchange;
  std::optional<MarketplaceError> readback;
  // A local-state failure that one later readback can settle: the wait in
  // seconds before it is worth trying (0 when none is known).
  std::uint64_t not_before_seconds = 0;
  // What such a wait awaits, in the owner's words, when the listing itself
  // says why it cannot be closed yet; empty otherwise.
  std::string waiting_sentence;
  // A local-state failure of the wall clock itself: unreadable, or at the
  // epoch. The only one the owner is told to check the clock for.
  bool clock = false;

  static ListingSendFailure of(StorageError e) {
    ListingSendFailure f;
    f.kind = ListingSendFailureKind::Store;
    f.store = std::move(e);
    return f;
  }
  static ListingSendFailure of(SignedExchangeError e) {
    ListingSendFailure f;
    f.kind = ListingSendFailureKind::Exchange;
    f.exchange = e;
    return f;
  }
  static ListingSendFailure of(MarketplaceError e) {
    ListingSendFailure f;
    f.kind = ListingSendFailureKind::Readback;
    f.readback = std::move(e);
    return f;
  }
  static ListingSendFailure local_state(std::uint64_t wait_seconds = 0) {
    ListingSendFailure f;
    f.not_before_seconds = wait_seconds;
    return f;
  }
  static ListingSendFailure clock_unreadable() {
    ListingSendFailure f;
    f.clock = true;
    return f;
  }
  // A recovery's store failure stays a store failure, its exchange failure
  // an exchange failure; a reply that does not verify and every local check
  // are local state.
  static ListingSendFailure of(const RecoveryFailure& e) {
    if (e.kind == RecoveryFailureKind::Store && e.store) return of(*e.store);
    if (e.kind == RecoveryFailureKind::Exchange && e.exchange) return of(*e.exchange);
    return local_state();
  }

  // The profile's disk had no room: nothing speaks against the peer.
  bool disk_full() const { return store && is_disk_full(*store); }

  // The wait a caller should honour before trying again, when one was given.
  std::optional<std::uint64_t> retry_after() const {
    if (store && store->kind == StorageErrorKind::Profile && store->profile.seconds > 0 &&
        (store->profile.kind == ProfileErrorKind::ProviderWait ||
         store->profile.kind == ProfileErrorKind::ProviderReservationExpired)) {
      return store->profile.seconds;
    }
    if (exchange && exchange->transport.retry_after_seconds > 0) return exchange->transport.retry_after_seconds;
    if (readback && readback->retry_after_seconds > 0) return readback->retry_after_seconds;
    if (not_before_seconds > 0) return not_before_seconds;
    return std::nullopt;
  }
};

template <class T>
using ListingSendResult = Result<T, ListingSendFailure>;

}  // namespace bw
