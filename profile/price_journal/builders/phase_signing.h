#pragma once
// Signing the next phase of an execution: the envelope linked to the
// execution's latest one and wrapped in an append that still lacks its
// journal entry and head.

#include <cstdint>

#include "core/protocol/installation_signer.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/price_journal/head/price_execution_append.h"

namespace bw {

// The installation's key and the profile's verifier: every envelope is
// verified with the verifier right after it is signed.
struct PhaseSigner {
  const Ed25519KeyPair& key;
  const InstallationVerifier& verifier;
};

// Binding when `recorded_at` is earlier than the latest envelope's (equal is
// allowed); the envelope writer's kind when the latest one cannot be
// written. Whether the payload fits the phase and the execution's state is
// the caller's check.
ProfileResult<PriceExecutionAppend> sign_price_state_envelope(const OpenPriceExecution& execution,
                                                              ExecutionPhase phase,
                                                              std::uint64_t recorded_at,
                                                              Payload payload,
                                                              const PhaseSigner& signer);

}  // namespace bw
