/*
 * Covers the inventory of a profile folder from its JSON form to the scan that fills it and the
 * comparison of two scans. The format tests build inventories by hand and hold the measured size
 * against the written text, because the scan's byte limit relies on that measure. The scan tests
 * walk a small real tree under a fake clock and try a limit at its exact value and one past it.
 * Comparison takes two finished inventories and first requires the same root and the same excluded
 * folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "profile/backup/inventory_record.h"
#include "profile/backup/inventory_scan.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace bw::inventory_error {
namespace {

using testing::FakeClock;
using testing::TempDir;
using testing::write_text_file;

std::string written(const BackupInventory& inventory) {
  // 1U << 24 is twice the largest size an inventory limit accepts, 8388608, so the writer's own
  // bound does not interfere.
  auto out = BoundedJsonWriter::writing(1U << 24);
  write_inventory_json(out, inventory);
  EXPECT_TRUE(out.ok());
  return out.text_written();
}

InventoryEntry entry_named(std::string relative, std::optional<std::uint32_t> tag = std::nullopt) {
  InventoryEntry entry;
  entry.relative = std::move(relative);
  // Reads entry.relative and not the parameter, which was moved from on the line before.
  entry.metadata.binding = {7, 42, "/p/" + entry.relative};
  entry.metadata.reparse_tag = tag;
  return entry;
}

TEST(InventoryFormat, MeasureEqualsWrittenAndRefusesOneByteLess) {
  BackupInventory empty;
  empty.root = {1, 2, "/p"};
  BackupInventory odd = empty;
  odd.excluded_archive_roots = {"backups", "a\"b\\c"};
  odd.entries = {entry_named("x\x01y"), entry_named("caf\xc3\xa9\tz", 2684354563U)};
  for (const auto* inventory : {&empty, &odd}) {
    const std::string text = written(*inventory);
    // The exact text length is passed as the limit, so the limit is inclusive.
    auto measured = measure_inventory_bytes(*inventory, text.size());
    ASSERT_TRUE(measured);
    EXPECT_EQ(*measured, text.size());
    EXPECT_EQ(measure_inventory_bytes(*inventory, text.size() - 1).error().code, kTooLarge);
  }
  const std::string text = written(odd);
  // A control character without a short escape takes the six-character form, a tab takes the
  // two-character one, and UTF-8 bytes pass through unchanged.
  EXPECT_NE(text.find("\"x\\u0001y\""), std::string::npos);
  EXPECT_NE(text.find("caf\xc3\xa9\\tz"), std::string::npos);
  EXPECT_NE(text.find("\"reparse_tag\":2684354563"), std::string::npos);
  EXPECT_NE(written(empty).find("\"entries\":[]"), std::string::npos);
  EXPECT_EQ(measure_inventory_bytes(empty, 0).error().code, kTooLarge);
}

TEST(InventoryFormat, PieceMeasuresCountEscapesAndRefuseInvalidText) {
  struct Case {
    std::vector<std::string> roots;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {{}, 2}, {{"a"}, 5}, {{"a", "b"}, 9}, {{"q\""}, 7}, {{"\x01"}, 10}, {{"\xc3\xa9"}, 6},
  };
  for (const auto& c : cases) {
    auto measured = measure_excluded_roots_bytes(c.roots, 1000);
    ASSERT_TRUE(measured);
    EXPECT_EQ(*measured, c.bytes);
  }
  // The byte 0xFF cannot occur in UTF-8, so the text is refused instead of being measured.
  EXPECT_EQ(measure_excluded_roots_bytes({"\xff"}, 1000).error().code, kInvalidName);
  const auto plain = measure_inventory_entry_bytes(entry_named("f"), 1000);
  const auto tagged = measure_inventory_entry_bytes(entry_named("f", 2684354563U), 1000);
  ASSERT_TRUE(plain && tagged);
  EXPECT_EQ(*tagged - *plain, 6U);  // ten digits in place of "null"
}

TEST(InventoryFormat, LimitRangesAndDurationMilliseconds) {
  struct Case {
    InventoryLimit limit;
    bool valid;
    std::uint64_t ms;
  };
  using std::chrono::seconds;
  // Upper bounds are inclusive and zero is refused. Seconds and nanoseconds count together: 180 s
  // passes and one nanosecond more does not, while 0 s with 1 ns is valid. Milliseconds are
  // rounded down, so 1 s and 999999 ns give 1000, and a lone nanosecond gives 0.
  const Case cases[] = {
      {{10000, 32, 8388608, seconds(180), 0}, true, 180000},
      {{10000, 32, 8388608, seconds(180), 1}, false, 180000},
      {{1, 1, 1, seconds(1), 999999}, true, 1000},
      {{1, 1, 1, seconds(0), 1}, true, 0},
      {{1, 1, 1, seconds(0), 0}, false, 0},
      {{10001, 1, 1, seconds(1), 0}, false, 1000},
      {{0, 1, 1, seconds(1), 0}, false, 1000},
      {{1, 33, 1, seconds(1), 0}, false, 1000},
      {{1, 1, 8388609, seconds(1), 0}, false, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inventory_limit_valid(c.limit), c.valid) << c.limit.entries << " " << c.limit.depth;
    // The conversion is also defined for limits that are not valid.
    EXPECT_EQ(inventory_duration_ms(c.limit), c.ms);
  }
}

class InventoryScan : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text_file(dir.sub("customer.sqlite3"), "db");
    ::mkdir(dir.sub("Backups").c_str(), 0700);
    // Lies inside the excluded folder, so its name must not show up in any result that excludes
    // "backups".
    write_text_file(dir.sub("Backups/hidden"), "x");
    ::mkdir(dir.sub("sub").c_str(), 0700);
    write_text_file(dir.sub("sub/a.txt"), "hello");
    ::mkdir(dir.sub("empty").c_str(), 0700);
    // Points at a folder with content: a scan that followed it would list link/a.txt as well.
    ASSERT_EQ(::symlink("sub", dir.sub("link").c_str()), 0);
  }

  // The default is in lower case while the folder is "Backups", so the scans also depend on
  // matching without regard to case.
  InventoryResult<BackupInventory> scan(InventoryLimit limit, std::vector<std::string> excluded = {"backups"}) {
    return scan_inventory(dir.path(), excluded, limit, nullptr, clock);
  }

  static std::vector<std::string> paths(const BackupInventory& inventory) {
    std::vector<std::string> out;
    for (const auto& entry : inventory.entries) out.push_back(entry.relative);
    return out;
  }

  TempDir dir{"bw-inventory"};
  FakeClock clock;
};

TEST_F(InventoryScan, RecordsTreeInPathOrderWithoutFollowingOrExcludedContent) {
  auto inventory = scan({});
  ASSERT_TRUE(inventory) << int(inventory.error().code);
  // Order is by byte value, which puts the capital B first. The excluded folder is itself an
  // entry; only what it holds is left out.
  EXPECT_EQ(paths(*inventory),
            (std::vector<std::string>{"Backups", "customer.sqlite3", "empty", "link", "sub", "sub/a.txt"}));
  const auto& e = inventory->entries;
  EXPECT_EQ(e[0].disposition, InventoryDisposition::ArchiveReferenceOnly);
  EXPECT_EQ(e[1].disposition, InventoryDisposition::MetadataOnly);
  EXPECT_EQ(e[1].metadata.bytes, 2U);
  EXPECT_EQ(e[3].disposition, InventoryDisposition::ReparseNotFollowed);
  EXPECT_EQ(e[3].metadata.reparse_tag, kReparseTagSymlink);
  EXPECT_NE(e[4].metadata.attributes & kFileAttributeDirectory, 0U);
  EXPECT_EQ(e[4].metadata.binding.resolved_path, dir.sub("sub"));
  EXPECT_GT(e[5].metadata.modified_filetime, 116444736000000000ULL);  // after 1970
  EXPECT_EQ(inventory->root.resolved_path, dir.path());
  EXPECT_EQ(inventory->start_unix_ms, 1'800'000'000'000ULL);

  auto text = written(*inventory);
  // The recorded bound is the limit the scan ran under, so the finished inventory has to fit in
  // it.
  EXPECT_EQ(*measure_inventory_bytes(*inventory, inventory->bounds.serialized_bytes), text.size());
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST_F(InventoryScan, LinkMatchingAnExcludedRootStaysReparseNotFollowed) {
  // The name matches the link without regard to case, yet being a link takes precedence over being
  // excluded.
  auto inventory = scan({}, {"LINK"});
  ASSERT_TRUE(inventory);
  for (const auto& entry : inventory->entries) {
    if (entry.relative == "link") {
      EXPECT_EQ(entry.disposition, InventoryDisposition::ReparseNotFollowed);
    }
  }
}

TEST_F(InventoryScan, LimitsAtTheLimitPassAndOneOverFail) {
  // Six entries in all (the excluded folder's content is not listed).
  InventoryLimit entries{};
  entries.entries = 6;
  EXPECT_TRUE(scan(entries));
  entries.entries = 5;
  EXPECT_EQ(scan(entries).error().code, kTooManyEntries);

  // Depth 2 holds sub/a.txt; depth 1 refuses the first child of a subfolder,
  // while the empty subfolder alone would pass.
  InventoryLimit depth{};
  depth.depth = 2;
  EXPECT_TRUE(scan(depth));
  depth.depth = 1;
  EXPECT_EQ(scan(depth).error().code, kTooDeep);

  // The bound is written inside the inventory itself, so measure with a
  // bound of the same number of digits as the result.
  auto full = scan({});
  ASSERT_TRUE(full);
  full->bounds.serialized_bytes = 1000;
  const auto exact = *measure_inventory_bytes(*full, 8388608);
  // The range starts at 1001 so that exact - 1 has four digits as well. With exact = 1000 the next
  // bound would be 999, the text would be one digit shorter, and it would fit after all.
  ASSERT_GE(exact, 1001U);
  ASSERT_LE(exact, 9999U);
  InventoryLimit bytes{};
  bytes.serialized_bytes = exact;
  EXPECT_TRUE(scan(bytes));
  bytes.serialized_bytes = exact - 1;
  EXPECT_EQ(scan(bytes).error().code, kTooLarge);
}

TEST_F(InventoryScan, RefusesRequestsBeforeTouchingTheRoot) {
  InventoryLimit ten{};
  ten.entries = 10;
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("r" + std::to_string(i));
  // The root does not exist, so getting the request's own error shows that the request is checked
  // first. The entry limit also caps the number of excluded roots: 11 against 10.
  EXPECT_EQ(scan_inventory("/nonexistent/root", eleven, ten, nullptr, clock).error().code, kTooManyEntries);
  // An excluded root has to be a relative ASCII path without a colon and without "." or ".."
  // components.
  for (const std::string bad : {"", "a:b", "./a", "../a", "a/../b", "/abs", "caf\xc3\xa9"}) {
    EXPECT_EQ(scan_inventory("/nonexistent/root", {bad}, {}, nullptr, clock).error().code, kInvalidExclusion)
        << bad;
  }
  InventoryLimit zero{};
  zero.entries = 0;
  EXPECT_EQ(scan_inventory("/nonexistent/root", {}, zero, nullptr, clock).error().code, kInvalidLimit);
}

TEST_F(InventoryScan, StopsOnCancelMidWalkAndOnTimeout) {
  std::atomic<bool> flag{false};
  // A clock whose monotonic reading sets the flag after four readings, so
  // that a stop arrives in the middle of a walk.
  testing::FakeClock cancelling(1'800'000'000, MonoInstant(0));
  int left = 4;
  cancelling.on_monotonic_read = [&] {
    if (--left <= 0) flag = true;
  };
  EXPECT_EQ(scan_inventory(dir.path(), {}, {}, &flag, cancelling).error().code, kCancelled);
  // Set before the scan starts, with a clock that does not move, so the flag alone ends it.
  flag = true;
  EXPECT_EQ(scan_inventory(dir.path(), {}, {}, &flag, clock).error().code, kCancelled);

  InventoryLimit instant{};
  instant.duration_seconds = std::chrono::seconds(0);
  instant.duration_nanoseconds = 1;
  // The fake clock stands still, so only a clock that moved ends the scan.
  EXPECT_TRUE(scan(instant));
  testing::FakeClock moving(0, MonoInstant(0));
  // Two readings in a row differ by 1 ns, which is the whole time budget, so the scan runs out of
  // time early.
  moving.on_monotonic_read = [&moving] { moving.advance_monotonic(MonoInstant(1)); };
  EXPECT_EQ(scan_inventory(dir.path(), {}, instant, nullptr, moving).error().code, kTimedOut);
}

TEST_F(InventoryScan, ComparisonFindsAddedRemovedAndChanged) {
  auto before = scan({});
  ASSERT_TRUE(before);
  auto same = compare_inventories(*before, *before);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, InventoryChangeLists{});

  // The size goes from 2 to 8 bytes, so the change shows even if the modification time were the
  // same.
  write_text_file(dir.sub("customer.sqlite3"), "db grown");
  // Entries are matched by relative path, so a rename appears as one removal and one addition.
  ASSERT_EQ(::rename(dir.sub("sub/a.txt").c_str(), dir.sub("sub/b.txt").c_str()), 0);
  auto after = scan({});
  ASSERT_TRUE(after);
  auto changes = compare_inventories(*before, *after);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->added, std::vector<std::string>{"sub/b.txt"});
  EXPECT_EQ(changes->removed, std::vector<std::string>{"sub/a.txt"});
  // The folder whose entry was renamed changed its modification time too.
  EXPECT_EQ(changes->changed, (std::vector<std::string>{"customer.sqlite3", "sub"}));

  // Different excluded roots would make entries look added or removed without any change on disk,
  // so the comparison is refused.
  auto other_roots = scan({}, {"backups", "empty"});
  ASSERT_TRUE(other_roots);
  EXPECT_EQ(compare_inventories(*before, *other_roots).error().code, kRootChanged);
  BackupInventory replaced = *before;
  // The path is the same but the file index is not, which means another folder now stands at that
  // path.
  replaced.root.file_index += 1;
  EXPECT_EQ(compare_inventories(*before, replaced).error().code, kRootChanged);
}

TEST(InventoryPaths, DedupSortsByComponents) {
  std::vector<std::string> paths{"b", "a/b", "a", "a//b", "a-b", "a"};
  // Comparison goes component by component: "a/b" comes before "a-b", although '-' is the smaller
  // byte. "a//b" has the same components as "a/b", so only one of them remains.
  dedup_sorted_paths(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a-b", "b"}));
}

}  // namespace
}  // namespace bw::inventory_error
