/*
 * Signs, verifies, reads and inserts the time spans of sealed segments, and gathers the times that
 * go into one. Spans form no chain of their own: each is tied to a segment record by number and
 * file digest through span_names_record. read_archive_spans checks each span it returns, whereas
 * read_stored_archive_spans hands rows over unverified, leaving verify_archive_span and
 * span_names_record to its caller. An insert needs the segment's record to be stored already, in a
 * transaction the caller has opened.
 */
#include "profile/price_journal/archive/archive_span_record.h"

#include <algorithm>

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using SpanRecord = ArchiveSegmentSpan;
// The order matches the select and insert texts below, where the signature follows as the fifth
// column.
constexpr ArchiveField<SpanRecord> kSpanColumns[] = {
    archive_field<&SpanRecord::number>("number"),
    archive_field<&SpanRecord::segment_digest>("segment_digest"),
    archive_field<&SpanRecord::first_recorded_at>("first_recorded_at"),
    archive_field<&SpanRecord::last_recorded_at>("last_recorded_at"),
};
constexpr auto kSpanFields = signed_fields(kSpanColumns);
constexpr SignedRecordKind<SpanRecord> kSpanKind{"velmorant.brackenway.journal-archive-span/v1", kSpanFields,
                                                 &SpanRecord::signature};

constexpr ArchiveTable<SpanRecord> kSpanTable{
    kArchiveSpansTable,
    "SELECT number,segment_digest,first_recorded_at,last_recorded_at,signature\n"
    "       FROM bw_journal_archive_spans ORDER BY number",
    "INSERT INTO bw_journal_archive_spans VALUES(?1,?2,?3,?4,?5)",
    kSpanColumns,
    &SpanRecord::signature,
};

// max() over an empty table is NULL; coalesce turns it into 0, the answer for no span.
constexpr std::string_view kNewestSpanSql = "SELECT coalesce(max(number),0) FROM bw_journal_archive_spans";
constexpr std::string_view kSpanAtSql =
    "SELECT number,segment_digest,first_recorded_at,last_recorded_at,signature\n"
    "       FROM bw_journal_archive_spans WHERE number=?1";
// Both ends are included: from 3 through 5 gives 5, 4, 3.
constexpr std::string_view kSpanRangeSql =
    "SELECT number,segment_digest,first_recorded_at,last_recorded_at,signature\n"
    "       FROM bw_journal_archive_spans WHERE number>=?1 AND number<=?2 ORDER BY number DESC";

// Below SQLite's signed range, far past any clock.
constexpr std::uint64_t kMaxStoredTime = std::uint64_t{1} << 53;

// Records are numbered 1, 2, ... in order: a span names the one at its
// number, by the same file.
bool names_its_record(const ArchiveSegmentSpan& span, std::span<const ArchiveSegmentRecord> records) {
  // Expects a verified span: number 0 would pass the bound and index before the first record.
  return span.number <= records.size() && span_names_record(span, records[span.number - 1]);
}

}  // namespace

bool span_names_record(const ArchiveSegmentSpan& span, const ArchiveSegmentRecord& record) {
  return span.number == record.number && span.segment_digest == record.segment_digest;
}

ProfileResult<std::uint32_t> newest_archive_span_number(SqliteConnection& live) {
  return archive_table_detail::newest_record_number(live, kArchiveSpansTable, kNewestSpanSql);
}

ProfileResult<std::vector<StoredArchiveSpan>> read_stored_archive_spans(SqliteConnection& live, std::uint32_t from,
                                                                        std::uint32_t through) {
  // The order matters, as the first value binds the lower end and the second the upper. With
  // `from` above `through` no row matches.
  const std::int64_t range[] = {from, through};
  return kSpanTable.select_rows(live, kSpanRangeSql, range);
}

void RecordedTimeSpan::add(std::uint64_t recorded_at) {
  // The first time sets both ends; without the flag the initial 0 would win every min. Adding 50,
  // 20, 70 gives 20 to 70, whatever the order.
  if (!any_) {
    first_ = last_ = recorded_at;
    any_ = true;
    return;
  }
  first_ = std::min(first_, recorded_at);
  last_ = std::max(last_, recorded_at);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> RecordedTimeSpan::span() const {
  if (!any_) return std::nullopt;
  return std::pair{first_, last_};
}

// First and last may be equal, as for a segment with a single price change. Only the last time is
// held against the upper limit, which bounds the first as well because it may not be later.
ProfileStatus verify_archive_span(const ArchiveSegmentSpan& span, const InstallationVerifier& verifier) {
  if (span.number == 0 || span.number > kMaxArchiveRecordNumber || !is_digest_text(span.segment_digest) ||
      span.first_recorded_at == 0 || span.first_recorded_at > span.last_recorded_at ||
      span.last_recorded_at >= kMaxStoredTime) {
    return profile_corrupt();
  }
  if (auto verified = kSpanKind.verify_signature(span, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_span(ArchiveSegmentSpan& span, const Ed25519KeyPair& key,
                                const InstallationVerifier& verifier) {
  return kSpanKind.sign(span, key, verifier, verify_archive_span);
}

ProfileResult<std::vector<ArchiveSegmentSpan>> read_archive_spans(SqliteConnection& live,
                                                                  const std::vector<ArchiveSegmentRecord>& records,
                                                                  const InstallationVerifier& verifier) {
  // The rows before a span go unused, since a segment sealed without a span may leave a gap in the
  // numbers. The digest comparison is what stops a valid span from standing for another file.
  return kSpanTable.read_rows(live, [&](const SpanRecord& span, std::span<const SpanRecord>) -> ProfileStatus {
    BW_TRY_STATUS(verify_archive_span(span, verifier));
    if (!names_its_record(span, records)) return profile_corrupt();
    return Ok<ProfileError>();
  });
}

ProfileStatus insert_archive_span(SqliteConnection& live, const ArchiveSegmentSpan& span,
                                  const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY_STATUS(verify_archive_span(span, verifier));
  // Its own record and span number alone: the rotation that writes a span
  // has just appended that record.
  BW_TRY(auto newest, newest_archive_record_number(live));
  // Tested before the lookup, so a span written ahead of its record is answered with Conflict
  // rather than with whatever error the lookup gives.
  if (span.number > newest) return profile_conflict();
  BW_TRY(auto record, read_verified_archive_record(live, span.number, verifier));
  if (!span_names_record(span, record)) return profile_conflict();
  const std::int64_t at[] = {span.number};
  BW_TRY(auto existing, kSpanTable.select_rows(live, kSpanAtSql, at));
  // A stored row blocks the insert even when its columns cannot be read, because select_rows still
  // returns it under its number. A damaged span is therefore not replaced.
  if (!existing.empty()) return profile_conflict();
  return kSpanTable.insert(live, span);
}

// The pointer leads into `spans` and lasts only while that vector lives and is not changed.
const ArchiveSegmentSpan* find_archive_span(const std::vector<ArchiveSegmentSpan>& spans, std::uint32_t number) {
  for (const ArchiveSegmentSpan& span : spans) {
    if (span.number == number) return &span;
  }
  return nullptr;
}

}  // namespace bw
