/*
 * Guards the worker cell with one flag, which a Borrow sets and its destructor clears.
 */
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

std::unique_ptr<ProfileWorkerFacade> WorkerCell::take() {
  // A live Borrow may still hand out the raw pointer.
  if (borrowed_) nested_borrow();
  return std::move(worker_);
}

}  // namespace bw
