// A volume without room, as SQLite meets it on each road: a write that grows
// a file (no room, or over the user's quota), a flush that finds no room and
// a rollback journal that cannot be created. Each is a full disk, not a
// damaged profile: the write is rolled back, the handle and its store stay
// trusted, and once there is room the same handle writes again. The nonce
// store beside the profile answers the same way.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "profile/nonce_store/send_reservation.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"
#include "profile/sqlite/sqlite_error.h"
#include "profile/tests/nonce_store/nonce_store_fixture.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/full_disk/full_disk_vfs.h"

namespace bw {
namespace {

using testing::FullDiskFault;
using testing::FullDiskPoint;

struct FullVolume {
  const char* name;
  FullDiskPoint point;
  int error_number;
};

const FullVolume kFullVolumes[] = {
    {"a write past the end, no room", FullDiskPoint::Grow, ENOSPC},
    {"a write past the end, over the quota", FullDiskPoint::Grow, EDQUOT},
    {"a flush without room", FullDiskPoint::Flush, ENOSPC},
    {"a flush over the quota", FullDiskPoint::Flush, EDQUOT},
    {"a journal that cannot be made, no room", FullDiskPoint::Create, ENOSPC},
    {"a journal that cannot be made, over the quota", FullDiskPoint::Create, EDQUOT},
};

class FullDiskWrite : public store_test::VerifiedProfile {
 protected:
  static void SetUpTestSuite() { testing::install_full_disk_vfs(); }

  StorageResult<ProfileHandle> make() {
    auto store = open();
    if (!store) return Err{store.error()};
    return ProfileHandle::open_store(std::move(*store), admission(), {}, profile_load_checks());
  }
};

TEST_F(FullDiskWrite, EveryFullVolumeIsAFullDiskAndTheHandleWritesOnceThereIsRoom) {
  for (const FullVolume& volume : kFullVolumes) {
    SCOPED_TRACE(volume.name);
    make_profile(true);
    auto handle = make();
    ASSERT_TRUE(handle.ok());
    {
      const FullDiskFault fault({dir_.path()}, volume.point, volume.error_number);
      auto full = handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{1}});
      ASSERT_FALSE(full.ok());
      EXPECT_GT(testing::full_disk_refusals(), 0);
      EXPECT_EQ(full.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::DiskFull}}));
      EXPECT_TRUE(handle->usable());
      EXPECT_TRUE(handle->store().trusted());
    }
    auto unchanged = handle->read_profile_state();
    ASSERT_TRUE(unchanged.ok());
    EXPECT_EQ(unchanged->snapshot.generation, 0U);
    EXPECT_FALSE(unchanged->snapshot.document.automatic_updates);

    auto written = handle->commit_profile_mutation(0, ProfileMutation{SetAutomaticUpdatesPreference{1}});
    ASSERT_TRUE(written.ok()) << profile_error_name(written.error().profile.kind);
    EXPECT_EQ(written->snapshot.generation, 1U);
    EXPECT_TRUE(written->snapshot.document.automatic_updates);
  }
}

class FullDiskNonceStore : public nonce_test::NonceStoreTest {
 protected:
  static void SetUpTestSuite() { testing::install_full_disk_vfs(); }
};

TEST_F(FullDiskNonceStore, AReservationWithoutRoomIsAFullDiskAndGoesOnOnceThereIsRoom) {
  int keys = 0;
  for (const FullVolume& volume : kFullVolumes) {
    SCOPED_TRACE(volume.name);
    // A key of its own, and the store's budget past the last case's send
    // (a reservation holds its key until it is settled).
    NonceStore store = open_key("api-key-" + std::to_string(++keys));
    clock.advance_seconds(100);
    {
      const FullDiskFault fault({authority()}, volume.point, volume.error_number);
      auto full = reserve_keyed_send(store, kOwnerReadWeight);
      ASSERT_FALSE(full.ok());
      EXPECT_GT(testing::full_disk_refusals(), 0);
      EXPECT_EQ(full.error().kind, ProfileErrorKind::DiskFull);
    }
    // The refused reservation spent nothing: the next goes out at once.
    auto next = reserve_keyed_send(store, kOwnerReadWeight);
    EXPECT_TRUE(next.ok()) << profile_error_name(next.error().kind);
  }
}

// The errno decides only for the I/O and open failures it explains.
TEST(SqliteErrorClassification, TheSystemErrorNumberNamesAFullVolume) {
  struct Case {
    int code;
    int system_errno;
    ProfileErrorKind kind;
  };
  const Case cases[] = {
      {SQLITE_FULL, 0, ProfileErrorKind::DiskFull},
      {SQLITE_IOERR_WRITE, EDQUOT, ProfileErrorKind::DiskFull},
      {SQLITE_IOERR_FSYNC, ENOSPC, ProfileErrorKind::DiskFull},
      {SQLITE_IOERR_TRUNCATE, ENOSPC, ProfileErrorKind::DiskFull},
      {SQLITE_CANTOPEN, EDQUOT, ProfileErrorKind::DiskFull},
      {SQLITE_IOERR_WRITE, EIO, ProfileErrorKind::Database},
      {SQLITE_IOERR_WRITE, 0, ProfileErrorKind::Database},
      {SQLITE_CANTOPEN, EACCES, ProfileErrorKind::Database},
      // A stale errno beside a failure it does not explain.
      {SQLITE_CONSTRAINT, ENOSPC, ProfileErrorKind::Database},
      {SQLITE_BUSY, ENOSPC, ProfileErrorKind::InUse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_sqlite_error(c.code, c.system_errno).kind, c.kind) << c.code << " " << c.system_errno;
  }
}

}  // namespace
}  // namespace bw
