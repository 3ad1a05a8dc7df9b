#pragma once
// Reconciliation settles one saved controller mutation with the service: a
// signed reconcile request quotes the saved request in full, and only a
// signed reply naming that exact request (by session, epoch, request id,
// operation and digest) closes it. The saved request is never sent again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/controller/controller_failure.h"
#include "core/controller/reconciliation_reply.h"
#include "core/controller/saved_mutation.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

inline constexpr std::size_t kMaxReconcileBytes = 8'192;
inline constexpr std::string_view kReconcileOperation = "reconcile_mutation";
inline constexpr std::string_view kReconciliationReplyTyp = "brackenway_controller_reconciliation";
inline constexpr std::string_view kReconciliationReplyPurpose = "controller_reconciliation_only";

// One signed reconcile request, kept by the caller until its reply has been
// checked. The body is wiped when released.
struct PreparedReconcile {
  SecretText body;  // the exact wire bytes, at most 8,192
  SavedMutation saved;
  std::string installation_id;
  std::string session_id;
  std::string request_id;
  std::uint64_t activation_epoch = 0;
  std::uint64_t issued_at = 0;
};

using SignedReconcileRequest = PreparedReconcile;

// Signs a "reconcile_mutation" request under the signer's current session
// that quotes the saved request, written anew from its values with its own
// signature. The saved record is checked before anything is drawn (its kind,
// Invalid or Malformed, when it does not decode), and so is the size: a body
// over 8,192 bytes is Malformed. NoEntropy when the source fails.
ControllerResult<PreparedReconcile> sign_reconcile_request(const InstallationSigner& signer,
                                                           std::uint64_t issued_at,
                                                           SavedMutation saved,
                                                           RandomSource& random);

// Lowercase hex SHA-256 of the canonical JSON of the saved request with all
// eight members, its `signature` included; no domain tag. The same request
// has the same digest whatever the member order or spacing of its stored body.
ControllerResult<std::string> saved_request_digest(const SavedMutation& saved);

// The checks of a read and signature-verified reply that depend only on the
// reply and the saved mutation (so the profile store can repeat them): the
// saved request decodes (its kind), then fixed texts, issuer, account, grant,
// the original_* members, the digest, provider, rig and generation, the
// 30-second lifetime and status against result_digest (Mismatch).
ControllerStatus verify_reconciliation_reply(const ReconciliationReply& reply,
                                             const SavedMutation& saved, std::string_view issuer);

// Reads, verifies and binds the reply to the reconcile request at `now`:
// size (Malformed over 8,192 bytes, before reading), reading (Malformed),
// trusted key and signature (BadSignature; Malformed when the signed bytes
// cannot be made), installation, session, epoch and request id of the
// request, issued no earlier than 5 s before the request and no later than
// 5 s after `now`, not expired (Mismatch), then verify_reconciliation_reply.
ControllerResult<ReconciliationReply> read_reconciliation_reply(const PreparedReconcile& request,
                                                                std::string_view body,
                                                                const TrustedKeySet& keys,
                                                                std::string_view issuer,
                                                                std::uint64_t now);

}  // namespace bw
