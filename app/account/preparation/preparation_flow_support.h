#pragma once
// What the preparation flow's steps share: their timings, the notice and
// status text they set, and small readers of a signed rig verification.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/account/preparation/preparation_flow.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw::preparation_steps {

using std::chrono::nanoseconds;
using S = PreparationStage;
using Tag = PreparationNotice::Tag;

inline constexpr std::uint64_t kStepSeconds = 30;
inline constexpr std::uint64_t kReadyRecheckSeconds = 10;
// The shortest wait between two re-checks of a scope outside the timed stages.
inline constexpr std::uint64_t kRecheckSeconds = 30;
inline constexpr std::uint64_t kStrictIssueAgeSeconds = 60;
inline constexpr std::uint64_t kIssueAgeSeconds = 110;

inline PreparationNotice notice(Tag tag, std::vector<std::string> rig_ids = {}) { return {tag, std::move(rig_ids)}; }

inline void set_text(const PreparationEnvironment& env, std::string text) {
  env.shared->update([&](SharedStatus& s) { s.status_text = std::move(text); });
}

inline std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

inline std::vector<std::string> rig_ids_of(const VerifiedRigContext& context) {
  std::vector<std::string> ids;
  ids.reserve(context.rigs.size());
  for (const VerifiedRigEntry& rig : context.rigs) ids.push_back(rig.rig_id);
  return ids;
}

inline AccountIdentity identity_of(const VerifiedRigContext& context) {
  return {context.account_id, context.activation_epoch};
}

inline bool lists_rig(const VerifiedRigContext& context, const std::string& rig_id) {
  return std::any_of(context.rigs.begin(), context.rigs.end(),
                     [&](const VerifiedRigEntry& rig) { return rig.rig_id == rig_id; });
}

}  // namespace bw::preparation_steps
