/*
 * Makes a credential selection for a profile and commits it to the database. select_credentials
 * checks the current state and hands a profile that already has a selection to
 * replace_credentials; otherwise first_selection does the work. That prepares the source, writes
 * new files under temporary names, records everything in a marker, renames the files into place
 * and commits. Because the marker exists before the first rename, work stopped after that point
 * can be rolled forward at a later opening. Once committed, the open files are kept in
 * `files.selection`.
 */
#include "profile/open_profile/initialization/credential_selection.h"

#include <array>

#include "core/util/byte_text.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/credential_replacement.h"
#include "profile/open_profile/initialization/durable_rename.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/selection_checks.h"
#include "profile/open_profile/initialization/selection_row.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/errors/fault_point.h"
#include "profile/store/files/payload_file_binding.h"

namespace bw {
namespace {

// The slash test stops a sibling with the same prefix from matching: for folder "/p/x", "/p/x/c"
// is inside, while "/p/xy/c" has 'y' at index 4 and is not. The folder itself is not inside
// itself.
bool inside_folder_by_components(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && paths_equal_by_components(path.substr(0, folder.size()), folder) &&
         path[folder.size()] == '/';
}

// The source of the new selection: its folder, its file and what the
// intent records of it.
struct PreparedSource {
  // Folder and file are held open from preparation until they are moved into the
  // CommittedSelection.
  BoundDirectory folder;
  BoundFile file;
  SelectionSource source;
  CredentialProtection protection = CredentialProtection::Dpapi;
  // Where the credential will finally be. For a typed source this differs from `file.path()`,
  // which is the temporary name until the rename.
  std::string selected_path;
};

// Leaves the external file where it is and writes nothing. The file is read again here because its
// content may have changed since the candidate was validated; a document that no longer matches
// the candidate's digest is a Binding error.
StorageResult<PreparedSource> prepare_external(const UserProtection& protection, const std::string& profile_folder,
                                               const ExternalCredentials& request,
                                               const ValidatedCandidate& candidate) {
  // The result is dropped on purpose: encoding early refuses a request the selector cannot express
  // before any file is opened. The real selector is encoded later from the resolved path.
  BW_TRY_STATUS(encode_selector_document(request.path, request.protection));
  const auto slash = request.path.rfind('/');
  if (slash == std::string::npos || slash + 1 == request.path.size()) {
    return storage_invalid();
  }
  BW_TRY_AS(storage_error, auto&& folder, bind_directory_path(slash == 0 ? std::string("/") : request.path.substr(0, slash)));
  // An empty base for the root folder gives "/c.json" instead of "//c.json".
  const std::string base = folder.final_path() == "/" ? std::string() : folder.final_path();
  const std::string selected = base + "/" + request.path.substr(slash + 1);
  // An external credential must lie outside the profile folder, where names are reserved for the
  // profile's own files.
  if (inside_folder_by_components(selected, profile_folder)) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto&& file, open_file_exclusive_read(selected));
  // The path of the opened file must be the one that will be recorded; if opening led elsewhere,
  // the selector would name a different file than the one checked.
  if (!paths_equal_by_components(file.path(), selected)) return storage_recovery_required();
  {
    BW_TRY_AS(storage_error, auto&& bytes, read_bound_file(file, kCredentialsPayloadLimit));
    BW_TRY_AS(storage_error, auto document,
              load_credential_document(protection, bytes, request.protection == CredentialProtection::Plaintext));
    if (!verify_credential_candidate_digest(candidate, document)) {
      return storage_error(ProfileError{ProfileErrorKind::Binding});
    }
  }
  SelectionSource source = ExternalSource{file_binding_of(file)};
  return PreparedSource{std::move(folder), std::move(file), std::move(source), request.protection, selected};
}

// The digest is compared before anything is encrypted or written, so a document other than the
// validated one leaves no file behind. The file written here has a temporary name that carries the
// attempt.
StorageResult<PreparedSource> prepare_typed(const UserProtection& protection, const std::string& profile_folder,
                                            const std::string& attempt, const TypedCredentials& request,
                                            const ValidatedCandidate& candidate) {
  if (!verify_credential_candidate_digest(candidate, request.document)) {
    return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  BW_TRY_AS(storage_error, auto&& ciphertext, protect_credentials(protection, request.document));
  BW_TRY_AS(storage_error, auto&& file, write_new_file_verified(temporary_publication_path(profile_folder, attempt, "credential"), ciphertext));
  // Taken over the encrypted bytes as stored, so the file can later be compared with the marker
  // without decrypting it.
  const std::string digest =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()));
  BW_TRY_AS(storage_error, auto&& folder, bind_directory_path(profile_folder));
  SelectionSource source = TypedSource{file_binding_of(file), digest};
  return PreparedSource{std::move(folder), std::move(file), std::move(source), CredentialProtection::Dpapi,
                        profile_folder + "/" + std::string(kProtectedCredentialsFile)};
}

StorageResult<ProfileSnapshot> first_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                               RandomSource& random, std::uint64_t expected_generation,
                                               const CredentialSelectionRequest& request,
                                               const ValidatedCandidate& candidate) {
  const UserProtection& protection = *files.protection;
  BW_TRY_STATUS(verify_credential_state(store, files));
  BW_TRY_STATUS(readmit_before_credential_selection(store, protection, files.intent, files.intent_file.sha256,
                                                    expected_generation));
  // Sixteen random bytes become a 32-character attempt, which marks the temporary files and the
  // marker as belonging together. A failed draw stops the selection before any file is written.
  std::array<std::uint8_t, 16> drawn{};
  if (!random.fill(drawn)) return storage_io();
  const std::string attempt = to_lower_hex(drawn);
  BW_TRY_AS(storage_error, auto&& profile_folder, bind_directory_path(store.directory().final_path()));
  const std::string folder_path = profile_folder.final_path();

  BW_TRY(auto&& prepared, std::holds_alternative<TypedCredentials>(request)
                            ? prepare_typed(protection, folder_path, attempt, std::get<TypedCredentials>(request), candidate)
                            : prepare_external(protection, folder_path, std::get<ExternalCredentials>(request), candidate));
  BW_TRY_STATUS_AS(storage_error, recheck_bound_directory(prepared.folder));
  BW_TRY(auto&& selector, encode_selector_document(prepared.selected_path, prepared.protection));
  BW_TRY_AS(
      storage_error, auto selector_file,
      write_new_file_verified(temporary_publication_path(folder_path, attempt, "selection"), bytes_of_text(selector)));

  // The marker records what a later opening needs to finish without the original request: the
  // identities and digests of the files, their final and temporary paths, the folder and database
  // it belongs to, and the generation it expects.
  SelectionIntent intent;
  intent.attempt = attempt;
  intent.initialization_attempt = files.intent.attempt;
  intent.initialization_sha256 = files.intent_file.sha256;
  intent.installation = files.intent.installation;
  intent.root = profile_folder.binding();
  intent.database = file_binding_of(store.file());
  intent.expected_generation = expected_generation;
  intent.original_state = "not_configured";
  intent.source = prepared.source;
  intent.protection = prepared.protection;
  intent.selected_path = prepared.selected_path;
  intent.selector_temporary = file_binding_of(selector_file);
  intent.selector_metadata.assign(selector.begin(), selector.end());
  intent.selector_sha256 = sha256_hex(selector);

  BW_TRY_STATUS(publish_credential_selection(intent, store, files));
  // The credential is read back through the open file against the finished intent, so a file that
  // does not match is refused before the marker is written.
  BW_TRY_STATUS(read_bound_credentials(protection, intent, prepared.file, prepared.file.path()));
  BW_TRY_STATUS(verify_credential_state(store, files));
  // From here on an interruption is recoverable: both files exist and are recorded. The marker
  // must come before the renames, since a credential under its final name without a marker would
  // be refused at the next opening.
  BW_TRY(auto&& intent_file, write_selection_intent(folder_path + "/" + std::string(kCredentialSelectionFile), intent));
  fault_point("selection: intent written");

  // `intent` and the prepared files are moved from here; later steps have to go through
  // `selection`.
  CommittedSelection selection{std::move(intent), std::move(intent_file), std::move(prepared.folder),
                               std::move(prepared.file), std::move(selector_file)};
  if (std::holds_alternative<TypedSource>(selection.intent.source)) {
    BW_TRY_STATUS(rename_durably(selection.credential_file, profile_folder, kProtectedCredentialsFile));
    fault_point("selection: credential renamed");
  }
  BW_TRY_STATUS(rename_durably(selection.selector_file, profile_folder, kCredentialLocationFile));
  fault_point("selection: selector renamed");
  BW_TRY_STATUS(commit_first_credential_selection(store, files, selection));
  fault_point("selection: committed");
  // Set only after the commit, so a failure before it leaves `files` without the new selection.
  // The state check that follows then covers the new files.
  files.selection = std::move(selection);
  BW_TRY_STATUS(verify_credential_state(store, files));
  // The snapshot is loaded from the database after the commit, so the caller gets the stored state
  // and not one put together from the request.
  BW_TRY_AS(storage_error, auto&& snapshot, load_verified_profile_snapshot(store.connection(), files.intent.installation));
  return std::move(snapshot.snapshot);
}

}  // namespace

// The null check comes first because both branches dereference `protection`. Which branch runs
// depends on the initialization row, not on the request or on which files exist.
StorageResult<ProfileSnapshot> select_credentials(CustomerDatabase& store, NativeProfileFiles& files,
                                                  RandomSource& random, std::uint64_t expected_generation,
                                                  const CredentialSelectionRequest& request,
                                                  const ValidatedCandidate& candidate) {
  if (files.protection == nullptr) return storage_recovery_required();
  BW_TRY_STATUS(verify_credential_state(store, files));
  BW_TRY(auto&& selected, read_initialization_row(store, files.intent, files.intent_file.sha256));
  if (selected) return replace_credentials(store, files, random, expected_generation, request, candidate);
  return first_selection(store, files, random, expected_generation, request, candidate);
}

// Shared by a fresh selection and by one rolled forward, both of which must have renamed the files
// first. Files and generation are checked again just before the row is recorded, as either may
// have changed since the earlier checks. If the last verification fails, the error is returned
// although the row has already been recorded.
StorageStatus commit_first_credential_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                CommittedSelection& selection) {
  const UserProtection& protection = *files.protection;
  const SelectionIntent& intent = selection.intent;
  BW_TRY_STATUS(verify_published_selection_files(store, files, selection));
  BW_TRY_STATUS(readmit_before_credential_selection(store, protection, files.intent, files.intent_file.sha256,
                                                    intent.expected_generation));
  BW_TRY_STATUS(record_first_credential_selection(store, protection, intent, selection.intent_file.sha256,
                                                  files.intent_file.sha256));
  return verify_credential_selection_files(store, files, selection);
}

}  // namespace bw
