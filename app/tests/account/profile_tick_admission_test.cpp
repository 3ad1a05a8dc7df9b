// The account tick behind its gate on a natively created profile with typed
// credentials selected: while nothing its admission reads has changed, the
// tick does not admit the profile again; a credential or selector file
// rewritten, a profile row written, a folder replaced, or the interval run
// out is seen on the very next tick.

#include "app/worker/profile_tick_order.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/account/other_work_tick_steps.h"
#include "client/http/marketplace_error.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

class TickAdmissionTest : public init_test::InitializationTest {
 public:
  void SetUp() override {
    auto created = create();
    ASSERT_TRUE(created.ok());
    const CredentialDocument typed = normalize_credential_pair("KEYabcdefgh01234", "SECRETabcdefgh01234").value();
    auto selected = select_credentials(created->store, created->files, random_, 0, TypedCredentials{typed},
                                       ValidatedCandidate{"1", compute_credential_candidate_digest(typed)});
    ASSERT_TRUE(selected.ok());
    auto admitted = admit_for_initialization(std::move(*created), protection_);
    ASSERT_TRUE(admitted.ok());
    handle_.emplace(std::move(admitted->handle));
    files_ = std::move(admitted->files);
    auto read = handle_->read_profile_snapshot();
    ASSERT_TRUE(read.ok());
    generation_ = read->snapshot.generation;
    // The wall clock stands still: the automation picture read on the first
    // tick is reused, as in the nine ticks of ten within one second, and
    // only the gate's admission reads the profile.
    clock_.set_wall_seconds(1'800'000'000);
    account_.clock = &clock_;
    account_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.shared_status = account_.shared_status;
  }

  AccountTickReport tick(std::chrono::nanoseconds step = 100ms) {
    const AccountTickProfile profile{&*handle_, generation_, &checks_};
    auto report = run_profile_account_tick(account_, recheck_, worker_, profile, &steps_, false, shutdown_, now_);
    now_ += step;
    return report;
  }

  std::uint64_t full_admissions() const { return recheck_.admission.full_admissions; }

  bool execute(const char* sql) {
    return sqlite3_exec(handle_->store().connection().handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  std::optional<ProfileHandle> handle_;
  std::shared_ptr<NativeProfileFiles> files_;
  std::uint64_t generation_ = 0;
  testing::FakeClock clock_;
  AccountRuntime account_;
  TickRecheck recheck_;
  ProfileWorker worker_;
  // No storage binding; the stamp of the store and the native profile's
  // files, with what earlier stamps learned, as the worker takes it.
  struct Checks final : AccountTickChecks {
    explicit Checks(TickAdmissionTest& test) : t(test) {}
    bool storage_binding_holds() override { return true; }
    std::optional<ProfileAdmissionStamp> admission_stamp() override {
      return stamp_profile_admission(t.handle_->store(), t.files_.get(), nullptr, &t.recheck_.admission.stamps);
    }
    TickAdmissionTest& t;
  };
  Checks checks_{*this};
  // Other work is due on every tick (a running public feed), so each tick
  // passes the gate and needs the profile admitted.
  OtherWorkTickSteps steps_;
  std::atomic<bool> shutdown_{false};
  std::chrono::nanoseconds now_ = 1'000s;
};

TEST_F(TickAdmissionTest, AnUnchangedProfileIsAdmittedOnceUntilTheIntervalRunsOut) {
  for (int i = 0; i < 20; ++i) {
    const AccountTickReport report = tick();
    ASSERT_TRUE(report.gate_passed);
    ASSERT_FALSE(report.close_profile);
    ASSERT_FALSE(report.failure);
  }
  EXPECT_EQ(full_admissions(), 1u);

  // However quiet the profile, the admission is run in full again once the
  // interval has passed since the last one.
  now_ += kTickFullAdmissionInterval;
  EXPECT_FALSE(tick().close_profile);
  EXPECT_EQ(full_admissions(), 2u);
  EXPECT_FALSE(tick().close_profile);
  EXPECT_EQ(full_admissions(), 2u);
}

TEST_F(TickAdmissionTest, AWriteThatKeepsTheProfileValidIsAdmittedAgainOnce) {
  ASSERT_FALSE(tick().close_profile);
  ASSERT_EQ(full_admissions(), 1u);
  // A row written on the profile's own connection, even to the same value.
  ASSERT_TRUE(execute("UPDATE bw_native_profile SET generation = generation"));
  EXPECT_FALSE(tick().close_profile);
  EXPECT_EQ(full_admissions(), 2u);
  EXPECT_FALSE(tick().close_profile);
  EXPECT_EQ(full_admissions(), 2u);
}

// Each change makes the full admission fail: the next tick must run it
// and close the profile, never answer from the earlier admission.
struct Refused {
  const char* name;
  bool (*change)(TickAdmissionTest&);
};

class TickAdmissionRefusal : public TickAdmissionTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(TickAdmissionRefusal, IsSeenOnTheNextTick) {
  ASSERT_FALSE(tick().close_profile);
  ASSERT_FALSE(tick().close_profile);
  ASSERT_EQ(full_admissions(), 1u);
  ASSERT_TRUE(GetParam().change(*this));
  const AccountTickReport report = tick();
  EXPECT_TRUE(report.close_profile);
  EXPECT_EQ(full_admissions(), 2u);
  EXPECT_FALSE(recheck_.admission.stamp);
}

bool rewrite_credential_file(TickAdmissionTest& t) {
  testing::write_text_file(t.file(kProtectedCredentialsFile), "x");
  return true;
}
bool rewrite_selector_file(TickAdmissionTest& t) {
  testing::write_text_file(t.file(kCredentialLocationFile), "{}");
  return true;
}
bool change_profile_row(TickAdmissionTest& t) { return t.execute("UPDATE bw_native_profile SET document = '{}'"); }
bool replace_profile_folder(TickAdmissionTest& t) {
  std::error_code error;
  std::filesystem::rename(t.profile(), t.profile() + "-moved", error);
  return !error && std::filesystem::create_directory(t.profile(), error) && !error;
}

std::string case_name(const ::testing::TestParamInfo<Refused>& tested) { return tested.param.name; }

INSTANTIATE_TEST_SUITE_P(Changes, TickAdmissionRefusal,
                         ::testing::Values(Refused{"CredentialFileRewrittenInPlace", rewrite_credential_file},
                                           Refused{"SelectorFileRewrittenInPlace", rewrite_selector_file},
                                           Refused{"ProfileRowChangedOnTheSameConnection", change_profile_row},
                                           Refused{"ProfileFolderReplaced", replace_profile_folder}),
                         case_name);

// The store's folder is also the credential folder, and both share their
// parents: each is stamped once, yet a change of any of them is still seen
// on the next tick, which admits the profile in full.
struct SharedChange {
  const char* name;
  bool (*change)(TickAdmissionTest&);
};

class TickAdmissionSharedFolder : public TickAdmissionTest, public ::testing::WithParamInterface<SharedChange> {};

TEST_P(TickAdmissionSharedFolder, IsAdmittedInFullOnTheNextTick) {
  ASSERT_FALSE(tick().close_profile);
  ASSERT_FALSE(tick().close_profile);
  ASSERT_EQ(full_admissions(), 1u);
  ASSERT_TRUE(GetParam().change(*this));
  (void)tick();
  EXPECT_EQ(full_admissions(), 2u);
  // The temporary folder back in place, for its own removal.
  const std::filesystem::path parent = std::filesystem::path(profile()).parent_path();
  std::error_code error;
  if (std::filesystem::is_symlink(parent, error)) {
    std::filesystem::remove(parent, error);
    std::filesystem::rename(parent.string() + "-moved", parent, error);
  }
}

bool add_entry_to_profile_folder(TickAdmissionTest& t) {
  testing::write_text_file(t.file("unrelated.txt"), "x");
  return true;
}
bool replace_parent_by_link(TickAdmissionTest& t) {
  const std::filesystem::path parent = std::filesystem::path(t.profile()).parent_path();
  const std::filesystem::path moved = parent.string() + "-moved";
  std::error_code error;
  std::filesystem::rename(parent, moved, error);
  if (error) return false;
  std::filesystem::create_directory_symlink(moved, parent, error);
  return !error;
}

INSTANTIATE_TEST_SUITE_P(Changes, TickAdmissionSharedFolder,
                         ::testing::Values(SharedChange{"EntryAddedToTheProfileFolder", add_entry_to_profile_folder},
                                           SharedChange{"ParentFolderReplacedByALink", replace_parent_by_link}),
                         [](const ::testing::TestParamInfo<SharedChange>& tested) { return tested.param.name; });

TEST_F(TickAdmissionTest, EachSharedFolderIsStampedOnce) {
  auto stamp = stamp_profile_admission(handle_->store(), files_.get(), nullptr);
  ASSERT_TRUE(stamp);
  std::size_t profile_folder = 0;
  struct stat st {};
  ASSERT_EQ(::stat(profile().c_str(), &st), 0);
  for (const ObjectStamp& entry : stamp->entries) {
    if (entry.inode == static_cast<std::uint64_t>(st.st_ino) && entry.device == static_cast<std::uint64_t>(st.st_dev)) {
      ++profile_folder;
    }
  }
  EXPECT_EQ(profile_folder, 1u);
}

}  // namespace
}  // namespace bw
