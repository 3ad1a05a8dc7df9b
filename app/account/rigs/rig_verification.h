#pragma once
// Rig verification: a signed provider challenge for the exact selected rigs,
// then a signed prove request carrying the delegated /whoami and /rig/mine
// reads, whose signed observation becomes the current rig verification.
// Every outcome ends with a status text.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/session/account_session.h"
#include "core/ownership/ownership_observation.h"
#include "core/ownership/provider_prove.h"
#include "core/util/random.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

// 0 to 8 the signed exchange kinds (as the session status byte), then:
inline constexpr std::uint8_t kVerificationWait = 9;
inline constexpr std::uint8_t kVerificationExpired = 10;

inline constexpr std::string_view kVerifyConnectionFirstText =
    "Verify the account connection before checking rig ownership.";
inline constexpr std::string_view kVerificationChallengeProgress = "Requesting an exact rig verification challenge…";
inline constexpr std::string_view kVerificationProveProgress = "Checking the selected rigs with MiningRigRentals…";
inline constexpr std::string_view kRigsVerifiedText =
    "Review the exact rig names shown and confirm them. Nothing has changed yet.";
inline constexpr std::uint64_t kVerificationRecheckSeconds = 30;

// The status text of a failure kind; a wait names its seconds.
std::string describe_verification_failure(std::uint8_t kind, bool not_enabled, std::uint64_t seconds);

struct RigVerificationParts {
  AccountSession& session;
  AccountState& account;  // the current verification, the shared status and the clocks
  ServiceApi& service;
  const TrustedKeySet& keys;
  std::string_view issuer;
  RandomSource& random;
  const std::atomic<bool>& stop;
  const std::atomic<bool>& cancel;
  std::function<void(std::string_view)> progress;
  // Reserves and signs the delegated reads under send pacing.
  std::function<StorageResult<DelegatedOwnershipReads>()> reserve_delegated;
};

struct RigVerificationOutcome {
  bool verified = false;
  bool stopped_quietly = false;  // cancelled before anything was asked
  std::uint8_t kind = 0;
  std::uint64_t seconds = 0;  // kinds 9 and 10
  // When to try again unless the worker's deferral takes the result: at
  // least 30 s, and for a wait the larger of its seconds and 30.
  std::uint64_t retry_after = 0;
};

// The verified observation in the worker's form.
VerifiedRigContext rig_context_of(const VerifiedOwnershipObservation& observation);

RigVerificationOutcome request_rig_verification(RigVerificationParts& parts, bool renew,
                                                std::vector<std::string> rig_ids);

inline constexpr std::string_view kListingTextAfterReset =
    "Verify your rigs and acquire control to read current listing prices and rental status.";
inline constexpr std::string_view kExtensionTextAfterReset =
    "Fresh exact rental authority is required before Review. The native MRR extension adapter remains unavailable.";
inline constexpr std::string_view kAccountTextAfterReset =
    "API credential selection was requested. Fresh rig verification is required; existing controllers can only be "
    "stopped until then.";

// After the API credentials were saved or selected: the verification, the
// held snapshot and the prepared review are dropped, the views cleared and
// the rig readiness recomputed. Without a status cell only the account
// state is reset.
void reset_rig_verification(AccountSession& session, AccountState& account);

}  // namespace bw
