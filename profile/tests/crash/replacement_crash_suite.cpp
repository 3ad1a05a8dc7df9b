// A credential replacement killed at each of its steps, then the next
// action: before its commit an opening refuses with every entry
// byte-identical and the selection recovery finishes it; after the commit
// an opening renames the pending marker. Either way the new selection ends
// committed, every earlier file kept, the generation advanced exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "profile/open_profile/initialization/credential_replacement.h"
#include "profile/open_profile/initialization/selection_row.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/errors/fault_point.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/crash/folder_crash_steps.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

// Stops a child process at a named fault point during a second credential selection, then judges
// the folder it leaves by what the next opening or recovery does with it. SetUp makes the first
// selection at generation 0, replace_and_die makes the second at generation 1, and each case pairs
// a fault with a next action and its expected outcome. The steps share only the folder on disk, so
// snapshots are taken while the parent holds no profile open. ReplacementStates reuses these
// steps, then alters the files by hand to reach states both actions must refuse.
enum class ReplacementNext { Open, RecoverCredentials };
// Refused also demands the folder stay as the child left it; Replaced demands generation 2 and a
// folder that a further opening leaves alone.
enum class ReplacementOutcome { Refused, Replaced };
using ReplacementCase = FaultCase<ReplacementNext, ReplacementOutcome>;

// The secret is fixed, so two documents made here differ in their key alone.
CredentialDocument typed(std::string_view key) {
  return normalize_credential_pair(key, "SECRETabcdefgh01234").value();
}

// The digest comes from the same document that is being selected, so candidate and credentials
// agree.
ValidatedCandidate candidate_of(const CredentialDocument& d) {
  return ValidatedCandidate{"1", compute_credential_candidate_digest(d)};
}

class ReplacementCrash : public InitializationTest, public ::testing::WithParamInterface<ReplacementCase> {
 protected:
  // Leaves generation 1 behind, which is why replace_and_die passes 1 and a finished replacement
  // reads as 2.
  void SetUp() override {
    auto created = create();
    ASSERT_TRUE(created.ok());
    const auto first = typed("KEYfirstfirst0123");
    ASSERT_TRUE(select_credentials(created->store, created->files, random_, 0, TypedCredentials{first},
                                   candidate_of(first))
                    .ok());
  }

  // A fault name the selection does not reach would leave a finished replacement instead of an
  // interrupted one.
  void replace_and_die(const char* fault) {
    run_child_until_fault(fault, [&] {
      auto opened = open();
      if (opened) {
        const auto second = typed("KEYsecondsecond01");
        // Armed only after the opening, so the fault can be met in the selection and not while the
        // profile is opened.
        arm_fault_point(fault);
        auto replaced = select_credentials(opened->store, opened->files, random_, 1, TypedCredentials{second},
                                           candidate_of(second));
        (void)replaced;
      }
    });
  }
};

TEST_P(ReplacementCrash, NextActionRefusesUnchangedOrEndsReplacedOnce) {
  const ReplacementCase c = GetParam();
  replace_and_die(c.fault);
  // The baseline is what the child left, before the next action has touched anything.
  const FolderSnapshot before = snapshot_folder(profile());
  // Held in an optional so the profile can be closed on demand: the snapshots below must see the
  // folder with nothing open.
  std::optional<StorageResult<NativeProfile>> held;
  held.emplace(c.next == ReplacementNext::Open ? open() : recover_credentials());
  auto& next = *held;
  if (c.outcome == ReplacementOutcome::Refused) {
    EXPECT_EQ(refused_kind(next), ProfileErrorKind::RecoveryRequired) << c.fault;
    // Closes the result before the folder is compared; next refers into held and must not be read
    // after this.
    held.reset();
    EXPECT_EQ(snapshot_folder(profile()), before) << c.fault;
    return;
  }
  ASSERT_TRUE(next.ok()) << c.fault << ": " << static_cast<int>(next.error().kind) << " "
                         << static_cast<int>(next.error().profile.kind);
  ASSERT_TRUE(next->files.selection);
  // A copy, because the name is still needed for the file checks after held is reset.
  const std::string attempt = next->files.selection->intent.attempt;
  {
    auto state = load_verified_profile_snapshot(next->store.connection(), next->files.intent.installation);
    ASSERT_TRUE(state.ok());
    // One from SetUp plus one for the replacement. After the committed fault the child already
    // advanced it, so a next action that committed again would give 3.
    EXPECT_EQ(state->snapshot.generation, 2u) << c.fault;
    auto row = read_credential_selection_row(next->store);
    ASSERT_TRUE(row.ok() && *row);
    // The row in the database and the selection file must name the same attempt.
    EXPECT_EQ((*row)->attempt, attempt);
    EXPECT_EQ((*row)->committed_generation, 2u);
  }
  held.reset();
  const FolderSnapshot after = snapshot_folder(profile());
  // The pending name is gone and the selection file carries the attempt in its name, beside the
  // earlier credential and selector that were set aside under that attempt.
  EXPECT_FALSE(after.count(std::string(kReplacementPendingFile))) << c.fault;
  EXPECT_TRUE(after.count("native-credential-selection-" + attempt + ".json")) << c.fault;
  EXPECT_TRUE(after.count(".bw-previous-credential-" + attempt + ".dpapi")) << c.fault;
  EXPECT_TRUE(after.count(".bw-previous-selector-" + attempt + ".json")) << c.fault;
  // Every file kept its inode and bytes, under whatever name it now has.
  for (const auto& [name, entry] : before) {
    // The database and its journal are written by the commit itself, so their bytes cannot be held
    // to the earlier snapshot.
    if (name == kDatabaseJournalName || name == kDatabaseFileName) continue;
    EXPECT_TRUE(kept_under_any_name(after, entry, true)) << c.fault << ": " << name;
  }
  {
    // A further opening finds nothing left to finish, so the folder stays as it was; the inner
    // scope closes it before the last snapshot.
    auto again = open();
    ASSERT_TRUE(again.ok()) << c.fault;
  }
  EXPECT_EQ(snapshot_folder(profile()), after) << c.fault;
}

void run_sql(const std::string& db_path, const char* sql) {
  sqlite3* db = nullptr;
  // Without the create flag a wrong path fails here instead of making an empty database.
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// The refused states of a replacement; opening and recovery refuse them
// alike and change nothing.
class ReplacementStates : public ReplacementCrash {};

// The fixture derives from a parameterised one but runs here as a plain test, so nothing on this
// path may call GetParam.
TEST_F(ReplacementStates, RefusedStatesChangeNothing) {
  struct Fixture {
    const char* what;
    const char* fault;
    std::function<void(ReplacementStates&)> make;
  };
  // Finds the set-aside credential by its prefix, since the attempt in its name is not known here.
  // An empty result makes the link call fail, which the assertion reports.
  auto moved_credential = [](ReplacementStates& t) {
    for (const auto& entry : std::filesystem::directory_iterator(t.profile())) {
      const std::string name = entry.path().filename();
      if (name.rfind(".bw-previous-credential-", 0) == 0) return entry.path().string();
    }
    return std::string();
  };
  // Each fault is chosen because it leaves on disk the file or row that the change then alters.
  const Fixture fixtures[] = {
      {"the row names neither the pending replacement nor what it replaces", "replacement: pending written",
       [](ReplacementStates& t) {
         // The row now names an attempt that belongs to neither selection.
         run_sql(t.file(kDatabaseFileName),
                 "UPDATE bw_native_credential_selection SET attempt='ffffffffffffffffffffffffffffffff'");
       }},
      {"the current credential file under both its names", "replacement: credential moved aside",
       [&](ReplacementStates& t) {
         // A hard link, so both names lead to one inode and not to two equal files.
         ASSERT_EQ(::link(moved_credential(t).c_str(), t.file(kProtectedCredentialsFile).c_str()), 0);
       }},
      {"the pending marker cut short", "replacement: published",
       [](ReplacementStates& t) {
         // One character less is enough: the marker is still there under its name but is no longer
         // the text that was written.
         std::string text = testing::read_text_file(t.file(kReplacementPendingFile));
         text.pop_back();
         std::filesystem::remove(t.file(kReplacementPendingFile));
         testing::write_text_file(t.file(kReplacementPendingFile), text);
       }},
  };
  for (const auto& f : fixtures) {
    // One test body serves all the fixtures, so the folder is emptied and SetUp called by hand to
    // begin each from a fresh first selection.
    std::filesystem::remove_all(profile());
    SetUp();
    replace_and_die(f.fault);
    f.make(*this);
    // Taken after the change, so the altered state itself is what must survive.
    const FolderSnapshot before = snapshot_folder(profile());
    // Both actions run on the same folder; the second is a fair trial only because the first is
    // checked to have changed nothing.
    for (const ReplacementNext next : {ReplacementNext::Open, ReplacementNext::RecoverCredentials}) {
      {
        auto refused = next == ReplacementNext::Open ? open() : recover_credentials();
        ASSERT_FALSE(refused.ok()) << f.what;
        EXPECT_EQ(profile_kind(refused.error()), ProfileErrorKind::RecoveryRequired) << f.what;
      }
      EXPECT_EQ(snapshot_folder(profile()), before) << f.what;
    }
  }
}

// Six faults by two actions. The five before the commit are refused by an opening and finished by
// recovery, even once the row is written, as that write is not yet committed; after the commit
// both actions end replaced.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, ReplacementCrash,
    ::testing::Values(
        ReplacementCase{"replacement: pending written", ReplacementNext::Open, ReplacementOutcome::Refused},
        ReplacementCase{"replacement: pending written", ReplacementNext::RecoverCredentials,
                        ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: credential moved aside", ReplacementNext::Open, ReplacementOutcome::Refused},
        ReplacementCase{"replacement: credential moved aside", ReplacementNext::RecoverCredentials,
                        ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: selector moved aside", ReplacementNext::Open, ReplacementOutcome::Refused},
        ReplacementCase{"replacement: selector moved aside", ReplacementNext::RecoverCredentials,
                        ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: published", ReplacementNext::Open, ReplacementOutcome::Refused},
        ReplacementCase{"replacement: published", ReplacementNext::RecoverCredentials, ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: row written", ReplacementNext::Open, ReplacementOutcome::Refused},
        ReplacementCase{"replacement: row written", ReplacementNext::RecoverCredentials, ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: committed", ReplacementNext::Open, ReplacementOutcome::Replaced},
        ReplacementCase{"replacement: committed", ReplacementNext::RecoverCredentials, ReplacementOutcome::Replaced}));

}  // namespace
}  // namespace bw::init_test
