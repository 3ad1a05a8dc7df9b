#include "profile/store/errors/fault_point.h"

#if defined(BW_FAULT_POINTS)

#include <csignal>

#include <string>

namespace bw {
namespace {
std::string& armed() {
  static std::string name;
  return name;
}
}  // namespace

void arm_fault_point(std::string_view name) { armed() = std::string(name); }

void fault_point(std::string_view name) {
  if (!armed().empty() && armed() == name) std::raise(SIGKILL);
}

}  // namespace bw

#endif
