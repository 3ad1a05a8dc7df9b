#pragma once
// The signed head of the provider price journal, held in the profile
// document: how many entries and executions the journal has, the digest of
// its last entry, the generation it was written at and the nonce store the
// journal belongs to. It moves only together with the document's generation.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/protocol/installation_signer.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

// 4,096 executions of at most 9 phases each, in at most 64 MiB of phase cells.
inline constexpr std::uint64_t kMaxPriceExecutions = 4096;
inline constexpr std::uint64_t kMaxPriceJournalEntries = 36864;
inline constexpr std::uint64_t kMaxPriceTableBytes = 67'108'864;

// 64 "0" characters: the tail of a journal without entries.
inline constexpr std::string_view kEmptyJournalTail =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Where the sealed history's chain stood when the head was signed: how many
// segments were sealed and the file digest of the newest. A head carries it
// from the first rotation on and every later head keeps it unchanged until
// the next rotation, so an older customer.sqlite3, removed record rows or a
// renamed segment disagree with a signed value. Heads written before the
// tip was kept have none.
struct ArchiveTip {
  std::uint64_t segments = 0;  // 1 to 999,999
  std::string last_segment_digest;

  friend bool operator==(const ArchiveTip&, const ArchiveTip&) = default;
};

struct JournalHead {
  std::string domain;
  std::uint64_t sequence = 0;         // entries; at most 36,864
  std::uint64_t execution_count = 0;  // entries naming `prepared`; at most 4,096
  std::uint64_t filled_count = 0;     // filled phase cells; equal to `sequence`
  std::string tail_digest;            // entry digest of the last entry
  std::uint64_t generation = 0;       // below 2^53
  NonceStoreBinding registration;
  std::string signature;  // 86 characters of base64url
  std::optional<ArchiveTip> archive;  // written after the signature, left out when none
};

bool operator==(const JournalHead& a, const JournalHead& b);

// The value tree of all eight members (and `archive` as {segments,
// last_segment_digest} when present) (registration as
// {storage_id, database: {volume_serial, file_index, resolved_path}}), for
// the signing bytes; nothing when the path is not valid UTF-8.
std::optional<Json> journal_head_to_value(const JournalHead& head);

// The compact JSON of the eight members in declaration order, signature
// included, then `archive` when present: the form the profile document holds. Corrupt when it cannot be
// written.
ProfileResult<std::string> write_journal_head_json(const JournalHead& head);

// The record form as the document stores it (an object of exactly the eight
// members in any order, `archive` optional, or an array of them in order; registration an
// object of its two members, database of its three). The values are not
// checked here: verify_price_journal_head does that. Corrupt otherwise.
ProfileResult<JournalHead> read_journal_head(const Json& value);

// The canonical JSON of the head's value without its signature. Corrupt
// when it cannot be formed.
const SignedRecordKind<JournalHead>& price_journal_head_kind();

// Lowercase hex SHA-256 of write_journal_head_json (declaration order, not
// canonical, signature included). Corrupt when it cannot be written.
ProfileResult<std::string> price_journal_head_digest(const JournalHead& head);

// The registration (validate_nonce_store_binding), then the members: the
// domain tag, the two limits, filled_count equal to sequence and not below
// execution_count, a 64-hex tail that is all "0" for an empty journal,
// generation below 2^53, an archive tip of 1 to 999,999 segments and a
// 64-hex digest (Binding for every departure); then the signature.
ProfileStatus verify_price_journal_head(const JournalHead& head,
                                        const InstallationVerifier& verifier);

// Replaces the signature and verifies the head with `verifier`; the head is
// only usable when this succeeds.
ProfileStatus sign_price_journal_head(JournalHead& head, const Ed25519KeyPair& key,
                                      const InstallationVerifier& verifier);

// The head a profile starts its price journal with: no entries, the empty
// tail, the generation the creating commit gives the store (the stored one
// plus one; Overflow when that reaches 2^53), the archive tip given (a
// rotation's), signed and verified.
ProfileResult<JournalHead> make_genesis_journal_head(std::uint64_t store_generation,
                                                     const NonceStoreBinding& registration,
                                                     const Ed25519KeyPair& key,
                                                     const InstallationVerifier& verifier,
                                                     std::optional<ArchiveTip> archive = std::nullopt);

// Same storage id, volume serial and file index, and paths equal as paths.
bool same_nonce_store_binding(const NonceStoreBinding& a, const NonceStoreBinding& b);

}  // namespace bw
