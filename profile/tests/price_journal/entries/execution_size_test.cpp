// The stored size of complete listing executions built from the records of
// a real listing-update road (a combined price and settings change), so that the journal's limits can be stated in
// executions.

#include <gtest/gtest.h>

#include <iostream>

#include "core/listing/listing_execution.h"
#include "core/listing_update/recovery_requests.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "core/util/sha.h"
#include "profile/tests/price_journal/entries/journal_room_support.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/tests/signed_records/test_verifier.h"

namespace bw {
namespace {

using stage_test::add_scope;
using stage_test::kAuthorityUntil;
using stage_test::kExecutionId;
using stage_test::kHexA;
using stage_test::kHexB;
using stage_test::kHexC;
using stage_test::kHexD;
using stage_test::kObservationId;
using stage_test::kReadbackReference;
using stage_test::ok_pending;
using stage_test::reply_frame;
using stage_test::request_digest_of;
using stage_test::Road;
using stage_test::sign_reply;
using stage_test::T0;

JournalBytes journal_bytes_of(const std::string& text) { return to_journal_bytes(text); }

// value() is taken without a check, so the pending record must be one that encodes.
std::string pending_bytes(const Pending& p) { return encode_pending_pricing_record(p).value(); }

// Service replies shaped as the service sends them (their verification is
// core's business; only their size matters here).
std::string settlement_reply(const Pending& p) {
  // The names copied below come from the request itself, so the reply carries values of the same
  // width as the real ones.
  const Json& payload = p.request["payload"];
  Json r = reply_frame(kTypSettlement, T0 + 5);
  add_scope(r);
  r["purpose"] = std::string(kPurposeSettlement);
  for (const char* name : {"claim_id", "execution_id", "listing_authority_digest", "readback",
                           "observed_at", "observation_id", "readback_reference"}) {
    r[name] = payload[name];
  }
  // The permit id and body digest are read from the pending's expected claim instead of the
  // request payload.
  r["permit_id"] = p.expected["claim"]["permit_id"];
  r["body_digest"] = p.expected["claim"]["body_digest"];
  r["outcome"] = "settled";
  r["readback_digest"] = kHexA;
  return sign_reply(std::move(r)).dump();
}

std::string attempt_reply(const Pending& p) {
  Json r = reply_frame(kTypAttemptNotApplied, T0 + 5);
  add_scope(r);
  r["purpose"] = std::string(kPurposeAttemptNotApplied);
  r["request_id"] = std::string(pending_request_id(p));
  r["request_digest"] = request_digest_of(p);
  r["attempt_id"] = kHexC;
  // The copy runs between two groups of assignments. A payload member that shares a name with one
  // set above replaces it, while the members set below replace whatever the payload brought.
  for (const auto& [name, value] : p.request["payload"].items()) r[name] = value;
  r["outcome"] = "attempted_not_applied";
  r["provider_posts_attempted"] = 1;
  r["maximum_provider_posts"] = 1;
  r["remaining_provider_posts"] = 0;
  r["send_authority"] = false;
  return sign_reply(std::move(r)).dump();
}

// Holds one road that has been run as far as the claim, and turns lists of payloads into signed
// chains whose stored sizes can be added up. Tests build the later requests from the road's permit
// and claim.
class ExecutionSize : public ::testing::Test {
 protected:
  void SetUp() override {
    // The widest change: price and settings together.
    road.operation = testing_listing::price_operation("0.00015");
    // The operation starts as a price change and takes its settings from a second sample. Kind and
    // changes must both be set before the authority is built from the operation, and the authority
    // must be in place before the road runs.
    road.operation.kind = ListingOperationKind::Combined;
    road.operation.changes = testing_listing::settings_operation().changes;
    road.authority = testing_listing::authority_for(road.operation, road.before, kAuthorityUntil);
    road.run_to_claim();
  }

  PreparedListingV2Payload prepared_payload() {
    // The same text is stored as bytes and hashed, so the digest belongs to the bytes beside it.
    // The remaining members come from the road's authority, except the key hash, a filler of 64
    // characters.
    const std::string authority = encode_prepared_listing_execution(road.execution).value();
    const auto& a = road.execution.listing_authority;
    return PreparedListingV2Payload{journal_bytes_of(authority),
                                    sha256_hex(authority),
                                    a.operation,
                                    a.before_snapshot,
                                    a.before_snapshot_digest,
                                    a.paid_rental_fingerprint_digest,
                                    a.item_digest,
                                    a.body_digest,
                                    std::string(64, 'e')};
  }

  // Signs the chain and returns the stored size of every cell.
  std::vector<std::size_t> journal(const std::vector<Payload>& payloads) {
    // The first envelope is signed with an empty previous digest. Each later one is signed from
    // the envelope at the back of the chain, so the payloads must be given in phase order.
    std::vector<Envelope> chain;
    std::vector<std::size_t> sizes;
    // The first cell is recorded at T0 and each later one a unit after the one before, so eight
    // payloads end at T0 + 7.
    std::uint64_t at = T0;
    for (const Payload& p : payloads) {
      auto e = chain.empty()
                   ? sign_price_envelope(kExecutionId, "", at, p, testing::installation_key(),
                                         testing::installation_verifier())
                   : sign_next_price_envelope(chain.back(), ++at, p, testing::installation_key(),
                                              testing::installation_verifier());
      // An ASSERT cannot be used in a function that returns a value. A failed signing therefore
      // ends the list early, and the caller notices that it has fewer sizes than payloads.
      EXPECT_TRUE(e.ok()) << payload_kind_text(p);
      if (!e.ok()) return sizes;
      // The size is taken before the envelope is moved into the chain on the next line.
      sizes.push_back(write_price_envelope(*e).value().size());
      chain.push_back(std::move(e).value());
    }
    // The cells point into the chain, so they are built once it has stopped growing; a later
    // push_back could move the envelopes and leave the pointers dangling.
    std::vector<PhaseEnvelope> cells;
    for (const Envelope& e : chain) cells.push_back({payload_phase(e.payload), &e});
    EXPECT_TRUE(check_envelope_chain(cells).ok());
    return sizes;
  }

  Road road;
};

TEST_F(ExecutionSize, CompleteListingExecutionsFitTheJournalsLimits) {
  // The settlement is asked for with the snapshot that the authority expands to, while the refused
  // attempt further down is read back as the snapshot from before the change.
  const ListingSnapshot after = expand_listing_authority(road.authority).value();
  Pending settle = ok_pending(build_listing_settlement_request(
      road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok, after, T0 + 4,
      kObservationId, kReadbackReference));
  // The refusal and both readbacks carry T0 + 4, one unit before the T0 + 5 at which the requests
  // are built.
  const ListingAttemptEvidence refusal{AttemptOutcomeKind::Rejected, 404, kHexB, T0 + 4};
  Pending attempt = ok_pending(build_listing_attempt_not_applied_request(
      road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok, refusal,
      ReadbackObservation{road.before, T0 + 4, kObservationId, kReadbackReference,
                          ReadbackAuthMode::Configured, "4242"}));

  // Requests are stored as arrays of byte numbers, not as nested JSON, so one character of request
  // text costs two to four characters in the cell.
  const JournalBytes claim_request = journal_bytes_of(pending_bytes(road.claim));
  const JournalBytes claim_reply = journal_bytes_of(road.claim_reply(road.claim).dump());
  // The nonce is the largest signed 64-bit value, 19 digits long, so the cell is not measured with
  // a short number.
  const ListingV2ProviderClaimPayload provider{std::string(64, 'f'), 9'223'372'036'854'775'807ULL,
                                               sha256_hex(std::string("x")),
                                               road.authority.body_digest};
  const std::string readback_id(128, 'r');
  const JournalBytes settle_reply = journal_bytes_of(settlement_reply(settle));
  const JournalBytes attempt_request = journal_bytes_of(pending_bytes(attempt));

  // Before the claim is sent and before the end is asked for, the journal's
  // room check passes for these requests with the replies they got.
  EXPECT_TRUE(check_journal_room(ServerClaimPayload{}, kExecutionId, claim_reply.size()).ok());
  // The receipt stays empty because the reply's size is passed separately. The check counts four
  // characters for every reply byte, so it asks for at least as much room as the actual reply
  // takes in its cell.
  EXPECT_TRUE(check_journal_room(AttemptedNotAppliedPayload{attempt_request, {}}, kExecutionId,
                                 journal_bytes_of(attempt_reply(attempt)).size())
                  .ok());

  // Eight cells with no armed one. The settlement reply is stored twice, in the settlement cell
  // and again as the terminal receipt, so its size counts double in the total.
  const std::vector<Payload> settled = {
      prepared_payload(),
      ClaimStartedPayload{ClaimRequestKind::Dispatch, claim_request},
      ServerClaimPayload{claim_reply},
      provider,
      ListingV2WriteOutcomePayload{ListingSubmitted{kHexC}},
      ReadbackPayload{readback_id},
      SettlementPayload{settle_reply},
      TerminalPayload{TerminalOutcome::Settled, settle_reply},
  };
  // Seven cells. The last payload belongs to the terminal column and holds both the request and
  // its receipt, so there is no settlement cell.
  const std::vector<Payload> refused = {
      prepared_payload(),
      ClaimStartedPayload{ClaimRequestKind::Dispatch, claim_request},
      ServerClaimPayload{claim_reply},
      provider,
      ListingV2WriteOutcomePayload{ListingAttemptNotApplied{refusal, kHexD}},
      ReadbackPayload{readback_id},
      AttemptedNotAppliedPayload{attempt_request, journal_bytes_of(attempt_reply(attempt))},
  };
  std::size_t largest = 0;
  // The loop takes pointers so that the vectors are not copied, and the address tells which label
  // to print.
  for (const auto* road_cells : {&settled, &refused}) {
    const auto sizes = journal(*road_cells);
    // A shorter list means an envelope could not be signed. Stopping here keeps a partial total
    // from being reported.
    ASSERT_EQ(sizes.size(), road_cells->size());
    std::size_t total = 0;
    std::cout << (road_cells == &settled ? "settled" : "attempted_not_applied") << " execution:";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::cout << " " << payload_kind_text((*road_cells)[i]) << "=" << sizes[i];
      EXPECT_LE(sizes[i], kMaxPriceEnvelopeBytes);
      total += sizes[i];
    }
    std::cout << " total=" << total << "\n";
    largest = std::max(largest, total);
  }
  // 64 MiB of phase cells: how many such executions the profile can hold
  // (the 4,096-execution limit is not the one reached first).
  constexpr std::size_t kPhaseCellBytes = 67'108'864;
  // Integer division gives whole executions: a largest total of 100,000 bytes would print 671. The
  // larger of the two totals is used, so the figure holds for either ending.
  std::cout << "executions per 64 MiB of phase cells: " << kPhaseCellBytes / largest << "\n";
  // The property takes an int. Eight envelopes at the limit of 131,072 bytes come to 1,048,576, so
  // the cast does not overflow while the limit checks above hold.
  RecordProperty("largest_execution_bytes", static_cast<int>(largest));
}

}  // namespace
}  // namespace bw
