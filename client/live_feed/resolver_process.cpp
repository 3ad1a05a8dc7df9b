#include "client/live_feed/resolver_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/settings/client_settings.h"
#include "platform/files/unique_fd.h"
#include "platform/process/open_file_limit.h"
#include "platform/process/owned_executable.h"

namespace bw {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

void close_fd(int& fd) noexcept {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads to the end of the pipe, stopping after `limit` bytes.
std::optional<std::string> read_output(int fd, std::size_t limit) {
  std::string out;
  char chunk[1024];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof(chunk), limit - out.size());
    const ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// The descriptor the child starts from: its own copy of the held program.
constexpr int kChildProgramFd = 3;

// In the forked child, so only async-signal-safe calls (the parent has
// threads): standard input and error go to nothing, standard output to the
// pipe, descriptor 3 is the program, no other descriptor of this process
// reaches the child, and the program starts with the session's open-file
// limit rather than the one this process raised. Never returns.
[[noreturn]] void exec_resolver_child(int write_end, int program_fd, const char* path, char* const* argv,
                                      char* const* envp) {
  // Each source moved above the targets first, so that placing one never
  // closes another.
  constexpr int kAboveTargets = 10;
  const int sources[] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), write_end,
                         ::open("/dev/null", O_WRONLY | O_CLOEXEC), program_fd};
  int moved[4];
  for (int target = 0; target < 4; ++target) {
    moved[target] = sources[target] < 0 ? -1 : fcntl(sources[target], F_DUPFD_CLOEXEC, kAboveTargets);
    if (moved[target] < 0) _exit(127);
  }
  for (int target = 0; target < 4; ++target) {
    if (dup2(moved[target], target) != target) _exit(127);
  }
  if (syscall(SYS_close_range, static_cast<unsigned>(kChildProgramFd + 1), ~0U, 0U) != 0) _exit(127);
  restore_started_open_file_limit();
  execve(path, argv, envp);
  _exit(127);
}

// The program held open with its folder, once the checks of a program we
// start ourselves passed: a regular file executable by its owner, the file
// and its folder owned by this user or root and writable by no one else. It
// runs with the owner's rights and decides where the feed connects, and
// what starts is the file checked, through its descriptor.
std::optional<UniqueFd> held_program(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  const std::string folder_path = slash == 0 ? std::string("/") : program.substr(0, slash);
  const std::string name = program.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  UniqueFd folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  UniqueFd file(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || !check_owned_executable_handles(file.get(), folder.get())) return std::nullopt;
  return file;
}

}  // namespace

std::optional<std::string> feed_resolver_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) return std::nullopt;
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (exe.front() != '/' || slash == std::string::npos) return std::nullopt;
  return exe.substr(0, slash + 1) + std::string(kFeedResolverProgramName);
}

void stop_resolver_process(pid_t child) noexcept {
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> run_resolver_program(const std::string& program, std::string_view host,
                                                const std::atomic<bool>& abandon,
                                                MonotonicInstant deadline,
                                                const MonotonicClock& clock) {
  // The host becomes a program argument: only an LDH name may, so that it can
  // never read as an option or carry anything else.
  const auto checked_host = normalize_host_name(host);
  if (program.empty() || program.front() != '/' || !checked_host) return std::nullopt;
  if (abandon.load(std::memory_order_acquire) || clock() >= deadline) return std::nullopt;
  const auto held = held_program(program);
  if (!held) return std::nullopt;
  // Started as /proc/self/fd/3 of the child: the checked file itself, which
  // keeps that read-only descriptor (a script's interpreter reads it there).
  const std::string held_path = "/proc/self/fd/" + std::to_string(kChildProgramFd);

  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  int read_end = pipe_fds[0];
  int write_end = pipe_fds[1];
  std::string type_argument = "-type=A";
  std::string host_argument = *checked_host;
  std::string program_argument = program;
  char* argv[] = {program_argument.data(), type_argument.data(), host_argument.data(), nullptr};
  // An empty environment: variables such as HOSTALIASES or LOCALDOMAIN would
  // otherwise change what the name resolves to.
  char* envp[] = {nullptr};
  // Forked rather than spawned: the child sets its open-file limit back
  // before the exec, which no spawn attribute can do. A failed exec ends the
  // child with 127, which is no answer.
  const pid_t child = fork();
  if (child == 0) exec_resolver_child(write_end, held->get(), held_path.c_str(), argv, envp);
  close_fd(write_end);
  if (child < 0) {
    close_fd(read_end);
    return std::nullopt;
  }

  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      stop_resolver_process(child);
      close_fd(read_end);
      return std::nullopt;
    }
    const MonotonicInstant now = clock();
    if (abandon.load(std::memory_order_acquire) || now >= deadline) {
      stop_resolver_process(child);
      close_fd(read_end);
      return std::nullopt;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, kPollInterval));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || abandon.load(std::memory_order_acquire)) {
    close_fd(read_end);
    return std::nullopt;
  }
  auto output = read_output(read_end, kMaxResolverOutputBytes + 1);
  close_fd(read_end);
  return output;
}

std::optional<std::vector<ResolvedAddress>> resolve_socket_host(std::string_view host,
                                                                std::uint16_t port,
                                                                const std::atomic<bool>& abandon,
                                                                MonotonicInstant deadline,
                                                                const MonotonicClock& clock) {
  const auto program = feed_resolver_path();
  if (!program) return std::nullopt;
  auto output = run_resolver_program(*program, host, abandon, deadline, clock);
  if (!output) return std::nullopt;
  return parse_nslookup_output(*output, host, port);
}

}  // namespace bw
