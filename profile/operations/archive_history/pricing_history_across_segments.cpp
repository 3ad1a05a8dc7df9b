#include "profile/operations/archive_history/pricing_history_across_segments.h"

#include <memory>
#include <utility>

#include "profile/journal_archive/archive_reads.h"
#include "profile/journal_archive/archive_segment_cache.h"
#include "profile/operations/pricing/table_reads.h"

namespace bw {

ProfileResult<CompletedPricingPage> page_completed_pricing_across(const std::vector<CompletedPricingSource>& sources,
                                                                  const std::optional<CompletedPricingCursor>& after,
                                                                  std::uint16_t limit) {
  if (limit < 1 || limit > kMaxPricingPageRows) return profile_error(ProfileErrorKind::Corrupt);
  CompletedPricingPage page;
  for (const CompletedPricingSource& source : sources) {
    const auto wanted = static_cast<std::uint16_t>(limit - page.entries.size());
    // Every row of an older source is older than every row of a newer
    // one: the caller's cursor is the right start in each.
    auto part = source(after, wanted);
    if (!part) return Err{part.error()};
    if (part->entries.size() > wanted) return profile_error(ProfileErrorKind::Corrupt);
    for (CompletedPricingEntry& entry : part->entries) page.entries.push_back(std::move(entry));
    if (part->next) {
      page.next = std::move(part->next);
      return page;
    }
    if (page.entries.size() == limit) break;
  }
  if (page.entries.size() == limit && !page.entries.empty()) {
    const CompletedPricingEntry& last = page.entries.back();
    page.next = CompletedPricingCursor{last.completed_generation, last.request_id};
  }
  return page;
}

StorageResult<CompletedPricingPage> fetch_pricing_history_across_segments(
    ProfileHandle& handle, const std::optional<CompletedPricingCursor>& after, std::uint32_t limit) {
  if (limit < 1 || limit > kMaxPricingPageRows) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  std::shared_ptr<ArchiveSegmentCache>& kept = handle.archive_segment_cache();
  if (!kept) kept = std::make_shared<ArchiveSegmentCache>();
  // Held here: a failure below may drop the handle's own reference.
  const std::shared_ptr<ArchiveSegmentCache> held = kept;
  ArchiveSegmentCache& cache = *held;
  bool reader_failed = false;
  auto read = handle.run_admitted_body<CompletedPricingPage>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<CompletedPricingPage> {
        ReadFlags flags;
        const CheckedReader<CompletedPricingPage> reader =
            [&](SqliteConnection& db, const ProfileState& state,
                const InstallationVerifier& verifier) -> ProfileResult<CompletedPricingPage> {
          const PricingSnapshot snapshot{verifier, state.snapshot.generation};
          const IdentityBinding& identity = state.snapshot.document.identity;
          std::vector<CompletedPricingSource> sources;
          sources.push_back([&](const std::optional<CompletedPricingCursor>& from, std::uint16_t wanted) {
            return page_completed_pricing_exchanges_newest_first(db, snapshot, from, wanted);
          });
          // The segments' signed records, newest last; a segment itself is
          // opened and verified only when a page reaches it, and kept for
          // the next page while it still answers for its record.
          auto records = list_archive_segments(db, identity);
          if (!records) return Err{records.error()};
          cache.retain(*records);
          for (auto record = records->rbegin(); record != records->rend(); ++record) {
            sources.push_back([&, record](const std::optional<CompletedPricingCursor>& from,
                                          std::uint16_t wanted) -> ProfileResult<CompletedPricingPage> {
              auto segment = cache.open(database.directory(), *record, identity);
              if (!segment) return Err{segment.error()};
              return page_archived_pricing_exchanges(**segment, identity, from, wanted);
            });
          }
          return page_completed_pricing_across(sources, after, static_cast<std::uint16_t>(limit));
        };
        auto value = run_checked_read<CompletedPricingPage>(database, admission, flags, reader, checks);
        reader_failed = !value && flags.admitted == 1;
        return value;
      });
  // A failed page leaves nothing kept to answer the next one.
  if (!read) cache.forget();
  if (!read && !reader_failed) handle.revoke();
  return read;
}

}  // namespace bw
