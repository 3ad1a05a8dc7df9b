/*
 * Checks two things the storage code leans on when it reads files: the strict text form of rig
 * numbers, and reads through an already opened file. The file tests write into a fresh temporary
 * folder, bind or open a file, then change the size limit, the name or the content. They compare
 * the error kind, which tells a refused request from a platform failure and from content that no
 * longer matches its digest.
 */
#include "profile/store/files/bound_file_reads.h"

#include <gtest/gtest.h>

#include "profile/store/schema/rig_ids.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(RigIds, OneTextPerRig) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t number;
  };
  // One number has one text, so signs, spaces and leading zeros are refused, and so is zero.
  // 18446744073709551615 is the largest 64-bit value; the next number up overflows, and the last
  // row has 21 digits where 20 is the most that can fit.
  const Case cases[] = {
      {"1", true, 1},
      {"18446744073709551615", true, 18446744073709551615ULL},
      {"0", false, 0},
      {"01", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"", false, 0},
      {"18446744073709551616", false, 0},
      {"123456789012345678901", false, 0},
  };
  for (const auto& c : cases) {
    // Both parsers must accept and refuse the same texts; one yields the number, the other the
    // text unchanged.
    auto number = parse_rig_number(c.text);
    auto text = parse_canonical_rig_id(c.text);
    ASSERT_EQ(number.ok(), c.ok) << c.text;
    ASSERT_EQ(text.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*number, c.number);
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_EQ(number.error().kind, ProfileErrorKind::Corrupt);
      EXPECT_EQ(text.error().kind, ProfileErrorKind::Corrupt);
    }
  }
}

class BoundFileReads : public ::testing::Test {
 protected:
  bw::testing::TempDir dir_{"bw-reads"};
};

TEST_F(BoundFileReads, LimitIsInclusive) {
  const std::string path = dir_ / "file";
  bw::testing::write_text_file(path, std::string(10000, 'a'));
  auto file = open_file_shared_read(path);
  ASSERT_TRUE(file.ok());
  auto exact = read_file_up_to_limit(*file, 10000);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->size(), 10000U);
  // One byte below the file's size: the read is refused, not cut short.
  auto short_limit = read_file_up_to_limit(*file, 9999);
  ASSERT_FALSE(short_limit.ok());
  EXPECT_EQ(short_limit.error().kind, StorageErrorKind::InvalidRequest);
}

TEST_F(BoundFileReads, ReplacedFileFailsItsRecheck) {
  const std::string path = dir_ / "file";
  bw::testing::write_text_file(path, "one");
  auto file = open_file_shared_read(path);
  ASSERT_TRUE(file.ok());
  // The open handle still reaches the bytes, but no file is left at the path, so the read fails.
  ASSERT_EQ(std::rename(path.c_str(), (dir_ / "moved").c_str()), 0);
  auto read = read_file_up_to_limit(*file, 100);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, StorageErrorKind::Platform);
}

TEST_F(BoundFileReads, DigestFindsContentRewrittenInPlace) {
  const std::string path = dir_ / "marker";
  bw::testing::write_text_file(path, "content-1");
  auto bound = read_file_binding(path);
  ASSERT_TRUE(bound.ok());
  // Passes before the rewrite, which shows that the later failure comes from the changed bytes.
  EXPECT_TRUE(verify_file_binding_digest(*bound).ok());
  // Same length, same file (truncated and rewritten in place), other bytes.
  bw::testing::write_text_file(path, "content-2");
  auto verified = verify_file_binding_digest(*bound);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), (StorageError{StorageErrorKind::Profile, {ProfileErrorKind::RecoveryRequired, 0}}));
}

TEST_F(BoundFileReads, MissingFileIsPlatformNotFound) {
  auto bound = read_file_binding(dir_ / "absent");
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(bound.error().platform, PlatformError::NotFound);
}

}  // namespace
}  // namespace bw
