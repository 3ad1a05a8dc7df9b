#pragma once
// The signed completion of one pricing request, as the price journal keeps
// it in the `response` column of bw_native_pricing beside the request's
// `Pending` record (core/pricing/pending.h), and the retired observation that
// an expired-listing-observation completion holds as its receipt. Stored
// texts are compact, members in declaration order; readers hand out only
// completions verified against their row's pending request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pricing/pending.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::string_view kPricingJournalCompletionDomain =
    "velmorant.brackenway.pricing-journal/v2";
inline constexpr std::string_view kExpiredListingObservationDomain =
    "velmorant.brackenway.expired-listing-observation/v1";
inline constexpr std::size_t kMaxPricingCompletionTextBytes = 135'168;
inline constexpr std::size_t kMaxPricingReceiptBytes = 65'536;
// The listing observation must have expired: more than 120 seconds old.
inline constexpr std::uint64_t kMinRetirementAge = 121;

// The pricing journal's completion; the provider-context journal's
// completed record is another record (context_pending.h).
struct PricingCompleted {
  std::string domain;
  std::string request_id;
  std::string intent;
  std::string receipt;  // the service's response text, or a RetiredObservation's text
  std::string signature;

  friend bool operator==(const PricingCompleted&, const PricingCompleted&) = default;
};

struct RetiredObservation {
  std::string original_request_id;
  std::string original_intent;
  std::string recovery_request_id;
  std::string recovery_intent;
  std::uint64_t observed_at = 0;
  std::uint64_t retired_at = 0;

  friend bool operator==(const RetiredObservation&, const RetiredObservation&) = default;
};

// ---- Written forms ----

// Compact JSON, members in declaration order; Corrupt when it cannot be
// written, Overflow above the 135,168 bytes the row reader accepts.
ProfileResult<std::string> write_pricing_completion_text(const PricingCompleted& record);
// Compact JSON of the six members in declaration order; Corrupt when it
// cannot be written.
ProfileResult<std::string> write_retired_observation_text(const RetiredObservation& record);

// Canonical JSON of {domain, request_id, intent, receipt}; Corrupt when it
// cannot be formed.
const SignedRecordKind<PricingCompleted>& pricing_completion_kind();
// The base64url signature of those bytes under the installation's key.
ProfileResult<std::string> sign_pricing_completion(const PricingCompleted& record,
                                                   const Ed25519KeyPair& key);

// ---- Reading and verifying ----

// One object of exactly the six members between white space; nothing else.
std::optional<RetiredObservation> read_retired_observation(std::string_view receipt);

// Checks, in this order, stopping at the first failure: the domain is one
// of the two tags; request_id and intent are those of the pending request;
// the receipt is at most 65,536 bytes; for the expired-listing-observation
// domain, the retired observation's rules against the pending request (all
// Binding); the signature decodes to 64 bytes and the signing bytes form
// (Corrupt); strict Ed25519 under the installation key through the
// process-wide memo under the installation verifier (Binding).
ProfileStatus verify_pricing_completion(const PricingCompleted& record, const Pending& pending,
                                        const InstallationVerifier& verifier);

// The stored text (at most 135,168 bytes) as one object of exactly the five
// texts between white space (Corrupt otherwise), then verified.
ProfileResult<PricingCompleted> read_pricing_completion(const Pending& pending,
                                                        const InstallationVerifier& verifier,
                                                        std::string_view stored);

}  // namespace bw
