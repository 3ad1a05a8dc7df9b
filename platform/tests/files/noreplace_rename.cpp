/*
 * Defines renameat2 for the test program in place of the C library's, passing calls on to the
 * kernel by syscall unless a living guard object has raised the shared flag.
 */
#include "platform/tests/files/noreplace_rename.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace bw::testing {
namespace {

std::atomic<bool> g_unsupported{false};
std::atomic<int> g_refused{0};

}  // namespace

NoReplaceRenameUnsupported::NoReplaceRenameUnsupported() {
  // The count is cleared before refusals begin, so it covers this object's lifetime only.
  g_refused = 0;
  g_unsupported = true;
}

NoReplaceRenameUnsupported::~NoReplaceRenameUnsupported() { g_unsupported = false; }

int NoReplaceRenameUnsupported::refused() const { return g_refused; }

}  // namespace bw::testing

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && bw::testing::g_unsupported) {
    ++bw::testing::g_refused;
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}
