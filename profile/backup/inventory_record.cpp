/*
 * Checks the limits of an inventory, turns them into durations, and writes inventories as JSON or
 * measures them. Measuring runs the same write functions with a counting BoundedJsonWriter, so a
 * change to the format changes the measured size with it. The writer remembers its failure, and
 * measured() turns that into an InventoryError at the end.
 */
#include "profile/backup/inventory_record.h"

namespace bw {

bool inventory_limit_valid(const InventoryLimit& limit) {
  if (limit.entries < 1 || limit.entries > 10000) return false;
  if (limit.depth < 1 || limit.depth > 32) return false;
  if (limit.serialized_bytes < 1 || limit.serialized_bytes > 8388608) return false;
  // The nanoseconds are only the part below one second, so each duration has one form. The total
  // must be above zero and at most 180 s: 0 s and 1 ns passes, 180 s and 1 ns does not.
  if (limit.duration_nanoseconds >= 1000000000U) return false;
  const auto seconds = limit.duration_seconds.count();
  if (seconds < 0 || seconds > 180) return false;
  if (seconds == 180 && limit.duration_nanoseconds != 0) return false;
  return seconds > 0 || limit.duration_nanoseconds > 0;
}

// Expects a limit that inventory_limit_valid accepts, since negative seconds would wrap in the
// cast. Parts of a millisecond are cut off: 1 s and 999999 ns gives 1000, and 1 ns gives 0.
std::uint64_t inventory_duration_ms(const InventoryLimit& limit) {
  const auto seconds = static_cast<std::uint64_t>(limit.duration_seconds.count());
  return seconds * 1000U + limit.duration_nanoseconds / 1000000U;
}

std::chrono::nanoseconds inventory_duration(const InventoryLimit& limit) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(limit.duration_seconds) +
         std::chrono::nanoseconds(limit.duration_nanoseconds);
}

std::string_view inventory_disposition_text(InventoryDisposition disposition) noexcept {
  switch (disposition) {
    case InventoryDisposition::MetadataOnly: return "metadata_only";
    case InventoryDisposition::ArchiveReferenceOnly: return "archive_reference_only";
    case InventoryDisposition::ReparseNotFollowed: return "reparse_not_followed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "metadata_only";
}

void write_file_binding_json(BoundedJsonWriter& out, const FileBinding& binding) {
  out.begin_object()
      .key("volume_serial").u64(binding.volume_serial)
      .key("file_index").u64(binding.file_index)
      .key("resolved_path").text(binding.resolved_path)
      .end_object();
}

void write_file_metadata_json(BoundedJsonWriter& out, const FileMetadataRecord& record) {
  // The key is left open on purpose: the next call writes the object that is its value, and
  // nothing may be written in between.
  out.begin_object().key("binding");
  write_file_binding_json(out, record.binding);
  out.key("attributes").u64(record.attributes)
      .key("bytes").u64(record.bytes)
      .key("created_filetime").u64(record.created_filetime)
      .key("modified_filetime").u64(record.modified_filetime)
      .key("reparse_tag");
  // An absent tag is written as null, so the member is present in every record.
  if (record.reparse_tag) out.u64(*record.reparse_tag); else out.null();
  out.end_object();
}

void write_inventory_limit_json(BoundedJsonWriter& out, const InventoryLimit& limit) {
  out.begin_object()
      .key("entries").u64(limit.entries)
      .key("depth").u64(limit.depth)
      .key("serialized_bytes").u64(limit.serialized_bytes)
      .key("duration_ms").u64(inventory_duration_ms(limit))
      .end_object();
}

namespace {

void write_roots(BoundedJsonWriter& out, const std::vector<std::string>& roots) {
  out.begin_array();
  for (const auto& root : roots) out.text(root);
  out.end_array();
}

void write_entry(BoundedJsonWriter& out, const InventoryEntry& entry) {
  out.begin_object().key("relative").text(entry.relative).key("metadata");
  write_file_metadata_json(out, entry.metadata);
  out.key("disposition").text(inventory_disposition_text(entry.disposition))
      .key("observed_unix_ms").u64(entry.observed_unix_ms)
      .end_object();
}

// A switch on the writer's failure, not on its size: an exceeded writer appends nothing more, so
// its size alone would not show that the text was cut.
InventoryResult<std::uint64_t> measured(const BoundedJsonWriter& out) {
  switch (out.failure()) {
    case BackupJsonFailure::None: return out.size();
    case BackupJsonFailure::Exceeded: return Err{InventoryError{inventory_error::kTooLarge}};
    case BackupJsonFailure::InvalidText: break;
  }
  return Err{InventoryError{inventory_error::kInvalidName}};
}

}  // namespace

// The order of the calls is the order of the members in the text, so moving one changes the bytes,
// though not the length.
void write_inventory_json(BoundedJsonWriter& out, const BackupInventory& inventory) {
  out.begin_object().key("schema").u64(inventory.schema).key("root");
  write_file_binding_json(out, inventory.root);
  out.key("start_unix_ms").u64(inventory.start_unix_ms)
      .key("end_unix_ms").u64(inventory.end_unix_ms)
      .key("atomic_namespace").boolean(inventory.atomic_namespace)
      .key("content_copied").boolean(inventory.content_copied)
      .key("bounds");
  write_inventory_limit_json(out, inventory.bounds);
  out.key("excluded_archive_roots");
  write_roots(out, inventory.excluded_archive_roots);
  out.key("entries").begin_array();
  for (const auto& entry : inventory.entries) {
    // Spares the work on the remaining entries once the writer has failed. The closing calls still
    // run, so the caller must look at the writer's failure before using the text.
    if (!out.ok()) break;
    write_entry(out, entry);
  }
  out.end_array().end_object();
}

InventoryResult<std::uint64_t> measure_inventory_bytes(const BackupInventory& inventory, std::uint64_t limit) {
  auto out = BoundedJsonWriter::counting(limit);
  write_inventory_json(out, inventory);
  return measured(out);
}

// Counts the array alone, without its key: no roots give 2 bytes for the brackets, one root "a"
// gives 5.
InventoryResult<std::uint64_t> measure_excluded_roots_bytes(const std::vector<std::string>& roots,
                                                            std::uint64_t limit) {
  auto out = BoundedJsonWriter::counting(limit);
  write_roots(out, roots);
  return measured(out);
}

// Counts one entry on its own, without the comma that parts it from a neighbour in the full
// inventory.
InventoryResult<std::uint64_t> measure_inventory_entry_bytes(const InventoryEntry& entry, std::uint64_t limit) {
  auto out = BoundedJsonWriter::counting(limit);
  write_entry(out, entry);
  return measured(out);
}

InventoryResult<std::uint64_t> inventory_clock_ms(const Clock& clock) {
  const std::int64_t nanoseconds = clock.wall_nanoseconds();
  // Refused before the cast, which would turn a time before 1970 into a huge one. The division
  // rounds down: 1999999 ns is 1 ms.
  if (nanoseconds < 0) return Err{InventoryError{inventory_error::kIo}};
  return static_cast<std::uint64_t>(nanoseconds) / 1000000U;
}

}  // namespace bw
