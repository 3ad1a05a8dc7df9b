/*
 * Turns lists of phase names into signed execution rows for tests. Each world builds its payloads
 * once in its constructor and keeps them in a map by name; `cells` looks the names up behind
 * `prepared`, `sign_chain` links and signs them in that order, and `row_of` writes each envelope
 * into its phase's column. Since signing comes last, a test can change a cell or payload first and
 * still get a chain that verifies. Requests and replies are derived from the same road state, so
 * their digests and ids agree until a test breaks them.
 */
#pragma once
// Executions of both forms built from real signed records: a listing-update
// road of rig 42 under the test installation (its claim, not-sent, settle,
// attempt and observed requests with replies shaped as the service sends
// them) and a provider-price authority with its claim and not-sent requests.
// Any combination of phases is signed into a chain and laid out as a row.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/listing/listing_execution.h"
#include "core/listing_update/recovery_requests.h"
#include "core/listing_update/stage_names.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "core/tests/pricing/claim_fixture.h"
#include "core/util/sha.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/tests/signed_records/test_verifier.h"
#include "testing/provider_price_texts.h"

namespace bw::execution_test {

using namespace stage_test;

// Goes into both the prepared payload and the row's own column; the evaluation refuses a row in
// which the two differ.
inline const std::string kKeyHash(64, 'e');

// One filled phase: its column and payload.
struct Cell {
  // Chooses the column only. The signature is made over the payload, and nothing here checks that
  // the two fit, so tests can pair them wrongly on purpose.
  ExecutionPhase phase;
  Payload payload;
};

// Signs the cells into one chain, a second apart, `prepared` first.
inline std::vector<Envelope> sign_chain(const std::string& execution_id,
                                        const std::vector<Cell>& cells,
                                        std::uint64_t first_at = T0 + 10) {
  std::vector<Envelope> chain;
  std::uint64_t at = first_at;
  for (const Cell& c : cells) {
    // The first envelope has no predecessor and is signed with an empty previous digest; each
    // later one takes its link from the envelope before it.
    auto e = chain.empty() ? sign_price_envelope(execution_id, "", at, c.payload,
                                                 testing::installation_key(),
                                                 testing::installation_verifier())
                           : sign_next_price_envelope(chain.back(), at, c.payload,
                                                      testing::installation_key(),
                                                      testing::installation_verifier());
    EXPECT_TRUE(e.ok()) << execution_phase_name(c.phase);
    // EXPECT_TRUE does not stop the function, so this return keeps `value()` from being called on
    // a failed result. The caller gets the envelopes signed so far.
    if (!e.ok()) return chain;
    chain.push_back(std::move(e).value());
    // Three cells with the default start are signed at T0 + 10, T0 + 11 and T0 + 12.
    ++at;
  }
  return chain;
}

inline PriceExecutionRow row_of(const std::string& execution_id, const std::string& rig_id,
                                const std::vector<Cell>& cells,
                                const std::vector<Envelope>& chain) {
  PriceExecutionRow row{execution_id, kKeyHash, rig_id, {}, {}};
  // Envelope i belongs to cell i, so the chain must not be longer than the cells. Running over the
  // chain lets a chain cut short by a signing failure still give a row, with the remaining columns
  // empty.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::string stored = write_price_envelope(chain[i]).value();
    if (cells[i].phase == ExecutionPhase::Prepared) {
      row.prepared = std::move(stored);
    } else {
      // Prepared has a column of its own and `later` starts with the phase after it, hence the
      // minus one. If two cells share a phase, the second overwrites the first.
      row.later[phase_index(cells[i].phase) - 1] = std::move(stored);
    }
  }
  return row;
}

inline JournalBytes bytes_of(const std::string& text) { return to_journal_bytes(text); }
inline std::string pending_text(const Pending& p) {
  return encode_pending_pricing_record(p).value();
}

// The listing-update road and every phase payload it can record.
struct ListingWorld {
  Road road;
  std::map<std::string, Payload> payloads;

  ListingWorld() {
    // Has to come first: everything below reads the execution, claim, binding and receipts of the
    // road.
    road.run_to_claim();
    const auto& a = road.execution.listing_authority;
    // Encoded once and reused, so the bytes stored in `prepared`, their digest and the digest
    // named by the provider claim all refer to the same text.
    const std::string authority = encode_prepared_listing_execution(road.execution).value();
    payloads.emplace("prepared",
                     PreparedListingV2Payload{bytes_of(authority), sha256_hex(authority),
                                              a.operation, a.before_snapshot,
                                              a.before_snapshot_digest,
                                              a.paid_rental_fingerprint_digest, a.item_digest,
                                              a.body_digest, kKeyHash});
    payloads.emplace("armed", ArmedPayload{kHexA, "obs-1", kHexB, T0, T0 + 1000});
    payloads.emplace("claim_dispatch", ClaimStartedPayload{ClaimRequestKind::Dispatch,
                                                           bytes_of(pending_text(road.claim))});
    // Built without any claim receipt, as a cancellation before the claim. It is used three times:
    // as a claim start of its own, behind the `t_not_sent` reply, and as the closing of a dispatch
    // claim that got no answer.
    not_sent = ok_pending(build_listing_not_sent_request(road.at(T0 + 3), road.binding,
                                                         road.permit_ok,
                                                         NotSentReason::CancelledBeforeClaim));
    payloads.emplace("claim_not_sent", ClaimStartedPayload{ClaimRequestKind::NotSent,
                                                           bytes_of(pending_text(not_sent))});
    // One reply serves both the direct and the recovered server claim. Both names map to the same
    // column, so a row should use one or the other.
    const std::string claim_reply = road.claim_reply(road.claim).dump();
    payloads.emplace("server", ServerClaimPayload{bytes_of(claim_reply)});
    payloads.emplace("recovered", RecoveredServerClaimPayload{bytes_of(claim_reply)});
    payloads.emplace("provider", ListingV2ProviderClaimPayload{
                                     kHexD, 7, sha256_hex(authority), a.body_digest});
    payloads.emplace("out_submitted", ListingV2WriteOutcomePayload{ListingSubmitted{kHexC}});
    payloads.emplace("out_rejected", ListingV2WriteOutcomePayload{ListingRejected{}});
    payloads.emplace("out_unknown", ListingV2WriteOutcomePayload{ListingUnknown{}});
    // Computed from the same refusal, ids and digests as the attempt request further down, so the
    // write outcome and its closing describe one and the same refusal.
    const std::string evidence_digest =
        build_attempt_not_applied_evidence(refusal, kExecutionId, kClaimId, kPermitId,
                                           road.execution.listing_authority_digest,
                                           a.body_digest)
            .value();
    payloads.emplace("out_refused", ListingV2WriteOutcomePayload{
                                        ListingAttemptNotApplied{refusal, evidence_digest}});
    payloads.emplace("readback", ReadbackPayload{kReadbackReference});

    // The settlement reads back the listing expanded from the authority, while the attempt request
    // below reads back `road.before`, the listing without the change.
    const ListingSnapshot after = expand_listing_authority(road.authority).value();
    // The observation at T0 + 4 comes before the request at T0 + 5 that reports it.
    settle = ok_pending(build_listing_settlement_request(road.at(T0 + 5), road.binding,
                                                         road.permit_ok, road.claim_ok, after,
                                                         T0 + 4, kObservationId,
                                                         kReadbackReference));
    // Kept as one text because the settlement and the settled terminal must match byte for byte;
    // dumping two separately built replies would put that at risk.
    settlement_text = settlement_reply(settle);
    payloads.emplace("settlement", SettlementPayload{bytes_of(settlement_text)});
    payloads.emplace("t_settled", TerminalPayload{TerminalOutcome::Settled,
                                                  bytes_of(settlement_text)});

    // No claim exists on this path, so the null pointer leaves `claim_id` out of the reply.
    payloads.emplace("t_not_sent",
                     TerminalPayload{TerminalOutcome::NotSent,
                                     bytes_of(not_sent_reply(&not_sent, nullptr).dump())});
    // Unlike `not_sent`, this request is built from the claim receipt, so its reply has to name
    // the claim.
    claimed_not_sent = ok_pending(build_listing_claimed_not_sent_request(
        road.at(T0 + 4), road.binding, road.permit_ok, road.receipt));
    payloads.emplace("t_post_claim",
                     PostClaimNotSentPayload{bytes_of(pending_text(claimed_not_sent)),
                                             bytes_of(not_sent_reply(&claimed_not_sent,
                                                                     &kClaimId)
                                                          .dump())});
    // A dispatch claim never answered, closed by a before-claim request.
    payloads.emplace("t_unanswered_claim",
                     PostClaimNotSentPayload{bytes_of(pending_text(not_sent)),
                                             bytes_of(not_sent_reply(&not_sent, nullptr).dump())});
    // Carries the refusal together with a readback of the unchanged listing, observed a second
    // before the request.
    attempt = ok_pending(build_listing_attempt_not_applied_request(
        road.at(T0 + 5), road.binding, road.permit_ok, road.claim_ok, refusal,
        ReadbackObservation{road.before, T0 + 4, kObservationId, kReadbackReference,
                            ReadbackAuthMode::Configured, "4242"}));
    payloads.emplace("t_attempted",
                     AttemptedNotAppliedPayload{bytes_of(pending_text(attempt)),
                                                bytes_of(attempt_reply(attempt).dump())});
    const ListingSnapshot third = road.before;
    // Both the observation and the request lie after `kAuthorityUntil`, at one and two seconds
    // past it.
    observed = ok_pending(build_listing_observed_after_unknown_request(
        road.at(kAuthorityUntil + 2), road.binding, road.permit_ok, road.claim_ok,
        ReadbackObservation{third, kAuthorityUntil + 1, kObservationId, kReadbackReference,
                            ReadbackAuthMode::Configured, "4242"}));
    // `observed_reply` reads the member `observed`, so that has to be assigned first. The text is
    // used for the two closings below, one with the request beside it and one with the receipt
    // alone.
    const std::string observed_text = observed_reply().dump();
    payloads.emplace("t_observed", ObservedAfterUnknownPayload{bytes_of(pending_text(observed)),
                                                               bytes_of(observed_text)});
    payloads.emplace("t_observed_terminal",
                     TerminalPayload{TerminalOutcome::ObservedAfterUnknown,
                                     bytes_of(observed_text)});
  }

  // Maps a payload name to its column, partly by prefix: "claim_not_sent" is a claim start, while
  // "t_not_sent" falls through to the terminal. Any name not recognised also ends up as Terminal,
  // so a new payload for another phase needs a matching name or a new line here. `AuthorityWorld`
  // relies on the same naming.
  static ExecutionPhase phase_of(const std::string& name) {
    if (name == "prepared") return ExecutionPhase::Prepared;
    if (name == "armed") return ExecutionPhase::Armed;
    if (name.rfind("claim_", 0) == 0) return ExecutionPhase::ClaimStarted;
    if (name == "server" || name == "recovered") return ExecutionPhase::ServerClaim;
    if (name == "provider") return ExecutionPhase::ProviderClaim;
    if (name.rfind("out_", 0) == 0) return ExecutionPhase::WriteOutcome;
    if (name == "readback") return ExecutionPhase::Readback;
    if (name == "settlement") return ExecutionPhase::Settlement;
    return ExecutionPhase::Terminal;
  }

  // `prepared` followed by the named phases.
  std::vector<Cell> cells(const std::vector<std::string>& names) const {
    // `prepared` is added here, so callers leave it out of their list; naming it again would sign
    // it twice.
    std::vector<Cell> out{{ExecutionPhase::Prepared, payloads.at("prepared")}};
    // The order of the names is kept and becomes the signing order. An unknown name makes `at`
    // throw std::out_of_range.
    for (const auto& n : names) out.push_back({phase_of(n), payloads.at(n)});
    return out;
  }

  PriceExecutionRow row(const std::vector<std::string>& names) const {
    const auto c = cells(names);
    return row_of(kExecutionId, "42", c, sign_chain(kExecutionId, c));
  }

  // ---- Replies shaped as the service sends them ----

  Json not_sent_reply(const Pending* digested, const std::string* claim_id) const {
    // `digested` is dereferenced and must not be null; `claim_id` may be null, and then the field
    // is absent instead of empty.
    Json r = reply_frame(kTypNotSent, T0 + 5);
    add_scope(r);
    r["purpose"] = std::string(kPurposeNotSent);
    r["execution_id"] = kExecutionId;
    r["permit_id"] = kPermitId;
    r["listing_authority_digest"] = road.execution.listing_authority_digest;
    r["body_digest"] = road.execution.listing_authority.body_digest;
    r["request_digest"] = request_digest_of(*digested);
    r["not_sent_id"] = kHexD;
    r["outcome"] = "not_sent";
    // Nothing was sent, so no post is allowed any more; the evidence replies below have a maximum
    // of 1 instead, already used up.
    r["maximum_provider_posts"] = 0;
    r["send_authority"] = false;
    // Added before signing, so that the signed reply already holds the claim id.
    if (claim_id != nullptr) r["claim_id"] = *claim_id;
    return sign_reply(std::move(r));
  }

  std::string settlement_reply(const Pending& p) const {
    const Json& payload = p.request["payload"];
    Json r = reply_frame(kTypSettlement, T0 + 5);
    add_scope(r);
    r["purpose"] = std::string(kPurposeSettlement);
    // Copied from the request, so the reply repeats exactly what was asked, including the readback
    // and its time.
    for (const char* name : {"claim_id", "execution_id", "listing_authority_digest", "readback",
                             "observed_at", "observation_id", "readback_reference"}) {
      r[name] = payload[name];
    }
    // These two are taken from the claim the request expects, not from its payload.
    r["permit_id"] = p.expected["claim"]["permit_id"];
    r["body_digest"] = p.expected["claim"]["body_digest"];
    r["outcome"] = "settled";
    r["readback_digest"] = kHexA;
    return sign_reply(std::move(r)).dump();
  }

  // The common part of the attempt and observed replies. It is returned unsigned, because the
  // callers still add their outcome fields and must sign last.
  Json evidence_reply(std::string_view typ, std::string_view purpose, const Pending& p) const {
    Json r = reply_frame(typ, T0 + 5);
    add_scope(r);
    r["purpose"] = std::string(purpose);
    r["request_id"] = std::string(pending_request_id(p));
    r["request_digest"] = request_digest_of(p);
    // Copies the whole payload over the frame, so a payload field with the same name wins over one
    // set above, and the fixed values below win over the payload.
    for (const auto& [name, value] : p.request["payload"].items()) r[name] = value;
    r["body_digest"] = road.execution.listing_authority.body_digest;
    // One post attempted out of a maximum of one leaves none remaining, and with it no authority
    // to send.
    r["provider_posts_attempted"] = 1;
    r["maximum_provider_posts"] = 1;
    r["remaining_provider_posts"] = 0;
    r["send_authority"] = false;
    return r;
  }

  Json attempt_reply(const Pending& p) const {
    Json r = evidence_reply(kTypAttemptNotApplied, kPurposeAttemptNotApplied, p);
    r["attempt_id"] = kHexC;
    r["outcome"] = "attempted_not_applied";
    return sign_reply(std::move(r));
  }

  Json observed_reply() const {
    Json r = evidence_reply(kTypObservedAfterUnknown, kPurposeObservedAfterUnknown, observed);
    r["outcome"] = "observed_after_unknown";
    // Agrees with the `out_unknown` write outcome, the only one this closing is paired with in
    // these records.
    r["prior_provider_outcome"] = "unknown";
    r["observation_kind"] = "price_superseded";
    return sign_reply(std::move(r));
  }

  // Has a default initialiser, so it is ready before the constructor body uses it, although it is
  // declared last among the inputs.
  ListingAttemptEvidence refusal{AttemptOutcomeKind::Rejected, 404, kHexB, T0 + 4};
  // The requests below are filled in by the constructor and stay available, so a test can build
  // further replies to them.
  Pending not_sent;
  Pending claimed_not_sent;
  Pending settle;
  Pending attempt;
  Pending observed;
  std::string settlement_text;
};

// A provider-price authority execution of rig 123 and its payloads.
struct AuthorityWorld {
  PreparedAuthority authority = claim_test::valid_authority();
  std::map<std::string, Payload> payloads;
  // This world runs on its own clock, not on T0; its armed and provider payloads and its chain all
  // start from here.
  static constexpr std::uint64_t kAt = 1'000'000;

  AuthorityWorld() {
    const std::string text = prepared_authority_to_value(authority).dump();
    // The price is in canonical form; the same value written with a trailing zero is refused.
    payloads.emplace("prepared", PreparedPayload{bytes_of(text), "0.00012", kKeyHash});
    payloads.emplace("armed", ArmedPayload{kHexA, "obs-1", kHexB, kAt, kAt + 1000});
    payloads.emplace("claim_dispatch",
                     ClaimStartedPayload{ClaimRequestKind::Dispatch,
                                         bytes_of(write_claim_request_text(
                                                      claim_test::signed_claim())
                                                      .value())});
    payloads.emplace("claim_not_sent",
                     ClaimStartedPayload{ClaimRequestKind::NotSent,
                                         bytes_of(write_not_sent_request_text(
                                                      claim_test::signed_not_sent())
                                                      .value())});
    // The replies in this world are bare JSON objects, not the full service replies of the listing
    // world, so they have no claim or digest fields to edit.
    payloads.emplace("server", ServerClaimPayload{bytes_of("{\"claim\":1}")});
    payloads.emplace("recovered", RecoveredServerClaimPayload{bytes_of("{\"claim\":1}")});
    payloads.emplace("provider", ProviderClaimPayload{kHexA, 5, kHexB, kHexC, "obs-2", kAt});
    payloads.emplace("out_accepted", WriteOutcomePayload{AcceptedWrite{}});
    payloads.emplace("readback", ReadbackPayload{"mrr:rig/123"});
    payloads.emplace("settlement", SettlementPayload{bytes_of("{\"settled\":true}")});
    // The closings here are all plain terminal payloads with a receipt and no request beside it.
    payloads.emplace("t_settled", TerminalPayload{TerminalOutcome::Settled, bytes_of("{}")});
    payloads.emplace("t_not_sent", TerminalPayload{TerminalOutcome::NotSent, bytes_of("{}")});
    payloads.emplace("t_attempted",
                     TerminalPayload{TerminalOutcome::AttemptedNotApplied, bytes_of("{}")});
  }

  std::vector<Cell> cells(const std::vector<std::string>& names) const {
    std::vector<Cell> out{{ExecutionPhase::Prepared, payloads.at("prepared")}};
    // Names follow the listing world's scheme, so "out_accepted" lands in the write outcome column
    // by its prefix.
    for (const auto& n : names) out.push_back({ListingWorld::phase_of(n), payloads.at(n)});
    return out;
  }

  PriceExecutionRow row(const std::vector<std::string>& names) const {
    const auto c = cells(names);
    // Ids come from the authority itself, so row and prepared payload agree. The chain starts at
    // kAt + 10, which puts the prepared envelope at 1,000,010.
    return row_of(authority.execution_id, authority.rig_id, c,
                  sign_chain(authority.execution_id, c, kAt + 10));
  }
};

}  // namespace bw::execution_test
