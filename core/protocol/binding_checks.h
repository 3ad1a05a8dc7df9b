#pragma once
// Checks of the pricing binding: its own validity, its agreement with a
// signed reply, and the time window of a verified stage reply.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/protocol/binding.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/verified_reply.h"

namespace bw {

// Every rule of the binding; its eight id texts (account, client, session,
// startup nonce, grant, proof, premium and context ids) by
// has_invalid_binding_id.
bool is_valid_pricing_binding(const Binding& binding);

// Some text is not 1 to 128 bytes, each below 0x80: the form of a binding id.
bool has_invalid_binding_id(std::span<const std::string_view> texts);

// Required and equal: account_id, client_id, session_id, activation_epoch,
// startup_nonce. Compared when present: provider, provider_userid, rig_id,
// generation, proof_id, premium_id, context_id, observation_digest,
// policy_digest. A present member of another kind (null included) fails.
// grant_id and currency are not compared.
bool binding_matches_reply(const Binding& binding, const Json& reply);

// The reply's value when its `typ`, binding and times pass; with `live`, also
// issued_at <= now + 5 s, now < expires_at and the reply checked at a time.
// Mismatch: issued_at or expires_at missing or not an unsigned integer;
// TimeWindow: any other refusal.
PricingResult<Json> check_reply_window(const VerifiedPricingReply& reply,
                                       std::string_view expected_typ, const Binding& binding,
                                       std::uint64_t now, bool live);

}  // namespace bw
