#pragma once
// Preparing one delegated provider collection for the listing snapshot: a
// signed provider-context challenge from the service, twelve pre-signed
// marketplace reads wrapped in a signed collect request, and the signed
// collect record stored as the pending read before anything may be sent.
// The API secret never leaves this process; the request and the delegated
// reads live only in wiping storage.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/account/session/account_session.h"
#include "core/context/context_challenge.h"
#include "core/context/context_collect.h"
#include "profile/side_records/context_pending.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

enum class CollectionErrorKind : std::uint8_t {
  Profile,               // `storage` says which
  AwaitingConfirmation,  // a pending read already exists
  Busy,
  Unavailable,
  Closed,
  Transport,      // `transport` is the reply class
  ReplyRejected,  // the challenge reply did not verify
  ReplyMismatch,  // the record does not verify against this installation
  NoLongerCurrent,  // the collected observation is outside its time limits
};

struct CollectionError {
  CollectionErrorKind kind = CollectionErrorKind::Unavailable;
  StorageError storage{};
  TransportError transport{};
};

inline Err<CollectionError> collection_error(CollectionErrorKind kind) { return Err{CollectionError{kind}}; }

// Runs `body` while the session's exchange lock is held: Closed without a
// usable client, Busy while another exchange holds it, Unavailable (and the
// client retired) when the lock was left broken.
template <class T, class Body>
Result<T, CollectionError> under_exchange_lock(AccountSession& session, Body body) {
  if (!session.client || session.client->needs_recheck()) return Err{CollectionError{CollectionErrorKind::Closed}};
  ExchangeLock& lock = session.client->exchange_lock();
  auto taken = lock.try_take();
  if (!taken) return Err{CollectionError{CollectionErrorKind::Busy}};
  ExchangeLock::Held held(*taken);
  if (lock.broken()) {
    session.client->retire();
    return Err{CollectionError{CollectionErrorKind::Unavailable}};
  }
  return body();
}

struct ProviderCollectionParts {
  AccountSession& session;
  ServiceApi& service;
  const TrustedKeySet& keys;
  std::string_view issuer;
  const Clock& clock;
  RandomSource& random;
  // The profile's pending read, loaded just before: an existing one ends the
  // preparation before anything is reserved.
  StorageResult<std::optional<ContextPending>> pending;
  // Reserves the twelve nonces of the selected credentials and signs the
  // twelve reads with them.
  std::function<StorageResult<DelegatedMrrRequests>()> reserve;
  // Stores the signed collect record as the pending read.
  std::function<StorageResult<ContextPending>(const Saved&)> store;
};

struct PreparedCollection {
  ContextPending record;
  PendingContextCollect request;
};

Result<PreparedCollection, CollectionError> prepare_provider_collection(ProviderCollectionParts& parts,
                                                                        ContextChallengeInputs scope);

}  // namespace bw
