#pragma once
// The window thread's cell for the profile worker's handle: shared by the
// callbacks and the pump, borrowed by one of them at a time. A second,
// overlapping borrow is a programming error and ends the program.

#include <optional>

#include "app/interfaces/worker_facade.h"

namespace bw {

class WorkerCell {
 public:
  WorkerCell() = default;
  explicit WorkerCell(ProfileWorkerHandle handle) : handle_(std::move(handle)) {}
  WorkerCell(const WorkerCell&) = delete;
  WorkerCell& operator=(const WorkerCell&) = delete;

  class Borrow {
   public:
    explicit Borrow(WorkerCell& cell);
    ~Borrow() { cell_.borrowed_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    // The handle, or null while the program runs without a worker.
    ProfileWorkerHandle* handle() { return cell_.handle_ ? &*cell_.handle_ : nullptr; }

   private:
    WorkerCell& cell_;
  };

  Borrow borrow() { return Borrow(*this); }
  // Fills the cell once the worker runs (start-up, before any borrow).
  void put(ProfileWorkerHandle handle) { handle_ = std::move(handle); }
  // Empties the cell (shut-down); the handle goes to the caller.
  std::optional<ProfileWorkerHandle> take();

 private:
  std::optional<ProfileWorkerHandle> handle_;
  bool borrowed_ = false;
};

}  // namespace bw
