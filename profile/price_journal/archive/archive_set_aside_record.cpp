/*
 * Keeps the chain of signed set-aside records: signs them, reads them back under check, prepares
 * the next one and inserts it. verify_set_aside judges a record by itself, set_aside_follows holds
 * it against the records before it, and set_aside_names against its segment's record; the two
 * readers and the insert are built from these. A new record goes from next_archive_set_aside
 * through sign_archive_set_aside to insert_archive_set_aside, which compares it with what is
 * stored by then. Readers answer a broken chain with Corrupt, while preparing or inserting a
 * record that does not fit gives Conflict.
 */
#include "profile/price_journal/archive/archive_set_aside_record.h"

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/archive_table.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {
namespace {

using SetAsideRecord = ArchiveSetAsideRecord;
// The signature is left out, since the signed fields are made from this list; the table and the
// kind below name it separately.
constexpr ArchiveField<SetAsideRecord> kSetAsideColumns[] = {
    archive_field<&SetAsideRecord::number>("number"),
    archive_field<&SetAsideRecord::segment>("segment"),
    archive_field<&SetAsideRecord::segment_digest>("segment_digest"),
    archive_field<&SetAsideRecord::previous_set_aside_digest>("previous_set_aside_digest"),
    archive_field<&SetAsideRecord::generation>("generation"),
};
constexpr auto kSetAsideFields = signed_fields(kSetAsideColumns);
constexpr SignedRecordKind<SetAsideRecord> kSetAsideKind{"velmorant.brackenway.journal-archive-set-aside/v1",
                                                         kSetAsideFields, &SetAsideRecord::signature};

// Both statements keep the order of kSetAsideColumns with the signature last, so five fields and
// the signature make the six parameters. A new field has to be added to the list and to both
// texts.
constexpr ArchiveTable<SetAsideRecord> kSetAsideTable{
    kArchiveSetAsidesTable,
    "SELECT number,segment,segment_digest,previous_set_aside_digest,generation,signature\n"
    "       FROM bw_journal_archive_set_asides ORDER BY number",
    "INSERT INTO bw_journal_archive_set_asides VALUES(?1,?2,?3,?4,?5,?6)",
    kSetAsideColumns,
    &SetAsideRecord::signature,
    /*unreadable_row_is_corrupt=*/true,
};

// Judges the record without its neighbours: ranges and digest texts first, then the signature. A
// signature that fails for whatever reason is reported as Corrupt, so callers cannot tell the
// cases apart.
ProfileStatus verify_set_aside(const ArchiveSetAsideRecord& record, const InstallationVerifier& verifier) {
  if (record.number == 0 || record.number > kMaxArchiveRecordNumber || record.segment == 0 ||
      record.segment > kMaxArchiveRecordNumber || !is_digest_text(record.segment_digest) ||
      !is_digest_text(record.previous_set_aside_digest) || record.generation >= kMaxArchiveStoredCount) {
    return profile_corrupt();
  }
  if (auto verified = kSetAsideKind.verify_signature(record, verifier); !verified) return profile_corrupt();
  return Ok<ProfileError>();
}

// One record after the records before it, of a distinct segment among
// `segments`.
bool set_aside_follows(const ArchiveSetAsideRecord& record, std::uint32_t segments,
                       std::span<const ArchiveSetAsideRecord> before, const std::string& previous_digest) {
  // Numbers leave no gaps: after two records the next must be number 3 and carry the digest of
  // number 2.
  if (record.number != before.size() + 1 || record.previous_set_aside_digest != previous_digest) return false;
  // Generations rise strictly, so two records cannot share one commit: after generation 40 the
  // next needs at least 41.
  if (!before.empty() && record.generation <= before.back().generation) return false;
  if (record.segment > segments) return false;
  for (const ArchiveSetAsideRecord& earlier : before) {
    if (earlier.segment == record.segment) return false;
  }
  return true;
}

// The record names its segment's file as that segment's record holds it.
bool set_aside_names(const ArchiveSetAsideRecord& record, const ArchiveSegmentRecord& segment) {
  // The digest ties the loss to one particular file, and the later generation means the segment
  // was already sealed when it was given up.
  return record.segment_digest == segment.segment_digest && record.generation > segment.generation;
}

// One record against the segment records and the records before it.
bool set_aside_continues(const ArchiveSetAsideRecord& record, std::span<const ArchiveSegmentRecord> segments,
                         std::span<const ArchiveSetAsideRecord> before, const std::string& previous_digest) {
  return set_aside_follows(record, static_cast<std::uint32_t>(segments.size()), before, previous_digest) &&
         set_aside_names(record, segments[record.segment - 1]);
}

ProfileResult<std::string> last_set_aside_digest(std::span<const ArchiveSetAsideRecord> records) {
  // The first record has no predecessor and must carry this fixed value instead, so its link is
  // checked by the same comparison as the others.
  if (records.empty()) return std::string(kEmptyJournalTail);
  return set_aside_record_digest(records.back());
}

}  // namespace

// The following record stores this value as its previous_set_aside_digest, so a change to how it
// is computed would break the link between records already stored.
ProfileResult<std::string> set_aside_record_digest(const ArchiveSetAsideRecord& record) {
  return kSetAsideKind.chain_digest(record);
}

ProfileStatus sign_archive_set_aside(ArchiveSetAsideRecord& record, const Ed25519KeyPair& key,
                                     const InstallationVerifier& verifier) {
  return kSetAsideKind.sign(record, key, verifier, verify_set_aside);
}

ProfileResult<std::vector<ArchiveSetAsideRecord>> read_archive_set_asides(
    SqliteConnection& live, std::span<const ArchiveSegmentRecord> segments, const InstallationVerifier& verifier) {
  return kSetAsideTable.read_rows(
      live, [&](const SetAsideRecord& record, std::span<const SetAsideRecord> before) -> ProfileStatus {
        // Verification goes first because set_aside_continues indexes the segments with
        // record.segment - 1, and verification has ruled out 0.
        BW_TRY_STATUS(verify_set_aside(record, verifier));
        // The digest is computed afresh from the preceding row, so the link is proved against that
        // row's own content.
        BW_TRY(auto previous, last_set_aside_digest(before));
        if (!set_aside_continues(record, segments, before, previous)) return profile_corrupt();
        return Ok<ProfileError>();
      });
}

ProfileResult<std::vector<ArchiveSetAsideRecord>> read_archive_set_asides_naming(SqliteConnection& live,
                                                                                 std::uint32_t segments,
                                                                                 const ArchiveRecordLookup& record_of,
                                                                                 const InstallationVerifier& verifier) {
  // Makes the checks of read_archive_set_asides but fetches one segment record per row, so the
  // caller need not load the whole segment chain.
  return kSetAsideTable.read_rows(
      live, [&](const SetAsideRecord& record, std::span<const SetAsideRecord> before) -> ProfileStatus {
        BW_TRY_STATUS(verify_set_aside(record, verifier));
        BW_TRY(auto previous, last_set_aside_digest(before));
        // Bounds and duplicates are settled before the lookup, so record_of is asked only for
        // numbers from 1 to `segments`, and for no segment twice in one read.
        if (!set_aside_follows(record, segments, before, previous)) return profile_corrupt();
        BW_TRY(auto segment, record_of(record.segment));
        if (!set_aside_names(record, segment)) return profile_corrupt();
        return Ok<ProfileError>();
      });
}

ProfileResult<ArchiveSetAsideRecord> next_archive_set_aside(std::span<const ArchiveSegmentRecord> segments,
                                                            std::span<const ArchiveSetAsideRecord> set_asides,
                                                            std::uint32_t segment, std::uint64_t generation) {
  // Segments count from 1 while the span counts from 0: with three segments, 3 is accepted and
  // read from index 2, and 4 is a Conflict.
  if (segment == 0 || segment > segments.size()) return profile_conflict();
  for (const ArchiveSetAsideRecord& earlier : set_asides) {
    if (earlier.segment == segment) return profile_conflict();
  }
  BW_TRY(auto previous, last_set_aside_digest(set_asides));
  // The signature stays empty for the caller to fill in. The generation is taken as given;
  // insert_archive_set_aside is where it is compared with the committing one.
  ArchiveSetAsideRecord record;
  record.number = static_cast<std::uint32_t>(set_asides.size() + 1);
  record.segment = segment;
  record.segment_digest = segments[segment - 1].segment_digest;
  record.previous_set_aside_digest = std::move(previous);
  record.generation = generation;
  return record;
}

ProfileStatus insert_archive_set_aside(SqliteConnection& live, std::uint64_t generation,
                                       const ArchiveSetAsideRecord& record, const InstallationVerifier& verifier) {
  // The chain is read and extended in one transaction, so the record is checked against the same
  // state it is added to.
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  BW_TRY(auto segments, read_archive_records(live, verifier));
  BW_TRY(auto existing, read_archive_set_asides(live, segments, verifier));
  BW_TRY(auto previous, last_set_aside_digest(existing));
  // A record prepared before another one was inserted still carries the old number and previous
  // digest, and is refused here. The caller then has to prepare and sign a new one.
  if (record.generation != generation || !set_aside_continues(record, segments, existing, previous)) {
    return profile_conflict();
  }
  BW_TRY_STATUS(verify_set_aside(record, verifier));
  return kSetAsideTable.insert(live, record);
}

}  // namespace bw
