// The readers of a sealed journal segment, on any file: the input placed in
// a private folder under the first segment's name, then the file's open
// with its schema and seal checks, the full verified open against a record
// that names the file's true digest (so that every later check is reached)
// and the four pages; and the same bytes as a live profile's segment
// records and spans. Every reader must refuse, never crash or accept a foreign file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/util/sha.h"
#include "fuzz/database_file.h"
#include "platform/files/bound_directory.h"
#include "profile/operations/archive_history/automation_history_across_segments.h"
#include "profile/price_journal/archive/archive_record.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/price_journal/archive/archive_span_record.h"
#include "profile/price_journal/archive/segment_file.h"
#include "profile/price_journal/archive/segment_leftovers.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/tests/price_journal/archive/archived_journal_page_support.h"
#include "testing/test_keys.h"

namespace {

const bw::IdentityBinding& identity() {
  static const bw::IdentityBinding binding =
      bw::derive_identity_binding(bw::testing::installation_key().public_key());
  return binding;
}

void read_segment(const std::uint8_t* data, std::size_t size) {
  char folder[] = "/tmp/bw-fuzz-segment-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  const std::string path = std::string(folder) + "/" + bw::archive_segment_name(1);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && (size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
  if (fd >= 0) ::close(fd);
  if (written) {
    auto bound = bw::bind_directory_path(folder);
    auto verifier = bw::load_installation_verifier(identity());
    if (bound && verifier) {
      auto file = bw::open_archive_segment_file(*bound, 1, *verifier);
      // A record signed for what the file claims, so that the replay and
      // the pages are reached whenever the seal holds.
      bw::ArchiveSegmentRecord record;
      record.number = 1;
      record.segment_digest = bw::sha256_hex(std::string_view(reinterpret_cast<const char*>(data), size));
      record.sealed_head_digest = std::string(64, '0');
      record.live_head_digest = std::string(64, '0');
      record.previous_segment_digest = std::string(64, '0');
      record.file_bytes = size;
      record.generation = 1;
      if (file) {
        const bw::SegmentSeal& seal = file->seal;
        if (auto digest = bw::price_journal_head_digest(seal.sealed_head)) record.sealed_head_digest = *digest;
        record.previous_segment_digest = seal.previous_segment_digest;
        record.execution_count = seal.sealed_head.execution_count;
        record.journal_entry_count = seal.sealed_head.sequence;
        record.generation = seal.store_generation + 1;
        if (auto rows = file->connection.statement("SELECT count(*) FROM bw_native_pricing"); rows && rows->step_row()) {
          if (auto count = rows->count_column(0)) record.pricing_row_count = *count;
        }
      }
      (void)bw::sign_archive_record(record, bw::testing::installation_key(), *verifier);
      auto segment = bw::open_archive_segment(*bound, record, identity());
      if (segment) {
        (void)bw::page_archived_executions(*segment, std::nullopt, 4);
        (void)bw::page_archived_journal_entries(*segment, identity(), std::nullopt, 4);
        (void)bw::page_archived_pricing_exchanges(*segment, identity(), std::nullopt, 4);
        (void)bw::page_sealed_automation_history(*segment, std::nullopt, 4);
      }
      // As History reads it: a compact file from its packed image, each
      // page unpacking only its own rows.
      auto paged = bw::open_archive_segment(*bound, record, identity(), bw::SegmentJournalCheck::RowsOnRead);
      if (paged) {
        (void)bw::page_archived_executions(*paged, std::nullopt, 4);
        (void)bw::page_archived_journal_entries(*paged, identity(), std::nullopt, 4);
        (void)bw::page_archived_pricing_exchanges(*paged, identity(), std::nullopt, 4);
        (void)bw::page_sealed_automation_history(*paged, std::nullopt, 4);
      }
      // The open-time judgement of an unrecorded file: a seal naming the
      // head it claims is the rotation's own leftover, anything else is not.
      std::optional<bw::JournalHead> live;
      if (file) live = file->seal.sealed_head;
      if (auto found = bw::find_unrecorded_segment_files(*bound, {}, 0, live, *verifier)) {
        (void)bw::delete_own_rotation_leftovers(*bound, *found);
      }
    }
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_segment(data, size);
  bw::fuzz::with_database(data, size, [](bw::SqliteConnection& connection) {
    (void)bw::list_archive_segments(connection, identity());
    // The spans beside the records, against whatever records were read.
    auto verifier = bw::load_installation_verifier(identity());
    if (!verifier) return;
    auto records = bw::read_archive_records(connection, *verifier);
    (void)bw::read_archive_spans(connection, records ? *records : std::vector<bw::ArchiveSegmentRecord>{}, *verifier);
  });
  return 0;
}
