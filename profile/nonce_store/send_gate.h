#pragma once
// Keyed send gates: the pacing pass of a keyed reservation that issues no
// nonce and inserts no attempt. The hold gate keeps the key's sends excluded
// while the provider-context completion commits; the check gate tells the
// automatic pricing cycle whether an owner read (weight 6) could go now.

#include <string>
#include <string_view>

#include "platform/locks/named_mutex.h"
#include "profile/profile_error.h"

namespace bw {

struct NonceStore;  // taken by reference only (nonce_store.h)

struct SendGate {
  std::string k;
  std::string id;
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;  // released first
};

// `id` (the pending context record's reservation) must be 64 lowercase hex;
// it is only handed back.
ProfileResult<SendGate> hold_keyed_send_gate(NonceStore& store, std::string_view id);

// Ends the keyed attempt a provider-context read was stored with, when that
// read is closed without a receipt: the key's pacing pass runs without a new
// nonce, waits out the attempt's active deadline (ProviderWait) and hands
// back the attempt's key hash and id with both locks held, so that no other
// send of the key starts before the caller has committed the closing. The
// attempt's weight stays in the budget until its window ends: its requests
// may have been sent.
using FinishedKeyedAttempt = SendGate;
ProfileResult<FinishedKeyedAttempt> finish_keyed_attempt(NonceStore& store, std::string_view reservation_id);

ProfileStatus check_keyed_send_gate(NonceStore& store);

}  // namespace bw
