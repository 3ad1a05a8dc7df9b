#pragma once
// The signed record of the times a sealed segment covers, so that a
// sentence naming a missing or damaged segment can say which price changes
// it held without reading it. Kept beside the segment records in a table of
// its own (bw_journal_archive_spans, created by the first rotation that
// writes one): profiles sealed before it have segments without a span, and
// their sentences leave the dates out. Written once, in the rotation's
// commit, and never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

inline constexpr std::string_view kArchiveSpansTable = "bw_journal_archive_spans";

// The first and last time a price change of the segment reached its outcome
// (its last phase's recorded_at, the time History shows), Unix seconds,
// bound to the segment's file digest so that it cannot be moved to another.
struct ArchiveSegmentSpan {
  std::uint32_t number = 0;
  std::string segment_digest;
  std::uint64_t first_recorded_at = 0;
  std::uint64_t last_recorded_at = 0;
  std::string signature;

  friend bool operator==(const ArchiveSegmentSpan&, const ArchiveSegmentSpan&) = default;
};

// The times a set of sealed price changes covers; none for an empty set.
class RecordedTimeSpan {
 public:
  void add(std::uint64_t recorded_at);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span() const;

 private:
  std::uint64_t first_ = 0;
  std::uint64_t last_ = 0;
  bool any_ = false;
};

ProfileStatus sign_archive_span(ArchiveSegmentSpan& span, const Ed25519KeyPair& key,
                                const InstallationVerifier& verifier);
// A number from 1, a digest text of 64 lowercase hex, times from 1 with the
// first not after the last, then the signature; Corrupt for every departure.
ProfileStatus verify_archive_span(const ArchiveSegmentSpan& span, const InstallationVerifier& verifier);

// Every span by number, verified, each naming a segment of `records` by its
// number and file digest (Corrupt otherwise); none without the table.
ProfileResult<std::vector<ArchiveSegmentSpan>> read_archive_spans(SqliteConnection& live,
                                                                  const std::vector<ArchiveSegmentRecord>& records,
                                                                  const InstallationVerifier& verifier);

// Whether `span` names `record`: the same number and file.
bool span_names_record(const ArchiveSegmentSpan& span, const ArchiveSegmentRecord& record);

// The highest span number stored (0 without a span).
ProfileResult<std::uint32_t> newest_archive_span_number(SqliteConnection& live);

// The stored spans numbered `from` to `through`, newest first, as they are
// (nothing verified); a row whose columns cannot be read is none under its
// number.
using StoredArchiveSpan = std::pair<std::uint32_t, std::optional<ArchiveSegmentSpan>>;
ProfileResult<std::vector<StoredArchiveSpan>> read_stored_archive_spans(SqliteConnection& live, std::uint32_t from,
                                                                        std::uint32_t through);

// Inside the caller's transaction, after the segment's record is in:
// creates the table when absent and inserts the span (Conflict when no
// record of that number and digest is there, or it has a span already).
ProfileStatus insert_archive_span(SqliteConnection& live, const ArchiveSegmentSpan& span,
                                  const InstallationVerifier& verifier);

// The span of segment `number` among `spans`; null when it has none.
const ArchiveSegmentSpan* find_archive_span(const std::vector<ArchiveSegmentSpan>& spans, std::uint32_t number);

}  // namespace bw
