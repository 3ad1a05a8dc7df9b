#pragma once
// What crosses the two worker channels: a queued command with its number and
// control cells, and an event with the snapshot the worker published.

#include <cstdint>

#include "app/presentation/worker_snapshot.h"
#include "app/presentation/worker_utils.h"
#include "app/worker/bounded_channel.h"
#include "app/worker/worker_commands.h"

namespace bw {

struct QueuedCommand {
  WorkerCommand command;
  std::uint64_t sequence = 0;  // 1 or more
  CommandControl control;      // the same cells the window keeps
};

struct WorkerEvent {
  WorkerSnapshot snapshot;
  std::uint64_t sequence = 0;  // the command it completes; 0 for a tick publication
};

using CommandChannel = BoundedChannel<QueuedCommand>;
using EventChannel = BoundedChannel<WorkerEvent>;

}  // namespace bw
