/*
 * Turns a filled BackupManifest into one JSON text and holds the naming and wording rules that go
 * with it. The small writers each append members to the object their caller has opened, and
 * write_manifest calls them in the fixed order in which the members appear in the text. They all
 * share one bounded writer that keeps its own failure state, so none of them returns a result.
 * serialize_backup_manifest looks at that state once, after the whole walk, and gives out the text
 * only if nothing failed.
 */
#include "profile/backup/backup_manifest.h"

#include <algorithm>
#include <limits>

namespace bw {
namespace {

void write_interval(BoundedJsonWriter& out, const ObservationInterval& interval) {
  out.key("interval").begin_object()
      .key("start_unix_ms").u64(interval.start_unix_ms)
      .key("end_unix_ms").u64(interval.end_unix_ms)
      .end_object();
}

void write_binding_member(BoundedJsonWriter& out, std::string_view name, const FileBinding& binding) {
  out.key(name);
  write_file_binding_json(out, binding);
}

// Adds members to a coverage object that is already open. write_manifest opens it before the call
// and closes it afterwards, as it does for the snapshot, reference and opaque copy writers.
void write_absent(BoundedJsonWriter& out, const AbsentObserved& absent) {
  out.key("disposition").text("absent_observed").key("source").text(absent.source);
  write_interval(out, absent.interval);
}

void write_store_snapshot(BoundedJsonWriter& out, const StoreSnapshotCoverage& copy) {
  out.key("disposition").text("snapshot");
  write_binding_member(out, "source", copy.source);
  write_binding_member(out, "artifact", copy.artifact);
  out.key("name").text(copy.name)
      .key("bytes").u64(copy.bytes)
      .key("sha256").text(copy.sha256)
      .key("source_journal").text(copy.source_journal)
      .key("artifact_journal").text(copy.artifact_journal)
      .key("integrity_verified").boolean(copy.integrity_verified)
      .key("schema_verified").boolean(copy.schema_verified);
  write_interval(out, copy.interval);
}

void write_plaintext_reference(BoundedJsonWriter& out, const PlaintextReferenceCoverage& reference) {
  out.key("disposition").text("plaintext_reference_only");
  write_binding_member(out, "source", reference.source);
  out.key("selected_path").text(reference.selected_path)
      .key("protection").text(reference.protection)
      .key("available").boolean(reference.available)
      .key("content_read").boolean(reference.content_read)
      .key("content_hashed").boolean(reference.content_hashed);
  write_interval(out, reference.interval);
}

// The members that payload copies and archive segments have in common. The disposition is left to
// write_opaque_copy, so the record of a segment carries none.
void write_copy_members(BoundedJsonWriter& out, const OpaqueCopyCoverage& copy) {
  write_binding_member(out, "source", copy.source);
  write_binding_member(out, "artifact", copy.artifact);
  out.key("name").text(copy.name)
      .key("bytes").u64(copy.bytes)
      .key("sha256").text(copy.sha256)
      .key("verified").boolean(copy.verified);
  write_interval(out, copy.interval);
}

void write_opaque_copy(BoundedJsonWriter& out, const OpaqueCopyCoverage& copy) {
  out.key("disposition").text("opaque_copy");
  write_copy_members(out, copy);
}

// The store name picks both keys. With an empty name the segments go under "archive_directory"
// (value "archives") and "archive_segments"; with "sealed-history-0123456789abcdef" they go under
// "sealed_history_directory", holding that name, and "sealed_history_segments".
void write_archive_segments(BoundedJsonWriter& out, const std::vector<ArchiveSegmentCopyRecord>& segments,
                            const std::string& store) {
  // Leaves before any key is written, so a store name without segments does not show up in the
  // text either.
  if (segments.empty()) return;
  if (!store.empty()) {
    out.key("sealed_history_directory").text(store).key("sealed_history_segments");
  } else {
    out.key("archive_directory").text(kArchiveDirectory).key("archive_segments");
  }
  out.begin_array();
  for (const auto& segment : segments) {
    // After a failure the text is thrown away by serialize_backup_manifest, so walking the
    // remaining segments would be wasted work. The payload loop in write_manifest stops for the
    // same reason.
    if (!out.ok()) break;
    out.begin_object();
    write_copy_members(out, segment);
    out.end_object();
  }
  out.end_array();
}

void write_paths(BoundedJsonWriter& out, std::string_view name, const std::vector<std::string>& paths) {
  out.key(name).begin_array();
  for (const auto& path : paths) out.text(path);
  out.end_array();
}

void write_main(BoundedJsonWriter& out, const DatabaseArtifactRecord& main) {
  out.key("main").begin_object();
  write_binding_member(out, "source", main.source);
  write_binding_member(out, "artifact", main.artifact);
  out.key("name").text(main.name)
      .key("bytes").u64(main.bytes)
      .key("sha256").text(main.sha256)
      .key("source_journal").text(main.source_journal)
      .key("start_unix_ms").u64(main.start_unix_ms)
      .key("end_unix_ms").u64(main.end_unix_ms)
      .key("integrity_verified").boolean(main.integrity_verified)
      .key("schema_verified").boolean(main.schema_verified)
      .end_object();
}

void write_bounds(BoundedJsonWriter& out, const ManifestBounds& bounds) {
  out.key("bounds").begin_object()
      .key("total_bytes").u64(bounds.total_bytes)
      .key("database_bytes").u64(bounds.database_bytes)
      .key("manifest_bytes").u64(bounds.manifest_bytes)
      .key("preparation_ms").u64(bounds.preparation_ms)
      .key("per_store_ms").u64(bounds.per_store_ms)
      .key("inventory");
  write_inventory_limit_json(out, bounds.inventory);
  out.end_object();
}

// Several chains end in a key whose value is written by the next statement or helper, so
// statements cannot be moved or dropped on their own: a key would lose its value or take the wrong
// one.
void write_manifest(BoundedJsonWriter& out, const BackupManifest& m) {
  out.begin_object()
      .key("schema").u64(m.schema)
      .key("contract").text(m.contract)
      .key("attempt_id").text(m.attempt_id)
      .key("purpose").text(m.purpose)
      .key("previous_attempt");
  // The key is written in both cases, with null standing for a first attempt, so a reader can
  // count on finding it.
  if (m.previous_attempt) {
    out.begin_object()
        .key("attempt_id").text(m.previous_attempt->attempt_id)
        .key("manifest_sha256").text(m.previous_attempt->manifest_sha256)
        .end_object();
  } else {
    out.null();
  }
  out.key("complete_permitted_recovery_set").boolean(m.complete_permitted_recovery_set)
      .key("cross_store_atomic").boolean(m.cross_store_atomic);
  write_binding_member(out, "profile", m.profile);
  write_binding_member(out, "database", m.database);
  out.key("installation").begin_object()
      .key("installation_id").text(m.installation.installation_id)
      .key("public_key_b64").text(m.installation.public_key_b64)
      .end_object()
      .key("start_unix_ms").u64(m.start_unix_ms)
      .key("end_unix_ms").u64(m.end_unix_ms);
  write_bounds(out, m.bounds);
  write_main(out, m.main);
  out.key("auxiliary_directory").text(m.auxiliary_directory).key("auxiliary").begin_array();
  for (const auto& entry : m.auxiliary) {
    out.begin_object().key("role").text(auxiliary_store_role_text(entry.role)).key("coverage").begin_object();
    // An auxiliary entry holds one of two alternatives, so once absence is ruled out the std::get
    // below finds the snapshot.
    if (const auto* absent = std::get_if<AbsentObserved>(&entry.coverage)) {
      write_absent(out, *absent);
    } else {
      write_store_snapshot(out, std::get<StoreSnapshotCoverage>(entry.coverage));
    }
    out.end_object().end_object();
  }
  out.end_array().key("payload_directory").text(m.payload_directory).key("payloads").begin_array();
  for (const auto& entry : m.payloads) {
    if (!out.ok()) break;
    out.begin_object().key("role").text(payload_role_text(entry.role)).key("coverage").begin_object();
    // A payload has three alternatives and the last branch takes whatever is not named. A fourth
    // one that does not convert to OpaqueCopyCoverage stops the build here instead of being
    // written under the wrong disposition.
    std::visit(
        [&](const auto& coverage) {
          using C = std::decay_t<decltype(coverage)>;
          if constexpr (std::is_same_v<C, AbsentObserved>) write_absent(out, coverage);
          else if constexpr (std::is_same_v<C, PlaintextReferenceCoverage>) write_plaintext_reference(out, coverage);
          else write_opaque_copy(out, coverage);
        },
        entry.coverage);
    out.end_object().end_object();
  }
  out.end_array();
  write_archive_segments(out, m.archive_segments, m.sealed_history_directory);
  out.key("inventory_before");
  write_inventory_json(out, m.inventory_before);
  out.key("inventory_after");
  write_inventory_json(out, m.inventory_after);
  out.key("inventory_changes").begin_object();
  write_paths(out, "added", m.inventory_changes.added);
  write_paths(out, "removed", m.inventory_changes.removed);
  write_paths(out, "changed", m.inventory_changes.changed);
  out.end_object().key("sqlite_components").begin_array();
  for (const auto& component : m.sqlite_components) {
    out.begin_object().key("path").text(component.path).key("metadata");
    if (component.metadata) write_file_metadata_json(out, *component.metadata); else out.null();
    out.key("observed_unix_ms").u64(component.observed_unix_ms)
        .key("database_artifact").optional_text(component.database_artifact)
        .key("independent_restore_allowed").boolean(component.independent_restore_allowed)
        .end_object();
  }
  out.end_array();
  write_paths(out, "restrictions", m.restrictions);
  out.end_object();
}

}  // namespace

// The limit covers the whole text, and failures are told apart only here: too long becomes Limit
// with its numbers, bad text becomes Encoding.
StorageResult<std::string> serialize_backup_manifest(const BackupManifest& manifest, std::uint64_t limit) {
  auto out = BoundedJsonWriter::writing(limit);
  write_manifest(out, manifest);
  switch (out.failure()) {
    case BackupJsonFailure::None: return std::move(out.text_written());
    case BackupJsonFailure::Exceeded: {
      StorageError error{StorageErrorKind::Limit};
      error.detail = backup_bound::kManifest;
      // The smallest size that would not have fitted, not the real length of the manifest: a limit
      // of 100 gives 101. At the largest 64-bit value the addition would wrap to 0, so the limit
      // itself is reported.
      error.needed = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
      error.allowed = limit;
      return Err{error};
    }
    case BackupJsonFailure::InvalidText: break;
  }
  return storage_error(StorageErrorKind::Encoding);
}

std::string sealed_history_directory_name(const IdentityBinding& installation) {
  // An installation id shorter than 16 characters gives a shorter name without an error, and
  // is_sealed_history_directory_name then refuses that name.
  return std::string(kSealedHistoryDirectoryPrefix) + installation.installation_id.substr(0, 16);
}

// Accepts the prefix followed by exactly 16 lowercase hexadecimal digits.
// "sealed-history-0123456789abcdef" passes; the same name with "ABCDEF" at its end, or with one
// digit more or less, does not.
bool is_sealed_history_directory_name(std::string_view name) {
  if (!name.starts_with(kSealedHistoryDirectoryPrefix)) return false;
  const std::string_view digits = name.substr(kSealedHistoryDirectoryPrefix.size());
  return digits.size() == 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_permitted_restriction_list(const std::vector<std::string>& list) {
  // Equal sizes are settled first because the loop indexes the fixed array by the position in the
  // list. Comparing by position also refuses a list that has the right texts in another order or
  // one of them twice.
  if (list.size() != kBackupRestrictions.size()) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] != kBackupRestrictions[i]) return false;
  }
  return true;
}

}  // namespace bw
