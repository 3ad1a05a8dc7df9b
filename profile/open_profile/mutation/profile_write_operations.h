#pragma once
// The store's write operations that build their own signed records: the
// pricing-exchange writes and the four phase writes of a listing-update
// execution. Each runs the verified write frame with the earlier-schema
// guard (lock, BEGIN IMMEDIATE, the whole profile loaded and its binding
// re-checked, `admitted` set), checks its arguments against the state loaded
// in the transaction, signs with the installation key held in the profile's
// custody blob, and hands one mutation to the store. Every refusal rolls
// back; the state returned is the committed one with its replayed
// executions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/price_journal/head/price_execution_append.h"
#include "profile/profile_error.h"
#include "profile/store/database/customer_database.h"

namespace bw {

// Who writes and what they last saw: the admission the store was opened
// with, the generation the caller expects, and the caller's admitted flag.
// `checks` are the load checks of the handle the write runs under, so that
// its loads and the handle's share one kept replay; without them the write
// loads with checks of its own.
struct ProfileWriteCall {
  CustomerDatabase& database;
  const ProfileAdmission& admission;
  std::uint64_t expected_generation = 0;
  std::uint8_t& admitted;
  const ProfileLoadChecks* checks = nullptr;
};

// A new signed pending pricing request. `encoded` is the stored form the
// caller expects (encode_pending_pricing_record); the row read back in the
// same transaction must be open and re-encode to exactly those bytes
// (Binding otherwise).
ProfileResult<ProfileState> insert_pricing_request(const ProfileWriteCall& call, const Pending& pending,
                                                   std::string_view encoded);

// The service's reply to an open request, signed into its completion.
ProfileResult<ProfileState> store_pricing_completion(const ProfileWriteCall& call, const Pending& pending,
                                                     const VerifiedPricingReply& reply);

// The signed journal entry and next head for a phase envelope: Conflict
// when the expected generation is not the loaded one or `sequence` is not
// the head's, Overflow at 2^53 - 1, RecoveryRequired without a head. With
// no `sequence` the entry continues the head loaded in the write (the
// expected generation already proves it is the one the caller saw), and a
// profile without a head is ProviderPriceMigrationRequired.
ProfileResult<PriceExecutionAppend> append_phase_journal_entry(PriceExecutionAppend append,
                                                               const ProfileSnapshot& snapshot,
                                                               std::uint64_t expected_generation,
                                                               std::optional<std::uint64_t> sequence,
                                                               const Ed25519KeyPair& key,
                                                               const InstallationVerifier& verifier);

// The first phase of a listing execution. The key hash comes in two copies
// that must agree; the permit request must be stored, completed, the one
// the record was built on, with a completion whose canonical JSON hashes to
// the record's permit digest.
ProfileResult<ProfileState> journal_prepared_listing(const ProfileWriteCall& call,
                                                     const PreparedListingExecutionV2& record,
                                                     std::string_view key_hash, std::string_view key_hash_copy,
                                                     std::uint64_t now, std::optional<std::uint64_t> sequence);

struct ClaimStartedState {
  ProfileState state;
  std::string request_digest;  // the claim request's digest, 64 lowercase hex
};

// The dispatch claim start: the claim request must still be pending with
// the caller's stored bytes (Pending otherwise), the execution open
// (Missing), and `now` non-zero and before the authority's end (Binding).
ProfileResult<ClaimStartedState> journal_claim_started(const ProfileWriteCall& call, const Pending& claim,
                                                       std::string_view encoded, std::string_view execution_id,
                                                       std::uint64_t now, std::optional<std::uint64_t> sequence);

// The service's claim reply after the claim start. Once the phase is
// recorded, the same reply bytes again succeed without writing (the state
// as loaded); other bytes are Conflict.
ProfileResult<ProfileState> journal_server_claim(const ProfileWriteCall& call, std::string_view execution_id,
                                                 const VerifiedPricingReply& reply, std::uint64_t now,
                                                 std::optional<std::uint64_t> sequence);

// The send reservation taken after a server claim: the reply and the claim
// digest must be the recorded ones, `now` before both expiries, and the key
// bytes must hash to the execution's key hash.
struct ProviderClaimArguments {
  std::string_view execution_id;
  std::string_view request_digest;
  const VerifiedPricingReply& reply;
  std::uint64_t now = 0;
  std::string_view key_bytes;
  std::string_view reservation_id;  // 64 lowercase hex
  std::uint64_t provider_nonce = 0;  // positive
  std::uint64_t sequence = 0;
};
ProfileResult<ProfileState> journal_provider_claim(const ProfileWriteCall& call,
                                                   const ProviderClaimArguments& arguments);

}  // namespace bw
