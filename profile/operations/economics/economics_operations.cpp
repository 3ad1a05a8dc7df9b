/*
 * Writes a rig's economics events into the profile and reads them back. The three record functions
 * differ only in the append they pass to commit_economics_event, which runs it inside one profile
 * mutation and then stores the journal head it returns. That head, together with the profile
 * generation, is the snapshot from which the next write or load_owner_economics starts, so event
 * and head must move together. economics_acknowledged works on a loaded view alone and touches no
 * store.
 */
#include "profile/operations/economics/economics_operations.h"

#include <string>
#include <utility>

#include "profile/open_profile/load/checked_profile_reads.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/mutation/profile_mutation.h"

namespace bw {

using economics::EconomicsSnapshot;
using economics::EconomicsWrite;
using economics::EconomicsWriteFrame;

StorageResult<ProfileState> commit_economics_event(ProfileHandle& handle, std::uint64_t expected_generation,
                                                   const Ed25519KeyPair& signing_key, EconomicsEventWrite write) {
  // The event is appended first; the row change then stores the new head.
  ProfileMutationStep step = [expected_generation, &signing_key,
                              write = std::move(write)](ProfileWriteContext& context) -> ProfileStatus {
    // The snapshot comes from the state loaded for this mutation, not from anything the caller
    // read earlier, so the append continues from the head the profile row holds now.
    const ProfileSnapshot& loaded = context.state.snapshot;
    BW_TRY(auto verifier, load_installation_verifier(loaded.document.identity));
    const EconomicsWriteFrame frame{EconomicsSnapshot{loaded.document.economics_journal_head, loaded.generation},
                                    expected_generation, verifier, signing_key};
    // A failed append returns here, before the row change is built, so the stored head never names
    // an event that was not written.
    BW_TRY(auto written, write(context.connection, frame));
    auto head = std::move(written.committed.head);
    // The row change is called at once with the same context, which keeps the reference to the
    // local head valid. The head is moved out, so this change can run only once.
    return profile_row_change([&head](ProfileState& next) -> ProfileStatus {
      next.snapshot.document.economics_journal_head = std::move(head);
      return Ok<ProfileError>();
    })(context);
  };
  return handle.commit_profile_mutation(expected_generation, std::move(step));
}

StorageResult<std::optional<economics::RigEconomicsView>> load_owner_economics(ProfileHandle& handle,
                                                                               std::string_view rig_id) {
  using View = std::optional<economics::RigEconomicsView>;
  // An owned string for the reader call; the body captures it by reference and runs before this
  // function returns.
  const std::string rig(rig_id);
  // A failure of the economics read itself, after the profile loaded and
  // its binding held, leaves the handle usable; every other failure does not.
  bool reader_failed = false;
  auto read = handle.run_admitted_body<View>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& store, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<View> {
        ReadFlags flags;
        auto view = run_checked_read<View>(
            store, admission, flags,
            [&rig](SqliteConnection& db, const ProfileState& state, const InstallationVerifier& verifier) {
              const EconomicsSnapshot snapshot{state.snapshot.document.economics_journal_head,
                                               state.snapshot.generation};
              return economics::rig_economics_view(db, snapshot, verifier, rig);
            },
            checks);
        // Set only when the read failed with the admitted flag raised. If the body never runs or
        // fails before that point, it stays false.
        reader_failed = !view && flags.admitted != 0;
        return view;
      });
  // The Keep rule leaves the decision to this line. An invalid rig id fails after admission, so
  // the handle stays open; a profile that fails to load leaves reader_failed false and the handle
  // is revoked.
  if (!read && !reader_failed) handle.revoke();
  return read;
}

StorageResult<ProfileState> record_prepared_economics_put(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const PendingEconomics& request,
                                                          const Ed25519KeyPair& signing_key,
                                                          std::uint64_t recorded_at) {
  return commit_economics_event(handle, expected_generation, signing_key,
                                [&request, recorded_at](SqliteConnection& db, const EconomicsWriteFrame& frame) {
                                  return economics::append_prepared_economics_put(db, frame, request, recorded_at);
                                });
}

StorageResult<ProfileState> record_completed_economics_put(ProfileHandle& handle, std::uint64_t expected_generation,
                                                           const PendingEconomics& request,
                                                           const economics::EconomicsReply& reply,
                                                           const Ed25519KeyPair& signing_key,
                                                           std::uint64_t recorded_at) {
  return commit_economics_event(
      handle, expected_generation, signing_key,
      [&request, &reply, recorded_at](SqliteConnection& db, const EconomicsWriteFrame& frame) {
        // If the append refuses the reply, the stored head stays where it was and the put remains
        // open.
        return economics::append_completed_economics_put(db, frame, request, reply, recorded_at);
      });
}

StorageResult<ProfileState> record_observed_economics_get(ProfileHandle& handle, std::uint64_t expected_generation,
                                                          const PendingEconomics& request,
                                                          const economics::EconomicsReply& reply,
                                                          const Ed25519KeyPair& signing_key,
                                                          std::uint64_t recorded_at) {
  return commit_economics_event(
      handle, expected_generation, signing_key,
      [&request, &reply, recorded_at](SqliteConnection& db,
                                      const EconomicsWriteFrame& frame) -> ProfileResult<EconomicsWrite> {
        // The rig id comes from the request's own binding, so the caller cannot name a different
        // rig for the same exchange.
        BW_TRY(auto observed, economics::append_observed_economics_get(db, frame, request, reply, recorded_at,
                                                                       request.binding.rig_id));
        // The append's result holds more than the write; only the write part is needed to move the
        // head.
        return std::move(observed.write);
      });
}

bool economics_acknowledged(const economics::RigEconomicsView& view) noexcept {
  // Absent values count as not acknowledged: a rig with no local digest and none on the service
  // gives false, although both sides are equally empty. An open put also gives false, even when
  // the digests already match.
  if (view.pending_put || !view.owner_document_digest || !view.server) return false;
  const auto& served = view.server->owner_document_digest;
  return served && *served == *view.owner_document_digest;
}

}  // namespace bw
