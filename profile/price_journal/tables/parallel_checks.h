#pragma once
// The pure checks of a full replay (decoding a stored record and verifying
// its signatures depends on its bytes and the installation key alone) spread
// over a few threads for the length of one call. The calling thread takes
// part and alone touches SQLite; callers merge the results in row order, so
// that the first refusal is the one a single-threaded replay meets.

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace bw {

// At most this many threads share one call, the caller's included.
inline constexpr std::size_t kMaxReplayCheckThreads = 8;

// Runs work(i) once for every i in [0, count), on up to
// min(hardware threads, kMaxReplayCheckThreads) threads, and returns when
// all have run. What work(i) threw is kept at index i (null where nothing
// was thrown), for the caller to rethrow when its merge reaches i. Few items
// run on the calling thread alone; so does everything when no thread can
// be started.
std::vector<std::exception_ptr> run_replay_checks(std::size_t count, const std::function<void(std::size_t)>& work);

// The threads a call over `count` items would use.
std::size_t replay_check_threads(std::size_t count);

}  // namespace bw
