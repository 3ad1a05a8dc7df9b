#pragma once
// New folders of a backup: created once, never reused, made durable.

#include <string_view>

namespace bw {

// mkdir with mode 0700 (an existing entry is refused), then the parent is
// flushed so that the new entry is durable. False on any failure.
bool create_new_backup_folder(std::string_view path);

}  // namespace bw
