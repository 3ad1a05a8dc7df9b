// The phase builders walked along a listing execution built from real
// signed records: each built phase, laid into the row, replays to the state
// the succession names; each refusal is Binding and signs nothing.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/strict_json.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw {
namespace {

using execution_test::AuthorityWorld;
using execution_test::kClaimId;
using execution_test::kExecutionId;
using execution_test::kHexC;
using execution_test::kHexD;
using execution_test::kKeyHash;
using execution_test::ListingWorld;
using execution_test::T0;
using S = ExecutionState;

// Built once on first use and shared by the listing tests, so it stays const; a test that needs a
// changed row or reply works on its own copy.
const ListingWorld& world() {
  static const ListingWorld w;
  return w;
}

// Key and verifier belong to the same installation, so an envelope signed here also passes the
// verifier that evaluated() and replayed() decode with.
PhaseSigner signer() { return {testing::installation_key(), testing::installation_verifier()}; }

// Later than the phases the fixture records on the roads used here. A builder refuses a time
// before the latest phase, so an earlier value would turn the expected successes into Binding
// refusals.
constexpr std::uint64_t kLater = T0 + 100;

// EXPECT is used because a fatal assertion works only in a function returning void; the message
// gives the error kind as a number.
OpenPriceExecution evaluated(const PriceExecutionRow& row) {
  auto e = decode_price_execution_row(row, testing::installation_verifier());
  EXPECT_TRUE(e.ok()) << int(e.ok() ? ProfileErrorKind::Binding : e.error().kind);
  return std::move(e).value();
}

// The execution after the named fixture steps; an empty list leaves just the prepared phase.
OpenPriceExecution at(const std::vector<std::string>& phases) {
  return evaluated(world().row(phases));
}

// The row of `phases` with the built phase laid into its cell.
ProfileResult<OpenPriceExecution> replayed(const std::vector<std::string>& phases,
                                           const PriceExecutionAppend& append) {
  // The row is made afresh from the same steps, so the built phase is judged by the decoder alone
  // and not by the execution the builder was given.
  PriceExecutionRow row = world().row(phases);
  // The prepared phase has its own cell in the row, so the later cells are numbered from the phase
  // after it: index 1 goes to later[0]. A prepared append has no place here, and its test fills
  // the row by hand.
  row.later[phase_index(append.phase) - 1] = write_price_envelope(append.envelope).value();
  return decode_price_execution_row(row, testing::installation_verifier());
}

// Filled by hand, with no signature looked at. This is what lets the tests pass altered replies
// straight to a builder and see its own checks refuse them.
VerifiedPricingReply verified(const std::string& text) {
  return {text, parse_strict_json(text).value(), false};
}
// Not read back from text: the strict reader would refuse a float member
// before the builder could.
VerifiedPricingReply verified(const Json& value) { return {value.dump(), value, false}; }

// A not-sent reply names the request it answers, as the service's does.
Json answering(Json reply, const Pending& request) {
  // Set before signing, so that the signature is made over the reply with its request id already
  // in it.
  reply["request_id"] = std::string(pending_request_id(request));
  return stage_test::sign_reply(std::move(reply));
}

// A build that succeeds is reported as Database, a kind no caller here expects. Comparing with
// Binding therefore fails for a phase that was wrongly accepted, without asking a good result for
// its error.
ProfileErrorKind append_kind(const ProfileResult<PriceExecutionAppend>& r) {
  return r.ok() ? ProfileErrorKind::Database : r.error().kind;
}

TEST(PhaseBuilders, PreparedPhaseReplaysAsPreparedOnly) {
  const ListingWorld& w = world();
  auto append = build_prepared_listing_phase(w.road.execution, kKeyHash, T0 + 10, signer());
  ASSERT_TRUE(append.ok());
  EXPECT_EQ(append->phase, ExecutionPhase::Prepared);
  EXPECT_EQ(append->rig_id, "42");
  // The first phase has nothing before it to link to, so its previous digest is empty; the
  // succession test checks the link for the later ones.
  EXPECT_TRUE(append->envelope.previous_digest.empty());
  // Building a phase leaves the journal entry and head of the append unset.
  EXPECT_FALSE(append->entry || append->head);
  EXPECT_EQ(append->envelope.payload, w.payloads.at("prepared"));
  // Made by hand with no later cells, as the prepared envelope goes into the row's own cell, which
  // replayed() cannot fill.
  PriceExecutionRow row{kExecutionId, kKeyHash, append->rig_id,
                        write_price_envelope(append->envelope).value(), {}};
  EXPECT_EQ(evaluated(row).state, S::PreparedOnly);

  // The execution that was accepted above, now with all four optional references and digests
  // removed together. The case shows that lacking all of them is refused, not which one decides.
  PreparedListingExecutionV2 no_digests = w.road.execution;
  no_digests.economics_reference.reset();
  no_digests.effective_settings_digest.reset();
  no_digests.commercial_policy_digest.reset();
  no_digests.fx_reference.reset();
  EXPECT_EQ(append_kind(build_prepared_listing_phase(no_digests, kKeyHash, T0, signer())), ProfileErrorKind::Binding);
  // One character short, the right length in upper case, and empty: the key hash is checked for
  // both its length and its letters.
  for (const std::string& bad : {std::string(63, 'e'), std::string(64, 'E'), std::string()}) {
    EXPECT_EQ(append_kind(build_prepared_listing_phase(w.road.execution, bad, T0, signer())),
              ProfileErrorKind::Binding);
  }
}

// Every builder from the state it follows: the built phase replays to the
// next state of the road.
TEST(PhaseBuilders, SuccessionReplaysToTheNextState) {
  const ListingWorld& w = world();
  // One move along the road: the fixture steps already in the row, the builder to call on the
  // execution they give, and the state the lengthened row must replay to.
  struct Step {
    const char* name;
    std::vector<std::string> from;
    std::function<ProfileResult<PriceExecutionAppend>(const OpenPriceExecution&)> build;
    ExecutionState next;
  };
  // The write outcome decides which closings are open after the readback. A submitted write can be
  // settled or closed by a later observation, an unknown one is closed by an observation, and a
  // refused one as attempted but not applied. A not-sent closing comes before any provider claim,
  // either straight after a not-sent claim start or after the server claim.
  const std::vector<Step> steps = {
      {"dispatch claim started", {},
       [&](const auto& e) { return build_dispatch_claim_started(e, w.road.claim, kLater, signer()); },
       S::ClaimStarted},
      {"not-sent claim started", {},
       [&](const auto& e) { return build_not_sent_claim_started(e, w.not_sent, kLater, signer()); },
       S::ClaimStarted},
      {"provider claim", {"claim_dispatch", "server"},
       [&](const auto& e) { return build_listing_provider_claim(e, kHexD, 7, kLater, signer()); },
       S::ProviderClaimRecorded},
      {"readback after a server claim", {"claim_dispatch", "server"},
       [&](const auto& e) { return build_readback_phase(e, "mrr:rig/42@x", kLater, signer()); },
       S::ReadbackRecorded},
      {"readback after a recovered claim", {"claim_dispatch", "recovered"},
       [&](const auto& e) { return build_readback_phase(e, "mrr:rig/42@x", kLater, signer()); },
       S::ReadbackRecorded},
      {"readback after an unknown outcome", {"claim_dispatch", "server", "provider", "out_unknown"},
       [&](const auto& e) { return build_readback_phase(e, "rb-1", kLater, signer()); },
       S::ReadbackRecorded},
      {"settlement", {"claim_dispatch", "server", "provider", "out_submitted", "readback"},
       [&](const auto& e) {
         // The settlement goes in as the fixture's own text, through the overload that parses it
         // strictly.
         return build_settlement_phase(e, w.settle, verified(w.settlement_text), kLater, signer());
       },
       S::SettlementRecorded},
      {"not sent before the claim", {"claim_not_sent"},
       [&](const auto& e) {
         // No server claim exists on this road, so the reply is made without a claim id.
         return build_not_sent_terminal(e, w.not_sent, verified(answering(w.not_sent_reply(&w.not_sent, nullptr), w.not_sent)),
                                        kLater, signer());
       },
       S::TerminalNotSent},
      {"not sent after the claim", {"claim_dispatch", "server"},
       [&](const auto& e) {
         // Here the server claim is in the row, so the reply has to carry that claim's id; the
         // refusals below try another id and see it turned down.
         return build_not_sent_terminal(e, w.claimed_not_sent,
                                        verified(answering(w.not_sent_reply(&w.claimed_not_sent, &kClaimId), w.claimed_not_sent)),
                                        kLater, signer());
       },
       S::TerminalNotSent},
      {"attempted, not applied", {"claim_dispatch", "server", "provider", "out_refused", "readback"},
       [&](const auto& e) {
         // The request and the reply made from it go in together, on the road whose outcome was a
         // refusal.
         return build_attempted_not_applied(e, w.attempt, verified(w.attempt_reply(w.attempt)),
                                            kLater, signer());
       },
       S::TerminalAttemptedNotApplied},
      {"observed after unknown", {"claim_dispatch", "server", "provider", "out_unknown", "readback"},
       [&](const auto& e) {
         return build_observed_after_unknown(e, w.observed, verified(w.observed_reply()), kLater,
                                             signer());
       },
       S::TerminalObservedAfterUnknown},
      // MRR accepted the write, yet the listing read later is another one:
      // that reading closes it, as after an unknown outcome.
      {"observed after an accepted write", {"claim_dispatch", "server", "provider", "out_submitted", "readback"},
       [&](const auto& e) {
         return build_observed_after_unknown(e, w.observed, verified(w.observed_reply()), kLater,
                                             signer());
       },
       S::TerminalObservedAfterUnknown},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Decoded from the row, as a caller would get it, so the builder starts from a checked state.
    const OpenPriceExecution execution = at(step.from);
    auto append = step.build(execution);
    ASSERT_TRUE(append.ok()) << int(append_kind(append));
    // Neither the key hash nor the rig id was passed to the builder, so both must come from the
    // execution itself.
    EXPECT_EQ(append->key_hash, kKeyHash);
    EXPECT_EQ(append->rig_id, "42");
    // The link that holds the chain together: the new envelope names the digest of the latest one,
    // and a wrong value here would tie it to another history.
    EXPECT_EQ(append->envelope.previous_digest, price_envelope_digest(execution.latest).value());
    EXPECT_FALSE(append->entry || append->head);
    // Laid into a row of the same steps, since the new envelope links to the digest of the last of
    // them.
    auto next = replayed(step.from, *append);
    ASSERT_TRUE(next.ok()) << int(next.error().kind);
    EXPECT_EQ(next->state, step.next);
  }
}

// Takes the reply by value, so the shared original stays intact for the other cases. The member is
// replaced, or added if absent, and the copy is not signed again.
Json with(Json value, const char* name, Json member) {
  value[name] = std::move(member);
  return value;
}
// Removes the member altogether, which is a different case from one that is present with a null or
// false value.
Json without(Json value, const char* name) {
  value.erase(name);
  return value;
}

// Refusals: a builder in a state it does not follow, a request of another
// stage, a reply that does not close the execution as the phase claims.
TEST(PhaseBuilders, RefusalsAreBindingAndSignNothing) {
  const ListingWorld& w = world();
  // This road and the next differ just in the write outcome. Each is the right start for one
  // closing builder and the wrong one for another, so the cases below can swap them.
  const std::vector<std::string> refused_road = {"claim_dispatch", "server", "provider",
                                                 "out_refused", "readback"};
  const std::vector<std::string> unknown_road = {"claim_dispatch", "server", "provider",
                                                 "out_unknown", "readback"};
  // The two good not-sent replies, one from before the server claim and one from after it; the
  // cases pass them whole against the wrong state or change a single member.
  const Json not_sent = answering(w.not_sent_reply(&w.not_sent, nullptr), w.not_sent);
  const Json post_claim =
      answering(w.not_sent_reply(&w.claimed_not_sent, &kClaimId), w.claimed_not_sent);
  const Json attempt = w.attempt_reply(w.attempt);
  const Json observed = w.observed_reply();
  // Parsed so that members can be altered, which sends the settlement through the overload that
  // takes a value.
  Json settled = parse_strict_json(w.settlement_text).value();
  // No expected kind is stored, because every case must end in Binding.
  struct Case {
    const char* name;
    std::function<ProfileResult<PriceExecutionAppend>()> build;
  };
  // Several cases sit just beside an accepted call: nonce 0 against 7, or a readback id of 129
  // characters against 128. The post counts 0.0 and 1.0 are floats, which a comparison by value
  // alone could take for whole numbers, so the type has to be checked too. The state cases give a
  // sound request to an execution that is too early, too late or on another road.
  const std::vector<Case> cases = {
      {"dispatch claim from state 2",
       [&] { return build_dispatch_claim_started(at({"claim_not_sent"}), w.road.claim, kLater, signer()); }},
      {"dispatch claim with a not-sent request",
       [&] { return build_dispatch_claim_started(at({}), w.not_sent, kLater, signer()); }},
      {"not-sent claim with a claim request",
       [&] { return build_not_sent_claim_started(at({}), w.road.claim, kLater, signer()); }},
      {"provider claim after a recovered claim",
       [&] { return build_listing_provider_claim(at({"claim_dispatch", "recovered"}), kHexD, 7, kLater, signer()); }},
      {"provider claim with nonce 0",
       [&] { return build_listing_provider_claim(at({"claim_dispatch", "server"}), kHexD, 0, kLater, signer()); }},
      {"provider claim with an upper-case reservation",
       [&] { return build_listing_provider_claim(at({"claim_dispatch", "server"}), std::string(64, 'D'), 7, kLater, signer()); }},
      {"readback from state 2",
       [&] { return build_readback_phase(at({"claim_dispatch"}), "rb-1", kLater, signer()); }},
      {"readback id of 129 characters",
       [&] { return build_readback_phase(at({"claim_dispatch", "server"}), std::string(129, 'r'), kLater, signer()); }},
      {"readback id with a space",
       [&] { return build_readback_phase(at({"claim_dispatch", "server"}), "rb 1", kLater, signer()); }},
      {"readback id with a plus",
       [&] { return build_readback_phase(at({"claim_dispatch", "server"}), "rb+1", kLater, signer()); }},
      {"settlement before the readback",
       [&] { return build_settlement_phase(at({"claim_dispatch", "server", "provider", "out_submitted"}), w.settle, verified(settled), kLater, signer()); }},
      {"settlement of another body digest",
       [&] { return build_settlement_phase(at({"claim_dispatch", "server", "provider", "out_submitted", "readback"}), w.settle, verified(with(settled, "body_digest", kHexC)), kLater, signer()); }},
      {"settlement not settled",
       [&] { return build_settlement_phase(at({"claim_dispatch", "server", "provider", "out_submitted", "readback"}), w.settle, verified(with(settled, "outcome", "not_sent")), kLater, signer()); }},
      {"not sent with maximum posts 0.0",
       [&] { return build_not_sent_terminal(at({"claim_not_sent"}), w.not_sent, verified(with(not_sent, "maximum_provider_posts", 0.0)), kLater, signer()); }},
      {"not sent with maximum posts 1",
       [&] { return build_not_sent_terminal(at({"claim_not_sent"}), w.not_sent, verified(with(not_sent, "maximum_provider_posts", 1)), kLater, signer()); }},
      {"not sent without send_authority",
       [&] { return build_not_sent_terminal(at({"claim_not_sent"}), w.not_sent, verified(without(not_sent, "send_authority")), kLater, signer()); }},
      {"not sent of a request the claim start does not hold",
       [&] { return build_not_sent_terminal(at({"claim_not_sent"}), w.claimed_not_sent, verified(post_claim), kLater, signer()); }},
      {"not sent after the claim with another reason",
       [&] { return build_not_sent_terminal(at({"claim_dispatch", "server"}), w.not_sent, verified(not_sent), kLater, signer()); }},
      {"not sent after the claim with another claim id",
       [&] { return build_not_sent_terminal(at({"claim_dispatch", "server"}), w.claimed_not_sent, verified(with(post_claim, "claim_id", "claim-other")), kLater, signer()); }},
      {"not sent after the provider claim",
       [&] { return build_not_sent_terminal(at({"claim_dispatch", "server", "provider"}), w.claimed_not_sent, verified(post_claim), kLater, signer()); }},
      {"attempt with remaining posts 1",
       [&] { return build_attempted_not_applied(at(refused_road), w.attempt, verified(with(attempt, "remaining_provider_posts", 1)), kLater, signer()); }},
      {"attempt with maximum posts 1.0",
       [&] { return build_attempted_not_applied(at(refused_road), w.attempt, verified(with(attempt, "maximum_provider_posts", 1.0)), kLater, signer()); }},
      {"attempt after an unknown outcome",
       [&] { return build_attempted_not_applied(at(unknown_road), w.attempt, verified(attempt), kLater, signer()); }},
      {"observed with observation kind observed",
       [&] { return build_observed_after_unknown(at(unknown_road), w.observed, verified(with(observed, "observation_kind", "observed")), kLater, signer()); }},
      {"observed with maximum posts 2",
       [&] { return build_observed_after_unknown(at(unknown_road), w.observed, verified(with(observed, "maximum_provider_posts", 2)), kLater, signer()); }},
      {"observed with send_authority absent",
       [&] { return build_observed_after_unknown(at(unknown_road), w.observed, verified(without(observed, "send_authority")), kLater, signer()); }},
      {"observed after a refused outcome",
       [&] { return build_observed_after_unknown(at(refused_road), w.observed, verified(observed), kLater, signer()); }},
      {"observed with the attempt request",
       [&] { return build_observed_after_unknown(at(unknown_road), w.attempt, verified(observed), kLater, signer()); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(append_kind(c.build()), ProfileErrorKind::Binding) << c.name;
  }
}

TEST(PhaseBuilders, AcceptedBoundaries) {
  const ListingWorld& w = world();
  // One execution serves several builds below, as a builder returns its phase and leaves the
  // execution unchanged.
  const OpenPriceExecution claimed = at({"claim_dispatch", "server"});
  // The longest readback id allowed; one character more is among the refusals above.
  EXPECT_TRUE(build_readback_phase(claimed, std::string(128, 'r'), kLater, signer()).ok());
  // One id with each kind of punctuation that is accepted, next to letters and digits; a space and
  // a plus are refused above.
  EXPECT_TRUE(build_readback_phase(claimed, "A-z.0/9:_@", kLater, signer()).ok());

  // Time may stand still between phases but never go back.
  const std::uint64_t latest = claimed.latest.recorded_at;
  // Equal to the latest recorded time, which passes; one less, on the next line, is refused.
  EXPECT_TRUE(build_readback_phase(claimed, "rb-1", latest, signer()).ok());
  EXPECT_EQ(append_kind(build_readback_phase(claimed, "rb-1", latest - 1, signer())), ProfileErrorKind::Binding);

  // The other observation kind the service may name, signed as it sends it.
  const std::vector<std::string> unknown_road = {"claim_dispatch", "server", "provider",
                                                 "out_unknown", "readback"};
  // A copy to change, as the plain reply with its own observation kind is used by the tests above.
  Json before = w.observed_reply();
  before["observation_kind"] = "before_observed";
  auto append = build_observed_after_unknown(at(unknown_road), w.observed,
                                             verified(stage_test::sign_reply(before)), kLater,
                                             signer());
  ASSERT_TRUE(append.ok());
  // The replay shows that the decoder takes this observation kind as well; a phase the builder
  // accepts but the decoder refuses would leave a row that cannot be read.
  auto next = replayed(unknown_road, *append);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->state, S::TerminalObservedAfterUnknown);
}

TEST(PhaseBuilders, PriceAuthorityReadbackStates) {
  const AuthorityWorld w;
  // Rows come from the authority world here, so at(), which is tied to the listing world, cannot
  // be used.
  const auto eval = [&](const std::vector<std::string>& phases) {
    return evaluated(w.row(phases));
  };
  // The authority road has an armed step before its claim start.
  const OpenPriceExecution claimed = eval({"armed", "claim_dispatch", "server"});
  // Fixes the starting point, so that the refusal of the listing builder at the end comes from the
  // form of the execution and not from a missing server claim.
  ASSERT_EQ(claimed.state, S::ServerClaimRecorded);
  // Times count from this world's own kAt, not from T0, since the new phase must not be earlier
  // than the latest one in its row.
  auto append = build_readback_phase(claimed, "mrr:rig/123", AuthorityWorld::kAt + 100, signer());
  ASSERT_TRUE(append.ok());
  EXPECT_EQ(append->rig_id, w.authority.rig_id);
  // The same road one step shorter: without the server claim a readback is refused, as it is for a
  // listing.
  EXPECT_EQ(append_kind(build_readback_phase(eval({"armed", "claim_dispatch"}), "mrr:rig/123",
                                             AuthorityWorld::kAt + 100, signer())),
            ProfileErrorKind::Binding);
  // The listing builders refuse the other form.
  EXPECT_EQ(append_kind(build_listing_provider_claim(claimed, kHexD, 7, AuthorityWorld::kAt + 100, signer())),
            ProfileErrorKind::Binding);
}

TEST(PhaseBuilders, RigIdTooLongIsCorruptBeforeAnyEnvelopeIsRead) {
  PriceExecutionRow row = world().row({});
  // A prepared cell whose signature no longer verifies.
  const std::size_t at_signature = row.prepared.rfind("\"signature\":\"") + 13;
  // The offset 13 is the length of the searched text, so this is the first character of the last
  // signature in the cell. An 'A' becomes 'B' and anything else becomes 'A', so the character is
  // sure to change while the cell keeps its length and stays well-formed JSON.
  row.prepared[at_signature] = row.prepared[at_signature] == 'A' ? 'B' : 'A';
  EXPECT_EQ(decode_price_execution_row(row, testing::installation_verifier()).error().kind,
            ProfileErrorKind::Binding);
  // One character over the limit, with the signature still broken. Reading the envelope first
  // would give Binding again, so Corrupt shows that the length is checked before it.
  row.rig_id = std::string(129, '4');
  EXPECT_EQ(decode_price_execution_row(row, testing::installation_verifier()).error().kind,
            ProfileErrorKind::Corrupt);
}

}  // namespace
}  // namespace bw
