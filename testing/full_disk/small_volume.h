#pragma once
// A small file system of its own for one test: a tmpfs of a fixed size and
// number of files, mounted at a fresh folder, filled to its last byte and
// its last file when the test says so and freed again. Mounting needs the
// right to mount (root, as CI runs); without it `mounted()` is false and
// `why_not()` says why, so that the test can skip.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bw::testing {

class SmallVolume {
 public:
  SmallVolume(std::uint64_t bytes, std::uint64_t files) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bw-volume-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    const std::string options =
        "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(files) + ",mode=0700";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
      ::rmdir(path_.c_str());
      path_.clear();
      return;
    }
    mounted_ = true;
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  ~SmallVolume() {
    if (!mounted_) return;
    // Detached: a file the test left open does not keep the mount.
    (void)::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return path_; }

  // Every byte and every file taken, by files in a folder of the volume's
  // own: true once a write and a creation have both met ENOSPC.
  bool fill() {
    const std::string folder = path_ + "/filler";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open((folder + "/bytes").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20, 'x');
    bool no_room = false;
    for (std::size_t size = block.size();;) {
      const ssize_t put = ::write(fd, block.data(), size);
      if (put > 0) continue;
      if (put < 0 && errno != ENOSPC) break;
      if (size == 1) {
        no_room = true;
        break;
      }
      size /= 2;
    }
    ::close(fd);
    if (!no_room) return false;
    for (std::uint64_t n = 0;; ++n) {
      const int made = ::open((folder + "/" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              0600);
      if (made < 0) return errno == ENOSPC;
      ::close(made);
      ++filler_files_;
    }
  }

  // Bytes taken by the filler until at most `room` bytes are free, the
  // files left as they are: a write larger than `room` then meets ENOSPC
  // part way, after it made its files and folders. True once so.
  bool fill_leaving(std::uint64_t room) {
    const std::string folder = path_ + "/filler";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open((folder + "/bytes").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'x');
    bool left = false;
    for (;;) {
      const std::uint64_t now = free_bytes();
      if (now <= room) {
        left = true;
        break;
      }
      if (::write(fd, block.data(), block.size()) <= 0) break;
    }
    ::close(fd);
    return left;
  }

  // Files made by the filler until at most `files` more can be made, the
  // bytes left free: the next creations past those meet ENOSPC. True once so.
  bool fill_files_leaving(std::uint64_t files) {
    const std::string folder = path_ + "/filler";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    for (;;) {
      struct statvfs volume {};
      if (::statvfs(path_.c_str(), &volume) != 0) return false;
      if (volume.f_favail <= files) return true;
      const int made =
          ::open((folder + "/" + std::to_string(filler_files_)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made < 0) return false;
      ::close(made);
      ++filler_files_;
    }
  }

  // The bytes an ordinary user could still write.
  std::uint64_t free_bytes() const {
    struct statvfs volume {};
    if (::statvfs(path_.c_str(), &volume) != 0) return 0;
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  }

  // The filler removed: the room the volume had before `fill`.
  void free_space() {
    const std::string folder = path_ + "/filler";
    ::unlink((folder + "/bytes").c_str());
    for (std::uint64_t n = 0; n < filler_files_; ++n) ::unlink((folder + "/" + std::to_string(n)).c_str());
    filler_files_ = 0;
    ::rmdir(folder.c_str());
  }

 private:
  std::string path_;
  std::string why_not_;
  bool mounted_ = false;
  std::uint64_t filler_files_ = 0;
};

}  // namespace bw::testing
