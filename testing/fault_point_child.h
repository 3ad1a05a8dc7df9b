#pragma once
// For the parent of a crash child: the child is killed with SIGKILL at its
// armed point, so no destructor runs and no transaction is rolled back.

#include <sys/wait.h>

#include <csignal>

namespace bw {

// How a parent recognises a child that died at its armed point.
inline bool killed_at_fault_point(int wait_status) {
  return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL;
}

}  // namespace bw
