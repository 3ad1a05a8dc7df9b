#pragma once
// What the profile-folder crash suites share: a child run until it dies at
// its armed fault point, the test list naming each case by its point and
// next action, and the folder checks made after the next action.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "profile/store/errors/fault_point.h"
#include "profile/tests/open_profile/initialization/initialization_fixture.h"
#include "testing/fault_point_child.h"

namespace bw::init_test {

// The exit code of a child whose armed point was never reached.
inline constexpr int kFaultNotReached = 90;

// Forks a child that runs `body` (which arms `fault` where its step starts)
// and fails the calling test unless the child died at that point.
inline void run_child_until_fault(const char* fault, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      body();
    } catch (...) {
    }
    ::_exit(kFaultNotReached);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(killed_at_fault_point(status)) << fault << ": child status " << status;
}

// One case of a suite: the point the child dies at, the action run next on
// the folder, and what that action must end in.
template <class Next, class Outcome>
struct FaultCase {
  const char* fault;
  Next next;
  Outcome outcome;
};

// Named by its fault point and next action in the test list.
template <class Next, class Outcome>
void PrintTo(const FaultCase<Next, Outcome>& c, std::ostream* os) {
  *os << c.fault << (c.next == Next::Open ? " / open" : " / recover");
}

inline std::vector<std::string> names_of(const FolderSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : snapshot) names.push_back(name);
  return names;
}

// Whether `entry` is still in `after` under any name: the same inode, and
// the same bytes unless `same_bytes` is false.
inline bool kept_under_any_name(const FolderSnapshot& after, const Entry& entry, bool same_bytes) {
  return std::any_of(after.begin(), after.end(), [&](const auto& kept) {
    return kept.second.inode == entry.inode && (!same_bytes || kept.second.bytes == entry.bytes);
  });
}

}  // namespace bw::init_test
