#include "profile/open_profile/initialization/selection_checks.h"

#include <algorithm>

#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {
namespace {

bool is_bound_as(const BoundFile& file, const FileBinding& recorded, std::string_view expected_path) {
  return file.volume_serial() == recorded.volume_serial && file.file_index() == recorded.file_index &&
         paths_equal_by_components(file.path(), expected_path);
}

}  // namespace

std::string temporary_publication_path(std::string_view folder, std::string_view attempt, std::string_view purpose) {
  return std::string(folder) + "/.bw-" + std::string(purpose) + "-" + std::string(attempt) + ".tmp";
}

SelectionProfileFacts selection_facts(const CustomerDatabase& store, const NativeProfileFiles& f) {
  return SelectionProfileFacts{f.intent.attempt,
                               f.intent_file.sha256,
                               f.intent.installation,
                               f.intent.root,
                               file_binding_of(store.file()),
                               {file_binding_of(f.identity_file), file_binding_of(f.intent_file.file),
                                file_binding_of(f.identity_marker.file), file_binding_of(f.database_marker.file),
                                file_binding_of(f.completion_marker.file)}};
}

StorageStatus publish_credential_selection(const SelectionIntent& intent, const CustomerDatabase& store,
                                           const NativeProfileFiles& files) {
  return check_selection_intent(intent, selection_facts(store, files));
}

StorageResult<CredentialDocument> read_bound_credentials(const UserProtection& protection,
                                                         const SelectionIntent& intent, BoundFile& credential_file,
                                                         std::string_view expected_path) {
  if (!is_bound_as(credential_file, selection_source_file(intent), expected_path)) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(credential_file, kCredentialsPayloadLimit));
  if (const auto* typed = std::get_if<TypedSource>(&intent.source)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (sha256_hex(text) != typed->ciphertext_sha256) return storage_recovery_required();
  }
  BW_TRY_AS(storage_error, auto document,
            load_credential_document(protection, bytes, intent.protection == CredentialProtection::Plaintext));
  return document;
}

StorageStatus verify_bound_file_content(const SelectionIntent& intent, BoundFile& selector_file,
                                        std::string_view expected_path) {
  if (!is_bound_as(selector_file, intent.selector_temporary, expected_path)) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto bytes, read_bound_file(selector_file, kSelectorPayloadLimit));
  if (!std::equal(bytes.begin(), bytes.end(), intent.selector_metadata.begin(), intent.selector_metadata.end())) {
    return storage_recovery_required();
  }
  return Ok<StorageError>();
}

StorageStatus verify_published_selection_files(CustomerDatabase& store, NativeProfileFiles& files,
                                               CommittedSelection& selection) {
  const UserProtection& protection = *files.protection;
  const SelectionIntent& intent = selection.intent;
  BW_TRY_STATUS(verify_native_initialization(store, files));
  BW_TRY_STATUS(publish_credential_selection(intent, store, files));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(selection.credential_folder));
  BW_TRY_STATUS(read_bound_credentials(protection, intent, selection.credential_file, intent.selected_path));
  const std::string selector_path = store.directory().final_path() + "/" + std::string(kCredentialLocationFile);
  BW_TRY_STATUS(verify_bound_file_content(intent, selection.selector_file, selector_path));
  return verify_file_binding_digest(selection.intent_file);
}

}  // namespace bw
