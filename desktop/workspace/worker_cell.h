#pragma once
// The window thread's cell for the profile worker's facade: shared by the
// callbacks and the pump, borrowed by one of them at a time. A second,
// overlapping borrow is a programming error and ends the program.

#include <memory>

#include "app/interfaces/worker_facade.h"

namespace bw {

class WorkerCell {
 public:
  WorkerCell() = default;
  explicit WorkerCell(std::unique_ptr<ProfileWorkerFacade> worker) : worker_(std::move(worker)) {}
  WorkerCell(const WorkerCell&) = delete;
  WorkerCell& operator=(const WorkerCell&) = delete;

  class Borrow {
   public:
    explicit Borrow(WorkerCell& cell);
    ~Borrow() { cell_.borrowed_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    // The worker, or null while the program runs without one.
    ProfileWorkerFacade* worker() { return cell_.worker_.get(); }

   private:
    WorkerCell& cell_;
  };

  Borrow borrow() { return Borrow(*this); }
  // Fills the cell once the worker runs (start-up, before any borrow).
  void put(std::unique_ptr<ProfileWorkerFacade> worker) { worker_ = std::move(worker); }
  // Empties the cell (shut-down); the worker goes to the caller.
  std::unique_ptr<ProfileWorkerFacade> take();

 private:
  std::unique_ptr<ProfileWorkerFacade> worker_;
  bool borrowed_ = false;
};

}  // namespace bw
