#include "client/live_feed/resolver_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/settings/client_settings.h"
#include "platform/files/unique_fd.h"
#include "platform/process/owned_executable.h"

namespace bw {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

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
  FileActions actions;
  // Standard input and error go to nothing, standard output to the pipe,
  // descriptor 3 is the program, and no other descriptor of this process
  // reaches the child.
  if (!actions.ok() ||
      posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), write_end, 1) != 0 ||
      posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), held->get(), kChildProgramFd) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions.get(), kChildProgramFd + 1) != 0) {
    close_fd(read_end);
    close_fd(write_end);
    return std::nullopt;
  }
  std::string type_argument = "-type=A";
  std::string host_argument = *checked_host;
  std::string program_argument = program;
  char* argv[] = {program_argument.data(), type_argument.data(), host_argument.data(), nullptr};
  // An empty environment: variables such as HOSTALIASES or LOCALDOMAIN would
  // otherwise change what the name resolves to.
  char* envp[] = {nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, held_path.c_str(), actions.get(), nullptr, argv, envp);
  close_fd(write_end);
  if (spawned != 0) {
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
