#pragma once
// The premium pricing scope: which rigs a premium open request asks for,
// the retained open-premium record whose bytes are posted, and the helpers
// that read a verified premium receipt.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace bw {

inline constexpr std::string_view kPremiumOpenProtocol = "velmorant.brackenway.premium-open/v1";

// The value of one rig in the scope of a premium open binding.
struct PremiumScopeEntry {
  std::string proof_id;
  std::uint64_t generation = 0;
  friend bool operator==(const PremiumScopeEntry&, const PremiumScopeEntry&) = default;
};

// The input of signing: the session and the scope, keyed by rig id text
// (held in byte order of the ids).
struct PremiumScopeRequest {
  std::string provider;
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::string startup_nonce;
  std::uint64_t activation_epoch = 0;
  std::map<std::string, PremiumScopeEntry> scope;
  friend bool operator==(const PremiumScopeRequest&, const PremiumScopeRequest&) = default;
};

// {"<rig_id>": {"generation": n, "proof_id": text}, ...}
Json premium_scope_to_value(const std::map<std::string, PremiumScopeEntry>& scope);

// The retained open-premium record; `request_bytes` is the base64url (no
// padding) of the exact request bytes posted.
struct PendingOpenPremium {
  Json binding;
  std::string request_intent;
  std::string request_bytes;
  std::string signature;
};

// The posted bytes, or nothing when `request_bytes` is not strict base64url.
std::optional<std::vector<std::uint8_t>> premium_request_bytes(const PendingOpenPremium& pending);

// A verified premium receipt keeps the member object as it was received.
struct PremiumReceipt {
  Json members;
};

// The `premium_id` text; empty when missing or not a string.
std::string premium_receipt_id(const PremiumReceipt& receipt);

// issued_at a non-negative integer <= now and expires_at one > now.
bool is_premium_receipt_current(const PremiumReceipt& receipt, std::uint64_t now);

}  // namespace bw
