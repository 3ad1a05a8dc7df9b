/*
 * Turns each request to change pricing or listing records into one step that runs inside a single
 * verified transaction. The step checks the caller's arguments against the state loaded there,
 * signs with the installation key taken from that state, and applies one mutation. The phase
 * writes share a tail: a builder makes the envelope, append_phase_journal_entry chains it to the
 * journal head, and the mutation step stores it. Checks, signing and any pointer into the loaded
 * executions must come before the mutation, because the mutation replaces the frame's snapshot and
 * executions.
 */
#include "profile/open_profile/mutation/profile_write_operations.h"

#include <optional>
#include <utility>

#include "core/dispatch/pending_decode.h"
#include "core/json/canonical_json.h"
#include "core/listing_update/permit_authority.h"
#include "core/pricing/pricing_reply_text.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/price_journal/builders/builder_support.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/price_journal/builders/phase_signing.h"
#include "profile/price_journal/exchanges/pricing_completions.h"
#include "profile/price_journal/exchanges/pricing_table.h"
#include "profile/price_journal/execution/evaluation_support.h"
#include "profile/store/schema/stored_texts.h"

namespace bw {
namespace {

using S = ExecutionState;

// Binding is the default for arguments that disagree with the loaded state; other kinds are named
// where the refusal has a more specific cause, such as Missing, Pending or Conflict.
Err<ProfileError> refused(ProfileErrorKind kind = ProfileErrorKind::Binding) { return profile_error(kind); }

// The installation key from the custody blob loaded in the transaction and
// the verifier of the document's identity; every failure is Binding.
struct Signing {
  // The write steps keep this object as a local until the phase is applied, since both the
  // envelope signer and the later journal signature draw on its key pair.
  InstallationIdentity identity;
  InstallationVerifier verifier;
  PhaseSigner signer() const { return {identity.signing_key.key_pair(), verifier}; }
};

// The error kinds of the two loads are dropped here, unlike in pricing_view, where a verifier
// failure passes through unchanged.
ProfileResult<Signing> signing_of(const ProfileWriteContext& frame) {
  if (frame.admission.protection == nullptr) return refused();
  auto identity = load_identity_document(*frame.admission.protection, frame.state.custody_blob);
  if (!identity) return refused();
  auto verifier = load_installation_verifier(frame.state.snapshot.document.identity);
  if (!verifier) return refused();
  return Signing{std::move(identity).value(), *verifier};
}

// Takes the generation from the frame at the moment of the call, so a view made after a mutation
// step carries the new generation and one made before it carries the old. Make it again after a
// mutation instead of reusing it.
ProfileResult<PricingSnapshot> pricing_view(const ProfileWriteContext& frame) {
  BW_TRY(auto verifier, load_installation_verifier(frame.state.snapshot.document.identity));
  return PricingSnapshot{verifier, frame.state.snapshot.generation};
}

// Returns a pointer into the state's own list, or null when no id matches. The mutation step
// replaces that list through set_executions, so the pointer must not be used after apply_phase.
const OpenPriceExecution* find_execution(const ProfileWriteContext& frame, std::string_view execution_id) {
  for (const OpenPriceExecution& e : frame.state.executions()) {
    if (e.execution_id() == execution_id) return &e;
  }
  return nullptr;
}

// A value that is no object, a missing member and a member of another type all count as a
// mismatch; the type is tested before the string is taken.
bool text_member(const Json& value, const char* name, std::string_view expected) {
  if (!value.is_object()) return false;
  auto it = value.find(name);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// Only an unsigned integer can match: for an expected 5, a parsed 5.0, -5 or "5" is false.
bool unsigned_member(const Json& value, const char* name, std::uint64_t expected) {
  if (!value.is_object()) return false;
  auto it = value.find(name);
  return it != value.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == expected;
}

// The empty result keeps an absent or wrongly typed member apart from a real 0, which the caller
// could otherwise take for a value.
std::optional<std::uint64_t> unsigned_of(const Json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The bytes of a server claim cell, of either server-claim kind.
const JournalBytes* server_claim_bytes(const OpenPriceExecution& execution) {
  // The cell can hold either of two payload types, so both are tried in turn; null means that
  // neither is there.
  const auto& cell = execution.later[phase_index(ExecutionPhase::ServerClaim) - 1];
  if (const auto* s = phase_payload<ServerClaimPayload>(cell)) return &s->claim;
  if (const auto* r = phase_payload<RecoveredServerClaimPayload>(cell)) return &r->claim;
  return nullptr;
}

ProfileResult<ProfileState> run_write(const ProfileWriteCall& call, ProfileMutationStep step) {
  // The writes that open a transaction in this file all come through here, so both branches must
  // keep the same schema guard. The step runs before this returns, which is why the callers'
  // lambdas may capture their arguments by reference.
  if (call.checks != nullptr) {
    return run_checked_profile_write(call.database, call.admission, call.expected_generation, call.admitted,
                                     EarlierSchemaGuard::Check, step, *call.checks);
  }
  return run_checked_profile_write(call.database, call.admission, call.expected_generation, call.admitted,
                                   EarlierSchemaGuard::Check, step);
}

// The phase signed for the journal, then applied as one mutation.
ProfileStatus apply_phase(ProfileWriteContext& frame, PriceExecutionAppend built, const Signing& signing,
                          std::optional<std::uint64_t> sequence) {
  // The entry is signed against the snapshot as loaded, whose head it continues. This has to
  // precede the mutation, which puts the next snapshot in its place.
  BW_TRY(auto journaled,
         append_phase_journal_entry(std::move(built), frame.state.snapshot, frame.expected_generation, sequence,
                                    signing.identity.signing_key.key_pair(), signing.verifier));
  // Builds the step and calls it at once on the open frame, so the phase joins the running
  // transaction instead of starting another write.
  return profile_mutation_step(AppendPricePhase{std::move(journaled)})(frame);
}

}  // namespace

ProfileResult<ProfileState> insert_pricing_request(const ProfileWriteCall& call, const Pending& pending,
                                                   std::string_view encoded) {
  return run_write(call, [&](ProfileWriteContext& frame) -> ProfileStatus {
    // The insert comes first so that the read below sees the new row while it is still
    // uncommitted; a refusal from here on undoes the insert too.
    BW_TRY_STATUS(profile_mutation_step(RecordPricingRequest{pending})(frame));
    // Read back inside the same transaction, before COMMIT.
    BW_TRY(auto view, pricing_view(frame));
    // The view is made after the insert because the row must be read against the generation that
    // the insert produced.
    BW_TRY(auto stored, require_pricing_row(frame.connection, view, pending_request_id(pending)));
    if (!stored) return refused();
    auto again = encode_pending_pricing_record(*stored);
    // Comparing the encoded bytes covers the whole record, so a field changed on its way through
    // storage is caught without listing fields here.
    if (!again || *again != encoded) return refused();
    return Ok<ProfileError>();
  });
}

ProfileResult<ProfileState> store_pricing_completion(const ProfileWriteCall& call, const Pending& pending,
                                                     const VerifiedPricingReply& reply) {
  return run_write(call, [&](ProfileWriteContext& frame) -> ProfileStatus {
    BW_TRY(auto signing, signing_of(frame));
    // The completion is signed inside the transaction, with the key from the state just loaded,
    // and is stored paired with the request it answers.
    BW_TRY(auto completed,
           sign_pricing_completion(pending, reply, signing.identity.signing_key.key_pair(), signing.verifier));
    return profile_mutation_step(CompletePricingRequest{PricingPair{pending, std::move(completed)}})(frame);
  });
}

ProfileResult<PriceExecutionAppend> append_phase_journal_entry(PriceExecutionAppend append,
                                                               const ProfileSnapshot& snapshot,
                                                               std::uint64_t expected_generation,
                                                               std::optional<std::uint64_t> sequence,
                                                               const Ed25519KeyPair& key,
                                                               const InstallationVerifier& verifier) {
  // Tested before the head, so a caller with an outdated generation is told that first, even where
  // the profile has no head.
  BW_TRY_STATUS(check_expected_generation(snapshot, expected_generation));
  const auto& head = snapshot.document.provider_price_journal_head;
  // A caller that passes a sequence has already seen an entry, so a missing head means recovery;
  // without a sequence it means the journal was not yet started.
  if (!head) {
    return refused(sequence ? ProfileErrorKind::RecoveryRequired : ProfileErrorKind::ProviderPriceMigrationRequired);
  }
  // The caller's sequence is the entry it saw last; another write moved it.
  if (sequence && head->sequence != *sequence) return refused(ProfileErrorKind::Conflict);
  // The entry is signed for the generation this write will produce: with 41 expected it carries
  // 42. If the head's sequence is 7, a caller passing 7 or none gets here, while one passing 6 has
  // been refused above.
  return sign_price_journal_entry(std::move(append), *head, expected_generation + 1, key, verifier);
}

ProfileResult<ProfileState> journal_prepared_listing(const ProfileWriteCall& call,
                                                     const PreparedListingExecutionV2& record,
                                                     std::string_view key_hash, std::string_view key_hash_copy,
                                                     std::uint64_t now, std::optional<std::uint64_t> sequence) {
  return run_write(call, [&](ProfileWriteContext& frame) -> ProfileStatus {
    // Runs before any row is read: the copies must be equal, and the agreed text must also have
    // the form of a digest.
    if (key_hash != key_hash_copy || !is_digest_text(key_hash)) return refused();
    BW_TRY(auto view, pricing_view(frame));
    BW_TRY(auto permit, read_pricing_row(frame.connection, view, record.permit_request_id));
    if (!permit) return refused();
    // A stored request still without its reply is reported as Pending, so the caller can tell it
    // from a permit that is absent or belongs to another record.
    if (!(permit)->completed) return refused(ProfileErrorKind::Pending);
    if (!pending_matches_prepared_execution((permit)->pending, record)) return refused();
    // The record's permit digest is over the canonical form of the reply.
    auto reply = read_pricing_reply_text((permit)->completed->receipt);
    if (!reply) return refused();
    // The receipt is parsed and written out again because its stored text may differ in spacing or
    // member order, which would change the hash.
    auto canonical = canonical_json_bytes(*reply);
    if (!canonical || !matches_sha256_hex(record.permit_digest, *canonical)) return refused();
    BW_TRY(auto signing, signing_of(frame));
    BW_TRY(auto built, build_prepared_listing_phase(record, key_hash, now, signing.signer()));
    return apply_phase(frame, std::move(built), signing, sequence);
  });
}

ProfileResult<ClaimStartedState> journal_claim_started(const ProfileWriteCall& call, const Pending& claim,
                                                       std::string_view encoded, std::string_view execution_id,
                                                       std::uint64_t now, std::optional<std::uint64_t> sequence) {
  // Filled inside the step and handed out only after the write has succeeded, so a failed write
  // never returns a digest.
  std::string digest;
  const auto write_claim = [&](ProfileWriteContext& frame) -> ProfileStatus {
    BW_TRY(auto view, pricing_view(frame));
    BW_TRY(auto stored, require_pricing_row(frame.connection, view, pending_request_id(claim)));
    if (!stored) return refused(ProfileErrorKind::Pending);
    auto again = encode_pending_pricing_record(*stored);
    // Bytes that differ from the caller's are reported as Pending, like a request that is no
    // longer open, and not as Binding.
    if (!again || *again != encoded) return refused(ProfileErrorKind::Pending);
    const OpenPriceExecution* execution = find_execution(frame, execution_id);
    if (execution == nullptr) return refused(ProfileErrorKind::Missing);
    const PreparedListingExecutionV2* record = phase_build::listing_of(*execution);
    // The end of the authority is exclusive: with authority_until at 1000, a now of 999 passes
    // while 1000 and 0 are refused. The null test must stay first, as the other tests read the
    // record.
    if (record == nullptr || record->execution_id != execution_id || now == 0 || now >= record->authority_until) {
      return refused();
    }
    BW_TRY(auto signing, signing_of(frame));
    BW_TRY(auto built, build_dispatch_claim_started(*execution, *stored, now, signing.signer()));
    // Computed from the stored row, the same object the phase was built from, so the returned
    // digest belongs to the request that was journaled.
    auto request_digest = pending_request_digest(*stored);
    if (!request_digest) return refused();
    digest = std::move(request_digest).value();
    return apply_phase(frame, std::move(built), signing, sequence);
  };
  BW_TRY(auto state, run_write(call, write_claim));
  return ClaimStartedState{std::move(state), std::move(digest)};
}

ProfileResult<ProfileState> journal_server_claim(const ProfileWriteCall& call, std::string_view execution_id,
                                                 const VerifiedPricingReply& reply, std::uint64_t now,
                                                 std::optional<std::uint64_t> sequence) {
  return run_write(call, [&](ProfileWriteContext& frame) -> ProfileStatus {
    const OpenPriceExecution* execution = find_execution(frame, execution_id);
    if (execution == nullptr) return refused(ProfileErrorKind::Missing);
    const JournalBytes reply_bytes = to_journal_bytes(reply.text);
    // Any state but ClaimStarted is handled without a write, including an execution that has not
    // reached the claim start yet.
    if (execution->state != S::ClaimStarted) {
      // A replay: the recorded reply, byte for byte, at the generation the
      // caller saw, writes nothing.
      const JournalBytes* recorded = server_claim_bytes(*execution);
      // Null means that no server claim was recorded, so there is nothing this reply could repeat.
      if (recorded == nullptr || *recorded != reply_bytes) return refused(ProfileErrorKind::Conflict);
      // The writing path checks the generation while its journal entry is made; this path makes
      // none and has to check it itself.
      BW_TRY_STATUS(check_expected_generation(frame.state.snapshot, frame.expected_generation));
      // The mutation step would normally set the result. As it does not run here, the loaded
      // executions are returned and frame.changed is left alone.
      frame.result = frame.state.executions();
      return Ok<ProfileError>();
    }
    BW_TRY(auto signing, signing_of(frame));
    const PreparedListingExecutionV2* record = phase_build::listing_of(*execution);
    const auto* started =
        phase_payload<ClaimStartedPayload>(execution->later[phase_index(ExecutionPhase::ClaimStarted) - 1]);
    const auto* latest = std::get_if<ClaimStartedPayload>(&execution->latest.payload);
    // The newest envelope must itself be a claim start of the Dispatch kind. The reply's expiry
    // must equal the authority's end exactly: with authority_until at 1000, an expires_at of 999
    // is refused although it is earlier.
    if (record == nullptr || started == nullptr || latest == nullptr ||
        latest->request_kind != ClaimRequestKind::Dispatch || !phase_build::names_execution(reply.value, *record) ||
        !unsigned_member(reply.value, "expires_at", record->authority_until)) {
      return refused();
    }
    // The request is decoded from the journaled bytes and its digest computed anew, which ties the
    // reply to the request recorded at the claim start and not to anything the caller passes in.
    const std::string stored_request(latest->request.begin(), latest->request.end());
    auto request = decode_pending_record(stored_request, signing.verifier.public_key());
    if (!request) return refused();
    auto request_digest = pending_request_digest(*request);
    if (!request_digest || !text_member(reply.value, "request_digest", *request_digest)) return refused();
    // The payload keeps the reply's text byte for byte, since the replay branch above compares
    // against exactly these bytes.
    BW_TRY(auto built, sign_price_state_envelope(*execution, ExecutionPhase::ServerClaim, now,
                                                 ServerClaimPayload{reply_bytes}, signing.signer()));
    return apply_phase(frame, std::move(built), signing, sequence);
  });
}

ProfileResult<ProfileState> journal_provider_claim(const ProfileWriteCall& call,
                                                   const ProviderClaimArguments& arguments) {
  return run_write(call, [&](ProfileWriteContext& frame) -> ProfileStatus {
    const OpenPriceExecution* execution = find_execution(frame, arguments.execution_id);
    if (execution == nullptr) return refused(ProfileErrorKind::Missing);
    const PreparedListingExecutionV2* record = phase_build::listing_of(*execution);
    // Only a ServerClaimPayload is accepted here; a recovered claim in the same cell gives null
    // and is refused, although server_claim_bytes would read it.
    const auto* server =
        phase_payload<ServerClaimPayload>(execution->later[phase_index(ExecutionPhase::ServerClaim) - 1]);
    const Json& reply = arguments.reply.value;
    const auto expires_at = unsigned_of(reply, "expires_at");
    // The order matters: record, server and expires_at are each tested before they are read. Both
    // time limits are exclusive, so with either at 1000 a now of 999 can pass and 1000 cannot. The
    // raw key bytes are hashed and compared with the hash stored for the execution.
    if (record == nullptr || execution->state != S::ServerClaimRecorded || server == nullptr ||
        server->claim != to_journal_bytes(arguments.reply.text) ||
        !text_member(reply, "request_digest", arguments.request_digest) ||
        !text_member(reply, "execution_id", record->execution_id) ||
        !text_member(reply, "body_digest", record->listing_authority.body_digest) || !expires_at ||
        arguments.now == 0 || arguments.now >= record->authority_until || arguments.now >= *expires_at ||
        !matches_sha256_hex(execution->key_hash, arguments.key_bytes)) {
      return refused();
    }
    BW_TRY(auto signing, signing_of(frame));
    BW_TRY(auto built, build_listing_provider_claim(*execution, arguments.reservation_id, arguments.provider_nonce,
                                                    arguments.now, signing.signer()));
    // The sequence is a plain integer here, so the head is always compared with it, and a profile
    // without a head gives RecoveryRequired.
    return apply_phase(frame, std::move(built), signing, arguments.sequence);
  });
}

}  // namespace bw
