#pragma once
// A profile worker with no thread behind it, for the facade's own rules and
// the window's handlers: the test holds the worker's ends of both channels
// and sets what the worker would have sent.

#include <memory>
#include <string>

#include "app/worker/channel_profile_worker.h"

namespace bw {

// What a stand-in for the worker's side sets of the window's side.
class ChannelProfileWorkerTestPeer {
 public:
  static WorkerSnapshot& snapshot(ChannelProfileWorker& w) { return w.snapshot_; }
  static std::optional<std::uint64_t>& in_flight(ChannelProfileWorker& w) { return w.in_flight_; }
  static std::uint64_t& last_sequence(ChannelProfileWorker& w) { return w.last_sequence_; }
  static CommandControl& control(ChannelProfileWorker& w) { return w.control_; }
  static WorkerEnds& ends(ChannelProfileWorker& w) { return w.ends_; }
};

class DetachedWorker : public ChannelProfileWorker {
  using Peer = ChannelProfileWorkerTestPeer;

 public:
  explicit DetachedWorker(WorkerEnds ends) : ChannelProfileWorker(std::move(ends)) {}

  using ChannelProfileWorker::snapshot;
  WorkerSnapshot& held_snapshot() { return Peer::snapshot(*this); }
  std::optional<std::uint64_t>& held_in_flight() { return Peer::in_flight(*this); }
  void set_last_sequence(std::uint64_t sequence) { Peer::last_sequence(*this) = sequence; }
  CommandControl& held_control() { return Peer::control(*this); }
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

 private:
  WorkerEnds& held_ends() { return Peer::ends(*this); }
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
