/*
 * Kills the process when it reaches the armed name, or makes threads wait at the held name until
 * that name changes.
 */
#include "profile/store/errors/fault_point.h"

#if defined(BW_FAULT_POINTS)

#include <csignal>

#include <condition_variable>
#include <mutex>
#include <string>

namespace bw {
namespace {
std::string& armed() {
  static std::string name;
  return name;
}

struct Holds {
  std::mutex mutex;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any changed;
  std::string name;
};
Holds& holds() {
  static Holds shared;
  return shared;
}
}  // namespace

void arm_fault_point(std::string_view name) { armed() = std::string(name); }

void fault_point(std::string_view name) {
  if (!armed().empty() && armed() == name) std::raise(SIGKILL);
}

void hold_point(std::string_view name, const std::stop_token& stop) {
  Holds& h = holds();
  std::unique_lock lock(h.mutex);
  if (h.name.empty() || h.name != name) return;
  // Holding a different point also releases threads waiting here, since the predicate compares
  // names.
  h.changed.wait(lock, stop, [&] { return h.name != name; });
}

void hold_at_point(std::string_view name) {
  Holds& h = holds();
  std::lock_guard lock(h.mutex);
  h.name = std::string(name);
  h.changed.notify_all();
}

}  // namespace bw

#endif
