/*
 * Derives the text that names the credential file in force, stages it in a new file, and moves
 * that file to its final name. The text comes from encode_selector_location alone; later steps
 * derive it again and compare it byte for byte with the record, then compare the file's content
 * with the record too. After an interruption the caller goes on from the record, by reopening
 * either the staged or the committed file. The profile and credential objects are borrowed
 * throughout, and their bindings are checked again around the steps that touch the disk.
 */
#include "platform/credentials/credential_selector.h"

#include <algorithm>
#include <utility>

#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/credentials/credential_document.h"
#include "platform/paths/path_rules.h"

namespace bw {
namespace {

// For a valid attempt the name is 49 characters long: 13 of prefix, 32 of the attempt and 4 of
// suffix. Callers check the attempt as lowercase hex first, so no separator can get into the name.
std::string staged_name(std::string_view attempt) {
  std::string name(kStagedSelectorPrefix);
  name += attempt;
  name += kStagedSelectorSuffix;
  return name;
}

// `path` equals the folder's path joined with `name`.
bool is_child_path(std::string_view path, std::string_view folder, std::string_view name) {
  auto joined = join_child_name(folder, name);
  return joined && paths_equal_by_components(path, *joined);
}

// The credential file lies directly in the folder and is named exactly
// "credentials.dpapi" (letter case matters on this file system).
bool is_folder_credential_file(std::string_view credential_path, std::string_view folder) {
  auto parent = parent_path(credential_path);
  auto name = last_path_name(credential_path);
  return parent && name && paths_equal_by_components(*parent, folder) &&
         *name == kProtectedCredentialsName;
}

// Paths are not compared here: a rename changes the path but keeps volume serial and file index,
// so verify_selector_file can use this both before and after the commit.
bool same_identity(const BoundFile& file, const FileBinding& binding) {
  return file.volume_serial() == binding.volume_serial && file.file_index() == binding.file_index;
}

bool metadata_equals(const std::vector<std::uint8_t>& metadata,
                     std::span<const std::uint8_t> bytes) {
  return metadata.size() == bytes.size() &&
         std::equal(metadata.begin(), metadata.end(), bytes.begin());
}

}  // namespace

PlatformResult<std::string> encode_selector_location(const UserProtection& protection,
                                                     BoundDirectory& profile, BoundFile& credential,
                                                     std::string_view attempt) {
  // The attempt does not appear in the text, but stage_credential_selector builds a file name from
  // it after this call, so a bad one is refused before anything is read or created.
  if (!is_lower_hex(attempt, 32)) return Err{PlatformError::Unsafe};
  BW_TRY_STATUS(recheck_bound_directory(profile));
  BW_TRY_STATUS(recheck_bound_file(credential));
  if (!is_folder_credential_file(credential.path(), profile.final_path())) {
    return Err{PlatformError::Unsafe};
  }
  {
    // Only a file this user can open and that holds a valid document is
    // ever selected; the clear bytes and the document are wiped here.
    BW_TRY(auto bytes, read_bound_file(credential, kMaxBoundFileRead));
    BW_TRY_STATUS(load_credential_document(protection, bytes, /*plaintext=*/false));
  }
  // Built from the folder's final path and the fixed name, not taken from credential.path(), so
  // repeated calls for one folder give identical bytes to compare.
  auto path = join_child_name(profile.final_path(), kProtectedCredentialsName);
  if (!path) return Err{PlatformError::Unsafe};
  auto text = encode_credential_location({std::move(path).value(), CredentialProtection::Dpapi});
  if (!text) return Err{PlatformError::Unsafe};
  if (text->size() > kMaxSelectorMetadataBytes) return Err{PlatformError::InvalidInput};
  return std::move(text).value();
}

PlatformStatus check_selector_record(const SelectorRecord& record, const BoundDirectory& profile,
                                     const BoundFile& credential) {
  const std::string& folder = profile.final_path();
  // The attempt is checked before the staged name is built from it. The staged file's volume must
  // be the folder's, since a rename cannot cross file systems. Its file index is not judged here,
  // as that needs the open file; verify_selector_file does it.
  const bool ok =
      record.schema == 1 && record.profile.volume_serial == profile.volume_serial() &&
      record.profile.file_index == profile.file_index() &&
      paths_equal_by_components(record.profile.resolved_path, folder) &&
      same_identity(credential, record.credential) &&
      paths_equal_by_components(record.credential.resolved_path, credential.path()) &&
      is_lower_hex(record.attempt, 32) &&
      is_child_path(record.temporary.resolved_path, folder, staged_name(record.attempt)) &&
      record.temporary.volume_serial == profile.volume_serial() &&
      is_child_path(record.destination, folder, kCredentialLocationName) &&
      is_folder_credential_file(credential.path(), folder) &&
      record.metadata.size() <= kMaxSelectorMetadataBytes;
  if (!ok) return Err{PlatformError::Mismatch};
  auto location = parse_credential_location(record.metadata);
  if (!location || location->protection != CredentialProtection::Dpapi ||
      !is_child_path(location->path, folder, kProtectedCredentialsName)) {
    return Err{PlatformError::Mismatch};
  }
  return Ok<PlatformError>();
}

PlatformStatus verify_selector_record(const UserProtection& protection,
                                      const SelectorRecord& record, BoundDirectory& profile,
                                      BoundFile& credential) {
  // Runs first because it reads no file: a record of another folder is refused before the
  // credential file is read and unprotected.
  BW_TRY_STATUS(check_selector_record(record, profile, credential));
  BW_TRY(auto text, encode_selector_location(protection, profile, credential, record.attempt));
  if (record.metadata.size() > kMaxSelectorMetadataBytes ||
      !metadata_equals(record.metadata, bytes_of(text))) {
    return Err{PlatformError::Mismatch};
  }
  return Ok<PlatformError>();
}

PlatformStatus verify_selector_file(BoundFile& file, const SelectorRecord& record,
                                    std::string_view path) {
  // Even after the commit the identity is compared with the staged file's binding; the path
  // argument tells which of its two names is expected now.
  if (!same_identity(file, record.temporary)) return Err{PlatformError::Mismatch};
  if (!paths_equal_by_components(file.path(), path)) return Err{PlatformError::Mismatch};
  BW_TRY(auto content, read_bound_file(file, kMaxSelectorMetadataBytes));
  if (!metadata_equals(record.metadata, content)) return Err{PlatformError::Mismatch};
  return Ok<PlatformError>();
}

PlatformResult<StagedCredentialSelector> stage_credential_selector(const UserProtection& protection,
                                                                   BoundDirectory& profile,
                                                                   BoundFile& credential,
                                                                   std::string_view attempt) {
  BW_TRY(auto text, encode_selector_location(protection, profile, credential, attempt));
  auto staged_path = join_child_name(profile.final_path(), staged_name(attempt));
  if (!staged_path) return Err{PlatformError::Unsafe};

  BW_TRY(auto fd, open_update_handle(*staged_path, /*create_new=*/true));
  BW_TRY(auto identity, read_regular_file_identity(fd.get()));
  // The identity comes from the new descriptor, so this compares where the file was really created
  // with the bound folder.
  if (!paths_equal_by_components(identity.final_path, *staged_path) ||
      identity.volume_serial != profile.volume_serial()) {
    return Err{PlatformError::Changed};
  }
  BW_TRY_STATUS(write_all(fd.get(), bytes_of(text)));
  // Flushed before any rename, so that after a crash the final name does not stand for content
  // that had not reached the disk.
  BW_TRY_STATUS(flush_handle(fd.get()));

  SelectorRecord record;
  record.schema = 1;
  record.attempt = std::string(attempt);
  record.profile = profile.binding();
  record.credential = file_binding_of(credential);
  record.temporary =
      FileBinding{identity.volume_serial, identity.file_index, identity.final_path};
  auto destination = join_child_name(profile.final_path(), kCredentialLocationName);
  if (!destination) return Err{PlatformError::Unsafe};
  record.destination = std::move(destination).value();
  record.metadata.assign(text.begin(), text.end());

  BoundFile file(std::move(fd), identity);
  BW_TRY_STATUS(verify_selector_file(file, record, *staged_path));
  BW_TRY_STATUS(recheck_bound_directory(profile));
  // The pointers refer to the caller's objects, which the commit uses again: they must stay alive
  // and at the same address until then.
  return StagedCredentialSelector{std::move(file), std::move(record), &profile, &credential};
}

PlatformResult<StagedCredentialSelector> reopen_staged_credential_selector(
    const UserProtection& protection, BoundDirectory& profile, BoundFile& credential,
    const SelectorRecord& record) {
  // The path opened next comes from the record, so the record is verified first: by then that path
  // is known to be this attempt's staged name in the bound folder.
  BW_TRY_STATUS(verify_selector_record(protection, record, profile, credential));
  BW_TRY(auto fd, open_update_handle(record.temporary.resolved_path, /*create_new=*/false));
  BW_TRY(auto identity, read_regular_file_identity(fd.get()));
  BoundFile file(std::move(fd), identity);
  BW_TRY_STATUS(verify_selector_file(file, record, record.temporary.resolved_path));
  BW_TRY_STATUS(recheck_bound_directory(profile));
  return StagedCredentialSelector{std::move(file), clone_selector_record(record), &profile,
                                  &credential};
}

PlatformResult<BoundFile> commit_credential_selector(const UserProtection& protection,
                                                     StagedCredentialSelector&& staged) {
  // Taken over: on every failure the handle is closed as this scope ends.
  StagedCredentialSelector selector = std::move(staged);
  const SelectorRecord& record = selector.record;
  BoundFile& file = selector.file;
  BW_TRY_STATUS(verify_selector_record(protection, record, *selector.profile, *selector.credential));
  BW_TRY_STATUS(verify_selector_file(file, record, record.temporary.resolved_path));
  BW_TRY_STATUS(rename_by_handle(file.handle(), record.destination));

  // From here on the file already has its final name, so an error no longer means that nothing was
  // committed; open_committed_credential_selector can then be tried with the same record.
  BW_TRY(auto identity, read_regular_file_identity(file.handle()));
  if (identity.volume_serial != record.temporary.volume_serial ||
      identity.file_index != record.temporary.file_index ||
      !paths_equal_by_components(identity.final_path, record.destination)) {
    return Err{PlatformError::Mismatch};
  }
  // Must come before the next verify_selector_file, which expects file.path() to be the
  // destination.
  file.take_renamed_identity(identity);
  BW_TRY_STATUS(flush_handle(file.handle()));
  BW_TRY_STATUS(verify_selector_file(file, record, record.destination));
  BW_TRY_STATUS(recheck_bound_directory(*selector.profile));
  BW_TRY_STATUS(recheck_bound_file(*selector.credential));
  // The move is written out because file is a reference into selector, not a local object that a
  // return would move by itself.
  return std::move(file);
}

PlatformResult<BoundFile> open_committed_credential_selector(const UserProtection& protection,
                                                             const SelectorRecord& record,
                                                             BoundDirectory& profile,
                                                             BoundFile& credential) {
  BW_TRY_STATUS(verify_selector_record(protection, record, profile, credential));
  BW_TRY(auto file, open_file_exclusive_read(record.destination));
  // Another file at the committed name fails here even with the same content, since its file index
  // is not the staged one.
  BW_TRY_STATUS(verify_selector_file(file, record, record.destination));
  BW_TRY_STATUS(recheck_bound_directory(profile));
  return file;
}

}  // namespace bw
