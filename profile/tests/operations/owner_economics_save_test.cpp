// The local save of a rig's owner economics through the profile handle.
#include "profile/operations/pricing/owner_economics_save.h"

#include <gtest/gtest.h>

#include "core/tests/economics/econ_exchange_fixture.h"
#include "profile/economics/economics_journal.h"
#include "profile/operations/pricing/table_reads.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

// Saves owner economics for a rig through a real handle and reads the result back from the
// economics journal. An accepted save is one write: it must name the current generation, moves it
// on by one and raises the revision of that rig by one. The profile starts at generation 0 and the
// handle gets an empty layout check, as these tests do not make admission fail.
class OwnerEconomicsSave : public store_test::VerifiedProfile {
 protected:
  void SetUp() override {
    VerifiedProfile::SetUp();
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto made = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(made.ok());
    handle_.emplace(std::move(*made));
  }
  // The journal head and the generation are taken from the same ProfileState, so the lookup works
  // on one consistent view. The result 0 stands both for a rig without any save and for a failed
  // read; the EXPECT tells the two apart.
  std::uint64_t local_revision(std::string_view rig) {
    auto state = read_table<std::optional<economics::RigEconomicsState>>(*handle_,
        [rig](SqliteConnection& db, const ProfileState& s, const InstallationVerifier& v) {
          return economics::economics_state_for_rig(
              db, economics::EconomicsSnapshot{s.snapshot.document.economics_journal_head, s.snapshot.generation}, v,
              rig);
        });
    EXPECT_TRUE(state.ok());
    return state.ok() && *state ? (*state)->local_revision : 0;
  }
  std::optional<ProfileHandle> handle_;
};

TEST_F(OwnerEconomicsSave, EachSaveRaisesTheRigsLocalRevision) {
  const OwnerEconomicsWire owner = econ_test::owner_document();
  auto first = save_owner_economics(*handle_, 0, "42", owner, 1'800'000'000);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(local_revision("42"), 1U);
  ASSERT_TRUE(save_owner_economics(*handle_, 1, "42", econ_test::owner_document("10"), 1'800'000'001).ok());
  EXPECT_EQ(local_revision("42"), 2U);
  // Two saves have been made in this profile, yet rig 43 still has none: the revision counts per
  // rig, while the generation counts for the whole profile.
  EXPECT_EQ(local_revision("43"), 0U);
}

TEST_F(OwnerEconomicsSave, RefusalsKeepTheHandleAndWriteNothing) {
  const OwnerEconomicsWire owner = econ_test::owner_document();
  struct Case {
    const char* what;
    std::uint64_t expected;
    const char* rig;
    ProfileErrorKind kind;
  };
  // A rig id has one accepted spelling. "042" and "+42" could both be read as the number 42, and
  // accepting them would let one rig appear under several keys.
  const Case cases[] = {
      {"a stale generation", 1, "42", ProfileErrorKind::Conflict},
      {"a rig id with a leading zero", 0, "042", ProfileErrorKind::Binding},
      {"a rig id with a sign", 0, "+42", ProfileErrorKind::Binding},
  };
  for (const Case& c : cases) {
    auto refused = save_owner_economics(*handle_, c.expected, c.rig, owner, 1'800'000'000);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().profile.kind, c.kind) << c.what;
  }
  EXPECT_TRUE(handle_->usable());
  // The last two rows passed the right generation, so the unchanged 0 shows that their refusal
  // kept the write from being committed.
  auto state = handle_->read_profile_snapshot();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->snapshot.generation, 0U);
}

}  // namespace
}  // namespace bw
