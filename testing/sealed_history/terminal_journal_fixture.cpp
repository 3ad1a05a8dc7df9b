/*
 * Builds signed price-execution histories and finished pricing exchanges and writes them straight
 * into a customer database's tables. For each execution, cells_of makes the payloads of its
 * phases, sign_chain turns them into envelopes, and each envelope is stored beside a journal entry
 * signed against the running head. The head and the generation are carried from step to step, so
 * executions must be appended one after another and the profile row must be updated with the final
 * pair. The two append functions leave the transaction to their caller;
 * make_terminal_journal_store opens one of its own around them.
 */
#include "testing/sealed_history/terminal_journal_fixture.h"

#include <sqlite3.h>

#include <cstdio>
#include <vector>

#include "core/util/hex.h"
#include "platform/identity/installation_identity.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/open_profile/mutation/profile_write_operations.h"
#include "profile/price_journal/tables/price_tables.h"
#include "profile/price_journal/tables/price_tables_sql.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"
#include "testing/hex_decode.h"
#include "testing/provider_price_texts.h"

namespace bw::bench_fixture {
namespace {

using namespace execution_test;

// A listing road like the tests' one, for another execution id: its own
// permit, claim and settlement requests and replies.
struct OtherExecution : stage_test::Road {
  // Each request is built from the verified reply before it, so the order is fixed: challenge at
  // T0, recommendation at T0 + 1, permit at T0 + 2, claim at T0 + 3. With `claimed` false it stops
  // after the permit, and the claim fields keep what the base class gave them; the not-sent form
  // needs a permit that was never claimed.
  OtherExecution(const std::string& id, bool claimed) {
    using namespace stage_test;
    challenge = ok_pending(build_listing_challenge_request(at(T0), binding, test_policy(), operation, before));
    challenge_ok = verified(challenge, challenge_reply(challenge), T0);
    recommend = ok_pending(build_listing_recommend_request(at(T0 + 1), binding, challenge_ok));
    recommendation_ok = verified(recommend, recommendation_reply(recommend), T0 + 1);
    // The first request that takes `id`; the challenge and the recommendation are the same for
    // every execution.
    permit = ok_pending(build_listing_permit_request(at(T0 + 2), binding, recommendation_ok, id));
    permit_ok = verified(permit, permit_reply(permit), T0 + 2);
    execution = accept_listing_permit(permit_ok, permit, recommendation_ok, T0 + 2).value();
    if (!claimed) return;
    claim = ok_pending(build_listing_claim_request(at(T0 + 3), binding, permit_ok));
    claim_ok = verified(claim, claim_reply(claim), T0 + 3);
    receipt = accept_dispatch_claim(claim_ok, claim, execution, T0 + 3).value();
  }
};

// Built on the first call and shared from then on, so that a run of many executions sets it up
// once.
const ListingWorld& world() {
  static const ListingWorld w;
  return w;
}

// The digest is taken over the same encoded text that is stored as the authority. complete_cells
// encodes the execution again for its provider claim, and the two digests agree because both start
// from r.execution.
Payload prepared_payload(const OtherExecution& r) {
  const auto& a = r.execution.listing_authority;
  const std::string authority = encode_prepared_listing_execution(r.execution).value();
  return PreparedListingV2Payload{bytes_of(authority), sha256_hex(authority), a.operation, a.before_snapshot,
                                  a.before_snapshot_digest, a.paid_rental_fingerprint_digest, a.item_digest,
                                  a.body_digest, kKeyHash};
}

// The service's not-sent reply to the execution's not-sent request.
Json not_sent_reply(const OtherExecution& r, const Pending& not_sent) {
  using namespace stage_test;
  Json reply = reply_frame(kTypNotSent, T0 + 5);
  add_scope(reply);
  reply["purpose"] = std::string(kPurposeNotSent);
  reply["execution_id"] = r.execution.execution_id;
  reply["permit_id"] = r.execution.permit_id;
  reply["listing_authority_digest"] = r.execution.listing_authority_digest;
  reply["body_digest"] = r.execution.listing_authority.body_digest;
  // Ties the reply to this one request: a reply made for another execution's request carries
  // another digest.
  reply["request_digest"] = request_digest_of(not_sent);
  reply["not_sent_id"] = kHexD;
  reply["outcome"] = "not_sent";
  reply["maximum_provider_posts"] = 0;
  reply["send_authority"] = false;
  // Signing comes last, since the signature has to cover every field set above.
  return sign_reply(std::move(reply));
}

// A not-sent execution has three cells and skips the phases between ClaimStarted and Terminal. The
// request is made at T0 + 3, where a claimed road would have made its claim, and the reply follows
// at T0 + 5.
std::vector<Cell> not_sent_cells(const std::string& id) {
  OtherExecution r(id, false);
  const Pending not_sent = stage_test::ok_pending(build_listing_not_sent_request(
      r.at(T0 + 3), r.binding, r.permit_ok, NotSentReason::CancelledBeforeClaim));
  return {
      {ExecutionPhase::Prepared, prepared_payload(r)},
      {ExecutionPhase::ClaimStarted, ClaimStartedPayload{ClaimRequestKind::NotSent, bytes_of(pending_text(not_sent))}},
      {ExecutionPhase::Terminal,
       TerminalPayload{TerminalOutcome::NotSent, bytes_of(not_sent_reply(r, not_sent).dump())}},
  };
}

// The cells of one complete execution of `id` in phase order.
std::vector<Cell> complete_cells(const std::string& id) {
  OtherExecution r(id, true);
  const auto& a = r.execution.listing_authority;
  const std::string authority = encode_prepared_listing_execution(r.execution).value();
  // The state reported after the write is the one the authority itself expands to, so the
  // settlement describes exactly the change that was permitted.
  const ListingSnapshot after = expand_listing_authority(r.authority).value();
  const Pending settle = stage_test::ok_pending(build_listing_settlement_request(
      r.at(T0 + 5), r.binding, r.permit_ok, r.claim_ok, after, T0 + 4, kObservationId, kReadbackReference));
  // This one reply text fills both the Settlement and the Terminal cell, so their bytes are equal.
  const std::string settled = world().settlement_reply(settle);
  return {
      {ExecutionPhase::Prepared, prepared_payload(r)},
      {ExecutionPhase::ClaimStarted,
       ClaimStartedPayload{ClaimRequestKind::Dispatch, bytes_of(pending_text(r.claim))}},
      {ExecutionPhase::ServerClaim, ServerClaimPayload{bytes_of(r.claim_reply(r.claim).dump())}},
      {ExecutionPhase::ProviderClaim, ListingV2ProviderClaimPayload{kHexD, 7, sha256_hex(authority), a.body_digest}},
      {ExecutionPhase::WriteOutcome, ListingV2WriteOutcomePayload{ListingSubmitted{kHexC}}},
      {ExecutionPhase::Readback, ReadbackPayload{kReadbackReference}},
      {ExecutionPhase::Settlement, SettlementPayload{bytes_of(settled)}},
      {ExecutionPhase::Terminal, TerminalPayload{TerminalOutcome::Settled, bytes_of(settled)}},
  };
}

// A provider-price authority of `id` ended not sent before its claim.
std::vector<Cell> authority_not_sent_cells(const std::string& id) {
  // This form does not use the listing road: it takes the ready-made authority and puts `id` in
  // both the authority and the request. The request is changed before it is signed, as a later
  // change would not be covered. A failed signature gives an empty list, which
  // append_terminal_executions reports as "sign".
  PreparedAuthority a = claim_test::valid_authority();
  a.execution_id = id;
  const std::string text = prepared_authority_to_value(a).dump();
  auto request = claim_test::unsigned_request<NotSentRequest>(kNotSentOperation, claim_test::kAuthorityUntil);
  request.payload.execution_id = id;
  request.payload.reason = PreClaimNotSentReason::ExpiredAuthority;
  if (!sign_not_sent_request(request, testing::installation_signer())) return {};
  return {
      {ExecutionPhase::Prepared, PreparedPayload{bytes_of(text), a.candidate_price, kKeyHash}},
      {ExecutionPhase::ClaimStarted,
       ClaimStartedPayload{ClaimRequestKind::NotSent, bytes_of(write_not_sent_request_text(request).value())}},
      {ExecutionPhase::Terminal, TerminalPayload{TerminalOutcome::NotSent, bytes_of(std::string("{}"))}},
  };
}

std::vector<Cell> cells_of(const std::string& id, TerminalForm form) {
  switch (form) {
    case TerminalForm::Settled: return complete_cells(id);
    case TerminalForm::NotSent: return not_sent_cells(id);
    case TerminalForm::AuthorityNotSent: return authority_not_sent_cells(id);
  }
  // Reached only by a value outside the enumeration; the empty list makes
  // append_terminal_executions stop with "sign".
  return {};
}

// The rig and first phase time of each form, as its records name them.
std::string rig_of(TerminalForm form) {
  return form == TerminalForm::AuthorityNotSent ? claim_test::valid_authority().rig_id : std::string("42");
}
// The two kinds of form run on different base times. Ten seconds past the base puts the first
// phase of a listing form after T0 + 5, the latest time its requests and replies use.
std::uint64_t first_at(TerminalForm form) {
  return form == TerminalForm::AuthorityNotSent ? AuthorityWorld::kAt + 10 : T0 + 10;
}

// Goes through the same signing as append_terminal_executions but adds up the encoded lengths
// instead of writing rows, so no database is needed. The sizes are those of one execution under a
// fixed id; a longer id gives larger cells.
ExecutionSize measure_execution(TerminalForm form) {
  ExecutionSize size;
  const std::vector<Cell> cells = cells_of("execution-bench-size", form);
  const std::vector<Envelope> chain = sign_chain("execution-bench-size", cells, first_at(form));
  JournalHead head = journal_test::genesis(1);
  for (std::size_t c = 0; c < chain.size(); ++c) {
    PriceExecutionAppend a{kKeyHash, rig_of(form), chain[c], std::nullopt, std::nullopt, cells[c].phase};
    auto step = sign_price_journal_step(head, journal_step_of(a).value(), head.generation + 1,
                                        testing::installation_key(), testing::installation_verifier())
                    .value();
    // The next entry is signed on top of this head; without the step forward each entry would be
    // signed as the first after genesis.
    head = step.head;
    size.cell_bytes += write_price_envelope(chain[c]).value().size();
    size.journal_bytes += encode_price_journal_entry(step.entry).value().size();
  }
  return size;
}

// Owns one prepared statement. Copying is deleted because two owners would finalize the same
// handle. A failed prepare leaves the handle null, which sqlite3_finalize accepts, so ok() may be
// checked after construction.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    ok_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  bool ok() const { return ok_; }
  // Runs a statement that returns no rows: a result row counts as failure, since only SQLITE_DONE
  // is accepted. The reset makes the statement ready for the next execution, and clearing the
  // bindings means a parameter left unbound is written as NULL, not as the previous row's value.
  bool run() {
    const int rc = sqlite3_step(s_);
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the text may
// go away before the statement runs.
bool bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}
bool bind_blob(sqlite3_stmt* s, int i, std::string_view bytes) {
  return sqlite3_bind_blob(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

// The first call measures all three forms, whichever is asked for; later calls only pick a result.
// The references stay valid until the program ends.
const ExecutionSize& complete_execution_size(TerminalForm form) {
  static const ExecutionSize settled = measure_execution(TerminalForm::Settled);
  static const ExecutionSize not_sent = measure_execution(TerminalForm::NotSent);
  static const ExecutionSize authority = measure_execution(TerminalForm::AuthorityNotSent);
  switch (form) {
    case TerminalForm::Settled: return settled;
    case TerminalForm::NotSent: return not_sent;
    case TerminalForm::AuthorityNotSent: return authority;
  }
  return settled;
}

// Every phase takes a generation of its own, so two settled executions of eight phases starting
// from generation 1 leave it at 17. `head` and `generation` move on as rows are written and are
// not put back on failure: the caller has to roll back and drop both. Numbering restarts at zero
// on each call, so a second call with the same prefix would repeat ids.
std::string append_terminal_executions(SqliteConnection& db, std::uint64_t n, const std::string& prefix,
                                       JournalHead& head, std::uint64_t& generation, TerminalForm form) {
  sqlite3* h = db.handle();
  Statement insert(h, price_sql::kInsertExecution);
  Statement journal(h, price_sql::kInsertJournal);
  // Indexed by phase. Slot 0 stays null because the first phase is written by the insert. The
  // pointers are needed because a Statement can be neither copied nor moved.
  std::vector<std::unique_ptr<Statement>> later(kExecutionPhaseCount);
  if (!insert.ok() || !journal.ok()) return "prepare";
  for (std::size_t i = 1; i < kExecutionPhaseCount; ++i) {
    later[i] = std::make_unique<Statement>(h, price_sql::write_once_update(static_cast<ExecutionPhase>(i)));
    if (!later[i]->ok()) return "prepare";
  }
  for (std::uint64_t e = 0; e < n; ++e) {
    char number[24];
    std::snprintf(number, sizeof number, "-%06llu", static_cast<unsigned long long>(e));
    const std::string id = prefix + number;
    const std::vector<Cell> cells = cells_of(id, form);
    const std::string rig = rig_of(form);
    if (cells.empty()) return "sign";
    const std::vector<Envelope> chain = sign_chain(id, cells, first_at(form));
    if (chain.size() != cells.size()) return "sign";
    for (std::size_t c = 0; c < chain.size(); ++c) {
      PriceExecutionAppend a{kKeyHash, rig, chain[c], std::nullopt, std::nullopt, cells[c].phase};
      auto step = journal_step_of(a);
      if (!step) return "journal step";
      // Signed for the next generation, but the counter advances only once signing has succeeded.
      auto signed_step = sign_price_journal_step(head, *step, generation + 1, testing::installation_key(),
                                                 testing::installation_verifier());
      if (!signed_step) return "sign";
      ++generation;
      head = signed_step->head;
      const std::string cell = write_price_envelope(chain[c]).value();
      const std::string entry = encode_price_journal_entry(signed_step->entry).value();
      bool ok = false;
      // The first cell creates the execution's row, together with the generation it was written
      // at; each later cell fills its own column of that row, found by id.
      if (c == 0) {
        ok = bind_text(insert.get(), 1, id) && bind_text(insert.get(), 2, kKeyHash) &&
             bind_text(insert.get(), 3, rig) && bind_blob(insert.get(), 4, cell) &&
             sqlite3_bind_int64(insert.get(), 5, static_cast<sqlite3_int64>(generation)) == SQLITE_OK &&
             insert.run();
      } else {
        // Chosen by phase and not by `c`: the third cell of a not-sent execution is already
        // Terminal, which is the eighth of a settled one.
        Statement& u = *later[phase_index(cells[c].phase)];
        ok = bind_blob(u.get(), 1, cell) && bind_text(u.get(), 2, id) && u.run();
      }
      // The journal entry is written only if its cell was, under the sequence number the signed
      // entry carries.
      ok = ok &&
           sqlite3_bind_int64(journal.get(), 1, static_cast<sqlite3_int64>(signed_step->entry.sequence)) ==
               SQLITE_OK &&
           bind_blob(journal.get(), 2, entry) && journal.run();
      if (!ok) return sqlite3_errmsg(h);
    }
  }
  return {};
}

// Unlike executions, all exchanges are written at the one `generation` given, which does not
// advance.
std::string append_pricing_exchanges(SqliteConnection& db, std::uint64_t n, const std::string& prefix,
                                     std::uint64_t generation, const ExchangeRows& rows) {
  const PricingSnapshot snapshot{bw::testing::installation_verifier(), generation};
  for (std::uint64_t i = 0; i < n; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "-%010llu", static_cast<unsigned long long>(i));
    Pending pending;
    // Without rigs the default request is used and the times in `rows` are ignored. The check also
    // keeps the remainder below from dividing by zero.
    if (rows.rig_ids.empty()) {
      pending = pricing_test::request(prefix + number);
    } else {
      Binding binding = pending_test::valid_binding();
      // Rigs take turns: with two rigs, sixty seconds apart, exchange 3 goes to the second rig and
      // is issued 180 seconds after the first.
      binding.rig_id = rows.rig_ids[i % rows.rig_ids.size()];
      pending = pending_test::wrap(pending_test::sign_json(pending_test::envelope(
                                       "pricing_recommend", pending_test::recommend_payload(), binding,
                                       rows.first_issued_at + i * rows.seconds_apart, prefix + number)),
                                   Json::object(), binding);
    }
    // The request goes in before its completion, and both are made from the same `pending`.
    if (!insert_pricing_request(db, snapshot, pending)) return "pricing request";
    if (!store_pricing_completion(db, snapshot, pending, pricing_test::completion_for(pending))) {
      return "pricing completion";
    }
  }
  return {};
}

TerminalJournalStore make_terminal_journal_store(const std::string& folder, std::uint64_t n,
                                                 const UserProtection& protection, TerminalForm form,
                                                 std::uint64_t pricing_rows) {
  TerminalJournalStore made;
  auto fail = [&made](std::string what) {
    made.error = std::move(what);
    return made;
  };
  const std::string path = folder + "/customer.sqlite3";
  // Any earlier file at this path is replaced; the result is ignored because there may be none.
  std::remove(path.c_str());
  auto opened = SqliteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return fail("open");
  SqliteConnection& db = *opened;
  for (std::string_view statement : earlier_schema_statements()) {
    if (!db.execute(statement)) return fail("earlier schema");
  }
  // Only the profile table is taken from the current schema here; the native and journal tables
  // follow inside the transaction.
  for (const auto& object : expected_customer_schema()) {
    if (object.name == "bw_native_profile" && object.sql && !db.execute(*object.sql)) return fail("profile table");
  }
  // The profile gets the test installation's identity, the one whose key signs the journal rows
  // below.
  auto key = IdentitySigningKey::from_seed(from_hex(testing::kInstallationSeedHex).value());
  if (!key) return fail("key");
  auto custody = encode_identity_document(protection, *key, nullptr);
  if (!custody) return fail("custody blob");
  const IdentityBinding binding = derive_identity_binding(testing::installation_key().public_key());
  ProfileSnapshot snapshot{0, new_profile_document(binding), std::nullopt, {}};
  auto text = serialize_profile_document(snapshot.document);
  if (!text) return fail("document");
  {
    Statement row(db.handle(), "INSERT INTO bw_native_profile VALUES(1,2,0,?1,?2)");
    const std::string_view blob(reinterpret_cast<const char*>(custody->data()), custody->size());
    if (!row.ok() || !bind_text(row.get(), 1, *text) || !bind_blob(row.get(), 2, blob) || !row.run()) {
      return fail("profile row");
    }
  }
  // The schema and the profile row at generation 0 are already committed, so a rollback from here
  // on returns the file to that state and does not remove it.
  if (!db.execute("BEGIN IMMEDIATE")) return fail("begin");
  auto rolled_back = [&](std::string what) {
    (void)db.execute("ROLLBACK");
    return fail(std::move(what));
  };
  if (!create_native_tables(db, std::nullopt)) return rolled_back("native tables");
  // The journal starts at generation 1 under a genesis head of generation 0.
  JournalHead head = journal_test::genesis(0);
  std::uint64_t generation = 1;
  snapshot.generation = generation;
  snapshot.document.provider_price_journal_head = head;
  if (!update_profile_row(db, snapshot, *custody, 0)) return rolled_back("journal start row");
  // Holds pointers to `head` and to the document's identity, so it describes the journal's start
  // only until the append below moves `head`.
  const PriceJournalSnapshot started{generation, &head, &snapshot.document.identity};
  if (!create_price_execution_tables(db, started, head)) return rolled_back("journal tables");
  if (auto filled = append_terminal_executions(db, n, "execution-bench", head, generation, form);
      !filled.empty()) {
    return rolled_back(filled);
  }
  // Reads the generation the executions ended at, so it has to come after them.
  if (auto filled = append_pricing_exchanges(db, pricing_rows, "request-bench", generation); !filled.empty()) {
    return rolled_back(filled);
  }
  snapshot.document.provider_price_journal_head = head;
  // The stored row is still at the journal's start, generation 1, and the update has to name that
  // as the one it replaces. Without this final update the row would keep the genesis head while
  // the journal had moved past it.
  const std::uint64_t started_generation = snapshot.generation;
  snapshot.generation = generation;
  if (!update_profile_row(db, snapshot, *custody, started_generation)) return rolled_back("final row");
  if (!db.execute("COMMIT")) return rolled_back("commit");
  // Filled in only after the commit; a store that failed carries `error` instead.
  made.executions = n;
  made.generation = generation;
  return made;
}

}  // namespace bw::bench_fixture
