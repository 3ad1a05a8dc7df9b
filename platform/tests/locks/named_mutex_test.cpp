#include "platform/locks/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/locks/mutex_names.h"
#include "platform/locks/storage_lock.h"
#include "platform/user/user_sid.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

const std::string kMrrName = "Global\\VelmorantBrackenwayMRR." + std::string(
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    ASSERT_FALSE(root_.empty());
    lock_path_ = root_ + "/run/locks";
    auto directory = LockDirectory::open(lock_path_, 1ms);
    ASSERT_TRUE(directory.ok());
    directory_.emplace(std::move(directory).value());
  }
  void TearDown() override {
    directory_.reset();
  }
  const LockDirectory& dir() const { return *directory_; }

  // Result of acquiring `name` with `wait_ms` on a new thread, which releases
  // what it got before it ends.
  PlatformResult<Unit> try_on_other_thread(const std::string& name, std::uint32_t wait_ms) {
    PlatformResult<Unit> outcome = Err{PlatformError::Io};
    std::thread([&] {
      auto guard = acquire_provider_key_mutex(dir(), name, wait_ms);
      if (guard.ok()) {
        outcome = Unit{};
      } else {
        outcome = Err{guard.error()};
      }
    }).join();
    return outcome;
  }

  testing::TempDir tmp_{"bw-locks"};
  std::string root_;
  std::string lock_path_;
  std::optional<LockDirectory> directory_;
};

TEST_F(NamedMutexTest, MrrNamesOfTheWrongFormAreUnsafeBeforeAnyFileIsMade) {
  const std::string hex64(kMrrName.substr(30));
  const std::string refused[] = {
      kMrrName.substr(0, 93),                                     // 93 characters
      kMrrName + "0",                                             // 95 characters
      "Global\\velmorantbrackenwaymrr." + hex64,                  // prefix in other case
      "Global\\VelmorantBrackenwayMRR." + hex64.substr(0, 63) + "F",  // capital hex digit
      "Local\\\\VelmorantBrackenwayMRR." + hex64,                 // other namespace
      "Global\\VelmorantBrackenwayMRR." + hex64.substr(0, 63) + "g",
  };
  for (const std::string& name : refused) {
    auto guard = acquire_provider_key_mutex(dir(), name, 0);
    ASSERT_FALSE(guard.ok()) << name;
    EXPECT_EQ(guard.error(), PlatformError::Unsafe) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(lock_path_));
  EXPECT_TRUE(is_mrr_mutex_name(kMrrName));
}

TEST_F(NamedMutexTest, LockFileIsNamedByTheHashOfTheMutexName) {
  auto guard = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(guard.ok());
  // sha256 of the 94-character name, computed with python3 hashlib.
  struct stat st {};
  const std::string file =
      lock_path_ + "/dca73f032f99dd9955913b1641d5ca9aee65dbda29da3c95df70be1c33cd7734.lock";
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(lock_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, SameThreadNestsAndNeedsEveryRelease) {
  auto first = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(first.ok());
  auto second = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(second.ok());

  release_named_mutex(std::move(first).value());
  auto while_nested = try_on_other_thread(kMrrName, 0);
  ASSERT_FALSE(while_nested.ok());
  EXPECT_EQ(while_nested.error(), PlatformError::InUse);

  release_named_mutex(std::move(second).value());
  EXPECT_TRUE(try_on_other_thread(kMrrName, 0).ok());
}

TEST_F(NamedMutexTest, AnotherThreadIsExcludedUntilRelease) {
  auto held = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(held.ok());
  auto tried = try_on_other_thread(kMrrName, 0);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), PlatformError::InUse);

  const auto start = std::chrono::steady_clock::now();
  auto waited = try_on_other_thread(kMrrName, 30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), PlatformError::InUse);

}

TEST_F(NamedMutexTest, WaiterIsBlockedUntilTheReleaseWakesIt) {
  auto held = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(held.ok());
  // A wait far longer than any test run: the waiter can only get the mutex
  // through the release, never through its wait running out.
  constexpr std::uint32_t kWaitMs = 0xFFFF'FFFFU;
  std::atomic<bool> acquired{false};
  PlatformResult<Unit> late = Err{PlatformError::Io};
  std::thread waiter([&] {
    auto guard = acquire_provider_key_mutex(dir(), kMrrName, kWaitMs);
    if (guard.ok()) late = Unit{};
    acquired = true;
  });
  wait_for_named_mutex_waiters_for_testing(dir(), kMrrName, 1);
  EXPECT_FALSE(acquired.load());  // blocked while the mutex is held
  held->release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(late.ok());
}

TEST_F(NamedMutexTest, DistinctNamesDoNotExcludeEachOther) {
  std::string other = kMrrName;
  other.back() = '0';
  auto first = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(try_on_other_thread(other, 0).ok());
}

TEST_F(NamedMutexTest, LockDescriptorsAreCloseOnExec) {
  auto guard = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_TRUE(guard.ok());
  auto storage = acquire_storage_lock(dir(), 0);
  ASSERT_TRUE(storage.ok());
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.string().rfind(lock_path_, 0) != 0) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    ++seen;
  }
  EXPECT_GE(seen, 3);  // the directory and the two lock files
}

TEST_F(NamedMutexTest, LockDirectoryOpenToOthersOrALinkIsRefused) {
  const std::string open_dir = root_ + "/shared";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  auto shared = LockDirectory::open(open_dir);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error(), PlatformError::Unsafe);

  const std::string link = root_ + "/link";
  ASSERT_EQ(::symlink(lock_path_.c_str(), link.c_str()), 0);
  auto linked = LockDirectory::open(link);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), PlatformError::Unsafe);

  EXPECT_FALSE(LockDirectory::open("relative/locks").ok());
}

// A child process that takes the MRR mutex and the storage lock, reports, and
// then waits to be killed.
pid_t start_holder(const LockDirectory& directory, int& ready_fd) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto mrr = acquire_provider_key_mutex(directory, kMrrName, 0);
    auto storage = acquire_storage_lock(directory, 0);
    const char report = mrr.ok() && storage.ok() ? 'y' : 'n';
    if (::write(pipe_fds[1], &report, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  ready_fd = pipe_fds[0];
  return child;
}

TEST_F(NamedMutexTest, SecondProcessWaitsThenTakesOverFromADeadHolder) {
  int ready_fd = -1;
  const pid_t child = start_holder(dir(), ready_fd);
  ASSERT_GT(child, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};
  char report = 0;
  ASSERT_EQ(::read(ready_fd, &report, 1), 1);
  ::close(ready_fd);
  ASSERT_EQ(report, 'y');

  auto tried = acquire_provider_key_mutex(dir(), kMrrName, 0);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), PlatformError::InUse);
  auto waited = acquire_provider_key_mutex(dir(), kMrrName, 25);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), PlatformError::InUse);
  auto storage_waited = acquire_storage_lock(dir(), 25);
  ASSERT_FALSE(storage_waited.ok());
  EXPECT_EQ(storage_waited.error(), PlatformError::InUse);

  // The holder dies without releasing: both are taken over.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  reaper.pid = -1;
  EXPECT_TRUE(acquire_provider_key_mutex(dir(), kMrrName, 0).ok());
  auto storage = acquire_storage_lock(dir(), 0);
  ASSERT_TRUE(storage.ok());
  EXPECT_EQ(storage->registry_key, "Software\\Velmorant\\Brackenway");
}

TEST_F(NamedMutexTest, ReleasedStorageLockCanBeTakenAgain) {
  auto first = acquire_storage_lock(dir(), 0);
  ASSERT_TRUE(first.ok());
  release_storage_lock(std::move(first).value());
  EXPECT_TRUE(acquire_storage_lock(dir(), 0).ok());
}

TEST(MutexNames, StorageLockNameIsTheHashOfTheUsersSid) {
  // S-1-22-1-1000 in binary form, and its SHA-256, computed with python3.
  const auto sid = unix_user_sid(1000);
  EXPECT_EQ(std::string(sid.begin(), sid.end()),
            std::string("\x01\x02\x00\x00\x00\x00\x00\x16\x01\x00\x00\x00\xe8\x03\x00\x00", 16));
  auto name = storage_lock_name_for_sid(sid);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name,
            "Global\\VelmorantBrackenwayStorage."
            "e5e7a57cdcd83b70c7070377cf7f88169eff829bfbc38dde0b93875a0a22c137.production");
  EXPECT_EQ(name->size(), kStorageLockNameLength);

  auto other_user = storage_lock_name_for_sid(unix_user_sid(1001));
  ASSERT_TRUE(other_user.ok());
  EXPECT_NE(*other_user, *name);

  auto current = current_user_sid();
  ASSERT_TRUE(current.ok());
  const auto expected = unix_user_sid(::geteuid());
  EXPECT_EQ(*current, std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(MutexNames, SidOutsideItsBoundsIsUnsafe) {
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> too_long(1025, 1);
  const std::vector<std::uint8_t> longest(1024, 1);
  EXPECT_EQ(storage_lock_name_for_sid(empty).error(), PlatformError::Unsafe);
  EXPECT_EQ(storage_lock_name_for_sid(too_long).error(), PlatformError::Unsafe);
  EXPECT_TRUE(storage_lock_name_for_sid(longest).ok());
}

}  // namespace
}  // namespace bw
