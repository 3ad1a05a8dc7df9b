#pragma once
// The signed pending record of one rental-extension review, as the price
// journal keeps it in the `pending` column of bw_native_rental_extensions:
// its stored text (compact, members in declaration order), its signing
// bytes, the reader that hands out only verified records, and the making of
// a new record. The review token and its binding are core's records
// (core/checkin/review_token.h, core/context/rental_binding.h) and are
// written and valued by core's own writers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/checkin/review_token.h"
#include "core/context/rental_binding.h"
#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/side_records/pending_extension.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::string_view kRentalExtensionPendingDomain =
    "velmorant.brackenway.rental-extension-pending/v1";
inline constexpr std::size_t kMaxRentalExtensionPendingBytes = 32'768;
inline constexpr std::uint64_t kMaxProviderNonce = 9'223'372'036'854'775'807ULL;

// ---- The binding inside the token ----

// Writes the binding's 14 members in their declaration order at the
// writer's position (after the caller's key); a binding that cannot be
// written puts the writer in error.
void write_active_rental_binding_json(CompactWriter& writer, const ActiveRentalBinding& binding);

// ---- Written forms ----

// The stored text: compact JSON, members in declaration order, the token as
// core writes it, absent optional values as null. Overflow above 32,768
// bytes, Corrupt when it cannot be written (a text that is not UTF-8).
ProfileResult<std::string> write_rental_extension_pending_json(const PendingExtension& record);

// The value tree of the record: the token with its binding as core values
// them, the stage as its name, null for an absent optional value.
Json rental_extension_pending_to_value(const PendingExtension& record);

// Canonical JSON of the record's value tree without its top-level
// `signature`; the token's own signature stays. Corrupt when it cannot be
// formed.
const SignedRecordKind<PendingExtension>& rental_extension_pending_kind();

// ---- Reading, verifying, making ----

// The token and its binding read in place from their objects: exactly their
// members in any order, each of its JSON kind and range. Shape only.
std::optional<ReviewToken> read_review_token(const Json& value);
std::optional<ActiveRentalBinding> read_active_rental_binding(const Json& value);

// Checks, in this order, stopping at the first failure: the token's intent
// (Binding); the domain byte for byte (Binding); the stage's members
// (Binding); the signature's base64url (Corrupt); the signing bytes
// (Corrupt); a 64-byte signature (Corrupt); strict Ed25519 under the
// installation verifier (Binding).
ProfileStatus verify_rental_extension_pending(const PendingExtension& record,
                                              const InstallationVerifier& verifier);

// Above 32,768 bytes Overflow, nothing parsed; a text that is not one
// record object between white space Corrupt; then the record verified.
ProfileResult<PendingExtension> read_rental_extension_pending(
    std::string_view stored, const InstallationVerifier& verifier);

// The base64url signature of the record's signing bytes under the
// installation's key; Corrupt when the bytes cannot be formed.
ProfileResult<std::string> sign_rental_extension_pending(const PendingExtension& record,
                                                         const Ed25519KeyPair& key);

// A new record in stage `prepared` for a token that passes its intent check
// under the installation verifier (Binding otherwise, before anything is
// signed), signed with `key` and verified again with the verifier, never
// with the signing key's own public half.
ProfileResult<PendingExtension> make_rental_extension_pending(
    const ReviewToken& token, const Ed25519KeyPair& key, const InstallationVerifier& verifier);

}  // namespace bw
