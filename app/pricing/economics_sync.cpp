/*
 * Brings one rig's owner economics to an acknowledged state through the profile's journal. The
 * order is fixed: settle a stored pending put, read the service's head, record it when it is news,
 * and build a put only if the resulting view is still not acknowledged. A recorded reply is never
 * judged directly: the state is loaded again after the write and the next decision is taken from
 * that. Store errors leave through the BW_TRY macros, while failed exchanges, an unreadable clock
 * and refused builds end as a held outcome.
 */
#include "app/pricing/economics_sync.h"

#include <optional>

#include "app/pricing/policy_controls.h"
#include "core/economics/economics_request.h"
#include "core/util/byte_text.h"
#include "profile/economics/economics_writes.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/economics/economics_operations.h"

namespace bw {
namespace {

using Outcome = EconomicsSyncOutcome;

Outcome held_sync(std::string_view sentence) { return Outcome{false, sentence}; }

// Asked for again before each record call instead of once per sync, because an earlier write of
// the same run may have changed the profile.
StorageResult<std::uint64_t> economics_generation(ProfileHandle& handle) {
  BW_TRY(auto generation, handle.current_generation());
  return generation;
}

// A reading of 0 counts as unreadable, so no request is built and no reply recorded with time 0.
std::optional<std::uint64_t> wall_now(const Clock& clock) {
  const auto now = clock.unix_seconds();
  if (!now || *now == 0) return std::nullopt;
  return now;
}

// The pricing clock on the worker's wall clock: its held sentence when unreadable.
Result<std::uint64_t, std::string_view> read_pricing_clock_of(const Clock& clock) {
  const auto now = wall_now(clock);
  if (!now) return Err{kClockUnavailableSentence};
  return *now;
}

}  // namespace

StorageResult<EconomicsSyncOutcome> sync_owner_economics(ProfileHandle& handle,
                                                         const EconomicsRigContext& rig,
                                                         SignedServiceClient& service,
                                                         const Clock& clock,
                                                         RandomSource& random) {
  if (rig.signer == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  const InstallationSigner& signer = *rig.signer;
  const std::string& rig_id = rig.binding.rig_id;

  BW_TRY(auto loaded, load_owner_economics(handle, rig_id));

  // An earlier put whose outcome is unknown is finished first, with its bytes.
  if (loaded && loaded->pending_put) {
    // A copy, so that the put does not depend on `loaded`, which is assigned anew below.
    const PendingEconomics pending = *loaded->pending_put;
    auto receipt = service.exchange_owner_economics(pending);
    // Returning here keeps the stored put pending, so the next sync enters this branch again and
    // no second put is built while the first one's fate is open.
    if (!receipt) return held_sync(kEconomicsPendingUnresolvedSentence);
    const auto now = wall_now(clock);
    if (!now) return held_sync(kClockUnavailableSentence);
    BW_TRY(auto generation, economics_generation(handle));
    BW_TRY_STATUS(record_completed_economics_put(
        handle, generation, pending,
        economics::EconomicsReply{bytes_of_text(receipt->reply_bytes), receipt->reply}, signer.key(),
        *now));
    // Loaded again so that the comparison with the service's head below uses the state the
    // finished put left behind.
    BW_TRY(loaded, load_owner_economics(handle, rig_id));
  }

  auto now = wall_now(clock);
  if (!now) return held_sync(kClockUnavailableSentence);
  auto get = build_economics_get_request(signer, random, *now, rig.binding);
  if (!get) return held_sync(kEconomicsBindingNotCurrentSentence);
  auto readback = service.exchange_owner_economics(*get);
  if (!readback) return held_sync(kEconomicsReadFailedSentence);
  // Read a second time because the exchange took time: the reply is recorded with the time after
  // it arrived, not the request's.
  now = wall_now(clock);
  if (!now) return held_sync(kClockUnavailableSentence);
  // A get that shows the head the journal already holds changes nothing in
  // the rig's state; appending it on every visit would grow the journal by
  // a signed request and reply each time, for as long as the profile lives.
  // The state read above is still the journal's: nothing but this sync
  // writes it between the reads.
  auto shown = economics::server_head_from_json(readback->reply);
  // A reply from which no head can be read counts as changed, so it goes to the recording call
  // instead of being passed over.
  const bool unchanged = shown && loaded && !loaded->pending_put && loaded->server && *loaded->server == *shown;
  auto view = std::move(loaded);
  if (!unchanged) {
    BW_TRY(auto generation, economics_generation(handle));
    BW_TRY_STATUS(record_observed_economics_get(
        handle, generation, *get,
        economics::EconomicsReply{bytes_of_text(readback->reply_bytes), readback->reply}, signer.key(),
        *now));
    BW_TRY(view, load_owner_economics(handle, rig_id));
  }
  // Checked only after the get, so the service's head is recorded even for a rig whose owner has
  // saved no document yet.
  if (!view || !view->owner_economics) return held_sync(kSaveOwnerEconomicsSentence);
  if (economics_acknowledged(*view)) return Outcome{true, {}};

  // Compare and set against the head the service just showed.
  now = wall_now(clock);
  if (!now) return held_sync(kClockUnavailableSentence);
  const auto& server = view->server;
  // Revision 0 stands for no stored head or a head without a revision, and then no reference is
  // sent. A head at revision 7 gives 7 together with its reference.
  const std::uint64_t expected_revision = server ? server->revision.value_or(0) : 0;
  std::optional<std::string> expected_reference;
  if (server && expected_revision != 0) expected_reference = server->economics_reference;
  auto put = build_economics_put_request(signer, random, *now, rig.binding, expected_revision, expected_reference,
                                         *view->owner_economics);
  if (!put) return held_sync(kEconomicsCasInvalidSentence);
  auto stamp = read_pricing_clock_of(clock);
  if (!stamp) return held_sync(stamp.error());
  BW_TRY(auto generation, economics_generation(handle));
  // If the process stops after this write, the next sync finds the put as pending_put and finishes
  // it first.
  BW_TRY_STATUS(record_prepared_economics_put(handle, generation, *put, signer.key(), *stamp));

  auto receipt = service.exchange_owner_economics(*put);
  if (!receipt) return held_sync(kEconomicsPutPendingSentence);
  stamp = read_pricing_clock_of(clock);
  if (!stamp) return held_sync(stamp.error());
  BW_TRY(generation, economics_generation(handle));
  BW_TRY_STATUS(record_completed_economics_put(
      handle, generation, *put,
      economics::EconomicsReply{bytes_of_text(receipt->reply_bytes), receipt->reply}, signer.key(),
      *stamp));

  BW_TRY(auto after, load_owner_economics(handle, rig_id));
  if (!after) return held_sync(kEconomicsStateUnavailableSentence);
  // A reply to the put is not enough: the stored state must now count as acknowledged, or the sync
  // is held.
  if (economics_acknowledged(*after)) return Outcome{true, {}};
  return held_sync(kEconomicsNotAcknowledgedSentence);
}

}  // namespace bw
