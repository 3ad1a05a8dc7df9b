#pragma once
// The pending economics record: one signed economics get or put frozen when
// it was signed, with the exact bytes that are posted (and posted again on a
// retry, never re-signed), the request's intent digest and the
// installation's seal over all of it. Its value form, stored form, checks
// and the accessors the sender and the profile use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/economics/core_error.h"
#include "core/economics/economics_binding.h"
#include "core/economics/owner_economics.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"

namespace bw {

// The bound of the stored form, of the decoded request bytes and of replies.
inline constexpr std::size_t kMaxEconomicsBytes = 65'536;

inline constexpr std::string_view kEconomicsGetOperation = "economics_get";
inline constexpr std::string_view kEconomicsPutOperation = "economics_put";

struct PendingEconomics {
  EconomicsBinding binding;
  Json request;                // the signed EconomicsRequest value, `signature` included
  std::string request_bytes;   // base64url of the exact bytes posted
  std::string request_intent;  // lowercase hex SHA-256 of the canonical JSON of `request`
  std::string signature;       // the installation's seal, 86 characters

  friend bool operator==(const PendingEconomics&, const PendingEconomics&);
};

// ---- Value forms ----

// {binding (ten members), request, request_bytes, request_intent, signature}.
CoreResult<Json> pending_economics_to_value(const PendingEconomics& record);

// Canonical JSON of the value form without its top-level `signature`: the
// bytes the seal covers. Kind 3 when the record cannot be converted.
CoreResult<std::string> pending_economics_signing_bytes(const PendingEconomics& record);

// ---- Stored form ----

// Compact JSON, members in declaration order at the top and in `binding`,
// `request` with its members in byte order of their names. Encoding when it
// cannot be written, TooLarge above kMaxEconomicsBytes.
CoreResult<std::string> encode_pending_economics(const PendingEconomics& record);

// TooLarge above kMaxEconomicsBytes (not parsed), Encoding for bytes that do
// not read as a record, then the kinds of verify_pending_economics. Only a
// verified record is handed out.
CoreResult<PendingEconomics> decode_pending_economics(
    std::string_view bytes, const Ed25519PublicKey& installation_key);

// ---- Checks ----

// Every invariant of a sealed record: binding, intent form, seal, the
// request's own signature, request bytes equal to the request, intent, and
// the request's envelope and payload rules. The first failure's kind.
CoreStatus verify_pending_economics(const PendingEconomics& record,
                                           const Ed25519PublicKey& installation_key);

// May the record's bytes be posted now? The client's session and epoch must
// be the binding's, `issued_at` within [now - 60, now + 5], and the record
// must verify under the client's public key. Never fails; false instead.
bool is_pending_economics_sendable(const PendingEconomics& record,
                                   const InstallationSigner& client, std::uint64_t now);

// ---- Accessors (views into `request`; they live as long as the record) ----

// The request's `request_id` / `operation`; empty when absent or no string.
std::string_view pending_economics_request_id(const PendingEconomics& record);
std::string_view pending_economics_operation(const PendingEconomics& record);

// The decoded request bytes, the body to post; Encoding when `request_bytes`
// is not strict base64url.
CoreResult<std::vector<std::uint8_t>> pending_economics_request_bytes(
    const PendingEconomics& record);

// The owner economics document a put carries; none for a get, or when the
// payload's `economics` is absent or does not read.
std::optional<OwnerEconomicsWire> pending_owner_economics(const PendingEconomics& record);

}  // namespace bw
