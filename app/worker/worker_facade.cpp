/*
 * Holds the window's side of the profile worker: it spawns the thread, sends it one command at a
 * time and takes its events back as snapshots. Commands and events travel through two channels,
 * while stop requests and the shared status go through shared flags and cells that bypass them.
 * Each accepted command gets a rising sequence number, which the poll uses to match the answer and
 * free the slot. Closing raises the stop flags, closes both channels and joins the thread before
 * it drops the shared state.
 */
#include "app/worker/channel_profile_worker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <variant>

#include "app/interfaces/no_profile_views.h"
#include "app/common/command_progress.h"
#include "app/worker/worker_spawn.h"
#include "app/worker/service_key.h"
#include "app/worker/shared_status_read.h"
#include "app/worker/worker_loop.h"
#include "app/worker/worker_paths.h"
#include "client/mrr/cancel_flag.h"

namespace bw {
namespace {

// The thread's top: an exception escaping the loop ends the thread; its
// channel ends close as they unwind, which the window sees as the worker
// stopped, and close reports the abnormal end.
void run_worker_thread(WorkerLoopParts parts, std::shared_ptr<std::atomic<bool>> ended_abnormally) {
  // Thread names are limited to 15 bytes here.
  pthread_setname_np(pthread_self(), "brackenway-prof");
  // An exception that left a thread's function would end the whole process, so it is caught here
  // and kept as a flag that close reads after the join.
  try {
    run_profile_worker_loop(std::move(parts));
  } catch (...) {
    ended_abnormally->store(true);
  }
}

}  // namespace

// The empty snapshot and the fresh control give the readers something to work on before the first
// command is sent.
ChannelProfileWorker::ChannelProfileWorker(WorkerEnds ends)
    : ends_(std::move(ends)), snapshot_(empty_worker_snapshot()), control_(new_command_control()) {}

// std::thread reports a failed start by throwing, which becomes an error code here. The default
// code means success, and after a failure no thread is held.
std::error_code ChannelProfileWorker::start_thread(WorkerLoopParts parts) {
  try {
    thread_.emplace(run_worker_thread, std::move(parts), ends_.ended_abnormally);
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

// Builds the two halves of the connection, one for the loop and one for the window, then starts
// the thread.
Result<std::unique_ptr<ProfileWorkerFacade>, std::error_code> spawn_profile_worker(WorkerStart start) {
  auto shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  TrustedKeySet service_keys = start.service_keys ? std::move(*start.service_keys) : built_in_service_key_set();
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto automatic_stop = std::make_shared<std::atomic<bool>>(false);
  auto tick_stop = std::make_shared<std::atomic<bool>>(false);
  auto [command_sender, command_receiver] = CommandChannel::make(kWorkerChannelSlots);
  auto [event_sender, event_receiver] = EventChannel::make(kWorkerChannelSlots);

  WorkerLoopParts parts;
  parts.worker.snapshot = empty_worker_snapshot();
  parts.worker.pricing_view = build_no_profile_pricing_view();
  parts.worker.history_view = build_no_profile_history_view();
  parts.worker.shared_status = shared_status;
  parts.worker.owner_view = std::make_shared<OwnerViewHolder>();
  // Copied, not moved: the window's half needs the same folder for its path checks and takes the
  // original further down.
  parts.worker.profile_folder = start.profile_folder;
  parts.worker.nonce_store_path = std::move(start.nonce_store_path);
  parts.worker.service_keys = std::move(service_keys);
  parts.dispatch = std::move(start.dispatch);
  parts.clock = start.clock;
  parts.commands = std::move(command_receiver);
  parts.events = std::move(event_sender);
  parts.shutdown = shutdown;
  parts.automatic_stop = automatic_stop;
  parts.tick_stop = tick_stop;

  WorkerEnds ends;
  ends.commands = std::move(command_sender);
  ends.events = std::move(event_receiver);
  ends.profile_folder = std::move(start.profile_folder);
  // The loop's half already has its own copies of these shared pointers, so the originals can be
  // moved from here on. Moving them earlier would hand the loop empty ones.
  ends.shared_status = std::move(shared_status);
  ends.shutdown = std::move(shutdown);
  ends.automatic_stop = std::move(automatic_stop);
  ends.tick_stop = std::move(tick_stop);
  ends.ended_abnormally = std::make_shared<std::atomic<bool>>(false);
  ends.clock = start.clock;
  auto worker = std::make_unique<ChannelProfileWorker>(std::move(ends));
  if (const std::error_code failed = worker->start_thread(std::move(parts))) return Err{failed};
  return std::unique_ptr<ProfileWorkerFacade>(std::move(worker));
}

// Commands that name a profile must name the admitted folder itself. A credential file is tested
// against that folder's parent instead: with /data/app/profile admitted, the base is /data/app. A
// command not listed here is let through.
bool ChannelProfileWorker::breaks_path_rules(const WorkerCommand& command) const {
  const std::filesystem::path& admitted = ends_.profile_folder;
  const auto same = [&](const std::filesystem::path& p) { return is_same_path(p, admitted); };
  if (const auto* c = std::get_if<OpenProfile>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<CreateProfile>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<RecoverInitialization>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<RecoverCredentialSelection>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<MigrateProfile>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<RecoverMigration>(&command)) return !same(c->profile_folder);
  if (const auto* c = std::get_if<SelectCredentialFile>(&command)) {
    return !is_path_inside(c->credential_file, parent_by_components(admitted));
  }
  return false;
}

// One command is in flight at a time. The members change only after the channel has accepted the
// command, so any refusal leaves the earlier control and flags in place, and the unused number
// goes to the next try.
std::uint8_t ChannelProfileWorker::submit(WorkerCommand command) {
  // A refused command is released here, on the window thread; its secrets
  // are wiped as it goes.
  if (in_flight_) return kSubmitBusy;
  if (breaks_path_rules(command)) return kSubmitPathRefused;
  // One more step would wrap the number to 0, which poll reads as an event that answers no
  // command.
  if (last_sequence_ == std::numeric_limits<std::uint64_t>::max()) return kSubmitExhausted;
  const std::uint64_t sequence = last_sequence_ + 1;
  // Both traits are read now because the command is moved into the queue entry below.
  const bool stoppable = is_stoppable_command(command);
  const bool account = std::holds_alternative<Account>(command);
  if (!ends_.commands.is_open()) return kSubmitNotDelivered;
  QueuedCommand queued{std::move(command), sequence, new_command_control()};
  // Copied before the send, which may take the queue entry's contents away.
  CommandControl control = queued.control;
  if (ends_.commands.try_send(queued) != SendOutcome::Accepted) return kSubmitNotDelivered;
  last_sequence_ = sequence;
  in_flight_ = sequence;
  control_ = std::move(control);
  stoppable_ = stoppable;
  account_in_flight_ = account;
  return kSubmitAccepted;
}

// Returns true when the snapshot was replaced, so the caller knows there is something new to show.
// It takes at most one event per call and does not wait.
bool ChannelProfileWorker::poll() {
  EventChannel::Received received = ends_.events.try_receive();
  if (received.value) {
    WorkerEvent& event = *received.value;
    // Sequence 0 marks a snapshot sent without a command, so the command in flight stays in
    // flight.
    if (event.sequence == 0) {
      snapshot_ = std::move(event.snapshot);
      return true;
    }
    // With command 5 in flight, an event numbered 4 is dropped and neither the snapshot nor the
    // slot changes.
    if (!in_flight_ || *in_flight_ != event.sequence) return false;  // stale
    in_flight_.reset();
    snapshot_ = std::move(event.snapshot);
    return true;
  }
  if (!received.closed) return false;
  if (!ends_.commands.is_open()) return false;  // already reported
  // Closing this end also records that the stop was reported: the next poll returns false above,
  // and later submits are not delivered.
  ends_.commands.close();
  in_flight_.reset();
  snapshot_ = empty_worker_snapshot();
  snapshot_.status_text = kWorkerStoppedText;
  snapshot_.profile_status = kProfileStatusWorkerStopped;
  return true;
}

bool ChannelProfileWorker::wait_for_event(std::chrono::nanoseconds bound) { return ends_.events.wait_ready_for(bound); }

bool ChannelProfileWorker::can_request_stop() const {
  // A stop that was already requested makes this false, so a second request does nothing.
  return in_flight_ && stoppable_ && !is_stop_requested(control_);
}

bool ChannelProfileWorker::request_stop() {
  if (!can_request_stop()) return false;
  // The stop flag is set before the lock is taken, so it stands even when there is no cancel flag
  // to raise yet. The lock keeps that flag in place while it is raised.
  control_.stop_requested->store(true);
  std::lock_guard lock(control_.cancel->first);
  if (control_.cancel->second) raise_cancel_flag(*control_.cancel->second);
  return true;
}

bool ChannelProfileWorker::request_automatic_stop() {
  if (!ends_.automatic_stop || !ends_.tick_stop || !ends_.commands.is_open()) return false;
  // The tick's flag first: the worker clears it only after taking the
  // intent, so it is never left raised with no intent behind it.
  ends_.tick_stop->store(true);
  ends_.automatic_stop->store(true);
  // An account command in flight (a preparation among them) stops at its
  // next check; other commands (a manual Review or Apply) finish as they
  // are.
  if (account_in_flight_) request_stop();
  // The inner request may have had nothing left to stop; the automatic stop still counts as made,
  // since both flags are up.
  return true;
}

CommandProgress ChannelProfileWorker::progress() const {
  CommandProgress progress = read_command_progress(control_);
  // Only the text is replaced; the rest of the progress stays as the worker reported it.
  if (is_stop_requested(control_)) progress.text = kStopRequestedText;
  return progress;
}

std::optional<SharedStatus> ChannelProfileWorker::shared_status() const {
  // After close the cell is gone, so readers get nothing instead of an old status.
  if (!ends_.shared_status || ends_.clock == nullptr) return std::nullopt;
  return copy_shared_status(*ends_.shared_status, *ends_.clock);
}

std::optional<std::uint64_t> ChannelProfileWorker::unix_seconds() const {
  if (ends_.clock == nullptr) return std::nullopt;
  return ends_.clock->unix_seconds();
}

// Must be called once, after a successful start: without a held thread the process aborts. The
// result is true when the loop ended without an exception.
bool ChannelProfileWorker::close() {
  request_stop();
  if (ends_.shutdown) ends_.shutdown->store(true);
  if (ends_.tick_stop) ends_.tick_stop->store(true);
  ends_.commands.close();
  if (!thread_) {
    std::fputs("worker thread\n", stderr);
    std::abort();
  }
  std::thread thread = std::move(*thread_);
  thread_.reset();
  // A worker blocked sending a command's event wakes to a closed channel.
  ends_.events.close();
  thread.join();
  // Read after the join, when the thread can no longer set it.
  const bool normal = !ends_.ended_abnormally->load();
  snapshot_ = WorkerSnapshot{};
  control_ = CommandControl{};
  // The shared state is let go only now that the thread has ended.
  ends_.shared_status.reset();
  ends_.shutdown.reset();
  ends_.automatic_stop.reset();
  ends_.tick_stop.reset();
  ends_.profile_folder.clear();
  return normal;
}

}  // namespace bw
