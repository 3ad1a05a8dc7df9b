#pragma once
// The phases of a listing price execution as operations on the open profile.
// Each recorder finds the execution, recognises a phase already recorded
// (the same input answers with the current state, other input is Conflict),
// checks that the phase may follow, signs it and its journal entry with the
// installation key, and commits the whole as one AppendPricePhase mutation
// at the caller's expected generation. Nothing is ever written twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/mrr/listing_write.h"
#include "core/listing/listing_execution.h"
#include "core/listing_update/dispatch_claim.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/price_journal/builders/phase_signing.h"

namespace bw {

// The state after a recorder and the execution as found after it; the
// caller takes its next expected generation from the state.
struct PhaseResult {
  ProfileState state;
  OpenPriceExecution execution;
};

struct DispatchClaimStarted {
  PhaseResult phase;
  std::string request_digest;  // of the stored claim request
};

// A marketplace write that failed before it proved anything, by the kind
// number of its failure; the retry hint of a rate-limited answer.
struct ListingWriteFailure {
  std::uint8_t kind = 12;
  std::uint64_t retry_after_seconds = 0;
};
using ListingWriteReport = std::variant<ListingWriteOutcome, ListingWriteFailure>;

// The journal entry and next head for a signed phase: Conflict when the
// expected generation is not the stored one, ProviderPriceMigrationRequired
// without a journal head, Overflow for the largest 64-bit value (which the
// comparison has already refused, as stored generations stay below 2^53).
StorageResult<PriceExecutionAppend> prepare_phase_journal_entry(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                PriceExecutionAppend append,
                                                                const PhaseSigner& signer);
// The same inside a write transaction, on the snapshot loaded there:
// Conflict, then Overflow at 2^53 - 1 or more, then the head.
ProfileResult<PriceExecutionAppend> prepare_phase_journal_entry_in_transaction(const ProfileSnapshot& snapshot,
                                                                               std::uint64_t expected_generation,
                                                                               PriceExecutionAppend append,
                                                                               const PhaseSigner& signer);

// Starts the journal bound to the nonce store; a head already bound to the
// same store returns the snapshot unchanged, one bound to another is Conflict.
StorageResult<ProfileState> start_price_journal(ProfileHandle& handle, std::uint64_t expected_generation,
                                              const NonceStoreBinding& binding);

// State 0, after the permit exchange is stored with its reply; `key_hash`
// must equal the hash of the selected API key.
StorageResult<PhaseResult> record_execution_prepared(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const PreparedListingExecutionV2& execution,
                                                   std::string_view key_hash, const CredentialReader& credentials,
                                                   std::uint64_t recorded_at);
// 0 -> 2: the claim request, stored (Pending otherwise) before it is sent.
StorageResult<DispatchClaimStarted> record_dispatch_claim_started(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                std::string_view execution_id,
                                                                const Pending& claim, std::uint64_t recorded_at);
StorageResult<PhaseResult> record_execution_claim_started(ProfileHandle& handle, std::uint64_t expected_generation,
                                                        std::string_view execution_id, const Pending& not_sent,
                                                        std::uint64_t recorded_at);
// 2 -> 3.
StorageResult<PhaseResult> record_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                             std::string_view execution_id, const ListingDispatchClaim& claim,
                                             std::uint64_t recorded_at);
StorageResult<PhaseResult> record_recovered_server_claim(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id,
                                                       const ListingDispatchClaim& claim, std::uint64_t recorded_at);
// 4 -> 5, or 12 for an outcome that proves nothing. No repeat path.
StorageResult<PhaseResult> record_listing_write_outcome(ProfileHandle& handle, std::uint64_t expected_generation,
                                                      std::string_view execution_id,
                                                      const ListingWriteReport& report, std::uint64_t recorded_at);
// 3, 4, 5 or 12 -> 6. No repeat path.
StorageResult<PhaseResult> record_execution_readback(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id,
                                                   std::string_view reconciliation_id, std::uint64_t recorded_at);
// 6 -> 7, once the settle exchange is stored with this very reply.
StorageResult<PhaseResult> record_execution_settlement(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     std::string_view execution_id, const Pending& settle,
                                                     const VerifiedPricingReply& reply, std::uint64_t recorded_at);
// 7 -> 8.
StorageResult<PhaseResult> record_execution_terminal(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   std::string_view execution_id, std::uint64_t recorded_at);
// 2 (not sent, or a dispatch claim never answered, with a before-claim
// request) or 3 -> 11.
StorageResult<PhaseResult> record_post_claim_not_sent(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& not_sent,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at);
// 6 -> 9 and 6 -> 10.
StorageResult<PhaseResult> record_attempt_not_applied(ProfileHandle& handle, std::uint64_t expected_generation,
                                                    std::string_view execution_id, const Pending& attempt,
                                                    const VerifiedPricingReply& reply, std::uint64_t recorded_at);
StorageResult<PhaseResult> record_observed_after_unknown(ProfileHandle& handle, std::uint64_t expected_generation,
                                                       std::string_view execution_id, const Pending& observed,
                                                       const VerifiedPricingReply& reply, std::uint64_t recorded_at);

}  // namespace bw

namespace bw {

// At the read-back (state 6), retires an expired settle (after any write
// outcome) or observed-after-unknown request (after an outcome that proves
// nothing) that the service never recorded, with the recovery request that
// replaced it, both pending: the two signed retirement records in one
// write. Every failed check is Binding.
StorageResult<ProfileState> retire_expired_listing_request(ProfileHandle& handle, std::uint64_t expected_generation,
                                                         std::string_view execution_id, const Pending& recovery,
                                                         std::uint64_t recorded_at);

}  // namespace bw
