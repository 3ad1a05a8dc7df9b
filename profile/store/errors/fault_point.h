#pragma once
// Named points at which a crash test kills the process with SIGKILL: no
// destructor runs, no transaction is rolled back. They exist only in builds
// with tests; elsewhere they compile to nothing.

#include <stop_token>
#include <string_view>

namespace bw {

#if defined(BW_FAULT_POINTS)
// Arms one point for this process (a forked test child); an empty name disarms.
void arm_fault_point(std::string_view name);
void fault_point(std::string_view name);

// Points where a test holds a thread of the product instead, to see what
// the rest does meanwhile: a thread reaching the held point waits there
// until the test lets it go or `stop` is requested.
void hold_point(std::string_view name, const std::stop_token& stop);
// Holds every later arrival at `name` (one point at a time); an empty name
// lets every held thread go.
void hold_at_point(std::string_view name);
#else
inline void fault_point(std::string_view) {}
inline void hold_point(std::string_view, const std::stop_token&) {}
#endif

}  // namespace bw
