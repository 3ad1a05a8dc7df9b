#pragma once
// The tick role of the open profile's account services: the countdowns,
// the re-check of the open profile's automation picture and the gate, then
// behind it the profile checks, the check-in and the session's own steps;
// and what the roles let go of when the profile closes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/account/profile_tick.h"
#include "app/pricing/recovery_backoff.h"
#include "app/worker/account_roles.h"

namespace bw {

class OpenAccountSession;
class OwnerDataReads;
class PreparationCommands;
class PricingCommands;
class PricingEnvironmentSource;
class PublicFeedSettings;

// The roles and shared pieces the tick steps through; each outlives the
// runner.
struct AccountTickParts {
  // Runs beside the account session and pricing runtime, and is reset with
  // them.
  AccountTickRole& fallback;
  OpenAccountSession& session;
  PricingEnvironmentSource& pricing;
  PublicFeedSettings& feed;
  OwnerDataReads& owner_data;
  PreparationCommands& preparation;
  PricingCommands& pricing_commands;
  const Clock* clock;
};

class AccountTickRunner final : public AccountTickRole {
 public:
  explicit AccountTickRunner(AccountTickParts parts) : parts_(parts) {}

  void reset_account_state() override;
  // The profile tick without a storage binding.
  void run_account_tick(ProfileWorker& worker, HandleProfile* profile, const std::atomic<bool>& shutdown,
                        std::chrono::nanoseconds now) override;
  AccountTickReport run_profile_tick(ProfileWorker& worker, HandleProfile* profile,
                                     StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                     std::chrono::nanoseconds now) override;
  void command_ran() override;

 private:
  // The tick's steps on the held profile.
  class TickSteps;
  // The rig-scope upkeep: the renewal of the enabled scope, else whether
  // the exact rig confirmation holds; the answer permits the automatic step.
  StorageResult<bool> keep_rig_scope(ProfileWorker& worker, HandleProfile& held, const TickPricingState& picture,
                                     bool verification_check_due, const std::atomic<bool>& shutdown);
  // After the tick's steps: an Apply an earlier run left unfinished is
  // reconciled once the session is current and no cycle is open, paced by
  // the profile's reconciliation backoff; never resent.
  void reconcile_interrupted_apply(ProfileWorker& worker, HandleProfile& held, const std::atomic<bool>& shutdown,
                                   AccountTickReport& report);

  AccountTickParts parts_;
  TickRecheck recheck_;
  // The preparation's sentence and the last wait it named before one of its
  // steps runs; after it, a new sentence or a new wait named by the step's
  // sentence is what this tick's preparation said.
  struct PreparationSaid {
    std::string text;
    std::uint64_t said_wait_number = 0;
  };
  PreparationSaid preparation_said_now() const;
  void note_preparation_text(const PreparationSaid& before);

  // Whether this tick's feed step published the feed.
  bool feed_published_ = false;
  std::optional<std::string> preparation_said_;
  // Paces the resumes of the open profile's automatic cycles; started
  // afresh whenever the tick runs on another profile.
  RecoveryBackoff automatic_backoff_;
  const ProfileHandle* automatic_backoff_of_ = nullptr;
};

}  // namespace bw
