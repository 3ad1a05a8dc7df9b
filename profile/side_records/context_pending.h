#pragma once
// The provider-context pending record (pending_context.h): kept in the
// `record` column of bw_native_context_pending while a collection is under
// way, and embedded as `pending` in the collection's completed record. It
// ties the saved collect record (core/context/saved_collect.h) to the
// credential key hash and the weight-12 send reservation, under the
// installation's signature.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/context/saved_collect.h"
#include "core/json/compact_writer.h"
#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/profile_error.h"
#include "profile/side_records/pending_context.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::string_view kContextPendingDomain = "velmorant.brackenway.context-pending/v1";
inline constexpr std::size_t kMaxContextPendingTextBytes = 528'384;

// The five members as one compact object at the writer's position.
void write_context_pending_json(CompactWriter& writer, const ContextPending& record);
// An object of exactly the five members in any order, or an array of the
// five in declaration order; each a JSON string.
std::optional<ContextPending> read_context_pending_record(const Json& value);

// The value tree of the five members; its canonical JSON without
// `signature` is what the signature covers.
Json context_pending_to_value(const ContextPending& record);
const SignedRecordKind<ContextPending>& context_pending_kind();
ProfileResult<std::string> sign_context_pending(const ContextPending& record,
                                                const Ed25519KeyPair& key);

// The stored text; Corrupt when it cannot be written, Overflow above
// 528,384 bytes.
ProfileResult<std::string> encode_context_pending_text(const ContextPending& record);

// Domain, key hash and reservation (Binding); the size bound (the encoder's
// kind); the signature (Corrupt when malformed, Binding when it fails under
// the installation key); last, `stored` must decode as a saved collect
// record of this installation and `issuer` (Binding). Returns that record.
ProfileResult<Saved> verify_context_pending_record(const ContextPending& record,
                                                   const InstallationVerifier& verifier,
                                                   std::string_view issuer);

// A stored text above 528,384 bytes or one that does not read is Corrupt;
// then verified, whose failure is returned unchanged.
ProfileResult<ContextPending> decode_context_pending_text(std::string_view text,
                                                          const InstallationVerifier& verifier,
                                                          std::string_view issuer);

// A new record for the saved collect `saved` (written by its own writer,
// Corrupt when it cannot be or passes 262,144 bytes), the credential key
// hash and the reservation, signed with `key` and returned only once it
// verifies under the profile's verifier.
ProfileResult<ContextPending> make_context_pending(std::string_view key_hash,
                                                   std::string_view reservation, const Saved& saved,
                                                   const Ed25519KeyPair& key,
                                                   const InstallationVerifier& verifier,
                                                   std::string_view issuer);

}  // namespace bw
