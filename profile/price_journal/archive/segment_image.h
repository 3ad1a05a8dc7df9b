#pragma once
// What a sealed segment file holds. A segment is a SQLite image with the
// seal row and, in the compact form this installation writes, the sealed
// rows with every cell packed (sealed_byte_packing.h) beside a table of the
// byte strings stored once; the image is zstd-compressed behind a short
// magic. A full reading expands it into an in-memory database of the live
// tables' own form, so a segment is verified exactly as the rows were when
// they were live; History's pages read the packed image itself and unpack
// only the cells they show (packed_segment_rows.h). Segments of the earlier
// form are plain SQLite files of that live form and are opened as they are.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profile/price_journal/archive/sealed_automation_counts.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

// The four tables of a segment in the live form, by name, with their
// CREATE statements.
std::array<std::pair<std::string_view, std::string_view>, 4> sealed_segment_tables();
// The same with the sealed automation tables, by name: the live form of a
// segment that seals them too.
std::array<std::pair<std::string_view, std::string_view>, 9> sealed_segment_tables_with_automation();

// The database's tables (sqlite_master, by name) are exactly `tables`, in
// order, each with that CREATE statement, and nothing else is in its schema
// but what SQLite itself makes for them: the indexes of their own
// constraints, sqlite_sequence and the sqlite_stat tables. Any other index,
// trigger or view, a reserved name included, is Corrupt.
ProfileStatus check_segment_schema(SqliteConnection& db,
                                   std::span<const std::pair<std::string_view, std::string_view>> tables);

// The seal row as stored.
struct SegmentSealRow {
  std::uint32_t number = 0;
  std::string sealed_head;  // the head's stored JSON
  std::string previous_segment_digest;
  std::uint64_t store_generation = 0;
  std::string signature;
};

struct PackedSegment {
  std::string file_bytes;  // what the segment file holds
  std::uint64_t execution_count = 0;
  std::uint64_t journal_entry_count = 0;
  std::vector<std::string> pricing_request_ids;  // the finished exchanges copied
  SealedAutomationCounts automation;
};

// What a rotation that carries open executions seals: the live rows but
// those it carries, and in place of the live journal the sealed
// executions' entries chained again on their own (journal_rechain.h).
struct SegmentSelection {
  std::set<std::string, std::less<>> carried_executions;
  std::set<std::string, std::less<>> carried_pricing;
  std::vector<std::string> sealed_entries;  // stored forms, sequence 1, 2, ...
};

// Every execution, journal entry and finished pricing row of `live` (or the
// selection's), and its finished automation rows (sealed_automation_rows.h),
// with the seal row, in the compact compressed form. Each packed cell is
// unpacked again and compared before it is kept.
ProfileResult<PackedSegment> pack_archive_segment(SqliteConnection& live, const SegmentSealRow& seal,
                                                  const SegmentSelection* selection = nullptr);

// True when `header` (the file's first bytes) starts the compact form,
// either one.
bool is_compact_segment(std::string_view header);
// Which compact form: the one this installation writes, whose sealed
// automation rows may hold reference cells (sealed_cell_references.h), or
// the earlier one, which holds none.
enum class CompactForm : std::uint8_t { Earlier, References };
CompactForm compact_form(std::string_view header);
inline constexpr std::size_t kSegmentHeaderBytes = 16;
// The image size a compact file's frame declares, read from its header
// alone; none when it declares none or is no compact file.
std::optional<std::uint64_t> declared_image_bytes(std::string_view file_bytes);

// Every connection a segment is read or written through: SQLite's
// defensive mode on and the schema untrusted, so nothing in a file's schema
// runs a function or writes the schema itself.
ProfileStatus harden_segment_connection(SqliteConnection& db);

// Whether a frame without its content checksum may be read. This
// installation always writes the checksum; trees of a short span before
// did not, and their files are read only where a signed record's SHA-256
// of the whole file was checked first, which vouches for every byte.
enum class FrameChecksum : std::uint8_t { Required, VouchedByRecord };

// The compact file decompressed and opened as the packed image it holds,
// read-only, with its tables checked; Corrupt for anything malformed.
ProfileResult<SqliteConnection> open_compact_image(std::string_view file_bytes,
                                                   FrameChecksum checksum = FrameChecksum::Required);
// The packed form of the shared byte string of `digest` in the image, or
// nothing when it holds none. On the raw handle, with no statement kept:
// what a function the image runs reads it through.
ProfileResult<std::optional<std::string>> read_shared_byte_string(sqlite3* image, std::string_view digest);

// What one packed cell of the image reads as: its bytes and whether they
// were TEXT (else a BLOB); nothing for a malformed cell.
struct UnpackedImageCell {
  bool text = false;
  std::string bytes;
};
std::optional<UnpackedImageCell> unpack_image_cell(std::string_view cell, SealedCellReader& reader);
// The packed cell a TEXT value is stored as (a key to look a row up by).
std::string packed_text_cell(std::string_view text);

// Bounds the bytes one reader unpacks: the live tables a segment seals hold
// at most 64 MiB of phase cells, 64 MiB of journal and 4,096 pricing rows of
// under 200 KiB each, with the automation rows beside them.
inline constexpr std::size_t kMaxExpandedSegmentBytes = std::size_t{1} << 30;
// Bounds one cell: the largest a live table holds is an automation record
// around a document of at most 4 MiB, each byte spelt in at most four
// characters. A cell that would grow past it, through shared strings
// nested in shared strings too, is refused as it grows.
inline constexpr std::size_t kMaxSealedCellBytes = 4 * (std::size_t{4} << 20) + 65'536;

// The compact file expanded into an in-memory database of the live form
// (sealed_segment_tables()); Corrupt for anything malformed.
ProfileResult<SqliteConnection> expand_archive_segment(std::string_view file_bytes);
// The same from its packed image, opened already (open_compact_image), of
// the form its file's header names.
ProfileResult<SqliteConnection> expand_compact_image(SqliteConnection& image, CompactForm form);

}  // namespace bw
