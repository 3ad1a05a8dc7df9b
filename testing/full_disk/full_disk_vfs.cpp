/*
 * Puts a thin layer over SQLite's "unix" file system that can act as if the disk were full.
 * Opening a file wraps the real one, and the calls pass straight through except at creation,
 * growth and flush, where the armed fault is consulted. The fault and its refusal count are shared
 * by all connections under one mutex. Install the layer before opening the databases it should
 * affect; faults can then be set and cleared while they are open.
 */
#include "testing/full_disk/full_disk_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace bw::testing {
namespace {

struct Fault {
  std::vector<std::string> folders;
  FullDiskPoint point = FullDiskPoint::Grow;
  int error_number = ENOSPC;
};

std::mutex fault_mutex;
// Empty means that nothing is refused.
std::optional<Fault> fault;
int refusals = 0;

sqlite3_vfs* unix_vfs = nullptr;
// Static because SQLite keeps a pointer to a registered file system instead of copying it.
sqlite3_vfs shim_vfs;

// Whether `path` meets the fault at `point`; counts the refusal and sets
// errno when it does.
bool refused(const std::string& path, FullDiskPoint point) {
  std::lock_guard lock(fault_mutex);
  if (!fault || fault->point != point) return false;
  bool under = false;
  // A plain prefix test on the path SQLite opened: "/tmp/a" also covers "/tmp/ab/x", and "/tmp/a/"
  // does not. An empty entry covers every path.
  for (const std::string& folder : fault->folders) under = under || path.compare(0, folder.size(), folder) == 0;
  if (!under) return false;
  ++refusals;
  errno = fault->error_number;
  return true;
}

struct ShimFile {
  // Must stay the first member, since SQLite passes a pointer to it that is cast back to ShimFile.
  sqlite3_file base;
  sqlite3_file* real;  // the unix file system's, right after this struct
  // A pointer because SQLite supplies raw memory and runs no constructor or destructor; shim_open
  // creates the string and shim_close deletes it.
  std::string* path;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }
const std::string& path_of(sqlite3_file* file) { return *reinterpret_cast<ShimFile*>(file)->path; }

int shim_close(sqlite3_file* file) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  const int rc = shim->real->pMethods->xClose(shim->real);
  delete shim->path;
  shim->path = nullptr;
  return rc;
}
int shim_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}
int shim_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = real_of(file);
  sqlite3_int64 size = 0;
  // In a file of 4096 bytes, writing 4096 at offset 0 passes, and writing them at offset 4096
  // counts as growth. `refused` comes last because it counts: a write that stays inside the file
  // must not reach it.
  if (real->pMethods->xFileSize(real, &size) == SQLITE_OK && offset + amount > size &&
      refused(path_of(file), FullDiskPoint::Grow)) {
    // As the unix file system answers: no room is SQLITE_FULL, another
    // errno (a quota) an I/O error that keeps its errno.
    return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  }
  return real->pMethods->xWrite(real, buffer, amount, offset);
}
int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
int shim_sync(sqlite3_file* file, int flags) {
  // The real sync is skipped, so a refused flush pushes nothing to the disk.
  if (refused(path_of(file), FullDiskPoint::Flush)) return SQLITE_IOERR_FSYNC;
  return real_of(file)->pMethods->xSync(real_of(file), flags);
}
int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int shim_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int shim_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int shim_check_reserved(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int shim_file_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int shim_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int shim_device(sqlite3_file* file) { return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file)); }
// The shared-memory calls of WAL mode are passed on without consulting the fault, even when they
// extend the region.
int shim_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int shim_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_of(file)->pMethods->xShmUnmap(real_of(file), delete_flag);
}
int shim_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real_of(file)->pMethods->xFetch(real_of(file), offset, amount, out);
}
int shim_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_of(file)->pMethods->xUnfetch(real_of(file), offset, page);
}

const sqlite3_io_methods shim_methods = {
    3,           shim_close,     shim_read,      shim_write,          shim_truncate,    shim_sync,
    shim_file_size, shim_lock,   shim_unlock,    shim_check_reserved, shim_file_control, shim_sector_size,
    shim_device, shim_shm_map,   shim_shm_lock,  shim_shm_barrier,    shim_shm_unmap,   shim_fetch,
    shim_unfetch,
};

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // SQLite calls xClose after a failed open when pMethods is set, so it stays null until the open
  // has succeeded and `path` exists.
  shim->base.pMethods = nullptr;
  // The real file's space starts right behind this struct, which works only because szOsFile below
  // counts both.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const std::string path = name != nullptr ? std::string(name) : std::string();
  // SQLite also passes the create flag for files that are already there, so existence is checked
  // and only a truly new file can be refused. Unnamed temporary files skip the test.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && !path.empty()) {
    int exists = 0;
    if (unix_vfs->xAccess(unix_vfs, name, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK && exists == 0 &&
        refused(path, FullDiskPoint::Create)) {
      return SQLITE_CANTOPEN;
    }
  }
  const int rc = unix_vfs->xOpen(unix_vfs, name, shim->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  shim->path = new std::string(path);
  shim->base.pMethods = &shim_methods;
  return SQLITE_OK;
}

}  // namespace

void install_full_disk_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    unix_vfs = sqlite3_vfs_find("unix");
    // Nothing is registered then, and later calls do not try again.
    if (unix_vfs == nullptr) return;
    // Copies the other entries, such as delete and access, so those go directly to the unix
    // functions without meeting a fault.
    shim_vfs = *unix_vfs;
    shim_vfs.zName = "bw-full-disk";
    // SQLite allocates this many bytes per open file. With 8-byte pointers ShimFile takes 24, so
    // the real file begins at byte 24.
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + unix_vfs->szOsFile;
    shim_vfs.xOpen = shim_open;
    // Registered below as the default, so connections opened later without naming a file system
    // use it; those already open keep theirs.
    shim_vfs.pNext = nullptr;
    (void)sqlite3_vfs_register(&shim_vfs, 1);
  });
}

void set_full_disk_fault(std::vector<std::string> folders, FullDiskPoint point, int error_number) {
  std::lock_guard lock(fault_mutex);
  fault = Fault{std::move(folders), point, error_number};
  // The count starts again with each fault, so it belongs to the latest one alone.
  refusals = 0;
}

void clear_full_disk_fault() {
  std::lock_guard lock(fault_mutex);
  // The count is kept, so a test can lift the fault first and read the refusals afterwards.
  fault.reset();
}

int full_disk_refusals() {
  std::lock_guard lock(fault_mutex);
  return refusals;
}

}  // namespace bw::testing
