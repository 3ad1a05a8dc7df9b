#pragma once
// The service's signed economics receipt, and its check against the pending
// record of the request it answers: signature, exact member set, fixed
// values, the echo of binding, id and intent, the validity window, the
// decision, the head, and for a put the compare-and-swap successor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/economics/core_error.h"
#include "core/economics/economics_payloads.h"
#include "core/economics/owner_economics.h"
#include "core/economics/pending_economics.h"
#include "core/economics/version_identity.h"
#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"

namespace bw {

inline constexpr std::string_view kEconomicsProtocol = "velmorant.brackenway.owner-economics/v1";
inline constexpr std::string_view kEconomicsGetTyp = "brackenway_owner_economics_get";
inline constexpr std::string_view kEconomicsPutTyp = "brackenway_owner_economics_put";
inline constexpr std::string_view kEconomicsGetPurpose = "owner_economics_current_head";
inline constexpr std::string_view kEconomicsPutPurpose = "owner_economics_cas_receipt";

struct Receipt {
  std::uint32_t schema_version = 0;
  std::string protocol;
  std::string typ;
  std::string issuer;
  std::string audience;
  std::string product_id;
  std::string account_id;
  std::string client_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string startup_nonce;
  std::string request_id;
  std::string request_intent;
  std::uint64_t issued_at = 0;
  std::uint64_t expires_at = 0;
  std::string signing_key_id;
  std::string purpose;
  std::string provider;
  std::string rig_id;
  std::string grant_id;
  std::uint64_t generation = 0;
  std::string proof_id;
  std::string decision;
  std::optional<std::uint64_t> revision;
  std::optional<std::string> economics_reference;
  std::optional<std::string> owner_document_digest;
  std::optional<std::string> effective_settings_digest;
  std::optional<std::string> commercial_policy_digest;
  std::optional<EconomicsVersionIdentityWire> version_identity;
  std::optional<OwnerEconomicsWire> owner_economics;
  std::optional<EconomicSettingsWire> effective_economics;
  std::optional<std::uint64_t> previous_revision;
  std::optional<std::string> previous_economics_reference;
  std::string signature;
};

// The receipt's members in the object form (absent optional members are
// missing or null) or as an array of all 34 in declaration order. Nothing
// when any member does not read, the version identity included.
std::optional<Receipt> read_receipt(const Json& value);

struct VerifiedEconomicsReply {
  std::string reply_bytes;  // exactly as received
  Json reply;               // the parsed reply
};

// The whole check of a reply to `pending`: size (TooLarge, before parsing),
// strict JSON (Encoding), `signing_key_id` a string (Invalid) naming a held
// key (Signature), the signature, the member set of the operation, the
// receipt read (Invalid), then check_economics_receipt. `issuer` is the
// deployment's issuer text, compared byte for byte.
CoreResult<VerifiedEconomicsReply> verify_economics_reply(const PendingEconomics& pending,
                                                                 std::string_view reply_bytes,
                                                                 const TrustedKeySet& service_keys,
                                                                 std::string_view issuer,
                                                                 std::uint64_t now);

// The receipt's content rules against the pending record; Invalid for every
// mismatch, or the kind of a digest that cannot be computed.
CoreStatus check_economics_receipt(const Receipt& receipt, const PendingEconomics& pending,
                                          std::string_view issuer, std::uint64_t now);

// The put payload of a pending "economics_put"; Invalid for any other
// operation or a payload that does not read.
CoreResult<PutPayload> pending_put_payload(const PendingEconomics& pending);

}  // namespace bw
