#include "desktop/workspace/worker_cell.h"

#include <cstdio>
#include <cstdlib>

namespace bw {
namespace {

[[noreturn]] void nested_borrow() {
  std::fputs("Error: the worker cell was borrowed twice at once\n", stderr);
  std::abort();
}

}  // namespace

WorkerCell::Borrow::Borrow(WorkerCell& cell) : cell_(cell) {
  if (cell_.borrowed_) nested_borrow();
  cell_.borrowed_ = true;
}

std::optional<ProfileWorkerHandle> WorkerCell::take() {
  if (borrowed_) nested_borrow();
  std::optional<ProfileWorkerHandle> taken = std::move(handle_);
  handle_.reset();
  return taken;
}

}  // namespace bw
