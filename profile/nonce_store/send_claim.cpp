/*
 * Turns a reservation into the right to send once, by marking its attempt claimed inside one
 * immediate transaction. The wrappers for listing writes, identity reads, owner reads and
 * collections supply the request id, intent and weight, and end in claim_nonce_reservation. Two
 * entry points reserve and claim in one call, and a reader lists the recorded listing dispatches.
 * The lock guards travel inside the reservation from the pacing pass through the claim to the
 * caller, so a successful claim never lets go of them in between.
 */
#include "profile/nonce_store/send_claim.h"

#include <algorithm>

#include "core/util/hex.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_schema.h"
#include "profile/nonce_store/nonce_store.h"

namespace bw {

namespace {

// The sending journal beside the dispatch row, in the claim's transaction;
// the table comes with the first send that names its journal.
ProfileStatus record_sending_journal(NonceStore& store, std::string_view execution_id, std::string_view journal) {
  BW_TRY(auto present, schema_object_exists(store.connection, kListingJournalsObject.name));
  if (!present) {
    BW_TRY_STATUS(store.connection.execute(kListingJournalsObject.sql));
  }
  BW_TRY(auto use, store.connection.statement(
      "INSERT INTO bw_provider_listing_journals(k,execution_id,journal) VALUES(?1,?2,?3)"));
  BW_TRY_STATUS(use.bind_all(std::string_view(store.k), execution_id, journal));
  return use.run();
}

// Runs inside the transaction of claim_nonce_reservation: an error here returns before its commit,
// so the claimed mark, the dispatch row and the journal row stand or fall together.
ProfileStatus bind_listing_dispatch(NonceStore& store, const SendReservation& reservation,
                                    std::string_view execution_id, const ListingWriteClaim& claim,
                                    std::string_view body_digest) {
  const std::string_view claim_id = claim.dispatch_claim_id;
  // A listing write is bound to a single nonce; refusing any other count also makes front() valid.
  if (reservation.nonces.size() != 1) return profile_error(ProfileErrorKind::Binding);
  const std::int64_t nonce = reservation.nonces.front();
  const std::string_view k = store.k;
  const std::string_view id = reservation.id;
  {
    // A match on any one of the four values is a conflict: an execution already bound to nonce 7
    // is refused with nonce 8, even under a new claim and reservation. The body digest is not
    // compared, so an equal body may go out under a new execution. The immediate transaction keeps
    // other writers out between this check and the insert.
    BW_TRY(auto use, store.connection.statement(
        "SELECT EXISTS(SELECT 1 FROM bw_provider_listing_dispatches WHERE k=?1 AND (execution_id=?2 OR "
        "claim_id=?3 OR reservation_id=?4 OR nonce=?5))"));
    BW_TRY_STATUS(use.bind_all(k, execution_id, claim_id, id, nonce));
    BW_TRY_STATUS(use.step_row());
    BW_TRY(auto exists, use.int64_column(0));
    if (exists != 0) return profile_conflict();
  }
  BW_TRY(auto use, store.connection.statement(
      "INSERT INTO bw_provider_listing_dispatches(k,execution_id,claim_id,reservation_id,nonce,body_digest) "
      "VALUES(?1,?2,?3,?4,?5,?6)"));
  BW_TRY_STATUS(use.bind_all(k, execution_id, claim_id, id, nonce, body_digest));
  BW_TRY_STATUS(use.run());
  return record_sending_journal(store, execution_id, claim.journal);
}

}  // namespace

ProfileResult<StoreLocks> claim_nonce_reservation(NonceStore& store, SendReservation reservation,
                                                  std::string_view request_id, std::string_view intent,
                                                  std::uint32_t weight, std::optional<ListingWriteClaim> listing) {
  // The key comparison stops a reservation taken through one key's handle from being claimed
  // through another's.
  if (reservation.k != store.k || !is_valid_send_request_id(request_id) || !is_digest_text(intent) ||
      (listing && !is_digest_text(listing->journal))) {
    return profile_error(ProfileErrorKind::Binding);
  }
  const MonoInstant now = store.clock->monotonic();
  // An issue time ahead of this clock is refused, which keeps the elapsed time from being
  // negative.
  if (reservation.issued_at > now) return profile_error(ProfileErrorKind::Binding);
  const MonoInstant elapsed = now - reservation.issued_at;
  // An age equal to the limit is already too late. The seconds reported run to the end of the send
  // window counted from the issue, not from now.
  if (elapsed >= kClaimLimit) {
    return profile_error(ProfileErrorKind::ProviderReservationExpired,
                         whole_seconds_left(reservation.issued_at + kSendWindow, now));
  }
  BW_TRY_STATUS(recheck_nonce_store_binding(store));

  // Immediate mode takes the write lock before the state is read, so no other connection can
  // change the rows between the checks and the commit.
  BW_TRY(auto transaction, SqliteTransaction::begin_immediate(store.connection));
  BW_TRY_STATUS(verify_nonce_schema(store.connection));
  BW_TRY(auto state, read_dispatch_state(store.connection, store.k));
  // Only the handle that reserved holds the memo: a claim through another
  // handle or process cannot prove that nothing changed since.
  if (!store.dispatch_memo) return profile_error(ProfileErrorKind::RecoveryRequired);
  // Work goes on with a copy. The store's own memo is replaced only after the commit, so a failed
  // claim leaves it as it was.
  DispatchMemo memo = *store.dispatch_memo;
  const bool attempt_open =
      std::any_of(state.attempts.begin(), state.attempts.end(), [&](const DispatchAttempt& a) {
        return a.id == reservation.id && a.weight == weight && !a.claimed;
      });
  // The memo must belong to the revision just read, and this reservation must still be the active
  // one with an open attempt. If another has become active, this one is refused even while its
  // attempt is unclaimed. Comparing the weight stops a reservation taken at weight 6 from being
  // claimed as a collection of weight 12.
  if (state.revision != memo.revision || state.active_id != reservation.id || !attempt_open) {
    return profile_error(ProfileErrorKind::Binding);
  }
  {
    BW_TRY(auto use, store.connection.statement(
        "UPDATE bw_provider_attempts SET claimed=1,request_id=?3,intent=?4 WHERE k=?1 AND id=?2 AND "
        "claimed=0"));
    BW_TRY_STATUS(use.bind_all(std::string_view(store.k), std::string_view(reservation.id), request_id,
                                intent));
    BW_TRY_STATUS(use.run());
    // The update repeats the unclaimed condition in SQL; unless exactly one row changed, the claim
    // ends before the commit.
    if (store.connection.changes() != 1) return profile_conflict();
  }
  if (listing) {
    // For a listing write the request id is the execution id and the intent is the body digest, as
    // claim_listing_update_send passes them.
    BW_TRY_STATUS(bind_listing_dispatch(store, reservation, request_id, *listing, intent));
  }
  BW_TRY_STATUS(write_dispatch_state(store.connection, store.k, state, memo));
  BW_TRY_STATUS(transaction.commit());
  store.dispatch_memo = std::move(memo);
  // The claim is already committed here: an error from this recheck releases the locks but leaves
  // the attempt claimed, so the same reservation cannot be claimed again.
  BW_TRY_STATUS(recheck_nonce_store_binding(store));
  return StoreLocks{std::move(reservation.store_guard), std::move(reservation.key_guard)};
}

ProfileResult<StoreLocks> claim_listing_update_send(NonceStore& store, SendReservation reservation,
                                                    std::string_view execution_id, ListingWriteClaim claim,
                                                    std::string_view body_digest) {
  // The dispatch claim id has to be checked here, because claim_nonce_reservation checks the
  // journal but not this id.
  if (!is_valid_send_request_id(execution_id) || !is_valid_send_request_id(claim.dispatch_claim_id) ||
      !is_digest_text(body_digest)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return claim_nonce_reservation(store, std::move(reservation), execution_id, body_digest,
                                 kListingWriteWeight, claim);
}

ProfileResult<StoreLocks> claim_identity_read(NonceStore& store, SendReservation reservation) {
  // Copied first, because the reservation is moved away in the same call that needs the id, and
  // the order in which arguments are evaluated is not fixed. The attempt's own id serves as the
  // request id.
  const std::string id = reservation.id;
  return claim_nonce_reservation(store, std::move(reservation), id, identity_read_intent(id),
                                 kIdentityReadWeight, std::nullopt);
}

ProfileResult<StoreLocks> claim_owner_read(NonceStore& store, SendReservation reservation) {
  // Copied before the move for the same reason as in claim_identity_read.
  const std::string id = reservation.id;
  return claim_nonce_reservation(store, std::move(reservation), id, owner_read_intent(id), kOwnerReadWeight,
                                 std::nullopt);
}

ProfileResult<StoreLocks> claim_context_collect(NonceStore& store, SendReservation reservation,
                                                std::string_view collect_request_id,
                                                std::string_view collect_intent) {
  return claim_nonce_reservation(store, std::move(reservation), collect_request_id, collect_intent,
                                 kContextCollectWeight, std::nullopt);
}

ProfileResult<ListingSendReservation> reserve_listing_update_send(NonceStore& store,
                                                                  std::string_view execution_id,
                                                                  ListingWriteClaim claim,
                                                                  std::string_view body_digest) {
  // The journal is checked here as well as in the claim, so that bad input is refused before the
  // pacing pass issues a nonce and spends weight on it.
  if (!is_valid_send_request_id(execution_id) || !is_valid_send_request_id(claim.dispatch_claim_id) ||
      !is_digest_text(body_digest) || !is_digest_text(claim.journal)) {
    return profile_error(ProfileErrorKind::Binding);
  }
  BW_TRY(auto reservation, reserve_keyed_send(store, kListingWriteWeight, ActiveRule::ListingWrite));
  // Taken out before the move, since the claim hands back only the locks.
  const std::int64_t nonce = reservation.nonces.front();
  BW_TRY(auto locks, claim_listing_update_send(store, std::move(reservation), execution_id, claim, body_digest));
  ListingSendReservation out;
  out.nonce = nonce;
  out.store_guard = std::move(locks.store_guard);
  out.key_guard = std::move(locks.key_guard);
  return out;
}

ProfileResult<std::vector<SentListingUpdate>> read_sent_listing_updates(SqliteConnection& connection) {
  std::vector<SentListingUpdate> sent;
  BW_TRY(auto dispatches, schema_object_exists(connection, "bw_provider_listing_dispatches"));
  if (!dispatches) return sent;
  BW_TRY(auto journals, schema_object_exists(connection, kListingJournalsObject.name));
  // Both queries give the same four columns, so one loop reads either. The left join keeps
  // dispatches that have no journal row: two dispatches and one journal row give two entries, one
  // with an empty journal.
  BW_TRY(auto use, journals ? connection.statement(
                                   "SELECT d.k,d.execution_id,d.nonce,COALESCE(j.journal,'') FROM "
                                   "bw_provider_listing_dispatches d LEFT JOIN bw_provider_listing_journals j "
                                   "ON j.k=d.k AND j.execution_id=d.execution_id")
                             : connection.statement("SELECT k,execution_id,nonce,'' FROM bw_provider_listing_dispatches"));
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) return sent;
    BW_TRY(auto k, use.text_column(0));
    BW_TRY(auto id, use.text_column(1));
    BW_TRY(auto nonce, use.int64_column(2));
    BW_TRY(auto journal, use.text_column(3));
    sent.push_back({std::move(k), std::move(id), nonce, std::move(journal)});
  }
}

ProfileResult<OwnerReadReservation> reserve_provider_nonce(std::optional<NonceStore>& slot,
                                                           std::string_view store_path,
                                                           MrrCredentials credentials,
                                                           bool allow_active_probe,
                                                           const NonceStoreServices& services) {
  // A matching handle is kept along with its memos.
  if (!slot || !matches_nonce_store(*slot, store_path, credentials.api_key.view())) {
    slot.reset();  // the old handle is closed before another is opened
    // If opening fails, the slot stays empty and the next call tries again.
    BW_TRY(auto opened, open_nonce_store(store_path, credential_key_hash(credentials.api_key.view()), true, services));
    slot.emplace(std::move(opened));
  }
  BW_TRY(auto reservation, reserve_keyed_send(*slot, kOwnerReadWeight,
                                              allow_active_probe ? ActiveRule::ClaimedProbe : ActiveRule::None));
  std::array<std::int64_t, 6> nonces{};
  // Needs at least six nonces in the reservation, and must come before the claim takes it over.
  std::copy_n(reservation.nonces.begin(), nonces.size(), nonces.begin());
  BW_TRY(auto locks, claim_owner_read(*slot, std::move(reservation)));
  return OwnerReadReservation{std::move(credentials), nonces, std::move(locks.store_guard),
                              std::move(locks.key_guard)};
}

}  // namespace bw
