#pragma once
// The window thread's only way to the profile worker. Nothing here blocks
// except closing, which joins the thread; one command is in flight at a
// time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/common/command_control.h"
#include "app/common/worker_clock.h"
#include "app/interfaces/owner_view.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/interfaces/worker_messages.h"
#include "app/interfaces/worker_snapshot.h"
namespace bw {

struct ProfileWorkerHandle {
  std::optional<std::uint64_t> in_flight;
  WorkerSnapshot snapshot;
  EventChannel::Receiver events;
  CommandChannel::Sender commands;
  std::filesystem::path profile_folder;  // the admitted one
  CommandControl control;                // of the latest accepted command
  std::shared_ptr<SharedStatusCell> shared_status;
  std::shared_ptr<std::atomic<bool>> shutdown;
  std::optional<std::thread> thread;
  std::shared_ptr<std::atomic<bool>> ended_abnormally;  // set by the thread's top
  std::uint64_t last_sequence = 0;
  bool stoppable = false;
  const WorkerClock* clock = nullptr;
};

// Result of a submission.
inline constexpr std::uint8_t kSubmitBusy = 0;
inline constexpr std::uint8_t kSubmitNotDelivered = 1;
inline constexpr std::uint8_t kSubmitExhausted = 2;
inline constexpr std::uint8_t kSubmitAccepted = 255;

std::uint8_t submit_worker_command(ProfileWorkerHandle& handle, WorkerCommand command);
// True when the handle's snapshot was replaced.
bool poll_worker_events(ProfileWorkerHandle& handle);
bool can_request_command_stop(const ProfileWorkerHandle& handle);
// True when a stop was newly requested.
bool request_command_stop(ProfileWorkerHandle& handle);
CommandProgress describe_command_progress(const ProfileWorkerHandle& handle);
SharedStatus read_shared_status(const ProfileWorkerHandle& handle);
OwnerView copy_known_rigs(const ProfileWorkerHandle& handle);
// Whether the thread ended normally. A second close stops the process.
bool close_profile_worker(ProfileWorkerHandle& handle);

inline constexpr const char* kWorkerStoppedText = "Local worker stopped. Reopen the app; saved data is retained.";
inline constexpr const char* kStopRequestedText = "Stop requested. Any commit already started will finish safely.";
inline constexpr std::uint8_t kProfileStatusWorkerStopped = 6;

}  // namespace bw
