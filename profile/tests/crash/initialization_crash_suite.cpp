// A new profile's creation killed at each of its steps, then the next
// action on the folder it left: a refusal must leave every entry
// byte-identical; a resumption must reach the end state of an uninterrupted
// creation with every earlier file kept (same inode, same bytes).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/http/marketplace_error.h"
#include "core/util/sha.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/folder_crash_steps.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"

namespace bw::init_test {
namespace {

enum class InitializationNext { Recover, Open };
enum class InitializationOutcome { Refused, Resumed };
using InitializationCase = FaultCase<InitializationNext, InitializationOutcome>;

const std::vector<std::string> kEndState = {
    "brackenway-identity.dpapi",           "customer.sqlite3",
    "native-initialization-complete.json", "native-initialization-database.json",
    "native-initialization-identity.json", "native-initialization-intent.json"};

class InitializationCrash : public InitializationTest, public ::testing::WithParamInterface<InitializationCase> {
 protected:
  // The child creates the profile with one point armed and dies there.
  void create_and_die(const char* fault) {
    run_child_until_fault(fault, [&] {
      arm_fault_point(fault);
      auto created = create();
      (void)created;
    });
  }
};

TEST_P(InitializationCrash, NextActionRefusesUnchangedOrResumesKeepingEveryFile) {
  const InitializationCase c = GetParam();
  create_and_die(c.fault);
  const FolderSnapshot before = snapshot_folder(profile());
  ASSERT_FALSE(before.empty());

  // Held in an optional so that it can be dropped, closing every file,
  // before the folder is looked at.
  std::optional<StorageResult<NativeProfile>> held;
  held.emplace(c.next == InitializationNext::Recover ? recover() : open());
  auto& next = *held;
  if (c.outcome == InitializationOutcome::Refused) {
    EXPECT_EQ(refused_kind(next), ProfileErrorKind::RecoveryRequired) << c.fault;
    // The open's refusal names the setup it found interrupted, so that
    // resuming it is what the owner is offered.
    if (c.next == InitializationNext::Open) {
      EXPECT_TRUE(names_interrupted_initialization(next.error())) << c.fault;
    }
    held.reset();
    EXPECT_EQ(snapshot_folder(profile()), before) << c.fault;
    return;
  }
  ASSERT_TRUE(next.ok()) << c.fault << ": " << static_cast<int>(next.error().kind);
  EXPECT_EQ(next->files.completion_marker.sha256.size(), 64u);
  {
    auto state = load_verified_profile_snapshot(next->store.connection(), next->files.intent.installation);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->snapshot.generation, 0u) << c.fault;
  }
  const std::string digest = next->files.intent_file.sha256;
  held.reset();

  FolderSnapshot after = snapshot_folder(profile());
  // The engine keeps its cold rollback journal of a connection that died in
  // exclusive locking mode; it is no entry of the protocol.
  FolderSnapshot protocol_entries = after;
  if (before.count(std::string(kDatabaseJournalName))) protocol_entries.erase(std::string(kDatabaseJournalName));
  EXPECT_EQ(names_of(protocol_entries), kEndState) << c.fault;
  EXPECT_EQ(sha256_hex(after.at(std::string(kInitializationIntentFile)).bytes), digest);
  for (const auto& [name, entry] : before) {
    if (name == kDatabaseJournalName) continue;  // applied and removed by the engine
    ASSERT_TRUE(after.count(name)) << c.fault << ": " << name << " lost";
    EXPECT_EQ(after.at(name).inode, entry.inode) << c.fault << ": " << name;
    // The database file is filled in place when its store is created.
    if (name != kDatabaseFileName) {
      EXPECT_EQ(after.at(name).bytes, entry.bytes) << c.fault << ": " << name;
    }
  }
  // A second recovery finds nothing left to do.
  {
    auto again = recover();
    ASSERT_TRUE(again.ok()) << c.fault;
  }
  EXPECT_EQ(snapshot_folder(profile()), after) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, InitializationCrash,
    ::testing::Values(
        InitializationCase{"initialization: identity file written", InitializationNext::Recover,
                           InitializationOutcome::Refused},
        InitializationCase{"initialization: identity marker written", InitializationNext::Recover,
                           InitializationOutcome::Resumed},
        InitializationCase{"initialization: database file created", InitializationNext::Recover,
                           InitializationOutcome::Refused},
        InitializationCase{"initialization: database marker written", InitializationNext::Recover,
                           InitializationOutcome::Resumed},
        InitializationCase{"initialization: store filled", InitializationNext::Recover, InitializationOutcome::Resumed},
        InitializationCase{"initialization: store committed", InitializationNext::Recover,
                           InitializationOutcome::Resumed},
        InitializationCase{"initialization: store committed", InitializationNext::Open, InitializationOutcome::Refused},
        InitializationCase{"initialization: completion written", InitializationNext::Open,
                           InitializationOutcome::Resumed},
        InitializationCase{"initialization: completion written", InitializationNext::Recover,
                           InitializationOutcome::Resumed}));

}  // namespace
}  // namespace bw::init_test
