/*
 * Fingerprints a backup copy, decides where its payloads go, publishes them, and tells whether a
 * given label and path belong to an import. A payload's index in the record list runs through the
 * whole path: imported_payload_target turns it into a destination and a label, and
 * materialize_imported_payloads uses both to publish the matching held copy. The labels built here
 * and the ones is_expected_import_artifact accepts are two halves of one scheme and have to change
 * together.
 */
#include "profile/migration/import/copy_import_payloads.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "platform/paths/path_rules.h"
#include "profile/backup/backup_errors.h"
#include "profile/backup/backup_file_stream.h"
#include "profile/backup/shutdown_receipts.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/price_journal/archive/archive_segment_name.h"

namespace bw {
namespace {

// Path, index and serial all enter the fingerprint, so a source file that was moved or replaced
// gives a different one even when its content is the same.
Json binding_json(const FileBinding& binding) {
  return Json{{"volume_serial", binding.volume_serial},
              {"file_index", binding.file_index},
              {"resolved_path", binding.resolved_path}};
}

// Describes the source and the content but not the artifact's binding, so where the backup placed
// its copy does not affect the fingerprint.
Json payload_record(const PayloadEntry& entry) {
  const std::string role(payload_role_text(entry.role));
  if (const auto* absent = std::get_if<AbsentObserved>(&entry.coverage)) {
    return Json{{"role", role}, {"disposition", "absent"}, {"source", absent->source}};
  }
  if (const auto* reference = std::get_if<PlaintextReferenceCoverage>(&entry.coverage)) {
    return Json{{"role", role},
                {"disposition", "plaintext_reference_only"},
                {"source", binding_json(reference->source)},
                {"selected_path", reference->selected_path},
                {"protection", reference->protection},
                {"available", reference->available},
                {"content_read", reference->content_read},
                {"content_hashed", reference->content_hashed}};
  }
  // std::get throws on any other alternative, so a new kind of coverage needs its own branch above
  // this line.
  const auto& copy = std::get<OpaqueCopyCoverage>(entry.coverage);
  return Json{{"role", role},         {"disposition", "opaque_copy"}, {"source", binding_json(copy.source)},
              {"bytes", copy.bytes},  {"sha256", copy.sha256},        {"verified", copy.verified}};
}

// An absent store has no binding to record, so the path comes from `set`, which must be the file
// set of the same store as `entry`.
Json auxiliary_record(const AuxiliaryEntry& entry, const StoreFileSet& set) {
  const std::string role(auxiliary_store_role_text(entry.role));
  if (std::holds_alternative<AbsentObserved>(entry.coverage)) {
    return Json{{"role", role}, {"disposition", "absent"}, {"source", set.path}};
  }
  const auto& copy = std::get<StoreSnapshotCoverage>(entry.coverage);
  return Json{{"role", role},
              {"disposition", "snapshot"},
              {"source", binding_json(copy.source)},
              {"bytes", copy.bytes},
              {"sha256", copy.sha256},
              {"source_journal", copy.source_journal},
              {"artifact_journal", copy.artifact_journal},
              {"integrity_verified", copy.integrity_verified},
              {"schema_verified", copy.schema_verified}};
}

// Builds the folder/name form that is_shutdown_receipt_path is asked about, from a bare file name.
std::string receipt_relative(std::string_view name) {
  std::string relative;
  relative.reserve(kShutdownReceiptFolder.size() + 1 + name.size());
  relative.append(kShutdownReceiptFolder);
  relative.push_back('/');
  relative.append(name);
  return relative;
}

// Empty text is refused, so a receipt label that ends right after its prefix does not pass.
bool digits_only(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Describes the copy as one JSON document and returns the SHA-256 of its compact text. Member
// names, value forms and the domain text are all hashed, so changing any of them gives an
// unchanged backup a new fingerprint.
StorageResult<std::string> build_copy_import_manifest(PermittedBackup& copy) {
  BW_TRY_STATUS(recheck_profile_layout(copy));
  const std::string path = copy.main.copy.path();
  CopyControl unbounded{nullptr, MonoInstant::max(), nullptr};
  // The main copy is hashed afresh from its file instead of taking the recorded digest.
  // MonoInstant::max() leaves this without a practical deadline, while the size limit still
  // applies.
  BW_TRY(auto main, hash_backup_file_bounded(path, kMaxPublishedFileBytes, unbounded));
  // nlohmann's objects keep their members sorted by the bytes of the names,
  // and its compact dump escapes as the document requires.
  Json records = Json::array();
  // Arrays keep their insertion order, unlike the sorted object members, so the order of the
  // entries is part of the fingerprint.
  for (const auto& entry : copy.payloads.entries) records.push_back(payload_record(entry));
  Json auxiliary = Json::array();
  for (std::size_t i = 0; i < copy.auxiliary.entries.size(); ++i) {
    // Entry i is described with set i, so `sets` must run parallel to `entries` and be at least as
    // long.
    auxiliary.push_back(auxiliary_record(copy.auxiliary.entries[i], copy.auxiliary.sets[i]));
  }
  const IdentityBinding& identity = copy.payloads.sources.installation;
  const Json manifest{
      {"domain", std::string(kCopyImportDomain)},
      {"profile", binding_json(copy.source.directory().binding())},
      {"database", binding_json(file_binding_of(copy.source.file()))},
      {"main", Json{{"bytes", main.bytes}, {"sha256", main.sha256}}},
      {"payloads", Json{{"identity", Json{{"installation_id", identity.installation_id},
                                          {"public_key_b64", identity.public_key_b64}}},
                        {"records", std::move(records)}}},
      {"auxiliary", std::move(auxiliary)},
  };
  std::string text;
  try {
    text = manifest.dump();
  } catch (const std::exception&) {  // a text that is not UTF-8
    return storage_error(StorageErrorKind::Encoding);
  }
  return sha256_hex(text);
}

std::string archive_segment_import_role(std::uint32_t number) {
  const std::string name = archive_segment_name(number);
  // Takes the six characters after the prefix of the segment's file name;
  // is_expected_import_artifact puts prefix and suffix back around them to recover that name.
  return "journal_archive_" + name.substr(kArchiveSegmentPrefix.size(), 6);
}

std::string import_target_role(PayloadRole role, std::size_t entry_index) {
  switch (role) {
    case PayloadRole::SelectedCredentials: return "selected_credentials";
    case PayloadRole::Selector: return "credential_selector";
    case PayloadRole::LocalMiners: return "local_miners";
    case PayloadRole::InstallationIdentity: return "installation_identity";
    case PayloadRole::CompletedShutdown: break;
  }
  // Receipts share one role, so the index keeps their labels apart: entry 5 becomes
  // completed_shutdown_5. With no default in the switch, a role added without its own case would
  // get this label too.
  return "completed_shutdown_" + std::to_string(entry_index);
}

// A plaintext reference has no copy and adds its source alone, an opaque copy adds source and
// artifact, and an absent payload adds nothing.
void collect_payload_file_bindings(const std::vector<PayloadEntry>& records, std::vector<FileIdentity>& out) {
  for (const auto& entry : records) {
    if (const auto* reference = std::get_if<PlaintextReferenceCoverage>(&entry.coverage)) {
      out.push_back({reference->source.resolved_path, reference->source.file_index, reference->source.volume_serial});
    } else if (const auto* copy = std::get_if<OpaqueCopyCoverage>(&entry.coverage)) {
      out.push_back({copy->source.resolved_path, copy->source.file_index, copy->source.volume_serial});
      out.push_back({copy->artifact.resolved_path, copy->artifact.file_index, copy->artifact.volume_serial});
    }
  }
}

// Works from the records alone and touches no file; the receipts folder it may name is created by
// materialize_imported_payloads.
StorageResult<std::optional<ImportedPayloadTarget>> imported_payload_target(const std::vector<PayloadEntry>& records,
                                                                            std::size_t n,
                                                                            std::string_view profile_folder) {
  using Target = std::optional<ImportedPayloadTarget>;
  if (n >= records.size()) return storage_error(StorageErrorKind::InvalidRequest);
  const PayloadEntry& entry = records[n];
  const auto* record = std::get_if<OpaqueCopyCoverage>(&entry.coverage);
  if (record == nullptr) return Target{};
  if (entry.role == PayloadRole::Selector) {
    // The selector only matters when it points at plaintext credentials
    // that stay where they are.
    const bool plaintext = std::any_of(records.begin(), records.end(), [](const PayloadEntry& other) {
      return other.role == PayloadRole::SelectedCredentials &&
             std::holds_alternative<PlaintextReferenceCoverage>(other.coverage);
    });
    if (!plaintext) return Target{};
  }
  std::string folder(profile_folder);
  std::string name;
  switch (entry.role) {
    case PayloadRole::SelectedCredentials: name = std::string(kProtectedCredentialsName); break;
    case PayloadRole::Selector: name = std::string(kCredentialLocationName); break;
    case PayloadRole::LocalMiners: name = std::string(kLocalMinersFileName); break;
    case PayloadRole::InstallationIdentity: name = std::string(kIdentityFileName); break;
    case PayloadRole::CompletedShutdown: {
      const auto source_name = last_path_name(record->source.resolved_path);
      // The source's name becomes the published name, so it must pass as a receipt name first. The
      // artifact only has to have a last name, which is not used further.
      if (!source_name || !is_shutdown_receipt_path(receipt_relative(*source_name)) ||
          !last_path_name(record->artifact.resolved_path)) {
        return storage_error(StorageErrorKind::Changed);
      }
      auto receipts = join_child_name(profile_folder, kShutdownReceiptFolder);
      if (!receipts) return storage_error(StorageErrorKind::InvalidRequest);
      folder = std::move(*receipts);
      name = *source_name;
      break;
    }
  }
  auto path = join_child_name(folder, name);
  if (!path) return storage_error(StorageErrorKind::InvalidRequest);
  return Target{ImportedPayloadTarget{std::move(*path), import_target_role(entry.role, n)}};
}

StorageStatus materialize_imported_payloads(PayloadCopy& copy, std::string_view profile_folder,
                                            PublicationLedger& ledger, RandomSource& random) {
  if (auto checked = recheck_payload_copy(copy, nullptr); !checked) return Err{storage_error_of(checked.error())};
  for (std::size_t n = 0; n < copy.entries.size(); ++n) {
    BW_TRY(auto target, imported_payload_target(copy.entries, n, profile_folder));
    if (!target) continue;
    // This cannot throw, because a target is returned only for an opaque copy.
    const auto& record = std::get<OpaqueCopyCoverage>(copy.entries[n].coverage);
    // The folder is made only when there is a receipt to publish; one left by an earlier run is
    // accepted through EEXIST.
    if (copy.entries[n].role == PayloadRole::CompletedShutdown) {
      auto folder = join_child_name(profile_folder, kShutdownReceiptFolder);
      if (!folder) return storage_error(StorageErrorKind::InvalidRequest);
      if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return storage_write_failure(errno);
    }
    BoundFile* artifact = nullptr;
    for (auto& held : copy.artifacts) {
      // The role could not pick the copy, as several receipts share it, so the file's identity
      // does.
      if (held.file.volume_serial() == record.artifact.volume_serial &&
          held.file.file_index() == record.artifact.file_index) {
        artifact = &held.file;
      }
    }
    if (artifact == nullptr) return storage_error(StorageErrorKind::Changed);
    BW_TRY_STATUS(publish_import_file(*artifact, (target)->path, record.bytes, record.sha256,
                                      (target)->label, ledger, random));
  }
  // Repeats the opening check to catch a copy that changed while it was being published; files
  // already in place stay there.
  if (auto checked = recheck_payload_copy(copy, nullptr); !checked) return Err{storage_error_of(checked.error())};
  return Ok<StorageError>();
}

// Accepts a pair only when the label is one an import uses and the path is the place that label
// stands for. An unknown label, or a folder and name that cannot be joined, gives false.
bool is_expected_import_artifact(std::string_view label, std::string_view path, std::string_view profile_folder,
                                 std::string_view nonce_store_path) {
  struct Fixed {
    std::string_view label;
    std::string_view name;
  };
  static constexpr Fixed kFixed[] = {
      {"customer_database", kCustomerDatabaseName},
      {"provider_budget", "provider-budget.sqlite3"},
      {"alerts", "alerts.sqlite3"},
      {"installation_identity", kIdentityFileName},
      {"selected_credentials", kProtectedCredentialsName},
      {"credential_selector", kCredentialLocationName},
      {"local_miners", kLocalMinersFileName},
  };
  // Handled apart from the table because the nonce store's path is given by the caller and not
  // derived from the profile folder.
  if (label == "shared_nonce") return paths_equal_by_components(path, nonce_store_path);
  for (const auto& fixed : kFixed) {
    if (label != fixed.label) continue;
    auto expected = join_child_name(profile_folder, fixed.name);
    // A label found in the table is settled here and does not go on to the prefix rules below.
    return expected && paths_equal_by_components(path, *expected);
  }
  constexpr std::string_view kArchiveLabel = "journal_archive_";
  if (label.starts_with(kArchiveLabel)) {
    const std::string name = std::string(kArchiveSegmentPrefix) + std::string(label.substr(kArchiveLabel.size())) +
                             std::string(kArchiveSegmentSuffix);
    // The label's tail is free text until this parse accepts the rebuilt name. For
    // journal_archive_000001 the tail is 000001, and the path must then be that segment's file
    // directly in the profile folder.
    if (!parse_archive_segment_name(name)) return false;
    auto expected = join_child_name(profile_folder, name);
    return expected && paths_equal_by_components(path, *expected);
  }
  constexpr std::string_view kReceiptLabel = "completed_shutdown_";
  // The record list is not at hand here, so the index is only required to be digits; the path has
  // to prove the rest.
  if (!label.starts_with(kReceiptLabel) || !digits_only(label.substr(kReceiptLabel.size()))) return false;
  const auto parent = parent_path(path);
  const auto name = last_path_name(path);
  auto folder = join_child_name(profile_folder, kShutdownReceiptFolder);
  // The path must lie directly in the receipts folder and its last name must be a receipt name,
  // the same test imported_payload_target applies before publishing.
  return parent && name && folder && paths_equal_by_components(*parent, *folder) &&
         is_shutdown_receipt_path(receipt_relative(*name));
}

}  // namespace bw
