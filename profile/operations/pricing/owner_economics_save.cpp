/*
 * Turns one rig's economics into a signed journal event and commits it, all inside one mutation
 * callback. Generation, signing key, journal head and current revision come from the same write
 * context, so the event is signed against the state it is written to. An error at any step is
 * returned from the callback before the mutation step that records the event.
 */
#include "profile/operations/pricing/owner_economics_save.h"

#include <limits>
#include <utility>

#include "profile/economics/economics_journal.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/operations/pricing/phase_signing_key.h"

namespace bw {

StorageResult<ProfileState> save_owner_economics(ProfileHandle& handle, std::uint64_t expected_generation,
                                               std::string_view rig_id, const OwnerEconomicsWire& economics,
                                               std::uint64_t recorded_at) {
  return handle.commit_profile_mutation(expected_generation, [&](ProfileWriteContext& context) -> ProfileStatus {
    const ProfileSnapshot& loaded = context.state.snapshot;
    // Checked before the key is opened, so a stale caller costs no signing work.
    BW_TRY_STATUS(check_expected_generation(loaded, expected_generation));
    BW_TRY(auto key, phase_signing_key_in(context));
    const economics::EconomicsSnapshot journal{loaded.document.economics_journal_head, loaded.generation};
    BW_TRY(auto state, economics::economics_state_for_rig(context.connection, journal, key.verifier, rig_id));
    // A rig with no stored economics counts as revision 0, so its first event gets 1; a rig at
    // revision 4 gets 5.
    const std::uint64_t revision = state ? (state)->local_revision : 0;
    // Without this check, revision + 1 below would wrap to 0 and the rig's revisions would run
    // backwards.
    if (revision == std::numeric_limits<std::uint64_t>::max()) return profile_error(ProfileErrorKind::Overflow);
    auto digest = owner_economics_document_digest(economics);
    if (!digest) return profile_error(ProfileErrorKind::Binding);
    economics::LocalSet event{std::string(rig_id), revision + 1, economics, std::move(*digest), recorded_at};
    // The records continue the loaded journal head and carry the generation this write will
    // produce: with generation 7 loaded, they are signed for 8.
    BW_TRY(auto records, economics::sign_economics_records(loaded.document.economics_journal_head, loaded.generation + 1,
                                                           std::move(event), key.identity.signing_key.key_pair(),
                                                           key.verifier));
    // The step is applied to the context already open here, so the event joins this write and does
    // not start a second one.
    return profile_mutation_step(RecordEconomicsEvent{std::move(records)})(context);
  });
}

}  // namespace bw
