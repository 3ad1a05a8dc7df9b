/*
 * Checks a stored update history and records new high-water marks in it. Every record first goes
 * through an encode and decode round trip for its slot, so a stored record and a new candidate
 * meet the same rules. A bad stored history is reported as Corrupt and a refused candidate as
 * Update. The recording functions finish all their tests before they assign, so a refusal leaves
 * the history as it was.
 */
#include "profile/documents/update_history_rules.h"

#include <array>
#include <cstddef>
#include <utility>

namespace bw {
namespace {

// Together with kChannels this gives the 2 x 2 = 4 pairs that index the windows-x86_64 slots.
constexpr std::array<UpdateAudience, 2> kAudiences{UpdateAudience::Public, UpdateAudience::Owner};
constexpr std::array<UpdateChannel, 2> kChannels{UpdateChannel::Stable, UpdateChannel::Preview};

// The record as it decodes for this slot, or nothing: the decoders test the
// value rules, the canonical spelling and the slot together.
std::optional<HighWater> recoded(const HighWater& record, UpdateTarget target,
                                 UpdateChannel channel) {
  // A record that cannot be encoded ends here; one that encodes but belongs to another target or
  // channel ends at the decoder.
  auto bytes = encode_high_water(record);
  if (!bytes) return std::nullopt;
  auto decoded = decode_high_water(*bytes, target, channel);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<HighWaterV2> recoded(const HighWaterV2& record, UpdateChannel channel,
                                   UpdateAudience audience) {
  // The target is fixed, as these slots exist for windows-x86_64 alone. Channel and audience come
  // from the slot being checked or, for a new record, from the record itself.
  auto bytes = encode_release_high_water_v2(record);
  if (!bytes) return std::nullopt;
  auto decoded =
      decode_release_high_water_v2(*bytes, UpdateTarget::WindowsX86_64, channel, audience);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<PolicyHighWaterV2> recoded(const PolicyHighWaterV2& record, UpdateChannel channel,
                                         UpdateAudience audience) {
  auto bytes = encode_policy_high_water_v2(record);
  if (!bytes) return std::nullopt;
  auto decoded =
      decode_policy_high_water_v2(*bytes, UpdateTarget::WindowsX86_64, channel, audience);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Compares the three values that identify a release. The policy's revision, minimum version and
// reason have no counterpart in the release and play no part.
bool policy_names_release(const PolicyHighWaterV2& policy, const HighWaterV2& release) {
  return policy.latest_version == release.version && policy.release_id == release.release_id &&
         policy.descriptor_sha256 == release.descriptor_sha256;
}

ProfileStatus refused_update() { return profile_error(ProfileErrorKind::Update); }

}  // namespace

ProfileStatus verify_update_history(const UpdateHistory& history) {
  struct FirstSlot {
    const History& slot;
    UpdateTarget target;
    UpdateChannel channel;
  };
  const FirstSlot first[] = {
      {history.windows_stable, UpdateTarget::WindowsX86, UpdateChannel::Stable},
      {history.windows_preview, UpdateTarget::WindowsX86, UpdateChannel::Preview},
      {history.linux_stable, UpdateTarget::LinuxX86_64, UpdateChannel::Stable},
      {history.linux_preview, UpdateTarget::LinuxX86_64, UpdateChannel::Preview},
  };
  for (const auto& s : first) {
    // An unobserved slot is valid and is skipped.
    if (s.slot && !recoded(*s.slot, s.target, s.channel)) return profile_corrupt();
  }
  for (UpdateChannel channel : kChannels) {
    for (UpdateAudience audience : kAudiences) {
      const std::size_t i = x64_slot_index(audience, channel);
      const HistoryV2& release = history.windows_x64.by_slot[i];
      const PolicyHistoryV2& policy = history.windows_x64_policy.by_slot[i];
      if (release && !recoded(*release, channel, audience)) return profile_corrupt();
      if (policy) {
        if (!recoded(*policy, channel, audience)) return profile_corrupt();
        // A policy needs an observed release in the slot of the same index, and it must name that
        // release. A release without a policy is accepted.
        if (!release || !policy_names_release(*policy, *release)) return profile_corrupt();
      }
    }
  }
  return Ok<ProfileError>();
}

ProfileStatus record_high_water(UpdateHistory& history, const HighWater& candidate,
                                UpdateTarget target, UpdateChannel channel) {
  auto decoded = recoded(candidate, target, channel);
  // windows-x86_64 has no first-version slot; its records go through the two functions below.
  if (!decoded || target == UpdateTarget::WindowsX86_64) return refused_update();
  History* slot = nullptr;
  if (target == UpdateTarget::WindowsX86) {
    slot = channel == UpdateChannel::Stable ? &history.windows_stable : &history.windows_preview;
  } else if (target == UpdateTarget::LinuxX86_64) {
    slot = channel == UpdateChannel::Stable ? &history.linux_stable : &history.linux_preview;
  }
  if (slot == nullptr) return refused_update();
  // An unobserved slot takes any record that decoded. An observed one is replaced only if the
  // advance check accepts the step from the old record to the new.
  if (*slot && !check_high_water_advance(**slot, *decoded)) return refused_update();
  *slot = std::move(*decoded);
  return Ok<ProfileError>();
}

ProfileStatus record_release_high_water(UpdateHistory& history, const HighWaterV2& candidate) {
  // The candidate is decoded against its own channel and audience, which then also select the
  // slot.
  auto decoded = recoded(candidate, candidate.channel, candidate.audience);
  if (!decoded) return refused_update();
  HistoryV2& slot = history.windows_x64.by_slot[x64_slot_index(decoded->audience, decoded->channel)];
  if (slot && !check_release_high_water_advance(*slot, *decoded)) return refused_update();
  slot = std::move(*decoded);
  return Ok<ProfileError>();
}

ProfileStatus record_policy_high_water(UpdateHistory& history, const PolicyHighWaterV2& candidate,
                                       const HighWaterV2& release) {
  auto policy = recoded(candidate, candidate.channel, candidate.audience);
  if (!policy) return refused_update();
  // The release is decoded with the policy's channel and audience, so a stable policy cannot be
  // recorded with a preview release.
  auto named = recoded(release, policy->channel, policy->audience);
  if (!named || !policy_names_release(*policy, *named)) return refused_update();
  const std::size_t i = x64_slot_index(policy->audience, policy->channel);
  PolicyHistoryV2& policy_slot = history.windows_x64_policy.by_slot[i];
  HistoryV2& release_slot = history.windows_x64.by_slot[i];
  // Both advance checks come before either assignment. If the policy may advance but the release
  // may not, neither slot changes.
  if (policy_slot && !check_policy_high_water_advance(*policy_slot, *policy)) {
    return refused_update();
  }
  if (release_slot && !check_release_high_water_advance(*release_slot, *named)) {
    return refused_update();
  }
  // Both tests passed: the two slots change together.
  policy_slot = std::move(*policy);
  release_slot = std::move(*named);
  return Ok<ProfileError>();
}

}  // namespace bw
