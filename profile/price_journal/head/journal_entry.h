#pragma once
// One entry of the provider price journal: the announcement of one phase
// written for one execution, chained to the entry before it and to the head
// it follows. Entries are stored as their compact JSON in declaration order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "profile/profile_error.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw {

inline constexpr std::size_t kMaxStoredJournalEntryBytes = 131072;

struct JournalEntry {
  std::string domain;
  std::uint64_t sequence = 0;         // 1 for the first entry
  std::string previous_digest;        // entry digest of the entry before, or 64 "0"
  std::string previous_head_digest;   // price_journal_head_digest of the head it follows
  std::string execution_id;           // of the phase envelope
  std::string column;                 // the phase written
  std::string envelope_digest;        // of the phase envelope
  std::uint64_t generation = 0;       // the generation the committing change gives the store
  std::string signature;              // 86 characters of base64url

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The value tree of all nine members, for the signing bytes.
Json journal_entry_to_value(const JournalEntry& entry);

// The stored form: compact JSON of the nine members in declaration order,
// signature included. Overflow above 131,072 bytes, Corrupt when it cannot
// be written.
ProfileResult<std::string> encode_price_journal_entry(const JournalEntry& entry);

// Lowercase hex SHA-256 of the stored form written from the record (never of
// bytes found in a row).
ProfileResult<std::string> price_journal_entry_digest(const JournalEntry& entry);

// Canonical JSON of the value without its signature; Corrupt when unencodable.
const SignedRecordKind<JournalEntry>& price_journal_entry_kind();

// The domain tag, a non-zero sequence, a non-empty execution id, a column
// naming one of the nine phases, three 64-hex digests and a generation from
// 1 to 2^53 - 1 (Binding for each); then the signature.
ProfileStatus verify_price_journal_entry(const JournalEntry& entry,
                                         const InstallationVerifier& verifier);

// A stored journal row: 1 to 131,072 bytes of strict JSON (white space
// around it allowed), an object of exactly the nine members in any order or
// an array of the nine in declaration order (Corrupt otherwise), then
// verify_price_journal_entry.
ProfileResult<JournalEntry> decode_price_journal_entry(std::string_view stored,
                                                       const InstallationVerifier& verifier);

}  // namespace bw
