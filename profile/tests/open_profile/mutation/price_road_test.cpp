// The road's phases for the price journal mutation tests (no tests of its own).
#include "profile/tests/open_profile/mutation/price_road.h"

#include "core/tests/pricing/pending_fixture.h"
#include "profile/price_journal/builders/phase_builders.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"
#include "profile/tests/price_journal/head/journal_head_fixture.h"

namespace bw::profile_mutation_test {
namespace {

using execution_test::kKeyHash;
using execution_test::ListingWorld;
using stage_test::T0;

// Built once, on first use, and kept until the program ends, so the references handed out below
// stay valid and the permit, the execution and the claims all belong to one road.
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

ProfileResult<PriceExecutionAppend> road_dispatch_claim(const OpenPriceExecution& execution) {
  return build_dispatch_claim_started(execution, world().road.claim, T0 + 11, signer());
}

// Has the same execution and the same second as road_dispatch_claim but another request, so once
// one of the two is journaled the other meets a filled cell.
ProfileResult<PriceExecutionAppend> road_not_sent_claim(const OpenPriceExecution& execution) {
  return build_not_sent_claim_started(execution, world().not_sent, T0 + 11, signer());
}

const Pending& road_permit() { return world().road.permit; }
const Pending& road_recommend() { return world().road.recommend; }

// The request id is fixed and issued_at goes into the signed envelope, so two calls with different
// times give different bytes under one id. The binding is used both in the envelope and for the
// wrapped record, which must agree.
Pending road_pricing_recommend(std::uint64_t issued_at) {
  const Binding& binding = road_permit().binding;
  return pending_test::wrap(
      pending_test::sign_json(pending_test::envelope("pricing_recommend", pending_test::recommend_payload(),
                                                     binding, issued_at, "request-recommend-0042")),
      Json::object(), binding);
}

}  // namespace bw::profile_mutation_test
