#include "client/live_feed/resolver_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/process/open_file_limit.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using bw::testing::TempDir;

MonotonicClock steady() {
  return [] { return std::chrono::steady_clock::now(); };
}

class ResolverProcess : public ::testing::Test {
 protected:
  // A stand-in resolver: a shell script written into the test's folder.
  std::string script(std::string_view name, std::string_view body) {
    const std::string path = dir_ / name;
    bw::testing::write_text_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }
  std::optional<std::string> run(const std::string& program, std::string_view host = "localhost",
                                 std::chrono::milliseconds budget = 5000ms) {
    return run_resolver_program(program, host, abandon_, std::chrono::steady_clock::now() + budget,
                                steady());
  }

  TempDir dir_{"bw-resolver"};
  std::atomic<bool> abandon_{false};
};

TEST_F(ResolverProcess, TheProgramBesideTheExecutableResolvesLocalhost) {
  const auto path = feed_resolver_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("/brackenway-feed-resolver"));
  ASSERT_EQ(access(path->c_str(), X_OK), 0) << *path << " must be built beside the test executable";

  auto addresses = resolve_socket_host("localhost", 4433, abandon_,
                                       std::chrono::steady_clock::now() + 5s, steady());
  ASSERT_TRUE(addresses);
  ASSERT_FALSE(addresses->empty());
  EXPECT_FALSE((*addresses)[0].ipv6);
  EXPECT_EQ((*addresses)[0].bytes[0], 127);
  EXPECT_EQ((*addresses)[0].port, 4433);

  EXPECT_FALSE(resolve_socket_host("no-such-host.invalid", 443, abandon_,
                                   std::chrono::steady_clock::now() + 5s, steady()));
}

TEST_F(ResolverProcess, ExactlyTwoArgumentsAndAnEmptyEnvironment) {
  const std::string program = script("args", R"(printf '%s|%s|%s|' "$#" "$1" "$2"; env | grep -v '^PWD=' | wc -l)");
  auto output = run(program, "Feed.Example");
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "2|-type=A|feed.example|0\n");
}

// Standard input and error are nothing, standard output the answer's pipe,
// descriptor 3 the program itself, and no file of this process reaches the
// child, not even one opened without close-on-exec.
TEST_F(ResolverProcess, TheChildHoldsOnlyItsStandardStreamsAndTheProgram) {
  const std::string leaked = dir_ / "inheritable";
  const int opened = open(leaked.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(opened, 0);
  // Above the child's own four, without close-on-exec.
  const int fd = fcntl(opened, F_DUPFD, 50);
  close(opened);
  ASSERT_GE(fd, 50);
  const std::string program =
      script("fds", R"sh(for f in /proc/$$/fd/*; do printf '%s %s\n' "${f##*/}" "$(readlink "$f")"; done)sh");
  auto output = run(program);
  close(fd);
  ASSERT_TRUE(output);
  const std::string lines = "\n" + *output;
  EXPECT_NE(lines.find("\n0 /dev/null\n"), std::string::npos) << *output;
  EXPECT_NE(lines.find("\n1 pipe:"), std::string::npos) << *output;
  EXPECT_NE(lines.find("\n2 /dev/null\n"), std::string::npos) << *output;
  EXPECT_NE(lines.find("\n3 "), std::string::npos) << *output;
  EXPECT_NE(lines.find("/fds\n"), std::string::npos) << "descriptor 3 is the program: " << *output;
  EXPECT_EQ(lines.find(leaked), std::string::npos) << *output;
}

// The resolver begins with the soft open-file limit the session gave the
// program, not the one the program raised for itself. In a child, so the
// test program keeps its own limits.
TEST_F(ResolverProcess, TheProgramStartsWithTheSoftOpenFileLimitTheProcessWasGiven) {
  rlimit start{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
  if (start.rlim_max <= 256) GTEST_SKIP() << "no hard limit above 256 to raise to";
  const std::string program = script("limit", "grep '^Max open files' /proc/$$/limits");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit session{256, start.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &session) != 0 || !raise_open_file_limit().ok()) _exit(1);
    auto output = run(program);
    if (!output) _exit(2);
    unsigned long soft = 0;
    unsigned long hard = 0;
    if (std::sscanf(output->c_str(), "Max open files %lu %lu", &soft, &hard) != 2) _exit(3);
    _exit(soft == 256 && hard == start.rlim_max ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: limits not set, 2: no output, 3: unreadable, 4: another limit";
}

TEST_F(ResolverProcess, NothingIsStartedForAHostThatIsNotAnLdhName) {
  const std::string marker = dir_ / "started";
  const std::string program = script("marker", "touch '" + marker + "'");
  for (std::string_view host : {"-type=MX", "a b", "a;b", "host\r\nX: 1", "", "a..b", "-a.b", "a-.b"}) {
    EXPECT_FALSE(run(program, host)) << host;
  }
  EXPECT_FALSE(run("relative/path"));
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_TRUE(run(program));  // the same program with a good host runs
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// The resolver runs with the owner's rights and decides where the feed
// connects: a program someone else could have changed is never started.
TEST_F(ResolverProcess, AProgramOthersCouldChangeIsNotStarted) {
  const std::string marker = dir_ / "started";
  const std::string body = "touch '" + marker + "'; echo ok";
  struct Case {
    const char* why;
    std::function<std::string()> place;  // the program's path, set up as the case says
    bool started;
  };
  const auto with_mode = [&](const char* name, mode_t mode) {
    return [this, &body, name, mode] {
      const std::string path = script(name, body);
      chmod(path.c_str(), mode);
      return path;
    };
  };
  const Case cases[] = {
      {"the user's own program in a private folder", [&] { return script("own", body); }, true},
      {"a group-writable program", with_mode("group", 0770), false},
      {"a program others may write", with_mode("others", 0702), false},
      {"a program its owner may not run", with_mode("not-executable", 0644), false},
      {"a symbolic link to a sound program",
       [&] {
         const std::string path = dir_ / "link";
         EXPECT_EQ(symlink(script("target", body).c_str(), path.c_str()), 0);
         return path;
       },
       false},
      {"a sound program in a group-writable folder",
       [&] {
         const std::string folder = dir_ / "shared";
         EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
         chmod(folder.c_str(), 0770);
         return script("shared/program", body);
       },
       false},
      {"a program owned by another user",
       [&]() -> std::string {
         if (geteuid() != 0) return {};  // giving a file away takes root
         const std::string path = script("foreign", body);
         EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
         return path;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove(marker.c_str());
    const std::string program = c.place();
    if (program.empty()) continue;
    const auto output = run(program);
    EXPECT_EQ(output.has_value(), c.started);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.started);
    if (output) {
      EXPECT_EQ(*output, "ok\n");
    }
  }
}

TEST_F(ResolverProcess, ExitStatusOutputCapAndMissingProgram) {
  EXPECT_FALSE(run(script("fails", "echo 'Name: localhost'; exit 1")));
  EXPECT_FALSE(run(dir_ / "missing"));
  auto long_output = run(script("long", "head -c 6000 /dev/zero | tr '\\0' x"));
  ASSERT_TRUE(long_output);
  EXPECT_EQ(long_output->size(), 4097U);  // enough to be refused as too long
}

TEST_F(ResolverProcess, AChildStillRunningAtTheDeadlineOrWhenAbandonedIsKilled) {
  const std::string pid_file = dir_ / "pid";
  const std::string program = script("hang", "echo $$ > '" + pid_file + "'; exec sleep 30");
  auto child_gone = [&] {
    const std::string text = bw::testing::read_text_file(pid_file);
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    return kill(pid, 0) != 0 && errno == ESRCH;
  };

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(program, "localhost", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(child_gone());

  // The clock the run reads on every poll is the hook: once the new child has
  // written its whole pid line it is running, and the caller abandons it.
  std::remove(pid_file.c_str());
  const MonotonicClock abandon_once_running = [&] {
    const std::string text = bw::testing::read_text_file(pid_file);
    if (!text.empty() && text.back() == '\n') abandon_.store(true);
    return std::chrono::steady_clock::now();
  };
  started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_resolver_program(program, "localhost", abandon_,
                                    std::chrono::steady_clock::now() + 5000ms, abandon_once_running));
  EXPECT_TRUE(abandon_.load());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(child_gone());

  // An abandon flag already set starts nothing.
  std::remove(pid_file.c_str());
  EXPECT_FALSE(run(program));
  EXPECT_NE(access(pid_file.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace bw
