/*
 * Seals a copy import by writing one JSON record of the files in the publication ledger, and reads
 * that record back later. Writing goes from the ledger's targets through an ImportReceipt to
 * bytes, then to a new file or a byte comparison with the one already there. Reading goes the
 * other way: parsing checks shape and path safety, then the reader applies schema, kind,
 * fingerprint, count and uniqueness rules. Both directions derive the same path from the profile
 * folder. The ledger's targets must all be registered before the record is written, since it is
 * never extended.
 */
#include "profile/migration/import/import_receipt.h"

#include <algorithm>

#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "platform/files/bound_directory.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/archive_segment_copies.h"
#include "profile/backup/backup_stop.h"
#include "profile/side_records/bounded_json_size.h"

namespace bw {
namespace {

// Uppercase digits are refused because fingerprints are later compared byte for byte, so one
// digest must have one spelling.
bool receipt_digest_well_formed(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::optional<ImportReceipt> read_import_receipt(std::string_view bytes) {
  if (has_bom_or_nul(bytes)) return std::nullopt;
  auto json = parse_strict_json(bytes);
  if (!json) return std::nullopt;
  auto members = read_record_members(*json, {"schema", "kind", "source_fingerprint", "targets"});
  if (!members) return std::nullopt;
  const auto& m = *members;
  auto schema = read_u32(m[0]);
  auto kind = read_text(m[1]);
  auto fingerprint = read_text(m[2]);
  // A null member has to be caught here, since the next step dereferences m[3].
  if (!schema || !kind || !fingerprint || m[3] == nullptr) return std::nullopt;
  auto targets = read_import_target_bindings(*m[3]);
  if (!targets) return std::nullopt;
  // Every published file is named by a safe absolute path.
  for (const ImportTargetBinding& target : *targets) {
    if (!is_safe_absolute_path(target.binding.resolved_path)) return std::nullopt;
  }
  return ImportReceipt{*schema, std::move(*kind), std::move(*fingerprint), std::move(*targets)};
}

// Climbs one level from the profile folder and descends into its sibling: /data/profile gives
// /data/journals/profile-import-materialization.json. A folder without a parent is an invalid
// request.
StorageResult<std::string> materialization_record_path(std::string_view profile_folder) {
  const auto root = parent_path(profile_folder);
  if (!root) return storage_error(StorageErrorKind::InvalidRequest);
  auto journals = join_child_name(*root, "journals");
  if (!journals) return storage_error(StorageErrorKind::InvalidRequest);
  auto path = join_child_name(*journals, kImportReceiptName);
  if (!path) return storage_error(StorageErrorKind::InvalidRequest);
  return std::move(*path);
}

StorageResult<std::string> write_import_receipt(const ImportReceipt& receipt) {
  auto out = BoundedJsonWriter::writing(kMaxPublishIntentBytes);
  out.begin_object()
      .key("schema").u64(receipt.schema)
      .key("kind").text(receipt.kind)
      .key("source_fingerprint").text(receipt.source_fingerprint)
      .key("targets").begin_array();
  for (const auto& target : receipt.targets) {
    // Stops once the writer has failed; the failure kind is kept and sorted out after the closing
    // calls.
    if (!out.ok()) break;
    out.begin_object().key("role").text(target.role).key("binding");
    write_file_binding_json(out, target.binding);
    out.end_object();
  }
  out.end_array().end_object();
  switch (out.failure()) {
    case BackupJsonFailure::None: return std::move(out.text_written());
    case BackupJsonFailure::Exceeded:
      // The full size is not known at this point, so the needed size is given as one past the
      // limit: 32769 against 32768.
      return Err{backup_limit(5, kMaxPublishIntentBytes + 1, kMaxPublishIntentBytes)};
    case BackupJsonFailure::InvalidText: break;
  }
  return storage_error(StorageErrorKind::Encoding);
}

StorageStatus write_import_materialization(std::string_view profile_folder, std::string_view source_fingerprint,
                                           PublicationLedger& ledger) {
  if (!receipt_digest_well_formed(source_fingerprint) || ledger.targets.empty() ||
      ledger.targets.size() > kMaxImportTargets) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // The targets are verified before their identities are copied into the receipt, and again once
  // the record exists, so success means they passed on both sides of the write.
  BW_TRY_STATUS(verify_published_targets(ledger));
  BW_TRY(auto path, materialization_record_path(profile_folder));
  const auto journals_path = parent_path(path);
  if (!journals_path) return storage_error(StorageErrorKind::InvalidRequest);
  // The folder derived from the profile folder must be the one the ledger names, otherwise the
  // record would land under another data root.
  if (!paths_equal_by_components(*journals_path, ledger.journals_folder)) return storage_changed();
  ImportReceipt receipt{1, std::string(kImportReceiptKind), std::string(source_fingerprint), {}};
  for (const auto& target : ledger.targets) {
    // The inner braces fill the binding by position: volume serial, file index, path.
    // PublishedTarget declares path, index, serial, so the order must not be copied from there.
    receipt.targets.push_back({target.role, {target.volume_serial, target.file_index, target.path}});
  }
  BW_TRY(auto bytes, write_import_receipt(receipt));
  BW_TRY_AS(storage_error, auto journals, bind_directory_path(*journals_path));
  auto record = write_new_file_verified(path, bytes_of(bytes));
  if (!record) {
    // Only an existing record lets the call go on, which makes a rerun after an earlier write
    // possible. It is opened for reading and never overwritten.
    if (record.error() != PlatformError::AlreadyExists) return storage_error(record.error());
    record = open_file_exclusive_read(path);
    if (!record) return storage_error(record.error());
  }
  BW_TRY_AS(storage_error, auto read, read_bound_file(*record, kMaxPublishIntentBytes));
  // The comparison is on raw bytes, so the same targets registered in another order count as a
  // change, not as the same record.
  if (std::string_view(reinterpret_cast<const char*>(read.data()), read.size()) != bytes) return storage_changed();
  // The record must be a file of its own, not one whose identity the ledger already holds.
  if (ledger_contains_identity(ledger, record->file_index(), record->volume_serial())) return storage_changed();
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(*record));
  BW_TRY_STATUS(verify_published_targets(ledger));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(journals));
  return Ok<StorageError>();
}

StorageResult<ReadImportReceipt> read_import_materialization(std::string_view profile_folder,
                                                             std::string_view expected_fingerprint) {
  if (!receipt_digest_well_formed(expected_fingerprint)) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY(auto path, materialization_record_path(profile_folder));
  BW_TRY_AS(storage_error, auto record, open_file_exclusive_read(path));
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(record, kMaxPublishIntentBytes));
  auto receipt = read_import_receipt(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!receipt || receipt->schema != 1 || receipt->kind != kImportReceiptKind ||
      receipt->source_fingerprint != expected_fingerprint || receipt->targets.empty() ||
      receipt->targets.size() > kMaxImportTargets) {
    return storage_changed();
  }
  for (std::size_t i = 0; i < receipt->targets.size(); ++i) {
    const auto& target = receipt->targets[i];
    if (!is_import_role(target.role)) return storage_changed();
    // Each target is compared with those before it, by role and by file index plus volume serial,
    // so two paths to one file are caught. The count check above bounds this at 130816 comparisons
    // for 512 targets.
    for (std::size_t j = 0; j < i; ++j) {
      const auto& earlier = receipt->targets[j];
      if (earlier.role == target.role || (earlier.binding.file_index == target.binding.file_index &&
                                          earlier.binding.volume_serial == target.binding.volume_serial)) {
        return storage_changed();
      }
    }
  }
  BW_TRY_STATUS_AS(storage_error, recheck_bound_file(record));
  // The open record travels with the parsed receipt, so the caller keeps holding the very file
  // that was read.
  return ReadImportReceipt{std::move(*receipt), std::move(record)};
}

}  // namespace bw
