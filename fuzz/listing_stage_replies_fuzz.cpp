// The service's signed replies of a listing update, each checked against
// its retained request on the road challenge -> recommend -> permit ->
// dispatch claim -> settlement (and a not-sent after the claim), through
// the dispatch's one entry, the permit and stage checks included. A reply
// accepted live is accepted again from storage; an accepted permit prepares
// the execution it names, and a claim accepted live is restored unchanged.
// Inputs that start with 'S' are signed again first.
#include <string>
#include <vector>

#include "core/dispatch/reply_dispatch.h"
#include "core/json/strict_json.h"
#include "core/tests/listing_update/stage_fixture.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/signed_again.h"

namespace {

using namespace bw::stage_test;

struct Stage {
  bw::Pending pending;
  std::uint64_t now = 0;
};

struct World {
  Road road;
  std::vector<Stage> stages;
};

World& world() {
  static World made = [] {
    World w;
    Road& road = w.road;
    road.run_to_claim();
    FUZZ_CHECK(road.receipt.claim_id == kClaimId);
    auto after = bw::expand_listing_authority(road.authority);
    FUZZ_CHECK(after.ok());
    auto settle = bw::build_listing_settlement_request(road.at(T0 + 5), road.binding, road.permit_ok,
                                                       road.claim_ok, *after, T0 + 4,
                                                       kObservationId, kReadbackReference);
    FUZZ_CHECK(settle.ok());
    auto not_sent = bw::build_listing_claimed_not_sent_request(road.at(T0 + 4), road.binding,
                                                               road.permit_ok, road.receipt);
    FUZZ_CHECK(not_sent.ok());
    w.stages = {{road.challenge, T0},         {road.recommend, T0 + 1}, {road.permit, T0 + 2},
                {road.claim, T0 + 3},         {*settle, T0 + 5},        {*not_sent, T0 + 5}};
    return w;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = bw::fuzz::signed_again(bw::fuzz::as_text(data, size));
  World& w = world();
  Road& road = w.road;
  for (const Stage& stage : w.stages) {
    auto timed = bw::verify_pricing_reply_core(stage.pending, body, road.keys, true, stage.now);
    auto untimed = bw::verify_pricing_reply_core(stage.pending, body, road.keys, false, 0);
    if (timed) FUZZ_CHECK(untimed.ok());
    if (!untimed) continue;
    FUZZ_CHECK(untimed->text == body);
    const auto parsed = bw::parse_strict_json(body);
    FUZZ_CHECK(parsed.has_value() && *parsed == untimed->value);
    FUZZ_CHECK(bw::matches_pending_identity(stage.pending, *untimed));
    if (!timed) continue;
    if (&stage.pending == &w.stages[2].pending) {
      auto execution = bw::accept_listing_permit(*timed, stage.pending, road.recommendation_ok,
                                                 stage.now);
      if (execution) {
        FUZZ_CHECK(execution->execution_id == kExecutionId);
        FUZZ_CHECK(execution->listing_authority_digest ==
                   bw::listing_authority_digest(execution->listing_authority).value());
      }
    }
    if (&stage.pending == &w.stages[3].pending) {
      auto live = bw::accept_dispatch_claim(*timed, stage.pending, road.execution, stage.now);
      if (live) {
        auto restored = bw::restore_dispatch_claim(*untimed, stage.pending, road.execution);
        FUZZ_CHECK(restored.ok());
        FUZZ_CHECK(*restored == *live);
      }
    }
  }
  return 0;
}
