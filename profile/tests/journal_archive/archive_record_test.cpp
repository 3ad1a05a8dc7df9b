// The names of segment files and the signed records the live profile keeps
// of them: only the exact six-digit form is a segment, and a record changed
// in any member, or out of the chain, is refused as corrupt.

#include <gtest/gtest.h>

#include <string>

#include "profile/journal_archive/archive_record.h"
#include "profile/journal_archive/archive_segment_name.h"
#include "profile/price_journal_head/journal_head.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw {
namespace {

TEST(ArchiveSegmentNames, OnlyTheExactSixDigitFormIsASegment) {
  EXPECT_EQ(archive_segment_name(1), "journal-archive-000001.sqlite3");
  EXPECT_EQ(archive_segment_name(999'999), "journal-archive-999999.sqlite3");
  // Numbers run from 1 to 999,999. Outside that range, as with 1,000,000 and its seven digits, the
  // result is an empty string and not a longer name.
  EXPECT_EQ(archive_segment_name(0), "");
  EXPECT_EQ(archive_segment_name(1'000'000), "");
  EXPECT_EQ(archive_segment_temporary_name(7), "journal-archive-000007.sqlite3.partial");
  struct Case {
    const char* name;
    std::optional<std::uint32_t> number;
  };
  // The whole name must match, including case and ending. 000000 has the right form but is refused
  // because 0 is no segment number. The "-journal" ending is the one SQLite gives its rollback
  // journal, and such a file must not be taken for a segment.
  for (const Case& c : {Case{"journal-archive-000001.sqlite3", 1}, Case{"journal-archive-000042.sqlite3", 42},
                        Case{"journal-archive-000000.sqlite3", std::nullopt},
                        Case{"journal-archive-00001.sqlite3", std::nullopt},
                        Case{"journal-archive-0000001.sqlite3", std::nullopt},
                        Case{"journal-archive-00000a.sqlite3", std::nullopt},
                        Case{"journal-archive-000001.sqlite3-journal", std::nullopt},
                        Case{"Journal-archive-000001.sqlite3", std::nullopt},
                        Case{"journal-archive-000001.sqlite3.partial", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_archive_segment_name(c.name), c.number);
  }
  EXPECT_EQ(parse_archive_segment_temporary_name("journal-archive-000003.sqlite3.partial"), 3u);
  // The two parsers do not overlap: a finished name is no temporary one, just as the .partial name
  // was refused above.
  EXPECT_EQ(parse_archive_segment_temporary_name("journal-archive-000003.sqlite3"), std::nullopt);
}

// Builds a valid record for the first segment. All members must be set before signing, because a
// later change no longer fits the signature.
ArchiveSegmentRecord signed_record() {
  ArchiveSegmentRecord record;
  record.number = 1;
  record.segment_digest = std::string(64, 'a');
  record.sealed_head_digest = std::string(64, 'b');
  record.live_head_digest = std::string(64, 'c');
  // Segment 1 has no predecessor, so its link holds the fixed value for an empty chain in place of
  // a digest.
  record.previous_segment_digest = std::string(kEmptyJournalTail);
  record.execution_count = 3;
  record.journal_entry_count = 27;
  record.pricing_row_count = 6;
  record.file_bytes = 4096;
  record.generation = 90;
  // Signing fills in record.signature, which the signature case below then alters.
  EXPECT_TRUE(sign_archive_record(record, testing::installation_key(), testing::installation_verifier()).ok());
  return record;
}

TEST(ArchiveRecords, AnyChangedMemberIsRefusedAsCorrupt) {
  const ArchiveSegmentRecord record = signed_record();
  // The untouched record must verify first; otherwise the refusals below would prove nothing about
  // the changes.
  ASSERT_TRUE(verify_archive_record(record, testing::installation_verifier()).ok());
  struct Case {
    const char* what;
    void (*change)(ArchiveSegmentRecord&);
  };
  // Some changes break the form, such as the capital A or the digest shortened to 63 characters.
  // Others keep it, such as a leading 'd' or 26 entries in place of 27, and show that the
  // signature covers the member. The signature case picks B if the character is already A, so it
  // really changes something.
  const Case cases[] = {
      {"number", [](ArchiveSegmentRecord& r) { r.number = 2; }},
      {"number zero", [](ArchiveSegmentRecord& r) { r.number = 0; }},
      {"segment digest", [](ArchiveSegmentRecord& r) { r.segment_digest[0] = 'd'; }},
      {"segment digest not hex", [](ArchiveSegmentRecord& r) { r.segment_digest[0] = 'A'; }},
      {"sealed head digest", [](ArchiveSegmentRecord& r) { r.sealed_head_digest[5] = '0'; }},
      {"live head digest", [](ArchiveSegmentRecord& r) { r.live_head_digest.pop_back(); }},
      {"previous segment", [](ArchiveSegmentRecord& r) { r.previous_segment_digest[0] = '1'; }},
      {"executions", [](ArchiveSegmentRecord& r) { ++r.execution_count; }},
      {"journal entries", [](ArchiveSegmentRecord& r) { --r.journal_entry_count; }},
      {"pricing rows", [](ArchiveSegmentRecord& r) { r.pricing_row_count = 0; }},
      {"file bytes", [](ArchiveSegmentRecord& r) { r.file_bytes += 1; }},
      {"generation", [](ArchiveSegmentRecord& r) { r.generation = 91; }},
      {"signature", [](ArchiveSegmentRecord& r) { r.signature[3] = r.signature[3] == 'A' ? 'B' : 'A'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case alters its own copy, so changes do not add up and the signature stays the one made
    // for the original values.
    ArchiveSegmentRecord changed = record;
    c.change(changed);
    auto verified = verify_archive_record(changed, testing::installation_verifier());
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().kind, ProfileErrorKind::Corrupt);
  }
}

}  // namespace
}  // namespace bw
