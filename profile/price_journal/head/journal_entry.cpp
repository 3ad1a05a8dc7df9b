/*
 * Turns journal entries into their stored text and back, hashes them, and refuses those whose
 * members or signature don't hold. The digest is taken over the encoded text, signature included,
 * so an entry must be signed before its digest is asked for. Reading goes through a size check, a
 * strict parse, member extraction and then verify_price_journal_entry, so the decoder hands out no
 * entry that failed verification. Two JSON forms live side by side: the value tree feeds the
 * signing kind, the written text feeds storage and digests.
 */
#include "profile/price_journal/head/journal_entry.h"

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/json/strict_json.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "profile/price_journal/entries/execution_phase.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/database/profile_generation.h"

namespace bw {

Json journal_entry_to_value(const JournalEntry& entry) {
  Json value = Json::object();
  value["domain"] = entry.domain;
  value["sequence"] = entry.sequence;
  value["previous_digest"] = entry.previous_digest;
  value["previous_head_digest"] = entry.previous_head_digest;
  value["execution_id"] = entry.execution_id;
  value["column"] = entry.column;
  value["envelope_digest"] = entry.envelope_digest;
  value["generation"] = entry.generation;
  value["signature"] = entry.signature;
  return value;
}

// Member order is part of the format. The digest hashes this text, so moving a key here changes
// the digest of entries already stored and breaks the previous_digest links that name them.
ProfileResult<std::string> encode_price_journal_entry(const JournalEntry& entry) {
  CompactWriter w;
  w.begin_object();
  w.key("domain").text(entry.domain);
  w.key("sequence").u64(entry.sequence);
  w.key("previous_digest").text(entry.previous_digest);
  w.key("previous_head_digest").text(entry.previous_head_digest);
  w.key("execution_id").text(entry.execution_id);
  w.key("column").text(entry.column);
  w.key("envelope_digest").text(entry.envelope_digest);
  w.key("generation").u64(entry.generation);
  w.key("signature").text(entry.signature);
  w.end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  if (text->size() > kMaxStoredJournalEntryBytes) return profile_error(ProfileErrorKind::Overflow);
  return std::move(*text);
}

ProfileResult<std::string> price_journal_entry_digest(const JournalEntry& entry) {
  BW_TRY(auto text, encode_price_journal_entry(entry));
  return sha256_hex(text);
}

const SignedRecordKind<JournalEntry>& price_journal_entry_kind() {
  static constexpr auto kind =
      SignedRecordKind<JournalEntry>::tree<&journal_entry_to_value>(&JournalEntry::signature);
  return kind;
}

ProfileStatus verify_price_journal_entry(const JournalEntry& entry,
                                         const InstallationVerifier& verifier) {
  BW_TRY_STATUS(check_record_domain(entry.domain, record_domain::kProviderPriceJournal));
  // Sequence 0 is what a head without entries holds, so no entry may claim it.
  if (entry.sequence == 0 || entry.execution_id.empty()) {
    return profile_error(ProfileErrorKind::Binding);
  }
  // The parsed phase is dropped: the call is there to refuse a column that names no phase, and it
  // passes on the parser's own error.
  BW_TRY_STATUS(parse_execution_phase(entry.column));
  if (!is_digest_text(entry.previous_digest) || !is_digest_text(entry.previous_head_digest) ||
      !is_digest_text(entry.envelope_digest) || entry.generation == 0 ||
      entry.generation >= kGenerationLimit) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return price_journal_entry_kind().verify_signature(entry, verifier);
}

ProfileResult<JournalEntry> decode_price_journal_entry(std::string_view stored,
                                                       const InstallationVerifier& verifier) {
  if (stored.empty() || stored.size() > kMaxStoredJournalEntryBytes) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  auto value = parse_strict_json(stored);
  if (!value) return profile_error(ProfileErrorKind::Corrupt);
  // The order of these names fixes the indexes used below: m[1] is the sequence, m[7] the
  // generation. Adding or moving a name means renumbering the reads.
  auto members = read_record_members(
      *value, {"domain", "sequence", "previous_digest", "previous_head_digest", "execution_id",
               "column", "envelope_digest", "generation", "signature"});
  if (!members) return profile_error(ProfileErrorKind::Corrupt);
  const auto& m = *members;
  JournalEntry entry;
  auto sequence = read_u64(m[1]);
  auto generation = read_u64(m[7]);
  if (!sequence || !generation || !take_text(m[0], entry.domain) ||
      !take_text(m[2], entry.previous_digest) || !take_text(m[3], entry.previous_head_digest) ||
      !take_text(m[4], entry.execution_id) || !take_text(m[5], entry.column) ||
      !take_text(m[6], entry.envelope_digest) || !take_text(m[8], entry.signature)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  entry.sequence = *sequence;
  entry.generation = *generation;
  // Up to here the members are known to have the right types and no more. A stored sequence of 0,
  // for example, reads well and is refused by this call.
  BW_TRY_STATUS(verify_price_journal_entry(entry, verifier));
  return entry;
}

}  // namespace bw
