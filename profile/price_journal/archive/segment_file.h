#pragma once
// One sealed segment file: the terminal executions, their journal and the
// finished pricing exchanges in tables of the same form as the live ones,
// with a seal row signed by the installation key that names the head they
// add up to and the segment before. Written once under a temporary name,
// flushed, renamed into place and the folder flushed; never written again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/installation_signer.h"
#include "platform/files/bound_directory.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/price_journal/head/journal_head.h"
#include "profile/profile_error.h"

namespace bw {

struct SealedSegment {
  std::string segment_digest;  // SHA-256 of the file, lowercase hex
  std::uint64_t file_bytes = 0;
  std::uint64_t execution_count = 0;
  std::uint64_t journal_entry_count = 0;
  std::vector<std::string> pricing_request_ids;  // the finished exchanges copied
};

struct SegmentSeal {
  std::uint32_t number = 0;
  JournalHead sealed_head;
  std::string previous_segment_digest;
  std::uint64_t store_generation = 0;  // the live store's, when sealed
};

// Copies every execution, journal entry and finished pricing row of `live`
// (read inside the caller's read of a verified state) into segment `number`
// beside it, sealed with `seal`. A leftover temporary file of the same
// number is replaced; an existing segment of that number is Conflict.
// With `selection`, only what it seals (segment_image.h).
ProfileResult<SealedSegment> write_archive_segment(BoundDirectory& folder, SqliteConnection& live,
                                                   const SegmentSeal& seal, const Ed25519KeyPair& key,
                                                   const InstallationVerifier& verifier,
                                                   const SegmentSelection* selection = nullptr);

// The file's size and SHA-256 as read now; Corrupt when it is missing or
// not a plain file (a link, FIFO, device, socket or folder is never read).
struct SegmentFileDigest {
  std::string digest;
  std::uint64_t bytes = 0;
};
ProfileResult<SegmentFileDigest> digest_archive_segment_file(const BoundDirectory& folder, std::uint32_t number);
// The same read through a folder descriptor of its own (a thread that does
// not share the bound folder).
ProfileResult<SegmentFileDigest> digest_archive_segment_file_at(int folder_handle, std::uint32_t number);
// The same for a file of any name in the folder (a file set aside).
ProfileResult<SegmentFileDigest> digest_archive_file_named(const BoundDirectory& folder, const std::string& name);
// The size of the plain file `name`, looked at without opening it; Corrupt
// as above.
ProfileResult<std::uint64_t> archive_file_bytes_named(const BoundDirectory& folder, const std::string& name);

#if defined(BW_FAULT_POINTS)
// Test seam: in this process, every read through this file's readers of a
// file named `name`, or set aside under a name ending in it, fails with
// `error_number`: EACCES or EPERM at its open, as for a file the user may
// not read, anything else (EIO) at its first read, as on a bad sector. An
// empty name disarms.
void fail_archive_file_reads(std::string_view name, int error_number);
#endif

// How a compact segment's rows are read: expanded into the live form, or
// from its packed image, each cell unpacked as a statement reads it
// (packed_segment_rows.h). A segment of the earlier form holds the live
// form and opens as it is either way.
enum class SegmentRowForm : std::uint8_t { Expanded, Packed };

// The segment opened read-only with its schema checked and its seal
// verified; Corrupt for anything else. `packed` says the connection holds
// the packed image.
struct OpenedSegmentFile {
  SqliteConnection connection;
  SegmentSeal seal;
  bool packed = false;
};
// The seal is read and verified from the file's image before any cell is
// unpacked. `checksum`: VouchedByRecord only once the file's size and
// SHA-256 were checked against its signed record. Any other file is read
// as a foreign one: its image is decompressed only when the size it
// declares is within a bound its own size sets, never past it.
ProfileResult<OpenedSegmentFile> open_archive_segment_file(const BoundDirectory& folder, std::uint32_t number,
                                                           const InstallationVerifier& verifier,
                                                           SegmentRowForm form = SegmentRowForm::Expanded,
                                                           FrameChecksum checksum = FrameChecksum::Required);

}  // namespace bw
