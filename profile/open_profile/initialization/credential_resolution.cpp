#include "profile/open_profile/initialization/credential_resolution.h"

#include <sys/stat.h>

#include <string>

#include "core/util/sha.h"
#include "platform/paths/path_rules.h"
#include "profile/open_profile/initialization/admission_checks.h"
#include "profile/open_profile/initialization/durable_rename.h"
#include "profile/open_profile/initialization/credential_replacement.h"
#include "profile/open_profile/initialization/credential_selection.h"
#include "profile/open_profile/initialization/folder_checks.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/interrupted_work.h"
#include "profile/open_profile/initialization/native_store_creation.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/open_profile/initialization/selection_checks.h"
#include "profile/open_profile/initialization/selection_row.h"

namespace bw {
namespace {

Err<StorageError> recovery_required() { return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired}); }

// A selection written but not committed: what Resume key save rolls forward.
Err<StorageError> interrupted_selection() {
  return Err{mark_interrupted(StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::RecoveryRequired}},
                              interrupted_work::kCredentialSelection)};
}

bool same_inode(std::string_view path, std::uint64_t file_index) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == file_index;
}

bool same_identity(const BoundFile& file, const FileBinding& binding) {
  return file.volume_serial() == binding.volume_serial && file.file_index() == binding.file_index;
}

StorageResult<BoundDirectory> bind_parent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    return storage_error(StorageErrorKind::InvalidRequest);
  }
  auto folder = bind_directory_path(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  if (!folder) return storage_error(folder.error());
  return std::move(*folder);
}

StorageResult<BoundFile> open_identified(std::string_view path, const FileBinding& expected, bool for_update) {
  auto file = for_update ? open_file_for_update(path) : open_file_exclusive_read(path);
  if (!file) return storage_error(file.error());
  if (!same_identity(*file, expected)) return recovery_required();
  return std::move(*file);
}

const FileBinding& source_file(const SelectionIntent& intent) {
  if (const auto* typed = std::get_if<TypedSource>(&intent.source)) return typed->temporary;
  return std::get<ExternalSource>(intent.source).file;
}

StorageResult<CommittedSelection> roll_first_selection_forward(CustomerDatabase& store, NativeProfileFiles& files,
                                                               SelectionIntent intent, DigestedFile intent_file) {
  const UserProtection& protection = *files.protection;
  if (auto before = readmit_before_credential_selection(store, protection, files.intent, files.intent_file.sha256,
                                                        intent.expected_generation);
      !before) {
    return Err{before.error()};
  }
  auto credential_folder = bind_parent(intent.selected_path);
  if (!credential_folder) return Err{credential_folder.error()};
  auto credential = std::holds_alternative<ExternalSource>(intent.source)
                        ? open_identified(intent.selected_path, source_file(intent), false)
                        : locate_published_file(source_file(intent), intent.selected_path);
  if (!credential) return Err{credential.error()};
  if (auto read = read_bound_credentials(protection, intent, *credential, credential->path()); !read) {
    return Err{read.error()};
  }
  const std::string folder = store.directory().final_path();
  const std::string location = folder + "/" + std::string(kCredentialLocationFile);
  auto selector = locate_published_file(intent.selector_temporary, location);
  if (!selector) return Err{selector.error()};
  if (auto content = verify_bound_file_content(intent, *selector, selector->path()); !content) {
    return Err{content.error()};
  }
  auto profile_folder = bind_directory_path(folder);
  if (!profile_folder) return storage_error(profile_folder.error());
  CommittedSelection selection{std::move(intent), std::move(intent_file), std::move(*credential_folder),
                               std::move(*credential), std::move(*selector)};
  if (!paths_equal_by_components(selection.credential_file.path(), selection.intent.selected_path)) {
    if (auto renamed = rename_durably(selection.credential_file, *profile_folder, kProtectedCredentialsFile);
        !renamed) {
      return Err{renamed.error()};
    }
  }
  if (!paths_equal_by_components(selection.selector_file.path(), location)) {
    if (auto renamed = rename_durably(selection.selector_file, *profile_folder, kCredentialLocationFile);
        !renamed) {
      return Err{renamed.error()};
    }
  }
  if (auto committed = commit_first_credential_selection(store, files, selection); !committed) {
    return Err{committed.error()};
  }
  if (auto verified = verify_credential_selection_files(store, files, selection); !verified) {
    return Err{verified.error()};
  }
  return selection;
}

}  // namespace

StorageResult<BoundFile> locate_published_file(const FileBinding& temporary, std::string_view final_path) {
  auto final_present = path_entry_exists(final_path);
  if (!final_present) return Err{final_present.error()};
  if (*final_present) {
    auto temporary_present = path_entry_exists(temporary.resolved_path);
    if (!temporary_present) return Err{temporary_present.error()};
    if (*temporary_present) return recovery_required();
    return open_identified(final_path, temporary, true);
  }
  return open_identified(temporary.resolved_path, temporary, true);
}

StorageResult<BoundFile> locate_moved_file(const FileBinding& identity, std::string_view final_path,
                                           std::string_view moved_path) {
  std::optional<BoundFile> match;
  for (const std::string_view path : {moved_path, final_path}) {
    auto present = path_entry_exists(path);
    if (!present) return Err{present.error()};
    if (!*present) continue;
    // The same file under both names: the open would only meet the lock
    // the first match holds.
    if (match && same_inode(path, match->file_index())) return recovery_required();
    auto file = open_file_for_update(path);
    if (!file) return storage_error(file.error());
    if (!same_identity(*file, identity)) continue;  // closed again here
    if (match) return recovery_required();
    match = std::move(*file);
  }
  if (!match) return recovery_required();
  return std::move(*match);
}

StorageResult<CommittedSelection> complete_credential_replacement(CustomerDatabase& store, NativeProfileFiles& files,
                                                                  CommittedSelection current,
                                                                  SelectionIntent pending,
                                                                  DigestedFile pending_file) {
  const UserProtection& protection = *files.protection;
  if (!pending.previous) return recovery_required();
  auto row = read_credential_selection_row(store);
  if (!row) return Err{row.error()};
  if (!*row || **row != *pending.previous) return recovery_required();
  const std::string folder = store.directory().final_path();
  auto renames = bind_directory_path(folder);
  if (!renames) return storage_error(renames.error());
  const std::string credentials_path = folder + "/" + std::string(kProtectedCredentialsFile);
  const std::string location_path = folder + "/" + std::string(kCredentialLocationFile);
  if (std::holds_alternative<TypedSource>(current.intent.source) &&
      paths_equal_by_components(current.credential_file.path(), credentials_path)) {
    if (auto moved = rename_durably(current.credential_file, *renames, previous_credential_name(pending.attempt));
        !moved) {
      return Err{moved.error()};
    }
  }
  if (paths_equal_by_components(current.selector_file.path(), location_path)) {
    if (auto moved = rename_durably(current.selector_file, *renames, previous_selector_name(pending.attempt));
        !moved) {
      return Err{moved.error()};
    }
  }
  if (!std::holds_alternative<TypedSource>(pending.source)) return recovery_required();
  auto credential = locate_published_file(source_file(pending), credentials_path);
  if (!credential) return Err{credential.error()};
  auto selector = locate_published_file(pending.selector_temporary, location_path);
  if (!selector) return Err{selector.error()};
  if (auto read = read_bound_credentials(protection, pending, *credential, credential->path()); !read) {
    return Err{read.error()};
  }
  if (auto content = verify_bound_file_content(pending, *selector, selector->path()); !content) {
    return Err{content.error()};
  }
  auto credential_folder = bind_directory_path(folder);
  if (!credential_folder) return storage_error(credential_folder.error());
  CommittedSelection next{std::move(pending), std::move(pending_file), std::move(*credential_folder),
                          std::move(*credential), std::move(*selector)};
  if (!paths_equal_by_components(next.credential_file.path(), credentials_path)) {
    if (auto renamed = rename_durably(next.credential_file, *renames, kProtectedCredentialsFile); !renamed) {
      return Err{renamed.error()};
    }
  }
  if (!paths_equal_by_components(next.selector_file.path(), location_path)) {
    if (auto renamed = rename_durably(next.selector_file, *renames, kCredentialLocationFile); !renamed) {
      return Err{renamed.error()};
    }
  }
  if (auto committed = commit_credential_replacement(store, files, next); !committed) return Err{committed.error()};
  const std::string final_name = "native-credential-selection-" + next.intent.attempt + ".json";
  if (auto renamed = rename_durably(next.intent_file.file, *renames, final_name); !renamed) {
    return Err{renamed.error()};
  }
  if (auto verified = verify_credential_selection_files(store, files, next); !verified) return Err{verified.error()};
  return next;
}

StorageResult<CommittedSelection> open_committed_selection(CustomerDatabase& store, NativeProfileFiles& files,
                                                           const SelectionMarker& row,
                                                           std::optional<std::string> moved_attempt) {
  const UserProtection& protection = *files.protection;
  const std::string folder = store.directory().final_path();
  auto intent_file = read_file_binding(folder + "/" + std::string(kCredentialSelectionFile));
  if (!intent_file) return Err{intent_file.error()};
  auto intent = read_credential_selection_intent(*intent_file);
  if (!intent) return Err{intent.error()};
  if (intent->attempt != row.attempt) {
    // A replacement's marker is named for its own attempt.
    intent_file = read_file_binding(replacement_intent_path(folder, row.attempt));
    if (!intent_file) return Err{intent_file.error()};
    intent = read_credential_selection_intent(*intent_file);
    if (!intent) return Err{intent.error()};
    if (intent->attempt != row.attempt) return recovery_required();
  }
  if (auto checked = publish_credential_selection(*intent, store, files); !checked) return Err{checked.error()};
  if (intent_file->sha256 != row.intent_sha256 || row.committed_generation != intent->expected_generation + 1) {
    return recovery_required();
  }
  if (auto verified = verify_credential_selection_row(store, protection, *intent, intent_file->sha256); !verified) {
    return Err{verified.error()};
  }
  auto credential_folder = bind_parent(intent->selected_path);
  if (!credential_folder) return Err{credential_folder.error()};
  const bool external = std::holds_alternative<ExternalSource>(intent->source);
  const std::string location_path = folder + "/" + std::string(kCredentialLocationFile);
  auto credential =
      external || !moved_attempt
          ? open_identified(intent->selected_path, source_file(*intent), !external)
          : locate_moved_file(source_file(*intent), intent->selected_path,
                              folder + "/" + previous_credential_name(*moved_attempt));
  if (!credential) return Err{credential.error()};
  auto selector = moved_attempt ? locate_moved_file(intent->selector_temporary, location_path,
                                                    folder + "/" + previous_selector_name(*moved_attempt))
                                : open_identified(location_path, intent->selector_temporary, true);
  if (!selector) return Err{selector.error()};
  if (auto read = read_bound_credentials(protection, *intent, *credential, credential->path()); !read) {
    return Err{read.error()};
  }
  if (auto content = verify_bound_file_content(*intent, *selector, selector->path()); !content) {
    return Err{content.error()};
  }
  CommittedSelection selection{std::move(*intent), std::move(*intent_file), std::move(*credential_folder),
                               std::move(*credential), std::move(*selector)};
  if (!moved_attempt) {
    if (auto verified = verify_credential_selection_files(store, files, selection); !verified) {
      return Err{verified.error()};
    }
  }
  return selection;
}

StorageResult<std::optional<CommittedSelection>> resolve_credential_selection(CustomerDatabase& store,
                                                                              NativeProfileFiles& files,
                                                                              bool recovery_permitted) {
  if (files.protection == nullptr) return recovery_required();
  auto selected = read_initialization_row(store, files.intent, files.intent_file.sha256);
  if (!selected) return Err{selected.error()};
  const std::string folder = store.directory().final_path();
  const std::string intent_path = folder + "/" + std::string(kCredentialSelectionFile);
  auto intent_present = path_entry_exists(intent_path);
  if (!intent_present) return Err{intent_present.error()};
  if (!*intent_present) {
    if (*selected) return recovery_required();
    auto pending = path_entry_exists(folder + "/" + std::string(kReplacementPendingFile));
    if (!pending) return Err{pending.error()};
    if (*pending) return recovery_required();
    auto table = credential_selection_table_exists(store);
    if (!table) return Err{table.error()};
    if (*table) return recovery_required();
    if (auto none = require_no_credential_files(folder); !none) return Err{none.error()};
    return std::optional<CommittedSelection>{};
  }
  if (!*selected) {
    auto intent_file = read_file_binding(intent_path);
    if (!intent_file) return Err{intent_file.error()};
    auto intent = read_credential_selection_intent(*intent_file);
    if (!intent) return Err{intent.error()};
    if (auto checked = publish_credential_selection(*intent, store, files); !checked) return Err{checked.error()};
    if (!recovery_permitted) return interrupted_selection();
    auto rolled = roll_first_selection_forward(store, files, std::move(*intent), std::move(*intent_file));
    if (!rolled) return Err{rolled.error()};
    return std::optional<CommittedSelection>{std::move(*rolled)};
  }
  auto row = read_credential_selection_row(store);
  if (!row) return Err{row.error()};
  if (!*row) return recovery_required();
  const std::string pending_path = folder + "/" + std::string(kReplacementPendingFile);
  auto pending = path_entry_exists(pending_path);
  if (!pending) return Err{pending.error()};
  if (*pending) {
    // Opened for update, so that it can be renamed.
    auto pending_file = open_file_for_update(pending_path);
    if (!pending_file) return storage_error(pending_file.error());
    std::string digest;
    {
      auto bytes = read_bound_file(*pending_file, kMarkerReadLimit);
      if (!bytes) return storage_error(bytes.error());
      digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    DigestedFile marker{std::move(*pending_file), digest};
    auto pending_intent = read_credential_selection_intent(marker);
    if (!pending_intent) return Err{pending_intent.error()};
    if (auto checked = publish_credential_selection(*pending_intent, store, files); !checked) {
      return Err{checked.error()};
    }
    const SelectionMarker& current = **row;
    const bool committed = current.attempt == pending_intent->attempt && current.intent_sha256 == marker.sha256 &&
                           current.committed_generation == pending_intent->expected_generation + 1;
    if (!committed) {
      if (!pending_intent->previous || *pending_intent->previous != current) return recovery_required();
      if (!recovery_permitted) return interrupted_selection();
      auto current_selection = open_committed_selection(store, files, current, pending_intent->attempt);
      if (!current_selection) return Err{current_selection.error()};
      auto rolled = complete_credential_replacement(store, files, std::move(*current_selection),
                                                    std::move(*pending_intent), std::move(marker));
      if (!rolled) return Err{rolled.error()};
      return std::optional<CommittedSelection>{std::move(*rolled)};
    }
    auto renames = bind_directory_path(folder);
    if (!renames) return storage_error(renames.error());
    const std::string final_name = "native-credential-selection-" + pending_intent->attempt + ".json";
    if (auto renamed = rename_durably(marker.file, *renames, final_name); !renamed) {
      return Err{renamed.error()};
    }
  }
  auto committed = open_committed_selection(store, files, **row);
  if (!committed) return Err{committed.error()};
  return std::optional<CommittedSelection>{std::move(*committed)};
}

}  // namespace bw
