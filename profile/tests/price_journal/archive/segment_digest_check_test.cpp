// The digest check of the sealed segments on its own thread, beside a
// reader that needs one segment's digest before the thread reached it.

#include "profile/price_journal/archive/segment_digest_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "profile/tests/store/errors/held_point.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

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

// Five segment files with their records signed and chained, as a rotation
// leaves them, for the anchored check: only the newest is given verified,
// the older ones are fed as stored.
class SegmentDigestCheckAnchored : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string previous(kEmptyJournalTail);
    for (std::uint32_t n = 1; n <= 5; ++n) {
      const std::string bytes(4096 + n, static_cast<char>('a' + n));
      std::ofstream(dir_.path() + "/" + archive_segment_name(n), std::ios::binary) << bytes;
      ArchiveSegmentRecord record;
      record.number = n;
      record.segment_digest = sha256_hex(bytes);
      record.sealed_head_digest = std::string(64, 'b');
      record.live_head_digest = std::string(64, 'c');
      record.previous_segment_digest = previous;
      record.execution_count = n % 2;  // 1, 3 and 5 hold an execution
      record.pricing_row_count = 2;
      record.file_bytes = bytes.size();
      record.generation = 10 * n;
      ASSERT_TRUE(sign_archive_record(record, testing::installation_key(), testing::installation_verifier()).ok());
      previous = record.segment_digest;
      records_.push_back(record);
    }
    auto bound = bind_directory_path(dir_.path());
    ASSERT_TRUE(bound.ok());
    folder_.emplace(std::move(*bound));
  }

  std::unique_ptr<SegmentDigestCheck> start() {
    return SegmentDigestCheck::start_anchored(
        *folder_, AnchoredSegments{records_.back(), 1, {}, testing::installation_verifier(), false});
  }
  // Segments `through` down to `from` as stored.
  std::vector<FedSegment> stored(std::uint32_t through, std::uint32_t from) const {
    std::vector<FedSegment> fed;
    for (std::uint32_t n = through; n >= from; --n) fed.push_back({n, records_[n - 1], false, {}, false});
    return fed;
  }

  testing::TempDir dir_{"bw-anchored-check"};
  std::vector<ArchiveSegmentRecord> records_;
  std::optional<BoundDirectory> folder_;
};

TEST_F(SegmentDigestCheckAnchored, AReaderChecksTheRecordsAboveTheOneItReadsAndNothingOlder) {
  testing::HeldPoint held(kDigestThreadPoint);  // the thread takes nothing
  auto check = start();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->next_to_feed(), 4u);
  EXPECT_TRUE(check->wants_rows());
  EXPECT_FALSE(check->settle_record(3)) << "not fed yet";
  check->feed(stored(4, 2));
  EXPECT_EQ(check->next_to_feed(), 1u);
  // The newest fed one with an execution below 5, by its stored counts.
  EXPECT_EQ(check->fed_below(5, 1, ArchiveRecordHolds::Executions), 3u);
  EXPECT_EQ(check->fed_below(3, 1, ArchiveRecordHolds::Executions), std::nullopt) << "1 is not fed";
  EXPECT_EQ(check->lowest_fed(), 2u);
  check->settle(3);
  ASSERT_TRUE(check->record(3));
  EXPECT_EQ(*check->record(3), records_[2]);
  EXPECT_FALSE(check->record(2)) << "fed, not checked";
  CheckedDigests known = check->take_known();
  EXPECT_EQ(known.numbers, std::vector<std::uint32_t>{3}) << "4's record is checked, its file is not";
  EXPECT_EQ(known.pending, 4u);
  check->feed(stored(1, 1));
  EXPECT_EQ(check->next_to_feed(), 0u);
  check->settle_all();
  known = check->take_known();
  EXPECT_EQ(known.numbers, (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_TRUE(known.faults.empty());
  EXPECT_FALSE(known.chain_break);
  EXPECT_EQ(known.pending, 0u);
}

// The thread running beside a reader that feeds the records a few at a
// time and settles some of them first: each segment is checked once, by
// whichever of them gets there, and the record one breaks at is the same.
TEST_F(SegmentDigestCheckAnchored, TheThreadAndAReaderFeedingItCheckEverySegmentOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto check = start();
    ASSERT_NE(check, nullptr);
    std::vector<std::uint32_t> numbers;
    std::optional<RecordChainBreak> broken;
    const auto take = [&] {
      CheckedDigests known = check->take_known();
      numbers.insert(numbers.end(), known.numbers.begin(), known.numbers.end());
      if (known.chain_break) broken = known.chain_break;
    };
    std::vector<FedSegment> fed = stored(4, 1);
    ++fed[2].record->execution_count;  // 2 changed: 2 and 1 left out
    check->feed({fed[0]});
    check->settle(4);
    take();
    check->feed({fed[1], fed[2]});
    (void)check->settle_record(2);
    take();
    check->feed({fed[3]});
    check->settle_all();
    take();
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(broken, (RecordChainBreak{2, RecordFaultKind::Unverified, 1}));
  }
}

// The first record that does not hold its place leaves itself and every
// older segment out: none of them is read, and the newer ones still are.
TEST_F(SegmentDigestCheckAnchored, TheChainBreaksAtTheFirstRecordThatFails) {
  struct Case {
    const char* what;
    std::function<void(std::vector<FedSegment>&)> change;  // of segments 4..1 as fed
    RecordChainBreak broken;
  };
  const Case cases[] = {
      {"its counts changed",
       [](std::vector<FedSegment>& fed) { ++fed[1].record->execution_count; },
       {3, RecordFaultKind::Unverified, 2}},
      {"another history's record, signed",
       [this](std::vector<FedSegment>& fed) {
         ArchiveSegmentRecord other = records_[2];
         other.segment_digest = std::string(64, 'e');
         ASSERT_TRUE(sign_archive_record(other, testing::installation_key(), testing::installation_verifier()).ok());
         fed[1].record = other;
       },
       {3, RecordFaultKind::Unverified, 2}},
      {"no row", [](std::vector<FedSegment>& fed) { fed[2].record.reset(); }, {2, RecordFaultKind::Missing, 1}},
      {"a row that cannot be read",
       [](std::vector<FedSegment>& fed) {
         fed[0].record.reset();
         fed[0].unreadable = true;
       },
       {4, RecordFaultKind::Unreadable, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.path() + "/" + archive_segment_name(1));  // never looked at
    auto check = start();
    ASSERT_NE(check, nullptr);
    std::vector<FedSegment> fed = stored(4, 1);
    c.change(fed);
    check->feed(std::move(fed));
    check->settle_all();
    EXPECT_FALSE(check->settle_record(c.broken.number));
    EXPECT_TRUE(check->settle_record(c.broken.number + 1));
    const CheckedDigests known = check->take_known();
    EXPECT_EQ(known.chain_break, c.broken);
    EXPECT_TRUE(known.faults.empty()) << "segment 1's missing file is left out, not read";
    EXPECT_EQ(known.numbers.size(), 5u);
    EXPECT_EQ(known.pending, 0u);
    EXPECT_EQ(check->next_to_feed(), 0u);
  }
}

// A span that does not verify, or names another file, is refused; its
// segment is checked as any other.
TEST_F(SegmentDigestCheckAnchored, ASpanThatFailsIsRefusedAndItsSegmentKept) {
  auto check = start();
  ASSERT_NE(check, nullptr);
  std::vector<FedSegment> fed = stored(4, 1);
  for (FedSegment& segment : fed) {
    ArchiveSegmentSpan span{segment.number, records_[segment.number - 1].segment_digest, 100, 200, {}};
    ASSERT_TRUE(sign_archive_span(span, testing::installation_key(), testing::installation_verifier()).ok());
    segment.span = span;
  }
  fed[0].span->last_recorded_at = 300;                       // 4: changed after it was signed
  fed[1].span->segment_digest = records_[0].segment_digest;  // 3: another file's
  ASSERT_TRUE(sign_archive_span(*fed[1].span, testing::installation_key(), testing::installation_verifier()).ok());
  check->feed(std::move(fed));
  check->settle_all();
  const CheckedDigests known = check->take_known();
  EXPECT_EQ(known.refused_spans, (std::vector<std::uint32_t>{3, 4}));
  std::vector<std::uint32_t> spans;
  for (const ArchiveSegmentSpan& span : known.spans) spans.push_back(span.number);
  EXPECT_EQ(spans, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(known.chain_break);
  EXPECT_EQ(known.numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace bw
