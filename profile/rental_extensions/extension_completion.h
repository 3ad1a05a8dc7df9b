#pragma once
// The signed completion of one rental-extension request: how it ended (its
// outcome), kept in the `completion` column of bw_native_rental_extensions
// beside the pending record it completes. Which outcome a request may end
// with depends on the stage of its pending record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/context/rental_binding.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/side_records/pending_extension.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::string_view kRentalExtensionCompletedDomain =
    "velmorant.brackenway.rental-extension-completed/v1";
inline constexpr std::size_t kMaxRentalExtensionCompletionBytes = 32'768;

enum class ExtensionNotSentReason : std::uint8_t { Expired = 0, BindingChanged = 1, UserCancelled = 2 };
inline constexpr std::array<std::string_view, 3> kExtensionNotSentReasonNames = {
    "expired", "binding_changed", "user_cancelled"};

enum class ExtensionUncertainReason : std::uint8_t {
  Transport = 0,
  Server = 1,
  UnknownResponse = 2,
  InterruptedAfterArming = 3,
};
inline constexpr std::array<std::string_view, 4> kExtensionUncertainReasonNames = {
    "transport", "server", "unknown_response", "interrupted_after_arming"};

struct ExtensionNotSent {
  ExtensionNotSentReason reason = ExtensionNotSentReason::UserCancelled;
};
struct ExtensionRejected {
  std::uint16_t status = 0;  // the status code of the refusal
};
struct ExtensionUncertain {
  ExtensionUncertainReason reason = ExtensionUncertainReason::Transport;
};
struct ExtensionVerified {
  ActiveRentalBinding readback;  // the rental as read back after the extension
};

// In this order; the outcome's `kind` is its name.
using ExtensionOutcome =
    std::variant<ExtensionNotSent, ExtensionRejected, ExtensionUncertain, ExtensionVerified>;
inline constexpr std::array<std::string_view, 4> kExtensionOutcomeKindNames = {
    "not_sent", "rejected", "uncertain", "verified"};

struct ExtensionCompletion {
  std::string domain;
  std::string request_id;     // the token's
  std::string intent_digest;  // the token's
  ExtensionOutcome outcome;
  std::uint64_t recorded_at = 0;
  std::string signature;
};

// The stored text: compact JSON, members in declaration order, the outcome
// with its `kind` first. Overflow above 32,768 bytes, Corrupt when it cannot
// be written.
ProfileResult<std::string> encode_rental_extension_completion(const ExtensionCompletion& record);

// The value tree (the readback valued as core values a binding) and the
// canonical JSON of it without `signature`.
Json rental_extension_completion_to_value(const ExtensionCompletion& record);
const SignedRecordKind<ExtensionCompletion>& rental_extension_completion_kind();
// The signature text of the record's signing bytes under `key`.
ProfileResult<std::string> sign_rental_extension_completion(const ExtensionCompletion& record,
                                                            const Ed25519KeyPair& key);

// Whether the outcome may end a request whose pending record is `pending`
// when recorded at `recorded_at`: not sent only from prepared, and "expired"
// only from the token's expiry on; rejected only when claimed, with a 4xx
// status other than 408, 425 and 429 (those may succeed when sent again);
// uncertain when armed or claimed; verified only when claimed and the
// readback shows the extension applied at `recorded_at`.
bool extension_outcome_allowed(const PendingExtension& pending, const ExtensionOutcome& outcome,
                               std::uint64_t recorded_at);

// In this order: the pending record (its kind); domain, request id and
// intent digest equal to the token's byte for byte, recorded_at not 0 and
// the outcome allowed (Binding); the signature (Corrupt when malformed,
// Binding when it does not verify).
ProfileStatus verify_rental_extension_completion(const ExtensionCompletion& record,
                                                 const PendingExtension& pending,
                                                 const InstallationVerifier& verifier);

// The completion of `pending` with `outcome` at `recorded_at` (not 0, else
// Binding), signed with `key` and verified with the profile's verifier
// before it is returned. The pending record must verify first (its kind).
ProfileResult<ExtensionCompletion> make_rental_extension_completion(
    const PendingExtension& pending, const ExtensionOutcome& outcome, std::uint64_t recorded_at,
    const Ed25519KeyPair& key, const InstallationVerifier& verifier);

}  // namespace bw
