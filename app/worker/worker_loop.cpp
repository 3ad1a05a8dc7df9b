#include "app/worker/worker_loop.h"

#include <optional>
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

// The owner's Stop of automatic pricing, raised on the window thread while
// the worker was busy: run as the worker's own StopAutomaticPricing (it
// reads the head afresh, so no generation or revision is needed) and
// published at once. False when the event channel is closed.
bool run_raised_automatic_stop(WorkerLoopParts& parts) {
  if (!parts.automatic_stop || !parts.automatic_stop->exchange(false)) return true;
  // Taken: the next tick runs whole again, unless the worker is closing.
  if (parts.tick_stop && !parts.shutdown->load()) parts.tick_stop->store(false);
  QueuedCommand queued{PricingControl{StopAutomaticPricing{}}, 0, new_command_control()};
  StorageStatus outcome =
      parts.dispatch->handle_worker_command(parts.worker, queued.command, queued.control, *parts.shutdown);
  finish_command(parts, queued, std::move(outcome));
  return publish_command_event(parts, 0);
}

}  // namespace

void run_profile_worker_loop(WorkerLoopParts parts) {
  const Clock& clock = *parts.clock;
  // A tick's long step says what it does as it goes; a full slot keeps
  // the sentence for the next publication.
  parts.worker.publish_now = [&parts] { offer_tick_event(parts); };
  // Without the tick's own flag the tick stops with the worker alone.
  const std::atomic<bool>& tick_stop = parts.tick_stop ? *parts.tick_stop : *parts.shutdown;
  for (;;) {
    if (!run_raised_automatic_stop(parts)) break;
    const auto deadline = monotonic_deadline_after(clock, kWorkerIdleTick);
    CommandChannel::Received received = parts.commands.receive_until(clock, deadline);
    if (received.value) {
      QueuedCommand queued = std::move(*received.value);
      std::optional<RunningCommand> running(std::in_place, queued.control);
      StorageStatus outcome =
          parts.dispatch->handle_worker_command(parts.worker, queued.command, queued.control, *parts.shutdown);
      running.reset();
      finish_command(parts, queued, std::move(outcome));
      if (!publish_command_event(parts, queued.sequence)) break;
      continue;  // the command's control is released here
    }
    if (received.closed) break;
    if (parts.shutdown->load()) break;
    if (parts.automatic_stop && parts.automatic_stop->load()) continue;  // the Stop goes first
    parts.dispatch->run_account_tick(parts.worker, tick_stop, clock.monotonic());
    if (parts.worker.published_state_changed) offer_tick_event(parts);
  }
  // Release in order: the state, the command receiver, the shutdown flag,
  // the event sender.
  parts.dispatch.reset();
  parts.worker = ProfileWorker{};
  parts.commands.close();
  parts.shutdown.reset();
  parts.automatic_stop.reset();
  parts.tick_stop.reset();
  parts.events.close();
}

}  // namespace bw
