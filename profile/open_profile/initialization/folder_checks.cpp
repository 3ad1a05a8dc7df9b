/*
 * Guards the creation of profile files by listing a folder and by probing fixed names in it. Both
 * checks only read, and both stop with RecoveryRequired at the first entry that should not be
 * there.
 */
#include "profile/open_profile/initialization/folder_checks.h"

#include <sys/stat.h>

#include <array>
#include <string>

#include "platform/files/bound_directory.h"
#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/path_entry.h"

namespace bw {

StorageStatus check_initialization_folder_entries(std::string_view folder, bool journal_allowed) {
  static constexpr std::array<std::string_view, 5> kAccepted = {
      kDatabaseFileName, kIdentityFileName, kInitializationIntentFile, kInitializationIdentityMarker,
      kInitializationDatabaseMarker};
  auto directory = open_directory_no_follow(folder);
  if (!directory) return storage_io();
  auto names = list_directory_entries(*directory);
  if (!names) return storage_io();
  for (const auto& name : *names) {
    bool accepted = false;
    // Names are compared whole, so customer.sqlite3-wal does not pass as customer.sqlite3.
    for (const auto accepted_name : kAccepted) accepted = accepted || name == accepted_name;
    if (!accepted && journal_allowed && name == kDatabaseJournalName) {
      // The stat does not follow links, so a symbolic link or a folder with the journal's name
      // stays unaccepted.
      auto status = stat_child_no_follow(*directory, name);
      if (!status) return storage_io();
      accepted = !status->reparse_tag && S_ISREG(status->mode);
    }
    if (!accepted) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  }
  return Ok<StorageError>();
}

StorageStatus require_no_credential_files(std::string_view folder) {
  for (const auto name : {kCredentialLocationFile, kProtectedCredentialsFile, kPlainCredentialsFile}) {
    // A failed probe returns here, so absence is never assumed for a name that could not be looked
    // at.
    BW_TRY(auto present, path_entry_exists(std::string(folder) + "/" + std::string(name)));
    if (present) return storage_error(ProfileError{ProfileErrorKind::RecoveryRequired});
  }
  return Ok<StorageError>();
}

}  // namespace bw
