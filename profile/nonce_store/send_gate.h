#pragma once
// Keyed send gates: the pacing pass of a keyed reservation that issues no
// nonce and inserts no attempt. The hold gate keeps the key's sends excluded
// while the provider-context completion commits; the check gate tells the
// automatic pricing cycle whether an owner read (weight 6) could go now.

#include <string>
#include <string_view>

#include "platform/locks/named_mutex.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {

struct SendGate {
  std::string k;
  std::string id;
  NamedMutexGuard store_guard;
  NamedMutexGuard key_guard;  // released first
};

// `id` (the pending context record's reservation) must be 64 lowercase hex;
// it is only handed back.
ProfileResult<SendGate> hold_keyed_send_gate(NonceStore& store, std::string_view id);
ProfileStatus check_keyed_send_gate(NonceStore& store);

}  // namespace bw
