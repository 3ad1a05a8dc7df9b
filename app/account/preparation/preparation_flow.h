#pragma once
// The owner's guided preparation of automatic pricing for an exact rig
// scope, as the worker runs it: start, the signed rig names shown for
// confirmation, the owner's confirmation, the steps that prove ownership
// and take the controller leases, cancel, and the renewal of an already
// enabled scope after a restart. Nothing here sends a price or turns
// automatic pricing on; every outcome ends with a status text in the
// shared status.
//
// The flow reads the worker's account state and account session directly;
// only the steps that go out or read the local profile are behind
// `PreparationSteps`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/preparation/preparation_account_reads.h"
#include "app/account/preparation/preparation_texts.h"
#include "app/account/controller/controller_actions.h"
#include "app/interfaces/shared_status_cell.h"
#include "app/worker_state/account_state.h"
#include "app/worker_state/preparation_state.h"
#include "core/util/clock.h"
#include "app/interfaces/worker_commands.h"

namespace bw {

// The names awaiting the owner's confirmation and the verification evidence
// shown with them, cleared: once a preparation has ended, or its profile
// has closed.
void clear_confirmation_evidence(SharedStatus& s);

// What one rig verification gave: the signed rig context (its entries name
// the rigs in the order asked) with the names shown to the owner, or the
// failure kind and its retry seconds.
struct PreparationVerification {
  std::optional<VerifiedRigContext> verified;
  std::vector<RigEvidenceEntry> names;
  std::uint8_t failure_kind = 0;
  std::uint64_t retry_seconds = 0;
  bool stopped_quietly = false;  // stopped before anything was asked
};

// The scan of listing snapshots for a scope: 0 nothing gathered, 1
// gathered, 2 and 3 wait `seconds`, 4 failed.
struct PreparationScan {
  std::uint8_t result = 4;
  std::uint64_t seconds = 0;
};

// The flow's steps that go out or read the local profile; everything else
// it reads from the account state. Each stays an interface for a reason:
// the rig verification, the listing scan and the controller actions are
// the worker's own roads with their own tests on the fakes, and the flow's
// tests must also make a scan wait on the local nonce store's pacing and
// find the saved record unreadable, which no fake server can.
class PreparationSteps {
 public:
  virtual ~PreparationSteps() = default;
  // Runs a rig verification of the rigs (renewal mode or names mode). A
  // verified one is also left in the account state as the current
  // verification, with its names in the shared status.
  virtual PreparationVerification verify(bool renewal, const std::vector<std::string>& rig_ids) = 0;
  // Runs a controller action; without an open profile nothing runs.
  virtual void control(ControllerActionKind action, const std::string& rig_id, std::uint64_t generation) = 0;
  // Checks an earlier controller request and publishes the requests still
  // open; true while this one is (or when that cannot be read).
  virtual bool check_pending(const SavedControllerOperation& operation) = 0;
  virtual PreparationScan scan(const std::vector<std::string>& rig_ids) = 0;
  // Whether an earlier provider read is still pending (none: the saved
  // record cannot be read), and the status check of that read.
  virtual std::optional<bool> pending_read() = 0;
  virtual PreparationScan check_pending_read() = 0;
  // What the local files say of the newest lease this profile took or
  // extended for the rig.
  virtual PriorLeaseRecord prior_lease(const std::string& rig_id) = 0;
};

struct PreparationEnvironment {
  PreparationEnvironment(AccountState& state, AccountSession& session, PreparationCredentials credentials,
                         PreparationSteps& outgoing)
      : shared(state.shared_status.get()), clock(state.clock), account(state, session, credentials),
        steps(&outgoing) {}

  SharedStatusCell* shared;  // the account state's
  const Clock* clock;  // the account state's
  PreparationAccountReads account;
  PreparationSteps* steps;
};

// The signed rig names shown to the owner for one preparation.
struct RigNameReceipt {
  std::uint64_t sequence = 0;
  std::string scope_digest;
  std::uint64_t expires_at = 0;  // Unix seconds
  VerifiedRigContext verification;
  std::vector<RigEvidenceEntry> names;
};

class PreparationFlow {
 public:
  const PreparationState& state() const { return state_; }
  const std::optional<RigNameReceipt>& receipt() const { return receipt_; }

  std::uint64_t preparation_sequence() const { return state_.sequence.value_or(0); }
  bool renewal_in_progress() const { return state_.renewal_in_progress; }
  // Stage 1 to 10, from confirming names to stopped.
  bool preparation_active() const;

  void start(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids);
  void confirm(const PreparationEnvironment& env, const account_command::ConfirmRigNames& command);
  // One step of preparation `sequence` (stages 1 to 7 only).
  void step(const PreparationEnvironment& env, std::uint64_t sequence, const std::atomic<bool>& stop,
            bool strict = false);
  void cancel(const PreparationEnvironment& env, std::uint64_t sequence);
  // Another account action (a rig verification, stopping a controller)
  // stops a running preparation first; it stays blocked until restarted.
  void abandon_for_action(const PreparationEnvironment& env);
  // The owner's own rig verification replaces the preparation's: it stays
  // blocked, asking the owner to confirm its rigs again.
  void stop_for_fresh_confirmation(const PreparationEnvironment& env);
  // The owner closed the rig confirmation: the preparation is abandoned.
  void close_confirmation(const PreparationEnvironment& env);
  // The automatic renewal of the saved scope while automatic pricing is
  // on; true when it handled the tick.
  bool renew_enabled_rig_scope(const PreparationEnvironment& env, const std::vector<std::string>& saved_rig_ids);
  // The periodic re-check of a prepared scope is due: no timed stage runs,
  // a confirmed scope is recorded for a non-empty rig list, its deadline
  // is set and `now` has reached it.
  bool verification_check_due(std::chrono::nanoseconds now) const;
  // The tick's re-check of the exact rig confirmation for `rig_ids` outside
  // the timed stages; true while the scope stays confirmed and controlled.
  // Any work it finds moves the preparation back into its timed stages.
  bool check_exact_rig_confirmation(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids,
                                    const std::atomic<bool>& stop, bool strict = false);
  // The profile or the session ended.
  void reset();

  void publish(const PreparationEnvironment& env) const;

 private:
  friend class PreparationFlowTestPeer;

  // The steps of stages 2 to 7; true when the scope is ready.
  bool advance(const PreparationEnvironment& env, const std::vector<std::string>& rig_ids,
               const std::atomic<bool>& stop, bool strict);
  bool advance_verified(const PreparationEnvironment& env, bool strict);
  // The confirmation round of an accepted renewal.
  void confirm_renewal(const PreparationEnvironment& env, std::vector<std::string> rigs);
  // A verification that failed: the timed stages wait or stop, otherwise
  // the next re-check is at least 30 s away.
  void retry_after(const PreparationEnvironment& env, const PreparationVerification& failed);
  bool advance_controllers(const PreparationEnvironment& env, const std::vector<std::string>& rigs);
  void names_step(const PreparationEnvironment& env);
  void begin(const PreparationEnvironment& env, std::vector<std::string> scope, PreparationStage stage);
  void stage(const PreparationEnvironment& env, PreparationStage stage, std::optional<std::string> text = {},
             std::optional<PreparationNotice> notice = {});
  void clear_preparation_state(const PreparationEnvironment& env);
  // Drops the verification and the confirmation in progress, keeping
  // `rig_ids` as the rigs the owner must confirm again.
  void forget_verification(const PreparationEnvironment& env, bool retry_blocked, std::vector<std::string> rig_ids);
  void require_fresh_confirmation(const PreparationEnvironment& env, std::vector<std::string> rig_ids,
                                  std::string_view message);
  void require_fresh_confirmation_or_block(const PreparationEnvironment& env, std::vector<std::string> rig_ids,
                                           std::string_view message);
  void deadline_after(const PreparationEnvironment& env, std::uint64_t seconds);
  // The step's status sentence names the wait it has just set.
  void say_wait() { wait_said_ = true; }

  PreparationState state_;
  std::optional<RigNameReceipt> receipt_;
  std::optional<VerifiedRigContext> verified_rigs_;   // adopted for this preparation
  std::optional<VerifiedRigContext> confirmed_scope_;  // what the owner confirmed last
  std::vector<RigEvidenceEntry> confirmed_names_;      // the names shown with it
  // The deadline last published and how many were; the number only grows.
  mutable std::optional<std::chrono::nanoseconds> published_deadline_;
  mutable std::uint64_t wait_number_ = 0;
  // Of those, the last one its status sentence named.
  mutable bool wait_said_ = false;
  mutable std::uint64_t said_wait_number_ = 0;
};

}  // namespace bw
