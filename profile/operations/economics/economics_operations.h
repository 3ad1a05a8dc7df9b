#pragma once
// The owner-economics operations of the pricing controller: a rig's
// journaled economics, and each step of one signed exchange with the
// service (the put prepared before it is sent, so that a retry sends the
// same bytes; the completed put; an observed get). Each write appends one
// signed event and moves the document's economics head in the same
// transaction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/economics/pending_economics.h"
#include "core/protocol/installation_signer.h"
#include "profile/operations/economics/economics_reads.h"
#include "profile/economics/economics_writes.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

struct ProfileState;

// One event write inside the profile's write transaction: `write` appends
// the event on the transaction's connection with the frame built from the
// state loaded there; the profile row then takes the new economics head and
// the next generation, and the whole store is verified again before the
// commit. Every failure rolls back.
using EconomicsEventWrite = std::function<ProfileResult<economics::EconomicsWrite>(
    SqliteConnection&, const economics::EconomicsWriteFrame&)>;
StorageResult<ProfileState> commit_economics_event(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const Ed25519KeyPair& signing_key, EconomicsEventWrite write);

// `signing_key` is the installation's identity key; every event is verified
// with the profile's own verifier after signing. A rig with a put still open
// is Pending, one without locally saved economics Binding.
StorageResult<ProfileState> record_prepared_economics_put(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const PendingEconomics& request,
                                                          const Ed25519KeyPair& signing_key,
                                                          std::uint64_t recorded_at);
// The open put must be this request byte for byte (Conflict), and the reply
// must carry a service head with a revision (Binding).
StorageResult<ProfileState> record_completed_economics_put(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const PendingEconomics& request,
                                                           const economics::EconomicsReply& reply,
                                                           const Ed25519KeyPair& signing_key,
                                                           std::uint64_t recorded_at);
StorageResult<ProfileState> record_observed_economics_get(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const PendingEconomics& request,
                                                          const economics::EconomicsReply& reply,
                                                          const Ed25519KeyPair& signing_key,
                                                          std::uint64_t recorded_at);

}  // namespace bw
