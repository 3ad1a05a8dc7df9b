/*
 * Records the order in which a folder's changes become durable and rebuilds what a power loss
 * would leave after any number of them. The wrappers at the end replace the C library's sync,
 * rename and unlink calls, make the system call themselves and report each success to the one
 * active recording. A replay starts from the files found at construction and applies the first
 * operations in order. File syncs supply bytes and folder syncs supply names; renames and removals
 * are only marked, since they last once the folder is synced.
 */
#include "profile/tests/crash/durable_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace bw::crash_test {
namespace {

// Guards g_recording and the operations added through it; the two atomics below are read without
// it.
std::mutex g_mutex;
// Not owned, and null while nothing records. A newly built recording takes the place of an earlier
// one.
DurableOperations* g_recording = nullptr;
std::atomic<bool> g_noreplace_unsupported{false};
std::atomic<int> g_noreplace_refused{0};
// Set while a wrapper records, so that what recording itself does is not
// recorded.
thread_local bool t_inside = false;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists regular files only and does not follow links. A folder that cannot be opened gives an
// empty map.
std::map<std::string, ino_t> list_names(const std::string& folder) {
  std::map<std::string, ino_t> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      names[name] = st.st_ino;
    }
  }
  ::closedir(dir);
  return names;
}

std::string path_of_fd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length has to come from its result.
  return std::string(target, static_cast<std::size_t>(n));
}

// With `dirfd` open on /tmp/a, the name "b" gives "/tmp/a/b". A name relative to the working
// directory stays relative and so never matches the recorded folder.
std::string path_at(int dirfd, const char* name) {
  if (name == nullptr) return {};
  if (name[0] == '/' || dirfd == AT_FDCWD) return name;
  return path_of_fd(dirfd) + "/" + name;
}

// The name inside the recorded folder, or empty when the path is elsewhere.
std::string name_in(const DurableOperations& recording, const std::string& path) {
  const std::string& folder = recording.folder();
  // For the folder /tmp/a, "/tmp/a/x" gives "x". The slash test turns away "/tmp/ab/x", and the
  // search below turns away "/tmp/a/s/x", as only direct children are recorded.
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') {
    return {};
  }
  const std::string name = path.substr(folder.size() + 1);
  return name.find('/') == std::string::npos ? name : std::string{};
}

// A sync has completed on `fd`: its file's bytes (read through the same
// descriptor, which is never closed here: closing a descriptor of an open
// database would drop its locks) or the folder's names are now durable.
void synced(int fd) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (g_recording == nullptr || t_inside) return;
  t_inside = true;
  const std::string path = path_of_fd(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode) && path == g_recording->folder()) {
      DurableOperation op;
      op.kind = DurableOperation::Kind::FolderSync;
      op.names = list_names(path);
      g_recording->note(std::move(op));
    } else if (S_ISREG(st.st_mode)) {
      const std::string name = name_in(*g_recording, path);
      if (!name.empty()) {
        DurableOperation op;
        op.kind = DurableOperation::Kind::FileSync;
        op.name = name;
        op.inode = st.st_ino;
        op.bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        bool readable = true;
        while (done < op.bytes.size()) {
          // pread leaves the descriptor's file offset alone, so the program under test does not
          // notice the read.
          const ssize_t got = ::pread(fd, op.bytes.data() + done, op.bytes.size() - done, static_cast<off_t>(done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) {
            readable = false;
            break;
          }
          done += static_cast<std::size_t>(got);
        }
        // A descriptor opened for writing only: read the bytes by name.
        if (!readable) op.bytes = read_whole(path);
        g_recording->note(std::move(op));
      }
    }
  }
  t_inside = false;
}

// For a rename, `path` is the new name. The operation holds no inode or bytes, but it takes a
// place in the list, so a power loss can be placed right before or after it.
void named(DurableOperation::Kind kind, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_mutex);
  if (g_recording == nullptr || t_inside) return;
  const std::string name = name_in(*g_recording, path);
  if (name.empty()) return;
  DurableOperation op;
  op.kind = kind;
  op.name = name;
  g_recording->note(std::move(op));
}

}  // namespace

NoReplaceRenameUnsupported::NoReplaceRenameUnsupported() {
  // Reset before the flag goes up, so no refusal counted under this object is lost.
  g_noreplace_refused = 0;
  g_noreplace_unsupported = true;
}

NoReplaceRenameUnsupported::~NoReplaceRenameUnsupported() { g_noreplace_unsupported = false; }

int NoReplaceRenameUnsupported::refused() { return g_noreplace_refused; }

// The path is resolved because /proc reports resolved paths and name_in compares them as text.
// Files already present count as durable, and they are read before recording begins.
DurableOperations::DurableOperations(std::string folder)
    : folder_(std::filesystem::weakly_canonical(folder).string()) {
  names_ = list_names(folder_);
  for (const auto& [name, inode] : names_) bytes_[inode] = read_whole(folder_ + "/" + name);
  std::lock_guard<std::mutex> hold(g_mutex);
  g_recording = this;
}

DurableOperations::~DurableOperations() { stop(); }

void DurableOperations::stop() {
  std::lock_guard<std::mutex> hold(g_mutex);
  // A recording that has since been replaced must not switch off its successor.
  if (g_recording == this) g_recording = nullptr;
}

// Takes no lock itself; the wrappers call it with g_mutex held.
void DurableOperations::note(DurableOperation operation) { operations_.push_back(std::move(operation)); }

// Suppose inode 7 is synced as "a.tmp", renamed to "a", and the folder is then synced. Replaying
// two operations gives "a.tmp" with its bytes if that name was durable before; replaying three
// gives "a" with the same bytes. A count past the end applies the whole list.
bool DurableOperations::write_after_power_loss(std::size_t count, const std::string& into) const {
  std::map<std::string, ino_t> names = names_;
  std::map<ino_t, std::string> bytes = bytes_;
  for (std::size_t i = 0; i < count && i < operations_.size(); ++i) {
    const DurableOperation& op = operations_[i];
    if (op.kind == DurableOperation::Kind::FileSync) bytes[op.inode] = op.bytes;
    if (op.kind == DurableOperation::Kind::FolderSync) names = op.names;
  }
  for (const auto& [name, inode] : names) {
    // `into` must exist already, and files in it under other names are left there, so a clear
    // result needs an empty folder.
    std::ofstream out(into + "/" + name, std::ios::binary | std::ios::trunc);
    const auto found = bytes.find(inode);
    if (found != bytes.end()) out << found->second;  // a name whose file was never synced is empty
    if (!out) return false;
  }
  return true;
}

}  // namespace bw::crash_test

// The C library's durable calls, wrapped for this test program: each runs
// the system call itself, then is recorded when it succeeded.
extern "C" {

int fsync(int fd) {
  // Goes straight to the kernel, since a call to fsync by name would come back to this function.
  const int rc = static_cast<int>(::syscall(SYS_fsync, fd));
  if (rc == 0) bw::crash_test::synced(fd);
  return rc;
}

int fdatasync(int fd) {
  const int rc = static_cast<int>(::syscall(SYS_fdatasync, fd));
  if (rc == 0) bw::crash_test::synced(fd);
  return rc;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  // Answers as a file system without support for the flag does, and leaves both names untouched.
  if ((flags & RENAME_NOREPLACE) != 0 && bw::crash_test::g_noreplace_unsupported) {
    ++bw::crash_test::g_noreplace_refused;
    errno = EINVAL;
    return -1;
  }
  // Worked out before the system call, so that a failed rename returns with the errno the kernel
  // set.
  const std::string to = bw::crash_test::path_at(newdirfd, newpath);
  const int rc = static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
  if (rc == 0) bw::crash_test::named(bw::crash_test::DurableOperation::Kind::Rename, to);
  return rc;
}

// Both older forms pass through renameat2 with no flags, so each rename is recorded once and is
// never refused by the switch above.
int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

int rename(const char* oldpath, const char* newpath) { return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0); }

int unlinkat(int dirfd, const char* pathname, int flags) {
  const std::string path = bw::crash_test::path_at(dirfd, pathname);
  const int rc = static_cast<int>(::syscall(SYS_unlinkat, dirfd, pathname, flags));
  if (rc == 0) bw::crash_test::named(bw::crash_test::DurableOperation::Kind::Remove, path);
  return rc;
}

int unlink(const char* pathname) { return unlinkat(AT_FDCWD, pathname, 0); }

}  // extern "C"
