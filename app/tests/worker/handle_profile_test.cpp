// The settings commands on a real handle of a verified profile.

#include "app/worker/handle_profile.h"

#include <gtest/gtest.h>

#include "profile/tests/operations/handle_under_test.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

// Saves settings through a ProfileHandle and reads them back from a new snapshot to see what was
// stored. Each save passes the generation it expects: 0 on a new profile, then one more after each
// successful save. A refused save must leave both settings and generation unchanged.
class WorkerHandleProfile : public store_test::VerifiedProfile {
 protected:
  ProfileHandle make() {
    auto store = open();
    // The ASSERT_ macros need a void function, so this helper checks with EXPECT_TRUE.
    EXPECT_TRUE(store.ok());
    auto handle = ProfileHandle::open_store(std::move(*store), admission(), checks_.layout_check());
    EXPECT_TRUE(handle.ok());
    return std::move(*handle);
  }
  static PresentationSettings presentation(ProfileHandle& handle) {
    return handle.read_profile_snapshot().value().snapshot.document.presentation;
  }
  operations_test::HandleUnderTest checks_;
};

TEST_F(WorkerHandleProfile, EachSettingReplacesOnlyItsOwnMember) {
  ProfileHandle handle = make();
  ASSERT_TRUE(save_public_connections(handle, 0, true, 3));
  ASSERT_TRUE(save_display_currency(handle, 1, DisplayCurrencyChoice::GBP));
  const PresentationSettings saved = presentation(handle);
  EXPECT_EQ(saved.display_currency, DisplayCurrency::GBP);
  EXPECT_EQ(saved.public_connections, std::optional<std::uint8_t>(3));
  // Two saves have moved the generation from 0 to 2. Switched off, a count of 0 is accepted and
  // the stored value becomes nullopt.
  ASSERT_TRUE(save_public_connections(handle, 2, false, 0));
  EXPECT_EQ(presentation(handle).public_connections, std::nullopt);
  EXPECT_EQ(presentation(handle).display_currency, DisplayCurrency::GBP);
}

TEST_F(WorkerHandleProfile, RefusalsSaveNothing) {
  ProfileHandle handle = make();
  const PresentationSettings before = presentation(handle);
  for (std::uint8_t count : {std::uint8_t{0}, std::uint8_t{9}}) {
    auto refused = save_public_connections(handle, 0, true, count);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().profile.kind, ProfileErrorKind::Binding);
  }
  // Generation 0 is current here, so the refusal comes from the cast value 3 alone.
  EXPECT_EQ(save_display_currency(handle, 0, static_cast<DisplayCurrencyChoice>(3)).error().profile.kind,
            ProfileErrorKind::Binding);
  // A stale generation is a conflict.
  EXPECT_EQ(save_display_currency(handle, 5, DisplayCurrencyChoice::EUR).error().profile.kind,
            ProfileErrorKind::Conflict);
  EXPECT_EQ(presentation(handle), before);
  // Generation 0 is still accepted, which shows that none of the refused saves advanced it.
  EXPECT_TRUE(save_automatic_updates(handle, 0, true));
  EXPECT_TRUE(handle.read_profile_snapshot().value().snapshot.document.automatic_updates);
}

}  // namespace
}  // namespace bw
