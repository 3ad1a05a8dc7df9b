#pragma once
// A profile worker with no thread behind it, for the facade's own rules and
// the window's handlers: the test holds the worker's ends of both channels
// and sets what the worker would have sent.

#include <memory>
#include <string>

#include "app/worker/channel_profile_worker.h"

namespace bw {

class DetachedWorker : public ChannelProfileWorker {
 public:
  explicit DetachedWorker(WorkerEnds ends) : ChannelProfileWorker(std::move(ends)) {}

  using ChannelProfileWorker::snapshot;
  WorkerSnapshot& held_snapshot() { return ChannelProfileWorker::held_snapshot(); }
  std::optional<std::uint64_t>& held_in_flight() { return ChannelProfileWorker::held_in_flight(); }
  void set_last_sequence(std::uint64_t sequence) { held_last_sequence() = sequence; }
  CommandControl& held_control() { return ChannelProfileWorker::held_control(); }
  CommandChannel::Sender& held_commands() { return held_ends().commands; }
  SharedStatusCell& held_shared_status() { return *held_ends().shared_status; }
  // Whether the window raised an automatic-pricing Stop for the worker.
  bool automatic_stop_raised() {
    return held_ends().automatic_stop && held_ends().automatic_stop->load() && held_ends().tick_stop->load();
  }
  // Gives a worker made without them a shared status and a clock.
  void attach_shared_status(std::shared_ptr<SharedStatusCell> cell, const Clock& clock) {
    held_ends().shared_status = std::move(cell);
    held_ends().clock = &clock;
  }
};

struct DetachedHandle {
  std::unique_ptr<DetachedWorker> handle;  // the window's side
  CommandChannel::Receiver commands;       // what the worker would receive
  EventChannel::Sender events;             // what the worker would send
};
// With the admitted folder, a shared status and `clock`.
DetachedHandle make_detached_handle(std::string profile_folder, const Clock& clock);
// Only the two channels, as a worker that shares no status.
DetachedHandle make_bare_detached_handle();

}  // namespace bw
