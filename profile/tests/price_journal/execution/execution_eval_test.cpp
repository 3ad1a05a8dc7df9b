// Edge cases of one row's evaluation beyond the state tables: the row's own
// texts, the chain, and the records the phases carry.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw {
namespace {

using execution_test::AuthorityWorld;
using execution_test::Cell;
using execution_test::kClaimId;
using execution_test::kExecutionId;
using execution_test::kHexA;
using execution_test::ListingWorld;
using execution_test::row_of;
using execution_test::sign_chain;
using execution_test::T0;

// Built once, on first use, and shared by the tests here. It is const, so a test that wants a
// changed record copies the cells and signs them again instead of touching the world.
const ListingWorld& eval_world() {
  static const ListingWorld w;
  return w;
}

// The verifier is fixed to the installation whose key signs the fixture's chains, so a refusal
// comes from what the row holds and not from the key.
ProfileResult<OpenPriceExecution> evaluate(const PriceExecutionRow& row) {
  return decode_price_execution_row(row, testing::installation_verifier());
}

// A row that passes against expectation is recorded as a failure, and Missing is returned because
// an ok result has no error to read. Callers expect Corrupt or Binding, so their own comparison
// fails as well.
ProfileErrorKind evaluation_kind(const PriceExecutionRow& row) {
  auto result = evaluate(row);
  EXPECT_FALSE(result.ok());
  return result.ok() ? ProfileErrorKind::Missing : result.error().kind;
}

// The named phases with one payload replaced after the JSON it carries was
// changed by `edit`.
PriceExecutionRow edited_row(const std::vector<std::string>& names, const std::string& target,
                             const std::function<void(Json&)>& edit) {
  // A copy, so the edit stays out of the shared world.
  std::vector<Cell> cells = eval_world().cells(names);
  for (Cell& c : cells) {
    // Parses the stored bytes, lets `edit` change the value and writes it back as fresh text. Only
    // the payload bytes change here; the envelopes are signed afterwards.
    auto patch = [&](JournalBytes& bytes) {
      Json value = Json::parse(journal_bytes_view(bytes));
      edit(value);
      bytes = to_journal_bytes(value.dump());
    };
    // Cells carry a phase and no name, so the target is found by its column. The lists used here
    // fill a column at most once, so one cell matches.
    if (ListingWorld::phase_of(target) != c.phase) continue;
    std::visit(
        [&](auto& p) {
          using P = std::decay_t<decltype(p)>;
          // `if constexpr` drops the branches whose member the payload type lacks; without it the
          // visitor would not compile for them. A payload type not listed here passes through
          // unchanged, so a new target type needs its own branch. Where a payload holds both a
          // request and a receipt, only the receipt is edited and thus disagrees with the request
          // beside it.
          if constexpr (std::is_same_v<P, ServerClaimPayload>) patch(p.claim);
          if constexpr (std::is_same_v<P, SettlementPayload>) patch(p.settlement);
          if constexpr (std::is_same_v<P, PostClaimNotSentPayload> ||
                        std::is_same_v<P, AttemptedNotAppliedPayload> ||
                        std::is_same_v<P, ObservedAfterUnknownPayload>) {
            patch(p.receipt);
          }
          if constexpr (std::is_same_v<P, TerminalPayload>) patch(p.receipt);
        },
        c.payload);
  }
  // Signing after the edit gives every envelope a valid signature and link, so the refusal has to
  // come from the record inside.
  return row_of(kExecutionId, "42", cells, sign_chain(kExecutionId, cells));
}

// Names are keys into the world's payloads, and their order is the signing order, because each
// envelope links to the one before it.
const std::vector<std::string> kSettled = {"claim_dispatch", "server",     "provider",
                                           "out_submitted",  "readback",   "settlement",
                                           "t_settled"};
// No settlement phase here: the refused write goes through its readback straight to the terminal.
const std::vector<std::string> kAttempted = {"claim_dispatch", "server",   "provider",
                                             "out_refused",    "readback", "t_attempted"};
const std::vector<std::string> kObserved = {"claim_dispatch", "server",   "provider",
                                            "out_unknown",    "readback", "t_observed"};
const std::vector<std::string> kPostClaim = {"claim_dispatch", "server", "t_post_claim"};
const std::vector<std::string> kUnanswered = {"claim_dispatch", "t_unanswered_claim"};

TEST(ExecutionEval, RowTextsAreCheckedBeforeAnyEnvelope) {
  PriceExecutionRow row = eval_world().row({});
  row.prepared = "not an envelope";
  PriceExecutionRow long_rig = row;
  // One character over the limit: 128 is accepted further down, 129 is not.
  long_rig.rig_id = std::string(129, '4');
  EXPECT_EQ(evaluation_kind(long_rig), ProfileErrorKind::Corrupt);
  PriceExecutionRow upper = row;
  // The right length, so only the upper case sets it apart from a valid hash such as the fixture's
  // 64 times 'e'.
  upper.key_hash = std::string(64, 'E');
  EXPECT_EQ(evaluation_kind(upper), ProfileErrorKind::Corrupt);
  // With valid texts the envelope reader speaks.
  EXPECT_EQ(evaluation_kind(row), ProfileErrorKind::Corrupt);
  EXPECT_TRUE(is_valid_opaque_id(std::string(128, 'a')));
  // Covers the punctuation an id may hold; the space, the plus sign and the empty text below are
  // refused.
  EXPECT_TRUE(is_valid_opaque_id("a-b.c/d:e@f_g"));
  EXPECT_FALSE(is_valid_opaque_id("a b"));
  EXPECT_FALSE(is_valid_opaque_id("a+b"));
  EXPECT_FALSE(is_valid_opaque_id(""));
}

TEST(ExecutionEval, StoredRecordsThatDoNotBindAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> phases;
    std::string target;
    std::function<void(Json&)> edit;
  };
  // Most cases change one value, others remove a field, since an absent field must be refused just
  // like a wrong one. The float case is about type: 1.0 equals 1 as a number, but it is dumped as
  // "1.0" and parsed back as a float.
  const std::vector<Case> cases = {
      {"two provider posts", {"claim_dispatch", "server"}, "server",
       [](Json& v) { v["maximum_provider_posts"] = 2; }},
      {"one provider post as a float", {"claim_dispatch", "server"}, "server",
       [](Json& v) { v["maximum_provider_posts"] = 1.0; }},
      {"claim of another rig", {"claim_dispatch", "server"}, "server",
       [](Json& v) { v["rig_id"] = "43"; }},
      {"claim without a request digest", {"claim_dispatch", "server"}, "server",
       [](Json& v) { v.erase("request_digest"); }},
      {"claim id not opaque", {"claim_dispatch", "server"}, "server",
       [](Json& v) { v["claim_id"] = "claim id"; }},
      {"settlement of another claim", kSettled, "settlement",
       [](Json& v) { v["claim_id"] = "claim-other-0123456789"; }},
      {"settlement not settled", kSettled, "settlement",
       [](Json& v) { v["outcome"] = "failed"; }},
      {"attempt with a post left", kAttempted, "t_attempted",
       [](Json& v) { v["remaining_provider_posts"] = 1; }},
      {"attempt with send authority", kAttempted, "t_attempted",
       [](Json& v) { v["send_authority"] = true; }},
      {"observed without a prior unknown", kObserved, "t_observed",
       [](Json& v) { v["prior_provider_outcome"] = "failed"; }},
      {"observed with send authority absent", kObserved, "t_observed",
       [](Json& v) { v.erase("send_authority"); }},
      {"not sent with a post allowed", kPostClaim, "t_post_claim",
       [](Json& v) { v["maximum_provider_posts"] = 1; }},
      {"not sent of another claim", kPostClaim, "t_post_claim",
       [](Json& v) { v["claim_id"] = "claim-other-0123456789"; }},
      {"not sent with a short id", kPostClaim, "t_post_claim",
       [](Json& v) { v["not_sent_id"] = "abc"; }},
      // No claim is held locally, so its closing may name none.
      {"unanswered claim's not sent naming a claim", kUnanswered, "t_unanswered_claim",
       [](Json& v) { v["claim_id"] = std::string(kClaimId); }},
      {"unanswered claim's not sent of another request", kUnanswered, "t_unanswered_claim",
       [](Json& v) { v["request_digest"] = std::string(64, 'e'); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluation_kind(edited_row(c.phases, c.target, c.edit)), ProfileErrorKind::Binding) << c.name;
  }
  // The unedited records pass.
  for (const auto* phases : {&kSettled, &kAttempted, &kObserved, &kPostClaim, &kUnanswered}) {
    // Shows that these phase lists are acceptable as they stand, so the refusals above can be put
    // down to the edits.
    EXPECT_TRUE(evaluate(eval_world().row(*phases)).ok());
  }
}

TEST(ExecutionEval, PayloadsThatDoNotBelongAreRefused) {
  const ListingWorld& w = eval_world();
  // Signs whatever cells it is given, so each changed payload below sits in a well-formed chain.
  auto with = [&](std::vector<Cell> cells) {
    return row_of(kExecutionId, "42", cells, sign_chain(kExecutionId, cells));
  };
  // A dispatch claim start carrying the not-sent request.
  auto cells = w.cells({});
  // Kind and request are each valid alone; only their pairing is wrong.
  cells.push_back({ExecutionPhase::ClaimStarted,
                   ClaimStartedPayload{ClaimRequestKind::Dispatch,
                                       std::get<ClaimStartedPayload>(w.payloads.at("claim_not_sent"))
                                           .request}});
  EXPECT_EQ(evaluation_kind(with(cells)), ProfileErrorKind::Binding);
  // A settled terminal whose receipt differs from the settlement by one byte.
  cells = w.cells(kSettled);
  auto& receipt = std::get<TerminalPayload>(cells.back().payload).receipt;
  // Picks a byte that is sure to differ: a JSON object ends in '}', which becomes a space, and
  // anything else becomes '}'. The length stays the same, so the comparison has to look at the
  // bytes.
  receipt.back() = static_cast<std::uint8_t>(receipt.back() == '}' ? ' ' : '}');
  EXPECT_EQ(evaluation_kind(with(cells)), ProfileErrorKind::Binding);
  // A provider claim naming another authority digest.
  cells = w.cells({"claim_dispatch", "server", "provider"});
  std::get<ListingV2ProviderClaimPayload>(cells.back().payload).authority_digest = kHexA;
  EXPECT_EQ(evaluation_kind(with(cells)), ProfileErrorKind::Binding);
  // A prepared payload under another key hash than the row's.
  PriceExecutionRow row = w.row({});
  // This and the next two rows are changed after signing. The new texts are well formed, so they
  // pass the text checks and clash only with what the signed prepared envelope says.
  row.key_hash = std::string(64, 'f');
  EXPECT_EQ(evaluation_kind(row), ProfileErrorKind::Binding);
  row = w.row({});
  row.rig_id = "43";
  EXPECT_EQ(evaluation_kind(row), ProfileErrorKind::Binding);
  row = w.row({});
  row.execution_id = "execution-other";
  EXPECT_EQ(evaluation_kind(row), ProfileErrorKind::Binding);
  // A price-authority row with a non-canonical prewrite price.
  AuthorityWorld a;
  // The same number as the fixture's "0.00012" with a trailing zero, so it is the spelling that is
  // refused. The world is local to this test and can be changed in place; `row` signs after the
  // change.
  std::get<PreparedPayload>(a.payloads.at("prepared")).prewrite_price = "0.000120";
  EXPECT_EQ(evaluation_kind(a.row({})), ProfileErrorKind::Binding);
}

TEST(ExecutionEval, TheChainRunsThroughEveryFilledPhaseInTime) {
  const ListingWorld& w = eval_world();
  const auto cells = w.cells({"claim_dispatch", "server"});
  const auto verifier = [] { return testing::installation_verifier(); };
  // Signs the three envelopes by hand, because `sign_chain` fixes both the one-second step and the
  // link. Here the times are free, and `skip` links the server claim to the prepared envelope,
  // leaving the claim start out of the chain.
  auto chain_at = [&](std::uint64_t claim_at, std::uint64_t server_at, bool skip) {
    std::vector<Envelope> chain;
    chain.push_back(sign_price_envelope(kExecutionId, "", T0 + 10, cells[0].payload,
                                        testing::installation_key(), verifier())
                        .value());
    chain.push_back(sign_price_envelope(kExecutionId, price_envelope_digest(chain[0]).value(),
                                        claim_at, cells[1].payload, testing::installation_key(),
                                        verifier())
                        .value());
    const Envelope& link = skip ? chain[0] : chain[1];
    chain.push_back(sign_price_envelope(kExecutionId, price_envelope_digest(link).value(),
                                        server_at, cells[2].payload, testing::installation_key(),
                                        verifier())
                        .value());
    return row_of(kExecutionId, "42", cells, chain);
  };
  // All three envelopes carry T0 + 10: time may stand still along the chain but not run backwards.
  auto equal_times = evaluate(chain_at(T0 + 10, T0 + 10, false));
  ASSERT_TRUE(equal_times.ok());
  // The server claim is the last phase filled, so it is the latest, although the armed phase
  // before it was left out.
  EXPECT_EQ(equal_times->latest, *equal_times->later[2]);
  // Correct links, but the server claim is one second older than the claim start.
  EXPECT_EQ(evaluation_kind(chain_at(T0 + 11, T0 + 10, false)), ProfileErrorKind::Binding);
  // Times rise from 10 to 11 to 12, so only the wrong link can be the cause.
  EXPECT_EQ(evaluation_kind(chain_at(T0 + 11, T0 + 12, true)), ProfileErrorKind::Binding);
  // A signature of another installation.
  PriceExecutionRow row = w.row({});
  // Calls the decoder directly because `evaluate` fixes the verifier. Only the refusal is checked,
  // not its kind.
  EXPECT_FALSE(
      decode_price_execution_row(row, testing::other_installation_verifier()).ok());
}

}  // namespace
}  // namespace bw
