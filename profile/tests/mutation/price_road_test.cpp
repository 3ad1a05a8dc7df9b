// The road's phases for the price journal mutation tests (no tests of its own).
#include "profile/tests/mutation/price_road.h"

#include "profile/price_journal_builders/phase_builders.h"
#include "profile/tests/price_execution/execution_fixture.h"
#include "profile/tests/price_journal_head/journal_head_fixture.h"

namespace bw::mutation_test {
namespace {

using namespace execution_test;

// Built on the first call and then shared, so the prepared phase and both claims are drawn from
// the same const world.
const ListingWorld& world() {
  static const ListingWorld w;
  return w;
}

PhaseSigner signer() { return {testing::installation_key(), testing::installation_verifier()}; }

}  // namespace

JournalHead genesis_head(std::uint64_t store_generation) {
  return journal_test::genesis(store_generation);
}

ProfileResult<PriceExecutionAppend> road_prepared() {
  return build_prepared_listing_phase(world().road.execution, kKeyHash, T0 + 10, signer());
}

// Stamped T0 + 11, one step after the prepared phase at T0 + 10.
ProfileResult<PriceExecutionAppend> road_dispatch_claim(const OpenPriceExecution& execution) {
  return build_dispatch_claim_started(execution, world().road.claim, T0 + 11, signer());
}

// Takes the same execution and time as the dispatch claim but another claim, which lets a test aim
// a second claim start at a cell already filled.
ProfileResult<PriceExecutionAppend> road_not_sent_claim(const OpenPriceExecution& execution) {
  return build_not_sent_claim_started(execution, world().not_sent, T0 + 11, signer());
}

}  // namespace bw::mutation_test
