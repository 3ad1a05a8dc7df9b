/*
 * Builds journal events from one shared set of values, so that records made by separate calls
 * agree on rig, owner document digest, request id and reply. signed_event and signed_head sign
 * whatever they are given without checking sequence or chain rules, which lets tests make validly
 * signed records that break those rules. Journal::record instead goes through the real signing,
 * checking and appending calls. Its db and snapshot are public so that tests can make the two
 * disagree.
 */
#pragma once
// Economics journal events built for the tests: the four kinds for the test
// rig of the economics exchange fixture, signed with the test installation's
// key, and a journal on an in-memory database recorded the way a profile
// write records it (sign, check against the head, append in one immediate
// transaction, commit).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/economics/pending_economics.h"
#include "core/tests/economics/econ_exchange_fixture.h"
#include "core/util/base64.h"
#include "core/util/sha.h"
#include "profile/economics/economics_journal.h"
#include "profile/economics/economics_records.h"
#include "profile/signed_records/record_signing.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/test_keys.h"

namespace bw::economics::test {

inline const std::string kRig = "123456";  // the rig of econ_test::valid_binding()
// The journal test's "event byte" case searches the stored text for this number; with another
// value its replace would match nothing and the row would stay unchanged.
inline constexpr std::uint64_t kAt = 1'700'000'100;

inline const InstallationVerifier& verifier() { return testing::installation_verifier(); }

// A status's error kind; Missing stands for success.
inline ProfileErrorKind kind_of(const ProfileStatus& status) {
  // Since success reads as Missing, an expectation of Binding, Corrupt or Conflict also fails when
  // the call succeeds.
  return status.ok() ? ProfileErrorKind::Missing : status.error().kind;
}
inline const Ed25519KeyPair& signer() { return testing::installation_key(); }

inline std::string b64(std::string_view bytes) { return base64url_encode(bytes_of(bytes)); }

inline std::string digest_of(const OwnerEconomicsWire& economics) {
  // A failure is noted with EXPECT and an empty string is returned, because ASSERT cannot be used
  // in a function that returns a value.
  auto digest = owner_economics_document_digest(economics);
  EXPECT_TRUE(digest.ok());
  return digest.ok() ? *digest : std::string();
}

inline std::string stored_pending(const PendingEconomics& record) {
  auto bytes = encode_pending_economics(record);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? b64(*bytes) : std::string();
}

inline ServerHead complete_head(const std::string& owner_digest) {
  // The digests use different letters so that mixed-up members show. The one made of 'c' is the
  // commercial policy digest that the re-spelling test cuts out of the stored text.
  return ServerHead{5, std::string(64, 'a'), owner_digest, std::string(64, 'b'),
                    std::string(64, 'c')};
}

inline LocalSet local_set(std::uint64_t revision, std::string rig = kRig,
                          OwnerEconomicsWire economics = econ_test::owner_document()) {
  LocalSet e;
  e.rig_id = std::move(rig);
  e.local_revision = revision;
  // The digest has to be taken before the next line moves the document away.
  e.owner_document_digest = digest_of(economics);
  e.owner_economics = std::move(economics);
  e.recorded_at = kAt;
  return e;
}

// The put of econ_test::owner_document() for the test rig.
inline const PendingEconomics& put_request() {
  // One record, made on first use, serves every call, so prepared_put and completed_put carry the
  // same request id and intent.
  static const PendingEconomics record = econ_test::put_record();
  return record;
}
inline const PendingEconomics& get_request() {
  static const PendingEconomics record = econ_test::get_record();
  return record;
}

inline PreparedPut prepared_put(std::uint64_t revision, const PendingEconomics& record = put_request()) {
  PreparedPut e;
  e.rig_id = kRig;
  e.local_revision = revision;
  // This is the document local_set uses by default, so a put prepared for revision 1 matches a
  // saved local_set(1). A set saved with other economics would not match.
  e.owner_document_digest = digest_of(econ_test::owner_document());
  e.request_id = std::string(pending_economics_request_id(record));
  e.request_intent = record.request_intent;
  e.pending_bytes = stored_pending(record);
  e.recorded_at = kAt;
  return e;
}

inline const std::string kReply = R"({"decision":"updated"})";

inline CompletedPut completed_put(std::uint64_t revision, std::string reply = kReply) {
  // Copying the identifying values from the prepared put makes the completion answer that very
  // put, provided the revision is the same.
  const PreparedPut prepared = prepared_put(revision);
  CompletedPut e;
  e.rig_id = kRig;
  e.local_revision = revision;
  e.owner_document_digest = prepared.owner_document_digest;
  e.request_id = prepared.request_id;
  e.request_intent = prepared.request_intent;
  e.response_bytes = b64(reply);
  // The digest is taken over the raw reply, not over the base64url text stored beside it.
  e.response_sha256 = sha256_hex(reply);
  e.server = complete_head(prepared.owner_document_digest);
  e.recorded_at = kAt;
  return e;
}

inline ObservedGet observed_get(const PendingEconomics& record = get_request(),
                                std::string reply = kReply) {
  ObservedGet e;
  e.rig_id = record.binding.rig_id;
  e.request_id = std::string(pending_economics_request_id(record));
  e.request_intent = record.request_intent;
  e.request_bytes = stored_pending(record);
  e.response_bytes = b64(reply);
  e.response_sha256 = sha256_hex(reply);
  // This owner digest differs from the one completed_put reports, so a replay shows which of the
  // two events supplied the rig's server head.
  e.server = complete_head(std::string(64, 'd'));
  e.recorded_at = kAt;
  return e;
}

// A signed event with `data` as sequence `sequence` after `previous`.
inline Event signed_event(EventData data, std::uint64_t sequence = 1,
                          std::optional<std::string> previous = std::nullopt,
                          std::uint64_t generation = 1) {
  Event event;
  event.domain = std::string(kEconomicsEventDomain);
  event.sequence = sequence;
  event.recorded_generation = generation;
  event.previous_sha256 = std::move(previous);
  event.data = std::move(data);
  // Every other member must be set before this line, since the signature covers them: raising
  // recorded_generation from 1 to 2 afterwards makes verification fail.
  auto bytes = economics_event_kind().signing_bytes(event);
  EXPECT_TRUE(bytes.ok());
  event.signature = sign_record_bytes(signer(), bytes.ok() ? *bytes : std::string());
  return event;
}

inline JournalHead signed_head(std::uint64_t sequence, std::string event_sha256) {
  JournalHead head{std::string(kEconomicsHeadDomain), sequence, std::move(event_sha256), ""};
  auto bytes = economics_head_kind().signing_bytes(head);
  EXPECT_TRUE(bytes.ok());
  head.signature = sign_record_bytes(signer(), bytes.ok() ? *bytes : std::string());
  return head;
}

// A journal on an in-memory database, with the document head and generation
// a profile would hold.
class Journal {
 public:
  Journal() {
    // Each ":memory:" connection has a private database, so two journals in one test share no
    // rows.
    auto opened = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(opened.ok());
    if (opened.ok()) db = std::move(*opened);
  }

  // One profile write carrying one event; the snapshot moves on only when
  // it commits.
  ProfileStatus record(EventData data) {
    // The head stays empty until check_economics_append returns it. Generations start at 1, so the
    // fifth write of a journal is recorded at generation 5.
    EconomicsSnapshot next{std::nullopt, snapshot.generation + 1};
    auto records = sign_economics_records(snapshot.head, next.generation, std::move(data),
                                          signer(), verifier());
    if (!records) return Err{records.error()};
    auto head = check_economics_append(*records, snapshot.head, verifier());
    if (!head) return Err{head.error()};
    next.head = *head;
    auto tx = SqliteTransaction::begin_immediate(db);
    if (!tx) return Err{tx.error()};
    auto appended = append_economics_event(db, next, *records, verifier());
    // An early return destroys tx without a commit, and the tests rely on that leaving neither
    // rows nor an open transaction behind.
    if (!appended) return appended;
    auto committed = tx->commit();
    if (!committed) return committed;
    snapshot = next;
    last = *records;
    return Ok<ProfileError>();
  }

  ProfileResult<EconomicsState> replay() { return replay_economics_events(db, snapshot, verifier()); }
  // This call goes through the process-wide replay memo, as the hit counts in the journal test
  // show. Tests compare its result with that of replay.
  ProfileResult<EconomicsState> load() { return complete_economics_replay(db, snapshot, verifier()); }

  std::int64_t integer(std::string_view sql) {
    auto use = db.statement(sql);
    EXPECT_TRUE(use.ok());
    // -1 equals no count, sequence or generation the tests expect, so a failed read cannot pass as
    // a match.
    if (!use.ok()) return -1;
    EXPECT_TRUE(use->step_row().ok());
    auto value = use->int64_column(0);
    return value.ok() ? *value : -1;
  }
  // ASSERT leaves only this function, so the calling test carries on after a failed statement,
  // with the failure recorded.
  void run(std::string_view sql) { ASSERT_TRUE(db.execute(sql).ok()) << sql; }

  SqliteConnection db;
  EconomicsSnapshot snapshot;
  // The records of the last committed write; a refused write leaves them as they were.
  SignedEconomicsRecords last;
};

}  // namespace bw::economics::test
