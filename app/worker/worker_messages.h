#pragma once
// What crosses the two worker channels: a queued command with its number and
// control cells, and an event with the snapshot the worker published.

#include <cstddef>
#include <cstdint>

#include "app/common/command_control.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/worker_commands.h"
#include "platform/threads/message_channel.h"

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

// One command and one event in flight at a time.
inline constexpr std::size_t kWorkerChannelSlots = 1;
using CommandChannel = MessageChannel<QueuedCommand>;
using EventChannel = MessageChannel<WorkerEvent>;

}  // namespace bw
