#include "app/worker/worker_loop.h"

#include <string>
#include <utility>

#include "app/common/command_progress.h"
#include "app/worker/failure_report.h"

namespace bw {
namespace {

void finish_command(WorkerLoopParts& parts, QueuedCommand& queued, StorageStatus outcome) {
  ProfileWorker& worker = parts.worker;
  CommandProgress progress = read_command_progress(queued.control);
  // The path persists across later commands that name none.
  if (!progress.detail.empty()) worker.snapshot.progress_path = std::move(progress.detail);
  if (!outcome) report_failed_command(*parts.dispatch, worker, queued.command, outcome.error());
  worker.published_state_changed = false;
  worker.snapshot.known_rigs = describe_owner_view_or_default(*worker.owner_view);
}

// False when the event channel is closed.
bool publish_command_event(WorkerLoopParts& parts, std::uint64_t sequence) {
  WorkerEvent event{parts.worker.snapshot, sequence};
  parts.worker.snapshot.public_observations.clear();
  return parts.events.send(event);
}

void offer_tick_event(WorkerLoopParts& parts) {
  WorkerEvent event{parts.worker.snapshot, 0};
  if (parts.events.try_send(event) == SendOutcome::Accepted) {
    parts.worker.published_state_changed = false;
    parts.worker.snapshot.public_observations.clear();
  }
  // A full slot keeps the change and its notices for the next tick.
}

}  // namespace

void run_profile_worker_loop(WorkerLoopParts parts) {
  const WorkerClock& clock = *parts.clock;
  for (;;) {
    const auto deadline = monotonic_deadline_after(clock, kWorkerIdleTick);
    CommandChannel::Received received = parts.commands.receive_until(clock, deadline);
    if (received.value) {
      QueuedCommand queued = std::move(*received.value);
      StorageStatus outcome =
          parts.dispatch->handle_worker_command(parts.worker, queued.command, queued.control, *parts.shutdown);
      finish_command(parts, queued, std::move(outcome));
      if (!publish_command_event(parts, queued.sequence)) break;
      continue;  // the command's control is released here
    }
    if (received.closed) break;
    if (parts.shutdown->load()) break;
    parts.dispatch->run_account_tick(parts.worker, *parts.shutdown, clock.monotonic());
    if (parts.worker.published_state_changed) offer_tick_event(parts);
  }
  // Release in order: the state, the command receiver, the shutdown flag,
  // the event sender.
  parts.dispatch.reset();
  parts.worker = ProfileWorker{};
  parts.commands.close();
  parts.shutdown.reset();
  parts.events.close();
}

}  // namespace bw
