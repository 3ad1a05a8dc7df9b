/*
 * Checks which addresses are accepted as the product page and what a started opener program
 * receives. The fixture writes a small shell script into a temporary folder, and the script
 * reports its arguments, its open descriptors and its open-file limit in a record file beside
 * itself. Tests that expect a start call open_product_page, wait for the record through an inotify
 * watch set up beforehand, and read from it what the child really got. The refusal tests compare
 * error kinds instead.
 */
#include "platform/browser/download_page.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/locks/named_mutex.h"
#include "platform/locks/storage_lock.h"
#include "platform/process/open_file_limit.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DownloadPage, OnlyTheFixedHttpsPageIsAnAddress) {
  const char* accepted[] = {
      "https://example.com/brackenway",
      "https://downloads.example.com:8443/brackenway",
      "https://Example-Site.org/brackenway",
  };
  for (const char* address : accepted) EXPECT_TRUE(is_product_page_address(address)) << address;
  // Most entries break one rule against the accepted list. Upper case passes in the host but not
  // in the scheme; the port may be 8443 but not empty, 0 or 65536, one past the largest 16-bit
  // port. The last entry must fail as a whole string, because an opener would read a leading "--"
  // as an option.
  const char* refused[] = {
      "",
      "http://example.com/brackenway",
      "HTTPS://example.com/brackenway",
      "https:///brackenway",
      "https://example.com/brackenway/",
      "https://example.com/brackenway?user=owner",
      "https://example.com/brackenway#top",
      "https://example.com/other",
      "https://example.com/x/brackenway",
      "https://user@example.com/brackenway",
      "https://exa mple.com/brackenway",
      "https://example.com:/brackenway",
      "https://example.com:0/brackenway",
      "https://example.com:65536/brackenway",
      "https://.example.com/brackenway",
      "https://-example.com/brackenway",
      "https://example..com/brackenway",
      "file:///etc/passwd",
      "--help https://example.com/brackenway",
  };
  for (const char* address : refused) EXPECT_FALSE(is_product_page_address(address)) << address;
}

class DownloadPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    ASSERT_FALSE(root_.empty());
    opener_ = root_ + "/opener";
    // Records its arguments and the files it holds open, then publishes the
    // record by rename so the test never reads half of it.
    std::ofstream(opener_) << "#!/bin/sh\n"
                              "out=\"$(dirname \"$0\")/record\"\n"
                              "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done;\n"
                              "  for f in /proc/$$/fd/*; do readlink \"$f\"; done;\n"
                              "  grep '^Max open files' /proc/$$/limits; } > \"$out.tmp\"\n"
                              "mv \"$out.tmp\" \"$out\"\n";
    // The stream above was a temporary, closed at the end of its statement, so the script is
    // complete and no longer open for writing when it is executed. Mode 0700 adds the execute bit
    // and keeps group and others from writing, which open_product_page insists on.
    ASSERT_EQ(::chmod(opener_.c_str(), 0700), 0);
    // Watched before anything is started, so the record's arrival is never missed.
    notify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Non-blocking, so that the drain loop in wait_for_record ends once the queue is empty;
    // close-on-exec, so that the watch is not itself inherited by the opener.
    ASSERT_GE(notify_fd_, 0);
    // IN_MOVED_TO catches the script's final rename. Closing the unfinished "record.tmp" raises an
    // event too, which only causes one more look for the record.
    ASSERT_GE(::inotify_add_watch(notify_fd_, root_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  // Runs even when an assertion in SetUp failed, so the descriptor may still be -1.
  void TearDown() override {
    if (notify_fd_ >= 0) ::close(notify_fd_);
  }

  // Waits for the opener (which runs on its own) to publish its record: woken
  // by the directory's change events, not by polling on a timer. The bound
  // only keeps a broken opener from hanging the run.
  std::optional<std::string> wait_for_record() {
    const std::string path = root_ + "/record";
    constexpr int kGiveUpMs = 30'000;
    for (;;) {
      // Looked for before each wait: a record already there needs no event, and one that arrives
      // between this check and poll leaves its event queued, so poll returns at once.
      if (fs::exists(path)) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
      }
      pollfd ready{notify_fd_, POLLIN, 0};
      const int woken = ::poll(&ready, 1, kGiveUpMs);
      if (woken < 0 && errno == EINTR) continue;
      // Timeout or poll error; the caller's has_value assertion turns it into a failure.
      if (woken <= 0) return std::nullopt;
      alignas(inotify_event) char events[4096];
      // The events' content does not matter, but they must all be read: poll would otherwise
      // return at once on the old ones and the loop would spin.
      while (::read(notify_fd_, events, sizeof events) > 0) {
      }
    }
  }

  testing::TempDir tmp_{"bw-browser"};
  std::string root_;
  std::string opener_;
  int notify_fd_ = -1;
};

TEST_F(DownloadPageTest, OpenerGetsTheAddressAsItsOnlyArgumentAndNoLocks) {
  auto directory = LockDirectory::open(root_ + "/locks", 1ms);
  ASSERT_TRUE(directory.ok());
  // Both objects stay in scope while the opener starts, so a descriptor they hold under the locks
  // folder would be listed in the record if it were inherited.
  auto storage = acquire_storage_lock(*directory, 0);
  ASSERT_TRUE(storage.ok());

  ASSERT_TRUE(open_product_page("https://example.com/brackenway", opener_, ::geteuid()).ok());
  auto record = wait_for_record();
  ASSERT_TRUE(record.has_value());
  // Searching backwards from position 0 makes this a prefix test: argument count 1, then the
  // address, before the descriptor list.
  EXPECT_EQ(record->rfind("1\nhttps://example.com/brackenway\n", 0), 0u) << *record;
  EXPECT_EQ(record->find(root_ + "/locks"), std::string::npos) << *record;
}

TEST_F(DownloadPageTest, OpenerInheritsNoDescriptorOpenedWithoutCloseOnExec) {
  const std::string leaked = root_ + "/inheritable";
  const int fd = ::open(leaked.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC
  // Above the standard streams, whose numbers the child uses itself, so the leaked file could only
  // appear in the record by inheritance.
  ASSERT_GE(fd, 3);
  ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Kept in a variable so that the descriptor is closed before an assertion can leave the test.
  const auto status = open_product_page("https://example.com/brackenway", opener_, ::geteuid());
  ::close(fd);
  ASSERT_TRUE(status.ok());
  auto record = wait_for_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->rfind("1\nhttps://example.com/brackenway\n", 0), 0u) << *record;
  EXPECT_EQ(record->find(leaked), std::string::npos) << *record;
}

// The program raises its own soft open-file limit at start; the opener
// (and the browser it starts) must begin with the one the session gave,
// where a program that still uses select() works. In a child, so the test
// program keeps its own limits.
TEST_F(DownloadPageTest, OpenerStartsWithTheSoftOpenFileLimitTheProgramWasGiven) {
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  if (start.rlim_max <= 256) GTEST_SKIP() << "no hard limit above 256 to raise to";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Plays the session: soft limit 256 under the unchanged hard limit. Raising must then reach
    // the hard limit, otherwise the test would not show that the opener gets 256 back.
    const rlimit session{256, start.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &session) != 0 || !raise_open_file_limit().ok()) ::_exit(1);
    rlimit raised{};
    // The child leaves with _exit, so it never runs the test program's exit handlers; codes 1, 2
    // and 3 tell which step failed.
    if (::getrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur != start.rlim_max) ::_exit(2);
    ::_exit(open_product_page("https://example.com/brackenway", opener_, ::geteuid()).ok() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto record = wait_for_record();
  ASSERT_TRUE(record.has_value());
  const std::size_t line = record->find("Max open files");
  ASSERT_NE(line, std::string::npos) << *record;
  unsigned long soft = 0;
  unsigned long hard = 0;
  // A space in the format matches any run of spaces, so the column padding in the limits file does
  // not matter.
  ASSERT_EQ(std::sscanf(record->c_str() + line, "Max open files %lu %lu", &soft, &hard), 2) << *record;
  EXPECT_EQ(soft, 256u) << *record;
  EXPECT_EQ(hard, start.rlim_max) << *record;
}

TEST_F(DownloadPageTest, RefusedAddressStartsNothing) {
  auto status = open_product_page("file:///etc/passwd", opener_, ::geteuid());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PlatformError::Unsafe);
  // A nonexistent opener would give Io: the address is refused first.
  status = open_product_page("https://example.com/brackenway?x=$(id)", root_ + "/missing");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), PlatformError::Unsafe);
}

TEST_F(DownloadPageTest, OnlyAnOpenerThatNobodyElseCouldHaveChangedIsStarted) {
  const std::string folder = root_ + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string writable = root_ + "/writable";
  std::filesystem::copy_file(opener_, writable);
  ASSERT_EQ(::chmod(writable.c_str(), 0722), 0);
  const std::string plain = root_ + "/plain";
  std::filesystem::copy_file(opener_, plain);
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  const std::uint32_t me = ::geteuid();
  struct Case {
    std::string opener;
    std::uint32_t owner;
    PlatformError error;
    const char* why;
  };
  // The owner column is the user the opener must belong to. Asking for me + 1 makes the test's own
  // file look foreign without needing the right to change owners.
  const Case cases[] = {
      {"opener", me, PlatformError::InvalidInput, "a bare name would be looked up in PATH"},
      {root_ + "/missing", me, PlatformError::NotFound, "no such file"},
      {opener_, me + 1, PlatformError::Unsafe, "owned by someone else"},
      {writable, me, PlatformError::Unsafe, "group and others may write it"},
      {plain, me, PlatformError::Unsafe, "executable by nobody"},
      {folder, me, PlatformError::Unsafe, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto status = open_product_page("https://example.com/brackenway", c.opener, c.owner);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
  // The script copies lie directly in the root folder and write their record beside themselves, so
  // whichever one ran would use this path.
  EXPECT_FALSE(fs::exists(root_ + "/record")) << "nothing was started";
}

}  // namespace
}  // namespace bw
