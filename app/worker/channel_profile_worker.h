#pragma once
// The profile worker as the window sees it: the window's ends of the
// command and event channels, the latest snapshot, the control of the
// command in flight and the worker's thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app/common/command_control.h"
#include "core/util/clock.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/interfaces/worker_facade.h"
#include "app/worker/worker_messages.h"

namespace bw {

struct WorkerLoopParts;

// What the window's side shares with the worker's side.
struct WorkerEnds {
  CommandChannel::Sender commands;
  EventChannel::Receiver events;
  std::filesystem::path profile_folder;  // the admitted one
  std::shared_ptr<SharedStatusCell> shared_status;
  std::shared_ptr<std::atomic<bool>> shutdown;
  // The owner's Stop of automatic pricing, taken by the worker between its
  // commands and ticks, and the flag that cuts the tick's work short
  // (raised by that Stop and by close).
  std::shared_ptr<std::atomic<bool>> automatic_stop;
  std::shared_ptr<std::atomic<bool>> tick_stop;
  std::shared_ptr<std::atomic<bool>> ended_abnormally;  // set by the thread's top
  const Clock* clock = nullptr;
};

class ChannelProfileWorker : public ProfileWorkerFacade {
 public:
  explicit ChannelProfileWorker(WorkerEnds ends);
  ~ChannelProfileWorker() override = default;

  // Runs the loop on a new thread; the system's error when none could start.
  std::error_code start_thread(WorkerLoopParts parts);

  std::uint8_t submit(WorkerCommand command) override;
  bool poll() override;
  bool wait_for_event(std::chrono::nanoseconds bound) override;
  bool can_request_stop() const override;
  bool request_stop() override;
  bool request_automatic_stop() override;
  CommandProgress progress() const override;
  const WorkerSnapshot& snapshot() const override { return snapshot_; }
  std::optional<SharedStatus> shared_status() const override;
  std::optional<std::uint64_t> unix_seconds() const override;
  std::optional<std::uint64_t> command_in_flight() const override { return in_flight_; }
  std::uint64_t last_sequence() const override { return last_sequence_; }
  bool stopped() const override { return !ends_.commands.is_open(); }
  const std::filesystem::path& profile_folder() const override { return ends_.profile_folder; }
  bool close() override;

 private:
  // Stand-ins that play the worker's side in tests set what it would have sent.
  friend class ChannelProfileWorkerTestPeer;

  bool breaks_path_rules(const WorkerCommand& command) const;

  WorkerEnds ends_;
  WorkerSnapshot snapshot_;
  CommandControl control_;  // of the latest accepted command
  std::optional<std::uint64_t> in_flight_;
  std::uint64_t last_sequence_ = 0;
  bool stoppable_ = false;
  bool account_in_flight_ = false;
  std::optional<std::thread> thread_;
};

}  // namespace bw
