// The road for the store's phase write tests (no tests of its own).
#include "profile/tests/open_profile/mutation/phase_write_road.h"

#include "core/tests/listing_update/stage_fixture.h"

namespace bw::profile_mutation_test {

const PhaseWriteRoad& phase_write_road() {
  static const PhaseWriteRoad road = [] {
    stage_test::Road r;
    r.run_to_claim();
    Json other = r.claim_reply(r.claim);
    other["claim_id"] = std::string(64, 'f');
    return PhaseWriteRoad{r.permit,   r.permit_ok,
                          r.execution, r.claim,
                          r.claim_ok, r.verified(r.claim, stage_test::sign_reply(std::move(other)), stage_test::T0 + 3),
                          stage_test::T0};
  }();
  return road;
}

}  // namespace bw::profile_mutation_test
