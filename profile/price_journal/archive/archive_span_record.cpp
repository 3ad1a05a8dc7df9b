#include "profile/price_journal/archive/archive_span_record.h"

#include <algorithm>

#include "core/util/hex.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/schema/customer_schema.h"

namespace bw {
namespace {

constexpr SignedField<ArchiveSegmentSpan> kFields[] = {
    field<&ArchiveSegmentSpan::number>("number"),
    field<&ArchiveSegmentSpan::segment_digest>("segment_digest"),
    field<&ArchiveSegmentSpan::first_recorded_at>("first_recorded_at"),
    field<&ArchiveSegmentSpan::last_recorded_at>("last_recorded_at"),
};
constexpr SignedRecordKind<ArchiveSegmentSpan> kKind{"velmorant.brackenway.journal-archive-span/v1", kFields,
                                                     &ArchiveSegmentSpan::signature};

constexpr std::string_view kRowsSql =
    "SELECT number,segment_digest,first_recorded_at,last_recorded_at,signature\n"
    "       FROM bw_journal_archive_spans ORDER BY number";

constexpr std::string_view kInsertSql = "INSERT INTO bw_journal_archive_spans VALUES(?1,?2,?3,?4,?5)";

// Below SQLite's signed range, far past any clock.
constexpr std::uint64_t kMaxStoredTime = std::uint64_t{1} << 53;

Err<ProfileError> corrupt() { return profile_error(ProfileErrorKind::Corrupt); }

ProfileResult<ArchiveSegmentSpan> read_row(const StatementUse& row) {
  ArchiveSegmentSpan span;
  auto number = row.count_column(0);
  if (!number) return Err{number.error()};
  if (*number == 0 || *number > kMaxArchiveRecordNumber) return corrupt();
  span.number = static_cast<std::uint32_t>(*number);
  auto digest = row.text_column(1);
  if (!digest) return Err{digest.error()};
  span.segment_digest = std::move(*digest);
  auto first = row.count_column(2);
  if (!first) return Err{first.error()};
  span.first_recorded_at = *first;
  auto last = row.count_column(3);
  if (!last) return Err{last.error()};
  span.last_recorded_at = *last;
  auto signature = row.text_column(4);
  if (!signature) return Err{signature.error()};
  span.signature = std::move(*signature);
  return span;
}

}  // namespace

void RecordedTimeSpan::add(std::uint64_t recorded_at) {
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

ProfileStatus verify_archive_span(const ArchiveSegmentSpan& span, const InstallationVerifier& verifier) {
  if (span.number == 0 || span.number > kMaxArchiveRecordNumber || !is_digest_text(span.segment_digest) ||
      span.first_recorded_at == 0 || span.first_recorded_at > span.last_recorded_at ||
      span.last_recorded_at >= kMaxStoredTime) {
    return corrupt();
  }
  if (auto verified = kKind.verify_signature(span, verifier); !verified) return corrupt();
  return Ok<ProfileError>();
}

ProfileStatus sign_archive_span(ArchiveSegmentSpan& span, const Ed25519KeyPair& key,
                                const InstallationVerifier& verifier) {
  return kKind.sign(span, key, verifier, verify_archive_span);
}

ProfileResult<std::vector<ArchiveSegmentSpan>> read_archive_spans(SqliteConnection& live,
                                                                  const std::vector<ArchiveSegmentRecord>& records,
                                                                  const InstallationVerifier& verifier) {
  std::vector<ArchiveSegmentSpan> spans;
  auto exists = price_table_exists(live, kArchiveSpansTable);
  if (!exists) return Err{exists.error()};
  if (!*exists) return spans;
  auto use = live.statement(kRowsSql);
  if (!use) return Err{use.error()};
  for (;;) {
    auto more = use->step();
    if (!more) return Err{more.error()};
    if (!*more) break;
    auto span = read_row(*use);
    if (!span) return Err{span.error()};
    if (auto verified = verify_archive_span(*span, verifier); !verified) return Err{verified.error()};
    // Records are numbered 1, 2, ... in order: a span names the one at its
    // number, by the same file.
    if (span->number > records.size() || records[span->number - 1].segment_digest != span->segment_digest) {
      return corrupt();
    }
    spans.push_back(std::move(*span));
  }
  return spans;
}

ProfileStatus insert_archive_span(SqliteConnection& live, const ArchiveSegmentSpan& span,
                                  const InstallationVerifier& verifier) {
  if (!live.in_transaction()) return profile_error(ProfileErrorKind::Database);
  if (auto verified = verify_archive_span(span, verifier); !verified) return verified;
  auto records = read_archive_records(live, verifier);
  if (!records) return Err{records.error()};
  if (span.number > records->size() || (*records)[span.number - 1].segment_digest != span.segment_digest) {
    return profile_error(ProfileErrorKind::Conflict);
  }
  auto existing = read_archive_spans(live, *records, verifier);
  if (!existing) return Err{existing.error()};
  if (find_archive_span(*existing, span.number) != nullptr) return profile_error(ProfileErrorKind::Conflict);
  auto exists = price_table_exists(live, kArchiveSpansTable);
  if (!exists) return Err{exists.error()};
  if (!*exists) {
    const std::string_view create = expected_table_sql(kArchiveSpansTable);
    if (create.empty()) return profile_error(ProfileErrorKind::Database);
    if (auto created = live.execute(create); !created) return created;
  }
  auto use = live.statement(kInsertSql);
  if (!use) return Err{use.error()};
  ProfileStatus bound = use->bind(1, static_cast<std::int64_t>(span.number));
  if (bound) bound = use->bind(2, std::string_view(span.segment_digest));
  if (bound) bound = use->bind(3, static_cast<std::int64_t>(span.first_recorded_at));
  if (bound) bound = use->bind(4, static_cast<std::int64_t>(span.last_recorded_at));
  if (bound) bound = use->bind(5, std::string_view(span.signature));
  if (!bound) return bound;
  return use->run();
}

const ArchiveSegmentSpan* find_archive_span(const std::vector<ArchiveSegmentSpan>& spans, std::uint32_t number) {
  for (const ArchiveSegmentSpan& span : spans) {
    if (span.number == number) return &span;
  }
  return nullptr;
}

}  // namespace bw
