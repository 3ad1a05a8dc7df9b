/*
 * Takes a cutover source to the point where only the database commit is left. The public entry
 * points differ in how the mode is found and in whether a selector staged earlier is handed in;
 * all of them meet in prepare. There the order carries the meaning: the source is proved, the
 * selector staged if the profile has none, the intent written, the selector committed, and the
 * completion written with the intent's digest. Thus an intent without a completion marks an
 * attempt that stopped in between.
 */
#include "profile/migration/cutover/cutover_preparation.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_selector.h"
#include "platform/paths/path_rules.h"
#include "profile/migration/cutover/cutover_completions.h"
#include "profile/migration/cutover/cutover_transaction.h"
#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/durable_files.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

// Hashes the raw bytes, not their JSON form, so the result is also the digest of the selector file
// once adopt_committed_selector has found exactly these bytes in it.
std::string metadata_digest(const std::vector<std::uint8_t>& metadata) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(metadata.data()), metadata.size()));
}

bool matches(const FileBinding& binding, const FileBinding& actual) { return same_file_binding(binding, actual); }

StorageResult<std::string> backup_file_path(CutoverSource& source, std::string_view name) {
  BW_TRY_AS(storage_error, auto path, join_child_name(source.backup.backup_folder.final_path(), name));
  return path;
}

// Reads and decodes the selected credentials once; nothing of them is kept.
StorageStatus prove_selected_credentials(CutoverSource& source) {
  CutoverPayload* entry = find_payload(source.backup, PayloadRole::SelectedCredentials);
  if (entry == nullptr || !entry->file) return payload_error(PayloadErrorKind::Missing, PayloadRole::SelectedCredentials);
  // Loaded only to learn whether it can be: credentials that fail to load are thus found before
  // prepare writes anything.
  auto document = load_credential_file(*source.backup.protection, *entry->file, entry->protection);
  if (!document) {
    // A document that does not decode is unreadable; the file's own failures keep their payload kind.
    const PlatformError kind = document.error();
    const bool undecodable = kind == PlatformError::Malformed || kind == PlatformError::InvalidDocument ||
                             kind == PlatformError::InvalidCredential || kind == PlatformError::SystemService;
    return payload_error(undecodable ? PayloadErrorKind::Unreadable : payload_error_of_platform(kind),
                         PayloadRole::SelectedCredentials);
  }
  return Ok<StorageError>();  // the document is wiped as it goes out of scope
}

// Records the committed selector in the inventory's selector entry, after
// proving it is the staged file, at the destination, with the staged bytes.
StorageStatus adopt_committed_selector(CutoverSource& source, BoundFile committed, const SelectorRecord& record) {
  CutoverPayload* entry = find_payload(source.backup, PayloadRole::Selector);
  if (entry == nullptr) return payload_error(PayloadErrorKind::Missing, PayloadRole::Selector);
  // The entry must still be without a file, since this path is for a profile that had no selector.
  // Volume serial and file index identify the file itself, so another file placed at the same path
  // is refused.
  if (entry->file || !paths_equal_by_components(entry->path, committed.path()) ||
      committed.volume_serial() != record.temporary.volume_serial ||
      committed.file_index() != record.temporary.file_index) {
    return payload_error(PayloadErrorKind::Changed, PayloadRole::Selector);
  }
  // Identity does not cover content, so the bytes are compared as well. A failed read is reported
  // as Changed too, and the size test keeps std::equal inside record.metadata.
  auto bytes = read_bound_file(committed, kMaxSelectorMetadataBytes);
  if (!bytes || bytes->size() != record.metadata.size() ||
      !std::equal(bytes->begin(), bytes->end(), record.metadata.begin())) {
    return payload_error(PayloadErrorKind::Changed, PayloadRole::Selector);
  }
  // prepare looks this entry up again for the completion and fails with Missing if its file is not
  // set.
  entry->file = std::move(committed);
  // The whole inventory is checked again, the new selector included; a failure names the role of
  // the payload that changed.
  for (CutoverPayload& payload : source.backup.payloads) {
    if (!payload.file) continue;
    if (auto rechecked = recheck_bound_file(*payload.file); !rechecked) {
      return payload_error(PayloadErrorKind::Changed, payload.role);
    }
  }
  return Ok<StorageError>();
}

StorageResult<PreparedCutover> prepare(CutoverSource source, CutoverMode mode, std::uint64_t requested_at,
                                       std::optional<SelectorRecord> staged) {
  // A time of 0 is refused, and the upper bound is the largest signed 64-bit value, which is also
  // the largest integer SQLite can store.
  if (source.backup.side_files || !is_lower_hex(source.backup.attempt, 32) || requested_at < 1 ||
      requested_at > static_cast<std::uint64_t>(INT64_MAX) || source.backup.protection == nullptr) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  // The layout, the store and the credentials are proved before the first write, so a source
  // refused here gets no intent or completion from this call.
  BW_TRY_STATUS(recheck_profile_layout(source.store, source.backup));
  BW_TRY_STATUS_AS(storage_error, check_cutover_source_store(source.store.connection(), source.backup.installation, mode));
  BW_TRY_STATUS(prove_selected_credentials(source));
  // prove_selected_credentials has already refused a missing entry or one without a file, which
  // the dereferences below rely on.
  CutoverPayload* selected = find_payload(source.backup, PayloadRole::SelectedCredentials);

  CutoverIntent intent;
  intent.attempt = source.backup.attempt;
  intent.profile = source.store.directory().binding();
  intent.database = file_binding_of(source.store.file());
  intent.installation = source.backup.installation;
  intent.mode = mode;
  intent.requested_at = requested_at;
  intent.selection = {file_binding_of(*selected->file), selected->protection};
  struct stat manifest_stat {};
  // The negative test guards the cast below, which would turn a size of -1 into a huge unsigned
  // value.
  if (::stat(source.backup.manifest_file.path().c_str(), &manifest_stat) != 0 || manifest_stat.st_size < 0) {
    return storage_error(StorageErrorKind::Io);
  }
  intent.backup = {file_binding_of(source.backup.manifest_file), source.backup.manifest_sha256,
                   static_cast<std::uint64_t>(manifest_stat.st_size), source.backup.attempt};
  // Having no record of the selector is not the same as a record that there was none: the first is
  // refused, the second leaves original_selector absent.
  if (!source.backup.recorded_selector) return storage_changed();
  if (source.backup.recorded_selector->present) {
    intent.original_selector = {true, source.backup.recorded_selector->binding, source.backup.recorded_selector->sha256};
  }

  // Both paths are made before staging, so a name that cannot be joined fails while the profile
  // folder is still untouched by this call.
  BW_TRY(auto intent_path, backup_file_path(source, kCutoverIntentFileName));
  BW_TRY(auto completion_path, backup_file_path(source, kSelectorCompletionFileName));

  std::optional<DigestedFile> intent_file;
  std::string selector_digest;
  if (!intent.original_selector.existing) {
    // A selector is published only for Dpapi credentials; a plaintext selection needs one that
    // already exists.
    if (intent.selection.protection != CredentialProtection::Dpapi) return storage_changed();
    BoundDirectory& profile = source.store.directory();
    // A staged record handed in is reopened, not staged a second time; that creates no new name,
    // so the folder flush below is skipped for it.
    BW_TRY_AS(storage_error, auto stage, staged ? reopen_staged_credential_selector(*source.backup.protection, profile, *selected->file, *staged)
                                                : stage_credential_selector(*source.backup.protection, profile, *selected->file, source.backup.attempt));
    // The staging flushes the file; its new name needs the folder flushed.
    if (!staged) {
      BW_TRY_STATUS_AS(storage_error, flush_folder(profile.final_path()));
    }
    fault_point("cutover.selector_staged");
    // A clone is needed because the stage is moved into the commit, while the intent lives on in
    // the result.
    intent.publication = clone_selector_record(stage.record);
    selector_digest = metadata_digest(intent.publication->metadata);
    intent.publication_metadata_sha256 = selector_digest;
    // This must come before the commit: the intent holds the record of the staged file, so a run
    // interrupted between the two leaves on disk what identifies the selector.
    BW_TRY(auto written, write_cutover_intent(intent_path, intent));
    intent_file = std::move(written);
    fault_point("cutover.intent_written");
    BW_TRY_AS(storage_error, auto committed, commit_credential_selector(*source.backup.protection, std::move(stage)));
    fault_point("cutover.selector_committed");
    BW_TRY_STATUS(adopt_committed_selector(source, std::move(committed), *intent.publication));
  } else {
    // A staged selector contradicts an existing one, so the pair is refused before an intent is
    // written.
    if (staged) return storage_changed();
    CutoverPayload* selector = find_payload(source.backup, PayloadRole::Selector);
    if (selector == nullptr || !selector->file) return payload_error(PayloadErrorKind::Missing, PayloadRole::Selector);
    // The digest taken next was recorded by the backup and is not computed here, so the held file
    // must be the one the backup recorded.
    if (!matches(intent.original_selector.binding, file_binding_of(*selector->file))) return storage_changed();
    selector_digest = intent.original_selector.sha256;
    BW_TRY(auto written, write_cutover_intent(intent_path, intent));
    intent_file = std::move(written);
  }

  // Checked a second time because the steps above may have changed the profile folder; the
  // completion is written only if the layout still holds.
  BW_TRY_STATUS(recheck_profile_layout(source.store, source.backup));
  CutoverPayload* selector = find_payload(source.backup, PayloadRole::Selector);
  if (selector == nullptr || !selector->file) return payload_error(PayloadErrorKind::Missing, PayloadRole::Selector);
  // The intent's digest links this completion to the intent file. The selector digest comes from
  // the staged metadata or from the backup's record, depending on the branch taken.
  const SelectorCompletion completion{1, intent.attempt, intent_file->sha256, file_binding_of(*selector->file),
                                      selector_digest};
  BW_TRY(auto completion_file, write_selector_completion(completion_path, completion));
  fault_point("cutover.selector_completed");

  // The intent and the source are moved here, so selected and selector, which were looked up in
  // the source's inventory, must not be used any more.
  PreparedCutover prepared{std::move(intent), std::move(source), std::move(*intent_file),
                           std::move(completion_file)};
  BW_TRY_STATUS(check_prepared_cutover(prepared));
  return prepared;
}

}  // namespace

// Derives the mode from the store itself. A store that is not native is adopted with generation 0;
// for a native one the listed schema version gives the mode and the loaded state the generation.
// With a version listed as SchemaV2 and a snapshot at generation 7, the mode becomes SchemaV2 with
// expected_generation 7.
StorageResult<PreparedCutover> begin_profile_cutover(CutoverSource source, std::uint64_t requested_at) {
  // prepare tests this too, but here it comes before the database is read.
  if (source.backup.side_files) return storage_error(StorageErrorKind::InvalidRequest);
  SqliteConnection& db = source.store.connection();
  BW_TRY_AS(storage_error, auto native, verify_customer_schema(db, false));
  CutoverMode mode{CutoverModeKind::AdoptLegacy, 0};
  if (native) {
    BW_TRY_AS(storage_error, auto version, read_profile_schema_version(db));
    // A native store without a version is a database error, while a version absent from the list
    // is merely unsupported.
    if (!version.has_value()) return storage_error(ProfileError{ProfileErrorKind::Database});
    const auto* read = std::find_if(kCutoverSourceVersions.begin(), kCutoverSourceVersions.end(),
                                    [&](const CutoverSourceVersion& listed) { return listed.version == *version; });
    if (read == kCutoverSourceVersions.end()) return storage_error(ProfileError{ProfileErrorKind::Unsupported});
    switch (read->mode) {
      case CutoverModeKind::SchemaV2: {
        BW_TRY_AS(storage_error, auto state, load_profile_state_v1(db, source.backup.installation));
        mode = {CutoverModeKind::SchemaV2, state.snapshot.generation};
        break;
      }
      case CutoverModeKind::Recutover: {
        BW_TRY_AS(storage_error, auto state, load_verified_profile_snapshot(db, source.backup.installation));
        mode = {CutoverModeKind::Recutover, state.snapshot.generation};
        break;
      }
      // Adoption is for stores that are not native, so a version listed with this mode is refused.
      case CutoverModeKind::AdoptLegacy:
        return storage_error(ProfileError{ProfileErrorKind::Unsupported});
    }
  }
  return prepare(std::move(source), mode, requested_at, std::nullopt);
}

StorageResult<PreparedCutover> prepare_cutover(CutoverSource source, CutoverMode mode, std::uint64_t requested_at) {
  return prepare(std::move(source), mode, requested_at, std::nullopt);
}

// Without a staged record this does the same as prepare_cutover. With one, the source must have no
// original selector, or prepare refuses it.
StorageResult<PreparedCutover> prepare_cutover_for_recovery(CutoverSource source, CutoverMode mode,
                                                            std::uint64_t requested_at,
                                                            std::optional<SelectorRecord> staged) {
  return prepare(std::move(source), mode, requested_at, std::move(staged));
}

StorageStatus check_prepared_cutover(PreparedCutover& prepared) {
  BW_TRY_STATUS(recheck_profile_layout(prepared.source.store, prepared.source.backup));
  BW_TRY_STATUS(verify_cutover_file_digest(prepared.intent_file));
  BW_TRY_STATUS(verify_cutover_file_digest(prepared.selector_completion_file));
  CutoverSource& source = prepared.source;
  // The digests only show that the files are as they were written; this ties the intent in memory
  // to the profile, database and manifest the source holds now.
  if (!matches(prepared.intent.profile, source.store.directory().binding()) ||
      !matches(prepared.intent.database, file_binding_of(source.store.file())) ||
      prepared.intent.backup.sha256 != source.backup.manifest_sha256) {
    return storage_changed();
  }
  return Ok<StorageError>();
}

}  // namespace bw
