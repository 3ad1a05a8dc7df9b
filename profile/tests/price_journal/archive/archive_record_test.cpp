// The names of segment files and the signed records the live profile keeps
// of them: only the exact six-digit form is a segment, a record or span
// changed in any member, or out of the chain, is refused as corrupt, and the
// sentences naming a segment carry the local times its span covers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "profile/price_journal/archive/archive_open_sentences.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"
#include "testing/time_zone_scope.h"

namespace bw {
namespace {

// Building and parsing are checked as two halves of one rule: numbers 1 to 999,999 map to one
// exact spelling, and the parser gives a number back for that spelling alone.
TEST(ArchiveSegmentNames, OnlyTheExactSixDigitFormIsASegment) {
  EXPECT_EQ(archive_segment_name(1), "journal-archive-000001.sqlite3");
  EXPECT_EQ(archive_segment_name(999'999), "journal-archive-999999.sqlite3");
  // A number outside the range gives an empty name, not an error, so a caller has to check for it.
  // Without the upper limit, 1,000,000 would spread to seven digits, a form the parser refuses.
  EXPECT_EQ(archive_segment_name(0), "");
  EXPECT_EQ(archive_segment_name(1'000'000), "");
  EXPECT_EQ(archive_segment_temporary_name(7), "journal-archive-000007.sqlite3.partial");
  struct Case {
    const char* name;
    std::optional<std::uint32_t> number;
  };
  // Each refused name is one step from a good one: the number zero, a digit too few or too many, a
  // letter among the digits, a suffix, or a capital. The match is therefore on the whole name and
  // case-sensitive, and SQLite's own "-journal" companion file is not taken for a segment.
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
  // The two parsers do not overlap: each refuses the other's form, so a partial file cannot be
  // counted as a finished segment.
  EXPECT_EQ(parse_archive_segment_temporary_name("journal-archive-000003.sqlite3.partial"), 3u);
  EXPECT_EQ(parse_archive_segment_temporary_name("journal-archive-000003.sqlite3"), std::nullopt);
}

// The three digests use different letters, so a mix-up between them would show. Signing comes last
// because the signature has to cover the final values. The check is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
ArchiveSegmentRecord signed_record() {
  ArchiveSegmentRecord record;
  record.number = 1;
  record.segment_digest = std::string(64, 'a');
  record.sealed_head_digest = std::string(64, 'b');
  record.live_head_digest = std::string(64, 'c');
  record.previous_segment_digest = std::string(kEmptyJournalTail);
  record.execution_count = 3;
  record.journal_entry_count = 27;
  record.pricing_row_count = 6;
  record.file_bytes = 4096;
  record.generation = 90;
  EXPECT_TRUE(sign_archive_record(record, testing::installation_key(), testing::installation_verifier()).ok());
  return record;
}

// The untouched record must verify first; otherwise every refusal below could come from a bad
// fixture and prove nothing.
TEST(ArchiveRecords, AnyChangedMemberIsRefusedAsCorrupt) {
  const ArchiveSegmentRecord record = signed_record();
  ASSERT_TRUE(verify_archive_record(record, testing::installation_verifier()).ok());
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one that captured
    // would not convert to it.
    void (*change)(ArchiveSegmentRecord&);
  };
  // Some changes leave a record that is still well formed, such as 26 journal entries instead of
  // 27, so only the signature can give them away. Others break the form as well: number zero, a
  // capital in a digest, or a digest cut to 63 characters. The signature case picks between two
  // letters so that the character really changes whatever it was.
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
    // Each case starts from a fresh copy, so exactly one member differs from what was signed.
    ArchiveSegmentRecord changed = record;
    c.change(changed);
    auto verified = verify_archive_record(changed, testing::installation_verifier());
    // This has to stop the test on failure, since the next line reads an error that exists only
    // when verification was refused.
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().kind, ProfileErrorKind::Corrupt);
  }
}


// 2026-03-03 09:12:00 and 2026-04-09 17:40:00 UTC.
constexpr std::uint64_t kFirst = 1772529120;
constexpr std::uint64_t kLast = 1775756400;

// The number and digest equal those in signed_record(), so a span made here belongs to that record
// when both are put in one report. The signature starts empty and is filled in by signing.
ArchiveSegmentSpan signed_span(std::uint64_t first = kFirst, std::uint64_t last = kLast) {
  ArchiveSegmentSpan span{1, std::string(64, 'a'), first, last, {}};
  EXPECT_TRUE(sign_archive_span(span, testing::installation_key(), testing::installation_verifier()).ok());
  return span;
}

TEST(ArchiveSpans, AnyChangedMemberIsRefusedAsCorrupt) {
  const ArchiveSegmentSpan span = signed_span();
  ASSERT_TRUE(verify_archive_span(span, testing::installation_verifier()).ok());
  struct Case {
    const char* what;
    void (*change)(ArchiveSegmentSpan&);
  };
  // Moving the first time a second earlier or the last a second later keeps them in order, so
  // those spans look plausible and only the signature exposes them. Swapping the times also puts
  // the first after the last.
  const Case cases[] = {
      {"number", [](ArchiveSegmentSpan& s) { s.number = 2; }},
      {"number zero", [](ArchiveSegmentSpan& s) { s.number = 0; }},
      {"segment digest", [](ArchiveSegmentSpan& s) { s.segment_digest[0] = 'b'; }},
      {"segment digest not hex", [](ArchiveSegmentSpan& s) { s.segment_digest[0] = 'A'; }},
      {"first time earlier", [](ArchiveSegmentSpan& s) { --s.first_recorded_at; }},
      {"last time later", [](ArchiveSegmentSpan& s) { ++s.last_recorded_at; }},
      {"times swapped", [](ArchiveSegmentSpan& s) { std::swap(s.first_recorded_at, s.last_recorded_at); }},
      {"signature", [](ArchiveSegmentSpan& s) { s.signature[3] = s.signature[3] == 'A' ? 'B' : 'A'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveSegmentSpan changed = span;
    c.change(changed);
    auto verified = verify_archive_span(changed, testing::installation_verifier());
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().kind, ProfileErrorKind::Corrupt);
  }
  // Signed as they are, times that cannot be a price change's are refused too.
  for (auto [first, last] : {std::pair<std::uint64_t, std::uint64_t>{0, kLast}, {kLast, kFirst}}) {
    // Here the refusal comes at signing, not at verification: a first time of zero, or a first
    // time after the last, never gets a valid signature.
    ArchiveSegmentSpan odd{1, std::string(64, 'a'), first, last, {}};
    EXPECT_FALSE(sign_archive_span(odd, testing::installation_key(), testing::installation_verifier()).ok());
  }
}

TEST(ArchiveSpans, TheTimesCoveredAreTheEarliestAndLatest) {
  RecordedTimeSpan times;
  EXPECT_EQ(times.span(), std::nullopt);
  // The times arrive out of order, with the latest third and the earliest fourth. Keeping merely
  // the first and last ones added would give kLast - 10 and kLast - 1 and fail.
  for (std::uint64_t at : {kLast - 10, kFirst + 5, kLast, kFirst, kLast - 1}) times.add(at);
  EXPECT_EQ(times.span(), (std::pair{kFirst, kLast}));
}

// What every sentence naming a segment says of its times: both in local
// time, one when they read the same, none for a segment sealed without a
// span (a profile sealed before spans were kept).
TEST(ArchiveSpans, SentencesNamingASegmentCarryItsLocalTimes) {
  struct Case {
    const char* zone;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
    std::string fault_tail;
    std::string set_aside_tail;
  };
  // The counts 3 and 6 come from signed_record(); its 27 journal entries do not appear in this
  // wording.
  const std::string holds = "holds 3 price changes and 6 pricing exchanges";
  const std::string as = "records as journal-archive-000001.sqlite3";
  // New York moves its clocks forward between the two times, so the offset must be worked out for
  // each: 9:12 UTC is 4:12 AM at five hours behind, while 17:40 UTC is 1:40 PM at four. In the
  // third case the times are 30 seconds apart and both read 9:12 AM, so the sentence says "on"
  // with one time.
  const Case cases[] = {
      {"UTC", std::pair{kFirst, kLast},
       holds + " from Mar 3, 2026 9:12 AM local to Apr 9, 2026 5:40 PM local. History",
       as + ", with price changes from Mar 3, 2026 9:12 AM local to Apr 9, 2026 5:40 PM local."},
      {"America/New_York", std::pair{kFirst, kLast},
       holds + " from Mar 3, 2026 4:12 AM local to Apr 9, 2026 1:40 PM local. History",
       as + ", with price changes from Mar 3, 2026 4:12 AM local to Apr 9, 2026 1:40 PM local."},
      {"UTC", std::pair{kFirst, kFirst + 30}, holds + " on Mar 3, 2026 9:12 AM local. History",
       as + ", with price changes on Mar 3, 2026 9:12 AM local."},
      {"UTC", std::nullopt, holds + ". History", as + "."},
  };
  const ArchiveSegmentRecord record = signed_record();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + (c.span ? " with a span" : " without a span"));
    // The zone has to be in place before any sentence is built, because the times are turned into
    // local text at that point. It lasts for one case.
    testing::TimeZoneScope zone(c.zone);
    ArchiveOpenReport report;
    report.faults.push_back({record, SegmentFaultKind::Missing});
    // The last value, 1, is the segment number whose history this file holds; it is what lets the
    // sentence say which name the profile records it under.
    report.set_aside.push_back({"set-aside-1-journal-archive-000001.sqlite3", 4096, 1});
    // With no span in the report, the sentences must still be complete and simply leave the times
    // out.
    if (c.span) report.spans.push_back(signed_span(c.span->first, c.span->second));
    const std::vector<std::string> faults = segment_fault_sentences(report);
    ASSERT_EQ(faults.size(), 1u);
    // The expected tail runs on into the word "History", which pins the full stop and the start of
    // the next sentence right after the times.
    EXPECT_NE(faults[0].find("journal-archive-000001.sqlite3 is missing; its record says it " + c.fault_tail),
              std::string::npos)
        << faults[0];
    // With a single fault, the notice is that fault's sentence unchanged.
    EXPECT_EQ(segment_faults_notice(report), faults[0]);
    const std::optional<std::string> set_aside = set_aside_sentence(report);
    ASSERT_TRUE(set_aside.has_value());
    EXPECT_TRUE(set_aside->ends_with(c.set_aside_tail)) << *set_aside;
  }
}

// The entries set aside and the history given up make one sentence each in
// Space used, however many there are; an entry is named as what it is, and
// only a file has bytes.
TEST(ArchiveSentences, EntriesSetAsideAndHistoryGivenUpMakeOneSentenceEach) {
  testing::TimeZoneScope zone("UTC");
  // The prefix stops one digit short, so entry('4', ...) completes it as
  // set-aside-journal-archive-000004.sqlite3.
  const std::string prefix = "set-aside-journal-archive-00000";
  const auto entry = [&](char n, std::uint64_t bytes, std::optional<std::uint32_t> holds, SetAsideEntryKind kind) {
    return SetAsideSegmentFile{prefix + n + ".sqlite3", bytes, holds, kind};
  };
  struct Case {
    const char* what;
    std::vector<SetAsideSegmentFile> set_aside;
    std::optional<std::string> says;
  };
  // This ending is for a lone entry that holds no recorded segment; the opening words and any byte
  // count go in front of it.
  const std::string tail = " was set aside in the profile folder, not deleted: it matches no sealed price history this "
                           "profile records.";
  // With several entries, one that holds a recorded segment is named and the rest are only counted
  // by kind: of four, the first is named, leaving 1 file and 2 links. When none holds a segment,
  // no name appears. Singular and plural are checked too, as in "1 byte" and "1 folder".
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"a link", {entry('4', 0, std::nullopt, SetAsideEntryKind::Link)},
       "The symbolic link " + prefix + "4.sqlite3" + tail},
      {"a FIFO", {entry('4', 0, std::nullopt, SetAsideEntryKind::Fifo)}, "The named pipe " + prefix + "4.sqlite3" + tail},
      {"a file", {entry('4', 1, std::nullopt, SetAsideEntryKind::File)},
       "The file " + prefix + "4.sqlite3 (1 byte)" + tail},
      {"many",
       {entry('1', 4096, 1, SetAsideEntryKind::File), entry('4', 12, std::nullopt, SetAsideEntryKind::File),
        entry('5', 0, std::nullopt, SetAsideEntryKind::Link), entry('6', 0, std::nullopt, SetAsideEntryKind::Link)},
       "4 entries were set aside in the profile folder, not deleted: the file " + prefix +
           "1.sqlite3 (4096 bytes) holds the sealed price history this profile records as "
           "journal-archive-000001.sqlite3; the other 1 file and 2 symbolic links match no sealed price history this "
           "profile records."},
      {"many holding nothing",
       {entry('4', 12, std::nullopt, SetAsideEntryKind::File), entry('5', 0, std::nullopt, SetAsideEntryKind::Folder)},
       "2 entries were set aside in the profile folder, not deleted: 1 file and 1 folder match no sealed price history "
       "this profile records."},
  };
  for (const Case& c : cases) {
    ArchiveOpenReport report;
    report.set_aside = c.set_aside;
    // Comparing the whole optional also covers the empty report, which must give no sentence at
    // all, not an empty one.
    EXPECT_EQ(set_aside_sentence(report), c.says) << c.what;
  }

  ArchiveOpenReport report;
  EXPECT_EQ(given_up_sentence(report), std::nullopt);
  ArchiveSegmentRecord one = signed_record();
  report.given_up = {one};
  EXPECT_EQ(given_up_sentence(report),
            "The history of sealed price history file journal-archive-000001.sqlite3 was set aside by the owner; its "
            "record says it held 3 price changes and 6 pricing exchanges.");
  // The copies are renumbered without being signed again, which is enough here because only the
  // wording is under test.
  ArchiveSegmentRecord two = one;
  two.number = 2;
  ArchiveSegmentRecord three = one;
  three.number = 3;
  // Counts are added up over the records: three times 3 price changes is 9, and three times 6
  // exchanges is 18. The names are listed in order, and the wording turns plural throughout.
  report.given_up = {one, two, three};
  EXPECT_EQ(given_up_sentence(report),
            "The history of sealed price history files journal-archive-000001.sqlite3, journal-archive-000002.sqlite3 "
            "and journal-archive-000003.sqlite3 was set aside by the owner; their records say they held 9 price "
            "changes and 18 pricing exchanges.");
}

}  // namespace
}  // namespace bw
