/*
 * Decides whether a held verification or confirmation still matches what the caller expects. Both
 * checks compare whole preparation records, rigs in their order included, so one differing text is
 * enough to refuse.
 */
#pragma once
// A preparation record of automatic pricing and the freshness and currency
// checks of a held verification or confirmation against it.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

struct PreparationRigEntry {
  std::string rig_id;
  std::string second;
  std::string third;
  friend bool operator==(const PreparationRigEntry&, const PreparationRigEntry&) = default;
};
struct PreparationRecord {
  std::string first;
  std::string second;
  std::string third;
  std::uint64_t number = 0;
  std::string fourth;
  std::vector<PreparationRigEntry> rigs;
  friend bool operator==(const PreparationRecord&, const PreparationRecord&) = default;
};

struct HeldVerification {
  std::uint64_t expires_at = 0;
  PreparationRecord preparation;
};

inline bool is_verification_fresh(std::uint64_t now, bool short_window, const PreparationRecord& expected,
                                  const std::vector<std::string>& rig_ids, const std::set<std::string>& confirmed,
                                  const HeldVerification& held) {
  // The issue time is derived back from the expiry, so an expiry below 21'600 and an issue time
  // after `now` are refused first; either unsigned subtraction would wrap otherwise. Expiry
  // 121'600 gives issue time 100'000: the short window accepts `now` 100'059 and refuses 100'060.
  constexpr std::uint64_t kValidity = 21'600;
  if (held.expires_at < kValidity) return false;
  const std::uint64_t issued = held.expires_at - kValidity;
  if (issued > now) return false;
  if (now - issued >= (short_window ? 60u : 110u)) return false;
  if (!(held.preparation == expected)) return false;
  // An empty `rig_ids` passes, since no rig is left to be confirmed.
  return std::all_of(rig_ids.begin(), rig_ids.end(), [&](const std::string& id) { return confirmed.count(id) == 1; });
}

struct HeldConfirmation {
  bool flag = false;
  std::string rig_scope;
  std::uint64_t generation = 0;
  PreparationRecord preparation;
};

inline bool is_confirmation_current(const HeldConfirmation& held, std::string_view rig_scope,
                                    std::uint64_t generation, const PreparationRecord& preparation) {
  // A set `flag` refuses even when scope, generation and record all match.
  if (held.flag) return false;
  return held.rig_scope == rig_scope && held.generation == generation && held.preparation == preparation;
}

}  // namespace bw
