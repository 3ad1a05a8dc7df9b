/*
 * Builds a record for a given slot, joins such records into a history with no empty slot, and
 * turns histories into JSON text and back. The release and policy builders agree on version,
 * release id and descriptor, so a pair built for the same audience and channel satisfies the rules
 * as it stands. Tests then change a field or two to reach the case they want.
 */
#pragma once
// Valid update records and the text helpers the update history tests share.

#include <string>

#include "core/json/strict_json.h"
#include "profile/documents/update_history.h"
#include "profile/documents/update_history_json.h"

namespace bw::update_test {

// Two different texts of 64 lowercase hex characters. Swapping one for the other changes a digest
// without spoiling its form.
inline const std::string kManifest(64, 'a');
inline const std::string kDescriptor =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline HighWater high_water(UpdateTarget target = UpdateTarget::WindowsX86,
                            UpdateChannel channel = UpdateChannel::Stable) {
  HighWater r;
  r.target = target;
  r.channel = channel;
  r.revision = 5;
  r.latest_version = "1.4.0";
  r.minimum_version = "1.2.0";
  r.manifest_sha256 = kManifest;
  r.reason = "Security fix";
  return r;
}

// Target and schema_version keep the defaults of the type, which the writer prints as
// windows-x86_64 and 2.
inline HighWaterV2 release(UpdateAudience audience = UpdateAudience::Public,
                           UpdateChannel channel = UpdateChannel::Stable) {
  HighWaterV2 r;
  r.channel = channel;
  r.audience = audience;
  r.release_id = "rel-1-4-0";
  r.version = "1.4.0";
  r.descriptor_sha256 = kDescriptor;
  return r;
}

// The policy that names `release()` of the same slot.
inline PolicyHighWaterV2 policy(UpdateAudience audience = UpdateAudience::Public,
                                UpdateChannel channel = UpdateChannel::Stable) {
  PolicyHighWaterV2 r;
  r.channel = channel;
  r.audience = audience;
  r.policy_revision = 3;
  r.latest_version = "1.4.0";
  r.minimum_version = "1.2.0";
  r.release_id = "rel-1-4-0";
  r.descriptor_sha256 = kDescriptor;
  r.reason = "Routine update";
  return r;
}

// Every slot observed with a valid record of its own slot.
inline UpdateHistory full_history() {
  UpdateHistory h;
  h.windows_stable = high_water(UpdateTarget::WindowsX86, UpdateChannel::Stable);
  h.windows_preview = high_water(UpdateTarget::WindowsX86, UpdateChannel::Preview);
  h.linux_stable = high_water(UpdateTarget::LinuxX86_64, UpdateChannel::Stable);
  h.linux_preview = high_water(UpdateTarget::LinuxX86_64, UpdateChannel::Preview);
  for (auto audience : {UpdateAudience::Public, UpdateAudience::Owner}) {
    for (auto channel : {UpdateChannel::Stable, UpdateChannel::Preview}) {
      h.windows_x64.by_slot[x64_slot_index(audience, channel)] = release(audience, channel);
      h.windows_x64_policy.by_slot[x64_slot_index(audience, channel)] = policy(audience, channel);
    }
  }
  // One record carries a two-byte UTF-8 character and quotes, so round trips cover escaping too.
  // The slot must already be filled for this dereference.
  h.windows_preview->reason = "Caf\xC3\xA9 \"preview\"";
  return h;
}

// The value of `updates` as the document writer writes it.
inline std::string written(const UpdateHistory& history) {
  CompactWriter out;
  out.begin_object();
  write_update_history(out, history);
  out.end_object();
  const std::string text = out.take_plain().value();
  const std::string prefix = R"({"updates":)";
  // Cuts off the 11-character prefix and the closing brace of the wrapper: a 14-character
  // {"updates":{}} gives substr(11, 2), which is {}.
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

// Refuses at two levels, the strict parser and then the history reader, so a failed result alone
// does not say which one refused.
inline DocumentReadResult<UpdateHistory> read_text(const std::string& text) {
  auto tree = parse_strict_json(text);
  if (!tree) return document_refusal("not JSON");
  return read_update_history(*tree);
}

}  // namespace bw::update_test
