/*
 * Creates one folder and makes its entry in the parent durable, taking the folder away again when
 * noting or flushing fails after the mkdir.
 */
#include "profile/backup/backup_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/paths/path_rules.h"
#include "profile/store/files/durable_files.h"
#include "profile/store/files/made_entries.h"

namespace bw {

ProfileStatus create_new_backup_folder(std::string_view path) {
  const std::string text(path);
  const auto parent = parent_path(text);
  if (!is_safe_absolute_path(text) || !parent) return profile_error(ProfileErrorKind::Io);
  if (::mkdir(text.c_str(), 0700) != 0) return write_failure(errno);
  const auto made = note_made_entry(text);
  auto flushed = flush_folder(*parent);
  if (!made || !flushed) {
    if (made) (void)remove_made_folder(*made);
    // A failed flush reports its own error; when only the note failed, the answer is Io.
    return flushed ? profile_error(ProfileErrorKind::Io) : Err{flushed.error()};
  }
  return Ok<ProfileError>();
}

}  // namespace bw
