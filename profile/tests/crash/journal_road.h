#pragma once
// The journal road of one listing execution, built from real signed service
// records: the phases from the phase builders (or signed directly where the
// phase has no builder), the stored service requests between them, each
// written as one profile write on a real customer store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/strict_json.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/tests/crash/crash_store.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"

namespace bw::crash_test {

using namespace execution_test;

inline PhaseSigner road_signer() {
  return {testing::installation_key(), testing::installation_verifier()};
}

inline VerifiedPricingReply verified_reply(const std::string& text) {
  return {text, parse_strict_json(text).value(), false};
}

const ListingWorld& road_world();

// One step of the road: its name and the mutation it writes, built from the
// execution as the last step left it (null before the prepared phase).
struct RoadStep {
  const char* name;
  std::function<ProfileResult<RoadWrite>(CustomerDatabase&, const OpenPriceExecution*)> run;
  // The execution's state once the step has committed; none when the step
  // writes no phase.
  std::optional<ExecutionState> state;
};

inline constexpr std::uint64_t kRoadAt = T0 + 100;

inline std::vector<RoadStep> listing_road() {
  const ListingWorld& w = road_world();
  auto phase = [](auto build) {
    return [build](CustomerDatabase& store,
                   const OpenPriceExecution* e) -> ProfileResult<RoadWrite> {
      auto append = build(*e);
      if (!append) return Err{append.error()};
      return append_phase(store, std::move(append).value());
    };
  };
  auto payload = [&w](ExecutionPhase p, const char* name) {
    return [&w, p, name](const OpenPriceExecution& e) {
      return sign_price_state_envelope(e, p, kRoadAt, w.payloads.at(name), road_signer());
    };
  };
  return {
      {"prepared",
       [&w](CustomerDatabase& store, const OpenPriceExecution*) -> ProfileResult<RoadWrite> {
         auto append = build_prepared_listing_phase(w.road.execution, kKeyHash, kRoadAt, road_signer());
         if (!append) return Err{append.error()};
         return append_phase(store, std::move(append).value());
       },
       ExecutionState::PreparedOnly},
      {"claim request stored",
       [&w](CustomerDatabase& store, const OpenPriceExecution*) {
         return record_pricing_request(store, w.road.claim);
       },
       std::nullopt},
      {"claim_started", phase([&w](const OpenPriceExecution& e) {
         return build_dispatch_claim_started(e, w.road.claim, kRoadAt, road_signer());
       }),
       ExecutionState::ClaimStarted},
      {"server_claim", phase(payload(ExecutionPhase::ServerClaim, "server")),
       ExecutionState::ServerClaimRecorded},
      {"provider_claim", phase([](const OpenPriceExecution& e) {
         return build_listing_provider_claim(e, kHexD, 7, kRoadAt, road_signer());
       }),
       ExecutionState::ProviderClaimRecorded},
      {"write_outcome", phase(payload(ExecutionPhase::WriteOutcome, "out_submitted")),
       ExecutionState::WriteOutcomeRecorded},
      {"readback", phase([](const OpenPriceExecution& e) {
         return build_readback_phase(e, kReadbackReference, kRoadAt, road_signer());
       }),
       ExecutionState::ReadbackRecorded},
      {"settle request stored",
       [&w](CustomerDatabase& store, const OpenPriceExecution*) {
         return record_pricing_request(store, w.settle);
       },
       std::nullopt},
      {"settle reply stored",
       [&w](CustomerDatabase& store, const OpenPriceExecution*) {
         return complete_pricing_request(store, w.settle, verified_reply(w.settlement_text));
       },
       std::nullopt},
      {"settlement", phase([&w](const OpenPriceExecution& e) {
         return build_settlement_phase(e, w.settle, verified_reply(w.settlement_text), kRoadAt,
                                       road_signer());
       }),
       ExecutionState::SettlementRecorded},
      {"terminal", phase(payload(ExecutionPhase::Terminal, "t_settled")),
       ExecutionState::TerminalSettled},
  };
}

inline const OpenPriceExecution* find_execution(const std::vector<OpenPriceExecution>& list,
                                                const std::string& id) {
  for (const auto& e : list) {
    if (e.execution_id() == id) return &e;
  }
  return nullptr;
}

inline const ListingWorld& road_world() {
  static const ListingWorld world;
  return world;
}

// The claim's reply, as a real road stores it after its steps: no request
// stays open, so the journal may be sealed.
inline ProfileResult<RoadWrite> store_claim_reply(CustomerDatabase& store) {
  return complete_pricing_request(store, road_world().road.claim, road_world().road.claim_ok);
}

// Every step of the road and then the claim's reply: one settled execution
// with its claim and settle exchanges, and nothing left open.
inline void walk_whole_road(CustomerDatabase& store) {
  std::vector<OpenPriceExecution> executions;
  for (const RoadStep& step : listing_road()) {
    auto done = step.run(store, find_execution(executions, kExecutionId));
    ASSERT_TRUE(done.ok()) << step.name;
    executions = done->executions;
  }
  ASSERT_TRUE(store_claim_reply(store).ok());
}

}  // namespace bw::crash_test
