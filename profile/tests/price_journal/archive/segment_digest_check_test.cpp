// The digest check of the sealed segments on its own thread, beside a
// reader that needs one segment's digest before the thread reached it.

#include "profile/price_journal/archive/segment_digest_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/store/errors/held_point.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using Faults = std::vector<std::pair<std::uint32_t, SegmentFaultKind>>;

Faults faults_of(const CheckedDigests& known) {
  Faults out;
  for (const SegmentFault& fault : known.faults) out.emplace_back(fault.record.number, fault.kind);
  return out;
}

// Five segment files with their records: 2 rewritten at its size, 4 gone.
class SegmentDigestCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint32_t n = 1; n <= 5; ++n) {
      std::string bytes(4096 + n, static_cast<char>('a' + n));
      ArchiveSegmentRecord record;
      record.number = n;
      record.segment_digest = sha256_hex(bytes);
      record.file_bytes = bytes.size();
      records_.push_back(record);
      if (n == 2) bytes[100] = 'x';
      if (n != 4) std::ofstream(dir_.path() + "/" + archive_segment_name(n), std::ios::binary) << bytes;
    }
    auto bound = bind_directory_path(dir_.path());
    ASSERT_TRUE(bound.ok());
    folder_.emplace(std::move(*bound));
  }

  std::unique_ptr<SegmentDigestCheck> start() { return SegmentDigestCheck::start(*folder_, records_); }

  testing::TempDir dir_{"bw-digest-check"};
  std::vector<ArchiveSegmentRecord> records_;
  std::optional<BoundDirectory> folder_;
};

TEST_F(SegmentDigestCheckTest, AReaderWaitsForTheSegmentItReadsAlone) {
  testing::HeldPoint held(kDigestThreadPoint);  // the thread takes no segment
  auto check = start();
  ASSERT_NE(check, nullptr);
  check->settle(5);
  CheckedDigests known = check->take_known();
  EXPECT_EQ(known.numbers, std::vector<std::uint32_t>{5});
  EXPECT_TRUE(known.faults.empty());
  check->settle(2);
  known = check->take_known();
  EXPECT_EQ(known.numbers, std::vector<std::uint32_t>{2});
  EXPECT_EQ(faults_of(known), (Faults{{2, SegmentFaultKind::Damaged}}));
  // Known once: nothing is read or reported again, and no other record is.
  check->settle(2);
  check->settle(9);
  EXPECT_TRUE(check->take_known().numbers.empty());

  // Every digest, the held thread taking none of them.
  check->settle_all();
  known = check->take_known();
  EXPECT_EQ(known.numbers, (std::vector<std::uint32_t>{1, 3, 4}));
  EXPECT_EQ(faults_of(known), (Faults{{4, SegmentFaultKind::Missing}}));
}

TEST_F(SegmentDigestCheckTest, StopsWhileItsThreadIsHeld) {
  testing::HeldPoint held(kDigestThreadPoint);  // the thread takes no segment
  auto check = start();
  ASSERT_NE(check, nullptr);
  check->settle(1);
  check.reset();  // returns: the stop lets the held thread go
}

TEST_F(SegmentDigestCheckTest, TheThreadAndAReaderEachTakeEverySegmentOnce) {
  for (int round = 0; round < 20; ++round) {
    auto check = start();
    ASSERT_NE(check, nullptr);
    std::vector<std::uint32_t> numbers;
    Faults faults;
    const auto take = [&] {
      CheckedDigests known = check->take_known();
      numbers.insert(numbers.end(), known.numbers.begin(), known.numbers.end());
      for (const auto& fault : faults_of(known)) faults.push_back(fault);
    };
    for (std::uint32_t n = 1; n <= 5; ++n) {
      check->settle(n);
      take();
    }
    check->settle_all();
    take();
    std::sort(numbers.begin(), numbers.end());
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(faults, (Faults{{2, SegmentFaultKind::Damaged}, {4, SegmentFaultKind::Missing}}));
  }
}

}  // namespace
}  // namespace bw
