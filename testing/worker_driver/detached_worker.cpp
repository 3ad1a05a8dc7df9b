/*
 * Builds a worker handle whose far channel ends go to the caller instead of a thread. Both makers
 * split the two channels the same way: the handle keeps the command sender and event receiver, and
 * the test gets the command receiver and event sender.
 */
#include "testing/worker_driver/detached_worker.h"

#include <utility>

#include "app/interfaces/no_profile_views.h"

namespace bw {
namespace {

DetachedHandle detached_with(WorkerEnds ends, CommandChannel::Receiver commands, EventChannel::Sender events) {
  DetachedHandle d;
  d.handle = std::make_unique<DetachedWorker>(std::move(ends));
  d.commands = std::move(commands);
  d.events = std::move(events);
  return d;
}

}  // namespace

DetachedHandle make_detached_handle(std::string profile_folder, const Clock& clock) {
  auto [command_sender, command_receiver] = CommandChannel::make(kWorkerChannelSlots);
  auto [event_sender, event_receiver] = EventChannel::make(kWorkerChannelSlots);
  WorkerEnds ends;
  ends.commands = std::move(command_sender);
  ends.events = std::move(event_receiver);
  ends.profile_folder = std::move(profile_folder);
  ends.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  // The flags are separate objects, so raising one leaves the others down; automatic_stop_raised()
  // reads true only once both automatic_stop and tick_stop are set.
  ends.shutdown = std::make_shared<std::atomic<bool>>(false);
  ends.automatic_stop = std::make_shared<std::atomic<bool>>(false);
  ends.tick_stop = std::make_shared<std::atomic<bool>>(false);
  ends.ended_abnormally = std::make_shared<std::atomic<bool>>(false);
  // Only the address is kept, so the clock must outlive the handle.
  ends.clock = &clock;
  return detached_with(std::move(ends), std::move(command_receiver), std::move(event_sender));
}

// Call attach_shared_status() before held_shared_status(), which dereferences the pointer left
// unset here.
DetachedHandle make_bare_detached_handle() {
  auto [command_sender, command_receiver] = CommandChannel::make(kWorkerChannelSlots);
  auto [event_sender, event_receiver] = EventChannel::make(kWorkerChannelSlots);
  WorkerEnds ends;
  ends.commands = std::move(command_sender);
  ends.events = std::move(event_receiver);
  DetachedHandle d = detached_with(std::move(ends), std::move(command_receiver), std::move(event_sender));
  // As a handle put together by hand: nothing received, no command control.
  d.handle->held_snapshot() = WorkerSnapshot{};
  d.handle->held_control() = CommandControl{};
  return d;
}

}  // namespace bw
