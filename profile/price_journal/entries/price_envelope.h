#pragma once
// The signed state record of one phase of a provider price execution: its
// stored text (the exact bytes of the phase cell), its signing value, its
// digest, and the chain of envelopes within one execution.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "profile/price_journal/entries/payload.h"
#include "profile/profile_error.h"
#include "profile/signed_records/record_domains.h"

namespace bw {

class Ed25519KeyPair;
class InstallationVerifier;
template <class Record>
class SignedRecordKind;

inline constexpr std::string_view kPriceStateDomain = record_domain::kProviderPriceState;
inline constexpr std::size_t kMaxPriceEnvelopeBytes = 131'072;

struct Envelope {
  std::string domain;
  std::string execution_id;
  std::string previous_digest;  // empty in the prepared envelope
  std::uint64_t recorded_at = 0;
  Payload payload;
  std::string signature;  // 86 characters of base64url

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The stored text: compact JSON of the six members in declaration order.
// Overflow above kMaxPriceEnvelopeBytes, Corrupt when it cannot be written.
ProfileResult<std::string> write_price_envelope(const Envelope& envelope);
inline ProfileResult<std::string> encode_price_envelope(const Envelope& envelope) {
  return write_price_envelope(envelope);
}

// Lowercase hex SHA-256 of the stored text written again from the record,
// never of the bytes found in a cell.
ProfileResult<std::string> price_envelope_digest(const Envelope& envelope);

// The canonical JSON of the signing value (all six members) without
// `signature`: the bytes the signature covers. Corrupt when unencodable.
const SignedRecordKind<Envelope>& price_envelope_kind();

// The record form of a stored text without the signature check: 1 to
// kMaxPriceEnvelopeBytes bytes, one object with exactly the six members
// (white space around it allowed), the payload read by read_payload.
// Corrupt for every departure; the reader's own reasons never leave it.
ProfileResult<Envelope> parse_price_envelope(std::string_view stored);

// The first checks of an envelope, before its signature: the domain, a
// non-empty execution id, a non-zero time and a previous digest that is
// empty or 64 lowercase hex characters. Binding otherwise.
ProfileStatus check_price_envelope_members(const Envelope& envelope);

// The whole check of a read or newly signed envelope: the member checks
// above (Binding), then the signature under the installation verifier
// (Corrupt for a malformed signature or unformable signing bytes, Binding
// for one that does not verify). The payload's own consistency is the phase
// builders' and the replay's business.
ProfileStatus verify_price_envelope(const Envelope& envelope, const InstallationVerifier& verifier);

// A phase cell's stored text read and verified; Corrupt or Binding.
ProfileResult<Envelope> read_price_envelope(std::string_view stored,
                                            const InstallationVerifier& verifier);

// Builds and signs a new envelope, then verifies it with the profile's
// verifier (never with the signer's own key). Binding for an empty
// execution id or a zero time; the stored text's kind (Overflow) when it
// could not be written.
ProfileResult<Envelope> sign_price_envelope(std::string_view execution_id,
                                            std::string_view previous_digest,
                                            std::uint64_t recorded_at, Payload payload,
                                            const Ed25519KeyPair& key,
                                            const InstallationVerifier& verifier);

// The envelope of an execution's next phase after `latest`: linked by the
// latest envelope's digest, refused (Binding) when recorded earlier.
ProfileResult<Envelope> sign_next_price_envelope(const Envelope& latest,
                                                 std::uint64_t recorded_at, Payload payload,
                                                 const Ed25519KeyPair& key,
                                                 const InstallationVerifier& verifier);

// The filled phase cells of one execution, in phase order.
struct PhaseEnvelope {
  ExecutionPhase phase = ExecutionPhase::Prepared;
  const Envelope* envelope = nullptr;
};

// The chain within one execution: the first filled cell is `prepared` with
// an empty previous digest; each later envelope names the digest of the one
// before it, carries the same execution id, is not recorded earlier, and
// holds a payload of its own column. Binding for any break (an unwritable
// envelope gives its writer's kind). With `digests`, the digest the check
// took of each cell is appended there in cell order, so that a caller that
// needs them does not write and hash every envelope again.
ProfileStatus check_envelope_chain(std::span<const PhaseEnvelope> cells,
                                   std::vector<std::string>* digests = nullptr);

// The link a new envelope after `latest` must carry: the latest envelope's
// digest; Binding when `recorded_at` is earlier than the latest's.
ProfileResult<std::string> next_envelope_link(const Envelope& latest, std::uint64_t recorded_at);

}  // namespace bw
