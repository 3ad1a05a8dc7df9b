/*
 * Builds, writes, reads, signs and verifies the journal's head, the record that sums up the chain
 * so far. A new journal starts in make_genesis_journal_head, which fills an empty head and signs
 * it. A stored head comes in through read_journal_head, which settles shape and types, and must
 * then pass verify_price_journal_head, which settles ranges, the relations between the counts and
 * the signature. The value tree serves the signature, while the text of write_journal_head_json
 * serves storage and the digest that the next entry records, so both must carry the same members.
 */
#include "profile/price_journal/head/journal_head.h"

#include <array>

#include "core/json/compact_writer.h"
#include "core/json/record_reader.h"
#include "core/util/hex.h"
#include "core/util/sha.h"
#include "platform/files/file_binding.h"
#include "profile/nonce_store/nonce_store_binding_checks.h"
#include "profile/signed_records/record_domains.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"
#include "profile/store/database/profile_generation.h"

namespace bw {
namespace {

// The segment numbers' range (six digits).
constexpr std::uint64_t kMaxArchiveTipSegments = 999'999;

ProfileStatus binding_error() { return profile_error(ProfileErrorKind::Binding); }

// Reads the nested registration object, with the name lists fixing the indexes. One missing or
// mistyped member makes the whole result empty, which read_journal_head reports as Corrupt. The
// volume serial is read as 32 bits, so a larger number is refused here and not cut down.
std::optional<NonceStoreBinding> read_registration(const Json& value) {
  auto members = read_record_members(value, {"storage_id", "database"});
  if (!members) return std::nullopt;
  auto database = read_record_members(*(*members)[1], {"volume_serial", "file_index", "resolved_path"});
  if (!database) return std::nullopt;
  auto storage_id = read_text((*members)[0]);
  auto volume_serial = read_u32((*database)[0]);
  auto file_index = read_u64((*database)[1]);
  auto path = read_text((*database)[2]);
  if (!storage_id || !volume_serial || !file_index || !path) return std::nullopt;
  return NonceStoreBinding{std::move(*storage_id), FileBinding{*volume_serial, *file_index, std::move(*path)}};
}

// Checks shape and types alone. A tip with segments 0 is read without complaint and refused later
// by verify_price_journal_head.
std::optional<ArchiveTip> read_archive_tip(const Json& value) {
  auto members = read_record_members(value, {"segments", "last_segment_digest"});
  if (!members) return std::nullopt;
  auto segments = read_u64((*members)[0]);
  auto digest = read_text((*members)[1]);
  if (!segments || !digest) return std::nullopt;
  return ArchiveTip{*segments, std::move(*digest)};
}

}  // namespace

// Exact equality, signature and archive tip included. The resolved path is compared with plain ==,
// so this is stricter than same_nonce_store_binding, which leaves the file part to
// same_file_binding.
bool operator==(const JournalHead& a, const JournalHead& b) {
  return a.domain == b.domain && a.sequence == b.sequence &&
         a.execution_count == b.execution_count && a.filled_count == b.filled_count &&
         a.tail_digest == b.tail_digest && a.generation == b.generation &&
         a.registration.storage_id == b.registration.storage_id &&
         a.registration.database.volume_serial == b.registration.database.volume_serial &&
         a.registration.database.file_index == b.registration.database.file_index &&
         a.registration.database.resolved_path == b.registration.database.resolved_path &&
         a.signature == b.signature && a.archive == b.archive;
}

std::optional<Json> journal_head_to_value(const JournalHead& head) {
  // The file binding is converted first because it can fail. An empty result here means there are
  // no bytes to sign, so the head can be neither signed nor verified.
  auto database = file_binding_to_json(head.registration.database);
  if (!database) return std::nullopt;
  Json registration = Json::object();
  registration["storage_id"] = head.registration.storage_id;
  registration["database"] = std::move(*database);
  Json value = Json::object();
  value["domain"] = head.domain;
  value["sequence"] = head.sequence;
  value["execution_count"] = head.execution_count;
  value["filled_count"] = head.filled_count;
  value["tail_digest"] = head.tail_digest;
  value["generation"] = head.generation;
  value["registration"] = std::move(registration);
  value["signature"] = head.signature;
  // The key is left out, not written as null, when there is no tip. A null member would change the
  // signed bytes of heads that have no archive.
  if (head.archive) {
    Json tip = Json::object();
    tip["segments"] = head.archive->segments;
    tip["last_segment_digest"] = head.archive->last_segment_digest;
    value["archive"] = std::move(tip);
  }
  return value;
}

// The key order decides the digest, and the next entry stores that digest as previous_head_digest.
// Reordering keys here would leave entries already chained pointing at a digest that no longer
// comes out.
ProfileResult<std::string> write_journal_head_json(const JournalHead& head) {
  const FileBinding& database = head.registration.database;
  CompactWriter w;
  w.begin_object();
  w.key("domain").text(head.domain);
  w.key("sequence").u64(head.sequence);
  w.key("execution_count").u64(head.execution_count);
  w.key("filled_count").u64(head.filled_count);
  w.key("tail_digest").text(head.tail_digest);
  w.key("generation").u64(head.generation);
  w.key("registration").begin_object();
  w.key("storage_id").text(head.registration.storage_id);
  w.key("database").begin_object();
  w.key("volume_serial").u64(database.volume_serial);
  w.key("file_index").u64(database.file_index);
  w.key("resolved_path").text(database.resolved_path);
  w.end_object().end_object();
  w.key("signature").text(head.signature);
  if (head.archive) {
    w.key("archive").begin_object();
    w.key("segments").u64(head.archive->segments);
    w.key("last_segment_digest").text(head.archive->last_segment_digest);
    w.end_object();
  }
  w.end_object();
  auto text = w.take_plain();
  if (!text) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*text);
}

ProfileResult<JournalHead> read_journal_head(const Json& value) {
  static constexpr std::array<MemberRule, 9> kRules{{{"domain"},
                                                     {"sequence"},
                                                     {"execution_count"},
                                                     {"filled_count"},
                                                     {"tail_digest"},
                                                     {"generation"},
                                                     {"registration"},
                                                     {"signature"},
                                                     {"archive", true, true}}};
  // The last argument is 9 - 1 = 8, the number of members without the optional archive, so a head
  // that ends at the signature is still accepted. A further optional member would need this count
  // looked at again.
  auto members = read_record_members(value, kRules, kRules.size() - 1);
  if (!members) return profile_error(ProfileErrorKind::Corrupt);
  const auto& m = *members;
  JournalHead head;
  auto registration = read_registration(*m[6]);
  auto sequence = read_u64(m[1]);
  auto execution_count = read_u64(m[2]);
  auto filled_count = read_u64(m[3]);
  auto generation = read_u64(m[5]);
  if (!registration || !sequence || !execution_count || !filled_count || !generation ||
      !take_text(m[0], head.domain) || !take_text(m[4], head.tail_digest) ||
      !take_text(m[7], head.signature)) {
    return profile_error(ProfileErrorKind::Corrupt);
  }
  head.sequence = *sequence;
  head.execution_count = *execution_count;
  head.filled_count = *filled_count;
  head.generation = *generation;
  head.registration = std::move(*registration);
  // A null pointer means the record had no archive. One that is present but malformed fails the
  // read, so damage to the tip isn't mistaken for a head without one.
  if (m[8] != nullptr) {
    auto tip = read_archive_tip(*m[8]);
    if (!tip) return profile_error(ProfileErrorKind::Corrupt);
    head.archive = std::move(*tip);
  }
  return head;
}

const SignedRecordKind<JournalHead>& price_journal_head_kind() {
  static constexpr auto kind =
      SignedRecordKind<JournalHead>::tree<&journal_head_to_value>(&JournalHead::signature);
  return kind;
}

ProfileResult<std::string> price_journal_head_digest(const JournalHead& head) {
  BW_TRY(auto text, write_journal_head_json(head));
  return sha256_hex(text);
}

ProfileStatus verify_price_journal_head(const JournalHead& head,
                                        const InstallationVerifier& verifier) {
  // The registration goes first, so its own error is reported before those of the head's members.
  BW_TRY_STATUS(validate_nonce_store_binding(head.registration));
  BW_TRY_STATUS(check_record_domain(head.domain, record_domain::kProviderPriceJournalHead));
  // Each entry fills one phase cell, hence filled_count equals sequence, and an execution is
  // counted by one of its entries, hence execution_count can't exceed it. With sequence 5, counts
  // of 5 filled and 2 executions pass, while 6 executions give Binding. Unlike an entry, a head
  // may have generation 0.
  if (head.sequence > kMaxPriceJournalEntries || head.execution_count > kMaxPriceExecutions ||
      head.filled_count != head.sequence || head.execution_count > head.filled_count ||
      !is_digest_text(head.tail_digest) || head.generation >= kGenerationLimit) {
    return binding_error();
  }
  // An empty journal has one form: no executions and the tail of zeros. The first entry copies
  // that tail as its previous_digest.
  if (head.sequence == 0 && (head.execution_count != 0 || head.tail_digest != kEmptyJournalTail)) {
    return binding_error();
  }
  if (head.archive && (head.archive->segments == 0 || head.archive->segments > kMaxArchiveTipSegments ||
                       !is_digest_text(head.archive->last_segment_digest))) {
    return binding_error();
  }
  return price_journal_head_kind().verify_signature(head, verifier);
}

ProfileStatus sign_price_journal_head(JournalHead& head, const Ed25519KeyPair& key,
                                      const InstallationVerifier& verifier) {
  // Handing over the verify function holds a new head to the same rules as a stored one, so a
  // wrong count fails at signing and not at the next read.
  return price_journal_head_kind().sign(head, key, verifier, verify_price_journal_head);
}

ProfileResult<JournalHead> make_genesis_journal_head(std::uint64_t store_generation,
                                                     const NonceStoreBinding& registration,
                                                     const Ed25519KeyPair& key,
                                                     const InstallationVerifier& verifier,
                                                     std::optional<ArchiveTip> archive) {
  // Compared before the addition, so the sum can neither reach the limit nor wrap. With the limit
  // at 2^53, a store at 2^53 - 2 gives a head at 2^53 - 1, and a store at 2^53 - 1 gives Overflow.
  if (store_generation >= kGenerationLimit - 1) return profile_error(ProfileErrorKind::Overflow);
  // Sequence and both counts keep their default of 0, which verification requires together with
  // the empty tail set below.
  JournalHead head;
  head.domain = std::string(record_domain::kProviderPriceJournalHead);
  head.tail_digest = std::string(kEmptyJournalTail);
  head.generation = store_generation + 1;
  head.registration = registration;
  head.archive = std::move(archive);
  BW_TRY_STATUS(sign_price_journal_head(head, key, verifier));
  return head;
}

bool same_nonce_store_binding(const NonceStoreBinding& a, const NonceStoreBinding& b) {
  return a.storage_id == b.storage_id && same_file_binding(a.database, b.database);
}

}  // namespace bw
