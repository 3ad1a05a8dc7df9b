#include "app/interfaces/worker_facade.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "app/interfaces/placeholder_views.h"
#include "app/common/command_progress.h"
#include "app/worker/worker_spawn.h"
#include "app/worker/service_key.h"
#include "app/worker/shared_status_read.h"
#include "app/worker/worker_loop.h"
#include "app/worker/worker_paths.h"

namespace bw {
namespace {

// The thread's top: an exception escaping the loop ends the thread; its
// channel ends close as they unwind, which the window sees as the worker
// stopped, and close reports the abnormal end.
void run_worker_thread(WorkerLoopParts parts, std::shared_ptr<std::atomic<bool>> ended_abnormally) {
  // Thread names are limited to 15 bytes here.
  pthread_setname_np(pthread_self(), "brackenway-prof");
  try {
    run_profile_worker_loop(std::move(parts));
  } catch (...) {
    ended_abnormally->store(true);
  }
}

bool breaks_path_rules(const ProfileWorkerHandle& handle, const WorkerCommand& command) {
  const std::filesystem::path& admitted = handle.profile_folder;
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

}  // namespace

Result<ProfileWorkerHandle, std::error_code> spawn_profile_worker(WorkerStart start) {
  auto shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  TrustedKeySet service_keys = start.service_keys ? std::move(*start.service_keys) : built_in_service_key_set();
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto ended_abnormally = std::make_shared<std::atomic<bool>>(false);
  auto [command_sender, command_receiver] = CommandChannel::make(kWorkerChannelSlots);
  auto [event_sender, event_receiver] = EventChannel::make(kWorkerChannelSlots);

  WorkerLoopParts parts;
  parts.worker.snapshot = empty_worker_snapshot();
  parts.worker.pricing_view = build_no_profile_pricing_view();
  parts.worker.history_view = build_no_profile_history_view();
  parts.worker.shared_status = shared_status;
  parts.worker.owner_view = std::make_shared<OwnerViewHolder>();
  parts.worker.profile_folder = start.profile_folder;
  parts.worker.nonce_store_path = std::move(start.nonce_store_path);
  parts.worker.service_keys = std::move(service_keys);
  parts.dispatch = std::move(start.dispatch);
  parts.clock = start.clock;
  parts.commands = std::move(command_receiver);
  parts.events = std::move(event_sender);
  parts.shutdown = shutdown;

  ProfileWorkerHandle handle;
  try {
    handle.thread.emplace(run_worker_thread, std::move(parts), ended_abnormally);
  } catch (const std::system_error& e) {
    return Err{e.code()};
  }
  handle.snapshot = empty_worker_snapshot();
  handle.events = std::move(event_receiver);
  handle.commands = std::move(command_sender);
  handle.profile_folder = std::move(start.profile_folder);
  handle.control = new_command_control();
  handle.shared_status = std::move(shared_status);
  handle.shutdown = std::move(shutdown);
  handle.ended_abnormally = std::move(ended_abnormally);
  handle.clock = start.clock;
  return handle;
}

std::uint8_t submit_worker_command(ProfileWorkerHandle& handle, WorkerCommand command) {
  // A refused command is released here, on the window thread; its secrets
  // are wiped as it goes.
  if (handle.in_flight) return kSubmitBusy;
  if (breaks_path_rules(handle, command)) return kSubmitNotDelivered;
  if (handle.last_sequence == std::numeric_limits<std::uint64_t>::max()) return kSubmitExhausted;
  const std::uint64_t sequence = handle.last_sequence + 1;
  const bool stoppable = is_stoppable_command(command);
  if (!handle.commands.is_open()) return kSubmitNotDelivered;
  QueuedCommand queued{std::move(command), sequence, new_command_control()};
  CommandControl control = queued.control;
  if (handle.commands.try_send(queued) != SendOutcome::Accepted) return kSubmitNotDelivered;
  handle.last_sequence = sequence;
  handle.in_flight = sequence;
  handle.control = std::move(control);
  handle.stoppable = stoppable;
  return kSubmitAccepted;
}

bool poll_worker_events(ProfileWorkerHandle& handle) {
  EventChannel::Received received = handle.events.try_receive();
  if (received.value) {
    WorkerEvent& event = *received.value;
    if (event.sequence == 0) {
      handle.snapshot = std::move(event.snapshot);
      return true;
    }
    if (!handle.in_flight || *handle.in_flight != event.sequence) return false;  // stale
    handle.in_flight.reset();
    handle.snapshot = std::move(event.snapshot);
    return true;
  }
  if (!received.closed) return false;
  if (!handle.commands.is_open()) return false;  // already reported
  handle.commands.close();
  handle.in_flight.reset();
  handle.snapshot = empty_worker_snapshot();
  handle.snapshot.status_text = kWorkerStoppedText;
  handle.snapshot.profile_status = kProfileStatusWorkerStopped;
  return true;
}

bool can_request_command_stop(const ProfileWorkerHandle& handle) {
  return handle.in_flight && handle.stoppable && !is_stop_requested(handle.control);
}

bool request_command_stop(ProfileWorkerHandle& handle) {
  if (!can_request_command_stop(handle)) return false;
  handle.control.stop_requested->store(true);
  std::lock_guard lock(handle.control.cancel->first);
  if (handle.control.cancel->second) handle.control.cancel->second->store(true);
  return true;
}

CommandProgress describe_command_progress(const ProfileWorkerHandle& handle) {
  CommandProgress progress = read_command_progress(handle.control);
  if (is_stop_requested(handle.control)) progress.text = kStopRequestedText;
  return progress;
}

SharedStatus read_shared_status(const ProfileWorkerHandle& handle) {
  return copy_shared_status(*handle.shared_status, *handle.clock);
}

OwnerView copy_known_rigs(const ProfileWorkerHandle& handle) { return handle.snapshot.known_rigs; }

bool close_profile_worker(ProfileWorkerHandle& handle) {
  request_command_stop(handle);
  if (handle.shutdown) handle.shutdown->store(true);
  handle.commands.close();
  if (!handle.thread) {
    std::fputs("worker thread\n", stderr);
    std::abort();
  }
  std::thread thread = std::move(*handle.thread);
  handle.thread.reset();
  // A worker blocked sending a command's event wakes to a closed channel.
  handle.events.close();
  thread.join();
  const bool normal = !handle.ended_abnormally->load();
  handle.snapshot = WorkerSnapshot{};
  handle.control = CommandControl{};
  handle.shared_status.reset();
  handle.shutdown.reset();
  handle.profile_folder.clear();
  return normal;
}

}  // namespace bw
