#pragma once
// The `Pending` record: one signed request of the pricing or listing-update
// protocol kept with the reply members it expects, signed again by the
// installation so that a record read back from the profile is trusted only
// when that signature verifies. Its stored text form, its value form and the
// operations that read, verify and pair records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/pricing_failure.h"
#include "core/protocol/installation_signer.h"

namespace bw {

inline constexpr std::size_t kMaxPendingTextBytes = 65'536;

struct Pending {
  Binding binding;
  Json request;   // the signed request as sent, its own `signature` included
  Json expected;  // the members the signed reply must carry
  std::optional<std::string> listing_protocol;  // kListingUpdateProtocol, or none
  std::string signature;                        // over pending_signing_bytes, 86 characters
};

// ---- Value and text forms ----

// {binding, request, expected, listing_protocol (only when present), signature}.
// Malformed when a tree cannot be built.
PricingResult<Json> pending_to_value(const Pending& record);

// Canonical JSON of pending_to_value without the top-level `signature`: the
// bytes the record's own signature covers. Whether `signature` is set does not
// change them.
Result<std::string, CanonicalFailure> pending_signing_bytes(const Pending& record);

// The stored text: compact, members in declaration order, `binding` in its
// declaration order, `request` and `expected` as their trees hold them (names
// in byte order). No size check. Malformed when it cannot be written.
PricingResult<std::string> write_pending_text(const Pending& record);

// The reader of the stored text alone (no size check, no verification):
// strict JSON, exactly the five members in any order, `listing_protocol`
// absent or null meaning none. Malformed on any departure.
PricingResult<Pending> read_pending_text(std::string_view text);

// write_pending_text bounded to kMaxPendingTextBytes (TooLarge above it).
PricingResult<std::string> encode_pending_pricing_record(const Pending& record);

// Reading a stored text back with full verification is in
// core/dispatch/pending_decode.h: it judges each protocol's requests.

// Builds and signs a record around a signed request: the record signature
// covers pending_signing_bytes. Malformed when those bytes cannot be formed,
// TooLarge when the stored text would exceed kMaxPendingTextBytes. The
// request, binding and expectation are taken as given; the request signers
// check them first.
PricingResult<Pending> sign_pending_record(const InstallationSigner& signer, Binding binding,
                                           Json request, Json expected,
                                           std::optional<std::string> listing_protocol);

// ---- Accessors (views into `request`; they live as long as the record) ----

std::string_view pending_request_id(const Pending& record);  // empty when missing or no text
std::string_view pending_operation(const Pending& record);   // empty when missing or no text
std::optional<std::string_view> pending_request_protocol(const Pending& record);
// payload.execution_id of a "pricing_permit" request; nothing otherwise.
std::optional<std::string_view> pending_permit_execution_id(const Pending& record);

// True when the record belongs to the listing-update protocol.
bool is_listing_update_pending(const Pending& record);
// The `protocol` text its request must carry.
std::string_view pending_expected_protocol(const Pending& record);
// One of the five recover operations.
bool is_recover_operation(std::string_view operation);

// Lowercase hex SHA-256 of the request's canonical JSON without `signature`
// (replies carry it as request_intent). Malformed when it cannot be formed.
PricingResult<std::string> pending_request_digest(const Pending& record);

// ---- Checks ----

// The record's own signature (given as its value form) under the signer's key.
bool verify_pending_signature(const InstallationSigner& signer, const Json& record_value);

// May the record's request still be posted at `now`?
bool check_pending_freshness(const Pending& record, const InstallationSigner& signer,
                             std::uint64_t now);

// May the recovery record be posted at `now` to recover `original`?
bool check_pending_recovery(const Pending& recovery, const InstallationSigner& signer,
                            std::uint64_t now, const Pending& original);

// Is `recovery` the recover record of `original`?
bool matches_recovery_of(const Pending& recovery, const Pending& original);

}  // namespace bw
