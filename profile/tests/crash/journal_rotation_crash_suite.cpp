// Retiring the live price journal into a sealed segment: every execution
// stays readable with the same fields, a changed, swapped or missing
// segment is refused, a refused rotation leaves nothing behind, and a
// child killed at each step of a rotation leaves the profile as it was
// before or as it is after, never half.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/sha.h"
#include "platform/time/local_time_texts.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/operations/archive_history/execution_history_across_segments.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/operations/archive_space/segment_removal.h"
#include "profile/operations/archive_space/segment_restore.h"
#include "profile/price_journal/archive/archive_open_check.h"
#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_open_state.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_digest_check.h"
#include "profile/price_journal/archive/segment_needs.h"
#include "profile/price_journal/archive/segment_removal_rule.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/store/errors/fault_point.h"
#include "profile/tests/crash/crash_checks.h"
#include "profile/tests/crash/reopen_support.h"
#include "profile/tests/crash/durable_operations.h"
#include "profile/tests/price_journal/archive/archived_journal_page_support.h"
#include "profile/tests/store/errors/held_point.h"
#include "testing/fault_point_child.h"
#include "testing/temp_dir.h"
#include "testing/time_zone_scope.h"

namespace bw::crash_test {
namespace {

namespace fs = std::filesystem;

// The whole road up to `last_step` (every step by default): one settled
// execution with its claim and settle exchanges.
void walk_listing_steps(const std::string& folder, std::size_t steps = listing_road().size()) {
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  std::vector<OpenPriceExecution> executions;
  const std::vector<RoadStep> road = listing_road();
  for (std::size_t i = 0; i < steps; ++i) {
    auto done = road[i].run(*store, find_execution(executions, kExecutionId));
    ASSERT_TRUE(done.ok()) << road[i].name;
    executions = done->executions;
  }
  // Only a whole road has its claim's reply.
  if (steps == road.size()) {
    ASSERT_TRUE(store_claim_reply(*store).ok());
  }
}

void walk_listing_road(const std::string& folder, std::size_t steps = listing_road().size()) {
  prepare_store(folder);
  walk_listing_steps(folder, steps);
}

// The records and the opened segments of a handle, read the way History
// reads them.
struct ArchiveView {
  std::vector<ArchiveSegmentRecord> records;
  std::vector<ArchivedExecution> executions;  // newest first, across segments
  std::size_t journal_entries = 0;
  std::size_t pricing_exchanges = 0;
};

ProfileResult<ArchiveView> read_archive(ProfileHandle& handle) {
  const IdentityBinding identity = handle.admission().binding;
  CustomerDatabase& database = handle.store();
  auto records = list_archive_segments(database.connection(), identity);
  if (!records) return Err{records.error()};
  ArchiveView view{*records, {}, 0, 0};
  for (auto it = records->rbegin(); it != records->rend(); ++it) {
    auto segment = open_archive_segment(database.directory(), *it, identity);
    if (!segment) return Err{segment.error()};
    std::optional<ArchivedExecutionCursor> cursor;
    do {
      auto page = page_archived_executions(*segment, cursor, 1);
      if (!page) return Err{page.error()};
      for (auto& e : page->entries) view.executions.push_back(std::move(e));
      cursor = page->next;
    } while (cursor);
    std::optional<std::uint64_t> after;
    do {
      auto page = page_archived_journal_entries(*segment, identity, after, 3);
      if (!page) return Err{page.error()};
      view.journal_entries += page->entries.size();
      after = page->next;
    } while (after);
    std::optional<CompletedPricingCursor> pricing;
    do {
      auto page = page_archived_pricing_exchanges(*segment, identity, pricing, 1);
      if (!page) return Err{page.error()};
      view.pricing_exchanges += page->entries.size();
      pricing = page->next;
    } while (pricing);
  }
  return view;
}

class JournalRotation : public ::testing::Test {
 protected:
  void SetUp() override { walk_listing_road(dir_.path()); }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  testing::TempDir dir_{"bw-rotation"};
};

TEST_F(JournalRotation, EveryExecutionStaysReadableWithTheSameFields) {
  std::optional<ProfileHandle> handle;
  {
    auto opened = open_handle(dir_.path());
    ASSERT_TRUE(opened.ok());
    handle.emplace(std::move(*opened));
  }
  auto before = handle->read_profile_state();
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->executions().size(), 1u);
  const OpenPriceExecution settled = before->executions().front();
  ASSERT_EQ(settled.state, S::TerminalSettled);
  const std::uint64_t entries = before->snapshot.document.provider_price_journal_head->sequence;
  const std::int64_t finished = pricing_rows(handle->store(), true);
  ASSERT_GT(finished, 0);

  // Due once any measure passes its threshold, never with open work.
  LiveJournalSize size{100, 1, 0, entries, 2};
  EXPECT_FALSE(rotation_due(size, RotationThresholds{}));
  EXPECT_TRUE(rotation_due(size, RotationThresholds{1000, 1, 1000, 1000}));
  size.open_executions = 1;
  EXPECT_FALSE(rotation_due(size, RotationThresholds{1000, 1, 1000, 1000}));
  size.open_executions = 0;
  size.open_pricing_requests = 1;
  EXPECT_FALSE(rotation_due(size, RotationThresholds{1000, 1, 1000, 1000}));

  auto rotated = rotate_price_journal(*handle, before->snapshot.generation);
  ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
  EXPECT_EQ(rotated->snapshot.generation, before->snapshot.generation + 1);
  EXPECT_TRUE(rotated->executions().empty());
  const JournalHead& live = *rotated->snapshot.document.provider_price_journal_head;
  EXPECT_EQ(live.sequence, 0u);
  EXPECT_EQ(live.execution_count, 0u);
  EXPECT_TRUE(same_nonce_store_binding(live.registration, before->snapshot.document.provider_price_journal_head->registration));
  // Everything but the journal stays as it was.
  EXPECT_EQ(rotated->snapshot.document.identity, before->snapshot.document.identity);
  EXPECT_EQ(rotated->snapshot.document.economics_journal_head, before->snapshot.document.economics_journal_head);
  EXPECT_EQ(pricing_rows(handle->store(), true), 0);
  EXPECT_EQ(segment_files(dir_.path()), std::vector<std::string>{"journal-archive-000001.sqlite3"});

  for (int reopened = 0; reopened < 2; ++reopened) {
    SCOPED_TRACE(reopened);
    auto view = read_archive(*handle);
    ASSERT_TRUE(view.ok()) << profile_error_debug_text(view.error());
    ASSERT_EQ(view->records.size(), 1u);
    EXPECT_EQ(view->records[0].execution_count, 1u);
    ASSERT_EQ(view->executions.size(), 1u);
    const OpenPriceExecution& archived = view->executions[0].execution;
    EXPECT_EQ(archived.execution_id(), settled.execution_id());
    EXPECT_EQ(archived.state, settled.state);
    EXPECT_EQ(archived.rig_id, settled.rig_id);
    EXPECT_EQ(archived.key_hash, settled.key_hash);
    EXPECT_EQ(archived.prepared, settled.prepared);
    EXPECT_EQ(archived.later, settled.later);
    EXPECT_EQ(view->journal_entries, entries);
    EXPECT_EQ(view->pricing_exchanges, static_cast<std::size_t>(finished));
    if (reopened == 0) {
      handle.reset();
      auto opened = open_handle(dir_.path());
      ASSERT_TRUE(opened.ok());
      handle.emplace(std::move(*opened));
    }
  }
  // The live journal takes the next road from its empty head, and the
  // next rotation chains its segment to the first.
  handle.reset();
  walk_listing_steps(dir_.path());
  {
    auto opened = open_handle(dir_.path());
    ASSERT_TRUE(opened.ok());
    handle.emplace(std::move(*opened));
  }
  auto walked = handle->read_profile_state();
  ASSERT_TRUE(walked.ok());
  ASSERT_EQ(walked->executions().size(), 1u);
  EXPECT_EQ(walked->executions().front().state, S::TerminalSettled);
  auto again = rotate_price_journal(*handle, walked->snapshot.generation);
  ASSERT_TRUE(again.ok());
  auto view = read_archive(*handle);
  ASSERT_TRUE(view.ok());
  ASSERT_EQ(view->records.size(), 2u);
  EXPECT_EQ(view->records[1].previous_segment_digest, view->records[0].segment_digest);
  EXPECT_EQ(view->records[1].execution_count, 1u);
  EXPECT_EQ(view->executions.size(), 2u);
  EXPECT_GT(view->executions[0].created_generation, view->executions[1].created_generation);
}

TEST_F(JournalRotation, AnOpenExecutionOrAStaleGenerationRefusesAndLeavesNothing) {
  testing::TempDir open_dir{"bw-rotation-open"};
  walk_listing_road(open_dir.path(), step_index("claim_started") + 1);
  for (const std::string& folder : {open_dir.path(), dir_.path()}) {
    SCOPED_TRACE(folder);
    const std::string before = whole_file_bytes(folder + "/customer.sqlite3");
    {
      auto handle = open_handle(folder);
      ASSERT_TRUE(handle.ok());
      const std::uint64_t generation = handle->read_profile_snapshot().value().snapshot.generation;
      const bool has_open = folder == open_dir.path();
      EXPECT_EQ(storage_kind(rotate_price_journal(*handle, has_open ? generation : generation - 1)),
                ProfileErrorKind::Conflict);
      EXPECT_TRUE(handle->usable());
    }
    EXPECT_EQ(whole_file_bytes(folder + "/customer.sqlite3"), before);
    EXPECT_TRUE(segment_files(folder).empty());
  }
}

// A changed, swapped or missing segment no longer closes the profile: the
// open names it with what is wrong, and a direct read of it still refuses.
TEST_F(JournalRotation, AChangedSwappedOrMissingSegmentOpensAndIsNamed) {
  {
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    auto first = rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(rotate_price_journal(*handle, first->snapshot.generation).ok());
  }
  const std::string one = path(archive_segment_name(1));
  const std::string two = path(archive_segment_name(2));
  const std::string first_bytes = whole_file_bytes(one);
  const std::string second_bytes = whole_file_bytes(two);
  const bool same_size = first_bytes.size() == second_bytes.size();
  using K = SegmentFaultKind;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<std::uint32_t, K>> faults;
  };
  const Case cases[] = {
      {"a byte flipped in a segment",
       [&] {
         std::string bytes = first_bytes;
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         put_file_bytes(one, bytes);
       },
       {{1, K::Damaged}}},
      {"the two segments swapped",
       [&] {
         put_file_bytes(one, second_bytes);
         put_file_bytes(two, first_bytes);
       },
       same_size ? std::vector<std::pair<std::uint32_t, K>>{{1, K::Damaged}, {2, K::Damaged}}
       : first_bytes.size() < second_bytes.size()
           ? std::vector<std::pair<std::uint32_t, K>>{{1, K::Damaged}, {2, K::Truncated}}
           : std::vector<std::pair<std::uint32_t, K>>{{1, K::Truncated}, {2, K::Damaged}}},
      {"a segment of the same size rewritten",
       [&] { put_file_bytes(two, std::string(second_bytes.size(), '\0')); },
       {{2, K::Damaged}}},
      {"a segment cut off",
       [&] { put_file_bytes(two, second_bytes.substr(0, second_bytes.size() / 2)); },
       {{2, K::Truncated}}},
      {"a segment missing", [&] { fs::remove(one); }, {{1, K::Missing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    {
      auto handle = open_handle(dir_.path());
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      std::vector<std::pair<std::uint32_t, K>> found;
      for (const SegmentFault& f : handle->archive().report().faults) found.emplace_back(f.record.number, f.kind);
      EXPECT_EQ(found, c.faults);
      auto view = read_archive(*handle);
      ASSERT_FALSE(view.ok());
      EXPECT_EQ(view.error().kind, ProfileErrorKind::Corrupt);
      // Nothing of the folder was moved or deleted.
      EXPECT_TRUE(handle->archive().report().set_aside.empty());
    }
    put_file_bytes(one, first_bytes);
    put_file_bytes(two, second_bytes);
  }
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(handle->archive().report().faults.empty());
  EXPECT_TRUE(read_archive(*handle).ok());
}

TEST_F(JournalRotation, AProfileWithoutSegmentsOpensUnchanged) {
  const std::string before = whole_file_bytes(path("customer.sqlite3"));
  {
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    auto view = read_archive(*handle);
    ASSERT_TRUE(view.ok());
    EXPECT_TRUE(view->records.empty());
    auto due = price_journal_rotation_due(*handle);
    ASSERT_TRUE(due.ok());
    EXPECT_FALSE(*due);
  }
  EXPECT_EQ(whole_file_bytes(path("customer.sqlite3")), before);
}

// A child rotates and dies at one step; the reopened profile is the one
// before the rotation (and rotates then) or the one after it.
TEST(JournalRotationCrash, EveryKillPointRecoversToBeforeOrAfter) {
  struct Point {
    const char* name;
    bool committed;
  };
  const Point points[] = {
      {"journal_archive.segment_written", false}, {"journal_archive.segment_synced", false},
      {"journal_archive.segment_renamed", false}, {"journal_archive.folder_synced", false},
      {"journal_archive.segment_verified", false}, {"journal_archive.live_rows_moved", false},
      {"checked_write_before_commit", false},     {"checked_write_after_commit", true},
      {"journal_archive.committed", true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir{"bw-rotation-crash"};
    walk_listing_road(dir.path());
    std::uint64_t generation = 0;
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      generation = handle->read_profile_snapshot().value().snapshot.generation;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto handle = open_handle(dir.path());
        if (!handle.ok()) ::_exit(3);
        arm_fault_point(p.name);
        (void)rotate_price_journal(*handle, generation);
      } catch (...) {
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(killed_at_fault_point(status)) << "child status " << status;

    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    auto view = read_archive(*handle);
    ASSERT_TRUE(view.ok()) << profile_error_debug_text(view.error());
    if (p.committed) {
      EXPECT_EQ(state->snapshot.generation, generation + 1);
      EXPECT_TRUE(state->executions().empty());
      ASSERT_EQ(view->records.size(), 1u);
      EXPECT_EQ(view->executions.size(), 1u);
      EXPECT_EQ(segment_files(dir.path()), std::vector<std::string>{archive_segment_name(1)});
      // The recovered profile rotates again, chained to the segment the
      // killed rotation committed.
      auto again = rotate_price_journal(*handle, generation + 1);
      ASSERT_TRUE(again.ok()) << profile_error_debug_text(again.error().profile);
      auto chained = read_archive(*handle);
      ASSERT_TRUE(chained.ok());
      ASSERT_EQ(chained->records.size(), 2u);
      EXPECT_EQ(chained->records[1].previous_segment_digest, chained->records[0].segment_digest);
      EXPECT_EQ(segment_files(dir.path()),
                (std::vector<std::string>{archive_segment_name(1), archive_segment_name(2)}));
    } else {
      EXPECT_EQ(state->snapshot.generation, generation);
      EXPECT_EQ(state->executions().size(), 1u);
      EXPECT_TRUE(view->records.empty());
      EXPECT_TRUE(segment_files(dir.path()).empty());
      auto rotated = rotate_price_journal(*handle, generation);
      ASSERT_TRUE(rotated.ok());
      EXPECT_EQ(segment_files(dir.path()), std::vector<std::string>{archive_segment_name(1)});
    }
  }
}

// Three rotations, so that two old segments may go and the newest stays.
class SegmentRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_store(dir_.path());
    for (int n = 0; n < 3; ++n) {
      walk_listing_steps(dir_.path());
      auto handle = open_handle(dir_.path());
      ASSERT_TRUE(handle.ok());
      ASSERT_TRUE(rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation).ok());
    }
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::vector<std::string> all_segments() const {
    return {archive_segment_name(1), archive_segment_name(2), archive_segment_name(3)};
  }

  testing::TempDir dir_{"bw-segment-removal"};
};

TEST_F(SegmentRemoval, OldestFirstKeepsTheNewestAndHistoryStopsAtTheOldestKept) {
  std::optional<ProfileHandle> handle;
  {
    // Offered once the open's check verified every record, never before.
    testing::HeldPoint held(kDigestThreadPoint);
    handle.emplace(open_handle(dir_.path()).value());
    auto before = plan_archive_segment_removal(*handle);
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before->any());
    (void)handle->archive().report();
  }
  auto plan = plan_archive_segment_removal(*handle);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->first, 1u);
  EXPECT_EQ(plan->through, 2u);
  EXPECT_EQ(plan->count(), 2u);
  EXPECT_EQ(plan->kept, 1u);
  EXPECT_FALSE(plan->held_back);
  const auto expected_bytes = fs::file_size(path(archive_segment_name(1))) + fs::file_size(path(archive_segment_name(2)));
  EXPECT_EQ(plan->bytes, expected_bytes);

  const std::uint64_t generation = handle->read_profile_snapshot().value().snapshot.generation;
  // A stale generation, the newest segment or nothing new: refused, nothing removed.
  EXPECT_EQ(storage_kind(remove_old_archive_segments(*handle, generation - 1, 2)), ProfileErrorKind::Conflict);
  EXPECT_EQ(storage_kind(remove_old_archive_segments(*handle, generation, 3)), ProfileErrorKind::Conflict);
  EXPECT_EQ(storage_kind(remove_old_archive_segments(*handle, generation, 0)), ProfileErrorKind::Conflict);
  EXPECT_TRUE(handle->usable());
  EXPECT_EQ(segment_files(dir_.path()), all_segments());

  auto removed = remove_old_archive_segments(*handle, generation, 2);
  ASSERT_TRUE(removed.ok()) << profile_error_debug_text(removed.error().profile);
  EXPECT_EQ(removed->removed, 2u);
  EXPECT_EQ(removed->freed_bytes, expected_bytes);
  EXPECT_FALSE(removed->files_left);
  EXPECT_EQ(removed->state.snapshot.generation, generation + 1);
  EXPECT_EQ(segment_files(dir_.path()), std::vector<std::string>{archive_segment_name(3)});

  for (int reopened = 0; reopened < 2; ++reopened) {
    SCOPED_TRACE(reopened);
    auto view = read_archive(*handle);
    ASSERT_TRUE(view.ok()) << profile_error_debug_text(view.error());
    ASSERT_EQ(view->records.size(), 1u);
    EXPECT_EQ(view->records[0].number, 3u);
    EXPECT_EQ(view->executions.size(), 1u);
    (void)handle->archive().report();
    auto none = plan_archive_segment_removal(*handle);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->any());
    EXPECT_EQ(none->kept, 1u);
    handle.reset();
    handle.emplace(open_handle(dir_.path()).value());
  }

  // The next rotation chains to the kept newest segment; then it may go too.
  handle.reset();
  walk_listing_steps(dir_.path());
  handle.emplace(open_handle(dir_.path()).value());
  auto rotated = rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
  ASSERT_TRUE(rotated.ok());
  auto view = read_archive(*handle);
  ASSERT_TRUE(view.ok());
  ASSERT_EQ(view->records.size(), 2u);
  EXPECT_EQ(view->records[1].previous_segment_digest, view->records[0].segment_digest);
  (void)handle->archive().report();
  auto next = plan_archive_segment_removal(*handle);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->first, 3u);
  EXPECT_EQ(next->through, 3u);
  ASSERT_TRUE(remove_old_archive_segments(*handle, rotated->snapshot.generation, 3).ok());
  EXPECT_EQ(segment_files(dir_.path()), std::vector<std::string>{archive_segment_name(4)});
  handle.reset();
  auto again = open_handle(dir_.path());
  ASSERT_TRUE(again.ok());
  auto last = read_archive(*again);
  ASSERT_TRUE(last.ok());
  ASSERT_EQ(last->records.size(), 1u);
  EXPECT_EQ(last->records[0].number, 4u);
}

TEST_F(SegmentRemoval, AKeptSegmentMissingOrARemovalRowChangedIsRefused) {
  {
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(remove_old_archive_segments(*handle, handle->read_profile_snapshot().value().snapshot.generation, 1).ok());
  }
  const std::string kept = path(archive_segment_name(2));
  const std::string kept_bytes = whole_file_bytes(kept);
  fs::remove(kept);
  {
    // A kept segment missing opens, and is named.
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(handle->archive().report().faults.size(), 1u);
    EXPECT_EQ(handle->archive().report().faults[0].record.number, 2u);
  }
  put_file_bytes(kept, kept_bytes);
  ASSERT_TRUE(open_handle(dir_.path()).ok());

  // A removal row that claims more than was signed.
  {
    auto db = SqliteConnection::open(path("customer.sqlite3"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("UPDATE bw_journal_archive_removals SET removed_through=2").ok());
  }
  EXPECT_EQ(storage_kind(open_handle(dir_.path())), ProfileErrorKind::Corrupt);
  {
    auto db = SqliteConnection::open(path("customer.sqlite3"), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute("UPDATE bw_journal_archive_removals SET removed_through=1").ok());
    // Without its record the removed segment's missing file is a fault.
    ASSERT_TRUE(db->execute("DELETE FROM bw_journal_archive_removals").ok());
  }
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  ASSERT_EQ(handle->archive().report().faults.size(), 1u);
  EXPECT_EQ(handle->archive().report().faults[0].record.number, 1u);
  EXPECT_EQ(handle->archive().report().faults[0].kind, SegmentFaultKind::Missing);
}

// What a backup carries after a removal (the live profile and the kept
// segments, no removed one) opens in another folder with the same History.
TEST_F(SegmentRemoval, ACopyOfTheKeptFilesOpensElsewhere) {
  {
    auto handle = open_handle(dir_.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(remove_old_archive_segments(*handle, handle->read_profile_snapshot().value().snapshot.generation, 2).ok());
  }
  testing::TempDir copy{"bw-segment-removal-copy"};
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(copy.path()) / entry.path().filename());
  }
  EXPECT_EQ(segment_files(copy.path()), std::vector<std::string>{archive_segment_name(3)});
  auto handle = open_handle(copy.path());
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  auto view = read_archive(*handle);
  ASSERT_TRUE(view.ok()) << profile_error_debug_text(view.error());
  ASSERT_EQ(view->records.size(), 1u);
  EXPECT_EQ(view->records[0].number, 3u);
  EXPECT_EQ(view->executions.size(), 1u);
}

// An execution that an open reconciliation names holds back its segment
// and every later one; the newest is never searched, as it always stays.
TEST_F(SegmentRemoval, ASegmentAnOpenReconciliationNeedsStopsTheRemoval) {
  auto handle = open_handle(dir_.path());
  ASSERT_TRUE(handle.ok());
  const IdentityBinding identity = handle->admission().binding;
  auto state = read_archive_segment_state(handle->store().connection(), identity);
  ASSERT_TRUE(state.ok());
  ASSERT_EQ(state->records.size(), 3u);
  const std::set<std::string, std::less<>> named{std::string(kExecutionId)};
  struct Case {
    std::uint32_t after;
    std::set<std::string, std::less<>> ids;
    std::optional<std::uint32_t> needed;
    std::uint32_t removable;
  };
  const Case cases[] = {
      {0, {}, std::nullopt, 2},
      {0, {"an-execution-no-segment-holds"}, std::nullopt, 2},
      {0, named, 1, 0},  // every segment holds it: the oldest decides
      {1, named, 2, 1},
      {2, named, std::nullopt, 2},  // only the newest is left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    auto needed = oldest_segment_naming(handle->store().directory(), state->records, c.after, c.ids, identity);
    ASSERT_TRUE(needed.ok()) << profile_error_debug_text(needed.error());
    EXPECT_EQ(*needed, c.needed);
    std::vector<std::uint32_t> held;
    if (*needed) held.push_back(**needed);
    EXPECT_EQ(highest_removable_segment(c.after, 3, held), c.removable);
  }
  // A candidate that fails its verification refuses rather than guesses.
  put_file_bytes(path(archive_segment_name(1)), std::string(state->records[0].file_bytes, '\0'));
  auto refused = oldest_segment_naming(handle->store().directory(), state->records, 0, named, identity);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ProfileErrorKind::Corrupt);
}

// A child removes and dies at one step; the reopened profile has either
// all three segments or only the newest, with no file of a removed one.
TEST(SegmentRemovalCrash, EveryKillPointRecoversToBeforeOrAfter) {
  struct Point {
    const char* name;
    bool committed;
  };
  const Point points[] = {
      {"checked_write_before_commit", false},
      {"checked_write_after_commit", true},
      {"journal_archive.removal_committed", true},
      {"journal_archive.removed_file_deleted", true},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir{"bw-removal-crash"};
    prepare_store(dir.path());
    std::uint64_t generation = 0;
    for (int n = 0; n < 3; ++n) {
      walk_listing_steps(dir.path());
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      auto rotated = rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation);
      ASSERT_TRUE(rotated.ok());
      generation = rotated->snapshot.generation;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto handle = open_handle(dir.path());
        if (!handle.ok()) ::_exit(3);
        arm_fault_point(p.name);
        (void)remove_old_archive_segments(*handle, generation, 2);
      } catch (...) {
      }
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(killed_at_fault_point(status)) << "child status " << status;

    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    // The files a removal left are the check's to delete, after the open.
    (void)handle->archive().report();
    auto view = read_archive(*handle);
    ASSERT_TRUE(view.ok()) << profile_error_debug_text(view.error());
    if (p.committed) {
      EXPECT_EQ(handle->read_profile_snapshot().value().snapshot.generation, generation + 1);
      ASSERT_EQ(view->records.size(), 1u);
      EXPECT_EQ(segment_files(dir.path()), std::vector<std::string>{archive_segment_name(3)});
    } else {
      EXPECT_EQ(handle->read_profile_snapshot().value().snapshot.generation, generation);
      EXPECT_EQ(view->records.size(), 3u);
      EXPECT_EQ(segment_files(dir.path()).size(), 3u);
      ASSERT_TRUE(remove_old_archive_segments(*handle, generation, 2).ok());
      EXPECT_EQ(segment_files(dir.path()), std::vector<std::string>{archive_segment_name(3)});
    }
  }
}

// Three rotations into `folder`, each after a walked road.
void seal_three(const std::string& folder) {
  prepare_store(folder);
  for (int n = 0; n < 3; ++n) {
    walk_listing_steps(folder);
    auto handle = open_handle(folder);
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation).ok());
  }
}

// A child walks the road again and dies in the rotation after its segment
// is in place: the crash leftover only this installation's rotation makes.
void leave_crash_leftover(const std::string& folder) {
  walk_listing_steps(folder);
  std::uint64_t generation = 0;
  {
    auto handle = open_handle(folder);
    ASSERT_TRUE(handle.ok());
    generation = handle->read_profile_snapshot().value().snapshot.generation;
  }
  die_at("journal_archive.segment_renamed", [&] {
    auto handle = open_handle(folder);
    if (!handle.ok()) ::_exit(3);
    (void)rotate_price_journal(*handle, generation);
  });
}

// The digests of every sealed segment's bytes in the folder, under its own
// name or set aside: what must never be lost.
std::multiset<std::string> sealed_contents(const std::string& folder) {
  std::multiset<std::string> digests;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with(kArchiveSegmentPrefix) && parse_archive_segment_name(name)) ||
        name.starts_with(kSetAsidePrefix)) {
      digests.insert(sha256_hex(whole_file_bytes(entry.path().string())));
    }
  }
  return digests;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Faults = std::vector<std::pair<std::uint32_t, SegmentFaultKind>>;

Faults faults_of(ProfileHandle& handle) {
  Faults found;
  for (const SegmentFault& f : handle.archive().report().faults) found.emplace_back(f.record.number, f.kind);
  return found;
}

// What the open does with files the records do not account for: only the
// rotation's own leftovers go; a rolled-back or cut record table refuses
// with its sentence and touches nothing; anything else is set aside.
TEST(SealedHistoryAtOpen, OnlyTheRotationsOwnLeftoversAreDeleted) {
  using K = SegmentFaultKind;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::optional<std::uint8_t> refusal;  // archive_refusal detail
    std::string sentence_names;           // a file the refusal or fault sentence names
    Faults faults;
    std::vector<std::optional<std::uint32_t>> set_aside;  // what each set-aside file holds
    std::uint32_t deleted = 0;
  };
  auto file = [](const std::string& folder, std::uint32_t n) { return folder + "/" + archive_segment_name(n); };
  const Case cases[] = {
      {"an older customer.sqlite3 put back",
       [&](const std::string& folder) {
         const std::string older = whole_file_bytes(folder + "/customer.sqlite3");
         walk_listing_steps(folder);
         {
           auto handle = open_handle(folder);
           ASSERT_TRUE(handle.ok());
           ASSERT_TRUE(
               rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation).ok());
         }
         put_file_bytes(folder + "/customer.sqlite3", older);
       },
       archive_refusal::kHistoryIsNewer,
       archive_segment_name(4),
       {},
       {},
       0},
      {"the newest record rows deleted",
       [&](const std::string& folder) {
         auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(db.ok());
         ASSERT_TRUE(db->execute("DELETE FROM bw_journal_archive_segments WHERE number=3").ok());
       },
       archive_refusal::kRecordsCut,
       "only 2",
       {},
       {},
       0},
      {"a segment renamed up",
       [&](const std::string& folder) { fs::rename(file(folder, 2), file(folder, 5)); },
       std::nullopt,
       archive_segment_name(2),
       {{2, K::Missing}},
       {2},
       0},
      {"a segment renamed down onto a removed one's name",
       [&](const std::string& folder) {
         {
           auto handle = open_handle(folder);
           ASSERT_TRUE(handle.ok());
           ASSERT_TRUE(
               remove_old_archive_segments(*handle, handle->read_profile_snapshot().value().snapshot.generation, 1)
                   .ok());
         }
         fs::rename(file(folder, 3), file(folder, 1));
       },
       std::nullopt,
       archive_segment_name(3),
       {{3, K::Missing}},
       {3},
       0},
      {"a file under the next segment's name",
       [&](const std::string& folder) { put_file_bytes(file(folder, 4), "not a segment"); },
       std::nullopt,
       "",
       {},
       {std::nullopt},
       0},
      {"a crash leftover of the rotation",
       [&](const std::string& folder) { leave_crash_leftover(folder); },
       std::nullopt,
       "",
       {},
       {},
       1},
      {"a temporary file",
       [&](const std::string& folder) {
         put_file_bytes(folder + "/" + archive_segment_temporary_name(4), "unfinished");
       },
       std::nullopt,
       "",
       {},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir{"bw-sealed-open"};
    seal_three(dir.path());
    c.change(dir.path());
    // Taken after the change (an owner's removal deletes what it removes);
    // the crash leftover's rows are still the live journal's.
    std::multiset<std::string> sealed = sealed_contents(dir.path());
    if (c.deleted != 0 && fs::exists(file(dir.path(), 4))) {
      sealed.erase(sealed.find(sha256_hex(whole_file_bytes(file(dir.path(), 4)))));
    }
    const std::vector<std::string> names = folder_names(dir.path());
    auto handle = open_handle(dir.path());
    if (c.refusal) {
      ASSERT_FALSE(handle.ok());
      EXPECT_TRUE(is_archive_refusal(handle.error()));
      EXPECT_EQ(handle.error().detail, *c.refusal);
      auto sentence = archive_refusal_sentence(handle.error());
      ASSERT_TRUE(sentence);
      EXPECT_NE(sentence->find(c.sentence_names), std::string::npos) << *sentence;
      EXPECT_NE(sentence->find("Nothing was deleted."), std::string::npos);
      EXPECT_EQ(folder_names(dir.path()), names) << "a refusal touches nothing";
    } else {
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      const ArchiveOpenReport& report = handle->archive().report();
      EXPECT_EQ(faults_of(*handle), c.faults);
      std::vector<std::optional<std::uint32_t>> held;
      for (const SetAsideSegmentFile& f : report.set_aside) {
        EXPECT_TRUE(f.name.starts_with(kSetAsidePrefix)) << f.name;
        held.push_back(f.holds_segment);
      }
      EXPECT_EQ(held, c.set_aside);
      EXPECT_EQ(report.leftovers_deleted, c.deleted);
      if (!c.faults.empty()) {
        auto notice = segment_faults_notice(report);
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find(c.sentence_names), std::string::npos) << *notice;
      }
      EXPECT_EQ(set_aside_sentence(report).has_value(), !report.set_aside.empty());
      // The records' history pages over what is readable.
      auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
      ASSERT_TRUE(history.ok());
    }
    // No sealed byte is lost, whatever happened.
    const std::multiset<std::string> after = sealed_contents(dir.path());
    for (const std::string& digest : sealed) EXPECT_EQ(after.count(digest), sealed.count(digest));
  }
}

// A missing, cut off or same-size damaged segment: the profile opens, the
// live journal takes a whole Apply road and rotates again, and History
// pages over the other segments and names the one it leaves out.
TEST(SealedHistoryAtOpen, AMissingOrDamagedSegmentNeverStopsTheLiveJournal) {
  using K = SegmentFaultKind;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    K kind;
  };
  const Case cases[] = {
      {"missing", [](const std::string& f) { fs::remove(f); }, K::Missing},
      {"cut off", [](const std::string& f) { put_file_bytes(f, whole_file_bytes(f).substr(0, 4096)); }, K::Truncated},
      {"rewritten at the same size",
       [](const std::string& f) {
         std::string bytes = whole_file_bytes(f);
         bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x40);
         put_file_bytes(f, bytes);
       },
       K::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir{"bw-sealed-fault"};
    seal_three(dir.path());
    c.change(dir.path() + "/" + archive_segment_name(2));
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      EXPECT_EQ(faults_of(*handle), (Faults{{2, c.kind}}));
      auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
      ASSERT_TRUE(history.ok()) << profile_error_debug_text(history.error().profile);
      EXPECT_EQ(history->entries.size(), 2u) << "segments 1 and 3";
      auto notice = segment_faults_notice(handle->archive().report());
      ASSERT_TRUE(notice);
      EXPECT_NE(notice->find(archive_segment_name(2)), std::string::npos);
    }
    walk_listing_steps(dir.path());
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    auto state = handle->read_profile_state();
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(state->executions().size(), 1u);
    EXPECT_EQ(state->executions().front().state, S::TerminalSettled);
    auto rotated = rotate_price_journal(*handle, state->snapshot.generation);
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 3u);
  }
}

// A record of customer.sqlite3 changed below the newest one, which the open
// checks against the signed tip: the profile opens and History reads the
// newer segments; the record is named once the check reaches it, and it and
// every older segment are left out. Removal, restore and recheck, which need
// the whole chain, refuse; the live journal still rotates.
TEST(SealedHistoryAtOpen, ARecordChangedBelowTheNewestIsNamedAndLeftOutWithTheOlderOnes) {
  struct Case {
    const char* what;
    const char* sql;
    RecordFaultKind kind;
  };
  const Case cases[] = {
      {"its counts changed", "UPDATE bw_journal_archive_segments SET execution_count=2 WHERE number=2",
       RecordFaultKind::Unverified},
      {"another record's signature",
       "UPDATE bw_journal_archive_segments SET signature=(SELECT signature FROM bw_journal_archive_segments WHERE "
       "number=1) WHERE number=2",
       RecordFaultKind::Unverified},
      {"its row deleted", "DELETE FROM bw_journal_archive_segments WHERE number=2", RecordFaultKind::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir{"bw-sealed-record"};
    seal_three(dir.path());
    {
      auto db = SqliteConnection::open(dir.path() + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(db->execute(c.sql).ok()) << c.sql;
    }
    const std::vector<std::string> names = folder_names(dir.path());
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
      ASSERT_TRUE(history.ok()) << profile_error_debug_text(history.error().profile);
      EXPECT_EQ(history->entries.size(), 1u) << "segment 3 alone";
      const ArchiveOpenReport& report = handle->archive().report();
      ASSERT_TRUE(report.chain_break);
      EXPECT_EQ(*report.chain_break, (RecordChainBreak{2, c.kind, 1}));
      EXPECT_TRUE(report.faults.empty());
      const std::optional<std::string> notice = segment_faults_notice(report);
      ASSERT_TRUE(notice);
      EXPECT_NE(notice->find(archive_segment_name(2) + " "), std::string::npos) << *notice;
      EXPECT_NE(notice->find("and the 1 older one."), std::string::npos) << *notice;
      auto plan = plan_archive_segment_removal(*handle);
      ASSERT_TRUE(plan.ok());
      EXPECT_FALSE(plan->any()) << "no removal is offered";
      const Document document = handle->read_profile_snapshot().value().snapshot.document;
      EXPECT_EQ(storage_kind(handle->archive().recheck(handle->store(), document.identity,
                                                       document.provider_price_journal_head,
                                                       handle->current_generation().value())),
                ProfileErrorKind::Corrupt);
    }
    // What reads the whole chain refuses (and closes the profile).
    const std::function<std::optional<ProfileErrorKind>(ProfileHandle&)> whole[] = {
        [](ProfileHandle& h) { return storage_kind(remove_old_archive_segments(h, generation_of(h), 1)); },
        [&](ProfileHandle& h) { return storage_kind(restore_archive_segment(h, 1, dir.path())); },
    };
    for (const auto& read : whole) {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      EXPECT_EQ(read(*handle), ProfileErrorKind::Corrupt);
    }
    EXPECT_EQ(folder_names(dir.path()), names) << "nothing is deleted or set aside";
    walk_listing_steps(dir.path());
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_TRUE(rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation).ok());
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 2u) << "segments 4 and 3";
  }
}

// A page whose own checks end the open's check (the last record it reaches
// is of a segment the owner gave up, so no file is left to read) goes on
// from the records the check handed over, past the given-up segment.
TEST(SealedHistoryAtOpen, APageThatEndsTheCheckReadsOnPastAGivenUpSegment) {
  testing::TempDir dir{"bw-sealed-ends"};
  seal_three(dir.path());
  fs::remove(dir.path() + "/" + archive_segment_name(1));
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    ASSERT_EQ(faults_of(*handle), (Faults{{1, SegmentFaultKind::Missing}}));
    ASSERT_TRUE(set_aside_archive_segment(*handle, generation_of(*handle), 1).ok());
  }
  testing::HeldPoint held(kDigestThreadPoint);  // every check is the page's own
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  for (int page = 0; page < 2; ++page) {
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok()) << profile_error_debug_text(history.error().profile);
    EXPECT_EQ(history->entries.size(), 2u) << "segments 3 and 2";
  }
  EXPECT_TRUE(handle->archive().report_so_far().digests_pending.empty());
}

// Watches a FIFO through a link of its own outside the profile: any reader
// that opens it (and would wait there for a writer forever) is let through
// at once and noted, so that such a read fails the test instead of hanging it.
class FifoReaderWatch {
 public:
  explicit FifoReaderWatch(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FifoReaderWatch() {
    stop_ = true;
    thread_.join();
  }
  FifoReaderWatch(const FifoReaderWatch&) = delete;
  FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;

  bool opened() const { return opened_; }

 private:
  void run() {
    while (!stop_) {
      // Opens only while a reader holds the FIFO open.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// Caps the process's address space at what it maps now and 1 GiB more, so
// that reading a 4 GiB file whole fails as it does for an owner short of
// memory. Sanitizer builds map far more up front and are left uncapped.
class AddressSpaceCap {
 public:
  AddressSpaceCap() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    set_ = cap();
    EXPECT_TRUE(set_) << "the address space was not capped";
#endif
  }
  ~AddressSpaceCap() {
    if (set_) {
      EXPECT_EQ(::setrlimit(RLIMIT_AS, &saved_), 0);
    }
  }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

 private:
  bool cap() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (!statm || page_size <= 0 || ::getrlimit(RLIMIT_AS, &saved_) != 0) return false;
    rlimit capped = saved_;
    capped.rlim_cur = pages * static_cast<std::uint64_t>(page_size) + (std::uint64_t{1} << 30);
    if (saved_.rlim_cur != RLIM_INFINITY && capped.rlim_cur > saved_.rlim_cur) capped.rlim_cur = saved_.rlim_cur;
    return ::setrlimit(RLIMIT_AS, &capped) == 0;
  }

  rlimit saved_{};
  bool set_ = false;
};

// An owner's folder can hold entries that are no segment file: a link left
// after moving a segment to another disk, a FIFO, a folder, a sparse file of
// 4 GiB behind a compact header. Under a kept segment's name, the next
// segment's name or a set-aside name, each holds no segment and is never
// read: the open goes on, the kept one is a damaged segment the owner can
// set aside, and every later open lists the entry as holding nothing.
TEST(SealedHistoryAtOpen, AnEntryThatIsNoSegmentFileIsNeverRead) {
  enum class Place { Kept, Next, SetAside };
  struct Entry {
    const char* what;
    mode_t type;
    // How the sentence names it: its kind, and a file's bytes.
    const char* named;
    // Makes the entry at `path`; `dir` holds a good copy of segment 2 in
    // elsewhere/ and a FIFO to link to.
    std::function<void(const std::string& dir, const std::string& path)> make;
  };
  const Entry entries[] = {
      {"a link to the segment moved elsewhere", S_IFLNK, "The symbolic link ",
       [](const std::string& dir, const std::string& path) {
         ASSERT_EQ(::symlink((dir + "/elsewhere/" + archive_segment_name(2)).c_str(), path.c_str()), 0);
       }},
      {"a dangling link", S_IFLNK, "The symbolic link ",
       [](const std::string& dir, const std::string& path) {
         ASSERT_EQ(::symlink((dir + "/gone/" + archive_segment_name(2)).c_str(), path.c_str()), 0);
       }},
      {"a FIFO", S_IFIFO, "The named pipe ",
       [](const std::string& dir, const std::string& path) {
         ASSERT_EQ(::link((dir + "/fifo").c_str(), path.c_str()), 0);
       }},
      {"a folder", S_IFDIR, "The folder ",
       [](const std::string&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
      {"a sparse 4 GiB file with a segment's header", S_IFREG, "The file ",
       [](const std::string& dir, const std::string& path) {
         const std::string segment = whole_file_bytes(dir + "/elsewhere/" + archive_segment_name(2));
         const std::string header = segment.substr(0, kSegmentHeaderBytes);
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
         EXPECT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
         ASSERT_EQ(::close(fd), 0);
       }},
  };
  const std::pair<Place, const char*> places[] = {
      {Place::Kept, "under a kept segment's name"},
      {Place::Next, "under the next segment's name"},
      {Place::SetAside, "under a set-aside name"},
  };
  // One case; a failed assertion ends it alone.
  const auto check = [](const Entry& entry, Place place) {
    testing::TempDir dir{"bw-sealed-entry"};
    const std::string profile = dir.path() + "/profile";
    fs::create_directories(profile);
    seal_three(profile);
    const std::string two = profile + "/" + archive_segment_name(2);
    fs::create_directories(dir.path() + "/elsewhere");
    put_file_bytes(dir.path() + "/elsewhere/" + archive_segment_name(2), whole_file_bytes(two));
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    FifoReaderWatch watch(dir.path() + "/fifo");
    std::string path = profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(2);
    if (place == Place::Kept) {
      fs::remove(two);
      path = two;
    } else if (place == Place::Next) {
      path = profile + "/" + archive_segment_name(4);
    }
    entry.make(dir.path(), path);
    const AddressSpaceCap cap;

    {
      auto handle = open_handle(profile);
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      if (place == Place::Kept) {
        EXPECT_EQ(faults_of(*handle), (Faults{{2, SegmentFaultKind::Damaged}}));
        const std::uint64_t generation = handle->read_profile_snapshot().value().snapshot.generation;
        auto given_up = set_aside_archive_segment(*handle, generation, 2);
        ASSERT_TRUE(given_up.ok()) << profile_error_debug_text(given_up.error().profile);
        EXPECT_TRUE(given_up->damaged_set_aside_as.has_value());
      } else {
        EXPECT_TRUE(faults_of(*handle).empty());
      }
    }
    // Every later open, with the entry set aside.
    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    const ArchiveOpenReport& report = handle->archive().report();
    EXPECT_TRUE(report.faults.empty());
    EXPECT_EQ(report.given_up.size(), place == Place::Kept ? 1u : 0u);
    ASSERT_EQ(report.set_aside.size(), 1u);
    const SetAsideSegmentFile& kept = report.set_aside[0];
    EXPECT_TRUE(kept.name.starts_with(kSetAsidePrefix)) << kept.name;
    EXPECT_EQ(kept.holds_segment, std::nullopt) << "nothing is read through the entry";
    struct stat status {};
    ASSERT_EQ(::lstat((profile + "/" + kept.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & S_IFMT, entry.type) << "set aside as it was";
    // The sentence names the entry as what it is; only a file has bytes.
    const std::optional<std::string> sentence = set_aside_sentence(report);
    ASSERT_TRUE(sentence.has_value());
    const std::string bytes = entry.type == S_IFREG ? " (4294967296 bytes)" : "";
    EXPECT_EQ(*sentence, entry.named + kept.name + bytes +
                             " was set aside in the profile folder, not deleted: it matches no sealed price history "
                             "this profile records.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile + "/" + archive_segment_name(4))));
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok()) << profile_error_debug_text(history.error().profile);
    EXPECT_EQ(history->entries.size(), place == Place::Kept ? 2u : 3u);
    EXPECT_FALSE(watch.opened()) << "the FIFO was opened for reading";
  };
  for (const Entry& entry : entries) {
    for (const auto& [place, where] : places) {
      SCOPED_TRACE(std::string(entry.what) + " " + where);
      check(entry, place);
    }
  }
}

// A sealed segment holds the owner's price history: readable by the owner
// alone, as every other file of the profile, whatever the umask.
TEST(SealedHistoryAtOpen, ASealedSegmentIsTheOwnersAlone) {
  const mode_t mask = ::umask(022);
  testing::TempDir dir{"bw-sealed-mode"};
  seal_three(dir.path());
  ::umask(mask);
  for (const std::uint32_t segment : {1U, 2U, 3U}) {
    struct stat status {};
    ASSERT_EQ(::lstat((dir.path() + "/" + archive_segment_name(segment)).c_str(), &status), 0) << segment;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << archive_segment_name(segment);
  }
  // One an earlier tree sealed readable by everyone is the owner's alone
  // once the profile is opened, and reads as before.
  const std::string two = dir.path() + "/" + archive_segment_name(2);
  ASSERT_EQ(::chmod(two.c_str(), 0644), 0);
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  EXPECT_TRUE(handle->archive().report().faults.empty());
  struct stat status {};
  ASSERT_EQ(::lstat(two.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Only what this system set aside is said to have been set aside: an entry
// the owner named "set-aside-..." is the owner's, left alone and unnamed.
// Many entries set aside make one sentence, not one each.
TEST(SealedHistoryAtOpen, OnlyTheEntriesThisSystemSetAsideAreNamedSo) {
  const std::string two = std::string(kSetAsidePrefix) + archive_segment_name(2);
  struct Case {
    std::string name;
    bool listed;
  };
  const Case cases[] = {
      {two, true},
      {two + ".2", true},
      {two + ".1000", true},
      {std::string(kSetAsidePrefix) + archive_segment_temporary_name(4), true},
      {std::string(kSetAsidePrefix) + "notes.txt", false},
      {two + ".1", false},
      {two + ".1001", false},
      {two + ".02", false},
      {two + ".bak", false},
      {std::string(kSetAsidePrefix) + "journal-archive-2.sqlite3", false},
      {"set-aside-", false},
  };
  testing::TempDir dir{"bw-sealed-owner-names"};
  seal_three(dir.path());
  std::vector<std::string> listed;
  for (const Case& c : cases) {
    put_file_bytes(dir.path() + "/" + c.name, "kept by the owner");
    if (c.listed) listed.push_back(c.name);
  }
  std::sort(listed.begin(), listed.end());
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  const ArchiveOpenReport& report = handle->archive().report();
  std::vector<std::string> names;
  for (const SetAsideSegmentFile& f : report.set_aside) names.push_back(f.name);
  EXPECT_EQ(names, listed);
  for (const Case& c : cases) EXPECT_TRUE(fs::exists(dir.path() + "/" + c.name)) << c.name << " is left where it is";

  const std::optional<std::string> sentence = set_aside_sentence(report);
  ASSERT_TRUE(sentence.has_value());
  EXPECT_EQ(*sentence,
            "4 entries were set aside in the profile folder, not deleted: 4 files match no sealed price history this "
            "profile records.");
  EXPECT_EQ(sentence->find("notes.txt"), std::string::npos) << *sentence;
}

// The open checks each segment's size alone and leaves its SHA-256 for a
// thread of its own; a History read waits only for the digests of the
// segments it reaches (read by the reader itself while the thread is held
// here), and a segment rewritten at the same size is left out, never read.
TEST(SealedHistoryAtOpen, AReadWaitsOnlyForTheDigestsOfTheSegmentsItReaches) {
  testing::TempDir dir{"bw-sealed-digests"};
  seal_three(dir.path());
  const std::string two = dir.path() + "/" + archive_segment_name(2);
  std::string bytes = whole_file_bytes(two);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  put_file_bytes(two, bytes);

  testing::HeldPoint held(kDigestThreadPoint);
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  {
    // What the open itself found: every size right, every digest pending.
    auto snapshot = handle->read_profile_snapshot();
    ASSERT_TRUE(snapshot.ok());
    const Document& document = snapshot->snapshot.document;
    auto report = check_archive_segments_at_open(handle->store(), document.identity,
                                                 document.provider_price_journal_head, SegmentDigests::Later);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report->report.faults.empty());
    ASSERT_EQ(report->digests_pending.size(), 3u);
    const int folder = handle->store().directory().handle();
    for (const ArchiveSegmentRecord& record : report->digests_pending) {
      auto fault = check_segment_digest(folder, record);
      ASSERT_TRUE(fault.ok());
      EXPECT_EQ(fault->has_value(), record.number == 2) << record.number;
    }
  }
  const auto pending = [&] {
    std::vector<std::uint32_t> numbers;
    for (const std::uint32_t number : handle->archive().report_so_far().digests_pending) numbers.push_back(number);
    return numbers;
  };
  // The newest segment's one execution: only its digest is known after.
  auto newest = fetch_execution_history_across_segments(*handle, std::nullopt, 1);
  ASSERT_TRUE(newest.ok()) << profile_error_debug_text(newest.error().profile);
  EXPECT_EQ(newest->entries.size(), 1u);
  EXPECT_EQ(pending(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(handle->archive().report_so_far().faults.empty());
  EXPECT_FALSE(handle->archive().settle_digest_check());

  auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
  ASSERT_TRUE(history.ok()) << profile_error_debug_text(history.error().profile);
  EXPECT_EQ(history->entries.size(), 2u) << "segments 1 and 3";
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(faults_of(*handle), (Faults{{2, SegmentFaultKind::Damaged}}));
  // The check's end and its fault are reported once, for the readiness to
  // be built again.
  EXPECT_TRUE(handle->archive().settle_digest_check());
  EXPECT_FALSE(handle->archive().settle_digest_check());
  // Read again, the damaged segment is still left out.
  history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->entries.size(), 2u);
}

// A reader of a segment whose digest matched its signed record reads its
// execution rows without replaying its journal (or only a page's rows when
// it reads them), and gets what the replay gives; the digest still comes
// first, so a changed file is refused.
TEST(SealedHistoryAtOpen, AReaderTrustsTheDigestAndGetsWhatTheReplayGives) {
  testing::TempDir dir{"bw-sealed-trust"};
  seal_three(dir.path());
  walk_listing_steps(dir.path());  // and one road live
  {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
    const IdentityBinding identity = handle->admission().binding;
    auto records = list_archive_segments(handle->store().connection(), identity);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 3u);
    for (const ArchiveSegmentRecord& record : *records) {
      SCOPED_TRACE(record.number);
      auto replayed = open_archive_segment(handle->store().directory(), record, identity, SegmentJournalCheck::Replay);
      auto trusted =
          open_archive_segment(handle->store().directory(), record, identity, SegmentJournalCheck::DigestSuffices);
      ASSERT_TRUE(replayed.ok());
      ASSERT_TRUE(trusted.ok());
      ASSERT_EQ(trusted->executions().size(), replayed->executions().size());
      for (std::size_t n = 0; n < trusted->executions().size(); ++n) {
        EXPECT_EQ(trusted->executions()[n].execution_id(), replayed->executions()[n].execution_id());
        EXPECT_EQ(trusted->executions()[n].state, replayed->executions()[n].state);
        EXPECT_EQ(trusted->executions()[n].latest.signature, replayed->executions()[n].latest.signature);
      }
      // Left to the pages, the rows come decoded one page at a time and
      // read the same, in the same order, with the same cursors.
      auto paged =
          open_archive_segment(handle->store().directory(), record, identity, SegmentJournalCheck::RowsOnRead);
      ASSERT_TRUE(paged.ok());
      EXPECT_TRUE(paged->executions().empty());
      ASSERT_TRUE(paged->rows_on_read().has_value());
      for (const std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{kMaxArchivePageRows}}) {
        std::optional<ArchivedExecutionCursor> from_paged;
        std::optional<ArchivedExecutionCursor> from_replayed;
        std::size_t rows = 0;
        for (bool first = true; first || from_paged; first = false) {
          auto a = page_archived_executions(*paged, from_paged, limit);
          auto b = page_archived_executions(*replayed, from_replayed, limit);
          ASSERT_TRUE(a.ok());
          ASSERT_TRUE(b.ok());
          ASSERT_EQ(a->entries.size(), b->entries.size());
          for (std::size_t n = 0; n < a->entries.size(); ++n) {
            const ArchivedExecution& x = a->entries[n];
            const ArchivedExecution& y = b->entries[n];
            EXPECT_EQ(x.created_generation, y.created_generation);
            EXPECT_EQ(x.execution.execution_id(), y.execution.execution_id());
            EXPECT_EQ(x.execution.state, y.execution.state);
            EXPECT_EQ(x.execution.later, y.execution.later);
            EXPECT_EQ(x.execution.latest.signature, y.execution.latest.signature);
          }
          rows += a->entries.size();
          EXPECT_EQ(a->next, b->next);
          from_paged = a->next;
          from_replayed = b->next;
        }
        EXPECT_EQ(rows, replayed->executions().size());
      }
      // A compact file is read from its packed image: its journal and its
      // finished exchanges page the same as the expanded file's.
      EXPECT_TRUE(paged->packed());
      EXPECT_FALSE(replayed->packed());
      for (const std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{kMaxArchivePageRows}}) {
        SCOPED_TRACE(limit);
        std::optional<std::uint64_t> journal_from;
        std::size_t entries = 0;
        for (bool first = true; first || journal_from; first = false) {
          auto a = page_archived_journal_entries(*paged, identity, journal_from, limit);
          auto b = page_archived_journal_entries(*replayed, identity, journal_from, limit);
          ASSERT_TRUE(a.ok());
          ASSERT_TRUE(b.ok());
          EXPECT_EQ(a->entries, b->entries);
          EXPECT_EQ(a->next, b->next);
          entries += a->entries.size();
          journal_from = a->next;
        }
        EXPECT_EQ(entries, record.journal_entry_count);
        std::optional<CompletedPricingCursor> pricing_from;
        std::size_t exchanges = 0;
        for (bool first = true; first || pricing_from; first = false) {
          auto a = page_archived_pricing_exchanges(*paged, identity, pricing_from, limit);
          auto b = page_archived_pricing_exchanges(*replayed, identity, pricing_from, limit);
          ASSERT_TRUE(a.ok());
          ASSERT_TRUE(b.ok());
          ASSERT_EQ(a->entries.size(), b->entries.size());
          for (std::size_t n = 0; n < a->entries.size(); ++n) {
            EXPECT_EQ(a->entries[n].request_id, b->entries[n].request_id);
            EXPECT_EQ(a->entries[n].completed_generation, b->entries[n].completed_generation);
            EXPECT_TRUE(a->entries[n].exchange.completed.has_value());
          }
          EXPECT_EQ(a->next, b->next);
          exchanges += a->entries.size();
          pricing_from = a->next;
        }
        EXPECT_EQ(exchanges, record.pricing_row_count);
      }
    }
    // History across the live journal and the three segments, as the
    // handle pages it from the packed images: every page size reads the
    // live rows, then each segment's rows as its replay gives them, newest
    // first, with a cursor at each row's own key.
    std::vector<std::pair<std::uint32_t, ArchivedExecution>> sealed;  // newest first
    for (auto record = records->rbegin(); record != records->rend(); ++record) {
      auto replayed = open_archive_segment(handle->store().directory(), *record, identity, SegmentJournalCheck::Replay);
      ASSERT_TRUE(replayed.ok());
      auto page = page_archived_executions(*replayed, std::nullopt, kMaxArchivePageRows);
      ASSERT_TRUE(page.ok());
      for (ArchivedExecution& entry : page->entries) sealed.emplace_back(record->number, std::move(entry));
    }
    std::vector<std::string> whole;
    for (const std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{kMaxArchivePageRows}}) {
      SCOPED_TRACE(limit);
      std::vector<OpenPriceExecution> shown;
      std::vector<FinishedExecutionCursor> cursors;
      std::optional<FinishedExecutionCursor> cursor;
      for (bool first = true; first || cursor; first = false) {
        auto page = fetch_execution_history_across_segments(*handle, cursor, limit);
        ASSERT_TRUE(page.ok());
        ASSERT_LE(page->entries.size(), limit);
        for (OpenPriceExecution& e : page->entries) shown.push_back(std::move(e));
        cursor = page->next;
        if (cursor) cursors.push_back(*cursor);
      }
      ASSERT_GT(shown.size(), sealed.size()) << "live rows come first";
      const std::size_t live = shown.size() - sealed.size();
      std::vector<std::string> ids;
      for (const OpenPriceExecution& e : shown) ids.push_back(e.execution_id());
      if (whole.empty()) whole = ids;
      EXPECT_EQ(ids, whole);
      for (std::size_t n = 0; n < sealed.size(); ++n) {
        const OpenPriceExecution& x = shown[live + n];
        const OpenPriceExecution& y = sealed[n].second.execution;
        EXPECT_EQ(x.execution_id(), y.execution_id());
        EXPECT_EQ(x.state, y.state);
        EXPECT_EQ(x.later, y.later);
        EXPECT_EQ(x.latest.signature, y.latest.signature);
      }
      if (limit == 1) {
        // A page of one row ends at that row's key (its source's, or the
        // next older one's once the row was its source's last), but the last.
        ASSERT_EQ(cursors.size(), shown.size() - 1);
        for (std::size_t n = 0; n + 1 < sealed.size(); ++n) {
          const FinishedExecutionCursor& c = cursors[live + n];
          ASSERT_TRUE(c.segment.has_value());
          EXPECT_LE(*c.segment, sealed[n].first);
          EXPECT_EQ(c.created_generation, sealed[n].second.created_generation);
          EXPECT_EQ(c.execution_id, sealed[n].second.execution.execution_id());
        }
      }
    }
  }
  const std::string one = dir.path() + "/" + archive_segment_name(1);
  std::string bytes = whole_file_bytes(one);
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x02);
  put_file_bytes(one, bytes);
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
  ASSERT_TRUE(records.ok());
  auto trusted = open_archive_segment(handle->store().directory(), records->front(), handle->admission().binding,
                                      SegmentJournalCheck::DigestSuffices);
  ASSERT_FALSE(trusted.ok());
  EXPECT_EQ(trusted.error().kind, ProfileErrorKind::Corrupt);
  auto paged = open_archive_segment(handle->store().directory(), records->front(), handle->admission().binding,
                                    SegmentJournalCheck::RowsOnRead);
  ASSERT_FALSE(paged.ok());
  EXPECT_EQ(paged.error().kind, ProfileErrorKind::Corrupt);
}

// A handle closed while its digest check still reads stops it and waits.
TEST(SealedHistoryAtOpen, AHandleClosedDuringTheDigestCheckStopsIt) {
  testing::TempDir dir{"bw-sealed-digests-close"};
  seal_three(dir.path());
  for (int round = 0; round < 5; ++round) {
    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok());
  }
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(faults_of(*handle).empty());
}

// The head a rotation commits carries the chain's tip; every later head of
// the live journal keeps it.
TEST(SealedHistoryAtOpen, TheLiveHeadAnchorsTheChainTip) {
  testing::TempDir dir{"bw-sealed-tip"};
  seal_three(dir.path());
  walk_listing_steps(dir.path(), 2);
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  auto state = handle->read_profile_state();
  ASSERT_TRUE(state.ok());
  const JournalHead& head = *state->snapshot.document.provider_price_journal_head;
  ASSERT_TRUE(head.archive);
  EXPECT_EQ(head.archive->segments, 3u);
  auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
  ASSERT_TRUE(records.ok());
  EXPECT_EQ(head.archive->last_segment_digest, records->back().segment_digest);
  EXPECT_GT(head.sequence, 0u);
}

// A child dies inside the open's clean-up; the next open finishes it, and
// no sealed byte is lost.
TEST(SealedHistoryAtOpenCrash, EveryKillPointOfTheCleanUpRecovers) {
  for (const char* point : {"journal_archive.open_leftover_deleted", "journal_archive.open_file_set_aside"}) {
    SCOPED_TRACE(point);
    testing::TempDir dir{"bw-sealed-open-crash"};
    seal_three(dir.path());
    leave_crash_leftover(dir.path());
    put_file_bytes(dir.path() + "/" + archive_segment_temporary_name(5), "unfinished");
    fs::rename(dir.path() + "/" + archive_segment_name(2), dir.path() + "/" + archive_segment_name(7));
    std::multiset<std::string> sealed = sealed_contents(dir.path());
    sealed.erase(sealed.find(sha256_hex(whole_file_bytes(dir.path() + "/" + archive_segment_name(4)))));
    // The open deletes the next segment's leftover; its check, after, the
    // rest.
    die_at(point, [&] {
      auto opened = open_handle(dir.path());
      if (opened.ok()) (void)opened->archive().report();
    });

    auto handle = open_handle(dir.path());
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    EXPECT_EQ(faults_of(*handle), (Faults{{2, SegmentFaultKind::Missing}}));
    ASSERT_EQ(handle->archive().report().set_aside.size(), 1u);
    EXPECT_EQ(handle->archive().report().set_aside[0].holds_segment, 2u);
    EXPECT_EQ(segment_files(dir.path()),
              (std::vector<std::string>{archive_segment_name(1), archive_segment_name(3)}));
    const std::multiset<std::string> after = sealed_contents(dir.path());
    for (const std::string& digest : sealed) EXPECT_EQ(after.count(digest), 1u);
  }
}

// The spans the profile in `folder` records, read as the open reads them.
ProfileResult<std::vector<ArchiveSegmentSpan>> spans_in(const std::string& folder) {
  auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READONLY);
  if (!db) return Err{db.error()};
  auto records = read_archive_records(*db, testing::installation_verifier());
  if (!records) return Err{records.error()};
  return read_archive_spans(*db, *records, testing::installation_verifier());
}

void run_sql_in_profile(const std::string& folder, const char* sql) {
  auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->execute(sql).ok()) << sql;
}

// Each rotation signs the times of the price changes it seals, in its own
// commit, bound to the segment's file.
TEST(SealedHistorySpans, EachRotationRecordsTheTimesItsRowsCover) {
  testing::TempDir dir{"bw-sealed-span"};
  seal_three(dir.path());  // every phase of the road is recorded at kRoadAt
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok());
  const std::vector<ArchiveSegmentSpan>& spans = handle->archive().report().spans;
  auto records = list_archive_segments(handle->store().connection(), handle->admission().binding);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(spans.size(), 3u);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(spans[n - 1].number, n);
    EXPECT_EQ(spans[n - 1].segment_digest, (*records)[n - 1].segment_digest);
    EXPECT_EQ(spans[n - 1].first_recorded_at, kRoadAt);
    EXPECT_EQ(spans[n - 1].last_recorded_at, kRoadAt);
  }
}

// A span changed outside Brackenway is left out of the sentences and named
// (its segment is still read), whether it is the newest segment's, which
// the open checks, or an older one's, which the check after it reads; one
// naming no recorded segment refuses the open like an added record. The
// folder is left as it was.
TEST(SealedHistorySpans, AForgedOrAlteredSpanIsNamedOrRefused) {
  // A span this installation's key signed, put in by hand.
  auto put_signed = [](const std::string& folder, std::uint32_t number, std::string digest) {
    ArchiveSegmentSpan span{number, std::move(digest), kRoadAt, kRoadAt, {}};
    ASSERT_TRUE(sign_archive_span(span, testing::installation_key(), testing::installation_verifier()).ok());
    auto db = SqliteConnection::open(folder + "/customer.sqlite3", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    auto use = db->statement("INSERT OR REPLACE INTO bw_journal_archive_spans VALUES(?1,?2,?3,?4,?5)");
    ASSERT_TRUE(use.ok());
    ASSERT_TRUE(use->bind(1, static_cast<std::int64_t>(number)).ok());
    ASSERT_TRUE(use->bind(2, std::string_view(span.segment_digest)).ok());
    ASSERT_TRUE(use->bind(3, static_cast<std::int64_t>(kRoadAt)).ok());
    ASSERT_TRUE(use->bind(4, static_cast<std::int64_t>(kRoadAt)).ok());
    ASSERT_TRUE(use->bind(5, std::string_view(span.signature)).ok());
    ASSERT_TRUE(use->run().ok());
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::optional<std::uint32_t> named;  // none: the open is refused
  };
  const Case cases[] = {
      {"a later last time",
       [](const std::string& folder) {
         run_sql_in_profile(
             folder, "UPDATE bw_journal_archive_spans SET last_recorded_at=last_recorded_at+86400 WHERE number=2");
       },
       2},
      {"another span's signature on the newest",
       [](const std::string& folder) {
         run_sql_in_profile(folder,
                            "UPDATE bw_journal_archive_spans SET signature=(SELECT signature FROM "
                            "bw_journal_archive_spans WHERE number=1) WHERE number=3");
       },
       3},
      {"a signed span for a segment never sealed",
       [&](const std::string& folder) { put_signed(folder, 4, std::string(64, 'e')); }, std::nullopt},
      {"a signed span naming another segment's file",
       [&](const std::string& folder) { put_signed(folder, 2, spans_in(folder).value().front().segment_digest); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir{"bw-sealed-span-forged"};
    seal_three(dir.path());
    c.change(dir.path());
    const std::vector<std::string> names = folder_names(dir.path());
    auto handle = open_handle(dir.path());
    if (!c.named) {
      ASSERT_FALSE(handle.ok());
      EXPECT_EQ(storage_kind(handle), ProfileErrorKind::Corrupt);
      EXPECT_EQ(folder_names(dir.path()), names);
      continue;
    }
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    const ArchiveOpenReport& report = handle->archive().report();
    EXPECT_EQ(report.refused_spans, std::vector<std::uint32_t>{*c.named});
    for (const ArchiveSegmentSpan& span : report.spans) EXPECT_NE(span.number, *c.named);
    EXPECT_EQ(report.spans.size(), 2u);
    const std::optional<std::string> notice = segment_faults_notice(report);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find(archive_segment_name(*c.named)), std::string::npos) << *notice;
    EXPECT_TRUE(report.faults.empty());
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 3u) << "every segment is still read";
    EXPECT_EQ(folder_names(dir.path()), names);
  }
}

// A profile sealed before spans were kept (no table, or no span for some
// segments) opens; the sentences of a segment without a span leave the
// times out, the others carry them, and the next rotation adds its own.
TEST(SealedHistorySpans, SegmentsSealedWithoutSpansStillOpenAndAreNamed) {
  testing::TimeZoneScope zone("UTC");
  const std::string at = " on " + format_local_datetime(kRoadAt) + ".";
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::uint32_t> spans_left;
  };
  const Case cases[] = {
      {"no span table", "DROP TABLE bw_journal_archive_spans", {}},
      {"no span for the missing segment", "DELETE FROM bw_journal_archive_spans WHERE number=2", {1, 3}},
      {"every span kept", "UPDATE bw_journal_archive_spans SET number=number WHERE 0", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir{"bw-sealed-span-old"};
    seal_three(dir.path());
    run_sql_in_profile(dir.path(), c.sql);
    fs::remove(dir.path() + "/" + archive_segment_name(2));
    const bool dated = c.spans_left.size() == 3;
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      std::vector<std::uint32_t> numbers;
      for (const ArchiveSegmentSpan& span : handle->archive().report().spans) numbers.push_back(span.number);
      EXPECT_EQ(numbers, c.spans_left);
      const std::vector<std::string> sentences = segment_fault_sentences(handle->archive().report());
      ASSERT_EQ(sentences.size(), 1u);
      EXPECT_NE(sentences[0].find(archive_segment_name(2)), std::string::npos);
      EXPECT_EQ(sentences[0].find(at) != std::string::npos, dated) << sentences[0];
      EXPECT_EQ(sentences[0].find("pricing exchanges. History") != std::string::npos, !dated) << sentences[0];
      EXPECT_EQ(segment_faults_notice(handle->archive().report()), sentences[0]);
    }
    walk_listing_steps(dir.path());
    {
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok());
      ASSERT_TRUE(rotate_price_journal(*handle, handle->read_profile_snapshot().value().snapshot.generation).ok());
    }
    auto spans = spans_in(dir.path());
    ASSERT_TRUE(spans.ok()) << profile_error_debug_text(spans.error());
    ASSERT_FALSE(spans->empty());
    EXPECT_EQ(spans->back().number, 4u);
    EXPECT_EQ(spans->size(), c.spans_left.size() + 1);
  }
}

// What an owner meets: segment 2 missing, cut off or rewritten at the same
// size, and a backup folder beside the profile that holds its file in an
// archives folder.
struct FaultedFixture {
  const char* what;
  SegmentFaultKind kind;
  std::function<void(const std::string&)> change;
};

std::vector<FaultedFixture> faulted_fixtures() {
  using K = SegmentFaultKind;
  return {
      {"missing", K::Missing, [](const std::string& f) { fs::remove(f); }},
      {"cut off", K::Truncated, [](const std::string& f) { put_file_bytes(f, whole_file_bytes(f).substr(0, 4096)); }},
      {"rewritten at the same size", K::Damaged,
       [](const std::string& f) {
         std::string bytes = whole_file_bytes(f);
         bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x40);
         put_file_bytes(f, bytes);
       }},
  };
}

// Seals three segments into `dir`/profile, keeps segment 2's good bytes in
// `dir`/backup/archives, then applies the fault; returns the good bytes.
std::string fault_segment_two(const std::string& dir, const FaultedFixture& fixture) {
  const std::string profile = dir + "/profile";
  fs::create_directories(profile);
  seal_three(profile);
  const std::string file = profile + "/" + archive_segment_name(2);
  const std::string good = whole_file_bytes(file);
  fs::create_directories(dir + "/backup/archives");
  put_file_bytes(dir + "/backup/archives/" + archive_segment_name(2), good);
  fixture.change(file);
  return good;
}

// A file that is not the segment's, a folder without it, a link in place of
// the folder: each refused, the profile folder untouched; then the right
// file resolves it, and a damaged one is kept under a set-aside name.
TEST(SealedHistoryResolve, ARestoreTakesOnlyTheFileItsRecordNames) {
  for (const FaultedFixture& fixture : faulted_fixtures()) {
    SCOPED_TRACE(fixture.what);
    testing::TempDir dir{"bw-sealed-restore"};
    const std::string good = fault_segment_two(dir.path(), fixture);
    const std::string profile = dir.path() + "/profile";
    const std::string placed = profile + "/" + archive_segment_name(2);
    const std::string damaged = fs::exists(placed) ? whole_file_bytes(placed) : std::string();
    fs::create_directories(dir.path() + "/wrong");
    put_file_bytes(dir.path() + "/wrong/" + archive_segment_name(2),
                   whole_file_bytes(profile + "/" + archive_segment_name(1)));
    fs::create_directories(dir.path() + "/empty");
    fs::create_directory_symlink(dir.path() + "/backup", dir.path() + "/linked");

    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    EXPECT_EQ(faults_of(*handle), (Faults{{2, fixture.kind}}));
    const std::vector<std::string> names = folder_names(profile);
    using R = SegmentRestoreRefusal;
    const std::pair<const char*, R> refusals[] = {
        {"wrong", R::Mismatch}, {"empty", R::NoFile}, {"linked", R::NoFolder}, {"absent", R::NoFolder}};
    for (const auto& [folder, refusal] : refusals) {
      SCOPED_TRACE(folder);
      auto refused = restore_archive_segment(*handle, 2, dir.path() + "/" + folder);
      ASSERT_TRUE(refused.ok()) << profile_error_debug_text(refused.error().profile);
      EXPECT_EQ(refused->refused, refusal);
      EXPECT_EQ(folder_names(profile), names) << "nothing changed";
      EXPECT_EQ(faults_of(*handle), (Faults{{2, fixture.kind}}));
    }

    auto restored = restore_archive_segment(*handle, 2, dir.path() + "/backup");
    ASSERT_TRUE(restored.ok()) << profile_error_debug_text(restored.error().profile);
    EXPECT_FALSE(restored->refused);
    EXPECT_EQ(restored->source_path, dir.path() + "/backup/archives/" + archive_segment_name(2));
    EXPECT_TRUE(handle->archive().report().faults.empty());
    EXPECT_FALSE(segment_faults_notice(handle->archive().report()));
    EXPECT_EQ(whole_file_bytes(placed), good);
    EXPECT_EQ(restored->damaged_set_aside_as.has_value(), fixture.kind != SegmentFaultKind::Missing);
    if (restored->damaged_set_aside_as) {
      EXPECT_EQ(whole_file_bytes(profile + "/" + *restored->damaged_set_aside_as), damaged) << "kept, never deleted";
    }
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 3u);
    auto again = restore_archive_segment(*handle, 2, dir.path() + "/backup");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->refused, R::NotFaulted);
  }
  // The file directly in the chosen folder is found too.
  testing::TempDir dir{"bw-sealed-restore-flat"};
  const std::string good = fault_segment_two(dir.path(), faulted_fixtures()[0]);
  fs::rename(dir.path() + "/backup/archives/" + archive_segment_name(2),
             dir.path() + "/backup/" + archive_segment_name(2));
  auto handle = open_handle(dir.path() + "/profile");
  ASSERT_TRUE(handle.ok());
  auto restored = restore_archive_segment(*handle, 2, dir.path() + "/backup");
  ASSERT_TRUE(restored.ok());
  EXPECT_FALSE(restored->refused);
  EXPECT_TRUE(faults_of(*handle).empty());
}

// A damaged oldest segment the owner then removes: the report and its
// notice say nothing more of it, whether the digest check had finished
// before the removal or not, the store beside the backups lets its copy
// go too, and a good copy is never put back for it.
TEST(SealedHistoryResolve, ARemovedSegmentIsNoFaultAndIsNeverRestored) {
  for (const bool settled_first : {true, false}) {
    SCOPED_TRACE(settled_first ? "the digest check settled first" : "removed while the digest check runs");
    testing::TempDir dir{"bw-sealed-removed-fault"};
    const std::string profile = dir.path() + "/profile";
    fs::create_directories(profile);
    seal_three(profile);
    const std::string file = profile + "/" + archive_segment_name(1);
    const std::string good = whole_file_bytes(file);
    fs::create_directories(dir.path() + "/backup/archives");
    put_file_bytes(dir.path() + "/backup/archives/" + archive_segment_name(1), good);
    std::string bytes = good;
    bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x40);
    put_file_bytes(file, bytes);

    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    // The sealed-history store beside the backups holds the first two.
    const std::string store = dir.path() + "/backups/" + sealed_history_directory_name(handle->admission().binding);
    fs::create_directories(store);
    fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
    put_file_bytes(store + "/" + archive_segment_name(1), good);
    put_file_bytes(store + "/" + archive_segment_name(2), whole_file_bytes(profile + "/" + archive_segment_name(2)));
    if (settled_first) {
      EXPECT_EQ(faults_of(*handle), (Faults{{1, SegmentFaultKind::Damaged}}));
    }
    auto removed = remove_old_archive_segments(*handle, generation_of(*handle), 1, dir.path() + "/backups");
    ASSERT_TRUE(removed.ok()) << profile_error_debug_text(removed.error().profile);
    EXPECT_FALSE(removed->files_left);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(removed->stored_copies_removed, 1U);
    EXPECT_EQ(removed->stored_bytes_freed, good.size());
    EXPECT_FALSE(removed->stored_copies_left);
    EXPECT_FALSE(fs::exists(store + "/" + archive_segment_name(1))) << "the store's copy went with it";
    EXPECT_TRUE(fs::exists(store + "/" + archive_segment_name(2)));
    EXPECT_TRUE(faults_of(*handle).empty());
    EXPECT_FALSE(segment_faults_notice(handle->archive().report()));

    auto restored = restore_archive_segment(*handle, 1, dir.path() + "/backup");
    ASSERT_TRUE(restored.ok()) << profile_error_debug_text(restored.error().profile);
    EXPECT_EQ(restored->refused, SegmentRestoreRefusal::Removed);
    EXPECT_FALSE(fs::exists(file)) << "nothing put back";
    EXPECT_TRUE(faults_of(*handle).empty());
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 2u) << "History starts at the oldest kept segment";
  }
}

// Setting aside: the damaged file is kept under another name, a signed
// record says the owner accepted the loss, the next open no longer reports
// it, History names it as set aside, and the live journal rotates again.
TEST(SealedHistoryResolve, SetAsideKeepsTheFileAndStopsAsking) {
  for (const FaultedFixture& fixture : faulted_fixtures()) {
    SCOPED_TRACE(fixture.what);
    testing::TempDir dir{"bw-sealed-give-up"};
    (void)fault_segment_two(dir.path(), fixture);
    const std::string profile = dir.path() + "/profile";
    const std::string placed = profile + "/" + archive_segment_name(2);
    const std::string damaged = fs::exists(placed) ? whole_file_bytes(placed) : std::string();
    {
      auto handle = open_handle(profile);
      ASSERT_TRUE(handle.ok());
      const std::uint64_t generation = generation_of(*handle);
      EXPECT_EQ(storage_kind(set_aside_archive_segment(*handle, generation + 1, 2)), ProfileErrorKind::Conflict);
      EXPECT_EQ(storage_kind(set_aside_archive_segment(*handle, generation, 3)), ProfileErrorKind::Conflict)
          << "segment 3 is whole";
      auto given_up = set_aside_archive_segment(*handle, generation, 2);
      ASSERT_TRUE(given_up.ok()) << profile_error_debug_text(given_up.error().profile);
      EXPECT_EQ(given_up->damaged_set_aside_as.has_value(), fixture.kind != SegmentFaultKind::Missing);
      if (given_up->damaged_set_aside_as) {
        EXPECT_EQ(whole_file_bytes(profile + "/" + *given_up->damaged_set_aside_as), damaged);
      }
      EXPECT_TRUE(handle->archive().report().faults.empty());
    }
    EXPECT_FALSE(fs::exists(placed));
    walk_listing_steps(profile);
    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    const ArchiveOpenReport& report = handle->archive().report();
    EXPECT_TRUE(report.faults.empty());
    ASSERT_EQ(report.given_up.size(), 1u);
    EXPECT_EQ(report.given_up[0].number, 2u);
    const std::optional<std::string> said = given_up_sentence(report);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find(archive_segment_name(2)), std::string::npos) << *said;
    EXPECT_NE(said->find("set aside by the owner"), std::string::npos) << *said;
    EXPECT_NE(said->find("1 price change"), std::string::npos) << *said;
    auto rotated = rotate_price_journal(*handle, generation_of(*handle));
    ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
    auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->entries.size(), 3u) << "segments 1, 3 and 4";
  }
}

// The sealed-history store moved to another disk, a link left in its
// place: the removal of old history keeps the copies there and says why,
// with the folder's path, since no backup follows the link either.
TEST(SealedHistoryResolve, ARemovalBesideALinkedStoreSaysWhyItsCopiesStay) {
  testing::TempDir dir{"bw-sealed-linked-store"};
  const std::string profile = dir.path() + "/profile";
  fs::create_directories(profile);
  seal_three(profile);
  auto handle = open_handle(profile);
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  const std::string store = dir.path() + "/backups/" + sealed_history_directory_name(handle->admission().binding);
  const std::string moved = dir.path() + "/other-disk";
  fs::create_directories(moved);
  fs::create_directories(dir.path() + "/backups");
  fs::permissions(moved, fs::perms::owner_all, fs::perm_options::replace);
  put_file_bytes(moved + "/" + archive_segment_name(1), whole_file_bytes(profile + "/" + archive_segment_name(1)));
  fs::create_directory_symlink(moved, store);

  auto removed = remove_old_archive_segments(*handle, generation_of(*handle), 1, dir.path() + "/backups");
  ASSERT_TRUE(removed.ok()) << profile_error_debug_text(removed.error().profile);
  EXPECT_EQ(removed->removed, 1u);
  EXPECT_TRUE(removed->stored_copies_left);
  EXPECT_EQ(removed->stored_copies_removed, 0u);
  EXPECT_EQ(removed->store_refusal, archive_refusal::kLinkedSealedHistoryFolder);
  EXPECT_EQ(removed->store_folder, store);
  EXPECT_TRUE(fs::exists(moved + "/" + archive_segment_name(1))) << "nothing deleted through the link";
}

// A child dies between setting the damaged file aside and renaming the
// copy in, or after; or between setting the file aside and recording the
// loss. The next open is before (the segment still faulted, now missing,
// its damaged bytes kept, the copy's temporary file deleted) or after.
TEST(SealedHistoryResolveCrash, EveryKillPointLeavesBeforeOrAfter) {
  const FaultedFixture fixture = faulted_fixtures()[2];
  const struct {
    const char* point;
    bool restore;
    bool resolved;
  } cases[] = {
      {"journal_archive.restore_copied", true, false},
      {"journal_archive.restore_set_aside", true, false},
      {"journal_archive.restore_renamed", true, true},
      {"journal_archive.give_up_file_set_aside", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    testing::TempDir dir{"bw-sealed-restore-crash"};
    const std::string good = fault_segment_two(dir.path(), fixture);
    const std::string profile = dir.path() + "/profile";
    const std::string damaged = whole_file_bytes(profile + "/" + archive_segment_name(2));
    die_at(c.point, [&] {
      auto handle = open_handle(profile);
      if (!handle.ok()) ::_exit(3);
      if (c.restore) {
        (void)restore_archive_segment(*handle, 2, dir.path() + "/backup");
      } else {
        (void)set_aside_archive_segment(*handle, generation_of(*handle), 2);
      }
    });
    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    // The temporary file goes with the check the open leaves for later.
    (void)handle->archive().report();
    EXPECT_FALSE(fs::exists(profile + "/" + archive_segment_temporary_name(2)));
    EXPECT_EQ(sealed_contents(profile).count(sha256_hex(damaged)), 1u) << "the damaged bytes are kept";
    if (c.resolved) {
      EXPECT_TRUE(faults_of(*handle).empty());
      continue;
    }
    ASSERT_EQ(faults_of(*handle).size(), 1u);
    auto restored = restore_archive_segment(*handle, 2, dir.path() + "/backup");
    ASSERT_TRUE(restored.ok());
    EXPECT_FALSE(restored->refused);
    EXPECT_TRUE(faults_of(*handle).empty());
    EXPECT_EQ(whole_file_bytes(profile + "/" + archive_segment_name(2)), good);
  }
}

// Makes every read of the file `name` in the folder, and of it once set
// aside, fail with `error_number` while it lives: as an ordinary user a
// refused permission is the file's own mode, otherwise (root reads past
// any mode, and no mode gives EIO) the readers' seam stands for it.
class UnreadableFile {
 public:
  UnreadableFile(const std::string& folder, const std::string& name, int error_number)
      : path_(folder + "/" + name), by_mode_(error_number == EACCES && ::geteuid() != 0) {
    if (by_mode_) {
      EXPECT_EQ(::chmod(path_.c_str(), 0), 0);
    } else {
      fail_archive_file_reads(name, error_number);
    }
  }
  ~UnreadableFile() {
    if (!by_mode_) fail_archive_file_reads("", 0);
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  std::string path_;
  bool by_mode_;
};

// A file the app itself set aside or that lies under a removed segment's
// name may become unreadable (a bad sector, a permission): it holds no
// segment, and every open goes on. The owner's road: a segment on a bad
// sector is reported Unreadable, Set aside renames it, and the profile
// opens again with the set-aside file listed as holding nothing.
TEST(SealedHistoryAtOpen, AFileThatCannotBeReadHoldsNoSegmentAndNeverStopsTheOpen) {
  for (const int error_number : {EACCES, EPERM, EIO}) {
    SCOPED_TRACE(std::strerror(error_number));
    {
      SCOPED_TRACE("a segment on a bad sector, then set aside");
      testing::TempDir dir{"bw-sealed-unreadable"};
      seal_three(dir.path());
      const std::string two = archive_segment_name(2);
      UnreadableFile unreadable(dir.path(), two, error_number);
      {
        auto handle = open_handle(dir.path());
        ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
        ASSERT_EQ(faults_of(*handle), (Faults{{2, SegmentFaultKind::Unreadable}}));
        auto given_up = set_aside_archive_segment(*handle, generation_of(*handle), 2);
        ASSERT_TRUE(given_up.ok()) << profile_error_debug_text(given_up.error().profile);
        EXPECT_EQ(given_up->damaged_set_aside_as, std::string(kSetAsidePrefix) + two);
      }
      for (int open = 0; open < 2; ++open) {
        auto handle = open_handle(dir.path());
        ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
        const ArchiveOpenReport& report = handle->archive().report();
        EXPECT_TRUE(report.faults.empty());
        ASSERT_EQ(report.given_up.size(), 1u);
        ASSERT_EQ(report.set_aside.size(), 1u);
        EXPECT_EQ(report.set_aside[0].name, std::string(kSetAsidePrefix) + two);
        EXPECT_EQ(report.set_aside[0].holds_segment, std::nullopt);
        EXPECT_TRUE(set_aside_sentence(report).has_value());
        auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
        ASSERT_TRUE(history.ok());
        EXPECT_EQ(history->entries.size(), 2u);
      }
    }
    {
      SCOPED_TRACE("a removed segment's file put back");
      testing::TempDir dir{"bw-sealed-unreadable-removed"};
      seal_three(dir.path());
      const std::string one = archive_segment_name(1);
      const std::string removed_bytes = whole_file_bytes(dir.path() + "/" + one);
      {
        auto handle = open_handle(dir.path());
        ASSERT_TRUE(handle.ok());
        ASSERT_TRUE(remove_old_archive_segments(*handle, generation_of(*handle), 1).ok());
      }
      put_file_bytes(dir.path() + "/" + one, removed_bytes);
      UnreadableFile unreadable(dir.path(), one, error_number);
      auto handle = open_handle(dir.path());
      ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
      const ArchiveOpenReport& report = handle->archive().report();
      EXPECT_TRUE(report.faults.empty());
      ASSERT_EQ(report.set_aside.size(), 1u) << "not known to be the removed one, so kept";
      EXPECT_EQ(report.set_aside[0].name, std::string(kSetAsidePrefix) + one);
      EXPECT_EQ(report.set_aside[0].holds_segment, std::nullopt);
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() + "/" + one)));
    }
  }
}

// On a file system whose rename cannot refuse to replace (NFS answers
// RENAME_NOREPLACE with EINVAL), a link and an unlink stand for it: an
// entry under the next segment's name is set aside and the profile opens,
// the journal rotates, and a restore puts the segment back; nothing is
// ever replaced.
TEST(SealedHistoryAtOpen, RenamesWithoutNoReplaceStillSetAsideRotateAndRestore) {
  testing::TempDir dir{"bw-sealed-nfs"};
  const std::string good = fault_segment_two(dir.path(), faulted_fixtures()[2]);
  const std::string profile = dir.path() + "/profile";
  put_file_bytes(profile + "/" + archive_segment_name(4), "not a segment");
  // A set-aside name taken already: the next one is used, the first kept.
  put_file_bytes(profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(4), "kept");
  const crash_test::NoReplaceRenameUnsupported nfs;
  {
    auto handle = open_handle(profile);
    ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
    EXPECT_GT(crash_test::NoReplaceRenameUnsupported::refused(), 0) << "the rename was refused as NFS refuses it";
    EXPECT_EQ(whole_file_bytes(profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(4)), "kept");
    EXPECT_EQ(whole_file_bytes(profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(4) + ".2"),
              "not a segment");
    EXPECT_FALSE(fs::exists(profile + "/" + archive_segment_name(4)));
    EXPECT_EQ(faults_of(*handle), (Faults{{2, SegmentFaultKind::Damaged}}));

    auto restored = restore_archive_segment(*handle, 2, dir.path() + "/backup");
    ASSERT_TRUE(restored.ok()) << profile_error_debug_text(restored.error().profile);
    EXPECT_FALSE(restored->refused);
    EXPECT_EQ(whole_file_bytes(profile + "/" + archive_segment_name(2)), good);
    EXPECT_TRUE(restored->damaged_set_aside_as.has_value());
    EXPECT_FALSE(fs::exists(profile + "/" + archive_segment_temporary_name(2)));
  }
  walk_listing_steps(profile);
  auto handle = open_handle(profile);
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  EXPECT_TRUE(faults_of(*handle).empty());
  auto rotated = rotate_price_journal(*handle, generation_of(*handle));
  ASSERT_TRUE(rotated.ok()) << profile_error_debug_text(rotated.error().profile);
  EXPECT_EQ(segment_files(profile).size(), 4u);
  EXPECT_FALSE(fs::exists(profile + "/" + archive_segment_temporary_name(4)));
  auto history = fetch_execution_history_across_segments(*handle, std::nullopt, 256);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->entries.size(), 4u);
}

// The same file system, with entries this user does not own (root's, as
// files another account put back): fs.protected_hardlinks refuses the link
// that stands for the rename. An entry under the next segment's name is
// still set aside and the profile opens, and Restore still keeps a damaged
// segment under its set-aside name and puts the good one back, as an
// ordinary user opens and restores it.
TEST(SealedHistoryAtOpen, WithoutNoReplaceEntriesTheUserDoesNotOwnAreSetAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out another user's file";
  constexpr uid_t kOrdinary = 65534;
  testing::TempDir dir{"bw-sealed-nfs-foreign"};
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string good = fault_segment_two(dir.path(), faulted_fixtures()[2]);
  const std::string profile = dir.path() + "/profile";
  const std::string damaged = profile + "/" + archive_segment_name(2);
  const std::string damaged_bytes = whole_file_bytes(damaged);
  const std::string foreign = profile + "/" + archive_segment_name(4);
  const std::string set_aside = profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(4);
  put_file_bytes(foreign, "not a segment");
  const auto own_tree = [](const fs::path& root, uid_t user) {
    bool all = ::chown(root.c_str(), user, user) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      all = ::lchown(entry.path().c_str(), user, user) == 0 && all;
    }
    return all;
  };
  ASSERT_TRUE(own_tree(profile, kOrdinary));
  ASSERT_TRUE(own_tree(dir.path() + "/backup", kOrdinary));
  for (const std::string& file : {foreign, damaged}) {
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  // The road's user key, the ordinary user's while the child runs.
  const fs::path keys = fs::path(road_admission().protection->key_directory()).parent_path();
  ASSERT_TRUE(own_tree(keys, kOrdinary));

  const crash_test::NoReplaceRenameUnsupported nfs;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kOrdinary) != 0 || ::setuid(kOrdinary) != 0) ::_exit(100);
    auto handle = open_handle(profile);
    if (!handle) ::_exit(static_cast<int>(handle.error().profile.kind) + 1);
    if (handle->archive().report().set_aside.size() != 1) ::_exit(101);
    auto restored = restore_archive_segment(*handle, 2, dir.path() + "/backup");
    if (!restored) ::_exit(static_cast<int>(restored.error().profile.kind) + 41);
    ::_exit(!restored->refused && restored->damaged_set_aside_as ? 0 : 102);
  }
  int status = 0;
  const bool waited = ::waitpid(child, &status, 0) == child;
  ASSERT_TRUE(own_tree(keys, 0));
  ASSERT_TRUE(waited);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "100-102: the child's set-up or report; 1-40: 1 + the open's refusal; 41 on: 41 + the restore's";
  EXPECT_EQ(whole_file_bytes(set_aside), "not a segment");
  EXPECT_FALSE(fs::exists(fs::symlink_status(foreign)));
  EXPECT_EQ(whole_file_bytes(damaged), good);
  EXPECT_EQ(whole_file_bytes(profile + "/" + std::string(kSetAsidePrefix) + archive_segment_name(2)), damaged_bytes);
}

// A compact header and a zstd frame of 512 MiB of zeros at level 6: about
// 17 KB that declare a 512 MiB image.
std::string zero_image_bomb() {
  constexpr std::size_t kDeclared = std::size_t{512} << 20;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  EXPECT_TRUE(context);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 6)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), kDeclared)));
  const std::vector<char> zeros(std::size_t{1} << 20, 0);
  std::vector<char> piece(ZSTD_CStreamOutSize());
  std::string file = "BWSEALZ1";
  for (std::size_t fed = 0; fed < kDeclared; fed += zeros.size()) {
    const bool last = fed + zeros.size() == kDeclared;
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    std::size_t left = 0;
    do {
      ZSTD_outBuffer out{piece.data(), piece.size(), 0};
      left = ZSTD_compressStream2(context.get(), &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      EXPECT_FALSE(ZSTD_isError(left));
      if (ZSTD_isError(left)) return file;
      file.append(piece.data(), out.pos);
    } while (last ? left != 0 : in.pos < in.size);
  }
  return file;
}

// The process's peak resident size, in bytes, after it was brought back to
// what is resident now; none where the kernel does not tell it.
class ResidentPeak {
 public:
  ResidentPeak() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    reset_ = static_cast<bool>(reset);
    start_ = read("VmHWM:");
  }
  std::optional<std::uint64_t> growth() const {
    const auto now = read("VmHWM:");
    if (!reset_ || !start_ || !now) return std::nullopt;
    return *now > *start_ ? *now - *start_ : 0;
  }

 private:
  static std::optional<std::uint64_t> read(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
    }
    return std::nullopt;
  }
  bool reset_ = false;
  std::optional<std::uint64_t> start_;
};

// A file under the next segment's name is judged by its seal, which needs
// its image decompressed; a few kilobytes that declare 512 MiB are refused
// from their header instead, and are set aside as holding nothing.
TEST(SealedHistoryAtOpen, AFewKilobytesThatDeclareAHugeImageAreNeverDecompressed) {
  const std::string bomb = zero_image_bomb();
  ASSERT_LT(bomb.size(), 32u << 10) << "a small file";
  testing::TempDir dir{"bw-sealed-bomb"};
  seal_three(dir.path());
  put_file_bytes(dir.path() + "/" + archive_segment_name(4), bomb);
  const ResidentPeak peak;
  auto handle = open_handle(dir.path());
  ASSERT_TRUE(handle.ok()) << profile_error_debug_text(handle.error().profile);
  const auto grown = peak.growth();
  const ArchiveOpenReport& report = handle->archive().report();
  EXPECT_TRUE(report.faults.empty());
  ASSERT_EQ(report.set_aside.size(), 1u);
  EXPECT_EQ(report.set_aside[0].holds_segment, std::nullopt);
  EXPECT_EQ(whole_file_bytes(dir.path() + "/" + report.set_aside[0].name), bomb) << "kept as it was";
  if (!grown) GTEST_SKIP() << "the kernel does not let the peak resident size be reset";
  EXPECT_LT(*grown, std::uint64_t{64} << 20) << "the declared image was decompressed";
}

}  // namespace
}  // namespace bw::crash_test
