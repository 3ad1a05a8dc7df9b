#pragma once
// The provider-nonce stores an open profile keeps open between its send
// reservations: the selected key's, and the one another key's collection
// opened. Held apart from the handle so that its users alone see the store.

#include <optional>

#include "profile/nonce_store/nonce_store.h"

namespace bw {

struct NonceStoreCache {
  std::optional<NonceStore> selected_key;
  std::optional<NonceStore> other_key;
};

}  // namespace bw
