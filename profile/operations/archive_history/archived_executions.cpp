/*
 * Collects executions from the sealed archive segments until the limit is met or the segments run
 * out. The walk takes the segment records from the back of their list and pages through each
 * opened segment with a cursor. It runs as a checked read inside the handle's admitted body, and
 * how that read failed decides whether the handle is revoked afterwards.
 */
#include "profile/operations/archive_history/archived_executions.h"

#include <utility>

#include "profile/journal_archive/archive_reads.h"
#include "profile/operations/pricing/table_reads.h"

namespace bw {

StorageResult<std::vector<OpenPriceExecution>> list_recent_archived_executions(ProfileHandle& handle,
                                                                              std::uint16_t limit) {
  if (limit < 1 || limit > kMaxArchivedExecutionRows) return storage_error(ProfileError{ProfileErrorKind::Corrupt});
  using List = std::vector<OpenPriceExecution>;
  // Set inside the body and read after it. It stays false when the body never ran, so a failure
  // that early revokes the handle.
  bool reader_failed = false;
  auto read = handle.run_admitted_body<List>(
      BodyFailureRule::Keep,
      [&](CustomerDatabase& database, const ProfileAdmission& admission,
          const ProfileLoadChecks& checks) -> ProfileResult<List> {
        ReadFlags flags;
        const CheckedReader<List> reader = [&](SqliteConnection& db, const ProfileState& state,
                                               const InstallationVerifier&) -> ProfileResult<List> {
          const IdentityBinding& identity = state.snapshot.document.identity;
          auto records = list_archive_segments(db, identity);
          if (!records) return Err{records.error()};
          List out;
          // The size test also guards the step to an older segment, so a full list opens no
          // further one.
          for (auto record = records->rbegin(); record != records->rend() && out.size() < limit; ++record) {
            auto segment = open_archive_segment(database.directory(), *record, identity);
            if (!segment) return Err{segment.error()};
            std::optional<ArchivedExecutionCursor> cursor;
            do {
              // With a limit of 100 and 70 rows held this asks for 30. Both loops stop at the
              // limit, so it is at least 1.
              const auto wanted = static_cast<std::uint16_t>(limit - out.size());
              auto page = page_archived_executions(*segment, identity, cursor, wanted);
              if (!page) return Err{page.error()};
              for (ArchivedExecution& entry : page->entries) out.push_back(std::move(entry.execution));
              cursor = std::move(page->next);
            } while (cursor && out.size() < limit);
          }
          return out;
        };
        auto value = run_checked_read<List>(database, admission, flags, reader, checks);
        reader_failed = !value && flags.admitted == 1;
        return value;
      });
  if (!read && !reader_failed) handle.revoke();
  return read;
}

}  // namespace bw
