#pragma once
// A record of the durable operations a test body makes in one folder (file
// and folder syncs, renames, removals), taken by wrapping the C library's
// calls in this test program, and the folder as a power loss after any
// prefix of them would leave it: a file's bytes as of its last sync, the
// folder's names as of its last folder sync, and nothing of what was
// created, renamed or removed since.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bw::crash_test {

struct DurableOperation {
  enum class Kind { FileSync, FolderSync, Rename, Remove };
  Kind kind = Kind::FileSync;
  std::string name;    // the file's name in the folder (the new name of a rename)
  ino_t inode = 0;     // FileSync
  std::string bytes;   // FileSync: the file's bytes once synced
  std::map<std::string, ino_t> names;  // FolderSync: every name in the folder
};

class DurableOperations {
 public:
  // Starts recording in `folder`, from the files as they are.
  explicit DurableOperations(std::string folder);
  ~DurableOperations();
  DurableOperations(const DurableOperations&) = delete;
  DurableOperations& operator=(const DurableOperations&) = delete;

  // Ends recording; what was recorded stays.
  void stop();
  const std::vector<DurableOperation>& operations() const { return operations_; }
  // The folder after a power loss that follows the first `count` operations,
  // written into `into` (an empty folder).
  bool write_after_power_loss(std::size_t count, const std::string& into) const;

  // For the wrappers.
  void note(DurableOperation operation);
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::map<std::string, ino_t> names_;
  std::map<ino_t, std::string> bytes_;
  std::vector<DurableOperation> operations_;
};

// While it lives, the wrapped renameat2 answers EINVAL to every rename
// with RENAME_NOREPLACE in this test program, as a file system without it
// (NFS) does; a plain rename is made as ever.
class NoReplaceRenameUnsupported {
 public:
  NoReplaceRenameUnsupported();
  ~NoReplaceRenameUnsupported();
  NoReplaceRenameUnsupported(const NoReplaceRenameUnsupported&) = delete;
  NoReplaceRenameUnsupported& operator=(const NoReplaceRenameUnsupported&) = delete;
  // The renames it refused so far.
  static int refused();
};

}  // namespace bw::crash_test
