#pragma once
// The rules of the update history: the check every stored document passes
// after it is read and before it is written, and the three slot changes of
// the document mutations. No operation of the system issues those changes
// yet; whatever feeds them gets the successor rules of client/update/.

#include "client/update/policy_high_water.h"
#include "client/update/release_high_water.h"
#include "profile/documents/update_history.h"
#include "profile/profile_error.h"

namespace bw {

// Every observed slot holds a valid record of exactly its target, channel
// (and audience), shown by encoding and decoding it for that slot; an
// observed policy slot needs the observed release slot of its key and agrees
// with it on version, release id and descriptor digest. Corrupt at the first
// failing slot; unobserved slots are not examined.
ProfileStatus verify_update_history(const UpdateHistory& history);

// A first-version candidate for the slot of `target` and `channel`
// (windows-x86 or linux-x86_64). Stored when the slot is unobserved or the
// candidate is an admitted successor; any refusal is Update and leaves
// `history` unchanged.
ProfileStatus record_high_water(UpdateHistory& history, const HighWater& candidate,
                                UpdateTarget target, UpdateChannel channel);

// A release candidate for the windows_x64 slot of its audience and channel;
// Update when refused, `history` unchanged. Moving a release whose policy
// slot is observed leaves the two disagreeing, which the check before the
// write refuses.
ProfileStatus record_release_high_water(UpdateHistory& history, const HighWaterV2& candidate);

// A policy candidate with the release it names: both slots of the key
// change, or neither (Update).
ProfileStatus record_policy_high_water(UpdateHistory& history, const PolicyHighWaterV2& candidate,
                                       const HighWaterV2& release);

}  // namespace bw
