/*
 * Tests the rules that a history in memory must meet and the three calls that move it forward.
 * verify_update_history judges a whole history and reports Corrupt. The record functions compare a
 * candidate with what its slot holds, report Update when they refuse, and leave the history as it
 * was. The tables start from the fixture's valid records, apply one change and compare the
 * resulting error kind. Release and policy are tied together: a release may stand alone, but an
 * observed policy must name the version, id and descriptor of the release in the matching slot.
 */
#include "profile/documents/update_history_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "profile/tests/documents/update_history_fixture.h"

namespace bw::update_test {
namespace {

using Kind = ProfileErrorKind;

// Success becomes nullopt, so one optional column in a table can hold both the accepted cases and
// the expected kind of a refusal.
std::optional<Kind> kind_of(const ProfileStatus& status) {
  if (status.ok()) return std::nullopt;
  return status.error().kind;
}

// Constants at namespace scope, which the table lambdas can use without capturing them.
constexpr std::size_t kPublicStable = x64_slot_index(UpdateAudience::Public, UpdateChannel::Stable);
constexpr std::size_t kPublicPreview =
    x64_slot_index(UpdateAudience::Public, UpdateChannel::Preview);
constexpr std::size_t kOwnerStable = x64_slot_index(UpdateAudience::Owner, UpdateChannel::Stable);

// An empty expected value means that the history must pass. Apart from the two unchanged or
// replaced histories at the top, each case bends a full history just enough to touch one rule.
TEST(UpdateHistoryCheck, EveryObservedSlotIsCheckedForItsOwnSlot) {
  using H = UpdateHistory&;
  struct Case {
    const char* name;
    std::function<void(UpdateHistory&)> change;
    std::optional<Kind> expected;
  };
  // 250 letters and 250 spaces make 500 characters, the longest reason accepted here, as 501 is
  // refused. Spaces at the end count towards the length and are allowed, while a tab is not.
  const std::string reason500 = std::string(250, 'a') + std::string(250, ' ');
  // Revisions run from 1 to 2^53 - 1, the range in which a double still tells neighbouring
  // integers apart; 0 and 2^53 fall just outside. Pre-release versions pass in preview slots but
  // not in stable ones, and this holds for the minimum version as well as the latest.
  const Case cases[] = {
      {"full history", [](H) {}, std::nullopt},
      {"new history", [](H h) { h = UpdateHistory{}; }, std::nullopt},
      {"preview record in a stable slot",
       [](H h) { h.windows_stable = high_water(UpdateTarget::WindowsX86, UpdateChannel::Preview); },
       Kind::Corrupt},
      {"linux record in a windows slot",
       [](H h) { h.windows_stable = high_water(UpdateTarget::LinuxX86_64); }, Kind::Corrupt},
      {"windows-x86_64 first-version record",
       [](H h) {
         // The channel agrees with the slot, so the target alone causes the refusal.
         h.linux_preview = high_water(UpdateTarget::WindowsX86_64, UpdateChannel::Preview);
       },
       Kind::Corrupt},
      {"revision 0", [](H h) { h.linux_stable->revision = 0; }, Kind::Corrupt},
      {"revision 2^53 - 1", [](H h) { h.linux_stable->revision = 9'007'199'254'740'991ULL; },
       std::nullopt},
      {"revision 2^53", [](H h) { h.linux_stable->revision = 9'007'199'254'740'992ULL; },
       Kind::Corrupt},
      {"first-version schema 2", [](H h) { h.windows_stable->schema_version = 2; }, Kind::Corrupt},
      {"pre-release on stable", [](H h) { h.windows_stable->latest_version = "1.5.0-rc.1"; },
       Kind::Corrupt},
      {"pre-release minimum on stable", [](H h) { h.linux_stable->minimum_version = "1.2.0-rc.1"; },
       Kind::Corrupt},
      {"pre-release on preview", [](H h) { h.windows_preview->latest_version = "1.5.0-rc.1"; },
       std::nullopt},
      {"owner release under a public key",
       [](H h) { h.windows_x64.by_slot[kPublicStable]->audience = UpdateAudience::Owner; },
       Kind::Corrupt},
      {"release of target windows-x86",
       [](H h) { h.windows_x64.by_slot[kPublicStable]->target = UpdateTarget::WindowsX86; },
       Kind::Corrupt},
      {"pre-release release under a stable key",
       [](H h) {
         h.windows_x64.by_slot[kPublicStable]->version = "1.4.0-rc.1";
         // Clears the policy because it still names 1.4.0. Left in place, it would disagree with
         // 1.4.0-rc.1 and the refusal could come from the pairing rule and not from the stable
         // channel.
         h.windows_x64_policy.by_slot[kPublicStable].reset();
       },
       Kind::Corrupt},
      {"pre-release release and policy under a preview key",
       [](H h) {
         // Release and policy change together. Changing only one would break the pairing and hide
         // that a preview slot accepts a pre-release.
         h.windows_x64.by_slot[kPublicPreview]->version = "1.4.0-rc.1";
         h.windows_x64_policy.by_slot[kPublicPreview]->latest_version = "1.4.0-rc.1";
       },
       std::nullopt},
      {"policy schema 1", [](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->schema_version = 1; },
       Kind::Corrupt},
      {"policy revision 0",
       [](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->policy_revision = 0; }, Kind::Corrupt},
      {"policy revision 2^53 - 1",
       [](H h) {
         h.windows_x64_policy.by_slot[kOwnerStable]->policy_revision = 9'007'199'254'740'991ULL;
       },
       std::nullopt},
      {"policy revision 2^53",
       [](H h) {
         h.windows_x64_policy.by_slot[kOwnerStable]->policy_revision = 9'007'199'254'740'992ULL;
       },
       Kind::Corrupt},
      {"reason of 2", [](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->reason = "ab"; },
       Kind::Corrupt},
      {"reason of 501",
       [](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->reason = std::string(501, 'a'); },
       Kind::Corrupt},
      {"reason with a tab", [](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->reason = "a\tbc"; },
       Kind::Corrupt},
      {"reason of 500 with spaces",
       [reason500](H h) { h.windows_x64_policy.by_slot[kOwnerStable]->reason = reason500; },
       std::nullopt},
      {"release only", [](H h) { h.windows_x64_policy.by_slot[kOwnerStable].reset(); }, std::nullopt},
      {"policy over an unobserved release", [](H h) { h.windows_x64.by_slot[kOwnerStable].reset(); },
       Kind::Corrupt},
      {"policy over another release version",
       [](H h) { h.windows_x64.by_slot[kOwnerStable]->version = "1.4.1"; }, Kind::Corrupt},
      {"policy over another release id",
       [](H h) { h.windows_x64.by_slot[kOwnerStable]->release_id = "rel-other"; }, Kind::Corrupt},
      {"policy over another descriptor",
       [](H h) { h.windows_x64.by_slot[kOwnerStable]->descriptor_sha256 = kManifest; },
       Kind::Corrupt},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, since the change edits the history in place.
    UpdateHistory history = full_history();
    c.change(history);
    EXPECT_EQ(kind_of(verify_update_history(history)), c.expected) << c.name;
  }
}

TEST(UpdateHistoryCheck, WindowsX64FirstVersionRecordIsRefusedInEverySlot) {
  // Pointers to members let one loop visit the four first-version slots.
  for (History UpdateHistory::*slot :
       {&UpdateHistory::windows_stable, &UpdateHistory::windows_preview,
        &UpdateHistory::linux_stable, &UpdateHistory::linux_preview}) {
    // One of the two channels fits the slot in each round, so that refusal can only come from the
    // target.
    for (auto channel : {UpdateChannel::Stable, UpdateChannel::Preview}) {
      // The other slots stay unobserved, so no other record can be the cause of the refusal.
      UpdateHistory history;
      history.*slot = high_water(UpdateTarget::WindowsX86_64, channel);
      EXPECT_EQ(kind_of(verify_update_history(history)), Kind::Corrupt);
    }
  }
}

TEST(UpdateHistoryMutation, FirstVersionSuccessors) {
  using R = HighWater&;
  struct Case {
    const char* name;
    std::function<void(HighWater&)> change;
    std::optional<Kind> expected;
  };
  // The stored record has revision 5, latest 1.4.0 and minimum 1.2.0. Repeating it is accepted,
  // but other content under revision 5 is not. Revision 6 may bring another manifest only along
  // with a newer latest version, and the minimum may not fall, as from 1.2.0 to 1.1.0. An invalid
  // candidate gives Update here, where the same flaw in a stored history gives Corrupt.
  const Case cases[] = {
      {"identical", [](R) {}, std::nullopt},
      {"lower revision", [](R r) { r.revision = 4; }, Kind::Update},
      {"same revision, other reason", [](R r) { r.reason = "Another reason"; }, Kind::Update},
      {"higher revision, same latest, other manifest",
       [](R r) {
         r.revision = 6;
         r.manifest_sha256 = kDescriptor;
       },
       Kind::Update},
      {"higher revision and latest",
       [](R r) {
         r.revision = 6;
         r.latest_version = "1.5.0";
         r.manifest_sha256 = kDescriptor;
       },
       std::nullopt},
      {"lower minimum",
       [](R r) {
         r.revision = 6;
         r.latest_version = "1.5.0";
         r.minimum_version = "1.1.0";
       },
       Kind::Update},
      {"invalid candidate", [](R r) { r.revision = 0; }, Kind::Update},
  };
  for (const auto& c : cases) {
    UpdateHistory history = full_history();
    // Kept for comparison because the call edits the history in place.
    const UpdateHistory before = history;
    HighWater candidate = high_water(UpdateTarget::WindowsX86, UpdateChannel::Stable);
    c.change(candidate);
    EXPECT_EQ(kind_of(record_high_water(history, candidate, UpdateTarget::WindowsX86,
                                        UpdateChannel::Stable)),
              c.expected)
        << c.name;
    // A set expected kind means refusal, so the slot must still hold the old record; otherwise it
    // holds the candidate. The check on another slot below shows that the write stays within its
    // own.
    EXPECT_EQ(history.windows_stable, c.expected ? *before.windows_stable : candidate) << c.name;
    EXPECT_EQ(history.linux_stable, before.linux_stable) << c.name;
  }

  // A candidate must match the carried slot, which is never windows-x86_64.
  UpdateHistory empty;
  EXPECT_EQ(kind_of(record_high_water(empty, high_water(UpdateTarget::LinuxX86_64),
                                      UpdateTarget::WindowsX86, UpdateChannel::Stable)),
            Kind::Update);
  EXPECT_EQ(kind_of(record_high_water(empty, high_water(UpdateTarget::WindowsX86_64),
                                      UpdateTarget::WindowsX86_64, UpdateChannel::Stable)),
            Kind::Update);
  // Both refused calls must leave nothing behind in a history that started empty.
  EXPECT_EQ(empty, UpdateHistory{});
  const HighWater preview = high_water(UpdateTarget::LinuxX86_64, UpdateChannel::Preview);
  ASSERT_TRUE(
      record_high_water(empty, preview, UpdateTarget::LinuxX86_64, UpdateChannel::Preview).ok());
  EXPECT_EQ(empty.linux_preview, preview);
}

TEST(UpdateHistoryMutation, ReleaseSuccessors) {
  using R = HighWaterV2&;
  struct Case {
    const char* name;
    std::function<void(HighWaterV2&)> change;
    std::optional<Kind> expected;
  };
  // The stored release is 1.4.0. A version may not go down, the same version may not change its
  // descriptor, and a higher version needs a release id of its own.
  const Case cases[] = {
      {"identical", [](R) {}, std::nullopt},
      {"lower version",
       [](R r) {
         // The id changes along with the version, so the refusal cannot be put down to a reused
         // id.
         r.version = "1.3.9";
         r.release_id = "rel-1-3-9";
       },
       Kind::Update},
      {"same version, other descriptor", [](R r) { r.descriptor_sha256 = kManifest; },
       Kind::Update},
      {"higher version, same release id", [](R r) { r.version = "1.5.0"; }, Kind::Update},
      {"other target", [](R r) { r.target = UpdateTarget::WindowsX86; }, Kind::Update},
      {"higher version, new release id",
       [](R r) {
         r.version = "1.5.0";
         r.release_id = "rel-1-5-0";
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    UpdateHistory history;
    history.windows_x64.by_slot[kPublicStable] = release();
    HighWaterV2 candidate = release();
    c.change(candidate);
    // Takes no slot argument: the candidate's own audience and channel choose the slot, as the
    // owner preview release further down shows.
    EXPECT_EQ(kind_of(record_release_high_water(history, candidate)), c.expected) << c.name;
    EXPECT_EQ(history.windows_x64.by_slot[kPublicStable], c.expected ? release() : candidate)
        << c.name;
  }

  // Into an unobserved slot, whatever its version.
  UpdateHistory empty;
  HighWaterV2 old = release(UpdateAudience::Owner, UpdateChannel::Preview);
  // With nothing stored there is no earlier version to compare against, so even a very low
  // pre-release is accepted.
  old.version = "0.0.1-alpha";
  ASSERT_TRUE(record_release_high_water(empty, old).ok());
  EXPECT_EQ(empty.windows_x64.by_slot[x64_slot_index(UpdateAudience::Owner, UpdateChannel::Preview)],
            old);

  // Moving a release whose policy is observed is refused by the check before the write.
  UpdateHistory paired = full_history();
  HighWaterV2 next = release();
  next.version = "1.5.0";
  next.release_id = "rel-1-5-0";
  // The call succeeds because it does not look at the policy slot. The policy still names 1.4.0
  // while the release is now 1.5.0, so the history fails the check until the policy moves too.
  // record_policy_high_water moves both in one call.
  ASSERT_TRUE(record_release_high_water(paired, next).ok());
  EXPECT_EQ(kind_of(verify_update_history(paired)), Kind::Corrupt);
}

TEST(UpdateHistoryMutation, PolicySuccessorsMoveBothSlotsOrNeither) {
  struct Case {
    const char* name;
    std::function<void(PolicyHighWaterV2&, HighWaterV2&)> change;
    std::optional<Kind> expected;
  };
  // Moves both halves to 1.5.0 with the same id and descriptor and raises the policy revision from
  // 3 to 4. The minimum version and the reason stay as they were, so cases can add one more change
  // on top.
  const auto advance = [](PolicyHighWaterV2& p, HighWaterV2& r) {
    p.policy_revision = 4;
    p.latest_version = "1.5.0";
    p.release_id = "rel-1-5-0";
    p.descriptor_sha256 = kManifest;
    r.version = "1.5.0";
    r.release_id = "rel-1-5-0";
    r.descriptor_sha256 = kManifest;
  };
  // The policy and the release it names must agree with each other, and each must also be a
  // permitted successor of what is stored. The cases break one of these conditions at a time.
  const Case cases[] = {
      {"identical pair", [](auto&, auto&) {}, std::nullopt},
      {"same revision, other reason", [](auto& p, auto&) { p.reason = "Other reason"; },
       Kind::Update},
      {"advanced pair", advance, std::nullopt},
      {"advanced, minimum kept higher",
       [advance](auto& p, auto& r) {
         advance(p, r);
         // Raising the minimum from 1.2.0 to 1.4.0 is allowed, and it stays below the new latest
         // version 1.5.0.
         p.minimum_version = "1.4.0";
       },
       std::nullopt},
      {"higher revision, same latest, other descriptor",
       [](auto& p, auto& r) {
         // Both halves get the new descriptor and so still agree. The refusal comes from changing
         // it while the latest version remains 1.4.0.
         p.policy_revision = 4;
         p.descriptor_sha256 = kManifest;
         r.descriptor_sha256 = kManifest;
       },
       Kind::Update},
      {"lower minimum",
       [advance](auto& p, auto& r) {
         advance(p, r);
         p.minimum_version = "1.1.0";
       },
       Kind::Update},
      {"policy and release disagree",
       [advance](auto& p, auto&) {
         // The scratch release takes the other half of the change and is dropped, so the policy
         // names 1.5.0 while the release passed in is still 1.4.0.
         HighWaterV2 scratch = release();
         advance(p, scratch);
       },
       Kind::Update},
      {"release not a successor",
       [](auto& p, auto& r) {
         // The pair agrees on version, id and descriptor, but the release reaches 1.5.0 with the
         // id of 1.4.0, which the release rule refuses.
         p.policy_revision = 4;
         p.latest_version = "1.5.0";
         r.version = "1.5.0";
       },
       Kind::Update},
      {"policy of another audience than its release",
       [](auto&, auto& r) { r.audience = UpdateAudience::Owner; }, Kind::Update},
  };
  for (const auto& c : cases) {
    UpdateHistory history = full_history();
    const UpdateHistory before = history;
    PolicyHighWaterV2 candidate = policy();
    HighWaterV2 named = release();
    c.change(candidate, named);
    EXPECT_EQ(kind_of(record_policy_high_water(history, candidate, named)), c.expected) << c.name;
    if (c.expected) {
      // Compares the whole history, so a release written before the policy was refused would show
      // up here.
      EXPECT_EQ(history, before) << c.name;
    } else {
      EXPECT_EQ(history.windows_x64_policy.by_slot[kPublicStable], candidate) << c.name;
      EXPECT_EQ(history.windows_x64.by_slot[kPublicStable], named) << c.name;
      // An accepted pair must leave a history that passes the full check, unlike a release moved
      // on its own.
      EXPECT_TRUE(verify_update_history(history).ok()) << c.name;
    }
  }

  // Into unobserved slots the pair is taken as it is.
  UpdateHistory empty;
  // The policy enters at revision 3, so a first record need not start at 1.
  ASSERT_TRUE(record_policy_high_water(empty, policy(), release()).ok());
  EXPECT_EQ(empty.windows_x64_policy.by_slot[kPublicStable], policy());
  EXPECT_EQ(empty.windows_x64.by_slot[kPublicStable], release());
}

}  // namespace
}  // namespace bw::update_test
