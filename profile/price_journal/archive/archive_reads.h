#pragma once
// Reading the sealed price journal segments of a profile: the signed
// records the live profile holds for them, and the rows of one segment,
// verified when it is opened and paged newest first. A segment is read
// only; a changed, swapped or missing one is Corrupt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/archive_removal_record.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/price_journal/archive/segment_file_pin.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/head/journal_entry.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/price_journal/exchanges/pricing_pages.h"
#include "profile/profile_error.h"

namespace bw {

// Every segment record of the live profile, oldest first, each verified
// under the installation key and chained to the one before, and how far the
// owner's removals reach (segments 1..removed_through are gone).
struct ArchiveSegmentState {
  std::vector<ArchiveSegmentRecord> records;  // every sealed segment, removed or kept
  std::vector<ArchiveRemovalRecord> removals;
  std::uint32_t removed_through = 0;
};
ProfileResult<ArchiveSegmentState> read_archive_segment_state(SqliteConnection& live,
                                                             const IdentityBinding& identity);

// The kept segments' records, oldest first: the ones History, the space
// line, backups and copy import read. A profile without the records table
// has none.
ProfileResult<std::vector<ArchiveSegmentRecord>> list_archive_segments(
    SqliteConnection& live, const IdentityBinding& identity);

// One opened and verified segment: its record, the head it sealed, the
// executions its replay verified (in replay order; the file is read-only,
// so a page reads them here instead of replaying again), its read-only
// connection and the pin of the file it verified. An opening that left its
// rows to the pages holds no executions but the key their signatures are
// checked under, and reads a compact file from its packed image.
class ArchiveSegment {
 public:
  ArchiveSegment(ArchiveSegmentRecord record, JournalHead sealed_head, std::vector<OpenPriceExecution> executions,
                 SqliteConnection connection, SegmentFilePin pin,
                 std::optional<InstallationVerifier> rows_on_read = std::nullopt, bool packed = false)
      : record_(std::move(record)),
        sealed_head_(std::move(sealed_head)),
        executions_(std::move(executions)),
        rows_on_read_(std::move(rows_on_read)),
        packed_(packed),
        connection_(std::move(connection)),
        pin_(std::move(pin)) {}
  ArchiveSegment(ArchiveSegment&&) noexcept = default;
  ArchiveSegment& operator=(ArchiveSegment&&) noexcept = default;

  const ArchiveSegmentRecord& record() const { return record_; }
  const JournalHead& sealed_head() const { return sealed_head_; }
  const std::vector<OpenPriceExecution>& executions() const { return executions_; }
  // Set when each page decodes and checks the rows it shows.
  const std::optional<InstallationVerifier>& rows_on_read() const { return rows_on_read_; }
  // The connection holds the packed image (packed_segment_rows.h), not the
  // live form.
  bool packed() const { return packed_; }
  SqliteConnection& connection() { return connection_; }
  const SegmentFilePin& pin() const { return pin_; }
  SegmentFilePin& pin() { return pin_; }

 private:
  ArchiveSegmentRecord record_;
  JournalHead sealed_head_;
  std::vector<OpenPriceExecution> executions_;
  std::optional<InstallationVerifier> rows_on_read_;
  bool packed_ = false;
  SqliteConnection connection_;
  // Declared last: released after the connection.
  SegmentFilePin pin_;
};

// How far a segment's opening checks its journal once the file's SHA-256
// matched the signed record. `Replay`: the journal and execution rows against
// the sealed head, in full (what the rotation runs on the file it just
// wrote, before the record is committed). `DigestSuffices`: the execution
// rows alone (each signature, their counts); the file holds exactly the
// bytes whose replay passed when they were sealed, so a reader gains
// nothing from replaying them again. `RowsOnRead`: only the execution count
// at the opening; each page decodes and checks the signatures of just the
// rows it shows (what History uses, so a page costs its own rows, not the
// whole segment's, and a compact file is read from its packed image, each
// page unpacking only its own rows' cells).
enum class SegmentJournalCheck : std::uint8_t { Replay, DigestSuffices, RowsOnRead };

// Opens the segment of `record` in the profile folder read-only and checks
// its file digest against the signed record first, then its seal
// signature, that it seals the head the record names, and its rows as
// `journal` says. Missing file, any difference, or a file that changed
// while it was being opened: Corrupt.
ProfileResult<ArchiveSegment> open_archive_segment(const BoundDirectory& folder,
                                                   const ArchiveSegmentRecord& record,
                                                   const IdentityBinding& identity,
                                                   SegmentJournalCheck journal = SegmentJournalCheck::Replay);

inline constexpr std::uint16_t kMaxArchivePageRows = 256;

// Executions are paged newest first: by (created_generation, execution_id)
// descending; the cursor is the last entry of a page.
struct ArchivedExecutionCursor {
  std::uint64_t created_generation = 0;
  std::string execution_id;
  friend bool operator==(const ArchivedExecutionCursor&, const ArchivedExecutionCursor&) = default;
};

struct ArchivedExecution {
  std::uint64_t created_generation = 0;
  OpenPriceExecution execution;
};

struct ArchivedExecutionPage {
  std::vector<ArchivedExecution> entries;
  std::optional<ArchivedExecutionCursor> next;
};

// A limit outside 1 to 256 is Corrupt. `before` absent starts at the newest.
// Executions come from the replay the segment's opening verified, or (when
// it left them to the pages) from the page's own rows, each decoded, its
// signatures checked and required terminal.
ProfileResult<ArchivedExecutionPage> page_archived_executions(
    ArchiveSegment& segment, const std::optional<ArchivedExecutionCursor>& before, std::uint16_t limit);
// Finished exchanges by (completed_generation, request_id) descending.
ProfileResult<CompletedPricingPage> page_archived_pricing_exchanges(
    ArchiveSegment& segment, const IdentityBinding& identity,
    const std::optional<CompletedPricingCursor>& before, std::uint16_t limit);

}  // namespace bw
