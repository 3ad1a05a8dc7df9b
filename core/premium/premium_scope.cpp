#include "core/premium/premium_scope.h"

#include "core/protocol/reply_window.h"
#include "core/json/json_values.h"
#include "core/util/base64.h"

namespace bw {

Json premium_scope_to_value(const std::map<std::string, PremiumScopeEntry>& scope) {
  Json value = Json::object();
  for (const auto& [rig_id, entry] : scope) {
    value[rig_id] = Json{{"generation", entry.generation}, {"proof_id", entry.proof_id}};
  }
  return value;
}

std::optional<std::vector<std::uint8_t>> premium_request_bytes(const PendingOpenPremium& pending) {
  return base64url_decode(pending.request_bytes);
}

std::string premium_receipt_id(const PremiumReceipt& receipt) {
  const std::string* id = text_member(receipt.members, "premium_id");
  return id == nullptr ? std::string() : *id;
}

bool is_premium_receipt_current(const PremiumReceipt& receipt, std::uint64_t now) {
  auto issued_at = u64_member(receipt.members, "issued_at");
  auto expires_at = u64_member(receipt.members, "expires_at");
  return issued_at && expires_at && is_within_reply_window(*issued_at, *expires_at, now);
}

}  // namespace bw
