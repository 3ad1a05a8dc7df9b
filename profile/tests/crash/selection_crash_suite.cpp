// A first credential selection killed at each of its steps, then the next
// action: opening refuses with every entry byte-identical until the
// selection recovery runs; the recovery (or an opening after the commit)
// reaches the end state of an uninterrupted selection, keeps every earlier
// file, and the generation has advanced exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile/documents/automation_policy.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/selection_row.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/folder_crash_steps.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

// The action tried once the child has died: a plain open, or the explicit credential recovery.
enum class SelectionNext { Open, RecoverCredentials };
// Refused means RecoveryRequired with the folder left as it was; Selected means the action returns
// a usable profile at generation 1.
enum class SelectionOutcome { Refused, Selected };
using SelectionCase = FaultCase<SelectionNext, SelectionOutcome>;

class SelectionCrash : public InitializationTest, public ::testing::WithParamInterface<SelectionCase> {
 protected:
  // Each case starts from a profile whose creation finished, so an interruption found later
  // belongs to the selection and not to the setup.
  void SetUp() override {
    auto created = create();
    ASSERT_TRUE(created.ok());
  }

  // Opens the profile in a child process and runs a selection there up to the named fault, which
  // leaves the parent with just the files on disk to judge by.
  void select_and_die(const char* fault) {
    run_child_until_fault(fault, [&] {
      auto opened = open();
      if (opened) {
        auto document = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234").value();
        // The digest is taken from the same normalized document that is passed below, so the
        // candidate describes exactly the credentials being selected.
        const ValidatedCandidate candidate{"1", compute_credential_candidate_digest(document)};
        // Armed only after the open has succeeded, so a point passed while opening cannot end the
        // child before select_credentials starts.
        arm_fault_point(fault);
        auto selected = select_credentials(opened->store, opened->files, random_, 0,
                                           TypedCredentials{document}, candidate);
        (void)selected;
      }
    });
  }
};

TEST_P(SelectionCrash, NextActionRefusesUnchangedOrEndsSelectedOnce) {
  const SelectionCase c = GetParam();
  select_and_die(c.fault);
  // Serves both outcomes: a refusal must leave exactly these entries, and a success must still
  // hold each of them apart from the journal.
  const FolderSnapshot before = snapshot_folder(profile());

  // The result sits in an optional so that the profile it may hold can be closed with reset()
  // before the folder is snapshotted again.
  std::optional<StorageResult<NativeProfile>> held;
  held.emplace(c.next == SelectionNext::Open ? open() : recover_credentials());
  auto& next = *held;
  if (c.outcome == SelectionOutcome::Refused) {
    EXPECT_EQ(refused_kind(next), ProfileErrorKind::RecoveryRequired) << c.fault;
    // The open's refusal names the key save it found interrupted, and no
    // setup: the profile's creation was complete.
    EXPECT_TRUE(names_interrupted_credential_selection(next.error())) << c.fault;
    EXPECT_FALSE(names_interrupted_initialization(next.error())) << c.fault;
    held.reset();
    EXPECT_EQ(snapshot_folder(profile()), before) << c.fault;
    return;
  }
  ASSERT_TRUE(next.ok()) << c.fault << ": " << static_cast<int>(next.error().kind) << " "
                         << static_cast<int>(next.error().profile.kind);
  ASSERT_TRUE(next->files.selection) << c.fault;
  {
    // The inner block ends the loaded state and the row before held.reset() closes the profile
    // whose connection they were read through.
    auto state = load_verified_profile_snapshot(next->store.connection(), next->files.intent.installation);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->snapshot.generation, 1u) << c.fault;
    // The selection row has to record the same generation as the profile snapshot, so a row
    // written for another generation fails here.
    auto row = read_credential_selection_row(next->store);
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*row)->committed_generation, 1u);
  }
  // `next` refers into this optional and must not be used after the reset.
  held.reset();

  FolderSnapshot after = snapshot_folder(profile());
  // The journal's name is dropped from a copy, so the exact list below need not mention it while
  // `after` stays whole for the last comparison.
  FolderSnapshot protocol_entries = after;
  protocol_entries.erase(std::string(kDatabaseJournalName));
  // The whole list is compared, so a leftover temporary fails the case just as a missing file
  // does.
  EXPECT_EQ(names_of(protocol_entries), (std::vector<std::string>{"brackenway-identity.dpapi", "credential-location.json",
                                             "credentials.dpapi", "customer.sqlite3",
                                             "native-credential-selection.json",
                                             "native-initialization-complete.json",
                                             "native-initialization-database.json",
                                             "native-initialization-identity.json",
                                             "native-initialization-intent.json"}))
      << c.fault;
  // Every file kept its inode and bytes; the temporaries are the published
  // files under their final names.
  for (const auto& [name, entry] : before) {
    if (name == kDatabaseJournalName) continue;
    // The database file is filled in place.
    EXPECT_TRUE(kept_under_any_name(after, entry, name != kDatabaseFileName)) << c.fault << ": " << name;
  }
  // Opening again changes nothing further.
  {
    // The second open lives in its own block and is closed before the final snapshot is taken.
    auto again = open();
    ASSERT_TRUE(again.ok()) << c.fault;
  }
  EXPECT_EQ(snapshot_folder(profile()), after) << c.fault;
}

// The refused states of a selection, each made from a selection killed at
// a step or from a complete one; recovery and opening refuse them alike and
// change nothing.
class SelectionStates : public SelectionCrash {};

// Runs as a plain TEST_F although the fixture takes parameters, because nothing on this path calls
// GetParam(). Each fixture kills a selection, alters the folder by hand, then tries both actions
// on it.
TEST_F(SelectionStates, RefusedStatesChangeNothing) {
  enum class From { IntentWritten, Committed };
  struct Fixture {
    const char* what;
    From from;
    std::function<void(SelectionStates&)> make;
  };
  // Finds the credential file still under its temporary name, which is there after a kill at
  // "intent written". If none were found, the rename in the caller would throw, so the case cannot
  // pass without the file it replaces.
  auto temporary_credential = [](SelectionStates& t) {
    for (const auto& entry : std::filesystem::directory_iterator(t.profile())) {
      const std::string name = entry.path().filename();
      if (name.rfind(".bw-credential-", 0) == 0) return entry.path().string();
    }
    return std::string();
  };
  const Fixture fixtures[] = {
      {"the final and the temporary credential file both present", From::IntentWritten,
       [&](SelectionStates& t) { testing::write_text_file(t.file(kProtectedCredentialsFile), "x"); }},
      {"the temporary credential file replaced", From::IntentWritten,
       [&](SelectionStates& t) {
         const std::string path = temporary_credential(t);
         std::filesystem::rename(path, t.dir_ / "moved");
         testing::write_text_file(path, "x");
       }},
      {"a pending replacement beside a committed selection", From::Committed,
       [](SelectionStates& t) { testing::write_text_file(t.file("native-credential-replacement-pending.json"), "{}"); }},
      {"the intent of a committed selection gone", From::Committed,
       [](SelectionStates& t) { std::filesystem::rename(t.file(kCredentialSelectionFile), t.dir_ / "moved"); }},
      {"the selector of a committed selection replaced", From::Committed,
       [](SelectionStates& t) {
         // The copy has the same bytes, but the original still exists as "moved", so the copy is a
         // different file. The refusal therefore has to come from the file's identity and not from
         // its contents.
         std::filesystem::rename(t.file(kCredentialLocationFile), t.dir_ / "moved");
         std::filesystem::copy_file(t.dir_ / "moved", t.file(kCredentialLocationFile));
       }},
  };
  for (const auto& f : fixtures) {
    // SetUp or the previous round left a profile here. remove_all accepts a missing path, so
    // rounds that moved nothing aside need no special case.
    std::filesystem::remove_all(profile());
    std::filesystem::remove_all(dir_ / "moved");
    ASSERT_TRUE(create().ok()) << f.what;
    select_and_die(f.from == From::IntentWritten ? "selection: intent written" : "selection: committed");
    f.make(*this);
    // Taken after the alteration, so the altered folder is the baseline. Both actions run in turn
    // on the same folder, and the second also meets whatever the first left.
    const FolderSnapshot before = snapshot_folder(profile());
    for (const SelectionNext next : {SelectionNext::Open, SelectionNext::RecoverCredentials}) {
      {
        auto refused = next == SelectionNext::Open ? open() : recover_credentials();
        ASSERT_FALSE(refused.ok()) << f.what;
        EXPECT_EQ(profile_kind(refused.error()), ProfileErrorKind::RecoveryRequired) << f.what;
      }
      EXPECT_EQ(snapshot_folder(profile()), before) << f.what;
    }
  }
}

// Before the commit an open is refused and recovery completes the selection; from "committed" on,
// either action succeeds. A new fault point in the selection needs its own rows here, since the
// steps are listed by hand.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, SelectionCrash,
    ::testing::Values(
        SelectionCase{"selection: intent written", SelectionNext::Open, SelectionOutcome::Refused},
        SelectionCase{"selection: intent written", SelectionNext::RecoverCredentials, SelectionOutcome::Selected},
        SelectionCase{"selection: credential renamed", SelectionNext::Open, SelectionOutcome::Refused},
        SelectionCase{"selection: credential renamed", SelectionNext::RecoverCredentials, SelectionOutcome::Selected},
        SelectionCase{"selection: selector renamed", SelectionNext::RecoverCredentials, SelectionOutcome::Selected},
        SelectionCase{"selection: row written", SelectionNext::Open, SelectionOutcome::Refused},
        SelectionCase{"selection: row written", SelectionNext::RecoverCredentials, SelectionOutcome::Selected},
        SelectionCase{"selection: committed", SelectionNext::Open, SelectionOutcome::Selected},
        SelectionCase{"selection: committed", SelectionNext::RecoverCredentials, SelectionOutcome::Selected}));

}  // namespace
}  // namespace bw::init_test
