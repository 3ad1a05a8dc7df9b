#pragma once
// Named points at which a crash test kills the process with SIGKILL: no
// destructor runs, no transaction is rolled back. They exist only in builds
// with tests; elsewhere they compile to nothing.

#include <string_view>

namespace bw {

#if defined(BW_FAULT_POINTS)
// Arms one point for this process (a forked test child); an empty name disarms.
void arm_fault_point(std::string_view name);
void fault_point(std::string_view name);
#else
inline void fault_point(std::string_view) {}
#endif

}  // namespace bw
