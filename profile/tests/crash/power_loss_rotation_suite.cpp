// A rotation of the price journal under power loss rather than a killed
// process: what the page cache held but no sync made durable is gone. The
// rotation's durable operations are recorded in order; the segment's file
// sync comes before its rename, the rename before the folder sync, and the
// folder sync before the commit that records the segment. The folder as a
// power loss after every prefix of those operations would leave it opens as
// the profile before the rotation or as the one after it, never half.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/crash/durable_operations.h"
#include "testing/temp_dir.h"

namespace bw::crash_test {
namespace {

using Kind = DurableOperation::Kind;

std::size_t first_of(const std::vector<DurableOperation>& ops, Kind kind, const std::string& name, std::size_t from) {
  for (std::size_t i = from; i < ops.size(); ++i) {
    if (ops[i].kind == kind && (name.empty() || ops[i].name == name)) return i;
  }
  return ops.size();
}

TEST(PowerLossRotation, EveryPrefixOfTheDurableOperationsRecoversToBeforeOrAfter) {
  testing::TempDir dir{"bw-power-loss"};
  walk_settled_road(dir.path());
  std::uint64_t generation = 0;
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    generation = handle->read_profile_snapshot().value().snapshot.generation;
  }
  DurableOperations recorded(dir.path());
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    auto rotated = rotate_price_journal(*handle, generation);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
  }
  recorded.stop();
  const std::vector<DurableOperation>& ops = recorded.operations();

  // The order the rotation relies on.
  const std::string partial = archive_segment_temporary_name(1);
  const std::string segment = archive_segment_name(1);
  const std::size_t segment_synced = first_of(ops, Kind::FileSync, partial, 0);
  const std::size_t renamed = first_of(ops, Kind::Rename, segment, 0);
  const std::size_t folder_synced = first_of(ops, Kind::FolderSync, "", renamed);
  const std::size_t committed = first_of(ops, Kind::FileSync, "customer.sqlite3", folder_synced);
  ASSERT_LT(segment_synced, ops.size());
  EXPECT_LT(segment_synced, renamed);
  EXPECT_LT(renamed, folder_synced);
  EXPECT_LT(folder_synced, committed);
  ASSERT_LT(committed, ops.size());

  bool saw_before = false;
  bool saw_after = false;
  for (std::size_t count = 0; count <= ops.size(); ++count) {
    SCOPED_TRACE("after " + std::to_string(count) + " of " + std::to_string(ops.size()) + " durable operations");
    testing::TempDir image{"bw-power-loss-image"};
    ASSERT_TRUE(recorded.write_after_power_loss(count, image.path()));
    auto handle = open_handle(image.path());
    ASSERT_TRUE(handle.ok()) << static_cast<int>(handle.error().kind);
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
    ASSERT_TRUE(records.ok());
    if (state->snapshot.generation == generation) {
      saw_before = true;
      EXPECT_EQ(state->executions().size(), 1U);
      EXPECT_TRUE(records->empty());
      // The profile rotates again from there.
      ASSERT_TRUE(rotate_price_journal(*handle, generation).ok());
    } else {
      saw_after = true;
      EXPECT_EQ(state->snapshot.generation, generation + 1);
      EXPECT_TRUE(state->executions().empty());
      ASSERT_EQ(records->size(), 1U);
      auto opened = open_archive_segment(handle->store().directory(), records->front(), handle->admission().binding);
      EXPECT_TRUE(opened.ok());
    }
  }
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
}

}  // namespace
}  // namespace bw::crash_test
