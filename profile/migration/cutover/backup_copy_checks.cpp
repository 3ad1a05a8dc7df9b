#include "profile/migration/cutover/backup_copy_checks.h"

#include <array>

#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/sealed_history_store.h"
#include "profile/migration/cutover/binding_values.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

constexpr std::uint64_t kStoreCopyLimit = 268435456;

bool copy_text_is(const Json& object, const char* name, std::string_view expected) {
  const std::string* found = text_member(object, name);
  return found != nullptr && *found == expected;
}

bool is_bool(const Json& object, const char* name, bool expected) {
  const Json* found = find_member(object, name);
  return found != nullptr && found->is_boolean() && found->get<bool>() == expected;
}

std::optional<FileBinding> copy_member_binding(const Json& object, const char* name) {
  return read_binding_value(find_member(object, name));
}

bool binding_is(const Json& object, const char* name, const FileBinding& expected) {
  auto binding = copy_member_binding(object, name);
  return binding && same_file_binding(*binding, expected);
}

// `beside`: the subfolder is the store beside the backup folder, whose
// files count against the store's bound, not the backup's.
StorageStatus verify_backup_artifact(CopyCheck& check, const Json& record, std::string_view subfolder,
                                     const std::string& name, std::uint64_t limit, bool beside = false) {
  BW_TRY_STATUS(cutover_stop_check(check.control));
  if (!copy_text_is(record, "name", name)) return cutover_mismatch();
  std::string base = check.backup_folder->final_path();
  if (beside) {
    auto parent = parent_path(base);
    if (!parent) return cutover_mismatch();
    base = std::move(*parent);
  }
  if (!subfolder.empty()) {
    BW_TRY_AS(storage_error, auto joined, join_child_name(base, subfolder));
    BW_TRY_AS(storage_error, auto bound, bind_directory_path(joined));
    // A junction or link to elsewhere resolves to another path.
    if (!paths_equal_by_components(bound.final_path(), joined)) return cutover_mismatch();
    base = bound.final_path();
    check.copies.artifact_directories.push_back(std::move(bound));
  }
  BW_TRY_AS(storage_error, auto target, join_child_name(base, name));
  auto artifact = copy_member_binding(record, "artifact");
  const Json* bytes_value = find_member(record, "bytes");
  const std::string* sha256 = text_member(record, "sha256");
  if (!artifact || bytes_value == nullptr || sha256 == nullptr) return cutover_mismatch();
  auto bytes = as_u64(*bytes_value);
  if (!bytes || !bytes_value->is_number_integer()) return cutover_mismatch();
  if (!paths_equal_by_components(artifact->resolved_path, target) || *bytes > limit) return cutover_mismatch();
  if (!is_lower_hex(*sha256, 64)) return cutover_mismatch();
  std::uint64_t& total = beside ? check.stored_total : check.total;
  const std::uint64_t total_limit = beside ? SealedHistoryBounds{}.total_bytes : kBackupTotalLimit;
  if (total + *bytes < total || total + *bytes > total_limit) return cutover_mismatch();
  total += *bytes;
  BW_TRY_AS(storage_error, auto file, open_file_exclusive_read(target));
  if (!same_file_binding(*artifact, file_binding_of(file))) return cutover_mismatch();
  const FileBinding& selected = check.intent->selection.binding;
  if (file.volume_serial() == selected.volume_serial && file.file_index() == selected.file_index) {
    return cutover_mismatch();
  }
  for (const BoundFile& earlier : check.copies.artifact_files) {
    if (earlier.volume_serial() == file.volume_serial() && earlier.file_index() == file.file_index()) {
      return cutover_mismatch();
    }
  }
  BW_TRY(auto digest, hash_backup_file_bounded(target, limit, check.control));
  if (digest.bytes != *bytes || digest.sha256 != *sha256) return cutover_mismatch();
  check.copies.artifact_files.push_back(std::move(file));
  return Ok<StorageError>();
}

StorageStatus check_database_copy(const Json& manifest, CopyCheck& check) {
  const Json* main = find_member(manifest, "main");
  if (main == nullptr ||
      !has_exact_members(*main, {"source", "artifact", "name", "bytes", "sha256", "source_journal", "start_unix_ms",
                                 "end_unix_ms", "integrity_verified", "schema_verified"})) {
    return cutover_mismatch();
  }
  if (!binding_is(*main, "source", check.intent->database) || !copy_text_is(*main, "source_journal", "delete") ||
      !is_bool(*main, "integrity_verified", true) || !is_bool(*main, "schema_verified", true)) {
    return cutover_mismatch();
  }
  return verify_backup_artifact(check, *main, {}, "customer.sqlite3", kStoreCopyLimit);
}

StorageStatus check_auxiliary_stores(const Json& manifest, CopyCheck& check) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kStores = {{
      {"provider_budget", "provider-budget.sqlite3"},
      {"shared_nonce", "provider-nonce.sqlite3"},
      {"alerts", "alerts.sqlite3"},
  }};
  const Json* auxiliary = find_member(manifest, "auxiliary");
  if (auxiliary == nullptr || !auxiliary->is_array() || auxiliary->size() != kStores.size()) return cutover_mismatch();
  for (std::size_t i = 0; i < kStores.size(); ++i) {
    const Json& entry = (*auxiliary)[i];
    if (!has_exact_members(entry, {"role", "coverage"}) || !copy_text_is(entry, "role", kStores[i].first)) {
      return cutover_mismatch();
    }
    const Json& coverage = *find_member(entry, "coverage");
    if (text_member(coverage, "disposition") == nullptr) return cutover_mismatch();
    if (copy_text_is(coverage, "disposition", "absent_observed")) {
      if (!has_exact_members(coverage, {"disposition", "source", "interval"})) return cutover_mismatch();
      continue;
    }
    if (!has_exact_members(coverage, {"disposition", "source", "artifact", "name", "bytes", "sha256", "source_journal",
                                      "artifact_journal", "integrity_verified", "schema_verified", "interval"}) ||
        !copy_text_is(coverage, "disposition", "snapshot") || !copy_text_is(coverage, "artifact_journal", "delete") ||
        !is_bool(coverage, "integrity_verified", true) || !is_bool(coverage, "schema_verified", true)) {
      return cutover_mismatch();
    }
    BW_TRY_STATUS(verify_backup_artifact(check, coverage, kAuxiliaryDirectory, std::string(kStores[i].second),
                                         kStoreCopyLimit));
  }
  return Ok<StorageError>();
}

struct PayloadSlot {
  std::string_view role;
  std::string name;
  std::uint64_t limit;
};

PayloadSlot payload_slot(std::size_t p) {
  switch (p) {
    case 0:
      return {"selector", "credential-location.json", 8192};
    case 1:
      return {"installation_identity", "brackenway-identity.dpapi", 32768};
    case 2:
      return {"selected_credentials", "credentials.dpapi", 32768};
    case 3:
      return {"local_miners", "local-miners-v1.json", 262144};
    default: {
      std::string digits = std::to_string(p);
      if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
      return {"completed_shutdown", "shutdown-" + digits + ".json", 4096};
    }
  }
}

StorageStatus check_payloads(const Json& manifest, CopyCheck& check) {
  const Json* payloads = find_member(manifest, "payloads");
  if (payloads == nullptr || !payloads->is_array() || payloads->size() < 4 || payloads->size() > kMaxPayloadEntries) {
    return cutover_mismatch();
  }
  const CutoverIntent& intent = *check.intent;
  for (std::size_t p = 0; p < payloads->size(); ++p) {
    BW_TRY_STATUS(cutover_stop_check(check.control));
    const Json& entry = (*payloads)[p];
    const PayloadSlot slot = payload_slot(p);
    if (!has_exact_members(entry, {"role", "coverage"}) || !copy_text_is(entry, "role", slot.role)) {
      return cutover_mismatch();
    }
    const Json& coverage = *find_member(entry, "coverage");
    if (text_member(coverage, "disposition") == nullptr) return cutover_mismatch();
    if (copy_text_is(coverage, "disposition", "absent_observed")) {
      if (!has_exact_members(coverage, {"disposition", "source", "interval"})) return cutover_mismatch();
      if ((p == 0 && !intent.original_selector.existing) || p == 3) continue;
      return cutover_mismatch();
    }
    if (copy_text_is(coverage, "disposition", "plaintext_reference_only")) {
      if (!has_exact_members(coverage, {"disposition", "source", "selected_path", "protection", "available",
                                        "content_read", "content_hashed", "interval"}) ||
          p != 2 || intent.selection.protection != CredentialProtection::Plaintext ||
          !binding_is(coverage, "source", intent.selection.binding) ||
          !copy_text_is(coverage, "protection", "plaintext") || !is_bool(coverage, "available", true) ||
          !is_bool(coverage, "content_read", false) || !is_bool(coverage, "content_hashed", false)) {
        return cutover_mismatch();
      }
      continue;
    }
    if (!copy_text_is(coverage, "disposition", "opaque_copy") ||
        !has_exact_members(coverage,
                           {"disposition", "source", "artifact", "name", "bytes", "sha256", "verified", "interval"}) ||
        !is_bool(coverage, "verified", true)) {
      return cutover_mismatch();
    }
    if (p == 0 &&
        (!intent.original_selector.existing || !binding_is(coverage, "source", intent.original_selector.binding) ||
         !copy_text_is(coverage, "sha256", intent.original_selector.sha256))) {
      return cutover_mismatch();
    }
    if (p == 2 && (intent.selection.protection != CredentialProtection::Dpapi ||
                   !binding_is(coverage, "source", intent.selection.binding))) {
      return cutover_mismatch();
    }
    BW_TRY_STATUS(verify_backup_artifact(check, coverage, kPayloadDirectory, slot.name, slot.limit));
  }
  return Ok<StorageError>();
}

// Every sealed journal segment, oldest first, under its own name in the
// archives folder or in the sealed-history store beside the backup folder;
// none at all is what a backup without segments records.
StorageStatus check_archive_segments(const Json& manifest, CopyCheck& check) {
  const Json* copied = find_member(manifest, "archive_segments");
  const Json* stored = find_member(manifest, "sealed_history_segments");
  if (copied != nullptr && stored != nullptr) return cutover_mismatch();
  const Json* segments = copied != nullptr ? copied : stored;
  if (segments == nullptr) return Ok<StorageError>();
  if (!segments->is_array() || segments->empty() || segments->size() > kMaxArchiveSegmentNumber) {
    return cutover_mismatch();
  }
  const std::string* store = text_member(manifest, "sealed_history_directory");
  if (stored != nullptr && (store == nullptr || !is_sealed_history_directory_name(*store))) return cutover_mismatch();
  const std::string_view folder = copied != nullptr ? kArchiveDirectory : std::string_view(*store);
  std::uint32_t previous = 0;
  for (const Json& segment : *segments) {
    BW_TRY_STATUS(cutover_stop_check(check.control));
    // A store's copy that its note vouched for says so; earlier trees wrote
    // no such member.
    const bool vouched = stored != nullptr && find_member(segment, "vouched_by_note") != nullptr;
    if (vouched ? !has_exact_members(segment, {"source", "artifact", "name", "bytes", "sha256", "verified",
                                               "interval", "vouched_by_note"}) ||
                      !is_bool(segment, "vouched_by_note", true)
                : !has_exact_members(segment, {"source", "artifact", "name", "bytes", "sha256", "verified",
                                               "interval"})) {
      return cutover_mismatch();
    }
    if (!is_bool(segment, "verified", true)) return cutover_mismatch();
    const std::string* name = text_member(segment, "name");
    const auto number = name != nullptr ? parse_archive_segment_name(*name) : std::nullopt;
    if (!number || *number <= previous) return cutover_mismatch();
    previous = *number;
    BW_TRY_STATUS(verify_backup_artifact(check, segment, folder, *name, kStoreCopyLimit, stored != nullptr));
  }
  return Ok<StorageError>();
}

}  // namespace

StorageStatus check_backup_copies(const Json& manifest, CopyCheck& check) {
  if (check.backup_folder == nullptr || check.intent == nullptr) return storage_error(StorageErrorKind::InvalidRequest);
  BW_TRY_STATUS(check_database_copy(manifest, check));
  BW_TRY_STATUS(check_auxiliary_stores(manifest, check));
  BW_TRY_STATUS(check_payloads(manifest, check));
  return check_archive_segments(manifest, check);
}

}  // namespace bw
