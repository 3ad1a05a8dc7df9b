#pragma once
// The window thread's only way to the profile worker. Nothing here blocks
// except closing, which joins the worker's thread, and waiting for an event,
// which only stand-ins for the window's timer use; one command is in flight
// at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/interfaces/command_progress_line.h"
#include "app/interfaces/worker_commands.h"
#include "app/interfaces/worker_snapshot.h"
#include "app/interfaces/worker_views.h"

namespace bw {

// Result of a submission. A profile path other than the admitted folder, or
// a credential file outside its parent, is told apart from a worker that
// cannot take the command: the owner's way on differs.
inline constexpr std::uint8_t kSubmitBusy = 0;
inline constexpr std::uint8_t kSubmitNotDelivered = 1;
inline constexpr std::uint8_t kSubmitExhausted = 2;
inline constexpr std::uint8_t kSubmitPathRefused = 3;
inline constexpr std::uint8_t kSubmitAccepted = 255;

class ProfileWorkerFacade {
 public:
  virtual ~ProfileWorkerFacade() = default;
  ProfileWorkerFacade() = default;
  ProfileWorkerFacade(const ProfileWorkerFacade&) = delete;
  ProfileWorkerFacade& operator=(const ProfileWorkerFacade&) = delete;

  // One of the kSubmit results. A refused command is released here, on the
  // window thread, its secrets wiped as it goes.
  virtual std::uint8_t submit(WorkerCommand command) = 0;
  // Takes the worker's next event; true when the snapshot was replaced.
  virtual bool poll() = 0;
  // Up to `bound` until an event waits or the worker has ended.
  virtual bool wait_for_event(std::chrono::nanoseconds bound) = 0;

  virtual bool can_request_stop() const = 0;
  // True when a stop was newly requested.
  virtual bool request_stop() = 0;
  virtual CommandProgress progress() const = 0;
  // Turns automatic pricing Off without waiting behind the worker's work:
  // the cycle in progress stops before its next request or write, a
  // stoppable command in flight is asked to stop, and the worker then
  // writes the stop durably. False when no worker takes it.
  virtual bool request_automatic_stop() = 0;

  // The latest snapshot received.
  virtual const WorkerSnapshot& snapshot() const = 0;
  // None when this worker carries no shared status.
  virtual std::optional<SharedStatus> shared_status() const = 0;
  // The worker's wall clock; none when it has none or cannot tell.
  virtual std::optional<std::uint64_t> unix_seconds() const = 0;

  // The sequence number of the command in flight.
  virtual std::optional<std::uint64_t> command_in_flight() const = 0;
  // Of the latest accepted command; 0 before the first.
  virtual std::uint64_t last_sequence() const = 0;
  // True once the worker's end was seen: no command will be delivered again.
  virtual bool stopped() const = 0;
  virtual const std::filesystem::path& profile_folder() const = 0;  // the admitted one

  // Whether the worker's thread ended normally; joins it. A second close
  // stops the process.
  virtual bool close() = 0;
};

inline constexpr const char* kWorkerStoppedText = "Local worker stopped. Reopen the app; saved data is retained.";
inline constexpr const char* kStopRequestedText = "Stop requested. Any commit already started will finish safely.";
inline constexpr std::uint8_t kProfileStatusWorkerStopped = 6;

}  // namespace bw
