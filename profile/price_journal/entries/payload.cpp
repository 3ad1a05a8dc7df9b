/*
 * Converts phase payloads between the Payload variant and JSON, in three forms that must agree on
 * member names. read_payload looks up the `kind` tag and hands the object to that kind's reader,
 * which returns nothing unless every member has the right form. write_payload_json produces the
 * stored text and payload_to_byte_string_value the value tree for signing, both by visiting the
 * variant. The variant index ties it all together: it selects the tag, the phase and the reader,
 * so a new kind has to be added to each of them at the same position.
 */
#include "profile/price_journal/entries/payload.h"

#include <array>
#include <type_traits>

namespace bw {
namespace {

// Position is the variant index, so the order must follow the alternatives of Payload. These words
// are stored in records: renaming one makes read_payload refuse the records already written with
// it. An array given too few entries still compiles and is filled up with empty tags, so a raised
// kPayloadKindCount does not point out a forgotten line.
constexpr std::array<std::string_view, kPayloadKindCount> kKinds = {
    "prepared",
    "prepared_listing_v2",
    "armed",
    "claim_started",
    "server_claim",
    "recovered_server_claim",
    "provider_claim",
    "listing_v2_provider_claim",
    "write_outcome",
    "listing_v2_write_outcome",
    "readback",
    "settlement",
    "terminal",
    "post_claim_not_sent",
    "attempted_not_applied",
    "observed_after_unknown"};

// Runs parallel to kKinds. The mapping goes one way only: indexes 0 and 1 are both Prepared and 12
// to 15 are all Terminal, so a phase alone does not tell which payload a record holds.
constexpr std::array<ExecutionPhase, kPayloadKindCount> kPhases = {
    ExecutionPhase::Prepared,      ExecutionPhase::Prepared,      ExecutionPhase::Armed,
    ExecutionPhase::ClaimStarted,  ExecutionPhase::ServerClaim,   ExecutionPhase::ServerClaim,
    ExecutionPhase::ProviderClaim, ExecutionPhase::ProviderClaim, ExecutionPhase::WriteOutcome,
    ExecutionPhase::WriteOutcome,  ExecutionPhase::Readback,      ExecutionPhase::Settlement,
    ExecutionPhase::Terminal,      ExecutionPhase::Terminal,      ExecutionPhase::Terminal,
    ExecutionPhase::Terminal};

// This table and the next are indexed by the numeric values of ClaimRequestKind and
// TerminalOutcome, and the readers cast an index straight back to the enum. The same word can sit
// at different places: "not_sent" is 1 here and 3 among the terminal outcomes.
constexpr std::array<std::string_view, 2> kClaimRequestKinds = {"dispatch", "not_sent"};
constexpr std::array<std::string_view, 4> kTerminalOutcomes = {
    "settled", "attempted_not_applied", "observed_after_unknown", "not_sent"};

// Finds the position of a word in a table. It takes an optional so that the result of journal_text
// can be passed on unchecked: a member without a usable text and a text not in the table both end
// as nothing, and the caller needs a single test.
template <std::size_t N>
std::optional<std::size_t> index_in(const std::array<std::string_view, N>& names,
                                    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *text) return i;
  }
  return std::nullopt;
}

// Exactly the variant's members besides `kind`, each present unless the
// caller allows it to be missing.
template <std::size_t N>
std::optional<std::vector<const Json*>> members_of(const Json& value,
                                                   const std::array<std::string_view, N>& names,
                                                   std::size_t may_be_missing = N) {
  // The result has one pointer per entry of `names`, in that order, which is why the readers
  // address members by number. "kind" is passed separately because it is in every payload but in
  // none of the name lists, and would otherwise be refused as unknown.
  auto m = pick_members(value, names, UnknownMembers::Refuse, "kind");
  if (!m) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    // The default of N equals no index, so every member is then required. After this loop a reader
    // may dereference each slot except the one it allowed to be missing.
    if ((*m)[i] == nullptr && i != may_be_missing) return std::nullopt;
  }
  return m;
}

std::optional<Payload> read_prepared(const Json& v) {
  static constexpr std::array<std::string_view, 3> names = {"authority", "prewrite_price",
                                                            "key_hash"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto authority = journal_bytes((*m)[0]);
  auto price = journal_text((*m)[1]);
  auto key_hash = journal_text((*m)[2]);
  if (!authority || !price || !key_hash) return std::nullopt;
  return PreparedPayload{std::move(*authority), std::move(*price), std::move(*key_hash)};
}

std::optional<Payload> read_prepared_listing_v2(const Json& v) {
  static constexpr std::array<std::string_view, 9> names = {
      "authority",   "authority_digest", "operation",
      "before_snapshot", "before_snapshot_digest", "paid_rental_fingerprint_digest",
      "item_digest", "body_digest",      "key_hash"};
  // Index 5 is paid_rental_fingerprint_digest, the one member that may be absent. Inserting a name
  // before it in the list means changing this number as well as the subscripts below.
  auto m = members_of(v, names, 5);
  if (!m) return std::nullopt;
  PreparedListingV2Payload p;
  auto authority = journal_bytes((*m)[0]);
  auto authority_digest = journal_text((*m)[1]);
  auto operation = listing_operation_from_value(*(*m)[2]);
  // Checked before the snapshot is decoded, so a record that already fails on its first three
  // members costs no further work.
  if (!authority || !authority_digest || !operation) return std::nullopt;
  auto snapshot = listing_snapshot_from_value(*(*m)[3]);
  auto snapshot_digest = journal_text((*m)[4]);
  auto item_digest = journal_text((*m)[6]);
  auto body_digest = journal_text((*m)[7]);
  auto key_hash = journal_text((*m)[8]);
  if (!snapshot || !snapshot_digest || !item_digest || !body_digest || !key_hash) {
    return std::nullopt;
  }
  // A missing member leaves the field empty instead of failing the record, while a present one of
  // the wrong form still fails it. Both writers emit this key even for an empty field, so a record
  // read without the member gains it when written again.
  if ((*m)[5] != nullptr) {
    auto fingerprint_digest = journal_optional_text((*m)[5]);
    if (!fingerprint_digest) return std::nullopt;
    p.paid_rental_fingerprint_digest = std::move(*fingerprint_digest);
  }
  p.authority = std::move(*authority);
  p.authority_digest = std::move(*authority_digest);
  p.operation = std::move(operation).value();
  p.before_snapshot = std::move(snapshot).value();
  p.before_snapshot_digest = std::move(*snapshot_digest);
  p.item_digest = std::move(*item_digest);
  p.body_digest = std::move(*body_digest);
  p.key_hash = std::move(*key_hash);
  return p;
}

std::optional<Payload> read_armed(const Json& v) {
  static constexpr std::array<std::string_view, 5> names = {
      "final_guard_digest", "observation_id", "semantic_digest", "observed_at",
      "evidence_until"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto guard = journal_text((*m)[0]);
  auto observation = journal_text((*m)[1]);
  auto semantic = journal_text((*m)[2]);
  auto observed_at = journal_u64((*m)[3]);
  auto until = journal_u64((*m)[4]);
  if (!guard || !observation || !semantic || !observed_at || !until) return std::nullopt;
  // Filled by position: the three texts and the two times must stand in the order ArmedPayload
  // declares them. Two members of the same type that trade places still compile and end up in each
  // other's field.
  return ArmedPayload{std::move(*guard), std::move(*observation), std::move(*semantic),
                      *observed_at, *until};
}

std::optional<Payload> read_claim_started(const Json& v) {
  static constexpr std::array<std::string_view, 2> names = {"request_kind", "request"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  // "dispatch" gives index 0 and "not_sent" index 1, the values of ClaimRequestKind, which makes
  // the cast below valid. Any other word leaves `kind` empty and the record is refused before the
  // cast.
  auto kind = index_in(kClaimRequestKinds, journal_text((*m)[0]));
  auto request = journal_bytes((*m)[1]);
  if (!kind || !request) return std::nullopt;
  return ClaimStartedPayload{static_cast<ClaimRequestKind>(*kind), std::move(*request)};
}

template <class P>
std::optional<Payload> read_one_bytes(const Json& v, std::string_view name) {
  // Not static constexpr like the lists of the other readers, because the name arrives as an
  // argument. It has to be the key that write_payload_json uses for P, since a different spelling
  // is refused both as an unknown member and as a missing one.
  const std::array<std::string_view, 1> names = {name};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto bytes = journal_bytes((*m)[0]);
  if (!bytes) return std::nullopt;
  return P{std::move(*bytes)};
}

std::optional<Payload> read_provider_claim(const Json& v) {
  static constexpr std::array<std::string_view, 6> names = {
      "reservation_id", "provider_nonce", "body_digest", "final_guard_digest", "observation_id",
      "observed_at"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto reservation = journal_text((*m)[0]);
  auto nonce = journal_u64((*m)[1]);
  auto body = journal_text((*m)[2]);
  auto guard = journal_text((*m)[3]);
  auto observation = journal_text((*m)[4]);
  auto observed_at = journal_u64((*m)[5]);
  if (!reservation || !nonce || !body || !guard || !observation || !observed_at) {
    return std::nullopt;
  }
  // Again by position, and four of the six members are texts, so the compiler does not notice a
  // swapped pair. The subscripts above follow the name list, which has the same order as the
  // struct.
  return ProviderClaimPayload{std::move(*reservation), *nonce,
                              std::move(*body),        std::move(*guard),
                              std::move(*observation), *observed_at};
}

std::optional<Payload> read_listing_v2_provider_claim(const Json& v) {
  static constexpr std::array<std::string_view, 4> names = {"reservation_id", "provider_nonce",
                                                            "authority_digest", "body_digest"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto reservation = journal_text((*m)[0]);
  auto nonce = journal_u64((*m)[1]);
  auto authority = journal_text((*m)[2]);
  auto body = journal_text((*m)[3]);
  if (!reservation || !nonce || !authority || !body) return std::nullopt;
  return ListingV2ProviderClaimPayload{std::move(*reservation), *nonce, std::move(*authority),
                                       std::move(*body)};
}

std::optional<Payload> read_write_outcome(const Json& v) {
  static constexpr std::array<std::string_view, 1> names = {"outcome"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto outcome = read_stored_write_outcome(*(*m)[0]);
  if (!outcome) return std::nullopt;
  return WriteOutcomePayload{std::move(*outcome)};
}

std::optional<Payload> read_listing_v2_write_outcome(const Json& v) {
  // Three kinds use the member name "outcome" for different things: two hold an outcome record,
  // each with its own reader, and terminal holds a plain word. Only the `kind` tag tells which
  // form to expect.
  static constexpr std::array<std::string_view, 1> names = {"outcome"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto outcome = read_stored_listing_outcome(*(*m)[0]);
  if (!outcome) return std::nullopt;
  return ListingV2WriteOutcomePayload{std::move(*outcome)};
}

std::optional<Payload> read_readback(const Json& v) {
  static constexpr std::array<std::string_view, 1> names = {"reconciliation_id"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto id = journal_text((*m)[0]);
  if (!id) return std::nullopt;
  return ReadbackPayload{std::move(*id)};
}

std::optional<Payload> read_terminal(const Json& v) {
  static constexpr std::array<std::string_view, 2> names = {"outcome", "receipt"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto outcome = index_in(kTerminalOutcomes, journal_text((*m)[0]));
  auto receipt = journal_bytes((*m)[1]);
  if (!outcome || !receipt) return std::nullopt;
  return TerminalPayload{static_cast<TerminalOutcome>(*outcome), std::move(*receipt)};
}

template <class P>
std::optional<Payload> read_request_receipt(const Json& v) {
  static constexpr std::array<std::string_view, 2> names = {"request", "receipt"};
  auto m = members_of(v, names);
  if (!m) return std::nullopt;
  auto request = journal_bytes((*m)[0]);
  auto receipt = journal_bytes((*m)[1]);
  if (!request || !receipt) return std::nullopt;
  // Works for each payload type that declares the request first and the receipt second. Both have
  // the same type, so a struct with the reverse order would compile and exchange the two.
  return P{std::move(*request), std::move(*receipt)};
}

// The stored text of a listing record as core writes it; an invalid text
// puts the writer in error.
template <class Record, class Writer>
void write_listing_record(CompactWriter& w, const Record& record, Writer writer) {
  std::string text;
  // The record is first written to a separate string, so nothing of a failed one reaches `w`. The
  // finished text is already JSON and goes in with raw_value; as an ordinary text value it would
  // become a quoted string.
  if (writer(record, text).ok()) {
    w.raw_value(text);
  } else {
    w.fail();
  }
}

}  // namespace

// The number must be below kPayloadKindCount, because the subscript is not checked here or in
// payload_phase. An index taken from a payload that holds a value, or from payload_kind_index,
// meets this.
std::string_view payload_kind_text(std::size_t variant) { return kKinds[variant]; }
ExecutionPhase payload_phase(std::size_t variant) { return kPhases[variant]; }

// The inverse of payload_kind_text: "armed" gives 2, and 2 gives "armed" again. An unknown tag
// gives nothing, which read_payload passes on as a refusal.
std::optional<std::size_t> payload_kind_index(std::string_view kind) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == kind) return i;
  }
  return std::nullopt;
}

std::string_view claim_request_kind_text(ClaimRequestKind kind) {
  return kClaimRequestKinds[static_cast<std::size_t>(kind)];
}

std::string_view terminal_outcome_text(TerminalOutcome outcome) {
  return kTerminalOutcomes[static_cast<std::size_t>(outcome)];
}

std::optional<Payload> read_payload(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind_member = value.find("kind");
  // The type is tested before get_ref below, which throws when the value is not a string. A record
  // with a numeric tag is thus refused like any other bad record instead of raising an exception.
  if (kind_member == value.end() || !kind_member->is_string()) return std::nullopt;
  auto kind = payload_kind_index(kind_member->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  switch (*kind) {
    case 0: return read_prepared(value);
    case 1: return read_prepared_listing_v2(value);
    case 2: return read_armed(value);
    case 3: return read_claim_started(value);
    case 4: return read_one_bytes<ServerClaimPayload>(value, "claim");
    case 5: return read_one_bytes<RecoveredServerClaimPayload>(value, "claim");
    case 6: return read_provider_claim(value);
    case 7: return read_listing_v2_provider_claim(value);
    case 8: return read_write_outcome(value);
    case 9: return read_listing_v2_write_outcome(value);
    case 10: return read_readback(value);
    case 11: return read_one_bytes<SettlementPayload>(value, "settlement");
    case 12: return read_terminal(value);
    case 13: return read_request_receipt<PostClaimNotSentPayload>(value);
    case 14: return read_request_receipt<AttemptedNotAppliedPayload>(value);
    // Reached only for 15, since payload_kind_index returns nothing above that for the present
    // table. A seventeenth kind without a case of its own would land here and be read as
    // ObservedAfterUnknownPayload, so it needs its case along with its tag.
    default: return read_request_receipt<ObservedAfterUnknownPayload>(value);
  }
}

void write_payload_json(CompactWriter& w, const Payload& payload) {
  w.begin_object();
  // Written before the visit so that the tag comes first in the stored text. The calls below fix
  // the order of the other members too; moving one changes the stored text of every new record of
  // that kind, although the readers look members up by name.
  w.key("kind").text(payload_kind_text(payload));
  std::visit(
      [&w](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, PreparedPayload>) {
          w.key("authority");
          write_journal_bytes(w, p.authority);
          w.key("prewrite_price").text(p.prewrite_price);
          w.key("key_hash").text(p.key_hash);
        } else if constexpr (std::is_same_v<P, PreparedListingV2Payload>) {
          w.key("authority");
          write_journal_bytes(w, p.authority);
          w.key("authority_digest").text(p.authority_digest);
          w.key("operation");
          // A failure in here shows up only as the error state of `w`, as this function returns
          // nothing. The caller has to ask the writer before it uses the text.
          write_listing_record(w, p.operation, write_listing_operation_json);
          w.key("before_snapshot");
          write_listing_record(w, p.before_snapshot, write_listing_snapshot_json);
          w.key("before_snapshot_digest").text(p.before_snapshot_digest);
          w.key("paid_rental_fingerprint_digest").optional_text(p.paid_rental_fingerprint_digest);
          w.key("item_digest").text(p.item_digest);
          w.key("body_digest").text(p.body_digest);
          w.key("key_hash").text(p.key_hash);
        } else if constexpr (std::is_same_v<P, ArmedPayload>) {
          w.key("final_guard_digest").text(p.final_guard_digest);
          w.key("observation_id").text(p.observation_id);
          w.key("semantic_digest").text(p.semantic_digest);
          w.key("observed_at").u64(p.observed_at);
          w.key("evidence_until").u64(p.evidence_until);
        } else if constexpr (std::is_same_v<P, ClaimStartedPayload>) {
          w.key("request_kind").text(claim_request_kind_text(p.request_kind));
          w.key("request");
          write_journal_bytes(w, p.request);
        } else if constexpr (std::is_same_v<P, ServerClaimPayload> ||
                             std::is_same_v<P, RecoveredServerClaimPayload>) {
          w.key("claim");
          write_journal_bytes(w, p.claim);
        } else if constexpr (std::is_same_v<P, ProviderClaimPayload>) {
          w.key("reservation_id").text(p.reservation_id);
          w.key("provider_nonce").u64(p.provider_nonce);
          w.key("body_digest").text(p.body_digest);
          w.key("final_guard_digest").text(p.final_guard_digest);
          w.key("observation_id").text(p.observation_id);
          w.key("observed_at").u64(p.observed_at);
        } else if constexpr (std::is_same_v<P, ListingV2ProviderClaimPayload>) {
          w.key("reservation_id").text(p.reservation_id);
          w.key("provider_nonce").u64(p.provider_nonce);
          w.key("authority_digest").text(p.authority_digest);
          w.key("body_digest").text(p.body_digest);
        } else if constexpr (std::is_same_v<P, WriteOutcomePayload>) {
          w.key("outcome");
          write_stored_write_outcome(w, p.outcome);
        } else if constexpr (std::is_same_v<P, ListingV2WriteOutcomePayload>) {
          w.key("outcome");
          write_stored_listing_outcome(w, p.outcome);
        } else if constexpr (std::is_same_v<P, ReadbackPayload>) {
          w.key("reconciliation_id").text(p.reconciliation_id);
        } else if constexpr (std::is_same_v<P, SettlementPayload>) {
          w.key("settlement");
          write_journal_bytes(w, p.settlement);
        } else if constexpr (std::is_same_v<P, TerminalPayload>) {
          w.key("outcome").text(terminal_outcome_text(p.outcome));
          w.key("receipt");
          write_journal_bytes(w, p.receipt);
        } else {
          // Shared by the three kinds that hold a request and its receipt. A new payload type
          // without these two members fails to compile here, but one that has them is accepted
          // silently, and any further members it has would not be written.
          w.key("request");
          write_journal_bytes(w, p.request);
          w.key("receipt");
          write_journal_bytes(w, p.receipt);
        }
      },
      payload);
  w.end_object();
}

namespace {

// Each byte string one binary node, for the canonical writer of
// core/json/byte_string_json.h.
Json byte_string_value(std::span<const std::uint8_t> bytes) {
  // An explicit binary node is needed because a plain byte vector assigned to a Json value becomes
  // an array of numbers. The bytes are copied, so the tree does not depend on the payload's
  // lifetime.
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Json payload_value(const Payload& payload) {
  Json v = Json::object();
  v["kind"] = std::string(payload_kind_text(payload));
  std::visit(
      [&v](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // These branches mirror write_payload_json member for member. A member added there but not
        // here would be stored without being part of the signing value; one added only here would
        // be signed but absent from the stored record.
        if constexpr (std::is_same_v<P, PreparedPayload>) {
          v["authority"] = byte_string_value(p.authority);
          v["prewrite_price"] = p.prewrite_price;
          v["key_hash"] = p.key_hash;
        } else if constexpr (std::is_same_v<P, PreparedListingV2Payload>) {
          v["authority"] = byte_string_value(p.authority);
          v["authority_digest"] = p.authority_digest;
          v["operation"] = listing_operation_to_value(p.operation);
          v["before_snapshot"] = listing_snapshot_to_value(p.before_snapshot);
          v["before_snapshot_digest"] = p.before_snapshot_digest;
          // An empty digest becomes an explicit null, so the key is in the signing value either
          // way. Both arms are wrapped in Json to give the conditional one common type; a bare
          // nullptr beside a std::string would not mean null.
          v["paid_rental_fingerprint_digest"] = p.paid_rental_fingerprint_digest
                                                    ? Json(*p.paid_rental_fingerprint_digest)
                                                    : Json(nullptr);
          v["item_digest"] = p.item_digest;
          v["body_digest"] = p.body_digest;
          v["key_hash"] = p.key_hash;
        } else if constexpr (std::is_same_v<P, ArmedPayload>) {
          v["final_guard_digest"] = p.final_guard_digest;
          v["observation_id"] = p.observation_id;
          v["semantic_digest"] = p.semantic_digest;
          v["observed_at"] = p.observed_at;
          v["evidence_until"] = p.evidence_until;
        } else if constexpr (std::is_same_v<P, ClaimStartedPayload>) {
          v["request_kind"] = std::string(claim_request_kind_text(p.request_kind));
          v["request"] = byte_string_value(p.request);
        } else if constexpr (std::is_same_v<P, ServerClaimPayload> ||
                             std::is_same_v<P, RecoveredServerClaimPayload>) {
          v["claim"] = byte_string_value(p.claim);
        } else if constexpr (std::is_same_v<P, ProviderClaimPayload>) {
          v["reservation_id"] = p.reservation_id;
          v["provider_nonce"] = p.provider_nonce;
          v["body_digest"] = p.body_digest;
          v["final_guard_digest"] = p.final_guard_digest;
          v["observation_id"] = p.observation_id;
          v["observed_at"] = p.observed_at;
        } else if constexpr (std::is_same_v<P, ListingV2ProviderClaimPayload>) {
          v["reservation_id"] = p.reservation_id;
          v["provider_nonce"] = p.provider_nonce;
          v["authority_digest"] = p.authority_digest;
          v["body_digest"] = p.body_digest;
        } else if constexpr (std::is_same_v<P, WriteOutcomePayload>) {
          v["outcome"] = stored_write_outcome_value(p.outcome);
        } else if constexpr (std::is_same_v<P, ListingV2WriteOutcomePayload>) {
          v["outcome"] = stored_listing_outcome_value(p.outcome);
        } else if constexpr (std::is_same_v<P, ReadbackPayload>) {
          v["reconciliation_id"] = p.reconciliation_id;
        } else if constexpr (std::is_same_v<P, SettlementPayload>) {
          v["settlement"] = byte_string_value(p.settlement);
        } else if constexpr (std::is_same_v<P, TerminalPayload>) {
          v["outcome"] = std::string(terminal_outcome_text(p.outcome));
          v["receipt"] = byte_string_value(p.receipt);
        } else {
          v["request"] = byte_string_value(p.request);
          v["receipt"] = byte_string_value(p.receipt);
        }
      },
      payload);
  return v;
}

}  // namespace

Json payload_to_byte_string_value(const Payload& payload) { return payload_value(payload); }

ListingOperation clone_listing_operation(const ListingOperation& operation) { return operation; }

bool listing_settings_patches_equal(const ListingSettingsPatch& a, const ListingSettingsPatch& b) {
  // Lists the fields by hand, so a field added to ListingSettingsPatch has to be added here, or
  // patches that differ only in it count as equal.
  return a.min_hours == b.min_hours && a.max_hours == b.max_hours && a.extensions == b.extensions;
}

// Compares only what the operation changes. With equal kinds, unit, currency and price count only
// if changes_price holds for `a`, and the patch only if changes_settings does. Two operations of a
// kind that changes settings but no price are therefore equal even if their price fields differ,
// say 10 and 12, as long as the patches match.
bool listing_operations_equal(const ListingOperation& a, const ListingOperation& b) {
  if (a.kind != b.kind) return false;
  if (changes_price(a) && (a.unit != b.unit || a.currency != b.currency || a.price != b.price)) {
    return false;
  }
  // An operation that changes no settings is equal at this point, as its kind and any price it
  // sets have already matched. The contents of `changes` are then not looked at.
  return !changes_settings(a) || listing_settings_patches_equal(a.changes, b.changes);
}

}  // namespace bw
