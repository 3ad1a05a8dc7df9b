#include "profile/migration/cutover/cutover_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/strict_json.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_selector.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/operation_deadline.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/cutover/cutover_completions.h"
#include "profile/migration/cutover/cutover_file_set.h"
#include "profile/migration/cutover/cutover_files.h"
#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/cutover_preparation.h"
#include "profile/migration/cutover/cutover_transaction.h"
#include "profile/migration/cutover/native_admission.h"
#include "profile/migration/cutover/prepared_cutover_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/profile_statements.h"

namespace bw {
namespace {

constexpr std::string_view kSelectorFileName = "credential-location.json";

std::string_view text_of(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

StorageStatus stop_check(const CutoverControl& control) { return cutover_stop_check(control); }

StorageResult<std::string> child(std::string_view folder, std::string_view name) {
  BW_TRY_AS(storage_error, auto path, join_child_name(folder, name));
  return path;
}

// An optional cutover file: none when missing, else bound with its digest.
StorageResult<std::optional<DigestedFile>> read_marker(const std::string& path) {
  auto file = open_file_exclusive_read(path);
  if (!file) {
    if (file.error() == PlatformError::NotFound) return std::optional<DigestedFile>{};
    return storage_error(file.error());
  }
  BW_TRY(auto bytes, read_file_up_to_limit(*file, kCutoverFileLimit));
  return std::optional<DigestedFile>{DigestedFile{std::move(*file), sha256_hex(text_of(bytes))}};
}

StorageResult<SecretBytes> read_again(DigestedFile& file, std::size_t limit) {
  return read_file_up_to_limit(file.file, limit);
}

enum class SelectorState : std::uint8_t { Settled, NotSettled, PublicationPending };

struct Evidence : CutoverFileSet {
  std::optional<CutoverRow> row;
  std::optional<BoundFile> selector;  // credential-location.json as found
  SelectorState state = SelectorState::NotSettled;
};

// The manifest bound by size and digest, its top level, then every copy.
StorageStatus check_manifest(Evidence& e, const CutoverControl& control) {
  BW_TRY(auto path, child(e.folder.final_path(), kManifestName));
  BW_TRY_AS(storage_error, auto manifest, open_file_exclusive_read(path));
  const CutoverIntent& intent = e.intent;
  if (!same_file_binding(intent.backup.manifest, file_binding_of(manifest))) return cutover_mismatch();
  BW_TRY(auto bytes, read_file_up_to_limit(manifest, kMaxManifestBytes));
  if (bytes.size() != intent.backup.bytes || sha256_hex(text_of(bytes)) != intent.backup.sha256) {
    return cutover_mismatch();
  }
  auto value = parse_strict_json(text_of(bytes));
  if (!value) return cutover_mismatch();
  BW_TRY_STATUS(check_manifest_top_level(*value, intent));
  e.manifest_file = std::move(manifest);
  CopyCheck copies{&e.folder, &e.intent, control, intent.backup.bytes, {}};
  BW_TRY_STATUS(check_backup_copies(*value, copies));
  e.copies = std::move(copies.copies);
  return Ok<StorageError>();
}

bool credential_matches(const CutoverIntent& intent) {
  auto file = open_file_exclusive_read(intent.selection.binding.resolved_path);
  return file.ok() && same_file_binding(intent.selection.binding, file_binding_of(*file));
}

bool holds_bytes(BoundFile& file, std::span<const std::uint8_t> expected) {
  auto bytes = read_bound_file(file, kMaxSelectorMetadataBytes);
  return bytes.ok() && bytes->size() == expected.size() && std::equal(bytes->begin(), bytes->end(), expected.begin());
}

// The selector as found against the intent: settled, not settled, or a
// publication still to make; a combination the attempt cannot have left
// refuses.
StorageStatus reconcile_selector(Evidence& e, CustomerDatabase& store) {
  BW_TRY(auto path, child(store.directory().final_path(), kSelectorFileName));
  auto found = open_file_exclusive_read(path);
  if (!found && found.error() != PlatformError::NotFound) return storage_error(found.error());
  const CutoverIntent& intent = e.intent;
  const bool existing = intent.original_selector.existing;
  if (!found) {
    if (existing || !intent.publication || e.selector_completion || e.sql_completion || e.row ||
        !credential_matches(intent)) {
      return cutover_mismatch();
    }
    e.state = SelectorState::PublicationPending;
    return Ok<StorageError>();
  }
  e.selector = std::move(*found);
  BoundFile& s = *e.selector;
  if (!existing) {
    const SelectorRecord& p = *intent.publication;
    if (s.volume_serial() != p.temporary.volume_serial || s.file_index() != p.temporary.file_index) {
      e.state = SelectorState::NotSettled;
      return Ok<StorageError>();
    }
    if (!paths_equal_by_components(s.path(), p.destination) || !holds_bytes(s, p.metadata) ||
        !credential_matches(intent)) {
      return cutover_mismatch();
    }
    e.state = SelectorState::Settled;
    return Ok<StorageError>();
  }
  if (!same_file_binding(intent.original_selector.binding, file_binding_of(s))) {
    e.state = SelectorState::NotSettled;
    return Ok<StorageError>();
  }
  auto bytes = read_bound_file(s, kMaxSelectorMetadataBytes);
  if (!bytes || sha256_hex(text_of(*bytes)) != intent.original_selector.sha256 || !credential_matches(intent)) {
    return cutover_mismatch();
  }
  e.state = SelectorState::Settled;
  return Ok<StorageError>();
}

// An existing selector completion says what the intent implies.
StorageStatus check_selector_completion(Evidence& e) {
  if (!e.selector_completion) return Ok<StorageError>();
  BW_TRY(auto bytes, read_again(*e.selector_completion, kCutoverFileLimit));
  BW_TRY(auto completion, read_selector_completion(text_of(bytes)));
  const CutoverIntent& intent = e.intent;
  SelectorCompletion expected{1, intent.attempt, e.intent_file.sha256, {}, {}};
  if (intent.original_selector.existing) {
    expected.selector = intent.original_selector.binding;
    expected.metadata_sha256 = intent.original_selector.sha256;
  } else {
    if (!intent.publication || !intent.publication_metadata_sha256) return cutover_mismatch();
    expected.selector = {intent.publication->temporary.volume_serial, intent.publication->temporary.file_index,
                         intent.publication->destination};
    expected.metadata_sha256 = *intent.publication_metadata_sha256;
  }
  if (completion.schema != 1 || completion.attempt != expected.attempt ||
      completion.intent_sha256 != expected.intent_sha256 ||
      completion.metadata_sha256 != expected.metadata_sha256 ||
      !same_file_binding(expected.selector, completion.selector)) {
    return cutover_mismatch();
  }
  if (e.state == SelectorState::Settled) {
    if (!e.selector || !same_file_binding(completion.selector, file_binding_of(*e.selector))) {
      return cutover_mismatch();
    }
  } else if (e.row) {
    return cutover_mismatch();
  }
  return Ok<StorageError>();
}

StorageResult<Evidence> gather(CustomerDatabase& store, const CutoverRecoveryRequest& r,
                                const CutoverControl& control) {
  BW_TRY_AS(storage_error, auto folder, bind_directory_path(r.backup_folder));
  BW_TRY(auto intent_path, child(folder.final_path(), kCutoverIntentFileName));
  BW_TRY(auto intent_file, read_marker(intent_path));
  if (!intent_file.has_value()) return cutover_mismatch();
  BW_TRY(auto bytes, read_again(*intent_file, kCutoverFileLimit));
  auto intent = parse_cutover_intent(text_of(bytes));
  if (!intent) return cutover_mismatch();
  BW_TRY_STATUS(check_cutover_intent(*intent, store.directory().binding(), file_binding_of(store.file()),
                                     folder.final_path()));
  if (!(intent->installation == r.installation)) return cutover_mismatch();
  Evidence e{CutoverFileSet{std::move(folder), std::move(*intent), std::move(*intent_file), {}, {}, {}, {}},
             {}, {}, SelectorState::NotSettled};
  BW_TRY_STATUS(check_manifest(e, control));
  BW_TRY_STATUS(check_intent_publication(e.intent));
  if (!e.intent.original_selector.existing) {
    // The selector to publish names the profile's own protected credentials.
    BW_TRY_AS(storage_error, auto credential, open_file_exclusive_read(e.intent.selection.binding.resolved_path));
    BW_TRY_STATUS_AS(storage_error, check_selector_record(*e.intent.publication, store.directory(), credential));
  }

  for (auto [name, slot] : {std::pair{kSelectorCompletionFileName, &e.selector_completion},
                            std::pair{kSqlCompletionFileName, &e.sql_completion}}) {
    BW_TRY(auto path, child(e.folder.final_path(), name));
    BW_TRY(auto marker, read_marker(path));
    *slot = std::move(marker);
  }
  BW_TRY_AS(storage_error, auto exists, cutover_table_exists(store.connection()));
  if (exists.value_or(false)) {
    BW_TRY_AS(storage_error, auto row, read_cutover_row(store.connection(), e.intent.attempt));
    e.row = std::move(row);
  }
  BW_TRY_STATUS(reconcile_selector(e, store));
  BW_TRY_STATUS(check_selector_completion(e));
  BW_TRY_STATUS(verify_cutover_file_set(e));
  BW_TRY_STATUS(recheck_customer_database(store));
  BW_TRY_STATUS(stop_check(control));
  return e;
}

// A second handle on a file of the set: the same file, still its digest.
StorageResult<DigestedFile> reopen(DigestedFile& held) {
  BW_TRY_AS(storage_error, auto file, open_file_exclusive_read(held.file.path()));
  if (!same_file_binding(file_binding_of(held.file), file_binding_of(file))) return cutover_mismatch();
  BW_TRY(auto bytes, read_file_up_to_limit(file, kCutoverFileLimit));
  if (sha256_hex(text_of(bytes)) != held.sha256) return cutover_mismatch();
  return DigestedFile{std::move(file), held.sha256};
}

// The new backup names the interrupted attempt and must end by the
// recovery's own deadline; a stop or a spent deadline found here is the
// recovery's end, before any backup is begun. What is left is rounded down
// to whole milliseconds, so the backup never ends later; less than one
// millisecond left is no time for a backup at all.
StorageResult<RecoveryBackupTerms> rerun_backup_terms(const CutoverIntent& intent, const CutoverControl& control) {
  BW_TRY(auto left, remaining_before_deadline(control));
  const auto time_left = std::chrono::floor<std::chrono::milliseconds>(left);
  if (time_left.count() < 1) return storage_error(StorageErrorKind::DeadlineExpired);
  return RecoveryBackupTerms{PreviousAttempt{intent.attempt, intent.backup.sha256}, time_left};
}

// The recovered profile as it is handed over: the interrupted attempt's
// file set, the profile's credential layout of this installation, admitted
// once on the store.
StorageStatus admit_recovered(RecoveredCutover& recovered, CutoverFileSet set, const CutoverRecoveryRequest& r,
                              const CutoverControl& control) {
  CustomerDatabase& store = recovered.profile.store;
  BW_TRY_STATUS(verify_cutover_file_set(set));
  // The profile is handed over as a native admission: a re-run's new backup
  // gives its hold on the payload files up to the credential layout, which
  // binds the same files for exclusive reading.
  if (recovered.profile.cutover) recovered.profile.cutover->backup.reset();
  BW_TRY(auto layout, bind_credential_layout(store.directory().final_path(), *r.protection));
  if (!(layout.identity == r.installation)) return storage_error(ProfileError{ProfileErrorKind::Binding});
  auto admission = std::make_shared<NativeAdmission>(NativeAdmission{std::move(set), std::move(layout), true});
  BW_TRY_STATUS(admit_native_profile(*admission, store));
  BW_TRY_STATUS(stop_check(control));
  recovered.admission = std::move(admission);
  return Ok<StorageError>();
}

StorageResult<RecoveredCutover> rerun(CustomerDatabase store, Evidence e, const CutoverRecoveryRequest& r,
                                      const CutoverControl& control) {
  if (e.sql_completion) return cutover_mismatch();
  BW_TRY_STATUS_AS(storage_error, check_cutover_source_store(store.connection(), r.installation, e.intent.mode));
  std::optional<SelectorRecord> pending;
  if (e.state == SelectorState::PublicationPending) pending = clone_selector_record(*e.intent.publication);
  // The interrupted attempt's files stay open, so they cannot change under
  // the re-run; the selector is reopened by the preparation itself.
  e.selector.reset();
  BW_TRY_STATUS(verify_cutover_file_set(e));
  BW_TRY(auto terms, rerun_backup_terms(e.intent, control));
  BW_TRY(auto source, r.make_backup(std::move(store), terms));
  if (source.backup.attempt == e.intent.attempt) return cutover_mismatch();
  BW_TRY_STATUS(stop_check(control));
  BW_TRY(auto prepared, prepare_cutover_for_recovery(std::move(source), e.intent.mode, r.requested_at, std::move(pending)));
  BW_TRY_STATUS(verify_cutover_file_set(e));
  BW_TRY_STATUS(stop_check(control));
  BW_TRY(auto committed, create_native_profile(std::move(prepared)));
  RecoveredCutover recovered{std::move(committed), CutoverRecoveryPath::Rerun, {}};
  BW_TRY_STATUS(admit_recovered(recovered, std::move(static_cast<CutoverFileSet&>(e)), r, control));
  return recovered;
}

StorageResult<RecoveredCutover> finish(CustomerDatabase store, Evidence e, const CutoverRecoveryRequest& r,
                                       const CutoverControl& control) {
  if (e.state != SelectorState::Settled || !e.selector_completion) return cutover_mismatch();
  const CutoverIntent& intent = e.intent;
  std::uint64_t expected = 0;
  if (intent.mode.kind != CutoverModeKind::AdoptLegacy) {
    if (intent.mode.expected_generation == UINT64_MAX) return cutover_mismatch();
    expected = intent.mode.expected_generation + 1;
  }
  const CutoverRow& row = *e.row;
  if (row.intent_sha256 != e.intent_file.sha256 || row.backup_sha256 != intent.backup.sha256 ||
      row.completion_sha256 != e.selector_completion->sha256 || row.mode != cutover_mode_text(intent.mode.kind) ||
      row.generation != expected || row.committed_at != intent.requested_at) {
    return cutover_mismatch();
  }
  BW_TRY_AS(storage_error, auto state, load_verified_profile_snapshot(store.connection(), r.installation));
  if (state.snapshot.generation < expected) return cutover_mismatch();
  BW_TRY_AS(storage_error, auto policies, read_legacy_rig_policies(store.connection()));
  if (!policies.empty()) return storage_error(ProfileError{ProfileErrorKind::CutoverRequired});

  BW_TRY_STATUS(verify_cutover_file_set(e));
  const SqlCompletion completion{1,        intent.attempt, e.intent_file.sha256, e.selector_completion->sha256,
                                 intent.database, expected,  intent.requested_at};
  std::optional<DigestedFile> completion_file;
  if (!e.sql_completion) {
    BW_TRY(auto path, child(e.folder.final_path(), kSqlCompletionFileName));
    BW_TRY(auto written, write_sql_completion(path, completion));
    completion_file = std::move(written);
  } else {
    BW_TRY(auto bytes, read_again(*e.sql_completion, kCutoverFileLimit));
    BW_TRY(auto found, read_sql_completion(text_of(bytes)));
    if (!same_sql_completion(found, completion)) return cutover_mismatch();
    BW_TRY(auto second, reopen(*e.sql_completion));
    completion_file = std::move(second);
  }
  BW_TRY(auto intent_file, reopen(e.intent_file));
  BW_TRY(auto selector_completion, reopen(*e.selector_completion));
  CommittedCutoverRecord record{intent.attempt,          intent.mode.kind, e.intent_file.sha256,
                                intent.backup.sha256,    e.selector_completion->sha256, expected,
                                intent.requested_at};
  auto cutover = std::make_shared<CommittedCutover>(CommittedCutover{std::move(record),
                                                                     std::move(intent_file),
                                                                     std::move(selector_completion),
                                                                     std::move(*completion_file),
                                                                     {},
                                                                     true,
                                                                     intent,
                                                                     std::nullopt});
  BW_TRY_STATUS(verify_committed_cutover(store, *cutover));
  BW_TRY_STATUS(stop_check(control));
  RecoveredCutover recovered{CommittedProfile{std::move(store), std::move(cutover)}, CutoverRecoveryPath::Finished,
                             {}};
  BW_TRY_STATUS(admit_recovered(recovered, std::move(static_cast<CutoverFileSet&>(e)), r, control));
  return recovered;
}

}  // namespace

void apply_recovery_backup_terms(PermittedBackupRequest& request, const RecoveryBackupTerms& terms) {
  request.previous_attempt = terms.previous;
  const auto left = static_cast<std::uint64_t>(terms.time_left.count());
  if (left < request.bounds.preparation_ms) request.bounds.preparation_ms = left;
}

StorageResult<RecoveredCutover> recover_interrupted_cutover(CustomerDatabase store,
                                                            const CutoverRecoveryRequest& request) {
  CutoverControl control{request.stop, {}, request.clock};
  control.deadline = control_clock(control).monotonic() + kCutoverRecoveryTime;
  BW_TRY_STATUS(stop_check(control));
  if (request.requested_at < 1 || request.protection == nullptr || !request.make_backup) return cutover_mismatch();
  BW_TRY(auto evidence, gather(store, request, control));
  if (!evidence.row) return rerun(std::move(store), std::move(evidence), request, control);
  return finish(std::move(store), std::move(evidence), request, control);
}

}  // namespace bw
