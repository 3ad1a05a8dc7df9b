#pragma once
// The provider-context completed record, stored in the `record` column of
// bw_native_context_history when a collection completes: the collection's
// pending record with either the receipt or the reason it retired without
// one, signed by the installation. (The pricing journal's completion is
// another record: pricing_completion.h.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/side_records/context_pending.h"
#include "profile/side_records/json_names.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::string_view kContextCompletedDomain =
    "velmorant.brackenway.context-completed/v1";
inline constexpr std::size_t kMaxContextCompletedTextBytes = 2'097'152;
inline constexpr std::size_t kMaxContextReceiptBytes = 524'288;

// Why a collection completed without a receipt. Only the first is recorded
// by this system; the other two are read.
enum class ContextRetirement : std::uint8_t {
  StatusUnavailable = 0,
  ServerKeyUnavailable = 1,
  ReceiptExpired = 2,
};

inline constexpr std::array<std::string_view, 3> kContextRetirementNames = {
    "status_unavailable", "server_key_unavailable", "receipt_expired"};

std::string_view context_retirement_name(ContextRetirement retirement) noexcept;

// A JSON string holding one of the three names.
Result<ContextRetirement, NameReadError> context_retirement_index(const Json& value);
// The member `retirement`: absent or null (none), a name, or an object whose
// one member is a name holding null. Anything else is refused.
Result<std::optional<ContextRetirement>, NameReadError> read_context_retirement(
    const Json* value);

struct ContextCompleted {
  std::string domain;
  ContextPending pending;
  std::optional<std::string> receipt;
  std::optional<ContextRetirement> retirement;
  std::uint64_t recorded_at = 0;
  std::string signature;

  friend bool operator==(const ContextCompleted&, const ContextCompleted&) = default;
};

// Compact JSON of the six members in declaration order, an unset receipt or
// retirement as null; Corrupt when it cannot be written, Overflow above
// 2,097,152 bytes.
ProfileResult<std::string> encode_context_completed_text(const ContextCompleted& record);

// Canonical JSON of the record's value tree without `signature`.
const SignedRecordKind<ContextCompleted>& context_completed_kind();
ProfileResult<std::string> sign_context_completed(const ContextCompleted& record,
                                                  const Ed25519KeyPair& key);

// Checks, in this order: domain, recorded_at not 0, exactly one of receipt
// and retirement, a receipt of 1 to 524,288 bytes (each Corrupt); the record
// encodes (the encoder's kind); a 64-byte base64url signature and its
// signing bytes (Corrupt); the signature under the installation key
// (Binding); last, the embedded pending record, whose result (its saved
// collect record, or its kind) is returned.
ProfileResult<Saved> verify_context_completed_record(const ContextCompleted& record,
                                                     const InstallationVerifier& verifier,
                                                     std::string_view issuer);

// A text above 2,097,152 bytes Corrupt; an object (members in any order,
// receipt and retirement may be absent) or an array of the six values, with
// nothing but white space after it, else Corrupt; then verified.
ProfileResult<ContextCompleted> decode_context_completed_text(
    std::string_view text, const InstallationVerifier& verifier, std::string_view issuer);

// A new record completing `pending` with a receipt or a retirement at
// `recorded_at`, signed with `key` and returned only once it verifies under
// the profile's verifier.
ProfileResult<ContextCompleted> make_context_completed(
    const ContextPending& pending, std::optional<std::string> receipt,
    std::optional<ContextRetirement> retirement, std::uint64_t recorded_at,
    const Ed25519KeyPair& key, const InstallationVerifier& verifier, std::string_view issuer);

}  // namespace bw
