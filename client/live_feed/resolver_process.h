#pragma once
// Resolution of the feed host through the resolver program that ships beside
// the executable. The program is checked as every program we start is (a
// regular file, it and its folder owned by this user or root and writable by
// no one else, no symbolic link as its name) and the file checked is started
// through its descriptor, with no shell, an empty environment and only a
// host name that passed the LDH check; the
// child is polled every 20 ms, killed when the caller abandons it or the
// deadline passes, and at most 4,097 bytes of its output are read.

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/live_feed/live_feed_session.h"
#include "client/live_feed/nslookup_output.h"

namespace bw {

inline constexpr std::string_view kFeedResolverProgramName = "brackenway-feed-resolver";

// The resolver's absolute path: the folder of /proc/self/exe joined with its
// name; nothing when that link cannot be read.
std::optional<std::string> feed_resolver_path();

// Runs `program -type=A host` and returns what it wrote to its standard
// output (4,097 bytes at most, so that longer output is still seen as too
// long) when it exited with 0. Nothing when the program path is not
// absolute, the program fails its checks (nothing is started then), the
// host is not an LDH name, the start fails, the child exits
// otherwise, or the abandon flag or the deadline stops it first.
std::optional<std::string> run_resolver_program(const std::string& program, std::string_view host,
                                                const std::atomic<bool>& abandon,
                                                MonotonicInstant deadline,
                                                const MonotonicClock& clock);

// SIGKILL, then waits for the child; failures of either are ignored.
void stop_resolver_process(pid_t child) noexcept;

// The host's addresses through the resolver beside the executable.
std::optional<std::vector<ResolvedAddress>> resolve_socket_host(std::string_view host,
                                                                std::uint16_t port,
                                                                const std::atomic<bool>& abandon,
                                                                MonotonicInstant deadline,
                                                                const MonotonicClock& clock);

}  // namespace bw
