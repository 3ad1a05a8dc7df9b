/*
 * Compares a prepared cutover's records with each other and with the files actually bound, before
 * they are relied on. The intent is held against the profile folder, database and backup folder,
 * then against its own publication data, and the backup manifest is held against the intent. The
 * functions share no state and write nothing; each returns at its first disagreement, mostly as a
 * plain mismatch that does not say which field differed.
 */
#include "profile/migration/cutover/prepared_cutover_checks.h"

#include <limits>
#include <string>

#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_manifest.h"
#include "profile/migration/cutover/binding_values.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {
namespace {

// Compares with `expected`, so it also serves members that must be false. A missing or non-boolean
// member fails either way: absence does not count as false.
bool is_true(const Json& manifest, const char* name, bool expected) {
  const Json* found = find_member(manifest, name);
  return found != nullptr && found->is_boolean() && found->get<bool>() == expected;
}

bool manifest_text_is(const Json& manifest, const char* name, std::string_view expected) {
  const std::string* found = text_member(manifest, name);
  return found != nullptr && *found == expected;
}

// The type is tested before the value, so true, "1" and 1.0 are refused.
bool is_one(const Json& manifest, const char* name) {
  const Json* found = find_member(manifest, name);
  return found != nullptr && found->is_number_integer() && as_u64(*found) == 1u;
}

std::optional<FileBinding> manifest_member_binding(const Json& manifest, const char* name) {
  return read_binding_value(find_member(manifest, name));
}

// An absent member gives no identity, which the caller treats as a mismatch.
std::optional<IdentityBinding> member_identity(const Json& manifest) {
  const Json* found = find_member(manifest, "installation");
  if (found == nullptr) return std::nullopt;
  return read_identity_binding_json(*found);
}

// Exactly seven texts, then the backups' own check of their order and wording.
bool restrictions_hold(const Json& manifest) {
  const Json* found = find_member(manifest, "restrictions");
  if (found == nullptr || !found->is_array() || found->size() != kBackupRestrictions.size()) return false;
  std::vector<std::string> texts;
  for (const Json& element : *found) {
    // The type must be known before get, which throws on an element that is not text.
    if (!element.is_string()) return false;
    texts.push_back(element.get<std::string>());
  }
  return is_permitted_restriction_list(texts);
}

}  // namespace

bool binding_matches(const FileBinding& recorded, const FileBinding& actual) {
  return same_file_binding(recorded, actual);
}

// Ties the intent to this attempt's files. Its own fields are tested first, then the bindings of
// folder and database, then the manifest's place and size, and last the installation verifier.
StorageStatus check_cutover_intent(const CutoverIntent& intent, const FileBinding& profile_folder,
                                   const FileBinding& database, std::string_view backup_folder) {
  // The attempt is 32 lower-case hex digits and must be the very attempt the backup was made for,
  // so a backup left by another attempt does not pass.
  if (intent.schema != 1 || !is_lower_hex(intent.attempt, 32) || intent.backup.attempt != intent.attempt ||
      !is_lower_hex(intent.backup.sha256, 64)) {
    return cutover_mismatch();
  }
  // The time is unsigned here but is cast to a signed 64-bit value when the transaction writes;
  // 2^63 would turn negative there, so the signed maximum is the upper bound.
  if (intent.requested_at < 1 ||
      intent.requested_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return cutover_mismatch();
  }
  if (!binding_matches(intent.profile, profile_folder) || !binding_matches(intent.database, database)) {
    return cutover_mismatch();
  }
  // The path is built from the backup folder in use and compared by components, so a manifest of
  // the same name in another folder is refused. A name that cannot be joined is a mismatch too.
  auto manifest_path = join_child_name(backup_folder, kManifestName);
  if (!manifest_path || !paths_equal_by_components(intent.backup.manifest.resolved_path, *manifest_path)) {
    return cutover_mismatch();
  }
  if (intent.backup.bytes < 1 || intent.backup.bytes > kMaxManifestBytes) return cutover_mismatch();
  // The one failure here reported as a Binding error of the profile, which sets a bad installation
  // apart from records that disagree.
  if (!check_installation_verifier(intent.installation)) {
    return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  return Ok<StorageError>();
}

// Publication data goes with exactly one case. If a selector already existed, neither the
// publication nor its digest may be there; if none existed, both must be, and the selection must
// use Dpapi protection.
StorageStatus check_intent_publication(const CutoverIntent& intent) {
  if (intent.original_selector.existing) {
    if (intent.publication || intent.publication_metadata_sha256) return cutover_mismatch();
    return Ok<StorageError>();
  }
  if (!intent.publication || !intent.publication_metadata_sha256 ||
      intent.selection.protection != CredentialProtection::Dpapi) {
    return cutover_mismatch();
  }
  const auto& metadata = intent.publication->metadata;
  // Hashed again from the metadata bytes the intent carries, so the recorded digest cannot
  // describe other bytes.
  const std::string digest =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(metadata.data()), metadata.size()));
  if (*intent.publication_metadata_sha256 != digest) return cutover_mismatch();
  return Ok<StorageError>();
}

// Checks the member set first, then the values that can be compared with the intent or with fixed
// texts. For members such as main, payloads, bounds and the inventories only presence is
// established here; their contents are not examined.
StorageStatus check_manifest_top_level(const Json& manifest, const CutoverIntent& intent) {
  // The two archive members come together or not at all: a backup of a
  // profile without sealed journal segments has neither. A backup whose
  // segments sit in the store beside it names that store instead.
  const bool archives = find_member(manifest, "archive_segments") != nullptr;
  // Archives take precedence, so a manifest with both kinds of segments is held to the archive
  // list and fails on the extra member. A directory member without its segments sets neither flag
  // and fails against the shorter list.
  const bool stored = !archives && find_member(manifest, "sealed_history_segments") != nullptr;
  const std::string_view directory_member = stored ? "sealed_history_directory" : "archive_directory";
  const std::string_view segments_member = stored ? "sealed_history_segments" : "archive_segments";
  const bool members =
      archives || stored
          ? has_exact_members(manifest, {"schema", "contract", "attempt_id", "purpose", "previous_attempt",
                                         "complete_permitted_recovery_set", "cross_store_atomic", "profile",
                                         "database", "installation", "start_unix_ms", "end_unix_ms", "bounds",
                                         "main", "auxiliary_directory", "auxiliary", "payload_directory",
                                         "payloads", directory_member, segments_member, "inventory_before",
                                         "inventory_after", "inventory_changes", "sqlite_components",
                                         "restrictions"})
          : has_exact_members(manifest, {"schema", "contract", "attempt_id", "purpose", "previous_attempt",
                                         "complete_permitted_recovery_set", "cross_store_atomic", "profile",
                                         "database", "installation", "start_unix_ms", "end_unix_ms", "bounds",
                                         "main", "auxiliary_directory", "auxiliary", "payload_directory",
                                         "payloads", "inventory_before", "inventory_after",
                                         "inventory_changes", "sqlite_components", "restrictions"});
  // Must precede the value checks: an unknown extra member is refused here, which none of the
  // later lookups by name would notice.
  if (!members) return cutover_mismatch();
  if (archives && !manifest_text_is(manifest, "archive_directory", kArchiveDirectory)) return cutover_mismatch();
  if (stored) {
    // The store's name varies between backups, so it is tested against the naming rule, while the
    // archive directory must equal one constant.
    const std::string* store = text_member(manifest, "sealed_history_directory");
    if (store == nullptr || !is_sealed_history_directory_name(*store)) return cutover_mismatch();
  }
  // The attempt id links the manifest to the intent. cross_store_atomic has to be present and
  // false; a manifest that claims true is refused.
  if (!is_one(manifest, "schema") || !manifest_text_is(manifest, "contract", kBackupContract) ||
      !manifest_text_is(manifest, "attempt_id", intent.attempt) ||
      !manifest_text_is(manifest, "purpose", kBackupPurpose) ||
      !is_true(manifest, "complete_permitted_recovery_set", true) || !is_true(manifest, "cross_store_atomic", false)) {
    return cutover_mismatch();
  }
  // An unreadable binding counts as a mismatch. Both are compared with the intent, which
  // check_cutover_intent compares with the files actually held.
  auto profile = manifest_member_binding(manifest, "profile");
  auto database = manifest_member_binding(manifest, "database");
  if (!profile || !binding_matches(intent.profile, *profile) || !database ||
      !binding_matches(intent.database, *database)) {
    return cutover_mismatch();
  }
  // The whole identity must be equal, so a backup of another installation is refused even where
  // the folder and database bindings agree.
  auto installation = member_identity(manifest);
  if (!installation || !(*installation == intent.installation)) return cutover_mismatch();
  if (!manifest_text_is(manifest, "payload_directory", kPayloadDirectory) ||
      !manifest_text_is(manifest, "auxiliary_directory", kAuxiliaryDirectory) || !restrictions_hold(manifest)) {
    return cutover_mismatch();
  }
  return Ok<StorageError>();
}

}  // namespace bw
