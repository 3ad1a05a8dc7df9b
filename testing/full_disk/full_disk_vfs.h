#pragma once
// A SQLite file system that answers as a full volume does, for the files
// under one folder, while a fault is set: SQLite's own unix file system
// underneath, registered as the default so that every connection opened
// after `install` goes through it. The answers are the unix file system's
// own for the same errno: a write that would grow a file fails (ENOSPC as
// SQLITE_FULL, any other errno as SQLITE_IOERR_WRITE), a flush fails as
// SQLITE_IOERR_FSYNC, a new file cannot be created (SQLITE_CANTOPEN), each
// with errno set as the kernel sets it, which SQLite then reports through
// sqlite3_system_errno. Writes within a file's present size pass, as blocks
// a full volume already gave the file do.

#include <string>
#include <utility>
#include <vector>

namespace bw::testing {

enum class FullDiskPoint {
  Grow,    // a write past a file's end
  Flush,   // an fsync
  Create,  // a file that does not exist yet, a rollback journal among them
};

// Registers the file system once, as the default; later connections use it.
void install_full_disk_vfs();

// From now on the files under `folders` (path prefixes: the folders one
// volume holds) meet `error_number` at `point`. One fault at a time; a new
// one replaces the last.
void set_full_disk_fault(std::vector<std::string> folders, FullDiskPoint point, int error_number);

// Room again: every call passes to the unix file system.
void clear_full_disk_fault();

// The calls the fault refused since it was set.
int full_disk_refusals();

// Sets the fault for its life.
class FullDiskFault {
 public:
  FullDiskFault(std::vector<std::string> folders, FullDiskPoint point, int error_number) {
    set_full_disk_fault(std::move(folders), point, error_number);
  }
  FullDiskFault(const FullDiskFault&) = delete;
  FullDiskFault& operator=(const FullDiskFault&) = delete;
  ~FullDiskFault() { clear_full_disk_fault(); }
};

}  // namespace bw::testing
