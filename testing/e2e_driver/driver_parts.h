#pragma once
// The dispatcher the end-to-end driver runs: the application's own profile
// operations, storage gate, owner refresh and readiness summary, with the
// marketplace reached over HTTPS at the fake's address. Sign in, Review,
// Apply, Turn On and Stop run on the profile's account services with the
// account session's pieces, Apply's listing write and the delegated reads
// reserving their nonces in the provider nonce store beside the profile
// (on the settings' pacing clock file when one is named, so that a paced
// readback is waited out at once); the other account commands still go to the test stand-in of
// testing/worker_driver, and this file is the one place to replace it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/common/pacing_wait.h"
#include "app/worker/profile_worker.h"
#include "client/http/http_agent.h"
#include "platform/protect/user_protection.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "testing/e2e_driver/driver_settings.h"
#include "testing/fake_clock.h"

namespace bw::e2e {

// Counts the worker's ticks so the driver knows when one has run.
class TickCountingDispatch final : public WorkerDispatch {
 public:
  explicit TickCountingDispatch(std::unique_ptr<WorkerDispatch> inner) : inner_(std::move(inner)) {}

  StorageStatus handle_worker_command(ProfileWorker& worker, WorkerCommand& command, const CommandControl& control,
                                      const std::atomic<bool>& shutdown) override {
    return inner_->handle_worker_command(worker, command, control, shutdown);
  }
  void report_command_failure(ProfileWorker& worker, const StorageError& failure) override {
    inner_->report_command_failure(worker, failure);
  }
  void run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;

  // Waits (bounded, real time) until `count` ticks have run.
  bool wait_for_ticks(std::uint64_t count, std::chrono::milliseconds bound);
  std::uint64_t ticks() const;

 private:
  std::unique_ptr<WorkerDispatch> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t ticks_ = 0;
};

// What the dispatcher borrows; must outlive it.
struct DriverWorld {
  // `profile_folder` is absolute; the provider nonce store and its locks
  // live beside it, as the admitted storage keeps them beside its profiles.
  DriverWorld(const DriverSettings& settings, const std::string& profile_folder);

  const DriverSettings& settings;
  std::string nonce_store_path;
  // The settings' pacing clock file, when one is named; the nonce store
  // runs on it.
  std::unique_ptr<testing::FakeClock> pacing_clock;
  NonceStoreServices nonce_services;
  testing::FakeClock wall;
  testing::FakeClock clock;
  UserProtection protection;
  HttpAgent mrr_agent;
  std::unique_ptr<PacingWait> readback_wait;  // set with the dispatcher, on the pacing clock file
};

// Creates the provider nonce store when it is missing and returns the
// binding a profile's first Apply starts its price journal with (the role
// of the admitted storage's binding; the driver keeps no storage record).
// The reason as a sentence when the store (or the pacing clock file the
// settings name) cannot be opened.
Result<NonceStoreBinding, std::string> bind_nonce_store(const DriverWorld& world);

std::unique_ptr<TickCountingDispatch> make_driver_dispatch(DriverWorld& world, NonceStoreBinding journal_binding);

}  // namespace bw::e2e
