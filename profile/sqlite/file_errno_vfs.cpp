/*
 * Puts a thin SQLite file system over the default one, so that a failed open, write, truncate or
 * sync leaves its errno in a thread-local slot. wrapped_open opens the real file in the file
 * system underneath and gives SQLite a WrappedFile whose method table forwards to it. Writes,
 * truncates and syncs clear errno first and pass their result through noted, which stores the
 * number; other calls on an open file are forwarded unrecorded. The unix file system's own open
 * call is also replaced, for the whole process, so that a failed creation is remembered. A caller
 * resets the slot, makes its SQLite call and reads the slot on the same thread.
 */
#include "profile/sqlite/file_errno_vfs.h"

#include <sqlite3.h>

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <new>

namespace bw {
namespace {

thread_local int failed_errno = 0;
// What the last creating open(2) SQLite made on this thread failed with:
// when a new file cannot be made, SQLite tries again read-only, and that
// second failure (ENOENT) is all errno keeps.
thread_local int create_errno = 0;

using OpenCall = int (*)(const char*, int, int);
// Set before recording_open is installed, and so not null by the time that function can run.
OpenCall unix_open = nullptr;

// Records only opens with O_CREAT: if creating fails with ENOSPC and the read-only retry with
// ENOENT, create_errno still holds ENOSPC. errno itself stays as the call left it, for SQLite to
// read.
int recording_open(const char* path, int flags, int mode) {
  const int fd = unix_open(path, flags, mode);
  if (fd < 0 && (flags & O_CREAT) != 0) create_errno = errno;
  return fd;
}

// The unix file system's own open(2) goes through recording_open.
void record_creations() noexcept {
  sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
  // The system call table exists only from version 3 of the VFS structure, so the pointer must not
  // be read before the version is checked.
  if (unix_vfs == nullptr || unix_vfs->iVersion < 3 || unix_vfs->xGetSystemCall == nullptr) return;
  auto* original = reinterpret_cast<OpenCall>(unix_vfs->xGetSystemCall(unix_vfs, "open"));
  if (original == nullptr) return;
  unix_open = original;
  (void)unix_vfs->xSetSystemCall(unix_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(recording_open));
}

// The file system underneath: the default at the time of the call, so that
// one registered later as the default (a test's) is used as well.
sqlite3_vfs* base() noexcept { return sqlite3_vfs_find(nullptr); }

// `head` must stay the first member: SQLite handles the object as a sqlite3_file, and real_of
// casts that pointer back.
struct WrappedFile {
  sqlite3_file head;
  sqlite3_file* real;  // the underlying file system's, allocated beside
};

sqlite3_file* real_of(sqlite3_file* file) noexcept { return reinterpret_cast<WrappedFile*>(file)->real; }

// Kept as the failed call left errno, before anything else can change it;
// the file's own record where the call left none.
int noted(sqlite3_file* real, int rc) noexcept {
  // Success leaves the slot alone, so a failed write followed by a good one still shows the
  // failure's number.
  if (rc == SQLITE_OK) return rc;
  int number = errno;
  // The callers set errno to 0 beforehand, so 0 here means that the failing call set none.
  if (number == 0 && real->pMethods != nullptr) {
    int kept = 0;
    if (real->pMethods->xFileControl(real, SQLITE_FCNTL_LAST_ERRNO, &kept) == SQLITE_OK) number = kept;
  }
  failed_errno = number;
  return rc;
}

int wrapped_close(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  // The real file's memory is released whatever xClose returns, since SQLite does not close the
  // same file again.
  const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  ::operator delete(real);
  reinterpret_cast<WrappedFile*>(file)->real = nullptr;
  return rc;
}
int wrapped_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}
int wrapped_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  // Successful library calls do not clear errno, so a number left from earlier work would
  // otherwise pass for this write's failure.
  errno = 0;
  return noted(real_of(file), real_of(file)->pMethods->xWrite(real_of(file), buffer, amount, offset));
}
int wrapped_truncate(sqlite3_file* file, sqlite3_int64 size) {
  errno = 0;
  return noted(real_of(file), real_of(file)->pMethods->xTruncate(real_of(file), size));
}
int wrapped_sync(sqlite3_file* file, int flags) {
  errno = 0;
  return noted(real_of(file), real_of(file)->pMethods->xSync(real_of(file), flags));
}
int wrapped_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int wrapped_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int wrapped_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int wrapped_check_reserved(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int wrapped_file_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int wrapped_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int wrapped_device(sqlite3_file* file) { return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file)); }
int wrapped_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  sqlite3_file* real = real_of(file);
  // wrapped_methods claims version 3 whatever lies underneath, so SQLite may call this on a file
  // that has no shared memory methods; the version is tested first because older tables end before
  // xShmMap.
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmMap == nullptr) return SQLITE_IOERR_SHMMAP;
  return real->pMethods->xShmMap(real, page, size, extend, out);
}
int wrapped_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmLock == nullptr) return SQLITE_IOERR_SHMLOCK;
  return real->pMethods->xShmLock(real, offset, n, flags);
}
void wrapped_shm_barrier(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion >= 2 && real->pMethods->xShmBarrier != nullptr) real->pMethods->xShmBarrier(real);
}
int wrapped_shm_unmap(sqlite3_file* file, int delete_flag) {
  sqlite3_file* real = real_of(file);
  // Nothing can have been mapped without this method, so there is nothing to undo and the call
  // succeeds.
  if (real->pMethods->iVersion < 2 || real->pMethods->xShmUnmap == nullptr) return SQLITE_OK;
  return real->pMethods->xShmUnmap(real, delete_flag);
}
int wrapped_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* real = real_of(file);
  // A null page with SQLITE_OK tells SQLite that no memory mapping is available, and it falls back
  // to xRead.
  if (real->pMethods->iVersion < 3 || real->pMethods->xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return real->pMethods->xFetch(real, offset, amount, out);
}
int wrapped_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = real_of(file);
  if (real->pMethods->iVersion < 3 || real->pMethods->xUnfetch == nullptr) return SQLITE_OK;
  return real->pMethods->xUnfetch(real, offset, page);
}

const sqlite3_io_methods wrapped_methods = {
    3,
    wrapped_close,
    wrapped_read,
    wrapped_write,
    wrapped_truncate,
    wrapped_sync,
    wrapped_file_size,
    wrapped_lock,
    wrapped_unlock,
    wrapped_check_reserved,
    wrapped_file_control,
    wrapped_sector_size,
    wrapped_device,
    wrapped_shm_map,
    wrapped_shm_lock,
    wrapped_shm_barrier,
    wrapped_shm_unmap,
    wrapped_fetch,
    wrapped_unfetch,
};

int wrapped_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* wrapped = reinterpret_cast<WrappedFile*>(file);
  // SQLite calls xClose after a failed open if pMethods is set. It stays null until the real file
  // is open, so the failure paths here release everything themselves.
  wrapped->head.pMethods = nullptr;
  sqlite3_vfs* under = base();
  // The nothrow form keeps an exception from passing through SQLite's C code.
  auto* real = static_cast<sqlite3_file*>(::operator new(static_cast<std::size_t>(under->szOsFile), std::nothrow));
  if (real == nullptr) return SQLITE_NOMEM;
  // The memory is uninitialized; null lets the failure branch see whether xOpen set the methods
  // and the file therefore needs closing.
  real->pMethods = nullptr;
  errno = 0;
  create_errno = 0;
  const int rc = under->xOpen(under, name, real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // A journal the volume had no room to create, among others.
    failed_errno = create_errno != 0 ? create_errno : errno;
    if (real->pMethods != nullptr) (void)real->pMethods->xClose(real);
    ::operator delete(real);
    return rc;
  }
  wrapped->real = real;
  wrapped->head.pMethods = &wrapped_methods;
  return SQLITE_OK;
}

int wrapped_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  sqlite3_vfs* under = base();
  // The underlying VFS is passed instead of the wrapper, because its methods find their own data
  // through that argument.
  return under->xDelete(under, name, sync_dir);
}
int wrapped_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  sqlite3_vfs* under = base();
  return under->xAccess(under, name, flags, out);
}
int wrapped_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_vfs* under = base();
  return under->xFullPathname(under, name, size, out);
}
// No shared library can be loaded through this file system: the null handle makes an extension
// load fail, and the error text stays empty.
void* wrapped_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void wrapped_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) out[0] = '\0';
}
void (*wrapped_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void wrapped_dl_close(sqlite3_vfs*, void*) {}
int wrapped_randomness(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* under = base();
  return under->xRandomness(under, size, out);
}
int wrapped_sleep(sqlite3_vfs*, int microseconds) {
  sqlite3_vfs* under = base();
  return under->xSleep(under, microseconds);
}
int wrapped_current_time(sqlite3_vfs*, double* out) {
  sqlite3_vfs* under = base();
  return under->xCurrentTime(under, out);
}
int wrapped_last_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* under = base();
  return under->xGetLastError(under, size, out);
}
int wrapped_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* under = base();
  if (under->iVersion >= 2 && under->xCurrentTimeInt64 != nullptr) return under->xCurrentTimeInt64(under, out);
  // Version 1 gives only a Julian day as a fraction; times 86,400,000 it becomes milliseconds, so
  // 2440587.5 (the Unix epoch) gives 210866760000000.
  double days = 0;
  const int rc = under->xCurrentTime(under, &days);
  *out = static_cast<sqlite3_int64>(days * 86'400'000.0);
  return rc;
}

constexpr const char* kName = "bw-file-errno";

}  // namespace

const char* file_errno_vfs_name() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // SQLite keeps the pointer it is given at registration, so the structure must live as long as
    // the program.
    static sqlite3_vfs vfs{};
    // Version 2 includes xCurrentTimeInt64 but not the system call methods, which stay null here.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, enough for the wrapper only; wrapped_open
    // allocates the real file by the underlying szOsFile.
    vfs.szOsFile = static_cast<int>(sizeof(WrappedFile));
    // The longest path the underlying file system takes.
    vfs.mxPathname = base() != nullptr ? base()->mxPathname : 512;
    vfs.zName = kName;
    vfs.xOpen = wrapped_open;
    vfs.xDelete = wrapped_delete;
    vfs.xAccess = wrapped_access;
    vfs.xFullPathname = wrapped_full_pathname;
    vfs.xDlOpen = wrapped_dl_open;
    vfs.xDlError = wrapped_dl_error;
    vfs.xDlSym = wrapped_dl_sym;
    vfs.xDlClose = wrapped_dl_close;
    vfs.xRandomness = wrapped_randomness;
    vfs.xSleep = wrapped_sleep;
    vfs.xCurrentTime = wrapped_current_time;
    vfs.xGetLastError = wrapped_last_error;
    vfs.xCurrentTimeInt64 = wrapped_current_time_int64;
    // Done before registration, so that even the first file opened under this name has its
    // creation recorded.
    record_creations();
    // Never the default: the default stays the one underneath.
    (void)sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

// create_errno needs no reset here, as wrapped_open clears it before each open.
void reset_file_errno() noexcept { failed_errno = 0; }

int last_file_errno() noexcept { return failed_errno; }

}  // namespace bw
