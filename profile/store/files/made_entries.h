#pragma once
// What a write made itself, given back when the write is refused: a file
// or folder is removed only while its name still leads to the very entry
// that was made (its device and inode), so that nothing the step did not
// create is ever removed, whatever took the name meanwhile.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace bw {

struct MadeEntry {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The entry at `path` (never following a link), as just made; nothing when
// it cannot be read.
std::optional<MadeEntry> note_made_entry(std::string_view path);
// The entry open as `fd`, made at `path`.
std::optional<MadeEntry> note_made_file(std::string_view path, int fd);

// Unlinks the plain file when its name still leads to it. False when it
// was not removed (gone, replaced or refused).
bool remove_made_file(const MadeEntry& made);
// Removes the folder and, first, everything below it that is a plain file
// or a folder on the same device, never following a link; the folder
// itself only while its name still leads to it. Only for a folder the step
// made new, empty and private (mode 0700), whose entries are all its own.
// False when anything was left.
bool remove_made_folder(const MadeEntry& made);

}  // namespace bw
