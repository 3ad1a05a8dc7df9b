// Saving the presentation settings and replacing the selected credentials
// through a real handle on a verified profile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/operations/presentation/presentation_operations.h"
#include "profile/price_journal/head/price_execution_append.h"
#include "profile/tests/open_profile/mutation/price_road.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "profile/tests/operations/handle_under_test.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"

namespace bw {
namespace {

using operations_test::HandleUnderTest;
using operations_test::kind_of;
using K = ProfileErrorKind;

// Saves settings and replaces credentials through handles of several admission kinds, all made by
// make() and all tied to the one counter in checks_. A save names the expected generation and is
// then read back through the same handle. A replacement is a callback supplied by the test, and
// its ran flag shows whether the operation got as far as calling it. The last tests deal with what
// blocks a replacement: an open listing execution in the price journal.
class PresentationOperations : public store_test::VerifiedProfile {
 protected:
  ProfileHandle make(AdmissionKind kind) {
    auto store = open();
    EXPECT_TRUE(store.ok());
    auto handle = kind == AdmissionKind::OpenedStore
                      ? ProfileHandle::open_store(std::move(*store), admission(), checks_.layout_check())
                      : ProfileHandle::admit(kind, std::move(*store), admission(), checks_.layout_check());
    EXPECT_TRUE(handle.ok());
    return std::move(*handle);
  }

  // The check handed to a handle keeps a pointer to this object, so it lives in the fixture and
  // outlasts the handles made in a test. Its count runs on from one handle to the next.
  HandleUnderTest checks_;
};

TEST_F(PresentationOperations, SavedSettingsAreWhatTheNextReadHolds) {
  ProfileHandle handle = make(AdmissionKind::OpenedStore);
  const PresentationSettings settings{DisplayLocale::Ja, DisplayCurrency::BTC, PricingStrategy::Fast, 3};
  auto saved = save_presentation_settings(handle, 0, settings);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->generation, 1u);
  EXPECT_EQ(saved->document.presentation, settings);
  EXPECT_EQ(handle.read_profile_snapshot().value().snapshot.document.presentation, settings);

  // The first save moved the profile to generation 1, so expecting 0 again is a Conflict. The
  // settings offered here are different ones, and the read below shows that they did not get in.
  EXPECT_EQ(kind_of(save_presentation_settings(handle, 0, PresentationSettings{})), K::Conflict);
  EXPECT_TRUE(handle.usable());
  EXPECT_EQ(handle.read_profile_snapshot().value().snapshot.document.presentation, settings);
}

// A count the document cannot hold is refused inside the transaction and
// the file keeps its bytes.
TEST_F(PresentationOperations, ConnectionCountsOutsideOneToEightAreRefused) {
  // 0 and 9 are the nearest values on either side of the allowed range.
  for (const std::uint8_t count : {std::uint8_t{0}, std::uint8_t{9}}) {
    SCOPED_TRACE(count);
    const std::string before = file_bytes();
    {
      // The handle lives only in this inner block, so the store is closed again when the bytes are
      // compared, just as it was when they were first read.
      ProfileHandle handle = make(AdmissionKind::OpenedStore);
      PresentationSettings settings;
      settings.public_connections = count;
      auto saved = save_presentation_settings(handle, 0, settings);
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(kind_of(saved), K::Corrupt);
      EXPECT_TRUE(handle.usable());
    }
    EXPECT_EQ(file_bytes(), before);
  }
}

TEST_F(PresentationOperations, CredentialReplacementOnlyOnACredentialAdmission) {
  struct Case {
    const char* what;
    AdmissionKind kind;
    StorageStatus replacement;
    bool fail_readmission;
    std::optional<StorageError> expected;  // none: success
    bool runs;
    bool usable;
  };
  const StorageError changed{StorageErrorKind::Changed};
  // The first three rows hold a replacement that would succeed, so Binding and the callback that
  // never ran come from the admission kind alone. The last two rows differ only in whether the
  // admission check fails after the callback.
  const Case cases[] = {
      {"opened store", AdmissionKind::OpenedStore, Ok<StorageError>(), false,
       StorageError{StorageErrorKind::Profile, ProfileError{K::Binding}}, false, true},
      {"committed cutover", AdmissionKind::CommittedCutover, Ok<StorageError>(), false,
       StorageError{StorageErrorKind::Profile, ProfileError{K::Binding}}, false, true},
      {"native admission", AdmissionKind::NativeAdmission, Ok<StorageError>(), false,
       StorageError{StorageErrorKind::Profile, ProfileError{K::Binding}}, false, true},
      {"credential state", AdmissionKind::CredentialState, Ok<StorageError>(), false, std::nullopt, true, true},
      {"replacement fails", AdmissionKind::CredentialState, Err{changed}, false, changed, true, true},
      {"replacement fails and the admission with it", AdmissionKind::CredentialState, Err{changed}, true, changed,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is shared by all rows, so an armed failure left from one row would otherwise
    // strike while the next handle is made.
    checks_.disarm();
    ProfileHandle handle = make(c.kind);
    bool ran = false;
    auto replaced = replace_selected_credentials(handle, [&]() -> StorageStatus {
      ran = true;
      // Arming inside the callback makes the very next check fail, however many came before. With
      // 2 checks counted so far, the limit becomes 3, and the next call counts 3 and answers
      // Changed.
      if (c.fail_readmission) checks_.fail_admission_from(1);
      return c.replacement;
    });
    EXPECT_EQ(ran, c.runs);
    if (c.expected) {
      ASSERT_FALSE(replaced.ok());
      EXPECT_EQ(replaced.error(), *c.expected);
    } else {
      ASSERT_TRUE(replaced.ok());
      // The replacement is not a profile write, so the generation stays at 0 even when it
      // succeeds.
      EXPECT_EQ(replaced->generation, 0u);
    }
    // A replacement that fails by itself leaves the handle usable; it is the failed admission
    // afterwards that revokes it.
    EXPECT_EQ(handle.usable(), c.usable);
  }
}

// A listing execution just prepared in the price journal holds the
// credentials: the replacement is refused before it runs.
TEST_F(PresentationOperations, AnOpenListingExecutionRefusesTheReplacement) {
  ProfileHandle handle = make(AdmissionKind::CredentialState);
  ASSERT_TRUE(handle.commit_profile_mutation(0, StartPriceJournal{profile_mutation_test::genesis_head(0)}).ok());
  // The entry is signed onto the journal head, which exists only after the start was committed, so
  // the state is read again here. The append then expects generation 1, the one the start left.
  auto started = handle.read_profile_snapshot();
  ASSERT_TRUE(started.ok());
  auto prepared = profile_mutation_test::road_prepared();
  ASSERT_TRUE(prepared.ok());
  auto phase = sign_price_journal_entry(std::move(*prepared), *started->snapshot.document.provider_price_journal_head,
                                        2, testing::installation_key(), testing::installation_verifier());
  ASSERT_TRUE(phase.ok());
  auto appended = handle.commit_profile_mutation(1, AppendPricePhase{std::move(*phase)});
  ASSERT_TRUE(appended.ok()) << profile_error_name(appended.error().profile.kind);
  // Makes sure the execution is really open in the journal, so that the refusal below has the
  // cause the test is about.
  ASSERT_EQ(handle.read_profile_state().value().executions().size(), 1u);

  bool ran = false;
  auto replaced = replace_selected_credentials(handle, [&ran]() -> StorageStatus {
    ran = true;
    return Ok<StorageError>();
  });
  EXPECT_EQ(kind_of(replaced), K::Binding);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(handle.usable());
}

// Only a listing execution that has not ended holds the credentials.
TEST(OpenListingExecution, StatesAndKinds) {
  // Goes through the states by number up to WriteOutcomeUnknown. A state placed after that one
  // would not be covered until this bound is moved.
  for (int state = 0; state <= static_cast<int>(ExecutionState::WriteOutcomeUnknown); ++state) {
    SCOPED_TRACE(state);
    const auto s = static_cast<ExecutionState>(state);
    // The states 8 to 11 are the ended ones. For state 0 the listing must count as open, for state
    // 8 it must not.
    const bool terminal = state >= 8 && state <= 11;
    OpenPriceExecution listing;
    listing.kind = ExecutionKind::Listing;
    listing.state = s;
    // Copied from the listing, so that the two differ in kind alone and the kind must explain the
    // different answer.
    OpenPriceExecution authority = listing;
    authority.kind = ExecutionKind::PriceAuthority;
    EXPECT_EQ(open_listing_execution(std::vector<OpenPriceExecution>{listing}), !terminal);
    EXPECT_FALSE(open_listing_execution(std::vector<OpenPriceExecution>{authority}));
  }
  OpenPriceExecution ended;
  ended.state = ExecutionState::TerminalSettled;
  OpenPriceExecution open_one;
  open_one.state = ExecutionState::ProviderClaimRecorded;
  // One open entry is enough wherever it stands: the ended one in front must not settle the
  // answer. An empty list holds nothing open.
  EXPECT_TRUE(open_listing_execution(std::vector<OpenPriceExecution>{ended, open_one}));
  EXPECT_FALSE(open_listing_execution({}));
}

}  // namespace
}  // namespace bw
