#include "profile/backup/backup_folders.h"

#include <sys/stat.h>

#include <string>

#include "platform/paths/path_rules.h"
#include "profile/store/files/durable_files.h"

namespace bw {

bool create_new_backup_folder(std::string_view path) {
  const std::string text(path);
  const auto parent = parent_path(text);
  if (!is_safe_absolute_path(text) || !parent) return false;
  if (::mkdir(text.c_str(), 0700) != 0) return false;
  return flush_folder(*parent).ok();
}

}  // namespace bw
